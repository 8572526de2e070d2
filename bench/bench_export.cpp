// Speed of `mfixdb export` on the benchmark run (bench_run.h), against a
// floor measured in the same run:
//
//   export:  the built mfixdb program, run as a child process, exporting
//            every variable of every time state into a fresh folder, with
//            --jobs 1 and with --jobs = the cores of this machine. Timed
//            from fork to exit, so the time includes starting the program
//            and opening the run (the "opening the run" line gives that
//            part alone: `mfixdb info` on the same run).
//   floor:   writing the same total number of bytes to one new file in a
//            fresh folder beside the export's, from a buffer filled before
//            timing (see FloorBuffer in bench_run.h), with one write() call (the kernel takes
//            at most 2 GiB - 4 KiB per call, so a bigger total takes the
//            few calls that needs), then close().
//   flushed floor: the same, then fsync() of the file and of its folder
//            before close(): the bytes on the disk.
//
// The export flushes every file it writes to the disk (fsync) before its
// rename, and the folder after it (client/outfiles.h): it is measured
// against both floors, the page cache alone and the disk; the difference
// of the two floors is what putting the bytes on the disk costs at least.
// Written files are deleted after every measurement and syncfs() is
// called, untimed, so that every measurement starts with no dirty pages of
// the one before. Every
// measurement runs once as a warm-up; the timed repetitions run in a
// shuffled order, so that a change in machine load falls on all of them.
// The figures are medians.
//
// --mpi: instead, the whole export by one process with --jobs 12 against
// `mpirun -n 3` with --jobs 4 per rank (the same cores), the launcher's own
// start and end (`mpirun -n 3 true`), where the time of both goes (the
// phases of the command, from the marks mfixdb leaves with MFIXDB_PHASES),
// and an --update that finds everything written against the full export;
// on runs of --sizes CELLSxSTATES,... (cells per axis, time states; default
// 100x24,200x3: RUN100T24 of SP1 alone and the shared run, see bench_run.h).
//
// The folders are made in $MFIX_BENCH_OUT, else in the run's folder.
// Options: --repetitions N (default 5); --mfixdb PATH, another build of the
// program to measure (one that finds its plug-in), for comparisons;
// --grids: instead, both grids of the export side by side (--grid blocks
// and --grid structured), each with one variable (--var NAME, default
// EP_g), with 1 job and with the cores of this machine, each against the
// floor of writing its own number of bytes; bytes and seconds per time
// state. It runs on a benchmark run of --states N time states (default 6;
// 3 is the shared run, any other count a run of SP1 alone, see
// bench_run.h), so --var must name a variable of SP1 unless --states 3.
// Per state: the whole export time divided by the time states, and the
// time each state after the first adds (the whole export less an export
// of state 0 alone, over the other states), against the floor's time over
// the time states.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_export: %s\n", why.c_str());
  std::exit(1);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

std::string mfixdbPath = MFIXDB_PATH;

// Runs the program words[0] with the rest as arguments; standard output
// goes to /dev/null, standard error is ours. Returns the wall-clock seconds
// from start to exit.
double RunWords(std::vector<std::string> words) {
  try {
    return mfixbench::RunQuietly(std::move(words)).seconds;
  } catch (const std::runtime_error& e) {
    Fail(std::string("mfixdb ") + e.what());
  }
}

// Runs mfixdb with `args` (see RunWords).
double RunMfixdb(const std::vector<std::string>& args) {
  std::vector<std::string> words = {mfixdbPath};
  words.insert(words.end(), args.begin(), args.end());
  return RunWords(std::move(words));
}

struct Written {
  int64_t bytes = 0;
  int64_t files = 0;
  int64_t states = 0;  // .vtm files, or the files of a structured export
};

Written Tally(const fs::path& dir) {
  Written w;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    w.bytes += static_cast<int64_t>(entry.file_size());
    ++w.files;
    const fs::path extension = entry.path().extension();
    w.states += extension == ".vtm" || extension == ".vtr" || extension == ".vts";
  }
  return w;
}

struct Measure {
  std::string label;
  unsigned jobs = 0;  // 0: a floor; else an export
  bool flushed = false;  // the floor flushed to the disk
  std::vector<double> seconds;
};

