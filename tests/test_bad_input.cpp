// Damaged and lying files: each is refused with a one-line message naming
// the file and what went wrong, nothing outside the file is read, and no
// count is believed before the file is known to hold what it claims.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vtkDataArray.h>

#include "byteorder.h"
#include "catalog.h"
#include "child_process.h"
#include "fixtures.h"
#include "lumDatabaseMetaData.h"
#include "lumMFIXFileFormat.h"
#include "mfix_writer.h"
#include "open_reader.h"
#include "restart.h"
#include "spx.h"
#include "support.h"
#include "timeindex.h"

namespace {

using testsupport::ScratchDir;
using Info = mfix::samples::RestartLayoutInfo;

mfix::samples::RestartParams ValidRun() { return testfixtures::UnevenRun("RES = 01.8", true); }

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutWord(std::vector<unsigned char>& bytes, int64_t record, int word, int32_t value) {
  mfix::StoreBigEndian(bytes.data() + record * 512 + 4 * word, value);
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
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
      {"huge cell total of two billion", SetWord(Dimension, kCellTotal, 2000000000), "ends inside the cell flags"},
      {"huge cells along x of 2^30", SetWord(Dimension, kCellsX, 1 << 30), "ends inside the x cell widths"},
      {"huge solids phases of 10^8", SetWord(Dimension, kPhases, 100000000), "claims 100000000 solids phases"},
      {"huge table A of 2^30", SetWord(Dimension, kTableA, 1 << 30), "ends inside table A"},
  };
}

// Writes the valid run's restart file with one damage; returns its records.
int64_t WriteDamaged(const std::string& path, const Damage& d) {
  Info info;
  std::vector<unsigned char> bytes = mfix::samples::RestartBytes(ValidRun(), &info);
  d.apply(bytes, info);
  WriteBytes(path, bytes);
  return static_cast<int64_t>(bytes.size()) / 512;
}

mfix::RestartResult ReadDamaged(const std::string& path, const Damage& d, mfix::RestartHeader& h,
                                int64_t* fileRecords = nullptr) {
  const int64_t records = WriteDamaged(path, d);
  if (fileRecords) *fileRecords = records;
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
  const Info info = mfix::samples::RestartLayout(ValidRun());
  const int64_t last = info.turbulenceRecord + 1;  // 1-based, and the partial record counts
  mfix::RestartHeader h;
  const Damage cut = {"", CutTo([](const Info& i) { return i.turbulenceRecord * 512 + 300; }), ""};
  EXPECT_EQ(ReadDamaged(path, cut, h).message, path + ": ends inside the turbulence record (record " +
                                                   std::to_string(last) + " of " + std::to_string(last) +
                                                   ")");
}

int64_t FolderBytes(const std::filesystem::path& dir) {
  int64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) total += static_cast<int64_t>(entry.file_size());
  return total;
}

