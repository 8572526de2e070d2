#!/usr/bin/env bash
# Sets up and builds, makes a sample run (a bubbling fluidised bed), shows
# what the plug-in reads from it, exports it for ParaView and draws a
# picture of it, and says how to put mfixdb and its man pages on the path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${BUILD_DIR:-build}
mfixdb=$build/bin/mfixdb
sample=out/sample
rm -rf "$sample"
mkdir -p "$sample"
"$mfixdb" synth "$sample/BED.RES" --cells 24x48x1 --times 40
# A 3-D bed beside it, for the examples of slices in README.md and docs/.
rm -rf out/sample3d
"$mfixdb" synth out/sample3d/BED.RES --cells 12x24x8 --times 12 --quiet >/dev/null
"$mfixdb" info "$sample/BED.RES"
"$mfixdb" export "$sample/BED.RES" "$sample/vtk"
"$mfixdb" render "$sample/BED.RES" "$sample/BED_EP_g.png" --var EP_g >/dev/null
echo
echo "Open this file in ParaView: $(realpath "$sample/vtk/BED.pvd")"
echo "A picture of its last time state: $(realpath "$sample/BED_EP_g.png")"
echo
echo "To run mfixdb by name and read its man pages (man mfixdb, man mfixdb-export ...) in this shell:"
echo "  export PATH=\"$(realpath "$build/bin"):\$PATH\""
if [ -d "$build/packaging/man1" ]; then
  # With MANPATH unset this ends in a colon, which keeps the system's own man
  # pages on the path.
  echo "  export MANPATH=\"$(realpath "$build/packaging"):\$MANPATH\""
  if ! command -v man >/dev/null; then
    echo "  (this system has no man command yet: apt install man-db)"
  fi
else
  echo "  (no man pages were built: help2man was missing when the build was configured)"
fi
echo "Then: mfixdb info $sample/BED.RES; docs/commands.md describes every command."
