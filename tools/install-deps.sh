#!/usr/bin/env bash
# Makes sure what Kolbex needs to build and to convert real archives is
# installed: the compilers and test framework, nasm (it assembles the DOS
# self-extractor), libdeflate (the ZIP writer deflates with it), the
# packaged archivers that the bundled DOS stand-ins drive, GNU parallel
# (kolbex-areas runs the areas under it), dosbox, in which the tests run the
# self-extractors under DOS, and what the tests of the man page (man-db) and
# the Debian package (dpkg-dev, lintian) run.
#
# Installs only what is missing, and only as root (with apt-get); otherwise
# it names what to install and fails.
set -euo pipefail
packages=(
  ca-certificates cmake make g++ clang libgtest-dev python3 man-db groff-base dpkg-dev lintian
  arc nomarch unar lhasa jlha-utils zip unzip p7zip-full arj
  libdeflate-dev nasm dosbox parallel
)
missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-deps.sh: missing packages: ${missing[*]}" >&2
  echo "install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
