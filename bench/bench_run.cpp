/*
 * Prepares the input run the benchmarks read and takes the measurements they compare with: child
 * processes, resident memory and plain file writes. EnsureRun gets the paths from LocateRun, locks
 * the folder, and compares the stamp on disk with one built afresh from the wanted contents and
 * the present file sizes. Equal stamps mean the run is reused. Otherwise the stamp goes first and
 * comes back last, so that it vouches only for a run whose writing ended. The helpers after
 * EnsureRun do not depend on the run.
 */
#include "bench_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "mfix_writer.h"

namespace mfixbench {

namespace fs = std::filesystem;

namespace {

// The shared run: result files 1 to 3, three time states.
const std::vector<int> kFiles = {1, 2, 3};
const std::vector<float> kTimes = {0.0f, 0.5f, 1.0f};

// The files of a run of `states` time states: the shared run's, or for
// another count SP1 alone (EP_g and the other first-file scalars), which
// keeps a longer run's disk use to about a third.
std::vector<int> FilesFor(int states) { return states == 3 ? kFiles : std::vector<int>{1}; }

// Counts other than 3 get steps of 0.2 from zero: 4 states give 0, 0.2, 0.4 and 0.6.
std::vector<float> TimesFor(int states) {
  if (states == 3) return kTimes;
  std::vector<float> times;
  for (int s = 0; s < states; ++s) times.push_back(0.2f * static_cast<float>(s));
  return times;
}

int32_t CellsPerAxis() {
  const char* text = std::getenv("MFIX_BENCH_CELLS");
  if (text == nullptr || *text == '\0') return 200;
  char* end = nullptr;
  // A value too large for a long comes back as LONG_MAX and so fails the range check below; the
  // end pointer catches trailing text such as "200x".
  const long n = std::strtol(text, &end, 10);
  // 1290 cubed is 2,146,689,000, under the int32 limit of 2,147,483,647; 1291 cubed is over it.
  if (*end != '\0' || n < 3 || n > 1290)  // 1290^3 cells still fit an int32 cell total
    throw std::runtime_error(std::string("MFIX_BENCH_CELLS must be an integer in 3..1290, not ") + text);
  return static_cast<int32_t>(n);
}

// The writer's description of a run.
using RunContents = mfix::samples::RunParams;

RunContents ContentsFor(int32_t n, int states) {
  RunContents contents;
  contents.restart.cellsX = contents.restart.cellsY = contents.restart.cellsZ = n;
  contents.files = FilesFor(states);
  contents.times = TimesFor(states);
  return contents;
}

// What the run holds, as the first lines of its stamp.
std::string Description(const RunContents& contents) {
  // This text decides whether a run on disk is reused, so changing any of it makes existing runs
  // be written again. The "default" words are fixed text: a change in the writer's values that
  // keeps the file sizes is noticed only if this text changes too.
  std::ostringstream out;
  out << "mfix benchmark run 1\n";
  out << "cells " << contents.restart.cellsX << ' ' << contents.restart.cellsY << ' ' << contents.restart.cellsZ << '\n';
  out << "version " << contents.restart.versionText << '\n';
  out << "flags default\nvalues default\nfiles";
  for (int f : contents.files) out << ' ' << f;
  out << "\ntimes";
  for (float t : contents.times) out << ' ' << t;
  out << '\n';
  return out.str();
}

std::vector<std::string> RunFiles(const BenchRun& run) {
  std::vector<std::string> files = {run.restartPath};
  for (int f : FilesFor(run.states)) files.push_back(mfix::samples::SpxPath(run.restartPath, f));
  return files;
}

// Cuts the four characters of ".RES", so RUN200.RES has its stamp in RUN200.stamp.
std::string StampPath(const BenchRun& run) { return run.restartPath.substr(0, run.restartPath.size() - 4) + ".stamp"; }

// The sizes come from the files as they are now, so a truncated file gives a text that differs
// from the saved stamp. A missing file gives an empty string, which callers must treat as "no
// run".
std::string ExpectedStamp(const BenchRun& run, const std::string& description) {
  std::ostringstream out;
  out << description;
  for (const std::string& file : RunFiles(run)) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) return {};
    out << "size " << fs::path(file).filename().string() << ' ' << size << '\n';
  }
  return out.str();
}

// A file that cannot be opened reads as empty, the same as an empty one.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Holds an exclusive lock on the run folder, so that two benchmark
// programs started together do not write the run at the same time.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) {
    fd_ = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Blocks until the other holder is done; closing the descriptor in the destructor releases the
    // lock. The .lock file itself stays in the folder.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

BenchRun LocateRun(int states, int32_t cellsPerAxis) {
  if (states < 2) throw std::runtime_error("a benchmark run needs at least 2 time states");
  // Zero passes here because it means "take the environment's count", which CellsPerAxis checks
  // itself.
  if (cellsPerAxis != 0 && (cellsPerAxis < 3 || cellsPerAxis > 1290))
    throw std::runtime_error("a benchmark run has 3..1290 cells per axis, not " + std::to_string(cellsPerAxis));
  BenchRun run;
  run.states = states;
  const char* dir = std::getenv("MFIX_BENCH_DIR");
  run.dir = (dir != nullptr && *dir != '\0') ? dir : "/tmp/mfix-bench";
  run.cellsPerAxis = cellsPerAxis != 0 ? cellsPerAxis : CellsPerAxis();
  // The first factor is widened so that the whole product is computed in 64 bits.
  run.cells = int64_t{run.cellsPerAxis} * run.cellsPerAxis * run.cellsPerAxis;
  std::string name = "RUN" + std::to_string(run.cellsPerAxis);
  // The count is part of the name, so runs of different lengths sit side by side: 200 cells give
  // RUN200 for 3 states and RUN200T40 for 40.
  if (states != 3) name += 'T' + std::to_string(states);
  run.restartPath = run.dir + "/" + name + ".RES";
  return run;
}

