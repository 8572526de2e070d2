#!/usr/bin/env bash
# Line coverage of the decoding (mfix/) and geometry (grid/) code reached by
# the test suite, with gcov.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-coverage BUILD_TYPE=Debug \
  CMAKE_ARGS="-DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage -DCMAKE_MODULE_LINKER_FLAGS=--coverage -DMFIX_BUILD_BENCHMARKS=OFF" \
  scripts/setup.sh
find build-coverage -name '*.gcda' -delete
ctest --test-dir build-coverage -j"$(nproc)" >/dev/null
for dir in mfix grid; do
  objects=$(find build-coverage/$dir -name '*.gcda' | sort)
  (cd "build-coverage/$dir" && gcov -n $(echo "$objects" | sed "s|build-coverage/$dir/||") 2>/dev/null) |
    awk -v dir="$dir" '
      /^File .*\/'"$dir"'\// { file = $2; next }
      file != "" && /^Lines executed:/ {
        split($2, a, ":"); pct = a[2] + 0; n = $4 + 0
        hit += pct * n / 100; total += n; file = ""
      }
      END { if (total) printf "%s/: %.1f%% of %d lines\n", dir, 100 * hit / total, total }'
done