// --grids: the blocks and the structured export of one variable, side by
// side, each against the floor of its own bytes.
//
// Every timed export is paired with an export of time state 0 alone, run
// right before it, and the pair's difference over the other states is the
// time each state after the first adds; a median of such differences is
// steadier on a shared machine than a difference of two medians.
int CompareGrids(const mfixbench::BenchRun& run, const fs::path& out, int repetitions, const std::string& variable) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  struct Export {
    std::string label;
    unsigned jobs = 1;
    std::vector<double> whole, alone, added;
  };
  struct Grid {
    const char* name;
    Written written{};
    std::vector<double> floorAll, floorState;  // one write(): of all the bytes, of one state's bytes
    std::vector<Export> exports;
  };
  std::vector<Grid> grids;
  for (const char* name : {"blocks", "structured"}) {
    Grid grid{name, {}, {}, {}, {}};
    grid.exports.push_back({std::string(name) + ", 1 job", 1, {}, {}, {}});
    if (cores > 1) grid.exports.push_back({std::string(name) + ", " + std::to_string(cores) + " jobs", cores, {}, {}, {}});
    grids.push_back(grid);
  }
  auto exportOnce = [&](Grid& grid, unsigned jobs, bool alone) {
    std::vector<std::string> args = {"export", run.restartPath, out.string(), "--jobs", std::to_string(jobs),
                                     "--quiet", "--var", variable, "--grid", grid.name};
    if (alone) args.insert(args.end(), {"--times", "0:0"});
    const double s = RunMfixdb(args);
    if (!alone) {
      const Written w = Tally(out);
      if (grid.written.files == 0) grid.written = w;
      if (w.files != grid.written.files || w.bytes != grid.written.bytes)
        Fail(std::string("two ") + grid.name + " exports wrote different files");
    }
    mfixbench::ClearFolder(out);
    return s;
  };
  auto floorOnce = [&](int64_t bytes) {
    double s = 0;
    {
      const mfixbench::FloorBuffer buffer(static_cast<size_t>(bytes));
      s = mfixbench::FloorWrite(buffer, out);
    }
    mfixbench::ClearFolder(out);
    return s;
  };
  // Opening the run alone (mfixdb info), part of every export's time.
  std::vector<double> openSeconds;
  for (int r = 0; r < 1 + repetitions; ++r) {
    const double s = RunMfixdb({"info", run.restartPath});
    if (r > 0) openSeconds.push_back(s);
  }
  const double open = Median(openSeconds);
  // Warm-up, which also finds the bytes of each grid.
  for (Grid& grid : grids) {
    for (const Export& e : grid.exports) exportOnce(grid, e.jobs, true), exportOnce(grid, e.jobs, false);
    if (grid.written.states < 2) Fail(std::string("the ") + grid.name + " export wrote fewer than 2 time states");
    floorOnce(grid.written.bytes);
  }
  // (grid, measure: -2 the floor of all bytes, -1 of one state's, else an
  // export) in a shuffled order.
  std::vector<std::pair<size_t, int>> order;
  for (int r = 0; r < repetitions; ++r)
    for (size_t g = 0; g < grids.size(); ++g)
      for (int m = -2; m < static_cast<int>(grids[g].exports.size()); ++m) order.emplace_back(g, m);
  std::shuffle(order.begin(), order.end(), std::mt19937(20240612));
  for (const auto& [g, m] : order) {
    Grid& grid = grids[g];
    const int64_t states = grid.written.states;
    if (m == -2) {
      grid.floorAll.push_back(floorOnce(grid.written.bytes));
      std::fprintf(stderr, "  %s floor, all bytes: %.3f s\n", grid.name, grid.floorAll.back());
    } else if (m == -1) {
      grid.floorState.push_back(floorOnce(grid.written.bytes / states));
      std::fprintf(stderr, "  %s floor, one state's bytes: %.3f s\n", grid.name, grid.floorState.back());
    } else {
      Export& e = grid.exports[static_cast<size_t>(m)];
      const double alone = exportOnce(grid, e.jobs, true);
      const double whole = exportOnce(grid, e.jobs, false);
      e.alone.push_back(alone), e.whole.push_back(whole);
      e.added.push_back((whole - alone) / static_cast<double>(states - 1));
      std::fprintf(stderr, "  %s: %.3f s, state 0 alone %.3f s\n", e.label.c_str(), whole, alone);
    }
  }

  std::printf("run: %s, %lld cells, %lld time states; variable %s; the export flushes its files, the floor writes "
              "into the page cache only; medians of %d repetitions\n",
              run.restartPath.c_str(), static_cast<long long>(run.cells), static_cast<long long>(grids[0].written.states),
              variable.c_str(), repetitions);
  std::printf("opening the run: %.2f s (mfixdb info; part of every export time)\n", open);
  std::printf("whole: the export's time from program start to exit; per state: whole / time states; each further: "
              "(whole - an export of state 0 alone run just before) / (time states - 1); floor: one write() of the "
              "export's bytes / time states (in brackets: one write() of one state's bytes)\n");
  std::printf("%-22s %12s %16s %9s %10s %7s %9s %12s %7s\n", "", "MB per state", "floor s/state", "whole s",
              "per state", "/floor", "alone s", "each further", "/floor");
  for (const Grid& grid : grids) {
    const double states = static_cast<double>(grid.written.states);
    const double perState = static_cast<double>(grid.written.bytes) / states;
    const double floorPerState = Median(grid.floorAll) / states;
    char floors[32];
    std::snprintf(floors, sizeof floors, "%.3f (%.3f)", floorPerState, Median(grid.floorState));
    for (const Export& e : grid.exports) {
      const double whole = Median(e.whole), added = Median(e.added);
      std::printf("%-22s %12.1f %16s %9.2f %10.3f %7.2f %9.2f %12.3f %7.2f\n", e.label.c_str(), perState / 1e6,
                  floors, whole, whole / states, whole / states / floorPerState, Median(e.alone), added,
                  added / floorPerState);
    }
  }
  const double ratio = (static_cast<double>(grids[1].written.bytes) / static_cast<double>(grids[1].written.states)) /
                       (static_cast<double>(grids[0].written.bytes) / static_cast<double>(grids[0].written.states));
  std::printf("structured / blocks, bytes per time state: %.3f\n", ratio);
  return 0;
}

}  // namespace

