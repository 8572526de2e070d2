// Speed and memory of `mfixdb bubbles`, against a floor measured in the
// same run:
//
//   floor:   reading EP_g at every state straight from the SP1 file with one
//            pread() each into one buffer, then swapping the bytes to native
//            floats; the file warm in the page cache, as it is for mfixdb.
//   mfixdb:  `mfixdb bubbles` as a child process, timed from spawn to exit
//            (its start and the opening of the run included), --jobs 1 and
//            all cores, the JSON to /dev/null; it reads EP_g twice (the bed
//            surface of `mfixdb bed`, while it places the lattice, then the
//            states it labels).
//   memory:  the child's peak resident size over 5 and over all 40 states,
//            with one job and with all cores: bounded by a few lattices per
//            job (values and labels), not by the number of states.
//
// The run: a bubbling bed of N^3 cells (boundary layers included, N =
// $MFIX_BENCH_CELLS, default 200) with 40 time states of EP_g alone (SP1):
// voidage 0.4 below 60 % of the height, gas above, and a lattice of round
// bubbles 16 cells across rising 5 cells a state. Written once into
// $MFIX_BENCH_DIR/bubbles-N (default /tmp/mfix-bench) and reused. Figures
// are medians of --repetitions N (default 3) after one warm-up each.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

constexpr int kStates = 40;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_bubbles: %s\n", why.c_str());
  std::exit(1);
}

float Voidage(int32_t n, int t, int64_t cell) {
  const int64_t i = cell % n, j = (cell / n) % n, k = cell / (int64_t{n} * n);
  const double bed = 0.6 * n;
  if (j >= bed) return 1.0f;
  // Bubbles of radius 8 cells on a 40-cell lattice in x and z, rising 5
  // cells a state and starting again at the bottom.
  const double spacing = 40, radius = 8;
  const double ci = (std::floor(i / spacing) + 0.5) * spacing, ck = (std::floor(k / spacing) + 0.5) * spacing;
  const double phase = std::fmod(ci * 0.37 + ck * 0.61, bed - 2 * radius);
  const double cj = radius + 2 + std::fmod(phase + 5.0 * t, bed - 2 * radius - 4);
  const double d2 = (i - ci) * (i - ci) + (j - cj) * (j - cj) + (k - ck) * (k - ck);
  return d2 < radius * radius ? 0.95f : 0.4f;
}

std::string EnsureRun(int32_t n) {
  const char* env = std::getenv("MFIX_BENCH_DIR");
  const fs::path dir = fs::path(env != nullptr && *env != '\0' ? env : "/tmp/mfix-bench") / ("bubbles-" + std::to_string(n));
  const fs::path stamp = dir / "complete";
  const std::string restart = (dir / "RUN.RES").string();
  if (fs::exists(stamp)) return restart;
  fs::create_directories(dir);
  mfix::samples::RunParams run;
  run.restart.cellsX = run.restart.cellsY = run.restart.cellsZ = n;
  run.restart.unitsText = "SI";
  run.files = {1};
  run.times.clear();
  for (int t = 0; t < kStates; ++t) run.times.push_back(0.05f * t);
  run.value = [n](int, int, int t, int cell) { return Voidage(n, t, cell); };
  std::fprintf(stderr, "writing the benchmark run %s (%d^3 cells, %d states)...\n", restart.c_str(), n, kStates);
  mfix::samples::WriteRun((dir / "RUN").string(), run);
  std::ofstream(stamp) << "done\n";
  return restart;
}

double Floor(const std::string& sp1, int64_t cells, int states) {
  const int fd = ::open(sp1.c_str(), O_RDONLY | O_CLOEXEC);
  uint32_t words[2];
  if (fd < 0 || ::pread(fd, words, 8, 2 * 512) != 8) Fail(sp1 + ": cannot read");
  const int64_t perLevel = static_cast<int32_t>(__builtin_bswap32(words[1]));
  std::vector<uint32_t> buffer(static_cast<size_t>(cells));
  std::vector<float> values(static_cast<size_t>(cells));
  double sink = 0;
  const auto start = Clock::now();
  for (int t = 0; t < states; ++t) {
    const size_t bytes = static_cast<size_t>(cells) * 4;
    if (::pread(fd, buffer.data(), bytes, (3 + t * perLevel + 1) * 512) != static_cast<ssize_t>(bytes)) Fail("short read");
    for (size_t c = 0; c < buffer.size(); ++c) values[c] = std::bit_cast<float>(__builtin_bswap32(buffer[c]));
    sink += values[buffer.size() / 2];
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  if (sink == 12345.678) std::puts("");
  return s;
}

mfixbench::ChildRun Run(const std::vector<std::string>& args) {
  std::vector<std::string> words = {MFIXDB_PATH};
  words.insert(words.end(), args.begin(), args.end());
  try {
    return mfixbench::RunQuietly(std::move(words));
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 3;
  for (int a = 1; a + 1 < argc; ++a)
    if (std::string(argv[a]) == "--repetitions") repetitions = std::max(1, std::atoi(argv[a + 1]));
  const char* cellsText = std::getenv("MFIX_BENCH_CELLS");
  const int32_t n = cellsText != nullptr && *cellsText != '\0' ? std::atoi(cellsText) : 200;
  const int64_t cells = int64_t{n} * n * n;
  const std::string restart = EnsureRun(n);
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("run: %s, %d^3 = %lld cells, %d time states of EP_g; medians of %d\n", restart.c_str(), n,
              static_cast<long long>(cells), kStates, repetitions);
  // Memory first: a child's peak resident size counts its parent's from
  // before its exec, and the floor's buffers are large.
  // With N jobs, N states at once: N states against all of them.
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::string fewer = "0:" + std::to_string(std::min(all, kStates) - 1);
  for (const auto& [jobs, few] : {std::pair{std::string("1"), std::string("0:4")}, std::pair{cores, fewer}})
    for (const std::string& times : {few, std::string("0:39")}) {
      const mfixbench::ChildRun c = Run({"bubbles", restart, "--times", times, "-q", "-j", jobs, "--format", "json",
                                         "--out", "/dev/null"});
      std::printf("bubbles --times %-5s -j %-3s: peak resident %8.1f MiB (one lattice of floats: %.1f MiB)\n",
                  times.c_str(), jobs.c_str(), c.peakKiB / 1024.0, static_cast<double>(cells) * 4 / (1 << 20));
    }
  const double open = mfixbench::MedianOfRuns(repetitions, [&] { return Run({"info", restart}).seconds; });
  std::printf("opening the run (mfixdb info)               %8.3f s\n", open);
  const double floor = mfixbench::MedianOfRuns(repetitions, [&] { return Floor(mfix::samples::SpxPath(restart, 1), cells, kStates); });
  std::printf("floor: %d EP_g arrays, pread + swap          %8.3f s\n", kStates, floor);
  for (const std::string& jobs : {std::string("1"), cores}) {
    const double seconds =
        mfixbench::MedianOfRuns(repetitions, [&] {
          return Run({"bubbles", restart, "-q", "-j", jobs, "--format", "json", "--out", "/dev/null"}).seconds;
        });
    std::printf("bubbles, %d states, --jobs %-3s              %8.3f s   ratio %.2f\n", kStates, jobs.c_str(), seconds,
                seconds / floor);
  }
  return 0;
}
