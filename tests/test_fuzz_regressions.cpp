// Replays the fuzz inputs that once crashed, hung or ran out of memory.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_input.h"
#include "host_client.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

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
    if (kAddressSanitizer) {
      testing::internal::CaptureStderr();
      testsupport::AskEverything(restart);
      testing::internal::GetCapturedStderr();
    } else {
      // In a child limited to 512 MiB more address space than it has.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::ifstream status("/proc/self/status");
        long vmKb = 0;
        for (std::string line; std::getline(status, line);)
          if (line.rfind("VmSize:", 0) == 0) vmKb = std::stol(line.substr(7));
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(vmKb) * 1024 + (512u << 20);
        setrlimit(RLIMIT_AS, &limit);
        if (!std::freopen((dir / "stderr").c_str(), "w", stderr)) _exit(4);
        testsupport::AskEverything(restart);
        std::fflush(stderr);
        _exit(testing::Test::HasFailure() ? 5 : 0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      // Refused or read from what the files hold, never by running out of memory.
      std::ifstream errors(dir.path() / "stderr");
      const std::string messages((std::istreambuf_iterator<char>(errors)), {});
      EXPECT_EQ(messages.find("memory"), std::string::npos) << messages;
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
