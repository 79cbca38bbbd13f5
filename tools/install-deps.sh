#!/usr/bin/env bash
# Installs what Kolbex needs to build and to convert real archives:
# the compilers and test framework, the packaged archivers that the bundled
# DOS stand-ins drive, and what the tests of the man page (man-db) and the
# Debian package (dpkg-dev) run.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it uses apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  ca-certificates cmake make g++ clang libgtest-dev python3 man-db groff-base dpkg-dev \
  arc nomarch unar lhasa jlha-utils zip unzip p7zip-full
