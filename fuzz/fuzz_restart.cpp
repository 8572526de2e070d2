// Fuzzes the restart walk alone: the input is one restart file.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "restart.h"

// The path is made on the first call and reused by every later one. The string is never freed, so
// the exit handler can still read it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& path = *new std::string([] {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/mfixfuzz-restart-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(path.c_str()); });
    return pattern;
  }());
  // Mode "wb" truncates, so no tail of a longer earlier input remains.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  mfix::RestartHeader header;
  mfix::ReadRestartHeader(path, header);
  return 0;
}
