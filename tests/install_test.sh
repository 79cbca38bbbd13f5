#!/bin/sh
# install_test.sh BUILD_DIR: installs into a temporary prefix and converts a
# real ZIP archive with the installed kolbex, which must find its bundled
# directory in libexec/kolbex.
set -eu
build=$1
tmp=$(mktemp -d /tmp/kolbex-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
test -x "$tmp/prefix/bin/kolbex"
test -x "$tmp/prefix/libexec/kolbex/COMMAND.COM"
test -x "$tmp/prefix/libexec/kolbex/PKZIP.EXE"
test ! -e "$tmp/prefix/bin/dos"
mkdir -p "$tmp/area/IN" "$tmp/area/WORK" "$tmp/src"
printf 'hello from the file area\r\n' > "$tmp/src/HELLO.TXT"
(cd "$tmp/src" && zip -q -X "$tmp/area/IN/HELLO.ZIP" HELLO.TXT)
cd "$tmp/area/WORK"
out=$(KOLBEX_DRIVE_D="$tmp/area" PATH=/usr/bin:/bin "$tmp/prefix/bin/kolbex" 'D:\IN\*.ZIP' /H BATCH </dev/null)
test -f "$tmp/area/IN/HELLO.LZH" || { echo "$out"; echo "no HELLO.LZH made"; exit 1; }
test ! -e "$tmp/area/IN/HELLO.ZIP"
mkdir "$tmp/check"
(cd "$tmp/check" && lhasa -xq "$tmp/area/IN/HELLO.LZH" >/dev/null)
cmp "$tmp/src/HELLO.TXT" "$tmp/check/"*
echo "installed kolbex converted HELLO.ZIP to HELLO.LZH"
