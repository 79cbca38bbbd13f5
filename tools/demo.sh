#!/usr/bin/env bash
# Installs, builds, makes a sample file area of real archives and converts
# it to ZIP in BATCH mode; shows the report and the rewritten FILES.BBS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
export TZ=UTC
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/WORK"
sh tools/make_sample_area.sh "$demo/AREA" build
echo "== the sample area before =="
ls -l "$demo/AREA"

# Drive D: is the demo folder; the work directory D:\WORK must be empty.
cd "$demo/WORK"
echo "== kolbex D:\\AREA\\*.* /Z BATCH =="
KOLBEX_DRIVE_D="$demo" ../../kolbex 'D:\AREA\*.*' /Z BATCH < /dev/null
echo "== the sample area after =="
ls -l "$demo/AREA"
echo "== FILES.BBS after =="
cat "$demo/AREA/FILES.BBS"
