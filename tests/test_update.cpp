// mfixdb export --update and --follow: a run that grows while it is
// exported. The runs grow as the simulator grows them: time records go
// after the end of each result file (the test writer's AppendSpx).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mfix_writer.h"
#include "file_tree.h"
#include "mfixdb_runner.h"
#include "support.h"

#ifdef MFIXDB_PATH

namespace {

using testsupport::Describe;
using testsupport::ExpectSameFiles;
using testsupport::Rewritten;
using testsupport::Tree;
using testsupport::Mfixdb;
using testsupport::Outcome;
using testsupport::ReadFile;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

// A 2-D run of three time states (or the times given per file) that grows
// by time records.
struct GrowingRun {
  explicit GrowingRun(const ScratchDir& dir, const std::map<int, std::vector<float>>& own = {}) {
    params.restart.cellsX = 10;
    params.restart.cellsY = 12;
    params.times = {0.0f, 0.5f, 1.0f};
    params.timesPerFile = own;
    restart = mfix::samples::WriteRun(dir / "BED", params);
  }
  // Grows every result file (or those in `only`) to `times`; the files in
  // `partial` only to the middle of their last new time record.
  void Grow(const std::vector<float>& times, const std::vector<int>& partial = {}, const std::vector<int>& only = {}) {
    for (int file : only.empty() ? params.files : only) {
      const mfix::samples::SpxParams spx = mfix::samples::SpxParamsFor(params.restart, file, times);
      const std::string path = mfix::samples::SpxPath(restart, file);
      int64_t stop = -1;
      if (std::find(partial.begin(), partial.end(), file) != partial.end()) {
        const int64_t perTime = int64_t{spx.scalars} * spx.recordsPerVariable + 1;
        const int64_t last = 3 + (static_cast<int64_t>(times.size()) - 1) * perTime;  // its first record
        stop = last * mfix::samples::kRecordBytes + perTime * mfix::samples::kRecordBytes / 2 + 7;
      }
      mfix::samples::AppendSpx(path, spx, stop);
    }
  }
  // Every result file written anew at `times`, as a simulator restarted
  // from an earlier time leaves it: records from `from` on (0-based) hold
  // other values than before.
  void Restart(const std::vector<float>& times, int from) {
    for (int file : params.files) {
      mfix::samples::SpxParams spx = mfix::samples::SpxParamsFor(params.restart, file, times);
      spx.value = [file, from](int k, int record, int cell) {
        return mfix::samples::DefaultValue(file, k, record, cell) + (record >= from ? 0.5f : 0.0f);
      };
      mfix::samples::WriteSpx(mfix::samples::SpxPath(restart, file), spx);
    }
  }
  mfix::samples::RunParams params;
  std::string restart;
};

std::vector<int> FilesBut(const std::vector<int>& files, int left) {
  std::vector<int> rest;
  for (int f : files)
    if (f != left) rest.push_back(f);
  return rest;
}

const std::vector<std::vector<std::string>> kGrids = {{}, {"--grid", "structured"}};

std::vector<std::string> ExportArgs(const std::string& restart, const fs::path& out,
                                    const std::vector<std::string>& grid, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"export", restart, out.string(), "--quiet", "--jobs", "3"};
  args.insert(args.end(), grid.begin(), grid.end());
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(ExportUpdate, WritesOnlyNewStatesAndEndsAsAFreshExport) {
  for (const auto& grid : kGrids) {
    SCOPED_TRACE(grid.empty() ? "blocks" : "structured");
    ScratchDir dir;
    GrowingRun run(dir);
    const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
    Outcome o = Mfixdb(ExportArgs(run.restart, out, grid));
    ASSERT_EQ(o.status, 0) << Describe(o);
    const auto before = Tree(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite shows in the modification time

    run.Grow({0.0f, 0.5f, 1.0f, 1.5f, 2.0f});
    o = Mfixdb(ExportArgs(run.restart, out, grid, {"--update"}));
    ASSERT_EQ(o.status, 0) << Describe(o);
    // The .pvd and the files of states 3 and 4, nothing of 0 to 2.
    for (const std::string& name : Rewritten(before, Tree(out)))
      EXPECT_TRUE(name == "BED.pvd" || name.find("BED_0003") == 0 || name.find("BED_0004") == 0) << name;
    EXPECT_TRUE(Tree(out).count(grid.empty() ? "BED_0004/BED_0004_Fluid.vtu" : "BED_0004.vtr"));

    o = Mfixdb(ExportArgs(run.restart, fresh, grid));
    ASSERT_EQ(o.status, 0) << Describe(o);
    ExpectSameFiles(out, fresh);

    // Nothing new: only the .pvd is written again, with the same bytes.
    const auto done = Tree(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    o = Mfixdb(ExportArgs(run.restart, out, grid, {"--update"}));
    ASSERT_EQ(o.status, 0) << Describe(o);
    EXPECT_EQ(Rewritten(done, Tree(out)), std::vector<std::string>{"BED.pvd"});
    ExpectSameFiles(out, fresh);
  }
}

TEST(ExportUpdate, AStateIsExportedOnceItsTimeRecordsAreComplete) {
  ScratchDir dir;
  GrowingRun run(dir);
  const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
  ASSERT_EQ(Mfixdb(ExportArgs(run.restart, out, {})).status, 0);
  const std::vector<float> four = {0.0f, 0.5f, 1.0f, 1.5f};

  // State 3 written to the middle of its records in every file (the
  // record counts already claim all of it).
  run.Grow(four, run.params.files);
  Outcome o = Mfixdb(ExportArgs(run.restart, out, {}, {"--update"}));
  ASSERT_EQ(o.status, 0) << Describe(o);
  EXPECT_FALSE(fs::exists(out / "BED_0003.vtm"));
  EXPECT_EQ(testsupport::ReadCollection(out / "BED.pvd").size(), 3u);

  // The other half of its records.
  run.Grow(four);
  o = Mfixdb(ExportArgs(run.restart, out, {}, {"--update"}));
  ASSERT_EQ(o.status, 0) << Describe(o);
  ASSERT_EQ(Mfixdb(ExportArgs(run.restart, fresh, {})).status, 0);
  ExpectSameFiles(out, fresh);
}

TEST(ExportUpdate, AStateWaitsUntilEveryResultFileHoldsIt) {
  for (const auto& grid : kGrids) {
    SCOPED_TRACE(grid.empty() ? "blocks" : "structured");
    ScratchDir dir;
    GrowingRun run(dir);
    const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
    ASSERT_EQ(Mfixdb(ExportArgs(run.restart, out, grid)).status, 0);
    const std::vector<float> four = {0.0f, 0.5f, 1.0f, 1.5f};

    // The simulator has written state 3 to SP1 only: the other files would
    // serve their state-2 records for it.
    run.Grow(four, {}, {1});
    Outcome o = Mfixdb(ExportArgs(run.restart, out, grid, {"--update"}));
    ASSERT_EQ(o.status, 0) << Describe(o);
    EXPECT_NE(o.err.find("time states 3 to 3 wait until every result file holds them"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out / (grid.empty() ? "BED_0003.vtm" : "BED_0003.vtr")));
    EXPECT_EQ(testsupport::ReadCollection(out / "BED.pvd").size(), 3u);

    run.Grow(four);
    o = Mfixdb(ExportArgs(run.restart, out, grid, {"--update"}));
    ASSERT_EQ(o.status, 0) << Describe(o);
    ASSERT_EQ(Mfixdb(ExportArgs(run.restart, fresh, grid)).status, 0);
    ExpectSameFiles(out, fresh);
  }
}

// The simulator writes its result files one after another, each at its own
// interval: a state is listed once every file has reached its time, and
// then holds what a fresh export of the finished run holds.
TEST(ExportUpdate, FilesThatGrowOneAfterAnotherEndAsAFreshExport) {
  const std::vector<int> all = mfix::samples::RunParams().files;
  const std::vector<float> five = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
  struct Step {
    std::vector<int> files;
    std::vector<float> times;
    size_t listed;  // states the .pvd lists after the update
  };
  struct Case {
    const char* what;
    std::map<int, std::vector<float>> own;  // times other than 0, 0.5, 1 at the start
    std::vector<Step> steps;
  };
  // Files without arrays (no scalars, reactions or turbulence here) hold
  // no variable and count for nothing.
  std::vector<int> holding;
  for (int f : all)
    if (mfix::samples::ScalarsInFile(mfix::samples::RunParams().restart, f) > 0) holding.push_back(f);
  ASSERT_EQ(holding.size(), 8u);
  std::vector<Step> oneByOne;
  for (size_t i = 0; i < all.size(); ++i) oneByOne.push_back({{all[i]}, five, all[i] < holding.back() ? 3u : 5u});
  const std::vector<Case> cases = {
      {"SP1 first", {}, {{{1}, five, 3}, {FilesBut(all, 1), five, 5}}},
      {"SP1 last", {}, {{FilesBut(all, 1), five, 3}, {{1}, five, 5}}},
      {"one file at a time", {}, oneByOne},
      {"SP2 saved every 1 s",
       {{2, {0.0f, 1.0f}}},
       {{{1}, five, 3}, {FilesBut(all, 2), five, 3}, {{2}, {0.0f, 1.0f, 2.0f}, 5}}},
      {"SP1 behind a record", {}, {{FilesBut(all, 1), five, 3}, {{1}, {0.0f, 0.5f, 1.0f, 1.5f}, 4}, {{1}, five, 5}}},
  };
  for (const auto& grid : kGrids) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (grid.empty() ? ", blocks" : ", structured"));
      ScratchDir dir;
      GrowingRun run(dir, c.own);
      const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
      ASSERT_EQ(Mfixdb(ExportArgs(run.restart, out, grid)).status, 0);
      for (const Step& step : c.steps) {
        run.Grow(step.times, {}, step.files);
        const Outcome o = Mfixdb(ExportArgs(run.restart, out, grid, {"--update"}));
        ASSERT_EQ(o.status, 0) << Describe(o);
        EXPECT_EQ(testsupport::ReadCollection(out / "BED.pvd").size(), step.listed);
      }
      ASSERT_EQ(Mfixdb(ExportArgs(run.restart, fresh, grid)).status, 0);
      ExpectSameFiles(out, fresh);
    }
  }
}