// Opening any run needs memory bounded by its files: at most
// testsupport::OpeningBudget (four times the bytes of its files plus
// 64 MiB), whatever its counts claim. Each input is opened as a host opens
// it (reader, times, metadata) in a child process whose address space is
// limited to that budget; its resident peak is compared with it too.
// Claims a file cannot hold are refused from the file's size, before
// anything of their size is allocated; claims whose product is large (many
// variables times many time states) are served from per-file tables.
TEST(BadInput, OpeningNeedsMemoryBoundedByTheFiles) {
  struct Input {
    std::string what;
    std::function<std::string(const ScratchDir&)> write;  // returns the restart path
    std::string phrase;  // in the one line of a refused run; empty: the run is served
    int32_t states = 0;
    size_t entries = 0;
  };
  std::vector<Input> inputs;
  for (const Damage& d : Damages()) {
    if (!std::string(d.what).starts_with("huge")) continue;
    inputs.push_back({d.what,
                      [d](const ScratchDir& dir) {
                        WriteDamaged(dir / "RUN.RES", d);
                        return dir / "RUN.RES";
                      },
                      d.phrase});
  }
  // Runs of one restart file and SPx files of which the empty ones are
  // written as empty files.
  struct Shape {
    std::string what;
    int32_t phases, gasSpecies, solidsSpecies;
    std::vector<int> files, emptyFiles;
    int32_t timeRecords;
    int32_t states;
    size_t entries;
  };
  const Shape shapes[] = {
      // 400 solids phases of 400 species in a 0.43 MB restart file, an SP1
      // of 1,003 time records and an empty SP7: 160,002 entries by 1,003
      // states. SP7 cannot be what so small a pair of files describes.
      {"160,002 entries in a 0.43 MB restart file by 1,003 states", 400, 1, 400, {1}, {7}, 1003, 1003, 1},
      // 4,002 entries of which 4,001 are in an empty SP7, by 10,000 states.
      {"4,002 entries by 10,000 states", 40, 1, 100, {1}, {7}, 10000, 10000, 4002},
      // A 1 MB restart file claiming 1,000 phases of 2,000 species, all but
      // SP1 empty: 2,008,004 entries claimed, SP7's 2,002,000 left out
      // (up to 1.15 SP6 holds T_g and two solids temperatures).
      {"1,000 phases of 2,000 species, empty SPx files", 1000, 2000, 2000, {1}, {4, 5, 6, 7, 8}, 3, 3,
       1 + 4000 + 1000 + 3 + 1000},
  };
  for (const Shape& shape : shapes) {
    inputs.push_back({shape.what,
                      [shape](const ScratchDir& dir) {
                        mfix::samples::RunParams run;
                        run.restart.versionText = "RES = 01.09";
                        run.restart.cellsX = run.restart.cellsY = run.restart.cellsZ = 1;
                        run.restart.solidsPhaseCount = shape.phases;
                        run.restart.speciesCounts.assign(static_cast<size_t>(shape.phases) + 1, shape.solidsSpecies);
                        run.restart.speciesCounts[0] = shape.gasSpecies;
                        run.restart.tableACount = run.restart.tableBCount = 0;
                        run.restart.tableCCount = run.restart.constantCount = 0;
                        run.files = shape.files;
                        run.times.clear();
                        for (int32_t t = 0; t < shape.timeRecords; ++t)
                          run.times.push_back(0.001f * static_cast<float>(t));
                        const std::string restart = mfix::samples::WriteRun(dir / "BIG", run);
                        for (int n : shape.emptyFiles) WriteBytes(mfix::SpxFileName(restart, n), {});
                        return restart;
                      },
                      "", shape.states, shape.entries});
  }
  // Decks of 16 MiB beside a small run: read as a stream, whatever their
  // text; what cannot be read of them is one line of a few hundred
  // characters.
  const std::pair<const char*, std::string> decks[] = {{"a deck of 16 MiB of =", "="},
                                                       {"a deck of x_min= repeated", "x_min= "},
                                                       {"a deck of one long value", "x_min = 1"}};
  for (const auto& [what, unit] : decks) {
    inputs.push_back({what,
                      [unit](const ScratchDir& dir) {
                        mfix::samples::RunParams run;
                        run.files = {1};
                        const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
                        const size_t bytes = size_t{16} << 20;
                        std::string text;
                        text.reserve(bytes);
                        while (text.size() + unit.size() <= bytes) text += unit;
                        if (unit == "x_min = 1") text.append(bytes - text.size(), '1');
                        std::ofstream(dir / "RUN.mfx", std::ios::binary) << text;
                        return restart;
                      },
                      "", 3, 0});
  }
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.what);
    ScratchDir dir;
    const std::string restart = input.write(dir);
    const int64_t budget = testsupport::OpeningBudget(FolderBytes(dir.path()));
    const testsupport::ChildOutcome outcome = testsupport::RunInChild(
        [&] {
          lumMFIXFileFormat reader(restart.c_str());
          std::vector<double> times;
          reader.GetTimeValues(times);
          lumDatabaseMetaData md;
          reader.PopulateDatabaseMetaData(&md, 0);
          if (reader.GetTimestepCount() != input.states || times.size() != static_cast<size_t>(input.states))
            return 2;
          if (input.entries != 0 && reader.VariableCatalog().size() != input.entries) return 3;
          return 0;
        },
        budget, 120);
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Describe();
    // Refused or read from what the files hold, never by running out of memory.
    EXPECT_EQ(outcome.err.find("memory"), std::string::npos) << outcome.err.substr(0, 2000);
    for (size_t at = 0; at < outcome.err.size();) {
      const size_t end = std::min(outcome.err.find('\n', at), outcome.err.size());
      EXPECT_LE(end - at, 600u) << outcome.err.substr(at, 200);
      at = end + 1;
    }
    if (!input.phrase.empty()) {
      EXPECT_EQ(outcome.err.rfind(restart + ": ", 0), 0u) << outcome.err;
      EXPECT_NE(outcome.err.find(input.phrase), std::string::npos) << outcome.err;
    }
    if (outcome.limited) {
      EXPECT_LE(outcome.peakGrowth, budget);
      std::printf("%s: resident peak +%.1f MiB, budget %.1f MiB\n", input.what.c_str(),
                  static_cast<double>(outcome.peakGrowth) / (1 << 20), static_cast<double>(budget) / (1 << 20));
    }
  }
}

