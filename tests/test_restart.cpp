// The restart walk across every format version: what each version stores is
// decoded exactly, what it does not store keeps its default, and the walk
// ends on the record the writer says it should.

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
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
    // Next to a threshold but not on it, although each rounds to its float.
    {"RES = 01.0399999999", 6, false, false, false, false}, {"RES = 01.04000001", 6, true, false, false, false},
    {"RES = 01.5998999999", 6, true, true, true, false},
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
      const mfix::samples::RestartParams written = UnevenRun(vc.text, blankPadded);
      const std::string path = dir / "RUN.RES";
      mfix::samples::RestartLayoutInfo info;
      mfix::samples::WriteRestart(path, written, &info);
      ASSERT_EQ(info.layout, vc.layout) << "the table and the writer disagree";

      mfix::RestartHeader h;
      const mfix::RestartResult result = mfix::ReadRestartHeader(path, h);
      ASSERT_EQ(result.status, mfix::RestartStatus::Ok) << result.message;
      EXPECT_TRUE(result.message.empty());
      EXPECT_EQ(result.recordsRead, info.endOfWalkRecord);

      EXPECT_EQ(h.version, mfix::samples::VersionOf(vc.text));
      EXPECT_EQ("RES = " + h.versionNumber.Text(), vc.text);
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