// A simulator restarted from an earlier time writes the last records anew,
// at other times: those states are written again, the others stay.
TEST(ExportUpdate, StatesWrittenAnewAtOtherTimesAreWrittenAgain) {
  struct Case {
    const char* what;
    std::vector<float> times;  // after the restart from t = 0.5
    std::vector<std::string> kept;  // state files not written again
  };
  const Case cases[] = {
      {"as many records", {0.0f, 0.5f, 0.75f, 1.25f, 1.75f}, {"BED_0000", "BED_0001"}},
      {"more records", {0.0f, 0.5f, 0.75f, 1.25f, 1.75f, 2.25f}, {"BED_0000", "BED_0001"}},
      {"the times of before, one more", {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f},
       {"BED_0000", "BED_0001", "BED_0002", "BED_0003", "BED_0004"}},
  };
  for (const auto& grid : kGrids) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (grid.empty() ? ", blocks" : ", structured"));
      ScratchDir dir;
      GrowingRun run(dir);
      run.Grow({0.0f, 0.5f, 1.0f, 1.5f, 2.0f});
      const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
      ASSERT_EQ(Mfixdb(ExportArgs(run.restart, out, grid)).status, 0);
      const auto before = Tree(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite shows in the modification time

      // Records from the third on hold other values (and, but for the
      // last case, other times).
      run.Restart(c.times, c.kept.size() == 2 ? 2 : 5);
      const Outcome o = Mfixdb(ExportArgs(run.restart, out, grid, {"--update"}));
      ASSERT_EQ(o.status, 0) << Describe(o);
      for (const std::string& name : Rewritten(before, Tree(out)))
        for (const std::string& kept : c.kept) EXPECT_NE(name.rfind(kept, 0), 0u) << name << " written again";
      ASSERT_EQ(Mfixdb(ExportArgs(run.restart, fresh, grid)).status, 0);
      ExpectSameFiles(out, fresh);
    }
  }
}

