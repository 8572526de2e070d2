// Speed of `mfixdb dp`, `bed`, `profile` and `flux` against floors measured
// in the same run, the files warm in the page cache as they are for mfixdb:
//
//   dp:      the drop between two planes (--no-weight: the two layers alone)
//            against reading P_g whole at every state, one pread() each
//            plus the byte swap; and dp with the weight of the solids
//            between the planes (ROP_s of the cells between them too).
//   bed, profile: one pass over EP_g's states with a job per core against
//            one pread() of each state's EP_g plus the byte swap.
//   flux:    the solids flux through a plane against reading its two layers
//            of ROP_s_1 and its layer of V_s_1 at every state, one pread()
//            per row of cells (the layers' cells in the files' order).
//
// mfixdb runs as a child process, timed from spawn to exit, so including
// its start and opening the run; `mfixdb info` on the same run is that part
// alone, and each ratio is given with it and without it.
//
// The run: a box of N^3 cells (boundary layers included, N =
// $MFIX_BENCH_CELLS, default 200) with 40 time states of SP1, SP2, SP4 and
// SP5 (EP_g, P_g, P_star, U_s_1, V_s_1, W_s_1, ROP_s_1), written once by the
// fixture writer into $MFIX_BENCH_DIR/bed-N (default /tmp/mfix-bench) and
// reused. Figures are medians of --repetitions N (default 3) after one
// warm-up each.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "mfix_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStates = 40;
constexpr int kFiles[] = {1, 2, 4, 5};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_bed: %s\n", why.c_str());
  std::exit(1);
}

std::string EnsureRun(int32_t n) {
  const char* env = std::getenv("MFIX_BENCH_DIR");
  const fs::path dir = fs::path(env != nullptr && *env != '\0' ? env : "/tmp/mfix-bench") / ("bed-" + std::to_string(n));
  const fs::path stamp = dir / "complete";
  const std::string restart = (dir / "RUN.RES").string();
  if (fs::exists(stamp)) return restart;
  fs::create_directories(dir);
  mfix::samples::RunParams run;
  run.restart.cellsX = run.restart.cellsY = run.restart.cellsZ = n;
  run.restart.unitsText = "SI";
  run.files.assign(std::begin(kFiles), std::end(kFiles));
  run.times.clear();
  for (int t = 0; t < kStates; ++t) run.times.push_back(0.015625f * static_cast<float>(t));
  std::fprintf(stderr, "writing the benchmark run %s (%d^3 cells, %d states)...\n", restart.c_str(), n, kStates);
  mfix::samples::WriteRun((dir / "RUN").string(), run);
  std::ofstream(stamp) << "done\n";
  return restart;
}

struct Spx {
  int fd = -1;
  int64_t recordsPerLevel = 0, recordsPerArray = 0;
  int64_t Offset(int level, int array) const { return (3 + level * recordsPerLevel + 1 + array * recordsPerArray) * 512; }
};

Spx OpenSpx(const std::string& path, int64_t cells) {
  Spx s;
  s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  uint32_t words[2];
  if (s.fd < 0 || ::pread(s.fd, words, 8, 2 * 512) != 8) Fail(path + ": cannot read");
  s.recordsPerLevel = static_cast<int32_t>(__builtin_bswap32(words[1]));
  s.recordsPerArray = (cells + 127) / 128;
  return s;
}

// `count` floats from cell `first` of an array at a level, one pread, swapped.
double ReadCells(const Spx& f, int level, int array, int64_t first, int64_t count, std::vector<uint32_t>& raw,
                 std::vector<float>& values) {
  const size_t bytes = static_cast<size_t>(count) * 4;
  if (::pread(f.fd, raw.data(), bytes, f.Offset(level, array) + first * 4) != static_cast<ssize_t>(bytes)) Fail("short read");
  for (int64_t c = 0; c < count; ++c) values[static_cast<size_t>(c)] = std::bit_cast<float>(__builtin_bswap32(raw[static_cast<size_t>(c)]));
  return values[static_cast<size_t>(count / 2)];
}

double Whole(const Spx& f, int array, int64_t cells) {
  std::vector<uint32_t> raw(static_cast<size_t>(cells));
  std::vector<float> values(static_cast<size_t>(cells));
  double sink = 0;
  const auto start = Clock::now();
  for (int t = 0; t < kStates; ++t) sink += ReadCells(f, t, array, 0, cells, raw, values);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (sink == 12345.678) std::puts("");
  return s;
}

