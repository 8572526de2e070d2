// Speed of `mfixdb render` on the benchmark run (bench_run.h), against a
// floor measured in the same run:
//
//   render:  one slice (z = the mid-plane, one k-layer of 200 x 200 cells)
//            of EP_g at the last time state, drawn 1000 pixels wide into PNG
//            bytes, through the plug-in as mfixdb does it: the cut cells
//            found from the mesh, their values requested (GetVarOnCells,
//            which reads only the layer's stretch of the array), the
//            picture drawn and encoded.
//            The run is opened once before timing (as mfixdb opens it once
//            for any number of pictures); its parts are timed too.
//   floor:   reading that state's whole EP_g array with one pread() and
//            byte-swapping it.
//   frames:  `mfixdb render --times 0:39 --jobs <cores>` of a 40-state run
//            of the same size holding EP_g only (written once beside the
//            benchmark run), as a child process; seconds per frame, and the
//            time each frame adds to one picture of the same run (`render
//            --time 0`: opening the run and one frame), which is most of it.
//
// The figures are medians of --repetitions N (default 5), after a warm-up.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "mfix_writer.h"
#include "run.h"
#include "slice.h"
#include "slice_picture.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_render: %s\n", why.c_str());
  std::exit(1);
}

using mfixbench::Median;
using mfixbench::Seconds;

double RunMfixdb(const std::vector<std::string>& args) {
  std::vector<std::string> words = {MFIXDB_PATH};
  words.insert(words.end(), args.begin(), args.end());
  try {
    return mfixbench::RunQuietly(std::move(words)).seconds;
  } catch (const std::runtime_error& e) {
    Fail(e.what());
  }
}

// The 40-state run of EP_g only, written once and kept while its files have
// the sizes they were written with.
std::string SequenceRun(const mfixbench::BenchRun& bench) {
  const fs::path dir = fs::path(bench.dir) / ("render-seq-" + std::to_string(bench.cellsPerAxis));
  const std::string base = (dir / "SEQ").string();
  const fs::path stamp = dir / "SEQ.stamp";
  std::error_code ec;
  if (fs::exists(stamp, ec) && fs::file_size(base + ".SP1", ec) > 0 && !ec) return base + ".RES";
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  mfix::samples::RunParams run;
  run.restart.cellsX = run.restart.cellsY = run.restart.cellsZ = bench.cellsPerAxis;
  run.files = {1};
  run.times.clear();
  for (int t = 0; t < 40; ++t) run.times.push_back(0.05f * t);
  std::fprintf(stderr, "bench_render: writing a 40-state run in %s\n", dir.c_str());
  const std::string res = mfix::samples::WriteRun(base, run);
  std::FILE* f = std::fopen(stamp.c_str(), "w");
  if (f != nullptr) std::fclose(f);
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  for (int a = 1; a + 1 < argc; ++a)
    if (std::strcmp(argv[a], "--repetitions") == 0) repetitions = std::max(1, std::atoi(argv[a + 1]));
  try {
    const mfixbench::BenchRun bench = mfixbench::EnsureRun();
    const auto plugin = mfixdb::Plugin::Load(MFIX_PLUGIN_PATH);
    const mfixdb::Run run(*plugin, bench.restartPath);
    const int state = run.timestepCount() - 1;
    const mfixdb::Variable* ep = nullptr;
    for (const auto& v : run.variables())
      if (v.name == "EP_g") ep = &v;
    if (ep == nullptr || state < 0) Fail("the benchmark run has no EP_g");

    // The floor: the last state's EP_g array is the last stretch of SP1.
    const std::string sp1 = mfix::samples::SpxPath(bench.restartPath, 1);
    const int fd = ::open(sp1.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) Fail("cannot open " + sp1);
    const int64_t records = mfix::samples::RecordsFor(bench.cells, 128);
    const int64_t offset = st.st_size - records * 512;
    std::vector<uint32_t> words(static_cast<size_t>(bench.cells));
    const auto floor = [&] {
      const auto bytes = static_cast<ssize_t>(bench.cells * 4);
      if (::pread(fd, words.data(), static_cast<size_t>(bytes), offset) != bytes) Fail("short read in the floor");
      for (uint32_t& w : words) w = __builtin_bswap32(w);
    };

    const mfixdb::SliceRequest plane{'z', 0.25 * bench.cellsPerAxis / 2};
    size_t pngBytes = 0, cut = 0;
    double sliceSeconds = 0, valuesSeconds = 0, drawSeconds = 0;
    const auto render = [&] {
      mfixdb::Slice slice;
      sliceSeconds = Seconds([&] { slice = mfixdb::MakeSlice(run, plane); });
      std::vector<double> values;
      valuesSeconds = Seconds([&] { values = mfixdb::SliceValues(run, slice, *ep, -1, state); });
      pictures::SliceStyle style;
      style.map = pictures::FindColorMap("viridis");
      style.lo = 0, style.hi = 4000, style.width = 1000;
      style.title = "bench", style.variable = "EP_g";
      drawSeconds = Seconds([&] { pngBytes = pictures::DrawSlice(slice.scene, values, style).size(); });
      cut = slice.scene.cells.size();
    };
    floor();
    render();
    std::vector<double> floors, renders, slices, values, draws;
    for (int r = 0; r < repetitions; ++r) {
      floors.push_back(Seconds(floor));
      renders.push_back(Seconds(render));
      slices.push_back(sliceSeconds), values.push_back(valuesSeconds), draws.push_back(drawSeconds);
    }
    ::close(fd);
    const double f = Median(floors), t = Median(renders);
    std::printf("render one slice (%zu cells of %lld, 1000 px, %zu PNG bytes): %.1f ms (cut cells %.1f, values %.1f, "
                "drawing %.1f) over the floor of one pread + byte swap of the whole array %.1f ms: ratio %.2f\n",
                cut, static_cast<long long>(bench.cells), pngBytes, t * 1e3, Median(slices) * 1e3,
                Median(values) * 1e3, Median(draws) * 1e3, f * 1e3, t / f);

    // Frames of a 40-state sequence with every core.
    const std::string seq = SequenceRun(bench);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const fs::path frames = fs::path(bench.dir) / "render-frames";
    std::vector<double> sequences, opens;
    for (int r = 0; r <= std::min(repetitions, 3); ++r) {
      std::error_code ec;
      fs::remove_all(frames, ec);
      const double s = RunMfixdb({"render", seq, (frames / "f_%04d.png").string(), "--var", "EP_g", "--times",
                                  "0:39", "--slice", "z=" + std::to_string(0.25 * bench.cellsPerAxis / 2), "--width",
                                  "1000", "--jobs", std::to_string(cores), "--quiet"});
      const double o = RunMfixdb({"render", seq, (frames / "one.png").string(), "--var", "EP_g", "--time", "0",
                                  "--slice", "z=" + std::to_string(0.25 * bench.cellsPerAxis / 2), "--width", "1000",
                                  "--quiet"});
      if (r > 0) sequences.push_back(s), opens.push_back(o);  // the first is a warm-up
    }
    std::error_code ec;
    fs::remove_all(frames, ec);
    const double s = Median(sequences), o = Median(opens);
    std::printf("render frames: 40 states with %u jobs in %.2f s: %.0f ms per frame; each frame after the first "
                "adds %.1f ms to one picture of the run, which takes %.2f s (opening the run, one frame)\n",
                cores, s, s / 40 * 1e3, (s - o) / 39 * 1e3, o);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return 0;
}
