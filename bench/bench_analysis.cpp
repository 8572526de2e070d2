// Speed and memory of `mfixdb average` and `mfixdb stats`, against a floor
// measured in the same run:
//
//   read floor: reading the same arrays straight from the SPx files with
//            one pread() each into one buffer, then swapping the bytes to
//            native floats; files warm in the page cache, as they are for
//            mfixdb.
//   write floor: for average, writing the number of bytes it wrote with
//            one write() into a fresh file in the same folder, from a
//            buffer filled before timing (bench_run.h's FloorWrite); and
//            the flushed write floor, the same then fsync() of the file
//            and its folder, as average flushes what it writes.
//   mfixdb:  the built program as a child process, timed from spawn to exit
//            (so including its start and opening the run; `mfixdb info` on
//            the same run gives that part alone), --jobs 1 and all cores;
//            average with --grid blocks and --grid structured, into a
//            fresh folder each time (deleted, untimed, after each).
//   memory:  the peak resident size of `average` (the child's ru_maxrss)
//            over 5 and over 40 time states.
//
// The average rows give the bytes written, both floors (read + write, read
// + flushed write) and the ratios to them.
//
// The runs: boxes of N^3 cells (boundary layers included) with time states
// of SP1..SP3 (EP_g, P_g, P_star, U_g, V_g, W_g), written once by the
// fixture writer into $MFIX_BENCH_DIR/analysis-N-T (default
// /tmp/mfix-bench) and reused. Speed: N = $MFIX_BENCH_CELLS (default 200)
// with the 20 states the commands read (3.7 GB at 200^3). Memory: N =
// $MFIX_BENCH_MEMORY_CELLS (default 100) with 40 states, so that 40 states
// need not be written at 200^3 (7.7 GB). Figures are medians of
// --repetitions N (default 5) after one warm-up each.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "mfix_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSpeedStates = 20;
constexpr int kMemoryStates = 40;
constexpr int kFiles[] = {1, 2, 3};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_analysis: %s\n", why.c_str());
  std::exit(1);
}

int32_t CellsPerAxis(const char* variable, int32_t otherwise) {
  const char* text = std::getenv(variable);
  return text != nullptr && *text != '\0' ? static_cast<int32_t>(std::atoi(text)) : otherwise;
}

std::string EnsureRun(int32_t n, int kStates) {
  const char* env = std::getenv("MFIX_BENCH_DIR");
  const fs::path dir = fs::path(env != nullptr && *env != '\0' ? env : "/tmp/mfix-bench") /
                       ("analysis-" + std::to_string(n) + "-" + std::to_string(kStates));
  const fs::path stamp = dir / "complete";
  const std::string restart = (dir / "RUN.RES").string();
  if (fs::exists(stamp)) return restart;
  fs::create_directories(dir);
  mfix::samples::RunParams run;
  run.restart.cellsX = run.restart.cellsY = run.restart.cellsZ = n;
  run.files.assign(std::begin(kFiles), std::end(kFiles));
  run.times.clear();
  for (int t = 0; t < kStates; ++t) run.times.push_back(0.05f * t);
  std::fprintf(stderr, "writing the benchmark run %s (%d^3 cells, %d states)...\n", restart.c_str(), n, kStates);
  mfix::samples::WriteRun((dir / "RUN").string(), run);
  std::ofstream(stamp) << "done\n";
  return restart;
}

// Where the arrays of one SPx file are: first record of the time levels,
// records per level, records per array.
struct SpxLayout {
  int fd = -1;
  int64_t recordsPerLevel = 0, recordsPerArray = 0, arrays = 0;
  int64_t Offset(int level, int array) const { return (3 + level * recordsPerLevel + 1 + array * recordsPerArray) * 512; }
};

SpxLayout OpenSpx(const std::string& path, int64_t cells) {
  SpxLayout s;
  s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  uint32_t words[2];
  if (s.fd < 0 || ::pread(s.fd, words, 8, 2 * 512) != 8) Fail(path + ": cannot read");
  s.recordsPerLevel = static_cast<int32_t>(__builtin_bswap32(words[1]));
  s.recordsPerArray = (cells + 127) / 128;
  s.arrays = (s.recordsPerLevel - 1) / s.recordsPerArray;
  return s;
}

// The floor: every array of `files` at levels [0, states), one pread each,
// then swapped to floats. Returns seconds.
double Floor(const std::vector<SpxLayout>& files, int states, int64_t cells, int arraysPerFile) {
  std::vector<uint32_t> buffer(static_cast<size_t>(cells));
  std::vector<float> values(static_cast<size_t>(cells));
  const auto start = Clock::now();
  double sink = 0;
  for (int t = 0; t < states; ++t)
    for (const SpxLayout& f : files)
      for (int a = 0; a < std::min<int64_t>(f.arrays, arraysPerFile); ++a) {
        const size_t bytes = static_cast<size_t>(cells) * 4;
        if (::pread(f.fd, buffer.data(), bytes, f.Offset(t, a)) != static_cast<ssize_t>(bytes)) Fail("short read");
        for (size_t c = 0; c < buffer.size(); ++c) values[c] = std::bit_cast<float>(__builtin_bswap32(buffer[c]));
        sink += values[buffer.size() / 2];
      }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (sink == 12345.678) std::puts("");
  return s;
}

