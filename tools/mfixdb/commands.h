#pragma once
// The mfixdb commands, one file each; main.cpp wires them to the command
// line.

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>
#include <vector>

#include "bubbling_bed.h"
#include "export.h"
#include "run.h"
#include "series.h"
#include "statistics.h"

namespace mfixdb {

// --version: the versions of mfixdb, of the plug-in `pluginPath` (empty:
// the one found beside mfixdb) and of VTK on standard output. Returns the
// exit status: 0, or a Failure's when the plug-in cannot be loaded (its
// line on standard error).
int PrintVersion(const std::string& pluginPath);

// info: a short summary of a run on standard output (or `out`).
void PrintInfo(const Plugin& plugin, const Run& run, FILE* out = stdout);

// dump: everything the plug-in says about a run, as JSON on standard output.
void PrintDump(const Plugin& plugin, const Run& run);

// export: a run written as VTK XML for ParaView (ExportOptions and what
// each kind of export writes: export/export.h).
// Writes the files and returns the path of the .pvd; throws Failure.
std::filesystem::path Export(const Run& run, const ExportOptions& options);

// export --follow: updates OUTDIR (as `update`) from the run `runPath`
// again whenever its files change, printing a line per new time state,
// until no new state has come for `quietSeconds` or SIGINT / SIGTERM
// arrives. Returns the path of the .pvd; throws Failure.
std::filesystem::path FollowExport(const Plugin& plugin, const std::string& runPath, ExportOptions options,
                                   double quietSeconds);
// Name, size and change time of a run's files (those beside the
// restart file with its stem: NAME.RES, NAME.SP1 ..), sorted by name: what
// changes when the simulator writes.
using RunFiles = std::vector<std::tuple<std::string, int64_t, int64_t>>;
RunFiles RunFilesOf(const std::filesystem::path& restart);

// stats: one row per time state and part of a variable over a block (min,
// max, mean, volume-weighted mean, the finite cells' volume, NaN cells), as
// CSV or JSON on standard output.
struct StatsOptions {
  std::vector<std::string> variables;  // empty: every variable
  std::string times;
  std::string block = "Fluid";
  bool json = false;
  unsigned jobs = 1;
  bool quiet = false;
  bool header = true;      // the CSV's header line
  bool runColumn = false;  // a first column (CSV) or field (JSON) naming the run
};
// With `collect`, JSON rows are appended to it instead of printed (several
// runs make one array).
void PrintStats(const Run& run, const StatsOptions& options, nlohmann::json* collect = nullptr);
// The rows of one time state over block `block`: each part of each variable
// (catalog indices), summarised in one pass over the cells.
struct StatsRow {
  std::string name;
  Summary summary;
};
std::vector<StatsRow> StateStats(const Run& run, const std::vector<int>& variables, int state, size_t block);

// series: a time series at a point, a cell or over a box, as CSV on
// standard output.
struct SeriesOptions {
  std::vector<std::string> variables;
  std::string times;
  std::string at, cell, box;  // "X,Y,Z", "I,J,K", "X0:X1,Y0:Y1,Z0:Z1"; one of them
  unsigned jobs = 1;
  bool quiet = false;
};
void PrintSeries(const Run& run, const SeriesOptions& options);
// The series itself, as columns (time first); `command` names the command in
// messages.
SeriesColumns SeriesOf(const Run& run, const SeriesOptions& options, const std::string& command);

// average: per-cell time statistics written as OUTDIR/NAME_average.vtm with
// one .vtu per block in OUTDIR/NAME_average/ (Walls left out unless
// showWalls), each with the times and indices of the states averaged as
// field data AveragedTimes and AveragedStates; or, `structured`, as one
// file over the run's lattice, OUTDIR/NAME_average.vtr (.vts for a lattice
// that is not rectilinear) with the structured export's cell arrays and
// the same field data (Walls hidden unless showWalls). The files of an
// earlier average of the other grid in OUTDIR are removed once the new
// ones are in place. Returns the path of the .vtm, .vtr or .vts.
struct AverageOptions {
  std::string outdir;
  std::vector<std::string> variables;
  std::string times;
  unsigned jobs = 1;
  bool lz4 = false;
  bool quiet = false;
  bool showWalls = false;
  bool structured = false;  // --grid structured
};
std::filesystem::path Average(const Run& run, const AverageOptions& options);

// serve: the runs (restart files, or folders of them) in a browser: an HTTP
// server on `bind`, its URL with a random token on standard output, until
// SIGINT or SIGTERM. Throws Failure.
struct ServeOptions {
  std::vector<std::string> runs;
  int port = -1;  // -1: the first free one from 8050; 0: any free one
  std::string bind = "127.0.0.1";
  bool follow = false;  // new time states served as the simulator writes them
};
void Serve(const Plugin& plugin, const ServeOptions& options);

// synth: writes a synthetic run and says what it wrote unless quiet; throws
// Failure.
void Synth(const SynthOptions& options);

}  // namespace mfixdb
