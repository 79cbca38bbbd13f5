#!/bin/sh
# package_test.sh BUILD_DIR: cpack -G DEB makes a package that holds the
# program, the bundled directory (one stripped program and a link for each
# name), the man page, the copyright file and the changelog; depends on the
# packaged archivers; passes lintian without errors; is at most 5 MB; and
# its program finds its bundled directory once unpacked. As root, the
# package is then installed with dpkg -i, converts an archive and is
# removed again with dpkg -r.
set -eu
build=$1
tmp=$(mktemp -d /tmp/kolbex-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/out/*.deb)
fail() { echo "$deb: $1"; exit 1; }

# Path, then " -> target" for a link.
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$tmp/contents"
for path in ./usr/bin/kolbex ./usr/bin/kolbex-areas ./usr/share/man/man1/kolbex.1.gz \
  ./usr/share/man/man1/kolbex-areas.1.gz ./usr/libexec/kolbex/kolbex-dos \
  ./usr/share/doc/kolbex/copyright ./usr/share/doc/kolbex/changelog.gz; do
  grep -qx "$path" "$tmp/contents" || fail "does not hold $path"
done
for name in COMMAND.COM PKXARC.EXE PKUNZIP.EXE PAK.EXE ZOO.EXE LHARC.EXE LUE.EXE ARC.EXE \
  PKARC.EXE ARCA.EXE PKZIP.EXE; do
  grep -qx "./usr/libexec/kolbex/$name -> kolbex-dos" "$tmp/contents" ||
    fail "does not hold $name as a link to kolbex-dos"
done
# Nothing of the build or the tests goes along.
if grep -Eq '_test|/include/|\.a$|fixtures' "$tmp/contents"; then fail "holds build files"; fi

size=$(stat -c %s "$deb")
test "$size" -le 5242880 || fail "is $size bytes, over 5 MB"

test "$(dpkg-deb -f "$deb" Package)" = kolbex || fail "not named kolbex"
depends=$(dpkg-deb -f "$deb" Depends)
# The packages whose tools the bundled archivers run, GNU parallel for
# kolbex-areas, and the C library.
for package in arc nomarch unar lhasa unzip p7zip-full libdeflate0 parallel libc6; do
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$package" ||
    fail "does not depend on $package (Depends: $depends)"
done
# A one-line synopsis, then a long description; no CMake list separators.
description=$(dpkg-deb -f "$deb" Description)
test "$(printf '%s\n' "$description" | wc -l)" -ge 3 || fail "has no long description"
if printf '%s\n' "$description" | grep -q ';'; then fail "has ';' in its description"; fi
case "$(dpkg-deb -f "$deb" Maintainer)" in
  *@localhost* | *@*.localdomain* | "") fail "has no real maintainer" ;;
esac

# Unpacked anywhere, the program finds the bundled directory beside it, and
# every binary is stripped.
dpkg-deb -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/kolbex" --version |
  grep -qF "bundled in $tmp/root/usr/libexec/kolbex: COMMAND.COM PKXARC.EXE" ||
  fail "the unpacked program does not find its bundled directory"
for binary in usr/bin/kolbex usr/libexec/kolbex/kolbex-dos; do
  if readelf -S "$tmp/root/$binary" | grep -Eq '\.symtab|\.debug_'; then fail "$binary not stripped"; fi
done
gzip -dc "$tmp/root/usr/share/man/man1/kolbex.1.gz" | grep -q '^\.TH KOLBEX 1' || fail "man page"

if command -v lintian >/dev/null; then
  lintian "$deb" >"$tmp/lintian.log" 2>&1 || true
  if grep -q '^E: ' "$tmp/lintian.log"; then cat "$tmp/lintian.log"; fail "lintian reports errors"; fi
  lintian_says="lintian: $(grep -c '^[EW]: ' "$tmp/lintian.log" || true) errors and warnings"
elif [ -n "${KOLBEX_REQUIRE_ROOT_TESTS:-}" ]; then
  fail "lintian is not installed"
else
  lintian_says="lintian not installed: not checked"
fi

# dpkg -i, a conversion with the installed program, dpkg -r. One at a time on
# this machine, and never over a kolbex the machine had installed itself.
installed=skipped
skip() {
  if [ -n "${KOLBEX_REQUIRE_ROOT_TESTS:-}" ]; then fail "$1"; fi
  installed="skipped: $1"
}
if [ "$(id -u)" -ne 0 ]; then
  skip "dpkg -i needs root"
else
  exec 9>/tmp/kolbex-package-test.lock
  flock 9
  if dpkg -s kolbex >/dev/null 2>&1; then
    skip "a kolbex package is installed on this machine already"
  else
    dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; dpkg -r kolbex >/dev/null 2>&1; fail "dpkg -i failed"; }
    mkdir -p "$tmp/area/IN" "$tmp/area/WORK" "$tmp/src"
    printf 'hello from the file area\r\n' >"$tmp/src/HELLO.TXT"
    (cd "$tmp/src" && zip -q -X "$tmp/area/IN/HELLO.ZIP" HELLO.TXT)
    out=$(cd "$tmp/area/WORK" &&
      KOLBEX_DRIVE_D="$tmp/area" PATH=/usr/bin:/bin /usr/bin/kolbex 'D:\IN\*.ZIP' /H BATCH </dev/null) || true
    converted=yes
    test -f "$tmp/area/IN/HELLO.LZH" && test ! -e "$tmp/area/IN/HELLO.ZIP" || converted=no
    if [ "$converted" = yes ]; then
      mkdir "$tmp/check"
      (cd "$tmp/check" && lhasa -xq "$tmp/area/IN/HELLO.LZH" >/dev/null) &&
        cmp -s "$tmp/src/HELLO.TXT" "$tmp"/check/* || converted=no
    fi
    dpkg -r kolbex >>"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -r failed"; }
    test "$converted" = yes || { echo "$out"; fail "the installed kolbex did not convert HELLO.ZIP"; }
    test ! -e /usr/bin/kolbex && test ! -e /usr/libexec/kolbex || fail "dpkg -r left files behind"
    installed="dpkg -i, HELLO.ZIP to HELLO.LZH, dpkg -r"
  fi
fi
echo "$(basename "$deb"): $size bytes; $lintian_says; $installed; Depends: $depends"
