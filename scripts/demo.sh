#!/usr/bin/env bash
# Sets up and builds, makes a sample run (a bubbling fluidised bed), shows
# what the plug-in reads from it, exports it for ParaView and draws a
# picture of it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mfixdb=${BUILD_DIR:-build}/bin/mfixdb
sample=out/sample
rm -rf "$sample"
mkdir -p "$sample"
"$mfixdb" synth "$sample/BED.RES" --cells 24x48x1 --times 40
# A 3-D bed beside it, for the README's examples of slices.
rm -rf out/sample3d
"$mfixdb" synth out/sample3d/BED.RES --cells 12x24x8 --times 12 --quiet >/dev/null
"$mfixdb" info "$sample/BED.RES"
"$mfixdb" export "$sample/BED.RES" "$sample/vtk"
"$mfixdb" render "$sample/BED.RES" "$sample/BED_EP_g.png" --var EP_g >/dev/null
echo
echo "Open this file in ParaView: $(realpath "$sample/vtk/BED.pvd")"
echo "A picture of its last time state: $(realpath "$sample/BED_EP_g.png")"