// Opens a run of files 1 to 3 whose SP2 cannot be read, in a child (with a
// watchdog: nothing may wait on what stands under SP2's name): it succeeds
// when the reader opens the run with SP2's variables absent and the times
// of the other files.
testsupport::ChildOutcome OpenWithSp2LeftOut(const std::string& restart) {
  return testsupport::RunInChild(
      [&] {
        lumMFIXFileFormat reader(restart.c_str());
        const mfix::Catalog& c = reader.VariableCatalog();
        const bool asAbsent = c.size() == 5 && c.variableNames[1] == "U_g" && c.spxPresent[1] == 0 &&
                              reader.GetTimestepCount() == 3;
        return asAbsent ? 0 : 2;
      },
      -1, 30);
}

// A named pipe, a device or a folder in place of a run's file: the restart
// file is refused with one line, an SPx file counts as absent with one
// line; nothing waits for a writer that never comes (a watchdog ends a
// child that would).
TEST(BadInput, FilesThatAreNotRegularAreNotRead) {
  struct Kind {
    const char* what;
    std::function<bool(const std::string&)> make;  // puts it in place at the path
  };
  const Kind kinds[] = {
      {"named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"device", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    {
      ScratchDir dir;
      const std::string restart = dir / "RUN.RES";
      ASSERT_TRUE(kind.make(restart));
      const testsupport::ChildOutcome outcome = testsupport::RunInChild(
          [&] {
            lumMFIXFileFormat reader(restart.c_str());
            const bool empty = reader.VariableCatalog().size() == 0 && reader.GetTimestepCount() == 0 &&
                               reader.Header().cellTotal == 0;
            return empty ? 0 : 2;
          },
          -1, 30);
      ASSERT_TRUE(outcome.Succeeded()) << outcome.Describe();
      EXPECT_EQ(outcome.err, restart + ": not a regular file\n");
    }
    {
      ScratchDir dir;
      mfix::samples::RunParams run;
      run.files = {1, 2, 3};
      const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
      const std::string sp2 = mfix::SpxFileName(restart, 2);
      std::filesystem::remove(sp2);
      ASSERT_TRUE(kind.make(sp2));
      const testsupport::ChildOutcome outcome = OpenWithSp2LeftOut(restart);
      ASSERT_TRUE(outcome.Succeeded()) << outcome.Describe();
      EXPECT_EQ(outcome.err, sp2 + ": not a regular file; its variables are left out\n");
    }
  }
}