// Layers j .. j + layers - 1 of an array, one pread per K row of them.
double Layers(const Spx& f, int array, int32_t n, int64_t j, int64_t layers) {
  const int64_t row = int64_t{n} * layers;
  std::vector<uint32_t> raw(static_cast<size_t>(row));
  std::vector<float> values(static_cast<size_t>(row));
  double sink = 0;
  const auto start = Clock::now();
  for (int t = 0; t < kStates; ++t)
    for (int64_t k = 0; k < n; ++k) sink += ReadCells(f, t, array, (k * n + j) * n, row, raw, values);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (sink == 12345.678) std::puts("");
  return s;
}

double Child(const std::vector<std::string>& args) {
  std::vector<std::string> words = {MFIXDB_PATH};
  words.insert(words.end(), args.begin(), args.end());
  try {
    return mfixbench::RunQuietly(std::move(words)).seconds;
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 3;
  for (int a = 1; a + 1 < argc; ++a)
    if (std::string(argv[a]) == "--repetitions") repetitions = std::max(1, std::atoi(argv[a + 1]));
  const char* text = std::getenv("MFIX_BENCH_CELLS");
  const int32_t n = text != nullptr && *text != '\0' ? std::atoi(text) : 200;
  const int64_t cells = int64_t{n} * n * n;
  const std::string restart = EnsureRun(n);
  const Spx sp1 = OpenSpx(mfix::samples::SpxPath(restart, 1), cells), sp2 = OpenSpx(mfix::samples::SpxPath(restart, 2), cells),
            sp4 = OpenSpx(mfix::samples::SpxPath(restart, 4), cells), sp5 = OpenSpx(mfix::samples::SpxPath(restart, 5), cells);
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  // Planes at a quarter and three quarters of the height; the flux's at the
  // middle. The writer's cells are 0.5 wide along y (its default), the
  // first interior face at 0.
  const double dy = 0.5, height = (n - 2) * dy;
  const std::string low = "y=" + std::to_string(0.25 * height), high = "y=" + std::to_string(0.75 * height);
  const int64_t fluxLayer = static_cast<int64_t>(0.5 * height / dy) + 1;  // 0-based, boundary layer 0
  const std::string middle = "y=" + std::to_string((static_cast<double>(fluxLayer) - 0.5) * dy);

  std::printf("run: %s, %d^3 = %lld cells, %d time states; medians of %d; mfixdb with %s jobs\n", restart.c_str(), n,
              static_cast<long long>(cells), kStates, repetitions, cores.c_str());
  const double open = mfixbench::MedianOfRuns(repetitions, [&] { return Child({"info", restart}); });
  std::printf("opening the run (mfixdb info)                 %8.3f s\n", open);
  const auto Row = [&](const char* what, double seconds, double floor, const char* floorName) {
    std::printf("%-46s %8.3f s  floor (%s) %8.3f s  ratio %6.3f, without opening %6.3f\n", what, seconds, floorName,
                floor, seconds / floor, (seconds - open) / floor);
  };

  const double floorP = mfixbench::MedianOfRuns(repetitions, [&] { return Whole(sp2, 0, cells); });
  const double dp = mfixbench::MedianOfRuns(repetitions, [&] {
    return Child({"dp", restart, "--from", low, "--to", high, "--no-weight", "-q", "-j", cores, "--format", "json"});
  });
  Row("dp --no-weight (the two layers of P_g)", dp, floorP, "P_g whole");
  const double dpWeight = mfixbench::MedianOfRuns(repetitions, [&] { return Child({"dp", restart, "--from", low, "--to", high, "-q", "-j", cores, "--format", "json"}); });
  Row("dp with the weight (ROP_s between the planes)", dpWeight, floorP, "P_g whole");

  const double floorEp = mfixbench::MedianOfRuns(repetitions, [&] { return Whole(sp1, 0, cells); });
  const double bed = mfixbench::MedianOfRuns(repetitions, [&] { return Child({"bed", restart, "-q", "-j", cores, "--format", "json"}); });
  Row("bed", bed, floorEp, "EP_g whole");
  const double profile = mfixbench::MedianOfRuns(repetitions, [&] { return Child({"profile", restart, "--var", "EP_g", "--along", "y", "-q", "-j", cores, "--format", "json"}); });
  Row("profile --var EP_g --along y", profile, floorEp, "EP_g whole");

  const double floorFlux = mfixbench::MedianOfRuns(repetitions, [&] {
    return Layers(sp5, 0, n, fluxLayer, 2) + Layers(sp4, 1, n, fluxLayer, 1);
  });
  const double flux = mfixbench::MedianOfRuns(repetitions, [&] { return Child({"flux", restart, "--at", middle, "--phase", "s1", "-q", "-j", cores, "--format", "json"}); });
  Row("flux --phase s1", flux, floorFlux, "its layers");
  return 0;
}