TEST(ExportUpdate, StatesWhoseFilesAreMissingOrNotListedAreWrittenAgain) {
  struct Case {
    const char* what;
    std::vector<std::string> grid;
    void (*damage)(const fs::path& out);
    std::vector<std::string> rewritten;  // besides BED.pvd
  };
  const std::vector<Case> cases = {
      {"a .vtu deleted", {}, [](const fs::path& out) { fs::remove(out / "BED_0001/BED_0001_Outlet.vtu"); },
       {"BED_0001.vtm", "BED_0001/BED_0001_Fluid.vtu", "BED_0001/BED_0001_Inlet.vtu", "BED_0001/BED_0001_Outlet.vtu"}},
      {"a .vtm naming other files", {},
       [](const fs::path& out) {
         std::string text = ReadFile(out / "BED_0002.vtm");
         text.replace(text.find("Outlet.vtu"), 10, "Outlot.vtu");
         std::ofstream(out / "BED_0002.vtm", std::ios::binary) << text;
       },
       {"BED_0002.vtm", "BED_0002/BED_0002_Fluid.vtu", "BED_0002/BED_0002_Inlet.vtu", "BED_0002/BED_0002_Outlet.vtu"}},
      {"a .vtr deleted", {"--grid", "structured"}, [](const fs::path& out) { fs::remove(out / "BED_0000.vtr"); },
       {"BED_0000.vtr"}},
      {"the .pvd without state 1", {"--grid", "structured"},
       [](const fs::path& out) {
         std::string text = ReadFile(out / "BED.pvd");
         const size_t at = text.find("BED_0001.vtr");
         const size_t start = text.rfind('\n', at) + 1;
         text.erase(start, text.find('\n', at) + 1 - start);
         std::ofstream(out / "BED.pvd", std::ios::binary) << text;
       },
       {"BED_0001.vtr"}},
      {"no .pvd", {"--grid", "structured"}, [](const fs::path& out) { fs::remove(out / "BED.pvd"); },
       {"BED_0000.vtr", "BED_0001.vtr", "BED_0002.vtr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    GrowingRun run(dir);
    const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
    ASSERT_EQ(Mfixdb(ExportArgs(run.restart, out, c.grid)).status, 0);
    c.damage(out);
    const auto before = Tree(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Outcome o = Mfixdb(ExportArgs(run.restart, out, c.grid, {"--update"}));
    ASSERT_EQ(o.status, 0) << Describe(o);
    std::vector<std::string> expected = c.rewritten;
    expected.push_back("BED.pvd");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Rewritten(before, Tree(out)), expected);
    ASSERT_EQ(Mfixdb(ExportArgs(run.restart, fresh, c.grid)).status, 0);
    ExpectSameFiles(out, fresh);
  }
}

// The .pvd records what the export was asked for (in a comment, which
// XML readers pass over): an update asking for something else is refused
// with one line naming each difference, before anything is written;
// options that only read differently are the same.
TEST(ExportUpdate, AnUpdateWithOtherOptionsThanTheExportIsRefused) {
  struct Case {
    std::vector<std::string> exported, update;
    std::string differs;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{}, {"--var", "EP_g"}, "every variable, not --var EP_g"},
      {{"--var", "EP_g,P_g"}, {"--var", "ep_g"}, "--var EP_g,P_g, not --var EP_g"},
      {{"--times", "0:1"}, {}, "--times 0:1, not all time states"},
      {{}, {"--grid", "structured"}, "--grid blocks, not --grid structured"},
      {{"--grid", "structured"}, {"--grid", "structured", "--compress", "lz4"}, "--compress none, not --compress lz4"},
      {{}, {"--show-walls"}, "Walls left out, not --show-walls"},
      {{"--grid", "structured", "--show-walls"}, {"--grid", "structured"}, "--show-walls, not Walls hidden"},
      {{"--times", "1:2", "--compress", "lz4"}, {"--times", "1:"},
       "--times 1:2 and --compress lz4, not --times 1: and --compress none"},
      {{"--var", "EP_g,Gas Velocity"}, {"--var", "gas velocity", "--var", "EP_g"}, ""},
      {{}, {"--times", "0:"}, ""},
      {{"--times", "1"}, {"--times", "01:1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.exported) + " then " + testing::PrintToString(c.update));
    ScratchDir dir;
    GrowingRun run(dir);
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(Mfixdb(ExportArgs(run.restart, out, {}, c.exported)).status, 0);
    const auto before = Tree(out);
    std::vector<std::string> more = c.update;
    more.push_back("--update");
    const Outcome o = Mfixdb(ExportArgs(run.restart, out, {}, more));
    if (c.differs.empty()) {
      EXPECT_EQ(o.status, 0) << Describe(o);
      EXPECT_EQ(o.err, "");
      continue;
    }
    EXPECT_EQ(o.status, 2) << Describe(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "mfixdb export --update: " + (out / "BED.pvd").string() + " was exported with " + c.differs +
                         "; give the same options, or export without --update to write it anew\n");
    EXPECT_TRUE(Rewritten(before, Tree(out)).empty());
    EXPECT_EQ(Tree(out).size(), before.size());
  }
}

// A .pvd written before exports kept a record of their options: updated
// as if it had been written with the update's options, saying so in one
// line; the record is there from then on.
TEST(ExportUpdate, AnOutdirWithoutARecordIsUpdatedAndSaysSo) {
  ScratchDir dir;
  GrowingRun run(dir);
  const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
  ASSERT_EQ(Mfixdb(ExportArgs(run.restart, out, {})).status, 0);
  std::string text = ReadFile(out / "BED.pvd");
  const size_t record = text.find("  <!-- mfixdb export options: ");
  ASSERT_NE(record, std::string::npos) << text;
  text.erase(record, text.find('\n', record) + 1 - record);
  std::ofstream(out / "BED.pvd", std::ios::binary) << text;
  EXPECT_EQ(testsupport::ReadCollection(out / "BED.pvd").size(), 3u);

  run.Grow({0.0f, 0.5f, 1.0f, 1.5f});
  Outcome o = Mfixdb(ExportArgs(run.restart, out, {}, {"--update"}));
  ASSERT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(o.err, (out / "BED.pvd").string() +
                       ": keeps no record of the options it was exported with (an older mfixdb wrote it); updated "
                       "as if they were these (export without --update to write it anew)\n");
  ASSERT_EQ(Mfixdb(ExportArgs(run.restart, fresh, {})).status, 0);
  ExpectSameFiles(out, fresh);
  o = Mfixdb(ExportArgs(run.restart, out, {}, {"--update", "--var", "EP_g"}));
  EXPECT_EQ(o.status, 2) << Describe(o);
}

TEST(ExportUpdate, AnInterruptedUpdateGoesOnWhereItStopped) {
  ScratchDir dir;
  const std::string restart = dir / "BIG.RES";
  ASSERT_EQ(Mfixdb({"synth", restart, "--cells", "90x90x40", "--times", "8", "--quiet"}).status, 0);
  const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
  const std::vector<std::string> args = {"export", restart, out.string(), "--quiet", "--jobs", "1", "--var", "EP_g",
                                         "--update"};
  const pid_t pid = testsupport::StartMfixdb(args);
  ASSERT_GT(pid, 0);
  // Interrupted once its first time state is complete.
  for (int wait = 0; wait < 20000 && !fs::exists(out / "BIG_0000.vtm"); ++wait) ::usleep(500);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the export was done before it could be interrupted";
  ASSERT_EQ(WEXITSTATUS(status), 130);
  // The .pvd lists the states complete when it stopped, and no others.
  const auto listed = testsupport::ReadCollection(out / "BIG.pvd");
  ASSERT_GE(listed.size(), 1u);
  ASSERT_LT(listed.size(), 8u);
  for (const auto& entry : listed) EXPECT_TRUE(fs::exists(out / entry.file)) << entry.file;
  EXPECT_NE(ReadFile(out / "BIG.pvd").find("<!-- mfixdb export options: "), std::string::npos);  // what --update checks

  const auto before = Tree(out);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Outcome o = Mfixdb(args);
  ASSERT_EQ(o.status, 0) << Describe(o);
  for (const std::string& name : Rewritten(before, Tree(out)))
    for (const auto& entry : listed) EXPECT_NE(name, entry.file) << "written again";
  ASSERT_EQ(Mfixdb({"export", restart, fresh.string(), "--quiet", "--var", "EP_g"}).status, 0);
  ExpectSameFiles(out, fresh);
}

TEST(ExportFollow, ExportsStatesAsTheyComeAndStopsWhenTheRunStopsGrowing) {
  ScratchDir dir;
  GrowingRun run(dir);
  const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
  const auto start = std::chrono::steady_clock::now();
  auto following = std::async(std::launch::async, [&] {
    return Mfixdb({"export", run.restart, out.string(), "--quiet", "--follow", "2"});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  run.Grow({0.0f, 0.5f, 1.0f, 1.5f});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  run.Grow({0.0f, 0.5f, 1.0f, 1.5f, 2.0f});
  const Outcome o = following.get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(o.status, 0) << Describe(o);
  EXPECT_NE(o.out.find("time state 3 (t = 1.5)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("time state 4 (t = 2)"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("time state 2 "), std::string::npos) << o.out;  // there from the start
  EXPECT_GE(seconds, 3.4);  // two seconds without growth after the last state
  ASSERT_EQ(Mfixdb({"export", run.restart, fresh.string(), "--quiet"}).status, 0);
  ExpectSameFiles(out, fresh);
}

// Following a run whose files grow one after another: states are exported
// once every file has reached them, and end as a fresh export.
TEST(ExportFollow, FilesThatGrowOneAfterAnotherEndAsAFreshExport) {
  for (const auto& grid : kGrids) {
    SCOPED_TRACE(grid.empty() ? "blocks" : "structured");
    ScratchDir dir;
    GrowingRun run(dir, {{2, {0.0f, 1.0f}}});  // SP2 saved every 1 s
    const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
    auto following = std::async(std::launch::async, [&] {
      std::vector<std::string> args = {"export", run.restart, out.string(), "--quiet", "--follow", "2"};
      args.insert(args.end(), grid.begin(), grid.end());
      return Mfixdb(args);
    });
    const std::vector<int> all = run.params.files;
    const std::vector<float> four = {0.0f, 0.5f, 1.0f, 1.5f}, six = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f};
    const std::vector<std::pair<std::vector<int>, std::vector<float>>> steps = {
        {{1}, four}, {FilesBut(FilesBut(all, 1), 2), four}, {{1}, six}, {{2}, {0.0f, 1.0f, 2.0f}},
        {FilesBut(FilesBut(all, 1), 2), six}, {{2}, {0.0f, 1.0f, 2.0f, 3.0f}}};
    for (const auto& [files, times] : steps) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      run.Grow(times, {}, files);
    }
    const Outcome o = following.get();
    ASSERT_EQ(o.status, 0) << Describe(o);
    EXPECT_NE(o.out.find("time state 5 (t = 2.5)"), std::string::npos) << o.out;
    ASSERT_EQ(Mfixdb(ExportArgs(run.restart, fresh, grid)).status, 0);
    ExpectSameFiles(out, fresh);
  }
}

// Waits until `done` holds, while the process `pid` runs (a minute at most).
template <typename Done>
bool WaitUntil(pid_t pid, Done done) {
  for (int wait = 0; wait < 60000; ++wait, ::usleep(1000)) {
    if (done()) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return done();
  }
  return false;
}

// `bytes` as the file `path`, replaced at once.
void Replace(const std::string& path, const std::string& bytes) {
  const std::string temp = fs::path(path).parent_path() / ".replacing";
  std::ofstream(temp, std::ios::binary) << bytes;
  fs::rename(temp, path);
}

TEST(ExportFollow, ARestartFileBrieflyUnreadableKeepsTheLastGoodStateAndGoesOn) {
  ScratchDir dir;
  GrowingRun run(dir);
  const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
  const std::string outLog = dir / "follow.out", errLog = dir / "follow.err";
  const pid_t pid = testsupport::StartMfixdb({"export", run.restart, out.string(), "--quiet", "--follow", "4"}, outLog, errLog);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil(pid, [&] { return fs::exists(out / "BED.pvd"); }));
  // The simulator rewriting the restart file: cut inside its header, then
  // whole again, and the run grows.
  const std::string whole = ReadFile(run.restart);
  Replace(run.restart, whole.substr(0, 700));
  const bool said = WaitUntil(pid, [&] { return ReadFile(errLog).find("trying again") != std::string::npos; });
  Replace(run.restart, whole);
  run.Grow({0.0f, 0.5f, 1.0f, 1.5f});
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(said) << ReadFile(errLog);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = ReadFile(errLog), printed = ReadFile(outLog);
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  // One line naming the restart file, the problem and what is kept.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind(run.restart + ": ", 0), 0u) << err;
  EXPECT_NE(err.find(out.string() + " keeps the 3 time states exported, trying again at the next poll\n"),
            std::string::npos)
      << err;
  EXPECT_NE(printed.find("time state 3 (t = 1.5)"), std::string::npos) << printed;
  ASSERT_EQ(Mfixdb({"export", run.restart, fresh.string(), "--quiet"}).status, 0);
  ExpectSameFiles(out, fresh);
}

// The run's files replaced one by one, mid-follow, by those of a run of
// another lattice with the same times: the export starts its states anew
// (one line) and ends as a fresh export of the new run, no state of the
// old lattice left.
TEST(ExportFollow, FilesReplacedByAnotherLatticeStartAFreshSetOfStates) {
  ScratchDir dir;
  GrowingRun run(dir);
  mfix::samples::RunParams other = run.params;
  other.restart.cellsX = 6;
  other.restart.cellsY = 5;
  fs::create_directory(dir.path() / "other");
  const std::string otherRestart = mfix::samples::WriteRun(dir / "other/BED", other);
  const fs::path out = dir.path() / "out", fresh = dir.path() / "fresh";
  const std::string outLog = dir / "follow.out", errLog = dir / "follow.err";
  const pid_t pid = testsupport::StartMfixdb({"export", run.restart, out.string(), "--quiet", "--follow", "2"}, outLog, errLog);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil(pid, [&] { return fs::exists(out / "BED.pvd"); }));
  for (const auto& entry : fs::directory_iterator(dir.path() / "other")) {
    Replace((dir.path() / entry.path().filename()).string(), ReadFile(entry.path()));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = ReadFile(errLog);
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(err.find(run.restart + ": its lattice changed (120 cells, now 30); " + out.string() +
                     " starts a fresh set of time states\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(Mfixdb({"export", run.restart, fresh.string(), "--quiet"}).status, 0);
  ExpectSameFiles(out, fresh);
}

TEST(ExportFollow, ARestartFileThatStaysUnreadableEndsItAfterTheQuietTime) {
  ScratchDir dir;
  GrowingRun run(dir);
  const fs::path out = dir.path() / "out";
  const std::string outLog = dir / "follow.out", errLog = dir / "follow.err";
  const pid_t pid = testsupport::StartMfixdb({"export", run.restart, out.string(), "--quiet", "--follow", "1"}, outLog, errLog);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil(pid, [&] { return fs::exists(out / "BED.pvd"); }));
  Replace(run.restart, "not a restart file");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = ReadFile(errLog);
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  // The line when it failed, and the last one when it gave up.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("unchanged for 1 s, so the follow ends: " + out.string() + " keeps the 3 time states exported\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(testsupport::ReadCollection(out / "BED.pvd").size(), 3u);
}

}  // namespace

#endif  // MFIXDB_PATH
