// The restart walk across every format version: what each version stores is
// decoded exactly, what it does not store keeps its default, and the walk
// ends on the record the writer says it should.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mfix_writer.h"
#include "restart.h"
#include "fixtures.h"
#include "support.h"

namespace {

using testfixtures::UnevenRun;

using testsupport::ScratchDir;


struct VersionCase {
  const char* text;
  int layout;       // dimension-record layout
  bool species;     // above 1.04: constants and species counts
  bool scalars;     // 1.3 on: user-scalar count
  bool reactions;   // 1.5 on: reaction-rate and extra-record counts
  bool turbulence;  // 1.5999 on: turbulence record
};

// Versions on both sides of every threshold of the walk.
const VersionCase kVersions[] = {
    {"RES = 01.00", 1, false, false, false, false}, {"RES = 01.01", 2, false, false, false, false},
    {"RES = 01.02", 2, false, false, false, false}, {"RES = 01.03", 3, false, false, false, false},
    {"RES = 01.04", 4, false, false, false, false}, {"RES = 01.05", 5, true, false, false, false},
    {"RES = 01.06", 6, true, false, false, false},  {"RES = 01.07", 6, true, false, false, false},
    {"RES = 01.08", 6, true, false, false, false},  {"RES = 01.09", 6, true, false, false, false},
    {"RES = 01.1", 6, true, false, false, false},   {"RES = 01.11", 6, true, false, false, false},
    {"RES = 01.12", 6, true, false, false, false},  {"RES = 01.13", 6, true, false, false, false},
    {"RES = 01.14", 6, true, false, false, false},  {"RES = 01.15", 6, true, false, false, false},
    {"RES = 01.16", 6, true, false, false, false},  {"RES = 01.2", 6, true, false, false, false},
    {"RES = 01.3", 6, true, true, false, false},    {"RES = 01.4", 6, true, true, false, false},
    {"RES = 01.5", 6, true, true, true, false},     {"RES = 01.59", 6, true, true, true, false},
    {"RES = 01.5999", 6, true, true, true, true},   {"RES = 01.6", 6, true, true, true, true},
    {"RES = 01.8", 6, true, true, true, true},
};

TEST(RestartWalk, EveryVersionDecodesWhatItStores) {
  ScratchDir dir;
  for (const VersionCase& vc : kVersions) {
    for (bool blankPadded : {false, true}) {
      SCOPED_TRACE(std::string(vc.text) + (blankPadded ? ", blank padded" : ", zero padded"));
      const mfixtest::RestartParams written = UnevenRun(vc.text, blankPadded);
      const std::string path = dir / "RUN.RES";
      mfixtest::RestartLayoutInfo info;
      mfixtest::WriteRestart(path, written, &info);
      ASSERT_EQ(info.layout, vc.layout) << "the table and the writer disagree";

      mfix::RestartHeader h;
      const mfix::RestartResult result = mfix::ReadRestartHeader(path, h);
      ASSERT_EQ(result.status, mfix::RestartStatus::Ok) << result.message;
      EXPECT_TRUE(result.message.empty());
      EXPECT_EQ(result.recordsRead, info.endOfWalkRecord);

      EXPECT_EQ(h.version, mfixtest::VersionOf(vc.text));
      const std::string text = vc.text;
      EXPECT_EQ(h.versionLine, blankPadded ? text + std::string(100 - text.size(), ' ') : text);
      EXPECT_EQ(mfix::DimensionLayout(h.versionLine), vc.layout);

      EXPECT_EQ(h.cellsX, 66);
      EXPECT_EQ(h.cellsY, 3);
      EXPECT_EQ(h.cellsZ, 2);
      EXPECT_EQ(h.cellTotal, 396);
      EXPECT_EQ(h.solidsPhaseCount, 2);
      EXPECT_EQ(h.tableACount, vc.layout >= 2 ? 70 : 5);
      EXPECT_EQ(h.tableBCount, vc.layout >= 2 ? 90 : 5);
      EXPECT_EQ(h.constantCount, vc.layout >= 4 ? 130 : 5);
      EXPECT_EQ(h.tableCCount, vc.layout >= 5 ? 110 : 5);
      EXPECT_EQ(h.valuesPerRecord, 128);
      EXPECT_EQ(h.recordsPerVariable, 4);

      EXPECT_EQ(h.speciesCounts, vc.species ? written.speciesCounts : (std::vector<int32_t>{1, 1, 1}));
      EXPECT_EQ(h.cellWidthsX, written.widthsX);
      EXPECT_EQ(h.cellWidthsY, written.widthsY);
      EXPECT_EQ(h.cellWidthsZ, written.widthsZ);
      EXPECT_EQ(h.coordinateSystem, "CYLINDRICAL");
      EXPECT_EQ(h.cellFlags, written.flags);

      EXPECT_EQ(h.extraRecordCount, vc.reactions ? 4 : 9);
      EXPECT_EQ(h.scalarCount, vc.scalars ? 3 : 0);
      EXPECT_EQ(h.reactionRateCount, vc.reactions ? 4 : 0);
      EXPECT_EQ(h.turbulenceOn, vc.turbulence);
    }
  }
}

TEST(RestartWalk, LayoutIgnoresTrailingBlanksAndZeroBytes) {
  struct Case {
    std::string line;
    int layout;
  };
  const Case cases[] = {
      {"RES = 01.05", 5},
      {"RES = 01.05      ", 5},
      {std::string("RES = 01.05\0\0\0", 14), 5},
      {std::string("RES = 01.05 \0 ", 14), 5},
      {"RES = 01.00   ", 1},
      {"RES = 01.02", 2},
      {"RES = 01.04", 4},
      {" RES = 01.05", 6},  // a leading blank is part of the text
      {"RES = 01.8", 6},
      {"", 6},
  };
  for (const Case& c : cases) EXPECT_EQ(mfix::DimensionLayout(c.line), c.layout) << '"' << c.line << '"';
}

TEST(RestartWalk, AMissingFileLeavesTheHeaderUntouched) {
  ScratchDir dir;
  const std::string path = dir / "ABSENT.RES";
  mfix::RestartHeader h;
  h.cellTotal = 42;
  h.cellFlags = {1, 2};
  const mfix::RestartResult result = mfix::ReadRestartHeader(path, h);
  EXPECT_EQ(result.status, mfix::RestartStatus::CannotOpen);
  EXPECT_EQ(result.message.rfind(path, 0), 0u) << result.message;
  EXPECT_EQ(result.recordsRead, 0);
  EXPECT_EQ(h.cellTotal, 42);
  EXPECT_EQ(h.cellFlags, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(h.tableACount, 5);
  EXPECT_EQ(h.tableBCount, 5);
  EXPECT_EQ(h.constantCount, 5);
  EXPECT_EQ(h.tableCCount, 5);
  EXPECT_EQ(h.extraRecordCount, 9);

  // A folder by the name is no file either: refused as not a regular file.
  mfix::RestartHeader fromFolder;
  const mfix::RestartResult folder = mfix::ReadRestartHeader(dir.path().string(), fromFolder);
  EXPECT_EQ(folder.status, mfix::RestartStatus::Unreadable);
  EXPECT_EQ(folder.message, dir.path().string() + ": not a regular file");
}

}  // namespace
