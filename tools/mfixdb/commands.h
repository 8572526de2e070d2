#pragma once
// The mfixdb commands, one file each; main.cpp wires them to the command
// line.

#include <filesystem>
#include <string>
#include <vector>

#include "bubbling_bed.h"
#include "run.h"

namespace mfixdb {

// info: a short summary of a run on standard output.
void PrintInfo(const Plugin& plugin, const Run& run);

// dump: everything the plug-in says about a run, as JSON on standard output.
void PrintDump(const Plugin& plugin, const Run& run);

// export: a run written as VTK XML for ParaView. OUTDIR/NAME.pvd lists one
// multiblock file per time state, OUTDIR/NAME_0000.vtm, whose blocks are
// OUTDIR/NAME_0000/NAME_0000_<block>.vtu; or, with `structured`, one file
// over the run's whole lattice per time state, OUTDIR/NAME_0000.vtr (or
// .vts for a lattice that is not rectilinear).
struct ExportOptions {
  std::string outdir;
  std::vector<std::string> variables;  // empty: every variable
  std::string times;                   // "FIRST:LAST" of time-state indices; empty: all
  unsigned jobs = 1;
  bool lz4 = false;
  bool quiet = false;
  bool structured = false;  // --grid structured
  bool showWalls = false;   // structured: Walls cells not hidden
};

// Writes the files and returns the path of the .pvd; throws Failure.
std::filesystem::path Export(const Run& run, const ExportOptions& options);

// synth: writes a synthetic run and says what it wrote unless quiet; throws
// Failure.
void Synth(const SynthOptions& options);

}  // namespace mfixdb
