/*
 * Puts output in place by rename, so the final name does not show a half-written file.
 * WriteTextFile drives a PendingFile: its constructor makes a folder next to the target, the text
 * goes to a file in it, and Commit moves that file over the final name. Leaving before Commit
 * succeeds runs the destructor, which deletes file and folder. A step that fails on the way throws
 * Failure with the system's reason. The remaining functions prepare destination folders and turn
 * free text into file names or XML.
 */
#include "outfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plugin_host.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

PendingFile::PendingFile(fs::path finalPath) : final_(std::move(finalPath)) {
  const std::string name = final_.filename().string();
  // The folder shares the target's parent because rename works only within one file system. For
  // out/a.txt the pattern is out/.a.txt.tmp-XXXXXX.
  const std::string pattern = (final_.parent_path() / ("." + name + ".tmp-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so it needs a writable copy including the final NUL,
  // hence the + 1.
  std::vector<char> folder(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
  if (::mkdtemp(folder.data()) == nullptr)
    throw Failure(kBadInput, final_.parent_path().string() + ": cannot write here: " + ErrnoText(errno));
  folder_ = folder.data();
  temp_ = folder_ + "/" + name;
}

PendingFile::~PendingFile() {
  if (committed_) return;
  ::unlink(temp_.c_str());
  ::rmdir(folder_.c_str());
}

void PendingFile::Commit() {
  if (::rename(temp_.c_str(), final_.c_str()) != 0)
    throw Failure(kBadInput, final_.string() + ": cannot write: " + ErrnoText(errno));
  // Set right after the rename, so the destructor leaves the delivered file's old location alone.
  committed_ = true;
  ::rmdir(folder_.c_str());
}

void WriteTextFile(const fs::path& path, const std::string& text) {
  PendingFile file(path);
  std::FILE* f = std::fopen(file.temp().c_str(), "wb");
  if (f == nullptr) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int error = ok ? 0 : errno;
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up here. An earlier
  // write error keeps its own errno.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(error));
  file.Commit();
}

void MakeOutputFolder(const fs::path& dir, const std::string& shown) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Failure(kBadInput, shown + ": cannot create the folder: " + ec.message());
  if (!fs::is_directory(dir, ec)) throw Failure(kBadInput, shown + ": cannot create the folder: " + ErrnoText(ENOTDIR));
  // Making a file in a folder takes both write and search permission.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw Failure(kBadInput, shown + ": cannot write here: " + ErrnoText(errno));
}

void MakeSubfolder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  const int error = errno;
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder is refused like a plain file, and both
  // are reported as "not a directory".
  if (error == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  throw Failure(kBadInput, dir.string() + ": cannot create the folder: " +
                               ErrnoText(error == EEXIST ? ENOTDIR : error));
}

std::string SafeName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    out += plain ? c : '_';
  }
  // Leading dots go after the replacement: "../a b" becomes ".._a_b", then "_a_b". A name of dots
  // alone ends up empty and becomes "run".
  const size_t start = out.find_first_not_of('.');
  out = start == std::string::npos ? std::string() : out.substr(start);
  return out.empty() ? "run" : out;
}

std::string XmlAttribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace mfixdb
