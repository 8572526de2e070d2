#pragma once
// The files an export left in a folder: their bytes, and inode and
// modification time to tell a file written again from one left alone.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mfixdb_runner.h"

namespace testsupport {

struct FileState {
  ino_t inode = 0;
  int64_t modified = 0;  // ns
  std::string bytes;
};

// Every file under `dir` (hidden ones too), by its path relative to `dir`.
inline std::map<std::string, FileState> Tree(const fs::path& dir) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    files[fs::relative(entry.path(), dir).string()] = {
        st.st_ino, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec, ReadFile(entry.path())};
  }
  return files;
}

// Same names, same bytes.
inline void ExpectSameFiles(const fs::path& a, const fs::path& b) {
  const auto ta = Tree(a), tb = Tree(b);
  std::vector<std::string> na, nb;
  for (const auto& [name, f] : ta) na.push_back(name);
  for (const auto& [name, f] : tb) nb.push_back(name);
  ASSERT_EQ(na, nb);
  for (const auto& [name, f] : ta) EXPECT_TRUE(f.bytes == tb.at(name).bytes) << name << " differs";
}

// The names under `after` that are new or another file than under `before`.
inline std::vector<std::string> Rewritten(const std::map<std::string, FileState>& before,
                                   const std::map<std::string, FileState>& after) {
  std::vector<std::string> names;
  for (const auto& [name, f] : after) {
    const auto old = before.find(name);
    if (old == before.end() || old->second.inode != f.inode || old->second.modified != f.modified)
      names.push_back(name);
  }
  return names;
}

}  // namespace testsupport
