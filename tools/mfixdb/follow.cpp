// mfixdb export --follow: a run the simulator is still writing, exported as
// it grows. Between updates the run's files are only looked at (sizes and
// change times); the run is opened again when they change. A
// reopening that fails (the simulator rewriting the restart file at that
// moment) leaves OUTDIR as it is, says so in one line, and is tried again at
// every poll; it ends the command only once the files have not changed for
// the quiet time.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "capture.h"
#include "export_command.h"
#include "failure.h"
#include "numbers.h"
#include "signals.h"
#include "standard_output.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> stopFollowing{false};

using Signature = RunFiles;

// The times of the run's complete states (a state without a time value
// stands for itself): what an export with --update lists.
std::vector<double> CompleteTimes(const Run& run) {
  std::vector<double> times;
  for (int s = 0; s < run.completeStates(); ++s)
    times.push_back(s < static_cast<int>(run.times().size()) ? run.times()[s] : s);
  return times;
}

// Whether an update would change what `exported` lists: a new complete
// state, or one at another time than listed (the simulator went back to
// an earlier restart and wrote its records anew). Fewer complete states
// alone change nothing: the files being written anew catch up.
bool Changed(const std::vector<double>& exported, const std::vector<double>& now) {
  if (now.size() > exported.size()) return true;
  return !std::equal(now.begin(), now.end(), exported.begin());
}

void SayNewStates(const Run& run, const std::vector<double>& exported, const std::vector<double>& now,
                  const std::string& outdir) {
  for (size_t s = 0; s < now.size(); ++s)
    if (s >= exported.size() || exported[s] != now[s])
      PrintOut("%s: time state %zu (t = %s) exported to %s\n", run.path().c_str(), s, ShortestText(now[s]).c_str(),
                  outdir.c_str());
  FlushOut();
}

// What places the run's cells: its coordinates, the faces along each axis
// and the cells of each block, and the variables its files hold. Another
// lattice is another run to the states already exported.
std::pair<std::string, std::vector<double>> LatticeOf(const Run& run) {
  std::string text = run.Fact("CoordinateSystem");
  for (const Variable& v : run.variables()) text += "\n" + v.name;
  std::vector<double> values;
  for (const char* axis : {"FacesX", "FacesY", "FacesZ"}) {
    const std::vector<double> faces = run.FactValues(axis);
    values.push_back(static_cast<double>(faces.size()));
    values.insert(values.end(), faces.begin(), faces.end());
  }
  for (const Block& block : run.blocks()) values.push_back(static_cast<double>(block.cells));
  return {text, values};
}

int64_t CellsOf(const Run& run) {
  int64_t cells = 0;
  for (const Block& block : run.blocks()) cells += block.cells;
  return cells;
}

// The run opened again, or nullptr with the one line of why in `problem`
// (the plug-in's line, which is not printed). What an opening that works
// prints goes to standard error as usual.
std::unique_ptr<Run> Reopen(const Plugin& plugin, const std::string& runPath, std::string& problem) {
  OpeningLines capture;
  try {
    auto run = std::make_unique<Run>(plugin, runPath, capture.Sink());
    for (const std::string& line : capture.Finish()) ReportToStandardError(line);
    return run;
  } catch (const Failure& failure) {
    const std::vector<std::string> lines = capture.Finish();
    problem = *failure.what() != '\0' ? failure.what()
              : lines.empty()          ? runPath + ": the plug-in cannot read it"
                                       : lines.front();
    return nullptr;
  }
}

}  // namespace

fs::path FollowExport(const Plugin& plugin, const std::string& runPath, ExportOptions options, double quietSeconds) {
  using Clock = std::chrono::steady_clock;
  options.update = true;
  // SIGINT and SIGTERM end the waiting between updates, OUTDIR complete as
  // the last update left it; the command ends with 128 + the signal, as
  // every command a signal stops.
  const StopSignals signals(stopFollowing, false);
  Signature seen = RunFilesOf(runPath);
  auto run = std::make_unique<Run>(plugin, runPath);
  fs::path collection = Export(*run, options);
  std::vector<double> exported = CompleteTimes(*run);
  auto lattice = LatticeOf(*run);
  int64_t cells = CellsOf(*run);
  auto lastGrowth = Clock::now();
  const auto poll = std::chrono::duration<double>(std::clamp(quietSeconds / 4, 0.05, 1.0));
  std::string problem;  // why the last reopening failed; empty when it worked
  while (!stopFollowing.load()) {
    if (std::chrono::duration<double>(Clock::now() - lastGrowth).count() >= quietSeconds) {
      if (problem.empty()) break;
      char quiet[32];
      std::snprintf(quiet, sizeof quiet, "%g", quietSeconds);
      throw Failure(kBadInput, problem + "; unchanged for " + quiet + " s, so the follow ends: " + options.outdir +
                                   " keeps the " + std::to_string(exported.size()) + " time states exported");
    }
    std::this_thread::sleep_for(poll);
    Signature now = RunFilesOf(runPath);
    if (now == seen && problem.empty()) continue;
    if (now != seen) lastGrowth = Clock::now();  // growing, even when no state is complete yet
    seen = std::move(now);
    run.reset();  // one reader at a time
    std::string why;
    run = Reopen(plugin, runPath, why);
    if (!run) {
      if (why != problem)
        std::fprintf(stderr, "%s; %s keeps the %zu time states exported, trying again at the next poll\n", why.c_str(),
                     options.outdir.c_str(), exported.size());
      problem = why;
      continue;
    }
    problem.clear();
    std::vector<double> complete = CompleteTimes(*run);
    if (auto now = LatticeOf(*run); now != lattice) {
      // The run's files were replaced by those of another lattice: the
      // states exported are not its states; all of them are written anew.
      const std::string what = now.second != lattice.second
                                   ? "its lattice changed (" + std::to_string(cells) + " cells, now " +
                                         std::to_string(CellsOf(*run)) + ")"
                                   : std::string("its variables changed");
      std::fprintf(stderr, "%s: %s; %s starts a fresh set of time states\n", runPath.c_str(), what.c_str(),
                   options.outdir.c_str());
      lattice = std::move(now);
      cells = CellsOf(*run);
      ExportOptions fresh = options;
      fresh.update = false;
      collection = Export(*run, fresh);
      exported.clear();
      SayNewStates(*run, exported, complete, options.outdir);
      exported = std::move(complete);
      continue;
    }
    if (!Changed(exported, complete)) continue;
    collection = Export(*run, options);
    SayNewStates(*run, exported, complete, options.outdir);
    exported = std::move(complete);
  }
  return collection;
}

}  // namespace mfixdb
