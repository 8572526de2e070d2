#pragma once
// Output files that only ever appear complete: each is written in a hidden
// temporary folder beside its final name and renamed into place.

#include <filesystem>
#include <string>
#include <string_view>

namespace mfixdb {

class PendingFile {
 public:
  // Creates a private temporary folder beside `finalPath`, where temp()
  // names a file not yet made: whoever writes it creates it. (A file that
  // exists is truncated when opened for writing, and ext4 and XFS then
  // flush all of it to disk when it is closed.) Throws Failure.
  explicit PendingFile(std::filesystem::path finalPath);
  // Removes the temporary file and folder unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temp() const { return temp_; }
  const std::filesystem::path& finalPath() const { return final_; }
  // Renames the temporary file to its final name and removes the folder;
  // throws Failure.
  void Commit();

 private:
  std::filesystem::path final_;
  std::string folder_, temp_;
  bool committed_ = false;
};

// Writes `text` to `path` through a PendingFile; throws Failure.
void WriteTextFile(const std::filesystem::path& path, const std::string& text);

// Creates `dir` (and its parents) if missing and checks that files can be
// made in it; throws Failure naming `shown`.
void MakeOutputFolder(const std::filesystem::path& dir, const std::string& shown);

// A folder made directly inside `parent` (no parents created); an existing
// entry of that name must be a real folder, not a link. Throws Failure.
void MakeSubfolder(const std::filesystem::path& dir);

// A file-name component made of letters, digits, '_', '-' and '.', that
// does not start with a dot; never empty.
std::string SafeName(std::string_view name);

// `text` escaped for a double-quoted XML attribute.
std::string XmlAttribute(std::string_view text);

}  // namespace mfixdb
