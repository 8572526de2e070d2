// mfixdb under mpirun on this machine: 1, 2 and 3 ranks write the same
// bytes as one process, and a failure on one rank ends them all.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "file_tree.h"
#include "mfix_writer.h"
#include "mfixdb_runner.h"
#include "support.h"

#if defined(MFIXDB_PATH) && defined(MFIX_MPIEXEC)

namespace {

using testsupport::Describe;
using testsupport::ExpectSameFiles;
using testsupport::Mfixdb;
using testsupport::Outcome;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

// mpirun with `ranks` ranks on this machine (more ranks than cores, and as
// root, allowed) running mfixdb with `args`. Under AddressSanitizer the
// ranks run without its leak check at exit, which reports what Open MPI's
// own libraries keep until the process ends; memory errors are still found.
// `preload`: a library preloaded into every rank.
Outcome MpiMfixdb(int ranks, const std::vector<std::string>& args, const std::string& preload = "") {
  std::vector<std::string> words = {MFIX_MPIEXEC, "--allow-run-as-root", "--oversubscribe", "-n",
                                    std::to_string(ranks)};
  if (testsupport::kAddressSanitizer)
    words.insert(words.end(), {"-x", std::string("ASAN_OPTIONS=detect_leaks=0") +
                                         (preload.empty() ? "" : ":verify_asan_link_order=0")});
  if (!preload.empty()) words.insert(words.end(), {"-x", "LD_PRELOAD=" + preload});
  words.push_back(MFIXDB_PATH);
  words.insert(words.end(), args.begin(), args.end());
  return testsupport::RunProgram(words);
}

std::string MakeRun(const ScratchDir& dir, bool cylindrical, int states = 7) {
  std::vector<std::string> args = {"synth", dir / "BED.RES", "--cells", "12x16x4", "--times", std::to_string(states),
                                   "--quiet"};
  if (cylindrical) args.push_back("--cylindrical");
  EXPECT_EQ(Mfixdb(args).status, 0);
  return dir / "BED.RES";
}

TEST(MpiExport, RanksWriteTheBytesOfOneProcess) {
  struct Case {
    const char* what;
    bool cylindrical;
    std::vector<std::string> options;
    const char* command = "export";
    const char* printed = "/BED.pvd\n";
    int states = 7;
    std::optional<std::vector<std::string>> before = std::nullopt;  // an export into both folders first
  };
  // average merges its statistics in chunks of 16 states: 40 states make
  // three chunks, one for each of 3 ranks, and a short last one.
  const std::vector<Case> cases = {
      {"blocks", false, {}},
      {"blocks, lz4, some states and variables", false, {"--compress", "lz4", "--times", "1:5", "--var", "EP_g"}},
      {"blocks with walls", false, {"--show-walls"}},
      {"blocks over an earlier export of more states, with walls", false, {"--times", "2:4"}, "export", "/BED.pvd\n",
       7, std::vector<std::string>{"--show-walls"}},
      {"structured over an earlier blocks export", false, {"--grid", "structured", "--times", "1:"}, "export",
       "/BED.pvd\n", 7, std::vector<std::string>{}},
      {"structured", false, {"--grid", "structured"}},
      {"structured cylinder", true, {"--grid", "structured"}},
      {"average", false, {}, "average", "/BED_average.vtm\n", 40},
      {"average of a cylinder, some states", true, {"--times", "3:36", "--var", "U_g"}, "average", "/BED_average.vtm\n", 40},
      {"average with walls", false, {"--times", "5:20", "--show-walls"}, "average", "/BED_average.vtm\n", 40},
      {"structured average of a cylinder", true, {"--grid", "structured", "--times", "2:39"}, "average",
       "/BED_average.vts\n", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string restart = MakeRun(dir, c.cylindrical, c.states);
    auto before = [&](const std::string& out) {
      if (!c.before) return;
      std::vector<std::string> first = {"export", restart, out, "--quiet"};
      first.insert(first.end(), c.before->begin(), c.before->end());
      ASSERT_EQ(Mfixdb(first).status, 0);
    };
    std::vector<std::string> args = {c.command, restart, dir / "one", "--quiet", "--jobs", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    before(args[2]);
    const Outcome one = Mfixdb(args);
    ASSERT_EQ(one.status, 0) << Describe(one);
    for (int ranks : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(ranks) + " ranks");
      args[2] = dir / ("ranks" + std::to_string(ranks));
      before(args[2]);
      const Outcome o = MpiMfixdb(ranks, args);
      ASSERT_EQ(o.status, 0) << Describe(o);
      EXPECT_EQ(o.out, args[2] + c.printed);  // once, from rank 0
      ExpectSameFiles(dir.path() / "one", args[2]);
    }
  }
}

TEST(MpiExport, UpdateSharesTheMissingStates) {
  ScratchDir dir;
  const std::string restart = MakeRun(dir, false);
  const std::string out = dir / "out";
  ASSERT_EQ(Mfixdb({"export", restart, out, "--quiet"}).status, 0);
  ASSERT_EQ(Mfixdb({"export", restart, dir / "fresh", "--quiet"}).status, 0);
  // States 1 and 3 to 6 missing or incomplete: every rank has some.
  fs::remove(fs::path(out) / "BED_0001/BED_0001_Fluid.vtu");
  for (const char* state : {"BED_0003", "BED_0004", "BED_0005", "BED_0006"}) {
    fs::remove(fs::path(out) / (std::string(state) + ".vtm"));
    fs::remove_all(fs::path(out) / state);
  }
  const Outcome o = MpiMfixdb(3, {"export", restart, out, "--quiet", "--update"});
  ASSERT_EQ(o.status, 0) << Describe(o);
  ExpectSameFiles(dir / "fresh", out);
}

// Workers run beside the thread that calls MPI: an MPI library that allows
// only one thread ends every rank, with one line.
TEST(MpiStart, AnMpiThatAllowsOneThreadOnlyEndsAllWithOneLine) {
  ScratchDir dir;
  const std::string restart = MakeRun(dir, false);
  const Outcome o = MpiMfixdb(2, {"stats", restart, "--quiet"}, MFIX_MPI_SINGLE_THREAD);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out.substr(0, 300);
  const std::string line = "mfixdb: the MPI library gives only MPI_THREAD_SINGLE; mfixdb needs MPI_THREAD_FUNNELED";
  EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(line), o.err.rfind(line)) << o.err;  // rank 0 says it
}

TEST(MpiExport, AFailureOnOneRankEndsAllWithItsLine) {
  ScratchDir dir;
  const std::string restart = MakeRun(dir, false);
  // State 1 is rank 1's: a folder where its .vtm goes cannot be replaced.
  fs::create_directories(dir.path() / "out" / "BED_0001.vtm");
  const Outcome o = MpiMfixdb(2, {"export", restart, dir / "out", "--quiet"});
  EXPECT_EQ(o.status, 1) << Describe(o);
  const std::string line = dir / "out/BED_0001.vtm: cannot write: Is a directory\n";
  EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(line), o.err.rfind(line)) << o.err;  // one rank says it
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "BED.pvd"));
  EXPECT_TRUE(testsupport::HiddenEntries(dir.path() / "out").empty());

  const Outcome follow = MpiMfixdb(2, {"export", restart, dir / "out", "--quiet", "--follow", "1"});
  EXPECT_EQ(follow.status, 2) << Describe(follow);
}

