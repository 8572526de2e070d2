#pragma once
// What the commands of mfixdb are made of. Each command's file (stats.cpp)
// has one function that declares the command and its options and returns
// what main.cpp needs to run it: Command AddStats(CLI::App& app). A new
// command is a new file with such a function, its name in main.cpp's
// MFIXDB_COMMANDS and the file in CMakeLists.txt. Options that several
// commands take are declared here, once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "bed_signals.h"
#include "run.h"

namespace mfixdb::cli {

struct Command {
  CLI::App* app = nullptr;
  // Once the line is parsed, before the plug-in loads: resolves run paths,
  // checks options against each other. Returns true when that was the whole
  // command (synth; plot of a CSV file).
  std::function<bool()> before;
  // The command's work, with the plug-in loaded.
  std::function<void(const Plugin&)> run;
  // Under mpirun (or srun): the ranks share the command's work; otherwise it
  // runs on rank 0 alone.
  bool everyRank = false;
  // Its --jobs, which also bounds the parallel loops that build grids and
  // place cells, in the plug-in as here.
  const unsigned* jobs = nullptr;
};

// RUN: the restart file NAME.RES (a folder or NAME alone names it too: see
// ResolveRun).
CLI::Option* AddRun(CLI::App* command, std::string& path);
// RUN...: several runs; `help` says what they are for.
CLI::Option* AddRuns(CLI::App* command, std::vector<std::string>& paths, const std::string& help);
// --deck FILE: the run's input deck, for every command that opens a run
// (AddRun, AddRuns and BedCommand add it; once per command).
CLI::Option* AddDeck(CLI::App* command);
// Gives the plug-in the --deck of the command that ran, once it is loaded;
// a --deck that is no file, or one given with several runs, is bad usage.
void ApplyDeck(Plugin& plugin);
// --var NAME[,NAME..]; `help` one of the texts below.
CLI::Option* AddVariables(CLI::App* command, std::vector<std::string>& names, const std::string& help);
inline constexpr const char* kVariablesHelp =
    "the variables (default all), named as mfixdb info lists them (case aside); several separated by commas or by "
    "--var again";
inline constexpr const char* kSomeVariablesHelp =
    "the variables, named as mfixdb info lists them (case aside); several separated by commas or by --var again";
inline constexpr const char* kTimesHelp =
    "time states FIRST to LAST (indices from 0, or from -1 for the last; both included; either may be left out; all, or "
    "not given: every one)";
// --times FIRST:LAST, read by SelectStates (selection.h).
CLI::Option* AddTimes(CLI::App* command, std::string& range, const std::string& help = kTimesHelp);
// --jobs N, -j N: by default every CPU this process may use.
CLI::Option* AddJobs(CLI::App* command, unsigned& jobs, const char* help);
// --quiet, -q: no progress.
CLI::Option* AddQuiet(CLI::App* command, bool& quiet);

// How cell volumes are computed, as the commands that weigh by volume say.
inline constexpr const char* kVolumeNote =
    "Cell volumes come from the widths: dx*dy*dz; in a cylinder the annular sector 0.5*dtheta*(r2^2-r1^2)*dy; in a "
    "planar 2-D run dx*dy, per unit depth.";

// Checks of option values that CLI11's own make less well: its range checks
// let NaN through and print their bounds with 309 digits; an empty value
// would count as one not given.
extern const CLI::Validator kPositiveSeconds;  // SECONDS > 0
extern const CLI::Validator kFiniteSeconds;    // SECONDS
extern const CLI::Validator kStateIndex;       // INDEX: from 0, or from -1 for the last

// Every option of `app` and its commands shows one metavariable (--times
// FIRST:LAST; --component {x,y,z}, its choices): CLI11 would append each
// check's description to it (FIRST:LAST:FIRST:LAST, C:{x,y,z}).
void PlainMetavariables(CLI::App& app);

// The restart file the run argument means (empty stays empty), for every
// command and every rank alike.
void ResolveRun(std::string& path);

// What the analyses (dp, bed, profile, flux, bubbles, mixing) share:
// --times, --format, --jobs, --quiet, and the states chosen.
struct BedCommandOptions {
  std::string times;
  std::string format = "csv";
  unsigned jobs = 1;
  bool quiet = false;
};
void AddBedCommonOptions(CLI::App* command, BedCommandOptions& options);
std::vector<int> ChosenStates(const Run& run, const BedCommandOptions& options, const std::string& command);
// The shared options into a bed analysis's request: the states chosen, the
// jobs, quiet, and the command's name for its messages.
void TakeCommonOptions(const Run& run, const BedCommandOptions& options, const std::string& command, BedCommon& into);

// The definitions of planes, plane means and gravity, in the help of every
// command that takes a plane.
extern const char* const kPlaneHelp;

// An analysis as main.cpp runs it: its RUN resolved, the run opened, then
// `work` on it.
Command BedCommand(CLI::App* app, std::shared_ptr<std::string> path, void (*work)(const Run&), const unsigned* jobs);

}  // namespace mfixdb::cli