#ifdef MFIX_MPIEXEC
// --mpi: the export of the whole run by one process with 12 jobs and by
// `mpirun -n 3` with 4 jobs per rank, the launcher alone (`mpirun -n 3
// true`), and an --update that finds nothing to write after a full export.
//
// Where the time goes: the exports run with MFIXDB_PHASES (client/phases.h),
// and every process appends the moments it passed each mark of the command
// to a file. On the time line from the spawn of the command, a phase's time
// is the span between the moment the last rank passed the mark before and
// the moment the last rank passed its own mark (the last rank is what the
// whole run waits for); "exit" is from the last rank's last mark to the
// launcher's exit. The phases' times add up to the whole.

// The marks of an export, in their order (see tools/mfixdb/main.cpp and
// export/export_*.cpp), with what the phase that ends there does.
struct Phase {
  const char* mark;
  const char* what;
};
const std::vector<Phase> kPhases = {
    {"main", "start: exec, libraries, until main (mpirun: its launch of the ranks)"},
    {"mpi start", "joining the launcher's job (MPI itself starts on its own thread: see below)"},
    {"plug-in", "loading the plug-in"},
    {"open", "opening the run (decode, no grids)"},
    {"plan", "states, variables, output folder"},
    {"grids", "the plug-in's grids of the blocks"},
    {"compact", "compacting the geometry, per-worker grids"},
    {"write", "writing the states' files (last rank to finish)"},
    {"join", "the ranks' meeting after writing"},
    {"collection", "the .pvd"},
    {"mpi end", "the last meeting and MPI_Finalize"},
};

// The marks of one run of a command: marks[rank][phase] in seconds since
// the spawn, NaN for a mark a rank did not pass.
struct Timeline {
  std::vector<std::vector<double>> marks;
  std::vector<double> mpiBegin, mpiReady;  // MPI's start on its own thread, per rank: begun, done
  double total = 0;
};

