#include "outfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "failure.h"
#include "standard_output.h"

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

// This process's descriptor that `path` stands for through /proc/PID/fd
// (as /dev/stdout and /dev/fd/N do), or -1: the links are followed one by
// one, the folders on the way resolved.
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

int OwnDescriptor(const fs::path& path) {
  const fs::path own = fs::path("/proc") / std::to_string(::getpid()) / "fd";
  fs::path p = path;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    const fs::path parent = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
    const std::string name = p.filename().string();
    if (ec || name.empty()) return -1;
    if (parent == own) {
      int fd = -1;
      const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
      const bool number = error == std::errc() && end == name.data() + name.size();
      return number && fd >= 0 && ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
    }
    const fs::path full = parent / name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    const fs::path target = fs::read_symlink(full, ec);
    if (ec) return -1;
    p = target.is_absolute() ? target : parent / target;
  }
  return -1;
}

// What an output may do with what is under its final name.
struct FinalName {
  enum What { kReplace, kThrough, kRefuse } what = kReplace;
  int descriptor = -1;  // kThrough: this process's descriptor the name stands for
  std::string problem;  // kRefuse: the line
};

FinalName Inspect(const fs::path& path, OutputKind kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};  // nothing there (or the rename says why)
  const bool named = kind == OutputKind::kNamed;
  if (named)
    if (const int fd = OwnDescriptor(path); fd >= 0) return {FinalName::kThrough, fd, ""};
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return {};  // a link to nothing: replaced
  if (S_ISREG(st.st_mode)) return {};
  if (named && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return {FinalName::kThrough, -1, ""};
  const std::string shown = path.string() + ": cannot write: ";
  if (S_ISDIR(st.st_mode)) return {FinalName::kRefuse, -1, shown + ErrnoText(EISDIR)};
  const char* what = S_ISFIFO(st.st_mode)  ? "a named pipe"
                     : S_ISCHR(st.st_mode) ? "a character device"
                     : S_ISBLK(st.st_mode) ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "of an unknown kind";
  return {FinalName::kRefuse, -1, shown + "not a regular file (" + what + "), left as it is"};
}

// All of `text` to `fd`.
bool WriteAll(int fd, const std::string& text, int& error) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

Failure Stopped(const fs::path& path) {
  return Failure(kInterrupted, path.string() + ": interrupted before it was complete; not written");
}

// `path` (a device or a named pipe) opened for writing. A pipe without a
// reader is waited for, as long as no stop signal comes.
int OpenThrough(const fs::path& path) {
  while (true) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO) return -1;
    if (StopRequested()) throw Stopped(path);
    ::usleep(20000);
  }
}

}  // namespace

StagingFolder::StagingFolder(const fs::path& outdir) : outdir_(outdir), signals_(stopped_, true) {}

const fs::path& StagingFolder::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!path_.empty()) return path_;
  RemoveLeftOvers(outdir_);
  std::string pattern = (outdir_ / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw Failure(kBadInput, outdir_.string() + ": cannot write here: " + ErrnoText(errno));
  const fs::path made = pattern;
  // The lock file has its name only once it is locked: another process
  // that finds it unlocked may take the folder for a left-over one.
  lock_ = ::open((made / kNewLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0 ||
      ::rename((made / kNewLockName).c_str(), (made / kLockName).c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(made, ignored);
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
    throw Failure(kBadInput, outdir_.string() + ": cannot write here: " + ErrnoText(error));
  }
  path_ = made;
  return path_;
}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  ::close(lock_);
}

PendingFile::PendingFile(const StagingFolder& staging, fs::path finalPath, OutputKind kind)
    : staging_(staging), final_(std::move(finalPath)), kind_(kind) {
  const FinalName there = Inspect(final_, kind);
  if (there.what == FinalName::kRefuse) throw Failure(kBadInput, there.problem);
  through_ = there.what == FinalName::kThrough;
  descriptor_ = there.descriptor;
  temp_ = through_ ? final_.string() : (staging.path() / final_.filename()).string();
}

PendingFile::~PendingFile() {
  if (!committed_ && !through_) ::unlink(temp_.c_str());
}

void PendingFile::Commit() {
  if (kind_ != OutputKind::kStopRecord && staging_.stopped()) throw Stopped(final_);
  if (!through_) {
    // On the disk before it has its name, and its name before anything
    // that names it is written (the caller's next commit).
    if (const int error = Flush(temp_, false))
      throw Failure(kBadInput, final_.string() + ": cannot write: " + ErrnoText(error));
    if (::rename(temp_.c_str(), final_.c_str()) != 0)
      throw Failure(kBadInput, final_.string() + ": cannot write: " + ErrnoText(errno));
    if (const int error = Flush(FolderOf(final_), true))
      throw Failure(kBadInput, final_.string() + ": cannot write: " + ErrnoText(error));
  }
  committed_ = true;
}

void WriteTextFile(const StagingFolder& staging, const fs::path& path, const std::string& text, OutputKind kind) {
  PendingFile file(staging, path, kind);
  const std::string failed = path.string() + ": cannot write: ";
  if (file.through()) {
    if (kind != OutputKind::kStopRecord && staging.stopped()) throw Stopped(path);
    int error = 0;
    if (file.descriptor() >= 0) {
      if (file.descriptor() == 1) FlushOut();  // what the command printed before comes first
      if (!WriteAll(file.descriptor(), text, error)) throw Failure(kBadInput, failed + ErrnoText(error));
    } else {
      const int fd = OpenThrough(file.temp());
      if (fd < 0) throw Failure(kBadInput, failed + ErrnoText(errno));
      bool ok = WriteAll(fd, text, error);
      if (::close(fd) != 0 && ok && errno != EINTR) ok = false, error = errno;
      if (!ok) throw Failure(kBadInput, failed + ErrnoText(error));
    }
    file.Commit();
    return;
  }
  std::FILE* f = std::fopen(file.temp().c_str(), "wbx");
  if (f == nullptr) throw Failure(kBadInput, failed + ErrnoText(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int error = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) throw Failure(kBadInput, failed + ErrnoText(error));
  file.Commit();
}

bool WrittenThrough(const fs::path& path) { return Inspect(path, OutputKind::kNamed).what == FinalName::kThrough; }

bool IsStandardOutput(const fs::path& path) {
  struct stat out {}, named {};
  return ::fstat(1, &out) == 0 && ::stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
         out.st_ino == named.st_ino;
}

void RemoveFile(const fs::path& path) {
  const FinalName there = Inspect(path, OutputKind::kMade);
  if (there.what == FinalName::kRefuse) throw Failure(kBadInput, there.problem);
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
