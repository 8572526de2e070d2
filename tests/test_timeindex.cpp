// Time records of the SPx files: how many each file holds, which record
// serves each time state, where every array lies, and which file gives the
// times.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkDataArray.h>

#include "catalog.h"
#include "lumMFIXFileFormat.h"
#include "mfix_writer.h"
#include "open_reader.h"
#include "records.h"
#include "restart.h"
#include "support.h"
#include "timeindex.h"

namespace {

using testsupport::ScratchDir;
using Map = std::vector<int32_t>;

// Returns the first entry with the given name. A missing name is recorded as a non-fatal failure
// and 0 is returned, so the caller goes on with entry 0 and its own later checks may fail as well;
// read the first failure in the output.
int EntryIndex(const mfix::Catalog& c, const std::string& name) {
  for (size_t i = 0; i < c.size(); ++i)
    if (c.variableNames[i] == name) return static_cast<int>(i);
  ADD_FAILURE() << name << " is not in the catalog";
  return 0;
}

// Steps of 0.25 are exact in float32, so the times carry no rounding and messages such as "t =
// 0.75" can be compared as text.
std::vector<float> Times(int n, float first = 0.0f) {
  std::vector<float> t;
  for (int i = 0; i < n; ++i) t.push_back(first + 0.25f * static_cast<float>(i));
  return t;
}

// Opens the file again for each call, so it reads what is on disk without going through the reader
// under test. A short read is recorded as a failure, but decoding still goes on with the zeroed
// word and whatever bytes arrived.
float FloatAt(const std::string& path, int64_t offset) {
  mfix::InputFile in(path);
  unsigned char word[4] = {};
  EXPECT_EQ(mfix::ReadAt(in.fd(), word, 4, offset), 4) << path << " at " << offset;
  float value = 0.0f;
  mfix::DecodeReal32(word, &value, 1);
  return value;
}

// Each case writes one SPx file with a chosen header and length, then checks the count and the
// message. The header's claim is (A - 4) / B with the remainder dropped: A = 44 gives 4, A = 43
// gives 39 / 10 = 3. The bytes present then limit that claim.
TEST(TimeIndex, FileTimeRecordsAreDeclaredButNeverMoreThanTheFileHolds) {
  ScratchDir dir;
  // S = 3 arrays of R = 3 records: B = 10, four time records give A = 44.
  constexpr int64_t kHeader = 3 * 512, kTime = 10 * 512;
  struct Case {
    const char* what;
    int32_t scalars;
    int times;
    int32_t a, b;
    int64_t truncateTo;
    int32_t expected;
    std::string line;  // what the one line about the file says; empty: nothing to say
  };
  // Marks a header word the writer should fill in itself. It has to lie outside the values under
  // test, since 0, -10 and -1000 are real overrides in the table.
  const int32_t kAsWritten = INT32_MIN;
  // Only some rows carry this ending. The lines are compared by their start, so a row may stop
  // early where the rest is already covered by another.
  const std::string kLeftOut = "; its variables are left undefined";
  // Worked cuts: kHeader + 2 * kTime + 5 * 512 + 7 is 14343 bytes, and (14343 - 1536) / 5120
  // leaves two complete time records and part of a third. A = 1004 claims (1004 - 4) / 10 = 100
  // records while the file holds 4. A truncateTo of -1 leaves the file at full length.
  const Case cases[] = {
      {"A = 44, B = 10", 3, 4, kAsWritten, kAsWritten, -1, 4, ""},
      {"A = 43 truncates", 3, 4, 43, kAsWritten, -1, 3, ""},
      {"A beyond the file", 3, 4, 1004, kAsWritten, -1, 4,
       "holds 4 complete time records of the 100 its header declares; the last is at t = 0.75"},
      {"B smaller than a time record", 3, 4, kAsWritten, 5, -1, 0,
       "its header gives 5 records per time record, the restart file gives it 10 (3 arrays of 3 records and the "
       "time)" + kLeftOut},
      {"B larger than a time record", 3, 4, kAsWritten, 61, -1, 0,
       "its header gives 61 records per time record, the restart file gives it 10"},
      {"cut after two time records", 3, 4, kAsWritten, kAsWritten, kHeader + 2 * kTime, 2,
       "holds 2 complete time records of the 4 its header declares; the last is at t = 0.25"},
      {"cut inside the third", 3, 4, kAsWritten, kAsWritten, kHeader + 2 * kTime + 5 * 512 + 7, 2,
       "holds 2 complete time records of the 4"},
      {"cut inside the first header record", 3, 4, kAsWritten, kAsWritten, kHeader + 100, 0,
       "holds 0 complete time records of the 4 its header declares"},
      {"cut inside the header words", 3, 4, kAsWritten, kAsWritten, 2 * 512 + 6, 0,
       "too short for its header (1030 bytes)" + kLeftOut},
      {"100 bytes", 3, 4, kAsWritten, kAsWritten, 100, 0, "too short for its header (100 bytes)"},
      {"B = 0", 3, 4, kAsWritten, 0, -1, 0, "its header gives 0 records per time record"},
      {"B negative", 3, 4, kAsWritten, -10, -1, 0, "its header gives -10 records per time record"},
      {"A = 0", 3, 4, 0, kAsWritten, -1, 0, "its header gives 0 as the next record to write"},
      {"A negative", 3, 4, -1000, kAsWritten, -1, 0, "its header gives -1000 as the next record to write"},
      {"header records only", 0, 5, kAsWritten, kAsWritten, -1, 5, ""},
  };
  for (const Case& c : cases) {
    mfix::samples::SpxParams file;
    file.scalars = c.scalars;
    file.recordsPerVariable = 3;
    // A 512-byte record holds 128 float32 values, so 300 cells need three records: two would end
    // at 256. This has to agree with recordsPerVariable above.
    file.cellTotal = 300;
    file.times = Times(c.times);
    file.overrideA = c.a;
    file.overrideB = c.b;
    file.truncateToBytes = c.truncateTo;
    const std::string path = dir / "RUN.SP1";
    mfix::samples::WriteSpx(path, file);
    const mfix::SpxFileCount count = mfix::CountFileTimeRecords(path, c.scalars, 3);
    EXPECT_EQ(count.timeRecords, c.expected) << c.what;
    if (c.line.empty()) {
      EXPECT_EQ(count.problem, "") << c.what;
    } else {
      // rfind with position 0 can only match at the start, so this tests that the message begins
      // with the path and the expected text.
      EXPECT_EQ(count.problem.rfind(path + ": " + c.line, 0), 0u) << c.what << ": " << count.problem;
      EXPECT_EQ(count.problem.find('\n'), std::string::npos) << count.problem;
    }
  }
  // A file that does not exist counts zero time records and leaves the problem text empty, unlike
  // a file that exists but is too short for its header.
  const mfix::SpxFileCount absent = mfix::CountFileTimeRecords(dir / "ABSENT.SP1", 3, 3);
  EXPECT_EQ(absent.timeRecords, 0);
  EXPECT_EQ(absent.problem, "");
}

// n times `step` apart from `first`, as float32 like the files hold them.
std::vector<double> Every(double step, int n, double first = 0.0) {
  std::vector<double> t;
  // The product is taken afresh for each time, so rounding does not add up along the list. The
  // cast rounds to float32 before the value is widened again, which gives the tests the precision
  // a file can hold.
  for (int i = 0; i < n; ++i) t.push_back(static_cast<float>(first + step * i));
  return t;
}
// Narrowing loses nothing for lists made by Every, because each of their values was a float32
// already.
std::vector<float> Floats(const std::vector<double>& t) { return {t.begin(), t.end()}; }

// Checks the map of one file, then how several files combine. A map holds one 1-based record
// number for each state, with 0 where the file has no record yet.
TEST(TimeIndex, EachStateIsServedByTheLatestRecordAtOrBeforeItsTime) {
  struct Case {
    const char* what;
    std::vector<double> records, states;
    Map map;
    int32_t reached;  // leading states whose time the file's last record has reached
  };
  // The next float32 above 0.3, about 3e-8 away. It must still count as the same time, while a
  // relative difference of 1e-5 must not, so the table holds the tolerance between these two.
  const float justAfter = std::nextafter(0.3f, 1.0f);
  // Two rows are easy to misread. With 0.1 twice in both lists, the states get records 2 and 3 in
  // turn, not 3 twice. With a single record at 2.0 the map is all zeros, yet all 5 states count as
  // reached, because that count looks at the file's last time and not at where it starts.
  const Case cases[] = {
      {"saved at the state times", Every(0.25, 4), Every(0.25, 4), {1, 2, 3, 4}, 4},
      {"two records at one time", {0, 0.1f, 0.1f, 0.2f}, {0, 0.1f, 0.1f, 0.2f}, {1, 2, 3, 4}, 4},
      {"every fifth state", Every(0.05, 3), Every(0.01, 11), {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3}, 11},
      {"five records per state", Every(0.01, 11), Every(0.05, 3), {1, 6, 11}, 3},
      {"stopped after two", Every(0.01, 2), Every(0.01, 6), {1, 2, 2, 2, 2, 2}, 2},
      {"starts at the third state", {0.5, 1.0}, Every(0.25, 5), {0, 0, 1, 1, 2}, 5},
      {"starts between states", {0.3f, 0.8f}, Every(0.25, 5), {0, 0, 1, 1, 2}, 4},
      {"starts after the last state", {2.0}, Every(0.25, 5), {0, 0, 0, 0, 0}, 5},
      {"a float step above the state: the same time", {justAfter}, {0.3f}, {1}, 1},
      {"1e-5 above the state: later", {0.3 * (1 + 1e-5)}, {0.3f}, {0}, 1},
      {"no record", {}, Every(0.25, 3), {0, 0, 0}, 3},
      {"no state", Every(0.25, 3), {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mfix::BuildTimeMap(c.records, c.states), c.map);
    // The outer list is indexed by file number and slot 0 belongs to no file, so the empty list in
    // front makes these records file 1.
    EXPECT_EQ(mfix::StatesHeldByEveryFile({{}, c.records}, c.states), c.reached);
  }
  // The file furthest behind holds the run back; files without a time
  // record do not. One map per file number.
  const std::vector<std::vector<double>> files = {{}, Every(0.01, 11), Every(0.05, 2), {}, {0.03f, 0.1f}};
  // The last times are 0.1, 0.05 and 0.1 for files 1, 2 and 4. The smallest, 0.05, is the time of
  // state 5, so states 0 to 5 are held by every file that has records: six in all.
  EXPECT_EQ(mfix::StatesHeldByEveryFile(files, files[1]), 6);
  const auto maps = mfix::BuildTimeMaps(files, files[1]);
  ASSERT_EQ(maps.size(), 5u);
  EXPECT_EQ(maps[2], (Map{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
  // A file without time records still gets a map of full length, all zeros, so it can be looked up
  // by state like the others.
  EXPECT_EQ(maps[3], Map(11, 0));
  EXPECT_EQ(maps[4], (Map{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2}));
}

// Runs whose files are saved at other times than one another: every value
// served is the one the writer put in that file's record of the latest
// time at or before the state's, NaN before the file's first record.
TEST(TimeIndex, ValuesComeFromEachFilesRecordAtOrBeforeTheStatesTime) {
  // Each SP2 time record takes 2 * 3 records for its arrays and one for the time, hence the 7. The
  // cut falls exactly on the boundary after the second.
  constexpr int64_t kSp2Cut = 3 * 512 + 2 * 7 * 512;  // SP2 (S = 2, R = 3): two time records
  struct Case {
    const char* what;
    std::map<int, std::vector<double>> times;  // files 1 to 3
    int64_t cutSp2;
    std::map<int, Map> records;  // per file: the record (1-based, 0: none) serving each state
    int32_t complete;
    std::vector<std::string> lines;  // after the file's name
  };
  // Every case has 11 states, taken from whichever file holds the most records: in the second case
  // that is SP2, not SP1. In the case of SP3 behind the others its last time is 0.04, so 5 states
  // are complete although later ones are still served from its record 3.
  const Case cases[] = {
      {"a fine SP1, coarse others",
       {{1, Every(0.01, 11)}, {2, Every(0.05, 3)}, {3, Every(0.05, 3)}},
       -1,
       {{1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {2, {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3}},
        {3, {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3}}},
       11,
       {}},
      {"a coarse SP1, fine others",
       {{1, Every(0.05, 3)}, {2, Every(0.01, 11)}, {3, Every(0.025, 5)}},
       -1,
       {{1, {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3}},
        {2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {3, {1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5}}},
       11,
       {}},
      {"SP2 cut after two records",
       {{1, Every(0.01, 11)}, {2, Every(0.01, 11)}, {3, Every(0.01, 11)}},
       kSp2Cut,
       {{1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {2, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
       2,
       {"2: holds 2 complete time records of the 11 its header declares; the last is at t = 0.01"}},
      {"SP3 behind the others",
       {{1, Every(0.01, 11)}, {2, Every(0.01, 11)}, {3, Every(0.02, 3)}},
       -1,
       {{1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {3, {1, 1, 2, 2, 3, 3, 3, 3, 3, 3, 3}}},
       5,
       {}},
      {"files that start late",
       {{1, Every(0.01, 11)}, {2, Every(0.01, 8, 0.03)}, {3, Every(0.05, 2, 0.05)}},
       -1,
       {{1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {2, {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {3, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2}}},
       11,
       {"2: its first time record is at t = 0.03, after time states 0 to 2 (t = 0 to 0.02); its variables are "
        "left undefined there",
        "3: its first time record is at t = 0.05, after time states 0 to 4 (t = 0 to 0.04); its variables are "
        "left undefined there"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    mfix::samples::RunParams run;
    run.restart.cellsX = 17;
    run.restart.cellsY = 17;  // 289 cells: R = 3
    run.files = {1, 2, 3};
    for (const auto& [file, times] : k.times) run.timesPerFile[file] = Floats(times);
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
    // The cut comes after the run is written, so the header of SP2 still declares 11 records while
    // the file holds two. It must also come before the reader is opened.
    if (k.cutSp2 >= 0) std::filesystem::resize_file(mfix::SpxFileName(restart, 2), k.cutSp2);

    testsupport::OpenedReader opened = testsupport::OpenReader(restart);
    lumMFIXFileFormat& reader = *opened.reader;
    std::vector<std::string> lines;
    // Drops the "RES" ending of the restart path and adds "SP" with the table's text, so a line
    // starting "2: " becomes the full path of SP2 and its message.
    for (const std::string& line : k.lines) lines.push_back(restart.substr(0, restart.size() - 3) + "SP" + line);
    EXPECT_EQ(testsupport::Lines(opened.err), lines);
    ASSERT_EQ(reader.GetTimestepCount(), 11);
    EXPECT_EQ(reader.Index().statesHeldByEveryFile, k.complete);
    const mfix::Catalog& c = reader.VariableCatalog();
    // The files hold a value for every cell, but GetVar returns fluid cells only, in ascending
    // cell order. This list turns a position in the returned array back into the cell number the
    // writer used.
    std::vector<int> fluid;
    for (size_t cell = 0; cell < reader.Header().cellFlags.size(); ++cell)
      if (mfix::IsFluidFlag(reader.Header().cellFlags[cell])) fluid.push_back(static_cast<int>(cell));
    testing::internal::CaptureStderr();  // the reads have nothing more to say
    for (size_t j = 0; j < c.size(); ++j) {
      if (c.variableKinds[j] != mfix::kScalar) continue;
      const int file = c.variableFiles[j];
      const int slot = reader.Index().indexInFile[j];
      for (int t = 0; t < 11; ++t) {
        const int32_t record = k.records.at(file)[t];
        vtkDataArray* values = reader.GetVar(t, 0, c.variableNames[j].c_str());
        // A wrong length counts as one error and keeps the loop below from running, so no tuple is
        // read past the end of the array.
        int wrong = values->GetNumberOfTuples() == static_cast<vtkIdType>(fluid.size()) ? 0 : 1;
        for (size_t i = 0; wrong == 0 && i < fluid.size(); ++i) {
          const float value = static_cast<float>(values->GetTuple1(static_cast<vtkIdType>(i)));
          // NaN is unequal to itself, so it needs isnan and not a comparison. The writer numbers
          // its time records from 0 and the map from 1, hence record - 1.
          if (record == 0 ? !std::isnan(value)
                          : value != mfix::samples::DefaultValue(file, slot, record - 1, fluid[i]))
            ++wrong;
        }
        // The array returned by GetVar belongs to the caller and has to be released here, once for
        // every variable and state.
        values->Delete();
        EXPECT_EQ(wrong, 0) << c.variableNames[j] << " at state " << t << ", record " << record;
      }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Whole runs written by the writer: every offset of every scalar entry and
// state must land on the array the writer put there.
TEST(TimeIndex, OffsetsLandOnTheirArraysInEveryState) {
  struct Case {
    const char* what;
    const char* version;
    int32_t phases;
  };
  const Case cases[] = {{"1.8, two phases, turbulence", "RES = 01.8", 2},
                        {"1.15, one phase", "RES = 01.15", 1}};
  for (const Case& rc : cases) {
    SCOPED_TRACE(rc.what);
    ScratchDir dir;
    mfix::samples::RunParams run;
    run.restart.versionText = rc.version;
    run.restart.cellsX = 17;
    run.restart.cellsY = 17;
    run.restart.cellsZ = 1;  // 289 cells: R = 3, the last record partly filled
    run.restart.solidsPhaseCount = rc.phases;
    run.restart.speciesCounts = {2, 1, 3};
    run.restart.scalarCount = 2;
    run.restart.reactionRateCount = 1;
    // Turbulence is asked for in both runs, but only the 1.8 restart file can record it, so the
    // 1.15 run checks that the reader goes by what the header holds.
    run.restart.turbulence = 1;
    run.times = Times(10);
    run.timesPerFile[2] = {0.0f, 0.75f, 1.5f};  // saved every third state
    // Seven records against ten states: states 7 to 9 must fall back on record 7.
    run.timesPerFile[11] = Times(7);
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);

    const testsupport::OpenedReader opened = testsupport::OpenReader(restart);
    const lumMFIXFileFormat& reader = *opened.reader;
    EXPECT_EQ(opened.err, "");
    const mfix::RestartHeader& h = reader.Header();
    ASSERT_EQ(h.recordsPerVariable, 3);
    const mfix::Catalog& c = reader.VariableCatalog();
    const mfix::TimeIndex& index = reader.Index();
    ASSERT_EQ(opened.reader->GetTimestepCount(), 10);
    ASSERT_EQ(index.scalarsPerFile.size(), 12u);
    // File numbers start at 1, so the tables have 12 slots for 11 files and slot 0 is passed over.
    for (int n = 1; n <= 11; ++n) {
      EXPECT_EQ(index.scalarsPerFile[n], mfix::samples::ScalarsInFile(run.restart, n)) << "file " << n;
      const auto own = run.timesPerFile.find(n);
      const int32_t count = own != run.timesPerFile.end() ? static_cast<int32_t>(own->second.size()) : 10;
      // A file that holds no scalars must count zero time records, whatever times the run lists
      // for it.
      EXPECT_EQ(index.timeRecordCounts[n], index.scalarsPerFile[n] > 0 ? count : 0) << "file " << n;
    }
    // One map per file, shared by its entries: no table of entries by states.
    ASSERT_EQ(index.timeMaps.size(), 12u);

    for (size_t j = 0; j < c.size(); ++j) {
      const int file = c.variableFiles[j];
      if (c.variableKinds[j] != mfix::kScalar) continue;
      const std::string path = mfix::SpxFileName(restart, file);
      for (int t = 0; t < 10; ++t) {
        const int32_t record = index.timeMaps[file][t];
        // Each file here starts at t = 0, so every state has a record. This must hold before
        // record - 1 is used below.
        ASSERT_GE(record, 1);
        const int64_t offset = reader.OffsetOf(static_cast<int>(j), t);
        const int k = index.indexInFile[j];
        // The cells are chosen around the record size: 0 and 127 are the ends of the array's first
        // 512-byte record, 128 opens the second, and 288 is the last cell, in the partly filled
        // third.
        for (int cell : {0, 127, 128, 288})
          ASSERT_EQ(FloatAt(path, offset + 4 * cell), mfix::samples::DefaultValue(file, k, record - 1, cell))
              << c.variableNames[j] << " state " << t << " cell " << cell;
      }
    }
    const int pg = EntryIndex(c, "P_g");
    EXPECT_EQ(index.timeMaps[2], (Map{1, 1, 1, 2, 2, 2, 3, 3, 3, 3}));
    // States 6 and 9 are both served by record 3 of file 2, so they must share one offset.
    EXPECT_EQ(reader.OffsetOf(pg, 9), reader.OffsetOf(pg, 6));
    // R = 3 and file 3 with S = 3: V_g of time record 2 at 512 * 17.
    EXPECT_EQ(reader.OffsetOf(EntryIndex(c, "V_g"), 1), 8704);
    // No such state or entry: no offset.
    EXPECT_EQ(reader.OffsetOf(pg, 10), mfix::kNoOffset);
    EXPECT_EQ(reader.OffsetOf(pg, -1), mfix::kNoOffset);
    EXPECT_EQ(reader.OffsetOf(static_cast<int>(c.size()), 0), mfix::kNoOffset);
    if (h.turbulenceOn) {
      EXPECT_EQ(index.timeMaps[11], (Map{1, 2, 3, 4, 5, 6, 7, 7, 7, 7}));
      EXPECT_EQ(index.indexInFile[EntryIndex(c, "k_turb_g")], 0);
      EXPECT_EQ(index.indexInFile[EntryIndex(c, "e_turb_g")], 1);
      EXPECT_EQ(index.scalarsPerFile[11], 2);
    } else {
      // Version 1.15 stores no turbulence record: file 11 lists nothing.
      EXPECT_EQ(index.scalarsPerFile[11], 0);
      // Up to 1.15 file 6 holds two solids temperatures even for one phase.
      EXPECT_EQ(index.scalarsPerFile[6], 3);
      // The unused array still takes up space in each time record. With S = 3 a time record is 10
      // records long; counting only two arrays would make it 7 and misplace every time record
      // after the first.
      EXPECT_EQ(index.indexInFile[EntryIndex(c, "T_s_2_not_used")], 2);
    }
  }
}

// Calls ArrayOffset directly, with no file behind it. In the first case the record number alone is
// 3143631851, already beyond int32, so widening only at the multiplication by 512 would be too
// late.
TEST(TimeIndex, OffsetsAreSixtyFourBit) {
  struct Case {
    int32_t recordsPerVariable;
    int32_t record;
    int32_t scalars, indexInFile;
    int64_t offset;
  };
  // 512 * (4 + (S*R + 1) * (r - 1) + R * k), worked by hand.
  const Case cases[] = {
      {1 << 20, 1000, 3, 1, 1609539507712},  // a late record of a large grid
      {1 << 24, 2, 3, 2, 42949675520},       // the largest grid an int32 cell total allows
      {3, 2, 3, 1, 8704},
      {3, 0, 3, 1, mfix::kNoOffset},  // no time record serves the state
  };
  for (const Case& k : cases)
    EXPECT_EQ(mfix::ArrayOffset(k.record, k.scalars, k.indexInFile, k.recordsPerVariable), k.offset)
        << "R = " << k.recordsPerVariable << ", record " << k.record;
}

// The file with the most time records supplies the state times, and on a tie the lowest file
// number wins. The files are given different times so that the result shows which one was used.
TEST(TimeIndex, TimesComeFromTheFirstFileWithTheMostRecords) {
  struct Case {
    const char* what;
    std::map<int, std::vector<float>> files;
    std::vector<float> times;
  };
  const Case cases[] = {
      {"files 1 and 3 tie", {{1, {0.1f, 0.2f, 0.3f}}, {2, {0, 0.15f}}, {3, {0.05f, 0.15f, 0.25f}}},
       {0.1f, 0.2f, 0.3f}},
      {"no file 1, files 2 and 3 tie", {{2, {5, 6, 7}}, {3, {4, 5, 6}}}, {5, 6, 7}},
      {"a later file holds more", {{1, {1, 2}}, {3, {3, 4}}, {5, {5, 6, 7}}}, {5, 6, 7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    mfix::samples::RunParams run;
    // Empties the list of files to write, so the run holds exactly the files named by the case.
    run.files.clear();
    for (const auto& [file, times] : k.files) {
      run.files.push_back(file);
      run.timesPerFile[file] = times;
    }
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
    const testsupport::OpenedReader opened = testsupport::OpenReader(restart);
    EXPECT_EQ(opened.err, "");
    ASSERT_EQ(opened.reader->GetTimestepCount(), static_cast<int32_t>(k.times.size()));

    // Appends behind what is already there.
    std::vector<double> times = {-1.0};
    opened.reader->GetTimeValues(times);
    std::vector<double> expected = {-1.0};
    // Widening a float to double is exact, so the lists can be compared for equality without a
    // tolerance.
    for (float t : k.times) expected.push_back(t);
    EXPECT_EQ(times, expected);
  }
}

// Files that exist but hold no time records are a valid, empty run: nothing is reported, no file
// is chosen for the times (0), and even the first entry at state 0 has no offset.
TEST(TimeIndex, NoTimeRecordsGiveNoTimes) {
  ScratchDir dir;
  mfix::samples::RunParams run;
  run.files = {1, 2};
  run.times = {};
  const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
  const testsupport::OpenedReader opened = testsupport::OpenReader(restart);
  EXPECT_EQ(opened.err, "");
  EXPECT_EQ(opened.reader->GetTimestepCount(), 0);
  EXPECT_EQ(opened.reader->Index().timeRecordCounts, (std::vector<int32_t>(12, 0)));
  EXPECT_EQ(mfix::FileForTimes(opened.reader->Index().timeRecordCounts), 0);
  EXPECT_EQ(opened.reader->OffsetOf(0, 0), mfix::kNoOffset);
  // The list starts with a value to show that GetTimeValues leaves it untouched when there is
  // nothing to append.
  std::vector<double> times = {2.0};
  opened.reader->GetTimeValues(times);
  EXPECT_EQ(times, (std::vector<double>{2.0}));
}

}  // namespace
