#!/usr/bin/env bash
# Installs what Kolbex needs to build and to convert real archives:
# the compilers and test framework, nasm (it assembles the DOS
# self-extractor), the packaged archivers that the bundled DOS stand-ins
# drive, GNU parallel (kolbex-areas runs the areas under it), dosbox, in
# which the tests run the self-extractors under DOS, and what the tests of the
# man page (man-db) and the Debian package (dpkg-dev) run.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it uses apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  ca-certificates cmake make g++ clang libgtest-dev python3 man-db groff-base dpkg-dev \
  arc nomarch unar lhasa jlha-utils zip unzip p7zip-full \
  nasm dosbox parallel
