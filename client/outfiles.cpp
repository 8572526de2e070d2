#include "outfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "failure.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = ".lock";  // no final name starts with a dot
constexpr const char* kNewLockName = ".lock-new";  // locked before it is renamed to kLockName
// A staging folder without its lock file is one whose process died between
// making the folder and the lock file, or is just making it: the latter
// takes microseconds, so a folder older than this is left over.
constexpr auto kLocklessAge = std::chrono::minutes(1);

// Whether the staging folder `dir` was left by a process that no longer
// runs: its lock file is not locked.
bool LeftOver(const fs::path& dir) {
  const int fd = ::open((dir / kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    std::error_code ec;
    const auto changed = fs::last_write_time(dir, ec);
    return error == ENOENT && !ec && fs::file_time_type::clock::now() - changed > kLocklessAge;
  }
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// fsync of `path`, a file or a folder, as errno (0 when done). A file
// system that cannot flush (EINVAL) has nothing more to give.
int Flush(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (error == EINVAL || error == ENOTSUP) error = 0;
  ::close(fd);
  return error;
}

fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

void RemoveLeftOvers(const fs::path& outdir) {
  std::error_code ec;
  for (fs::directory_iterator it(outdir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (name.rfind(kStagingPrefix, 0) != 0 || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;
    if (!LeftOver(it->path())) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);  // links inside are removed, not followed
  }
}

}  // namespace

StagingFolder::StagingFolder(const fs::path& outdir) {
  RemoveLeftOvers(outdir);
  std::string pattern = (outdir / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw Failure(kBadInput, outdir.string() + ": cannot write here: " + ErrnoText(errno));
  path_ = pattern;
  // The lock file has its name only once it is locked: another process
  // that finds it unlocked may take the folder for a left-over one.
  lock_ = ::open((path_ / kNewLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0 ||
      ::rename((path_ / kNewLockName).c_str(), (path_ / kLockName).c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    if (lock_ >= 0) ::close(lock_);
    throw Failure(kBadInput, outdir.string() + ": cannot write here: " + ErrnoText(error));
  }
}

StagingFolder::~StagingFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  ::close(lock_);
}

PendingFile::PendingFile(const StagingFolder& staging, fs::path finalPath)
    : final_(std::move(finalPath)), temp_((staging.path() / final_.filename()).string()) {}

PendingFile::~PendingFile() {
  if (!committed_) ::unlink(temp_.c_str());
}

void PendingFile::Commit() {
  // On the disk before it has its name, and its name before anything that
  // names it is written (the caller's next commit).
  if (const int error = Flush(temp_, false))
    throw Failure(kBadInput, final_.string() + ": cannot write: " + ErrnoText(error));
  if (::rename(temp_.c_str(), final_.c_str()) != 0)
    throw Failure(kBadInput, final_.string() + ": cannot write: " + ErrnoText(errno));
  committed_ = true;
  if (const int error = Flush(FolderOf(final_), true))
    throw Failure(kBadInput, final_.string() + ": cannot write: " + ErrnoText(error));
}

void WriteTextFile(const StagingFolder& staging, const fs::path& path, const std::string& text) {
  PendingFile file(staging, path);
  std::FILE* f = std::fopen(file.temp().c_str(), "wbx");
  if (f == nullptr) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int error = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(error));
  file.Commit();
}

void RemoveFile(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) {
    // Gone from the disk too, before the files it named are replaced.
    if (const int error = Flush(FolderOf(path), true))
      throw Failure(kBadInput, path.string() + ": cannot remove: " + ErrnoText(error));
  } else if (errno != ENOENT) {
    throw Failure(kBadInput, path.string() + ": cannot remove: " + ErrnoText(errno));
  }
}

void MakeOutputFolder(const fs::path& dir, const std::string& shown) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Failure(kBadInput, shown + ": cannot create the folder: " + ec.message());
  if (!fs::is_directory(dir, ec)) throw Failure(kBadInput, shown + ": cannot create the folder: " + ErrnoText(ENOTDIR));
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw Failure(kBadInput, shown + ": cannot write here: " + ErrnoText(errno));
}

void MakeSubfolder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) {
    // Its name on the disk before the files in it are named elsewhere.
    if (const int error = Flush(FolderOf(dir), true))
      throw Failure(kBadInput, dir.string() + ": cannot create the folder: " + ErrnoText(error));
    return;
  }
  const int error = errno;
  struct stat st {};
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
  const size_t start = out.find_first_not_of('.');
  out = start == std::string::npos ? std::string() : out.substr(start);
  return out.empty() ? "run" : out;
}

}  // namespace mfixdb
