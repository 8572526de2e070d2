// mfixdb export --follow: a run the simulator is still writing, exported as
// it grows. Between updates the run's files are only looked at (sizes and
// modification times); the run is opened again when they change.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "signals.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> stopFollowing{false};

using Signature = RunFiles;

}  // namespace

RunFiles RunFilesOf(const fs::path& restart) {
  RunFiles files;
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

namespace {

void SayNewStates(const Run& run, int from, const std::string& outdir) {
  for (int s = from; s < run.completeStates(); ++s) {
    const double time = s < static_cast<int>(run.times().size()) ? run.times()[s] : s;
    std::printf("%s: time state %d (t = %.9g) exported to %s\n", run.path().c_str(), s, time, outdir.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

fs::path FollowExport(const Plugin& plugin, const std::string& runPath, ExportOptions options, double quietSeconds) {
  using Clock = std::chrono::steady_clock;
  options.update = true;
  // SIGINT and SIGTERM end the waiting between updates.
  const StopSignals signals(stopFollowing, false);
  Signature seen = RunFilesOf(runPath);
  auto run = std::make_unique<Run>(plugin, runPath);
  fs::path collection = Export(*run, options);
  int known = run->completeStates();
  auto lastGrowth = Clock::now();
  const auto poll = std::chrono::duration<double>(std::clamp(quietSeconds / 4, 0.05, 1.0));
  while (!stopFollowing.load()) {
    if (std::chrono::duration<double>(Clock::now() - lastGrowth).count() >= quietSeconds) break;
    std::this_thread::sleep_for(poll);
    Signature now = RunFilesOf(runPath);
    if (now == seen) continue;
    seen = std::move(now);
    lastGrowth = Clock::now();  // growing, even when no state is complete yet
    run.reset();  // one reader at a time
    run = std::make_unique<Run>(plugin, runPath);
    if (run->completeStates() <= known) continue;
    collection = Export(*run, options);
    SayNewStates(*run, known, options.outdir);
    known = run->completeStates();
  }
  return collection;
}

}  // namespace mfixdb
