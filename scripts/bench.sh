#!/usr/bin/env bash
# Builds the benchmarks in Release (build-release) and runs them on a run of
# 200 x 200 x 200 cells, written once into ${MFIX_BENCH_DIR:-/tmp/mfix-bench}
# (about 610 MB) and reused while it matches. Prints the Google Benchmark
# tables, then the figures:
#   read EP_g: reader time over the floor of one pread() plus byte swap
#   construct: reader construction over the floor of one bulk-filled grid
#   open and first mesh: construction and GetMesh of the Fluid block (what
#              the host waits for), over the same floor
#   memory:    bytes per cell of a built reader, and the Fluid storage width
#   export:    `mfixdb export` with 1 job and with a job per core, over the
#              floor of writing the same bytes with one write() call
#   render:    one slice drawn by `mfixdb render`, over the floor of one
#              pread() plus byte swap of the whole array; seconds per frame
#              of a 40-state sequence with a job per core
#   serve:     slice pictures of `mfixdb serve` over HTTP, over render's
#              own time for the same picture after opening and per frame
# Extra arguments go to bench_reader (e.g. --benchmark_filter=read).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-release
BUILD_DIR=$build_dir BUILD_TYPE=Release CMAKE_ARGS="-DMFIX_BUILD_TESTS=OFF -DMFIX_BUILD_BENCHMARKS=ON -DMFIX_BUILD_TOOLS=ON" scripts/setup.sh

log_dir=$build_dir/bench-logs
mkdir -p "$log_dir"
# bench_memory first: it measures its own process only, and writes the run if needed.
"$build_dir/bin/bench_memory" | tee "$log_dir/memory.txt"
echo
"$build_dir/bin/bench_reader" "$@" | tee "$log_dir/reader.txt"
echo
: >"$log_dir/export.txt"
if [ -x "$build_dir/bin/bench_export" ]; then  # built with the mfixdb tool (needs VTK's IOXML)
  "$build_dir/bin/bench_export" | tee "$log_dir/export.txt"
fi

if [ -x "$build_dir/bin/bench_render" ]; then
  "$build_dir/bin/bench_render" | tee "$log_dir/render.txt"
fi
if [ -x "$build_dir/bin/bench_serve" ]; then
  "$build_dir/bin/bench_serve" | tee "$log_dir/serve.txt"
fi

echo
echo "== figures (the run is read from page cache) =="
grep -h -E '^(read EP_g|construct|open and first mesh|memory):' "$log_dir/reader.txt" "$log_dir/memory.txt"
grep -h -E '^export' "$log_dir/export.txt" || true
grep -h -E '^render' "$log_dir/render.txt" 2>/dev/null || true
grep -h -E '^serve' "$log_dir/serve.txt" 2>/dev/null || true
