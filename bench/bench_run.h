#pragma once
// The large run the benchmarks read, written once by the fixture writer and
// kept in a folder for later runs of the benchmarks.
//
// Folder: $MFIX_BENCH_DIR, else /tmp/mfix-bench. Cells per axis (boundary
// layers included): $MFIX_BENCH_CELLS, else 200. The run is reused when its
// stamp file names the same contents and every file has the size recorded
// in the stamp; otherwise it is written anew.
//
// The shared run, RUNn.RES, has 3 time states in SP1 to SP3. A run of
// another number S of time states, RUNnTS.RES, has SP1 alone (for
// benchmarks of one variable over more time states).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mfixbench {

struct BenchRun {
  std::string dir;
  std::string restartPath;
  int32_t cellsPerAxis = 0;
  int64_t cells = 0;  // cellsPerAxis cubed
  int states = 3;
};

// The median of some timings (the upper one of an even count).
inline double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The median of `repetitions` calls of fn(), which returns seconds, after
// one call that warms caches and is not counted.
template <typename Fn>
double MedianOfRuns(int repetitions, Fn&& fn) {
  fn();
  std::vector<double> s;
  for (int r = 0; r < repetitions; ++r) s.push_back(fn());
  return Median(std::move(s));
}

// The wall-clock seconds fn() takes.
template <typename Fn>
double Seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where the run of `states` time states and `cellsPerAxis` cells per axis
// (0: $MFIX_BENCH_CELLS, else 200) is, or will be; writes nothing.
BenchRun LocateRun(int states = 3, int32_t cellsPerAxis = 0);

// LocateRun(states, cellsPerAxis), after writing the run unless a matching
// one is there. Throws std::runtime_error when the folder cannot be used.
BenchRun EnsureRun(int states = 3, int32_t cellsPerAxis = 0);

// A field of /proc/self/status given in kB ("VmRSS", "VmHWM"), in bytes;
// -1 when it cannot be read.
int64_t StatusBytes(const char* field);

// Resets the peak resident size (VmHWM) to the current one. False when the
// kernel does not allow it.
bool ResetPeakResident();

// A program run to its end with standard input and output on /dev/null
// (standard error stays ours): the wall-clock seconds from start to exit and
// its peak resident size.
struct ChildRun {
  double seconds = 0;
  long peakKiB = 0;
};
// Runs words[0] with the rest as arguments; throws std::runtime_error, naming
// the command, when it cannot start or does not exit with status 0.
ChildRun RunQuietly(std::vector<std::string> words);

// The floor of writing a program's output: the bytes it writes, written
// from a buffer filled before timing with one write() call (the kernel
// takes at most 2 GiB - 4 KiB per call, so a bigger total takes the few
// calls that needs), into one new file in a fresh folder.
//
// The buffer: `size` bytes of address space that repeat one 64 MiB piece
// of memory, mapped over and over. The copy into the page cache reads as
// many bytes as a buffer of the full size would (and more than any cache
// holds), but the floor does not hold gigabytes of memory the program does
// not: the kernel's dirty-page limits are a share of the memory available,
// so a full-size buffer would throttle the floor sooner. Every mapping is
// populated (MAP_POPULATE) before timing: otherwise the write() itself
// takes a page fault for every 4 KiB of every mapping but the first, which
// the program, writing from memory it has filled, does not, and the floor
// would be slower than the kernel's copy. Throws std::runtime_error.
class FloorBuffer {
 public:
  static constexpr size_t kPiece = size_t{64} << 20;
  explicit FloorBuffer(size_t size);
  ~FloorBuffer();
  FloorBuffer(const FloorBuffer&) = delete;
  FloorBuffer& operator=(const FloorBuffer&) = delete;
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0, mapped_ = 0;
};

// One file of buffer.size() bytes in the folder `dir` (made if missing),
// flushed to the disk with its folder when `flush`; returns the seconds of
// open, write (and fsync) and close. Throws std::runtime_error.
double FloorWrite(const FloorBuffer& buffer, const std::filesystem::path& dir, bool flush = false);

// Deletes `dir` and flushes what is still dirty on its filesystem
// (syncfs), so that the next measurement starts without the dirty pages of
// the one before. Throws std::runtime_error.
void ClearFolder(const std::filesystem::path& dir);

// The bytes of the regular files under `dir`.
int64_t FolderBytes(const std::filesystem::path& dir);

}  // namespace mfixbench