TEST(MpiStats, RanksPrintWhatOneProcessPrints) {
  ScratchDir dir;
  const std::string restart = MakeRun(dir, false);
  const std::vector<std::vector<std::string>> cases = {
      {"stats", restart, "--quiet"},
      {"stats", restart, "--quiet", "--var", "U_g", "--var", "EP_g", "--format", "json", "--times", "2:6"},
      {"stats", restart, "--quiet", "--block", "Walls", "--jobs", "3"},
      {"stats", restart, "--quiet", "--times", "all"},  // mpirun takes a lone ":" as its own
      {"info", restart},  // rank 0 alone
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const Outcome one = Mfixdb(args);
    ASSERT_EQ(one.status, 0) << Describe(one);
    for (int ranks : {2, 3}) {
      const Outcome o = MpiMfixdb(ranks, args);
      ASSERT_EQ(o.status, 0) << Describe(o);
      EXPECT_EQ(o.out, one.out) << ranks << " ranks";
    }
  }
}

// Rank 0 prints; when its standard output cannot be written, every rank
// ends with its one line. (What mpirun does with its own standard output
// is mpirun's: here the ranks' own is the full device.)
TEST(MpiStats, AStandardOutputThatCannotBeWrittenEndsAllRanks) {
  ScratchDir dir;
  const std::string restart = MakeRun(dir, false);
  for (const char* command : {"stats", "info"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> words = {MFIX_MPIEXEC, "--allow-run-as-root", "--oversubscribe", "-n", "2"};
    if (testsupport::kAddressSanitizer) words.insert(words.end(), {"-x", "ASAN_OPTIONS=detect_leaks=0"});
    words.insert(words.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", MFIXDB_PATH, command, restart});
    const Outcome o = testsupport::RunProgram(words);
    EXPECT_EQ(o.status, 1) << Describe(o);
    const std::string line = "mfixdb: cannot write to standard output: No space left on device\n";
    EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(line), o.err.rfind(line)) << o.err;
  }
}

TEST(MpiRender, RanksDrawThePicturesOfOneProcess) {
  ScratchDir dir;
  const std::string restart = MakeRun(dir, false);
  const std::vector<std::vector<std::string>> cases = {
      {"--var", "EP_g", "--times", "0:6", "--slice", "z=0.05"},  // one colour range over all states
      {"--var", "Gas Velocity", "--times", "2:4", "--range", "0:1", "--component", "y"},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options[1]);
    std::vector<std::string> args = {"render", restart, dir / "one/f_%02d.png", "--quiet", "--width", "320"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome one = Mfixdb(args);
    ASSERT_EQ(one.status, 0) << Describe(one);
    for (int ranks : {2, 3}) {
      const std::string folder = dir / ("ranks" + std::to_string(ranks));
      args[2] = folder + "/f_%02d.png";
      const Outcome o = MpiMfixdb(ranks, args);
      ASSERT_EQ(o.status, 0) << Describe(o);
      std::string expected = one.out;
      for (size_t at; (at = expected.find(dir / "one/")) != std::string::npos;)
        expected.replace(at, (dir / "one/").size(), folder + "/");
      EXPECT_EQ(o.out, expected);
      ExpectSameFiles(dir.path() / "one", folder);
      fs::remove_all(folder);
    }
    fs::remove_all(dir.path() / "one");
  }
}

}  // namespace

#endif
