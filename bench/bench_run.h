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

}  // namespace mfixbench
