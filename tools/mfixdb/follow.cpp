// mfixdb export --follow: a run the simulator is still writing, exported as
// it grows. Between updates the run's files are only looked at (sizes and
// modification times); the run is opened again when they change. A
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
#include "commands.h"
#include "failure.h"
#include "signals.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> stopFollowing{false};

// Name, size and modification time of the run's files: those beside the
// restart file with its stem (NAME.RES, NAME.SP1 ..).
using Signature = std::vector<std::tuple<std::string, int64_t, int64_t>>;
Signature FilesOf(const fs::path& restart) {
  Signature files;
  std::error_code ec;
  const fs::path folder = restart.has_parent_path() ? restart.parent_path() : fs::path(".");
  const std::string stem = restart.stem().string();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().stem().string() != stem) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    files.emplace_back(it->path().filename().string(), int64_t{st.st_size},
                       int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
  }
  std::sort(files.begin(), files.end());
  return files;
}

void SayNewStates(const Run& run, int from, const std::string& outdir) {
  for (int s = from; s < run.completeStates(); ++s) {
    const double time = s < static_cast<int>(run.times().size()) ? run.times()[s] : s;
    std::printf("%s: time state %d (t = %.9g) exported to %s\n", run.path().c_str(), s, time, outdir.c_str());
  }
  std::fflush(stdout);
}

// The run opened again, or nullptr with the one line of why in `problem`
// (the plug-in's line, which is not printed). What an opening that works
// prints goes to standard error as usual.
std::unique_ptr<Run> Reopen(const Plugin& plugin, const std::string& runPath, std::string& problem) {
  StderrCapture capture;
  try {
    auto run = std::make_unique<Run>(plugin, runPath);
    for (const std::string& line : capture.Finish()) std::fprintf(stderr, "%s\n", line.c_str());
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
  // SIGINT and SIGTERM end the waiting between updates.
  const StopSignals signals(stopFollowing, false);
  Signature seen = FilesOf(runPath);
  auto run = std::make_unique<Run>(plugin, runPath);
  fs::path collection = Export(*run, options);
  int known = run->completeStates();
  auto lastGrowth = Clock::now();
  const auto poll = std::chrono::duration<double>(std::clamp(quietSeconds / 4, 0.05, 1.0));
  std::string problem;  // why the last reopening failed; empty when it worked
  while (!stopFollowing.load()) {
    if (std::chrono::duration<double>(Clock::now() - lastGrowth).count() >= quietSeconds) {
      if (problem.empty()) break;
      char quiet[32];
      std::snprintf(quiet, sizeof quiet, "%g", quietSeconds);
      throw Failure(kBadInput, problem + "; unchanged for " + quiet + " s, so the follow ends: " + options.outdir +
                                   " keeps the " + std::to_string(known) + " time states exported");
    }
    std::this_thread::sleep_for(poll);
    Signature now = FilesOf(runPath);
    if (now == seen && problem.empty()) continue;
    if (now != seen) lastGrowth = Clock::now();  // growing, even when no state is complete yet
    seen = std::move(now);
    run.reset();  // one reader at a time
    std::string why;
    run = Reopen(plugin, runPath, why);
    if (!run) {
      if (why != problem)
        std::fprintf(stderr, "%s; %s keeps the %d time states exported, trying again at the next poll\n", why.c_str(),
                     options.outdir.c_str(), known);
      problem = why;
      continue;
    }
    problem.clear();
    if (run->completeStates() <= known) continue;
    collection = Export(*run, options);
    SayNewStates(*run, known, options.outdir);
    known = run->completeStates();
  }
  return collection;
}

}  // namespace mfixdb