Timeline ReadPhases(const fs::path& file, double spawned, double total) {
  Timeline t;
  t.total = total;
  FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return t;  // an mfixdb that leaves no marks (--mfixdb of an older build)
  char line[256];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    int rank = -1;
    char name[64] = {};
    double at = 0;
    // "phase RANK NAME SECONDS", NAME perhaps of two words.
    std::string text(line);
    const size_t last = text.find_last_of(' ');
    if (last == std::string::npos || std::sscanf(text.c_str(), "phase %d", &rank) != 1 || rank < 0) continue;
    at = std::atof(text.c_str() + last + 1);
    const size_t first = text.find(' ', 6);
    std::snprintf(name, sizeof name, "%s", text.substr(first + 1, last - first - 1).c_str());
    if (t.marks.size() <= static_cast<size_t>(rank))
      t.marks.resize(static_cast<size_t>(rank) + 1, std::vector<double>(kPhases.size(), std::nan("")));
    for (size_t p = 0; p < kPhases.size(); ++p)
      if (std::strcmp(kPhases[p].mark, name) == 0) t.marks[static_cast<size_t>(rank)][p] = at - spawned;
    if (std::strcmp(name, "mpi begin") == 0) t.mpiBegin.push_back(at - spawned);
    if (std::strcmp(name, "mpi ready") == 0) t.mpiReady.push_back(at - spawned);
  }
  std::fclose(in);
  return t;
}

// The phases' times (kPhases, then "exit") on the last rank's path.
std::vector<double> PhaseTimes(const Timeline& t) {
  std::vector<double> times;
  double before = 0;
  for (size_t p = 0; p < kPhases.size(); ++p) {
    double last = std::nan("");
    for (const auto& rank : t.marks)
      if (!std::isnan(rank[p])) last = std::isnan(last) ? rank[p] : std::max(last, rank[p]);
    if (std::isnan(last)) {
      times.push_back(0);
      continue;
    }
    times.push_back(std::max(0.0, last - before));
    before = std::max(before, last);
  }
  times.push_back(t.total - before);
  return times;
}

// What one rank spends on its own, whatever the others do: the span of
// phases [from, to] of each rank.
double RankSpan(const std::vector<double>& rank, size_t from, size_t to) {
  return rank[to] - (from == 0 ? 0.0 : rank[from - 1]);
}

size_t PhaseIndex(const char* mark) {
  for (size_t p = 0; p < kPhases.size(); ++p)
    if (std::strcmp(kPhases[p].mark, mark) == 0) return p;
  Fail(std::string("no phase ") + mark);
}

