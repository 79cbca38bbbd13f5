#!/bin/sh
# install_test.sh BUILD_DIR [LIBEXECDIR SOURCE_DIR CXX]: installs into a
# temporary prefix and converts a real ZIP archive with the installed kolbex,
# which must find its bundled directory in LIBEXECDIR/kolbex.
#
# With LIBEXECDIR other than libexec, the sources are first configured and
# built afresh in BUILD_DIR with that CMAKE_INSTALL_LIBEXECDIR, without the
# tests and as a distribution build, as a packager would build them: the
# distribution's own flags hold (no fortify level or static C++ runtime of
# ours).
#
# Installed with --strip: stripped programs, one bundled program and a link
# for each of its names.
set -eu
build=$1
libexec=${2:-libexec}
tmp=$(mktemp -d /tmp/kolbex-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
if [ "$libexec" != libexec ]; then
  source=$3
  rm -rf "$build"
  cmake -S "$source" -B "$build" -DCMAKE_CXX_COMPILER="$4" -DCMAKE_BUILD_TYPE=Release \
    -DKOLBEX_BUILD_TESTS=OFF -DKOLBEX_DISTRIBUTION_BUILD=ON -DCMAKE_INSTALL_LIBEXECDIR="$libexec" \
    -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2" >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log"; exit 1; }
  # Without the tests the build never looks for GoogleTest.
  if grep -q '^GTest_DIR:' "$build/CMakeCache.txt"; then
    echo "KOLBEX_BUILD_TESTS=OFF still looks for GoogleTest"
    exit 1
  fi
  cmake --build "$build" -j 4 -- VERBOSE=1 >"$tmp/build.log" 2>&1 || { tail -50 "$tmp/build.log"; exit 1; }
  test ! -e "$build/tests"
  if grep -Eq -- '-D_FORTIFY_SOURCE=3|-U_FORTIFY_SOURCE|-static-libstdc' "$tmp/build.log"; then
    echo "a distribution build overrides the distribution's flags"
    exit 1
  fi
  grep -q -- '-D_FORTIFY_SOURCE=2' "$tmp/build.log"
fi
cmake --install "$build" --prefix "$tmp/prefix" --strip >/dev/null
for binary in bin/kolbex "$libexec/kolbex/kolbex-dos"; do
  if readelf -S "$tmp/prefix/$binary" | grep -Eq '\.symtab|\.debug_'; then
    echo "$binary is not stripped"
    exit 1
  fi
done
test "$(readlink "$tmp/prefix/$libexec/kolbex/PKZIP.EXE")" = kolbex-dos
if [ "$libexec" != libexec ]; then
  readelf -d "$tmp/prefix/$libexec/kolbex/kolbex-dos" | grep -q 'NEEDED.*libstdc++'
fi
test -x "$tmp/prefix/bin/kolbex"
test -x "$tmp/prefix/bin/kolbex-areas"
test -x "$tmp/prefix/$libexec/kolbex/COMMAND.COM"
test -x "$tmp/prefix/$libexec/kolbex/PKZIP.EXE"
test -f "$tmp/prefix/share/man/man1/kolbex.1.gz"
test -f "$tmp/prefix/share/man/man1/kolbex-areas.1.gz"
test ! -e "$tmp/prefix/bin/dos"
if [ "$libexec" != libexec ]; then test ! -e "$tmp/prefix/libexec"; fi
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
"$tmp/prefix/bin/kolbex" --version | grep -qF "bundled in $tmp/prefix/$libexec/kolbex: COMMAND.COM"
# The installed kolbex-areas runs the kolbex beside it, not one on PATH.
mkdir -p "$tmp/tree/FILES"
(cd "$tmp/src" && zip -q -X "$tmp/tree/FILES/HELLO.ZIP" HELLO.TXT)
cd "$tmp"
HOME=$tmp PATH=/usr/bin:/bin "$tmp/prefix/bin/kolbex-areas" "$tmp/tree" /H -o "$tmp/results" >/dev/null
test -f "$tmp/tree/FILES/HELLO.LZH" || { cat "$tmp/results/summary.txt"; echo "kolbex-areas made no HELLO.LZH"; exit 1; }
echo "installed kolbex ($libexec/kolbex) converted HELLO.ZIP to HELLO.LZH, alone and under kolbex-areas"
