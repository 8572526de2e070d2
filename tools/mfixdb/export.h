#pragma once
// A run written out as VTK XML for ParaView: OUTDIR/NAME.pvd lists one
// multiblock file per time state, OUTDIR/NAME_0000.vtm, whose blocks are
// OUTDIR/NAME_0000/NAME_0000_<block>.vtu.

#include <filesystem>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace mfixdb {

struct ExportOptions {
  std::string outdir;
  std::vector<std::string> variables;  // empty: every variable
  std::string times;                   // "FIRST:LAST" of time-state indices; empty: all
  unsigned jobs = 1;
  bool lz4 = false;
  bool quiet = false;
};

// Exit status of an export stopped by SIGINT or SIGTERM.
inline constexpr int kInterrupted = 130;

// Writes the files and returns the path of the .pvd; throws Failure.
std::filesystem::path Export(const Run& run, const ExportOptions& options);

}  // namespace mfixdb
