#pragma once
// Runs shared by several tests: a lattice of cells with its result files,
// the table of runs for the tests that take any run, and a restart file of
// uneven counts.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mfix_writer.h"
#include "support.h"

namespace testfixtures {

// A lattice of x * y * z cells, boundary layers included (z = 1: a planar
// run), with the writer's default flags, which a test may change.
struct Lattice {
  int32_t x, y, z;
  const char* coordinates = "CARTESIAN";
};

// A run on `lattice` whose result files `files` (1..11) hold `times` (by
// default the writer's).
inline mfix::samples::RunParams LatticeRun(const Lattice& lattice, std::vector<int> files,
                                      std::vector<float> times = mfix::samples::RunParams().times) {
  mfix::samples::RunParams run;
  run.restart.cellsX = lattice.x;
  run.restart.cellsY = lattice.y;
  run.restart.cellsZ = lattice.z;
  run.restart.coordinateText = lattice.coordinates;
  run.restart.flags = mfix::samples::DefaultFlags(lattice.x, lattice.y, lattice.z);
  run.files = std::move(files);
  run.times = std::move(times);
  return run;
}

// A run of the table of runs: a label and its restart file.
struct TableRun {
  std::string label;
  std::filesystem::path restart;
};

// The table of runs for the tests that take any run: one run of each
// layout the writer lays restart files out in (written into `dir`: planar
// and 3-D, Cartesian and cylindrical, every kind of result file), then
// every run MFIX wrote that is found. Without those, says so in one line.
inline std::vector<TableRun> RunTable(const std::filesystem::path& dir) {
  const char* versions[] = {"RES = 01.00", "RES = 01.01", "RES = 01.03", "RES = 01.04", "RES = 01.05", "RES = 01.8"};
  std::vector<TableRun> runs;
  int n = 0;
  for (const char* version : versions) {
    mfix::samples::RunParams run;
    run.restart.versionText = version;
    run.restart.cellsX = 5;
    run.restart.cellsY = 4;
    run.restart.cellsZ = n % 2 == 0 ? 1 : 5;
    run.restart.coordinateText = n % 3 == 1 ? "CYLINDRICAL" : "CARTESIAN";
    run.restart.solidsPhaseCount = 2;
    run.restart.speciesCounts = {2, 1, 2};
    run.restart.scalarCount = 1;
    run.restart.reactionRateCount = 2;
    run.restart.turbulence = 1;
    run.restart.tableACount = run.restart.tableBCount = run.restart.tableCCount = 3;
    run.times = {0.0f, 0.1f, 0.2f};
    const std::string name = "W" + std::to_string(n++);
    runs.push_back({std::string("writer's ") + version, mfix::samples::WriteRun((dir / name).string(), run)});
  }
  const std::vector<testsupport::RealRun> real = testsupport::RealRuns();
  for (const testsupport::RealRun& run : real) runs.push_back({run.dir.filename().string(), run.restart});
  if (real.empty())
    std::printf("no runs written by MFIX in %s (set MFIX_REAL_RUNS to their folder): the writer's runs only\n",
                testsupport::RealRunsPlace().c_str());
  return runs;
}

// Counts that differ from each other and from the defaults, arrays that
// spill over record boundaries, a coordinate text with blanks inside.
inline mfix::samples::RestartParams UnevenRun(const std::string& versionText, bool blankPadded) {
  mfix::samples::RestartParams s;
  s.versionText = versionText;
  s.blankPadded = blankPadded;
  s.cellsX = 66;  // two records of x widths
  s.cellsY = 3;
  s.cellsZ = 2;  // 396 cells: four records of flags
  s.solidsPhaseCount = 2;
  s.tableACount = 70;
  s.tableBCount = 90;
  s.constantCount = 130;
  s.tableCCount = 110;
  s.speciesCounts = {2, 3, 1};
  for (int i = 0; i < s.cellsX; ++i) s.widthsX.push_back(0.01 * (i + 1));
  s.widthsY = {0.5, 0.75, 1.25};
  s.widthsZ = {2.0, 3.5};
  s.coordinateText = " CYLIN DRICAL";
  for (int c = 0; c < 396; ++c) s.flags.push_back(1 + (c * 37) % 200);
  s.extraRecordCount = 4;
  s.scalarCount = 3;
  s.scalarArrayLength = 130;  // two records of scalar phases
  s.reactionRateCount = 4;
  s.turbulence = 1;
  return s;
}

}  // namespace testfixtures