int CompareMpi(const mfixbench::BenchRun& run, const fs::path& out, int repetitions) {
  const fs::path phases = out.parent_path() / "phases.txt";
  ::setenv("MFIXDB_PHASES", phases.c_str(), 1);
  const std::vector<std::string> launcher = {MFIX_MPIEXEC, "--allow-run-as-root", "--oversubscribe", "--bind-to",
                                             "none", "-n", "3"};
  const std::vector<std::string> exportArgs = {"export", run.restartPath, out.string(), "--quiet", "--jobs"};
  std::vector<std::string> single = {mfixdbPath};
  single.insert(single.end(), exportArgs.begin(), exportArgs.end());
  single.push_back("12");
  std::vector<std::string> ranks = launcher;
  ranks.push_back(mfixdbPath);
  ranks.insert(ranks.end(), exportArgs.begin(), exportArgs.end());
  ranks.push_back("4");
  std::vector<std::string> bare = launcher;
  bare.push_back("/bin/true");
  std::vector<std::string> again = single;
  again.push_back("--update");

  // One run of `words` with its time line.
  auto timed = [&](const std::vector<std::string>& words) {
    fs::remove(phases);
    const double spawned = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const double total = RunWords(words);
    return ReadPhases(phases, spawned, total);
  };
  std::vector<std::vector<double>> onePhases, threePhases;  // [repetition][phase]
  std::vector<double> one, three, update, bareLaunch;
  std::vector<double> rankFixed, oneFixed, rankOpen, oneOpen, rankWriteMax, rankWriteMin, oneWrite, mpiInit;
  const size_t grids = PhaseIndex("grids"), compact = PhaseIndex("compact"), write = PhaseIndex("write");
  const size_t plugin = PhaseIndex("plug-in"), open = PhaseIndex("open");
  std::mt19937 shuffle(20240613);
  for (int r = 0; r < 1 + repetitions; ++r) {
    std::vector<int> order = {0, 1, 2};
    std::shuffle(order.begin(), order.end(), shuffle);
    for (int m : order) {
      if (m == 0) {
        const Timeline t = timed(single);
        const double u = RunWords(again);
        mfixbench::ClearFolder(out);
        if (r == 0) continue;  // warm-up
        one.push_back(t.total), update.push_back(u);
        if (t.marks.empty()) continue;
        onePhases.push_back(PhaseTimes(t));
        oneFixed.push_back(RankSpan(t.marks[0], grids, compact));
        oneOpen.push_back(RankSpan(t.marks[0], plugin, open));
        oneWrite.push_back(RankSpan(t.marks[0], write, write));
      } else if (m == 1) {
        const Timeline t = timed(ranks);
        mfixbench::ClearFolder(out);
        if (r == 0) continue;
        three.push_back(t.total);
        if (t.marks.empty()) continue;
        if (t.marks.size() != 3) Fail("mpirun -n 3 gave the marks of " + std::to_string(t.marks.size()) + " ranks");
        threePhases.push_back(PhaseTimes(t));
        double fixed = 0, opened = 0, most = 0, least = 1e300, init = 0;
        for (size_t k = 0; k < t.mpiBegin.size() && k < t.mpiReady.size(); ++k)
          init = std::max(init, t.mpiReady[k] - t.mpiBegin[k]);
        mpiInit.push_back(init);
        for (const auto& rank : t.marks) {
          fixed += RankSpan(rank, grids, compact) / 3, opened += RankSpan(rank, plugin, open) / 3;
          most = std::max(most, RankSpan(rank, write, write)), least = std::min(least, RankSpan(rank, write, write));
        }
        rankFixed.push_back(fixed), rankOpen.push_back(opened), rankWriteMax.push_back(most), rankWriteMin.push_back(least);
      } else {
        const double s = RunWords(bare);
        if (r > 0) bareLaunch.push_back(s);
      }
    }
    if (r > 0)
      std::fprintf(stderr, "  1 process: %.3f s, 3 ranks: %.3f s, update: %.3f s, mpirun -n 3 true: %.3f s\n",
                   one.back(), three.back(), update.back(), bareLaunch.back());
  }
  fs::remove(phases);
  ::unsetenv("MFIXDB_PHASES");

  auto spread = [](const std::vector<double>& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f-%.2f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  const double a = Median(one), b = Median(three), u = Median(update);
  std::printf("run: %s, %lld cells, %d time states; medians of %d repetitions (in brackets: the spread)\n",
              run.restartPath.c_str(), static_cast<long long>(run.cells), run.states, repetitions);
  std::printf("export, mpirun -n 3 with 4 jobs each: %.2f s (%s), %.3fx one process with 12 jobs (%.2f s, %s)\n", b,
              spread(three).c_str(), b / a, a, spread(one).c_str());
  std::printf("export --update with nothing to write: %.2f s, %.3fx the full export\n", u, u / a);
  std::printf("the launcher alone, mpirun -n 3 true: %.2f s (%s)\n", Median(bareLaunch), spread(bareLaunch).c_str());
  if (onePhases.empty() || threePhases.empty() || rankOpen.empty() || oneOpen.empty()) {
    std::printf("(no phase marks: this mfixdb does not leave them)\n");
    return 0;
  }
  std::printf("where the time goes (the last rank's path; medians of each phase, so they need not add up):\n");
  std::printf("  %-12s %9s %9s %9s  %s\n", "phase", "1 process", "3 ranks", "extra", "");
  for (size_t p = 0; p <= kPhases.size(); ++p) {
    std::vector<double> x, y;
    for (const auto& times : onePhases) x.push_back(times[p]);
    for (const auto& times : threePhases) y.push_back(times[p]);
    const char* mark = p < kPhases.size() ? kPhases[p].mark : "exit";
    const char* what = p < kPhases.size() ? kPhases[p].what : "from the last mark to the exit of the launcher";
    std::printf("  %-12s %9.3f %9.3f %+9.3f  %s\n", mark, Median(x), Median(y), Median(y) - Median(x), what);
  }
  if (!mpiInit.empty())
    std::printf("MPI's start (MPI_Init_thread) on its own thread, beside the writing (slowest rank): %.3f s\n",
                Median(mpiInit));
  std::printf("every rank's own (mean of the ranks): opening %.3f s (1 process %.3f s); grids and compaction %.3f s "
              "(1 process %.3f s); writing its states %.3f-%.3f s, fastest to slowest rank (1 process, all: %.3f s)\n",
              Median(rankOpen), Median(oneOpen), Median(rankFixed), Median(oneFixed), Median(rankWriteMin),
              Median(rankWriteMax), Median(oneWrite));
  return 0;
}
#endif

int main(int argc, char** argv) {
  int repetitions = 5, states = 6;
  bool grids = false, mpi = false;
  std::string variable = "EP_g";
  // --mpi: the runs measured, cells per axis and time states.
  std::vector<std::pair<int32_t, int>> sizes = {{100, 24}, {200, 3}};
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--repetitions" && a + 1 < argc) {
      repetitions = std::atoi(argv[++a]);
      if (repetitions < 1) Fail("--repetitions needs a positive count");
    } else if (arg == "--mfixdb" && a + 1 < argc) {
      mfixdbPath = argv[++a];
    } else if (arg == "--grids") {
      grids = true;
    } else if (arg == "--mpi") {
      mpi = true;
    } else if (arg == "--var" && a + 1 < argc) {
      variable = argv[++a];
    } else if (arg == "--sizes" && a + 1 < argc) {
      sizes.clear();
      std::string list = argv[++a];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        int cells = 0, count = 0;
        char rest = 0;
        if (std::sscanf(item.c_str(), "%dx%d%c", &cells, &count, &rest) != 2 || cells < 3 || count < 2)
          Fail("--sizes takes CELLSxSTATES,... (cells per axis, at least 3; time states, at least 2), not " + item);
        sizes.emplace_back(cells, count);
        at = comma + 1;
      }
    } else if (arg == "--states" && a + 1 < argc) {
      states = std::atoi(argv[++a]);
      if (states < 2) Fail("--states needs a count of at least 2");
    } else {
      Fail("unknown argument " + arg +
           " (options: --repetitions N, --mfixdb PATH, --grids, --var NAME, --states N, --mpi, --sizes CxS,...)");
    }
  }

  auto ensure = [](int count, int32_t cells) {
    try {
      return mfixbench::EnsureRun(count, cells);
    } catch (const std::exception& e) {
      Fail(e.what());
    }
  };
  const char* outEnv = std::getenv("MFIX_BENCH_OUT");
  auto folder = [&](const mfixbench::BenchRun& run) {
    const fs::path base = fs::path(outEnv != nullptr && *outEnv != '\0' ? outEnv : run.dir) / "export-bench";
    mfixbench::ClearFolder(base);
    fs::create_directories(base);
    return base;
  };
  if (mpi) {
#ifdef MFIX_MPIEXEC
    for (size_t i = 0; i < sizes.size(); ++i) {
      const mfixbench::BenchRun run = ensure(sizes[i].second, sizes[i].first);
      const fs::path base = folder(run);
      if (i > 0) std::printf("\n");
      CompareMpi(run, base / "out", repetitions);
      mfixbench::ClearFolder(base);
    }
    return 0;
#else
    Fail("--mpi: built without MPI (MFIX_WITH_MPI)");
#endif
  }
  const mfixbench::BenchRun run = grids ? ensure(states, 0) : ensure(3, 0);
  const fs::path base = folder(run);
  const fs::path out = base / "out";
  if (grids) {
    const int status = CompareGrids(run, out, repetitions, variable);
    mfixbench::ClearFolder(base);
    return status;
  }

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Measure> measures;
  measures.push_back({"floor", 0, false, {}});
  measures.push_back({"flushed floor", 0, true, {}});
  measures.push_back({"export, 1 job", 1, false, {}});
  if (cores > 1) measures.push_back({"export, " + std::to_string(cores) + " jobs", cores, false, {}});

  // Opening alone, and the bytes an export writes (checked on every run).
  std::vector<double> openSeconds;
  for (int r = 0; r < 1 + repetitions; ++r) {
    const double s = RunMfixdb({"info", run.restartPath});
    if (r > 0) openSeconds.push_back(s);
  }
  // Every export should write the same; the figures use the first one's
  // total, and a difference is reported.
  Written written{};
  int64_t mostBytes = 0, fewestBytes = 0;
  auto exportOnce = [&](unsigned jobs) {
    const double s = RunMfixdb({"export", run.restartPath, out.string(), "--jobs", std::to_string(jobs), "--quiet"});
    const Written w = Tally(out);
    if (written.files == 0) {
      written = w;
      mostBytes = fewestBytes = w.bytes;
    }
    if (w.files != written.files || w.states != written.states)
      Fail("two exports wrote different files: " + std::to_string(w.files) + " and " + std::to_string(written.files));
    mostBytes = std::max(mostBytes, w.bytes);
    fewestBytes = std::min(fewestBytes, w.bytes);
    mfixbench::ClearFolder(out);
    return s;
  };
  auto floorOnce = [&](bool flushed) {
    double s = 0;
    {
      const mfixbench::FloorBuffer buffer(static_cast<size_t>(written.bytes));
      s = mfixbench::FloorWrite(buffer, out, flushed);
    }
    mfixbench::ClearFolder(out);
    return s;
  };

  // Warm-up: every measurement once (the first export also finds the size).
  for (size_t m = measures.size(); m-- > 0;)
    measures[m].jobs == 0 ? floorOnce(measures[m].flushed) : exportOnce(measures[m].jobs);
  if (written.states == 0) Fail("the export wrote no time states");

  std::vector<size_t> order;
  for (int r = 0; r < repetitions; ++r)
    for (size_t m = 0; m < measures.size(); ++m) order.push_back(m);
  std::shuffle(order.begin(), order.end(), std::mt19937(20240611));
  for (size_t m : order) {
    Measure& measure = measures[m];
    measure.seconds.push_back(measure.jobs == 0 ? floorOnce(measure.flushed) : exportOnce(measure.jobs));
    std::fprintf(stderr, "  %s: %.3f s\n", measure.label.c_str(), measure.seconds.back());
  }
  mfixbench::ClearFolder(base);

  const double mb = static_cast<double>(written.bytes) / 1e6;
  const double floorSeconds = Median(measures[0].seconds), flushedSeconds = Median(measures[1].seconds);
  std::printf("run: %s, %lld cells, %lld time states; an export writes %lld files, %.0f MB\n",
              run.restartPath.c_str(), static_cast<long long>(run.cells), static_cast<long long>(written.states),
              static_cast<long long>(written.files), mb);
  std::printf("the export flushes every file (fsync) before its rename; floor: the page cache only, flushed floor: "
              "then fsync(); medians of %d repetitions\n",
              repetitions);
  std::printf("flushed floor: %.2f s, %.0f MB/s, %.2fx the floor (%.2f s): the disk's part\n", flushedSeconds,
              mb / flushedSeconds, flushedSeconds / floorSeconds, floorSeconds);
  const int64_t blockFiles = written.files - written.states - 1;  // less the .vtm files and the .pvd
  if (cores > blockFiles)
    std::printf("note: mfixdb runs at most one thread per block file, %lld here\n", static_cast<long long>(blockFiles));
  if (mostBytes != fewestBytes)
    std::printf("note: the exports did not all write the same: from %lld to %lld bytes\n",
                static_cast<long long>(fewestBytes), static_cast<long long>(mostBytes));
  std::printf("export, opening the run: %.2f s (mfixdb info on it; part of every export time below)\n",
              Median(openSeconds));
  for (size_t m = 2; m < measures.size(); ++m) {
    const double seconds = Median(measures[m].seconds);
    std::printf("%s: %.2f states/s, %.0f MB/s, %.2fx the floor, %.2fx the flushed floor (floor %.0f MB/s; %.2f s, "
                "floor %.2f s, flushed %.2f s)\n",
                measures[m].label.c_str(), static_cast<double>(written.states) / seconds, mb / seconds,
                seconds / floorSeconds, seconds / flushedSeconds, mb / floorSeconds, seconds, floorSeconds,
                flushedSeconds);
  }
  return 0;
}