TEST(RestartVersion, TheThirdWordIsReadAsADecimalNumber) {
  struct Case {
    const char* line;
    const char* number;  // nullptr: no version number
    float value;
  };
  const Case cases[] = {
      {"RES = 01.05", "01.05", 1.05f},
      {"RES = 01.3", "01.3", 1.3f},
      {"RES = 01.8                ", "01.8", 1.8f},
      {"RES = 01.5999", "01.5999", 1.5999f},
      {"RES = +1.3", "+1.3", 1.3f},
      {"RES = .5", ".5", 0.5f},
      {"RES = 0.105E1", "0.105E1", 1.05f},
      {"RES = 105e-2", "105e-2", 1.05f},
      {"RES = 1.05e", "1.05", 1.05f},      // a letter without digits is no exponent
      {"RES = 01.05abc", "01.05", 1.05f},  // the number that starts the word
      {"  RES\t=\t01.2", "01.2", 1.2f},
      {"RES = -1.2", "-1.2", -1.2f},
      {"RES = 1e99", "1e99", std::numeric_limits<float>::infinity()},
      {"RES = ", nullptr, 0},
      {"RES = abc", nullptr, 0},
      {"RES = .", nullptr, 0},
      {"RES=01.05", nullptr, 0},
      {"RES", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<mfix::VersionNumber> v = mfix::ParseVersionLine(c.line);
    ASSERT_EQ(v.has_value(), c.number != nullptr);
    if (!v) continue;
    EXPECT_EQ(v->Text(), c.number);
    EXPECT_EQ(v->ToFloat(), c.value);
  }
}

TEST(RestartVersion, ThresholdsCompareExactlyAsDecimals) {
  struct Case {
    const char* version;
    const char* threshold;
    int order;  // -1 below, 0 equal, 1 above
  };
  const Case cases[] = {
      {"1.04", "1.04", 0},          {"01.04", "1.04", 0},
      {"00001.0400", "1.04", 0},    {"01.04000001", "1.04", 1},
      {"01.0399999999", "1.04", -1}, {"1.05", "1.04", 1},
      {"1.1", "1.10", 0},           {"1.1", "1.09", 1},
      {"1.10", "1.11", -1},         {"1.2", "1.15", 1},
      {"0.115e1", "1.15", 0},       {"115E-2", "1.15", 0},
      {"1.1500000001", "1.15", 1},  {"1.5998999999", "1.5999", -1},
      {"1.6", "1.5999", 1},         {"2", "1.5999", 1},
      {"10.0", "1.5", 1},           {"0.99", "1.04", -1},
      {"0", "1.04", -1},            {"-0.0", "0", 0},
      {"-1.2", "1.04", -1},         {"-1.2", "-1.3", 1},
      {"1e4000000000000", "1.5999", 1}, {"1e-4000000000000", "1.04", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " against " + c.threshold);
    const mfix::VersionNumber v = mfix::VersionNumber::Parse(c.version).value();
    EXPECT_EQ(mfix::VersionAtLeast(v, c.threshold), c.order >= 0);
    EXPECT_EQ(mfix::VersionAbove(v, c.threshold), c.order > 0);
    EXPECT_EQ(mfix::VersionBelow(v, c.threshold), c.order < 0);
  }
}

// A small run in which every table column and every array fills exactly one
// record, so the records of the walk can be counted by hand.
mfix::samples::RestartParams CountableRun(const std::string& versionText) {
  mfix::samples::RestartParams s;
  s.versionText = versionText;
  s.blankPadded = false;
  s.cellsX = 2;
  s.cellsY = 3;
  s.cellsZ = 1;
  s.solidsPhaseCount = 1;
  s.tableACount = 2;
  s.tableBCount = 3;
  s.constantCount = 4;
  s.tableCCount = 2;
  s.speciesCounts = {2, 3};
  s.extraRecordCount = 4;
  s.scalarCount = 1;
  s.scalarArrayLength = 1;
  s.reactionRateCount = 2;
  s.turbulence = 1;
  s.trailingRecords = 2;
  return s;
}

// Where the fields of CountableRun lie in each version, counted by hand from
// the record-by-record description of the file (0-based records, -1 where
// the version has no such field). The writer and the walk share their
// reading of the format; this table does not.
//   records 0-2 version, 3 dimensions; above 1.04: constants (1 + 4 records)
//   and the species counts; three width records; the text record; from
//   1.04: gas species and one record per phase; one record; tables A and B
//   (one record a column) and their entry records; the flags; from 1.04
//   table C; then one block per later version.
struct HandCount {
  const char* text;
  int64_t species, widths, textRecord, flags, extraCount, scalar, reaction, turbulence, end;
};
const HandCount kHandCounts[] = {
    // Layout 1: tables of 5 entries, 10 records after table B, nothing after the flags.
    {"RES = 01.00", -1, 4, 7, 72, -1, -1, -1, -1, 73},
    // Not 1.04: no gas species, no species columns, no table C.
    {"RES = 01.0399999999", -1, 4, 7, 65, -1, -1, -1, -1, 66},
    // At least 1.04, not above: species columns of one each, table C of 5.
    {"RES = 01.04", -1, 4, 7, 72, -1, -1, -1, -1, 92},
    // Above 1.04: constants and species; table C of 2, without phases before 1.07.
    {"RES = 01.04000001", 9, 10, 13, 84, -1, -1, -1, -1, 101},
    {"RES = 01.05", 9, 10, 13, 84, -1, -1, -1, -1, 101},
    {"RES = 01.09", 9, 10, 13, 84, -1, -1, -1, -1, 137},
    {"RES = 01.1", 9, 10, 13, 84, -1, -1, -1, -1, 138},
    {"RES = 01.12", 9, 10, 13, 84, -1, -1, -1, -1, 149},
    {"RES = 0.112E1", 9, 10, 13, 84, -1, -1, -1, -1, 149},
    {"RES = 01.14", 9, 10, 13, 84, -1, -1, -1, -1, 151},
    // 1.15: one column more per phase, two fewer before the species.
    {"RES = 01.15", 9, 10, 13, 82, -1, -1, -1, -1, 154},
    {"RES = 01.2", 9, 10, 13, 82, -1, -1, -1, -1, 155},
    {"RES = 01.3", 9, 10, 13, 82, -1, 155, -1, -1, 157},
    // 1.5: 4 extra records instead of 9, reaction rates.
    {"RES = 01.5", 9, 10, 13, 82, 102, 151, 153, -1, 154},
    {"RES = 01.5998999999", 9, 10, 13, 82, 102, 151, 153, -1, 154},
    {"RES = 01.6", 9, 10, 13, 82, 102, 151, 153, 154, 155},
};

TEST(RestartWalk, RecordsOfEachVersionMatchAHandCount) {
  ScratchDir dir;
  for (const HandCount& hc : kHandCounts) {
    SCOPED_TRACE(hc.text);
    const mfix::samples::RestartParams written = CountableRun(hc.text);
    const std::string path = dir / "RUN.RES";
    mfix::samples::RestartLayoutInfo info;
    mfix::samples::WriteRestart(path, written, &info);
    EXPECT_EQ(info.speciesRecord, hc.species);
    EXPECT_EQ(info.widthsRecord[0], hc.widths);
    EXPECT_EQ(info.widthsRecord[2], hc.widths + 2);
    EXPECT_EQ(info.textRecord, hc.textRecord);
    EXPECT_EQ(info.flagsRecord, hc.flags);
    EXPECT_EQ(info.flagsRecordCount, 1);
    EXPECT_EQ(info.extraCountRecord, hc.extraCount);
    EXPECT_EQ(info.scalarRecord, hc.scalar);
    EXPECT_EQ(info.reactionRecord, hc.reaction);
    EXPECT_EQ(info.turbulenceRecord, hc.turbulence);
    EXPECT_EQ(info.endOfWalkRecord, hc.end);
    EXPECT_EQ(info.totalRecords, hc.end + 2);

    mfix::RestartHeader h;
    const mfix::RestartResult result = mfix::ReadRestartHeader(path, h);
    ASSERT_EQ(result.status, mfix::RestartStatus::Ok) << result.message;
    EXPECT_EQ(result.recordsRead, hc.end);
    EXPECT_EQ(h.speciesCounts, hc.species >= 0 ? (std::vector<int32_t>{2, 3}) : (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(h.cellWidthsX, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(h.cellWidthsZ, (std::vector<double>{0.25}));
    EXPECT_EQ(h.coordinateSystem, "CARTESIAN");
    EXPECT_EQ(h.cellFlags, mfix::samples::DefaultFlags(2, 3, 1));
    EXPECT_EQ(h.extraRecordCount, hc.extraCount >= 0 ? 4 : 9);
    EXPECT_EQ(h.scalarCount, hc.scalar >= 0 ? 1 : 0);
    EXPECT_EQ(h.reactionRateCount, hc.reaction >= 0 ? 2 : 0);
    EXPECT_EQ(h.turbulenceOn, hc.turbulence >= 0);
  }
}

// Damage that only the restart walk can see: each is refused with one line
// naming the file, and leaves an empty run.
TEST(RestartWalk, ImplausibleHeadersAreRefused) {
  using Change = std::function<void(mfix::samples::RestartParams&)>;
  struct Case {
    const char* what;
    Change change;
    const char* message;  // after "PATH: "
  };
  const Case cases[] = {
      {"no number in the version line", [](auto& s) { s.versionText = "RES = abc"; },
       "states no version number in its first record (\"RES = abc\")"},
      {"no version line at all", [](auto& s) { s.versionText = ""; },
       "states no version number in its first record (\"\")"},
      {"a result file in the restart file's place", [](auto& s) { s.versionText = "SP1 = 02.00"; },
       "is not a restart file (its first record reads \"SP1 = 02.00\"); open RUN.RES"},
      {"an input deck in the restart file's place", [](auto& s) { s.versionText = "#! MFiX input deck"; },
       "is not a restart file (its first record reads \"#! MFiX input deck\")"},
      {"a cell total above the grid's cells", [](auto& s) { s.cellTotal = 400; },
       "has a grid of 66 x 3 x 2 cells but flags for 400, not 396"},
      {"a cell total below the grid's cells", [](auto& s) { s.cellTotal = 390; },
       "has a grid of 66 x 3 x 2 cells but flags for only 390, not 396"},
      {"a grid of more than 2^31 cells", [](auto& s) { s.cellsX = s.cellsY = 100000; s.cellTotal = 396; },
       "has a grid of 100000 x 100000 x 2 cells but flags for only 396, not more than 2^31"},
      {"a zero width", [](auto& s) { s.widthsX[5] = 0.0; },
       "gives cell 6 of 66 along x the width 0, not a positive length (a damaged or misread file)"},
      {"a negative width", [](auto& s) { s.widthsY[2] = -0.5; },
       "gives cell 3 of 3 along y the width -0.5, not a positive length (a damaged or misread file)"},
      {"an infinite width", [](auto& s) { s.widthsZ[0] = std::numeric_limits<double>::infinity(); },
       "gives cell 1 of 2 along z the width inf, not a positive length (a damaged or misread file)"},
      {"a width that is no number", [](auto& s) { s.widthsZ[1] = std::numeric_limits<double>::quiet_NaN(); },
       "gives cell 2 of 2 along z the width nan, not a positive length (a damaged or misread file)"},
  };
  ScratchDir dir;
  const std::string path = dir / "RUN.RES";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mfix::samples::RestartParams s = UnevenRun("RES = 01.8", true);
    c.change(s);
    mfix::samples::WriteRestart(path, s);
    mfix::RestartHeader h;
    const mfix::RestartResult result = mfix::ReadRestartHeader(path, h);
    EXPECT_EQ(result.status, mfix::RestartStatus::Unreadable);
    EXPECT_EQ(result.message, path + ": " + c.message);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(h.cellTotal, 0);
    EXPECT_TRUE(h.cellFlags.empty());
    EXPECT_TRUE(h.cellWidthsX.empty());
  }
}

// A walk that lost its place shows it in the widths: a 1.05 file whose
// version line says 1.04 skips the constants and reads them as widths.
TEST(RestartWalk, AMisreadVersionStopsAtTheWidths) {
  ScratchDir dir;
  const std::string path = dir / "RUN.RES";
  std::vector<unsigned char> bytes = mfix::samples::RestartBytes(UnevenRun("RES = 01.05", false));
  ASSERT_EQ(bytes[10], '5');
  bytes[10] = '4';  // "RES = 01.04"
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  mfix::RestartHeader h;
  const mfix::RestartResult result = mfix::ReadRestartHeader(path, h);
  EXPECT_EQ(result.status, mfix::RestartStatus::Unreadable);
  EXPECT_EQ(result.message.rfind(path + ": gives cell 1 of 66 along x the width ", 0), 0u) << result.message;
}

TEST(RestartWalk, AnUnknownCoordinateSystemOpensWithAWarning) {
  struct Case {
    const char* text;
    const char* warning;  // nullptr: none
  };
  const Case cases[] = {
      {"CARTESIAN", nullptr},
      {" CYLIN DRICAL", nullptr},
      {"CARTESIAX", "CARTESIAX"},
      {"cylindrical", "cylindrical"},
      {"", ""},
  };
  ScratchDir dir;
  const std::string path = dir / "RUN.RES";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mfix::samples::RestartParams s = UnevenRun("RES = 01.8", true);
    s.coordinateText = c.text;
    mfix::samples::WriteRestart(path, s);
    mfix::RestartHeader h;
    const mfix::RestartResult result = mfix::ReadRestartHeader(path, h);
    ASSERT_EQ(result.status, mfix::RestartStatus::Ok) << result.message;
    EXPECT_EQ(h.cellTotal, 396);
    if (c.warning == nullptr) {
      EXPECT_TRUE(result.warnings.empty());
      continue;
    }
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(h.coordinateSystem, c.warning);
    EXPECT_EQ(result.warnings[0], path + ": coordinate system \"" + c.warning +
                                      "\" is neither CARTESIAN nor CYLINDRICAL: its points are placed as in a "
                                      "cylindrical grid, its cells as in a Cartesian one");
  }
}

}  // namespace
