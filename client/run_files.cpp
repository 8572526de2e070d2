#include "run_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace mfixdb {

namespace fs = std::filesystem;

RunFiles RunFilesOf(const fs::path& restart) {
  RunFiles files;
  std::error_code ec;
  const fs::path folder = restart.has_parent_path() ? restart.parent_path() : fs::path(".");
  const std::string stem = restart.stem().string();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().stem().string() != stem) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    // The change time: a file replaced by another (even one of the same
    // size and modification time) has a new one.
    files.emplace_back(it->path().filename().string(), int64_t{st.st_size},
                       int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace mfixdb
