#!/usr/bin/env bash
# Line coverage of the decoding (mfix/) and geometry (grid/) code reached by
# the test suite, with gcov and gcovr.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-coverage BUILD_TYPE=Debug EXTRA_PACKAGES=gcovr \
  CMAKE_ARGS="-DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage -DCMAKE_MODULE_LINKER_FLAGS=--coverage -DMFIX_BUILD_BENCHMARKS=OFF" \
  scripts/setup.sh
find build-coverage -name '*.gcda' -delete
ctest --test-dir build-coverage -j"$(nproc)" >/dev/null
for dir in mfix grid; do
  gcovr --root . --filter "$dir/" --object-directory build-coverage --print-summary --output /dev/null 2>/dev/null |
    awk -v dir="$dir" '/^lines:/ { print dir "/: " $2 " of lines (" substr($3, 2) " out of " $6 }'
done