// An SPx name that is there but does not open, for a reason no permission
// changes (the tests may run as root): the file counts as absent, with one
// line giving the system's reason, as a folder's or a pipe's does.
TEST(BadInput, SpxNamesThatDoNotOpenSayWhy) {
  struct Kind {
    const char* what;
    std::function<void(const std::string& restart, const std::string& sp2)> make;
    std::string reason;
  };
  const Kind kinds[] = {
      {"a link to nothing", [](const std::string&, const std::string& p) { ::symlink("RUN.nowhere", p.c_str()); },
       "No such file or directory (a link to nothing)"},
      {"a loop of links",
       [](const std::string&, const std::string& p) {
         ::symlink((p + ".b").c_str(), p.c_str());
         ::symlink(p.c_str(), (p + ".b").c_str());
       },
       "Too many levels of symbolic links"},
      {"a link into a file as if a folder",
       [](const std::string& restart, const std::string& p) { ::symlink((restart + "/SP2").c_str(), p.c_str()); },
       "Not a directory"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    ScratchDir dir;
    mfix::samples::RunParams run;
    run.files = {1, 2, 3};
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
    const std::string sp2 = mfix::SpxFileName(restart, 2);
    std::filesystem::remove(sp2);
    kind.make(restart, sp2);
    const testsupport::ChildOutcome outcome = OpenWithSp2LeftOut(restart);
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Describe();
    EXPECT_EQ(outcome.err, sp2 + ": cannot open: " + kind.reason + "; its variables are left out\n");
  }
}

// What a reader serves for a run: the one line of its opening, its times,
// and which entries come out all NaN at the first state.
struct Served {
  std::vector<std::string> lines;
  int32_t states = 0;
  int timesFile = 0;  // the file the times came from
  std::vector<double> times;
  std::vector<std::string> undefined;  // scalar entries delivered as NaN at state 0
  bool firstValuesRight = true;        // the others hold their array's value at the first Fluid cell
};

// `writerValues`: the run was made by our writer, whose values are known.
Served Serve(const std::string& restart, int state = 0, bool writerValues = true) {
  testsupport::OpenedReader opened = testsupport::OpenReader(restart);
  lumMFIXFileFormat& reader = *opened.reader;
  Served served;
  served.lines = testsupport::Lines(opened.err);
  served.states = reader.GetTimestepCount();
  served.timesFile = reader.Index().timesFile;
  reader.GetTimeValues(served.times);
  const mfix::Catalog& c = reader.VariableCatalog();
  const std::vector<int32_t>& flags = reader.Header().cellFlags;
  const auto first = std::find_if(flags.begin(), flags.end(), mfix::IsFluidFlag) - flags.begin();
  testing::internal::CaptureStderr();  // reads of what is not there say so; not looked at here
  for (size_t j = 0; j < c.size(); ++j) {
    if (c.variableKinds[j] != mfix::kScalar) continue;
    vtkDataArray* values = reader.GetVar(state, 0, c.variableNames[j].c_str());
    bool allNaN = values->GetNumberOfTuples() > 0;
    for (vtkIdType i = 0; i < values->GetNumberOfTuples(); ++i) allNaN = allNaN && std::isnan(values->GetTuple1(i));
    if (allNaN) {
      served.undefined.push_back(c.variableNames[j]);
    } else if (writerValues && values->GetNumberOfTuples() > 0) {
      const int file = c.variableFiles[j];
      const int record = reader.Index().timeMaps[file][state];
      const float want = mfix::samples::DefaultValue(file, reader.Index().indexInFile[j], record - 1, static_cast<int>(first));
      if (static_cast<float>(values->GetTuple1(0)) != want) served.firstValuesRight = false;
    }
    values->Delete();
  }
  testing::internal::GetCapturedStderr();
  return served;
}

// The times of every file of the run below.
std::vector<float> Hundredths(int records = 21) {
  std::vector<float> t;
  for (int r = 0; r < records; ++r) t.push_back(0.01f * static_cast<float>(r));
  return t;
}
std::vector<double> Widened(const std::vector<float>& t) { return {t.begin(), t.end()}; }

// `text` at the start of the file, in place of as many bytes.
void PutText(const std::string& path, const std::string& text) {
  std::vector<unsigned char> bytes = ReadBytes(path);
  std::copy(text.begin(), text.end(), bytes.begin());
  WriteBytes(path, bytes);
}

void PatchWord(const std::string& path, int64_t offset, int32_t value) {
  std::vector<unsigned char> bytes = ReadBytes(path);
  mfix::StoreBigEndian(bytes.data() + offset, value);
  WriteBytes(path, bytes);
}

// SPx files that disagree with the restart file, or whose header or times
// cannot be believed: the file's entries are delivered as NaN, its time
// records count for nothing, one line at open names the file and what is
// wrong, and the times come from the next usable file (the first with the
// most time records). A file cut short is served as far as it goes, with
// its line.
TEST(BadInput, SpxFilesThatDisagreeWithTheRestartFileServeNothing) {
  // 289 cells (R = 3): SP1 has B = 4, SP2 7, SP3 10, SPA 19 (six rates).
  mfix::samples::RunParams run;
  run.restart.cellsX = 17;
  run.restart.cellsY = 17;
  run.restart.cellsZ = 1;
  run.restart.reactionRateCount = 6;
  run.files = {1, 2, 3, 10};
  for (int n : run.files) run.timesPerFile[n] = Hundredths();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto rewriteSpx = [&run](int file, std::function<void(mfix::samples::SpxParams&)> edit) {
    return [&run, file, edit](const std::string& restart) {
      mfix::samples::SpxParams p = mfix::samples::SpxParamsFor(run.restart, file, run.timesPerFile[file]);
      edit(p);
      mfix::samples::WriteSpx(mfix::SpxFileName(restart, file), p);
    };
  };
  auto withTime = [&](int record, float value, int file = 1) {
    return rewriteSpx(file, [record, value](mfix::samples::SpxParams& p) { p.times[record - 1] = value; });
  };
  const std::string kLeftOut = "; its variables are left undefined";
  struct Case {
    const char* what;
    std::function<void(const std::string& restart)> damage;
    int lineFile;      // the file the one line names
    std::string line;  // what it says after the name
    std::vector<std::string> undefined;
    int timesFile;
    int32_t states;
  };
  const std::vector<std::string> rates = {"RRates_1", "RRates_2", "RRates_3", "RRates_4", "RRates_5", "RRates_6"};
  const Case cases[] = {
      {"B = 0", rewriteSpx(2, [](mfix::samples::SpxParams& p) { p.overrideB = 0; }), 2,
       "its header gives 0 records per time record, the restart file gives it 7 (2 arrays of 3 records and the "
       "time)" + kLeftOut,
       {"P_g", "P_star"}, 1, 21},
      {"B negative", rewriteSpx(2, [](mfix::samples::SpxParams& p) { p.overrideB = -7; }), 2,
       "its header gives -7 records per time record, the restart file gives it 7 (2 arrays of 3 records and the "
       "time)" + kLeftOut,
       {"P_g", "P_star"}, 1, 21},
      {"100 bytes", rewriteSpx(2, [](mfix::samples::SpxParams& p) { p.truncateToBytes = 100; }), 2,
       "too short for its header (100 bytes)" + kLeftOut, {"P_g", "P_star"}, 1, 21},
      {"cut inside the header words", rewriteSpx(2, [](mfix::samples::SpxParams& p) { p.truncateToBytes = 1028; }), 2,
       "too short for its header (1028 bytes)" + kLeftOut, {"P_g", "P_star"}, 1, 21},
      {"SP1's B alone changed from 4 to 61",
       [](const std::string& restart) { PatchWord(mfix::SpxFileName(restart, 1), 1028, 61); }, 1,
       "its header gives 61 records per time record, the restart file gives it 4 (1 array of 3 records and the "
       "time)" + kLeftOut,
       {"EP_g"}, 2, 21},
      // A file's version line names its own extension ("SP2 = 02.00"): one
      // that names another file is that file's bytes, whatever its header.
      {"SP2's content under SP1's name",
       [](const std::string& restart) {
         std::filesystem::copy_file(mfix::SpxFileName(restart, 2), mfix::SpxFileName(restart, 1),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       1, "its version line \"SP2 = 02.00\" is that of a .SP2 file" + kLeftOut, {"EP_g"}, 2, 21},
      {"SP2 saying it is SP3, its header its own", [](const std::string& restart) { PutText(mfix::SpxFileName(restart, 2), "SP3 = 02.00"); },
       2, "its version line \"SP3 = 02.00\" is that of a .SP3 file" + kLeftOut, {"P_g", "P_star"}, 1, 21},
      {"the restart file under SPA's name",
       [](const std::string& restart) {
         std::filesystem::copy_file(restart, mfix::SpxFileName(restart, 10),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       10, "its version line \"RES = 01.8\" is that of a .RES file" + kLeftOut, rates, 1, 21},
      {"reaction-rate count 1 in the restart file, 6 arrays in SPA",
       [&run](const std::string& restart) {
         mfix::samples::RestartParams one = run.restart;
         one.reactionRateCount = 1;
         mfix::samples::WriteRestart(restart, one);
       },
       10,
       "its header gives 19 records per time record, the restart file gives it 4 (1 array of 3 records and the "
       "time)" + kLeftOut,
       {"RRates_1"}, 1, 21},
      {"a time that is not a number", withTime(2, nan), 1,
       "the time of time record 2 is not a number (nan)" + kLeftOut, {"EP_g"}, 2, 21},
      {"an infinite time", withTime(5, std::numeric_limits<float>::infinity()), 1,
       "the time of time record 5 is not a number (inf)" + kLeftOut, {"EP_g"}, 2, 21},
      {"the undefined marker as a time", withTime(21, static_cast<float>(9.87654321e31)), 1,
       "the time of time record 21 is the undefined marker 9.87654e+31" + kLeftOut, {"EP_g"}, 2, 21},
      {"SP1 cut after 10 of 21 time records",
       rewriteSpx(1, [](mfix::samples::SpxParams& p) { p.truncateToBytes = 1536 + 10 * 4 * 512 + 700; }), 1,
       "holds 10 complete time records of the 21 its header declares; the last is at t = 0.09", {}, 2, 21},
      {"SP1's times out of order", withTime(2, -1.7e38f), 1,
       "the time of time record 2 (-1.7e+38) comes before that of time record 1 (0)" + kLeftOut, {"EP_g"}, 2, 21},
      {"SP3's times out of order", withTime(3, 0.005f, 3), 3,
       "the time of time record 3 (0.005) comes before that of time record 2 (0.01)" + kLeftOut,
       {"U_g", "V_g", "W_g"}, 1, 21},
      {"a time of SP3 that is not a number", withTime(3, nan, 3), 3,
       "the time of time record 3 is not a number (nan)" + kLeftOut, {"U_g", "V_g", "W_g"}, 1, 21},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
    k.damage(restart);
    const Served served = Serve(restart);
    ASSERT_EQ(served.lines.size(), 1u) << testing::PrintToString(served.lines);
    EXPECT_EQ(served.lines[0], mfix::SpxFileName(restart, k.lineFile) + ": " + k.line);
    EXPECT_EQ(served.states, k.states);
    EXPECT_EQ(served.timesFile, k.timesFile);
    EXPECT_EQ(served.times, Widened(Hundredths()));
    EXPECT_EQ(served.undefined, k.undefined);
    EXPECT_TRUE(served.firstValuesRight);
  }

  // A cut file's last record serves the states after it: state 20
  // (t = 0.2) is served by time record 10 (t = 0.09).
  {
    ScratchDir dir;
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
    const Case& cut = *std::find_if(std::begin(cases), std::end(cases), [](const Case& k) {
      return std::string(k.what) == "SP1 cut after 10 of 21 time records";
    });
    cut.damage(restart);
    const Served late = Serve(restart, 20);
    EXPECT_TRUE(late.undefined.empty());
    EXPECT_TRUE(late.firstValuesRight);
    testsupport::OpenedReader opened = testsupport::OpenReader(restart);
    EXPECT_EQ(opened.reader->Index().timeMaps[1][20], 10);
  }

  // A version line that names its own file, in any case, or no file at
  // all, is no damage: the file is served, without a line.
  for (const std::string text : {"sp2 = 02.00", "           ", "MFIX SPX 2"}) {
    SCOPED_TRACE(text);
    ScratchDir dir;
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
    PutText(mfix::SpxFileName(restart, 2), text);
    const Served served = Serve(restart);
    EXPECT_TRUE(served.lines.empty()) << testing::PrintToString(served.lines);
    EXPECT_TRUE(served.undefined.empty()) << testing::PrintToString(served.undefined);
    EXPECT_TRUE(served.firstValuesRight);
  }

  // No usable file left: no time states, and each file has its line.
  {
    ScratchDir dir;
    mfix::samples::RunParams one = run;
    one.files = {1, 2};
    one.timesPerFile[1][3] = nan;
    one.timesPerFile[2][0] = static_cast<float>(9.87654321e31);
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", one);
    const Served served = Serve(restart);
    EXPECT_EQ(served.lines, (std::vector<std::string>{
                                mfix::SpxFileName(restart, 1) + ": the time of time record 4 is not a number (nan)" +
                                    kLeftOut,
                                mfix::SpxFileName(restart, 2) +
                                    ": the time of time record 1 is the undefined marker 9.87654e+31" + kLeftOut}));
    EXPECT_EQ(served.states, 0);
    EXPECT_TRUE(served.times.empty());
  }
}

// The same damage done to a run written by MFIX itself.
TEST(BadInput, RealRunsThatDisagreeWithTheirSpxFilesServeNothing) {
  SKIP_WITHOUT_REAL_RUNS();
  const std::filesystem::path source = testsupport::RealRunsDir() / "fluid_bed_2d";
  if (!std::filesystem::exists(source / "FB2D.RES")) GTEST_SKIP() << "no FB2D among the runs MFIX wrote; skipping";
  const nlohmann::json truth = testsupport::ReadTruth(source);
  // 1-based record of the reaction-rate count in the restart file.
  const int64_t ratesRecord = truth.at("RES").at("record_numbers_used (1-based)").at("nRR").get<int64_t>();
  ASSERT_EQ(truth.at("RES").at("nRR").get<int>(), 0);
  const std::vector<double> times = truth.at("SPx").at("SP2").at("times_float32").get<std::vector<double>>();
  struct Case {
    const char* what;
    std::function<void(const std::string& restart)> damage;
    int lineFile;
    std::string line;
    std::vector<std::string> undefined;
  };
  const Case cases[] = {
      {"reaction-rate count 0 made 1",
       [ratesRecord](const std::string& restart) { PatchWord(restart, (ratesRecord - 1) * 512, 1); }, 10,
       "its header gives 1 records per time record, the restart file gives it 4 (1 array of 3 records and the "
       "time)",
       {"RRates_1"}},
      {"SP2's content under SP1's name",
       [](const std::string& restart) {
         std::filesystem::copy_file(mfix::SpxFileName(restart, 2), mfix::SpxFileName(restart, 1),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       1, "its version line \"SP2 = 02.00\" is that of a .SP2 file", {"EP_g"}},
      // SP6 of this run holds two arrays, as SP2 does: its header agrees,
      // and only the version line tells pressures from temperatures.
      {"SP2's content under SP6's name",
       [](const std::string& restart) {
         std::filesystem::copy_file(mfix::SpxFileName(restart, 2), mfix::SpxFileName(restart, 6),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       6, "its version line \"SP2 = 02.00\" is that of a .SP2 file; its variables are left undefined",
       {"T_g", "T_s_1"}},
      {"SP1's B changed from 4 to 61",
       [](const std::string& restart) { PatchWord(mfix::SpxFileName(restart, 1), 1028, 61); }, 1,
       "its header gives 61 records per time record, the restart file gives it 4", {"EP_g"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(source))
      if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
    const std::string restart = dir / "FB2D.RES";
    k.damage(restart);
    const Served served = Serve(restart, 3, false);
    ASSERT_EQ(served.lines.size(), 1u) << testing::PrintToString(served.lines);
    EXPECT_EQ(served.lines[0].rfind(mfix::SpxFileName(restart, k.lineFile) + ": " + k.line, 0), 0u)
        << served.lines[0];
    EXPECT_EQ(served.states, 21);
    ASSERT_EQ(served.times.size(), times.size());
    for (size_t t = 0; t < times.size(); ++t)
      EXPECT_EQ(static_cast<float>(served.times[t]), static_cast<float>(times[t])) << "time " << t;
    EXPECT_EQ(served.undefined, k.undefined);
  }
}

// An array cut short: the values before the cut are delivered, every one
// after it (including the one cut in half) is NaN.
TEST(BadInput, AnArrayCutShortEndsInNaN) {
  ScratchDir dir;
  const std::string path = dir / "RUN.SP1";
  mfix::samples::SpxParams file;
  file.scalars = 1;
  file.cellTotal = 300;  // R = 3
  file.times = {0.0f};
  file.truncateToBytes = 4 * 512 + 4 * 200 + 2;
  mfix::samples::WriteSpx(path, file);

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
      EXPECT_EQ(values[k], mfix::samples::DefaultValue(1, 0, 0, c)) << "cell " << c;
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
  EXPECT_EQ(few[9], mfix::samples::DefaultValue(1, 0, 0, 9));
}

}  // namespace
