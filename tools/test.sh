#!/usr/bin/env bash
# Checks that what the build and the tests need is installed (installing
# what is missing when run as root; otherwise it says what to install), then
# builds and runs the whole test suite three times, each build with warnings
# as errors:
#   g++, RelWithDebInfo (the release hardening flags on);
#   clang, RelWithDebInfo;
#   g++, Debug under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=${KOLBEX_JOBS:-$(nproc)}  # KOLBEX_JOBS: fewer on a shared machine
export TZ=UTC

# build_and_test DIR CXX CMAKE-ARGS...
build_and_test() {
  local dir=$1 cxx=$2
  shift 2
  echo "=== $dir: $cxx $*"
  CXX=$cxx cmake -S . -B "$dir" -DKOLBEX_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" < /dev/null
}

build_and_test build g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_and_test build-clang clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build-asan g++ -DCMAKE_BUILD_TYPE=Debug -DKOLBEX_SANITIZE=ON
