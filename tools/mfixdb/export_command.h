#pragma once
// mfixdb export, in two files: export.cpp (its options and one export) and
// follow.cpp (export --follow).

#include <filesystem>
#include <string>

#include "export.h"
#include "run.h"
#include "run_files.h"

namespace mfixdb {

// A run written as VTK XML for ParaView (ExportOptions and what each kind of
// export writes: export/export.h). Writes the files and returns the path of
// the .pvd; throws Failure.
std::filesystem::path Export(const Run& run, const ExportOptions& options);

// export --follow: updates OUTDIR (as `update`) from the run `runPath`
// again whenever its files change, printing a line per new time state,
// until no new state has come for `quietSeconds` or SIGINT / SIGTERM
// arrives. Returns the path of the .pvd; throws Failure.
std::filesystem::path FollowExport(const Plugin& plugin, const std::string& runPath, ExportOptions options,
                                   double quietSeconds);

}  // namespace mfixdb
