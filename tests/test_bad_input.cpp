// Damaged and lying files: each is refused with a one-line message naming
// the file and what went wrong, nothing outside the file is read, and no
// count is believed before the file is known to hold what it claims.

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog.h"
#include "mfix_writer.h"
#include "restart.h"
#include "spx.h"
#include "fixtures.h"
#include "support.h"
#include "timeindex.h"

namespace {

using testsupport::ScratchDir;
using Info = mfixtest::RestartLayoutInfo;

mfixtest::RestartParams ValidRun() { return testfixtures::UnevenRun("RES = 01.8", true); }

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutWord(std::vector<unsigned char>& bytes, int64_t record, int word, int32_t value) {
  unsigned char* p = bytes.data() + record * 512 + 4 * word;
  const auto w = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(w >> (24 - 8 * i));
}

// One damage done to the valid run's bytes.
using Edit = std::function<void(std::vector<unsigned char>&, const Info&)>;
using Where = std::function<int64_t(const Info&)>;
struct Damage {
  const char* what;
  Edit apply;
  std::string phrase;  // part of the message; empty: the file must still read
};

Edit CutTo(Where bytes) {
  return [bytes](std::vector<unsigned char>& b, const Info& info) {
    b.resize(static_cast<size_t>(bytes(info)));
  };
}
Edit SetWord(Where record, int word, int32_t value) {
  return [record, word, value](std::vector<unsigned char>& b, const Info& info) {
    PutWord(b, record(info), word, value);
  };
}

int64_t Dimension(const Info& i) { return i.dimensionRecord; }
// Dimension-record words (0-based): cells 9, 10, 11; total 13; phases 14;
// tables A and B 15, 16; constants 17; table C 18.
constexpr int kCellsX = 9, kCellTotal = 13, kPhases = 14, kTableA = 15, kTableB = 16, kConstants = 17,
              kTableC = 18;

int64_t Rec(int64_t n) { return n * 512; }

std::vector<Damage> Damages() {
  return {
      {"empty file", CutTo([](const Info&) { return 0; }), "is empty"},
      {"cut inside record 1", CutTo([](const Info&) { return 100; }),
       "ends inside the version record (record 1 of 1)"},
      {"cut before the dimension record", CutTo([](const Info& i) { return Rec(i.dimensionRecord); }),
       "ends inside the dimension record"},
      {"cut inside the dimension record", CutTo([](const Info& i) { return Rec(i.dimensionRecord) + 76; }),
       "ends inside the dimension record (record 4 of 4)"},
      {"cut inside the x widths", CutTo([](const Info& i) { return Rec(i.widthsRecord[0] + 1); }),
       "ends inside the x cell widths"},
      {"cut before the z widths", CutTo([](const Info& i) { return Rec(i.widthsRecord[2]); }),
       "ends inside the z cell widths"},
      {"cut inside the flags", CutTo([](const Info& i) { return Rec(i.flagsRecord + 2); }),
       "ends inside the cell flags"},
      {"cut inside table C", CutTo([](const Info& i) { return Rec(i.flagsRecord + i.flagsRecordCount + 3); }),
       "ends inside table C"},
      {"cut before the last count record", CutTo([](const Info& i) { return Rec(i.turbulenceRecord); }),
       "ends inside the turbulence record"},
      {"cut inside the last count record", CutTo([](const Info& i) { return Rec(i.turbulenceRecord) + 300; }),
       "ends inside the turbulence record"},
      {"cut right after the walk", CutTo([](const Info& i) { return Rec(i.endOfWalkRecord); }), ""},

      {"negative cells along x", SetWord(Dimension, kCellsX, -3), "has a negative count for cells along x"},
      {"negative cell total", SetWord(Dimension, kCellTotal, -1), "has a negative count for the cell total"},
      {"negative solids phases", SetWord(Dimension, kPhases, -2), "has a negative count for solids phases"},
      {"negative table A", SetWord(Dimension, kTableA, -70), "has a negative count for table A entries"},
      {"negative table B", SetWord(Dimension, kTableB, -1), "has a negative count for table B entries"},
      {"negative constants", SetWord(Dimension, kConstants, -1), "has a negative count for constants"},
      {"negative table C", SetWord(Dimension, kTableC, -1), "has a negative count for table C entries"},
      {"negative gas species", SetWord([](const Info& i) { return i.speciesRecord; }, 0, -1),
       "has a negative count for gas species"},
      {"negative extra records", SetWord([](const Info& i) { return i.extraCountRecord; }, 0, -1),
       "has a negative count for extra records"},
      {"negative reaction rates", SetWord([](const Info& i) { return i.reactionRecord; }, 0, -4),
       "has a negative count for reaction rates"},

      {"huge cell total", SetWord(Dimension, kCellTotal, INT32_MAX), "ends inside the cell flags"},
      {"grid larger than its flags", SetWord(Dimension, kCellTotal, 0),
       "has a grid of 66 x 3 x 2 cells but flags for only 0"},
      {"huge cells along x", SetWord(Dimension, kCellsX, 1000000000), "ends inside the x cell widths"},
      {"huge table A", SetWord(Dimension, kTableA, 1000000000), "ends inside table A"},
      {"huge solids phases", SetWord(Dimension, kPhases, 1000000), "claims 1000000 solids phases"},
      {"huge solids species", SetWord([](const Info& i) { return i.speciesRecord; }, 1, 1000000000),
       "claims 1000000000 solids species"},
      {"huge extra records", SetWord([](const Info& i) { return i.extraCountRecord; }, 0, 1000000000),
       "ends inside the extra records"},
      {"huge scalar count", SetWord([](const Info& i) { return i.scalarRecord; }, 0, 1000000000),
       "claims 1000000000 user scalars"},
      {"huge scalar phase list", SetWord([](const Info& i) { return i.scalarRecord; }, 3, INT32_MAX),
       "ends inside the scalar phase list"},
      {"huge reaction rates", SetWord([](const Info& i) { return i.reactionRecord; }, 0, 1000000000),
       "claims 1000000000 reaction rates"},
  };
}

mfix::RestartResult ReadDamaged(const std::string& path, const Damage& d, mfix::RestartHeader& h,
                                int64_t* fileRecords = nullptr) {
  Info info;
  std::vector<unsigned char> bytes = mfixtest::RestartBytes(ValidRun(), &info);
  d.apply(bytes, info);
  WriteBytes(path, bytes);
  if (fileRecords) *fileRecords = static_cast<int64_t>(bytes.size()) / 512;
  return mfix::ReadRestartHeader(path, h);
}

TEST(BadInput, DamagedRestartFilesAreRefusedWithAClearMessage) {
  ScratchDir dir;
  const std::string path = dir / "RUN.RES";
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.what);
    // What a previous read could have left: all of it must go.
    mfix::RestartHeader h;
    h.cellsX = h.cellTotal = h.solidsPhaseCount = h.recordsPerVariable = 7;
    h.scalarCount = h.reactionRateCount = 7;
    h.turbulenceOn = true;
    h.speciesCounts = h.cellFlags = {7};
    h.cellWidthsX = h.cellWidthsY = h.cellWidthsZ = {7.0};
    int64_t fileRecords = 0;
    const mfix::RestartResult result = ReadDamaged(path, d, h, &fileRecords);
    EXPECT_LE(result.recordsRead, fileRecords);
    if (d.phrase.empty()) {
      EXPECT_EQ(result.status, mfix::RestartStatus::Ok) << result.message;
      EXPECT_EQ(h.cellTotal, 396);
      continue;
    }
    EXPECT_EQ(result.status, mfix::RestartStatus::Unreadable);
    EXPECT_EQ(result.message.rfind(path + ": ", 0), 0u) << result.message;
    EXPECT_NE(result.message.find(d.phrase), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
    // An empty run is left behind, not a half-read one.
    EXPECT_EQ(h.cellTotal, 0);
    EXPECT_EQ(h.cellsX, 0);
    EXPECT_EQ(h.solidsPhaseCount, 0);
    EXPECT_EQ(h.recordsPerVariable, 0);
    EXPECT_EQ(h.scalarCount, 0);
    EXPECT_EQ(h.reactionRateCount, 0);
    EXPECT_FALSE(h.turbulenceOn);
    EXPECT_TRUE(h.speciesCounts.empty());
    EXPECT_TRUE(h.cellWidthsX.empty());
    EXPECT_TRUE(h.cellWidthsY.empty());
    EXPECT_TRUE(h.cellWidthsZ.empty());
    EXPECT_TRUE(h.cellFlags.empty());
  }
}

