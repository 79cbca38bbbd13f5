#!/bin/sh
# package_test.sh BUILD_DIR: cpack -G DEB makes a package that holds the
# program, the bundled directory and the man page, depends on the packaged
# archivers, and whose program finds its bundled directory once unpacked.
set -eu
build=$1
tmp=$(mktemp -d /tmp/kolbex-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/out/*.deb)
fail() { echo "$deb: $1"; exit 1; }

dpkg-deb -c "$deb" | awk '{print $NF}' >"$tmp/contents"
for path in ./usr/bin/kolbex ./usr/bin/kolbex-areas ./usr/share/man/man1/kolbex.1.gz \
  ./usr/share/man/man1/kolbex-areas.1.gz ./usr/libexec/kolbex/COMMAND.COM \
  ./usr/libexec/kolbex/PKXARC.EXE ./usr/libexec/kolbex/PKUNZIP.EXE ./usr/libexec/kolbex/PAK.EXE \
  ./usr/libexec/kolbex/ZOO.EXE ./usr/libexec/kolbex/LHARC.EXE ./usr/libexec/kolbex/LUE.EXE \
  ./usr/libexec/kolbex/ARC.EXE ./usr/libexec/kolbex/PKARC.EXE ./usr/libexec/kolbex/ARCA.EXE \
  ./usr/libexec/kolbex/PKZIP.EXE; do
  grep -qx "$path" "$tmp/contents" || fail "does not hold $path"
done
# Nothing of the build or the tests goes along.
if grep -Eq '_test|/include/|\.a$' "$tmp/contents"; then fail "holds build files"; fi

test "$(dpkg-deb -f "$deb" Package)" = kolbex || fail "not named kolbex"
depends=$(dpkg-deb -f "$deb" Depends)
# The packages whose tools the bundled archivers run, GNU parallel for
# kolbex-areas, and the C library.
for package in arc nomarch unar lhasa zip unzip p7zip-full parallel libc6; do
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$package" ||
    fail "does not depend on $package (Depends: $depends)"
done

# Unpacked anywhere, the program finds the bundled directory beside it.
dpkg-deb -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/kolbex" --version |
  grep -qF "bundled in $tmp/root/usr/libexec/kolbex: COMMAND.COM PKXARC.EXE" ||
  fail "the unpacked program does not find its bundled directory"
gzip -dc "$tmp/root/usr/share/man/man1/kolbex.1.gz" | grep -q '^\.TH KOLBEX 1' || fail "man page"
echo "$(basename "$deb"): Depends: $depends"
