#pragma once
// open-in-paraview.py, written beside an export's .pvd: a small ParaView
// Python state that `paraview --script=open-in-paraview.py` (or pvpython)
// runs. It opens the .pvd beside it (else in the current folder),
// shows it as a Surface coloured by the first variable exported (at the
// points where the export has them, a vector by its magnitude), with the
// time steps on the animation's time line, Walls hidden and the camera on
// the whole run (looking down z at a planar one).

#include <string>
#include <vector>

#include "export_files.h"
#include "outfiles.h"

namespace mfixdb {

inline constexpr const char* kParaViewScript = "open-in-paraview.py";

struct ParaViewScriptOptions {
  std::string firstVariable;  // empty: colour by nothing
  bool vector = false;
  bool pointData = false;     // the variables are also at the points
  bool structured = false;
  bool wallsWritten = false;  // blocks: a Walls block; structured: Walls not hidden
  bool planar = false;
};

// The script's text.
std::string ParaViewScriptText(const ExportNames& names, const ParaViewScriptOptions& options);

// Writes OUTDIR/open-in-paraview.py through `staging`. Throws Failure.
void WriteParaViewScript(const StagingFolder& staging, const ExportNames& names, const ParaViewScriptOptions& options);

}  // namespace mfixdb
