#!/usr/bin/env bash
# Sets up, builds and runs the test suite; then runs it again built with
# AddressSanitizer + UndefinedBehaviorSanitizer (leak checking on), runs the
# commands' and the Python module's tests built with ThreadSanitizer, and
# runs each fuzz target for a short smoke time on its seed corpus; last builds
# the Debian packages, checks them with lintian and installs mfixdb's into a
# fresh Debian root, where it runs from the installed files only.
# MFIX_QUICK=1 runs the plain suite only.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== test suite" >&2
# Chromium only for the tests: the page of mfixdb serve in a real browser.
EXTRA_PACKAGES="chromium python3-scipy ${EXTRA_PACKAGES:-}" scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"

[ "${MFIX_QUICK:-0}" = 1 ] && exit 0

echo "== test suite under AddressSanitizer + UndefinedBehaviorSanitizer" >&2
BUILD_DIR=build-asan CMAKE_ARGS="-DMFIX_SANITIZE=ON -DMFIX_BUILD_BENCHMARKS=OFF" scripts/setup.sh
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# The tests whose programs run threads: mfixdb's commands (as child
# processes, each with ThreadSanitizer's runtime), the host layer's
# databases, and the Python module (the interpreter gets libtsan preloaded).
# VTK's sequential SMP back end keeps TBB's uninstrumented threads out; the
# suppressions name only other projects' libraries.
echo "== commands' and Python tests under ThreadSanitizer" >&2
BUILD_DIR=build-tsan CMAKE_ARGS="-DMFIX_SANITIZE=thread -DMFIX_BUILD_BENCHMARKS=OFF" scripts/setup.sh
VTK_SMP_BACKEND_IN_USE=Sequential TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" \
  -R '^(Mfixdb|Export|Mpi|Stats\.|Series\.|Average\.|Analysis\.|Csv\.|Pictures\.|StructuredExport\.|DurableOutput\.|PluginEntryPoints\.|python_)'

echo "== fuzz smoke" >&2
scripts/fuzz.sh "${MFIX_FUZZ_SECONDS:-60}"

echo "== Debian package: lintian, and installed into a fresh root" >&2
scripts/test-package.sh
