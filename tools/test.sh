#!/usr/bin/env bash
# Installs, builds with warnings as errors, runs the whole test suite, then
# runs it again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
export TZ=UTC

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLBEX_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" < /dev/null

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKOLBEX_WERROR=ON -DKOLBEX_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" < /dev/null
