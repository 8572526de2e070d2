// The SPx files beside a restart file and the variables they list.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog.h"
#include "mfix_writer.h"
#include "restart.h"
#include "support.h"

namespace {

using testsupport::ScratchDir;
namespace fs = std::filesystem;

// Checks which variables a run offers, given its restart header and the SPx files beside it. Most
// tests build a header in memory and put empty files in a scratch folder, then pass both to
// BuildVariableCatalog, or ask EntriesOfFile about one file number without touching the disk. The
// header decides what a file would list, and the file's presence decides whether it is listed at
// all. The last test instead writes a run and reads its header back, so it covers the path from
// disk to catalog.
mfix::RestartHeader Header(const char* version, int32_t phases, std::vector<int32_t> species) {
  mfix::RestartHeader h;
  h.versionNumber = mfix::VersionNumber::Parse(version).value();
  // The float is derived from the parsed number so the two agree. It cannot replace it:
  // 1.1500000001 and 1.15 give the same float but must list different temperatures.
  h.version = h.versionNumber.ToFloat();
  h.solidsPhaseCount = phases;
  h.speciesCounts = std::move(species);
  return h;
}

// Empty files do: the catalog only asks whether a file opens.
std::string RunWithFiles(const ScratchDir& dir, const std::vector<int>& files) {
  const std::string restart = dir / "BED.RES";
  // The paths come from SpxFileName, so a wrong naming rule could go unnoticed here;
  // SpxFileNamesReplaceTheLastFourCharacters pins the names themselves.
  for (int n : files) {
    std::ofstream file(mfix::SpxFileName(restart, n));
    EXPECT_TRUE(file.good());
  }
  return restart;
}

// Keeps only the names, in order, so a whole list can be compared at once; kinds and file numbers
// are not checked through this helper.
std::vector<std::string> Names(const std::vector<mfix::CatalogEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

using NameList = std::vector<std::string>;

TEST(Catalog, ListsTheVariablesOfEveryFileInFileOrder) {
  ScratchDir dir;
  const std::string restart = RunWithFiles(dir, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  const mfix::Catalog c = mfix::BuildVariableCatalog(restart, Header("1.6", 2, {2, 1, 3}));

  struct Entry {
    const char* name;
    int32_t kind;
    int32_t file;
  };
  const int32_t S = mfix::kScalar, V = mfix::kVector;
  // Order matters: a vector follows its three components, file 4 finishes one phase before the
  // next, and gas species precede solids species. The species counts {2, 1, 3} are gas first, then
  // one count per phase, giving X_g_1 and X_g_2, X_s_1_1, then X_s_2_1 to X_s_2_3.
  const Entry expected[] = {
      {"EP_g", S, 1},
      {"P_g", S, 2},
      {"P_star", S, 2},
      {"U_g", S, 3},
      {"V_g", S, 3},
      {"W_g", S, 3},
      {"Gas Velocity", V, 3},
      {"U_s_1", S, 4},
      {"V_s_1", S, 4},
      {"W_s_1", S, 4},
      {"Solids_Velocity_1", V, 4},
      {"U_s_2", S, 4},
      {"V_s_2", S, 4},
      {"W_s_2", S, 4},
      {"Solids_Velocity_2", V, 4},
      {"ROP_s_1", S, 5},
      {"ROP_s_2", S, 5},
      {"T_g", S, 6},
      {"T_s_1", S, 6},
      {"T_s_2", S, 6},
      {"X_g_1", S, 7},
      {"X_g_2", S, 7},
      {"X_s_1_1", S, 7},
      {"X_s_2_1", S, 7},
      {"X_s_2_2", S, 7},
      {"X_s_2_3", S, 7},
      {"Theta_m_1", S, 8},
      {"Theta_m_2", S, 8},
  };
  // The sizes are asserted before the loop because it indexes the table and all three parallel
  // arrays with the same i.
  ASSERT_EQ(c.size(), std::size(expected));
  ASSERT_EQ(c.variableKinds.size(), c.size());
  ASSERT_EQ(c.variableFiles.size(), c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c.variableNames[i], expected[i].name) << "entry " << i;
    EXPECT_EQ(c.variableKinds[i], expected[i].kind) << expected[i].name;
    EXPECT_EQ(c.variableFiles[i], expected[i].file) << expected[i].name;
  }
  // Slot n - 1 stands for file n. Files 9 to 11 count as present although they add no entry with
  // this header, and the twelfth slot stays 0.
  EXPECT_EQ(c.spxPresent, (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
}

TEST(Catalog, CountsOfLaterFilesAndTurbulence) {
  mfix::RestartHeader h = Header("1.8", 1, {1, 0});
  h.scalarCount = 3;
  h.reactionRateCount = 2;
  // The counts {1, 0} mean one gas species and none in the solids phase, so no X_s name appears.
  EXPECT_EQ(Names(mfix::EntriesOfFile(h, 7)), (NameList{"X_g_1"}));
  EXPECT_EQ(Names(mfix::EntriesOfFile(h, 9)), (NameList{"Scalar_1", "Scalar_2", "Scalar_3"}));
  EXPECT_EQ(Names(mfix::EntriesOfFile(h, 10)), (NameList{"RRates_1", "RRates_2"}));
  EXPECT_TRUE(mfix::EntriesOfFile(h, 11).empty());
  h.turbulenceOn = true;
  EXPECT_EQ(Names(mfix::EntriesOfFile(h, 11)), (NameList{"k_turb_g", "e_turb_g"}));
  // File numbers just outside 1 to 11 give an empty list.
  EXPECT_TRUE(mfix::EntriesOfFile(h, 0).empty());
  EXPECT_TRUE(mfix::EntriesOfFile(h, 12).empty());
}

// Up to 1.15 file 6 always holds two solids temperatures; later versions hold
// one per phase.
TEST(Catalog, TemperatureFileOnBothSidesOf115) {
  struct Case {
    const char* version;
    int32_t phases;
    NameList names;
  };
  const Case cases[] = {
      {"1.15", 2, {"T_g", "T_s_1", "T_s_2"}},
      {"1.15", 3, {"T_g", "T_s_1", "T_s_2"}},
      {"1.15", 1, {"T_g", "T_s_1", "T_s_2_not_used"}},
      {"1.15", 0, {"T_g", "T_s_1", "T_s_2_not_used"}},
      {"1.05", 1, {"T_g", "T_s_1", "T_s_2_not_used"}},
      {"1.16", 1, {"T_g", "T_s_1"}},
      {"1.16", 0, {"T_g"}},
      {"1.16", 3, {"T_g", "T_s_1", "T_s_2", "T_s_3"}},
      // Compared as decimals: above 1.15 although it rounds to the same float.
      {"1.1500000001", 1, {"T_g", "T_s_1"}},
      {"1.150", 1, {"T_g", "T_s_1", "T_s_2_not_used"}},
  };
  for (const Case& c : cases) {
    // One species for the gas and one for each phase, hence phases + 1 counts; with no phases the
    // gas count remains.
    const auto h = Header(c.version, c.phases, std::vector<int32_t>(static_cast<size_t>(c.phases) + 1, 1));
    EXPECT_EQ(Names(mfix::EntriesOfFile(h, 6)), c.names)
        << "version " << c.version << ", " << c.phases << " phases";
  }
}

TEST(Catalog, NoSolidsPhasesLeaveThePerPhaseFilesEmpty) {
  const auto h = Header("1.8", 0, {2});
  for (int n : {4, 5, 8}) EXPECT_TRUE(mfix::EntriesOfFile(h, n).empty()) << "file " << n;
  EXPECT_EQ(Names(mfix::EntriesOfFile(h, 7)), (NameList{"X_g_1", "X_g_2"}));
}

TEST(Catalog, OnlyFilesThatOpenAreListed) {
  const auto h = Header("1.6", 2, {2, 1, 3});
  {
    // Each block has its own folder, so files made for one case cannot show up in the next.
    ScratchDir dir;
    const mfix::Catalog c =
        mfix::BuildVariableCatalog(RunWithFiles(dir, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), h);
    // The full list has 28 entries; without file 1 only EP_g drops out, leaving 27 that start with
    // P_g.
    ASSERT_EQ(c.size(), 27u);
    EXPECT_EQ(c.variableNames.front(), "P_g");
    EXPECT_EQ(c.variableFiles.front(), 2);
    EXPECT_EQ(c.spxPresent, (std::vector<int32_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  }
  {
    ScratchDir dir;
    const mfix::Catalog c = mfix::BuildVariableCatalog(RunWithFiles(dir, {5}), h);
    EXPECT_EQ(c.variableNames, (NameList{"ROP_s_1", "ROP_s_2"}));
    EXPECT_EQ(c.spxPresent, (std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  }
  {
    ScratchDir dir;
    const mfix::Catalog c = mfix::BuildVariableCatalog(RunWithFiles(dir, {}), h);
    EXPECT_EQ(c.size(), 0u);
    EXPECT_TRUE(c.variableKinds.empty());
    EXPECT_TRUE(c.variableFiles.empty());
    // The presence list keeps its twelve slots even when nothing was found, unlike the variable
    // arrays, which are empty.
    EXPECT_EQ(c.spxPresent, std::vector<int32_t>(12, 0));
  }
}

TEST(Catalog, SpxFileNamesReplaceTheLastFourCharacters) {
  EXPECT_EQ(mfix::SpxFileName("/runs/bed.RES", 1), "/runs/bed.SP1");
  EXPECT_EQ(mfix::SpxFileName("/runs/bed.RES", 9), "/runs/bed.SP9");
  EXPECT_EQ(mfix::SpxFileName("/runs/bed.RES", 10), "/runs/bed.SPA");
  EXPECT_EQ(mfix::SpxFileName("/runs/bed.RES", 11), "/runs/bed.SPB");
  EXPECT_EQ(mfix::SpxFileName("bed.res", 2), "bed.SP2");
  // The test writer has its own naming function, and both must agree or the reader would miss the
  // files written for it.
  EXPECT_EQ(mfix::SpxFileName("BED.RES", 5), mfix::samples::SpxPath("BED.RES", 5));
  // Shorter than an extension: nothing to cut, and no crash.
  const std::string shortName = mfix::SpxFileName("ab", 1);
  EXPECT_TRUE(shortName.ends_with(".SP1")) << shortName;
  // Either result is accepted, with the stem kept or dropped: "ab" plus four characters is at most
  // 6.
  EXPECT_LE(shortName.size(), 6u);
  EXPECT_EQ(mfix::SpxFileName("", 11), ".SPB");
}

// Paths beyond 255 characters are nothing special.
TEST(Catalog, LongPathsWork) {
  ScratchDir dir;
  fs::path folder = dir.path();
  // Four folder names of 90 characters pass 255 in total, while each name stays short enough for
  // file systems that limit a single name to 255.
  for (int i = 0; i < 4; ++i) folder /= std::string(90, static_cast<char>('a' + i));
  fs::create_directories(folder);
  mfix::samples::RunParams run;
  run.files = {1, 2, 11};
  const std::string restart = mfix::samples::WriteRun((folder / "LONG").string(), run);
  // Guards the premise: with a shorter path the checks below would pass without testing anything.
  ASSERT_GT(restart.size(), 255u);

  mfix::RestartHeader h;
  const mfix::RestartResult result = mfix::ReadRestartHeader(restart, h);
  ASSERT_EQ(result.status, mfix::RestartStatus::Ok) << result.message;
  EXPECT_EQ(h.cellTotal, run.restart.cellsX * run.restart.cellsY * run.restart.cellsZ);
  const mfix::Catalog c = mfix::BuildVariableCatalog(restart, h);
  // File 11 is present, yet the names below hold no turbulence variables, so presence alone does
  // not add entries.
  EXPECT_EQ(c.spxPresent, (std::vector<int32_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(c.variableNames, (NameList{"EP_g", "P_g", "P_star"}));
}

}  // namespace
