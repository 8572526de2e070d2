// Every cut of a run, opened through the plug-in and asked for everything:
// a clear message or a reader that serves what is complete, never a crash.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>

#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"
#include "lumMFIXFileFormat.h"
#include "mfix_writer.h"
#include "fixtures.h"
#include "host_client.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::AskEverything;
using testsupport::ScratchDir;
using testsupport::Seen;

// Loads the file byte for byte; the empty braces are the end-of-stream iterator. A file that
// cannot be opened comes back as an empty vector.
std::vector<char> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces the file with the first n bytes of the buffer, so n must not exceed its size. The
// temporary stream closes at the end of the statement, which puts the bytes in the file before a
// reader opens it.
void WriteAll(const fs::path& p, const std::vector<char>& bytes, size_t n) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(n));
}

// Cuts the restart file at every record boundary and at a few points inside
// records. A cut before the end of what the reader walks gives one line on
// standard error naming the file, and an empty run; any later cut gives the
// whole run.
void SweepRestart(const fs::path& sourceRestart, const fs::path& work) {
  const std::vector<char> bytes = ReadAll(sourceRestart);
  const std::string stem = sourceRestart.stem().string();
  const fs::path restart = work / (stem + ".RES");
  for (int n = 1; n <= 11; ++n) {
    const fs::path spx = mfix::samples::SpxPath(sourceRestart.string(), n);
    if (fs::exists(spx)) fs::copy_file(spx, mfix::samples::SpxPath(restart.string(), n), fs::copy_options::overwrite_existing);
  }
  WriteAll(restart, bytes, bytes.size());
  const Seen whole = AskEverything(restart.string());
  ASSERT_GT(whole.cells[0], 0);

  std::vector<size_t> cuts;
  for (size_t at = 0; at < bytes.size(); at += 512) cuts.push_back(at);
  for (size_t at : {size_t{1}, size_t{511}, size_t{1000}, size_t{2000}, bytes.size() / 2 + 3, bytes.size() - 1})
    if (at < bytes.size()) cuts.push_back(at);
  int failed = 0, served = 0;
  for (size_t cut : cuts) {
    WriteAll(restart, bytes, cut);
    testing::internal::CaptureStderr();
    const Seen seen = AskEverything(restart.string());
    const std::string err = testing::internal::GetCapturedStderr();
    if (seen.cells[0] == 0) {
      ++failed;
      ASSERT_EQ(seen.variables, 0) << cut;
      ASSERT_EQ(seen.states, 0) << cut;
      for (vtkIdType c : seen.cells) ASSERT_EQ(c, 0) << cut;
      ASSERT_EQ(err.rfind(restart.string() + ": ", 0), 0u) << "cut " << cut << ": " << err;
      ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      ++served;
      ASSERT_EQ(seen.states, whole.states) << cut;
      ASSERT_EQ(seen.variables, whole.variables) << cut;
      for (int b = 0; b < 4; ++b) ASSERT_EQ(seen.cells[b], whole.cells[b]) << cut;
    }
  }
  EXPECT_GT(failed, 0);
  std::printf("%s: %zu restart cuts, %d unreadable, %d whole\n", stem.c_str(), cuts.size(), failed, served);
}

// Cuts one SPx file in its header, inside a time record and at a record
// boundary: the reader keeps the complete time records only.
void SweepSpx(const fs::path& sourceRestart, const fs::path& work) {
  const std::string stem = sourceRestart.stem().string();
  const fs::path restart = work / (stem + ".RES");
  fs::copy_file(sourceRestart, restart, fs::copy_options::overwrite_existing);
  std::vector<int> present;
  for (int n = 1; n <= 11; ++n) {
    const fs::path spx = mfix::samples::SpxPath(sourceRestart.string(), n);
    if (!fs::exists(spx)) continue;
    fs::copy_file(spx, mfix::samples::SpxPath(restart.string(), n), fs::copy_options::overwrite_existing);
    present.push_back(n);
  }
  const Seen whole = AskEverything(restart.string());
  int count = 0;
  for (int n : present) {
    const fs::path spx = mfix::samples::SpxPath(restart.string(), n);
    const std::vector<char> bytes = ReadAll(spx);
    lumMFIXFileFormat reference(restart.string().c_str());
    const auto& catalog = reference.VariableCatalog();
    int entry = -1;
    for (size_t i = 0; i < catalog.size(); ++i)
      if (catalog.variableFiles[i] == n) entry = static_cast<int>(i);
    if (entry < 0) continue;  // a file that adds no variables
    const int records = reference.Index().timeRecordCounts[n];
    const size_t length = bytes.size() > 1536 && records > 0 ? (bytes.size() - 1536) / records : 512;
    struct Cut {
      size_t at;
      int complete;
    };
    std::vector<Cut> cuts = {{0, 0}, {700, 0}, {1028, 0}, {1536, 0}};
    if (records > 0) {
      cuts.push_back({1536 + length / 2, 0});
      cuts.push_back({1536 + length * (records - 1) + 512, records - 1});
      cuts.push_back({1536 + length * (records - 1), records - 1});
    }
    for (const Cut& cut : cuts) {
      if (cut.at > bytes.size()) continue;
      WriteAll(spx, bytes, cut.at);
      testing::internal::CaptureStderr();
      const Seen seen = AskEverything(restart.string());
      lumMFIXFileFormat reader(restart.string().c_str());
      testing::internal::GetCapturedStderr();
      ASSERT_EQ(reader.Index().timeRecordCounts[n], cut.complete) << spx << " cut at " << cut.at;
      ASSERT_EQ(seen.variables, whole.variables);
      ++count;
    }
    WriteAll(spx, bytes, bytes.size());
  }
  std::printf("%s: %d SPx cuts\n", stem.c_str(), count);
}

TEST(TruncationSweep, EveryRunOfTheTable) {
  ScratchDir source, work;
  for (const testfixtures::TableRun& run : testfixtures::RunTable(source.path())) {
    SCOPED_TRACE(run.label);
    SweepRestart(run.restart, work.path());
    SweepSpx(run.restart, work.path());
  }
}

}  // namespace
