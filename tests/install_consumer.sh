#!/usr/bin/env bash
# The installed tree as another program sees it: `cmake --install` into a
# scratch prefix, moved elsewhere (the tree is relocatable), then the example
# consumer (examples/client) built against it twice, with
# find_package(MMFIXDatabase) and with pkg-config mfixdb-client, and run on a
# synthetic run made by the installed mfixdb.
#   install_consumer.sh BUILD_DIR SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 source=$2 flags=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_consumer: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/first" >/dev/null
mv "$scratch/first" "$scratch/prefix"
prefix=$scratch/prefix
[ ! -e "$scratch/first" ] || fail "the install was not moved"

"$prefix/bin/mfixdb" synth "$scratch/run/BED.RES" --cells 6x10 --times 3 --quiet
# The blocks of a 6 x 10 bed: Fluid its interior cells, Inlet the bottom row,
# Outlet the top row, Walls the side columns of all 12 rows.
expected_cells=("Fluid 60 cells" "Inlet 6 cells" "Outlet 6 cells" "Walls 24 cells")
# The Fluid mean of EP_g at the last state, as the installed mfixdb's stats give it.
stats_mean=$("$prefix/bin/mfixdb" stats "$scratch/run/BED.RES" --var EP_g --times 2:2 --block Fluid -q |
             awk -F, 'NR == 2 { print $6 }')

check_summary() {  # check_summary HOW OUTPUT
  local how=$1 out=$2 line
  for line in "${expected_cells[@]}"; do
    grep -q "^$line" <<<"$out" || fail "$how: no line \"$line\" in: $out"
  done
  grep -q "^Fluid 60 cells, mean EP_g $stats_mean over 60 cells$" <<<"$out" ||
    fail "$how: the Fluid mean of EP_g is not stats' $stats_mean: $out"
  grep -q "plug-in MFIX 1.0, 3 time states" <<<"$out" || fail "$how: $out"
}

# CMake: find_package(MMFIXDatabase CONFIG), the plug-in from its target.
cmake -S "$source/examples/client" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
check_summary cmake "$("$scratch/cmake/run_summary" "$scratch/run/BED.RES")"

# pkg-config: mfixdb-client, the plug-in from its variable.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name mfixdb-client.pc)")
plugin=$(pkg-config --variable=plugin mfixdb-client)
[ -f "$plugin" ] || fail "pkg-config's plug-in $plugin is not there"
[ "$(pkg-config --modversion mfixdb-client)" = "$("$prefix/bin/mfixdb" --version | awk 'NR == 1 { print $2 }')" ] ||
  fail "pkg-config's version is not mfixdb's"
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 $flags -o "$scratch/run_summary" "$source/examples/client/run_summary.cpp" \
    -DMFIXDB_PLUGIN="\"$plugin\"" $(pkg-config --cflags --libs mfixdb-client)
check_summary pkg-config "$("$scratch/run_summary" "$scratch/run/BED.RES")"
echo "install_consumer: the moved install builds and runs the example with CMake and with pkg-config"
