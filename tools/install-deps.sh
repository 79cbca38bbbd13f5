#!/usr/bin/env bash
# Installs what Kolbex needs to build and to convert real archives:
# the compiler and test framework, nasm (it assembles the DOS
# self-extractor), the packaged archivers that the bundled DOS stand-ins
# drive, and dosbox, in which the tests run the self-extractors under DOS.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it uses apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  ca-certificates cmake make g++ libgtest-dev python3 \
  arc nomarch unar lhasa jlha-utils zip unzip p7zip-full \
  nasm dosbox
