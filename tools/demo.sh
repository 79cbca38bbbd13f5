#!/usr/bin/env bash
# Installs, builds, makes a sample file area of real archives and converts
# it to ZIP in BATCH mode; shows the report and the rewritten FILES.BBS.
# Then converts a second copy of the area with three targets at once: every
# file becomes a ZIP, and the report measures the ZOO and LZH archives of
# the same files beside it.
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
sh tools/make_sample_area.sh "$demo/AREA3" build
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

# Three targets: the first (ZIP) is placed and listed, ZOO and LZH are
# made from the same unpacked files, measured for the report and deleted.
# The work directory is empty again: the run before left nothing in it.
echo "== kolbex D:\\AREA3\\*.* /Z /H /O BATCH =="
KOLBEX_DRIVE_D="$demo" ../../kolbex 'D:\AREA3\*.*' /Z /H /O BATCH < /dev/null
echo "== the three-target area after =="
ls -l "$demo/AREA3"
echo "== its FILES.BBS after =="
cat "$demo/AREA3/FILES.BBS"
