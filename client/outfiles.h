#pragma once
// Output files that only ever appear complete. A command writes each file in
// a hidden staging folder of its output folder and renames it into place
// when it is complete; a file already there under the final name (or a
// link) is replaced, never written through. Each file is flushed to the
// disk (fsync) before its rename, and its folder after it: a file that
// names others (a .vtm, a .pvd) is committed after them, so that after a
// power cut it names only files whose data are on the disk.

#include <filesystem>
#include <string>
#include <string_view>

namespace mfixdb {

// OUTDIR/.mfixdb-XXXXXX, private to this process, with a lock file that the
// process holds locked (flock) while the folder lives. Making one first
// removes the staging folders that earlier processes left in OUTDIR and no
// longer hold (they were killed). Removed with whatever is left in it.
class StagingFolder {
 public:
  // Throws Failure.
  explicit StagingFolder(const std::filesystem::path& outdir);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int lock_ = -1;
};

// The name prefix of staging folders.
inline constexpr std::string_view kStagingPrefix = ".mfixdb-";

class PendingFile {
 public:
  // temp() names a file not yet made in `staging`, under the final file
  // name (so no name is longer than the final one): whoever writes it
  // creates it. Files pending at once need distinct final file names.
  PendingFile(const StagingFolder& staging, std::filesystem::path finalPath);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temp() const { return temp_; }
  const std::filesystem::path& finalPath() const { return final_; }
  // Flushes the temporary file to the disk, renames it to its final name and
  // flushes the folder; throws Failure.
  void Commit();

 private:
  std::filesystem::path final_;
  std::string temp_;
  bool committed_ = false;
};

// Writes `text` to `path` through a PendingFile; throws Failure.
void WriteTextFile(const StagingFolder& staging, const std::filesystem::path& path, const std::string& text);

// Removes the file `path` if it is there (a link is removed, not what it
// names), and flushes its folder; throws Failure.
void RemoveFile(const std::filesystem::path& path);

// Creates `dir` (and its parents) if missing and checks that files can be
// made in it; throws Failure naming `shown`.
void MakeOutputFolder(const std::filesystem::path& dir, const std::string& shown);

// A folder made directly inside `parent` (no parents created); an existing
// entry of that name must be a real folder, not a link. Throws Failure.
void MakeSubfolder(const std::filesystem::path& dir);

// A file-name component made of letters, digits, '_', '-' and '.', that
// does not start with a dot; never empty.
std::string SafeName(std::string_view name);

}  // namespace mfixdb
