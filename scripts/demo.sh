#!/usr/bin/env bash
# Sets up and builds, makes a sample run (a bubbling fluidised bed), shows
# what the plug-in reads from it and exports it for ParaView.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mfixdb=${BUILD_DIR:-build}/bin/mfixdb
sample=out/sample
rm -rf "$sample"
mkdir -p "$sample"
"$mfixdb" synth "$sample/BED.RES" --cells 24x48x1 --times 40
"$mfixdb" info "$sample/BED.RES"
"$mfixdb" export "$sample/BED.RES" "$sample/vtk"
echo
echo "Open this file in ParaView: $(realpath "$sample/vtk/BED.pvd")"