// mfixdb with `args`, timed, its peak memory measured.
mfixbench::ChildRun Run(const std::vector<std::string>& args) {
  std::vector<std::string> words = {MFIXDB_PATH};
  words.insert(words.end(), args.begin(), args.end());
  try {
    return mfixbench::RunQuietly(std::move(words));
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
}

void Clear(const fs::path& dir) {
  try {
    mfixbench::ClearFolder(dir);
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  for (int a = 1; a + 1 < argc; ++a)
    if (std::string(argv[a]) == "--repetitions") repetitions = std::max(1, std::atoi(argv[a + 1]));
  const int32_t n = CellsPerAxis("MFIX_BENCH_CELLS", 200);
  const int64_t cells = int64_t{n} * n * n;
  const std::string restart = EnsureRun(n, kSpeedStates);
  const fs::path out = fs::path(restart).parent_path() / "average-out";
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<SpxLayout> all;
  for (int f : kFiles) all.push_back(OpenSpx(mfix::samples::SpxPath(restart, f), cells));
  const std::vector<SpxLayout> sp1 = {all[0]};

  std::printf("run: %s, %d^3 = %lld cells, %d time states; medians of %d\n", restart.c_str(), n,
              static_cast<long long>(cells), kSpeedStates, repetitions);
  const double open = mfixbench::MedianOfRuns(repetitions, [&] { return Run({"info", restart}).seconds; });
  std::printf("opening the run (mfixdb info)            %8.3f s\n", open);

  // First: a child's peak resident size counts its parent's from before
  // its exec (posix_spawn), and the floor's buffers below are large.
  const int32_t m = CellsPerAxis("MFIX_BENCH_MEMORY_CELLS", 100);
  const std::string memoryRun = EnsureRun(m, kMemoryStates);
  for (const char* times : {"0:4", "0:39"}) {
    const mfixbench::ChildRun c = Run({"average", memoryRun, out.string(), "--var", "EP_g", "--times", times, "-q", "-j", "1"});
    std::printf("average EP_g --times %-5s -j 1 (%d^3 cells): peak resident %7.1f MiB\n", times, m, c.peakKiB / 1024.0);
  }
  const double floorEp = mfixbench::MedianOfRuns(repetitions, [&] { return Floor(sp1, 20, cells, 1); });
  std::printf("read floor: 20 EP_g arrays, pread + swap %8.3f s\n", floorEp);
  for (const char* grid : {"blocks", "structured"}) {
    int64_t bytes = 0;
    for (const std::string& jobs : {std::string("1"), cores}) {
      const double seconds = mfixbench::MedianOfRuns(repetitions, [&] {
        const double s = Run({"average", restart, out.string(), "--var", "EP_g", "--times", "0:19", "-q", "-j", jobs,
                              "--grid", grid})
                             .seconds;
        bytes = mfixbench::FolderBytes(out);
        Clear(out);
        return s;
      });
      const mfixbench::FloorBuffer buffer(static_cast<size_t>(bytes));
      const fs::path floorDir = out.parent_path() / "floor-out";
      auto floorWrite = [&](bool flush) {
        return mfixbench::MedianOfRuns(repetitions, [&] {
          const double s = mfixbench::FloorWrite(buffer, floorDir, flush);
          Clear(floorDir);
          return s;
        });
      };
      const double write = floorWrite(false), flushed = floorWrite(true);
      std::printf("average EP_g, 20 states, --grid %-10s --jobs %-3s %8.3f s; writes %.0f MB; floor %.3f s (read %.3f "
                  "+ write %.3f) ratio %.2f; flushed floor %.3f s (write %.3f) ratio %.2f\n",
                  grid, jobs.c_str(), seconds, static_cast<double>(bytes) / 1e6, floorEp + write, floorEp, write,
                  seconds / (floorEp + write), floorEp + flushed, flushed, seconds / (floorEp + flushed));
    }
  }

  const double floorAll = mfixbench::MedianOfRuns(repetitions, [&] { return Floor(all, 20, cells, 1 << 20); });
  const double stats1 = mfixbench::MedianOfRuns(repetitions, [&] {
    return Run({"stats", restart, "--times", "0:19", "-q", "-j", "1"}).seconds;
  });
  const double statsN = mfixbench::MedianOfRuns(repetitions, [&] {
    return Run({"stats", restart, "--times", "0:19", "-q", "-j", cores}).seconds;
  });
  std::printf("floor: every array of 20 states          %8.3f s\n", floorAll);
  std::printf("stats, every variable, 20 states, -j 1   %8.3f s   ratio %.2f\n", stats1, stats1 / floorAll);
  std::printf("stats, every variable, 20 states, -j %-3s %8.3f s   ratio %.2f\n", cores.c_str(), statsN,
              statsN / floorAll);

  Clear(out);
  return 0;
}
