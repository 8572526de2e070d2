#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each one
# for the given number of seconds on its seed corpus; prints executions,
# findings and peak memory per target. A crash, a hang (over 10 s for one
# input) or an input that takes over 2 GiB counts as a finding.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
export BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
export EXTRA_PACKAGES="clang libclang-rt-14-dev"
export CC=clang CXX=clang++
export CMAKE_ARGS="-DMFIX_BUILD_FUZZERS=ON -DMFIX_BUILD_TESTS=OFF -DMFIX_BUILD_BENCHMARKS=OFF -DMFIX_BUILD_TOOLS=OFF"
scripts/setup.sh >/dev/null

corpus=$BUILD_DIR/corpus
findings=$BUILD_DIR/findings
mkdir -p "$findings"
if [ ! -d "$corpus/run" ]; then
  "$BUILD_DIR/bin/make_corpus" "$corpus/run" "$corpus/restart" >/dev/null
fi

status=0
run_target() {
  local target=$1 dir=$2
  shift 2
  local log="$findings/$target.log"
  "$BUILD_DIR/bin/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$@" "$dir" >"$log" 2>&1 || true
  local runs peak found
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  peak=$(grep -oE 'stat::peak_rss_mb: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  found=$(find "$findings" -maxdepth 1 -name "$target-*" -type f | wc -l)
  echo "$target: ${runs} executions, ${found} findings, peak memory ${peak} MB"
  [ "$found" -eq 0 ] || { status=1; find "$findings" -maxdepth 1 -name "$target-*" -type f; }
}
run_target fuzz_restart "$corpus/restart" -dict=fuzz/restart.dict &
run_target fuzz_run "$corpus/run" -dict=fuzz/restart.dict &
wait
find "$findings" -maxdepth 1 -type f ! -name '*.log' | grep -q . && status=1
exit $status
