// Replays the fuzz inputs that once crashed, hung or ran out of memory.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fuzz_input.h"
#include "host_client.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Writes the files of one fuzz input into `dir`; returns the restart path.
std::string Unpack(const fs::path& input, const fs::path& dir) {
  std::ifstream in(input, std::ios::binary);
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
  const std::string base = (dir / "RUN").string();
  for (const auto& file : fuzzinput::Split(data.data(), data.size()))
    std::ofstream(base + fuzzinput::Extension(file.tag), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
  return base + ".RES";
}

TEST(FuzzRegressions, EveryReproducerOpensWithinBoundedMemory) {
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(MFIX_REGRESSIONS_DIR)) {
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    testsupport::ScratchDir dir;
    const std::string restart = Unpack(entry.path(), dir.path());
    const testsupport::ChildOutcome outcome = testsupport::RunInChild(
        [&] {
          testsupport::AskEverything(restart);
          return testing::Test::HasFailure() ? 5 : 0;
        },
        testsupport::OpeningBudget(static_cast<int64_t>(entry.file_size())), 120);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
    // Refused or read from what the files hold, never by running out of memory.
    EXPECT_EQ(outcome.err.find("memory"), std::string::npos) << outcome.err;
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