TEST(BadInput, CutMessagesSayWhereTheFileEnded) {
  ScratchDir dir;
  const std::string path = dir / "RUN.RES";
  const Info info = mfixtest::RestartLayout(ValidRun());
  const int64_t last = info.turbulenceRecord + 1;  // 1-based, and the partial record counts
  mfix::RestartHeader h;
  const Damage cut = {"", CutTo([](const Info& i) { return i.turbulenceRecord * 512 + 300; }), ""};
  EXPECT_EQ(ReadDamaged(path, cut, h).message, path + ": ends inside the turbulence record (record " +
                                                   std::to_string(last) + " of " + std::to_string(last) +
                                                   ")");
}

// A count claiming a huge grid must fail before anything of its size is
// allocated: the walk runs with little address space to spare.
TEST(BadInput, HugeCountsAllocateNothingOfTheirSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address-space limit cannot be combined with AddressSanitizer";
#else
  ScratchDir dir;
  const std::string path = dir / "RUN.RES";
  std::vector<Damage> huge;
  for (const Damage& d : Damages())
    if (std::string(d.what).starts_with("huge")) huge.push_back(d);
  ASSERT_FALSE(huge.empty());
  auto walkWithLittleMemory = [&] {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    const rlimit rl{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
    for (const Damage& d : huge) {
      mfix::RestartHeader h;
      if (ReadDamaged(path, d, h).status != mfix::RestartStatus::Unreadable) std::_Exit(2);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(walkWithLittleMemory(), ::testing::ExitedWithCode(0), "");
#endif
}

// SPx files whose header words cannot be believed hold no time records; their
// entries stay in the catalog and are served as missing.
TEST(BadInput, SpxFilesWithBadHeaderWordsHoldNoTimeRecords) {
  struct Case {
    const char* what;
    int32_t b;
    int64_t truncateTo;
  };
  const Case cases[] = {
      {"B = 0", 0, -1},
      {"B negative", -7, -1},
      {"100 bytes", INT32_MIN, 100},
      {"cut inside the header words", INT32_MIN, 2 * 512 + 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    mfixtest::RunParams run;
    run.files = {1, 2, 3};
    const std::string restart = mfixtest::WriteRun(dir / "RUN", run);
    mfixtest::SpxParams bad = mfixtest::SpxParamsFor(run.restart, 2, run.times);
    bad.overrideB = k.b;
    bad.truncateToBytes = k.truncateTo;
    mfixtest::WriteSpx(mfix::SpxFileName(restart, 2), bad);

    mfix::RestartHeader h;
    ASSERT_EQ(mfix::ReadRestartHeader(restart, h).status, mfix::RestartStatus::Ok);
    const mfix::Catalog c = mfix::BuildVariableCatalog(restart, h);
    ASSERT_EQ(c.size(), 7u);
    ASSERT_EQ(c.variableNames[1], "P_g");
    ASSERT_EQ(c.variableNames[2], "P_star");
    const mfix::TimeIndex index = mfix::BuildTimeIndex(restart, h, c);
    EXPECT_EQ(index.timeRecordCounts, (std::vector<int32_t>{3, 0, 0, 3, 3, 3, 3}));
    ASSERT_EQ(index.timestepCount, 3);
    for (int j : {1, 2}) {
      EXPECT_EQ(index.timeMaps[j], (std::vector<int32_t>{0, 0, 0}));
      EXPECT_EQ(index.recordOffsets[j],
                (std::vector<int64_t>{mfix::kNoOffset, mfix::kNoOffset, mfix::kNoOffset}));
    }
    std::vector<double> times;
    ASSERT_TRUE(mfix::ReadTimeValues(restart, c, index, h.recordsPerVariable, times, nullptr));
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.5, 1.0}));

    std::vector<mfix::CellRun> fluid;
    for (int32_t cell = 0; cell < h.cellTotal; ++cell)
      if (mfix::IsFluidFlag(h.cellFlags[cell])) mfix::AddCell(fluid, cell);
    ASSERT_GT(mfix::CellsIn(fluid), 0);
    std::vector<float> values(static_cast<size_t>(mfix::CellsIn(fluid)), 0.0f);
    std::string problem;
    EXPECT_FALSE(mfix::ReadCellValues(mfix::SpxFileName(restart, 2), index.recordOffsets[1][0], fluid,
                                      values.data(), &problem));
    EXPECT_FALSE(problem.empty());
    for (float v : values) EXPECT_TRUE(std::isnan(v));
  }
}

// An array cut short: the values before the cut are delivered, every one
// after it (including the one cut in half) is NaN.
TEST(BadInput, AnArrayCutShortEndsInNaN) {
  ScratchDir dir;
  const std::string path = dir / "RUN.SP1";
  mfixtest::SpxParams file;
  file.scalars = 1;
  file.cellTotal = 300;  // R = 3
  file.times = {0.0f};
  file.truncateToBytes = 4 * 512 + 4 * 200 + 2;
  mfixtest::WriteSpx(path, file);

  std::vector<int32_t> flags(300);
  std::vector<mfix::CellRun> fluid;
  for (int32_t c = 0; c < 300; ++c) {
    flags[c] = c % 5 == 0 ? 100 : 1;
    if (flags[c] == 1) mfix::AddCell(fluid, c);
  }
  std::vector<float> values(240, -1.0f);
  std::string problem;
  EXPECT_FALSE(mfix::ReadCellValues(path, 4 * 512, fluid, values.data(), &problem));
  EXPECT_NE(problem.find("ends inside"), std::string::npos) << problem;
  size_t k = 0;
  for (int c = 0; c < 300; ++c) {
    if (flags[c] != 1) continue;
    if (c < 200) {
      EXPECT_EQ(values[k], mfixtest::DefaultValue(1, 0, 0, c)) << "cell " << c;
    } else {
      EXPECT_TRUE(std::isnan(values[k])) << "cell " << c;
    }
    ++k;
  }
  EXPECT_EQ(k, values.size());

  // Stretches that end before the cut read whole.
  const std::vector<mfix::CellRun> first{{0, 10}};
  std::vector<float> few(10, -1.0f);
  EXPECT_TRUE(mfix::ReadCellValues(path, 4 * 512, first, few.data(), nullptr));
  EXPECT_EQ(few[9], mfixtest::DefaultValue(1, 0, 0, 9));
}

}  // namespace