BenchRun EnsureRun(int states, int32_t cellsPerAxis) {
  BenchRun run = LocateRun(states, cellsPerAxis);
  std::error_code ec;
  fs::create_directories(run.dir, ec);
  if (ec) throw std::runtime_error("cannot create " + run.dir + ": " + ec.message());
  // Taken before the stamp is read: a second program waits here, then finds the finished run and
  // reuses it.
  FolderLock lock(run.dir);

  const RunContents contents = ContentsFor(run.cellsPerAxis, states);
  const std::string description = Description(contents);
  const std::string stamp = StampPath(run);
  const std::string found = ReadWhole(stamp);
  // The emptiness test matters: with no stamp and a run file missing, both strings are empty and
  // would compare equal.
  if (!found.empty() && found == ExpectedStamp(run, description)) return run;

  std::fprintf(stderr, "writing the benchmark run %s (%lld cells) ...\n", run.restartPath.c_str(),
               static_cast<long long>(run.cells));
  const auto start = std::chrono::steady_clock::now();
  // Removed before the run files are touched, so an interrupted write leaves no old stamp beside
  // half-written files.
  fs::remove(stamp, ec);
  const std::string base = run.restartPath.substr(0, run.restartPath.size() - 4);
  mfix::samples::WriteRun(base, contents);
  const std::string written = ExpectedStamp(run, description);
  if (written.empty()) throw std::runtime_error("the run in " + run.dir + " was not written whole");
  {
    // Written under another name and closed at the end of this block, then renamed, so the stamp
    // appears under its real name only when complete.
    std::ofstream out(stamp + ".tmp", std::ios::binary | std::ios::trunc);
    out << written;
    if (!out.flush()) throw std::runtime_error("cannot write " + stamp);
  }
  fs::rename(stamp + ".tmp", stamp, ec);
  if (ec) throw std::runtime_error("cannot write " + stamp + ": " + ec.message());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "wrote it in %.1f s\n", seconds);
  return run;
}

int64_t StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  // The colon makes the match cover the whole field name. A line "VmHWM: 2048 kB" gives 2048 *
  // 1024 = 2097152.
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::istringstream words(line.substr(prefix.size()));
    int64_t kib = -1;
    std::string unit;
    words >> kib >> unit;
    if (kib < 0 || unit != "kB") return -1;
    return kib * 1024;
  }
  return -1;
}

bool ResetPeakResident() {
  // Writing 5 to clear_refs resets VmHWM to VmRSS (Linux 4.0 and later).
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

ChildRun RunQuietly(std::vector<std::string> words) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must stay unchanged until the spawn
  // below.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn does not search PATH, so words[0] has to be a path to the program.
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot run " + line + ": " + std::strerror(error));
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child; getrusage for children would give the largest peak
  // of all those waited for so far.
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed for " + line);
  ChildRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  // A child ended by a signal counts as failed too. The message shows the raw wait status, so exit
  // code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed (status " + std::to_string(status) + "): " + line);
  return run;
}

FloorBuffer::FloorBuffer(size_t size) : size_(size) {
  // Rounds up to whole pieces: 100 MiB maps 128 MiB, while size() still reports 100 MiB. A size of
  // 0 maps nothing, which mmap refuses, so the constructor throws.
  mapped_ = (size + kPiece - 1) / kPiece * kPiece;
  const int fd = ::memfd_create("bench floor", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kPiece)) != 0) throw std::runtime_error("cannot make the floor's buffer");
  // Reserves one unbroken address range first; the MAP_FIXED mappings then replace it piece by
  // piece without landing on other memory.
  data_ = static_cast<char*>(::mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (data_ == MAP_FAILED) throw std::runtime_error("cannot map " + std::to_string(mapped_) + " bytes for the floor");
  for (size_t at = 0; at < mapped_; at += kPiece)
    if (::mmap(data_ + at, kPiece, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED)
      throw std::runtime_error("cannot map the floor's buffer");
  ::close(fd);
  // Filling the first piece fills them all, since every mapping shows the same memfd pages.
  std::memset(data_, 0x5a, kPiece);
}

FloorBuffer::~FloorBuffer() { ::munmap(data_, mapped_); }

double FloorWrite(const FloorBuffer& buffer, const fs::path& dir, bool flush) {
  fs::create_directories(dir);
  const std::string path = (dir / "floor.bin").string();
  const auto fail = [&](const char* what) {
    throw std::runtime_error(std::string("cannot ") + what + " " + path + ": " + std::strerror(errno));
  };
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("create");
  size_t done = 0;
  // write() may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n <= 0) fail("write");
    done += static_cast<size_t>(n);
  }
  if (flush) {
    // The folder is synced as well because the new file's name is stored there, not in the file.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (::fsync(fd) != 0 || folder < 0 || ::fsync(folder) != 0) fail("flush");
    ::close(folder);
  }
  if (::close(fd) != 0) fail("write");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ClearFolder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) throw std::runtime_error("cannot delete " + dir.string() + ": " + ec.message());
  // The parent is opened because `dir` is already gone; syncfs needs just some descriptor on the
  // same filesystem.
  const int fd = ::open(dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// Adds up file lengths, not disk blocks, so a sparse file counts in full.
int64_t FolderBytes(const fs::path& dir) {
  int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
  return bytes;
}

}  // namespace mfixbench
