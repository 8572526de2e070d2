// mfixdb stats, series and average on a run whose values make every answer
// known in closed form, on the runs MFIX wrote, and on bad input; the cell
// volumes the commands weight by, against VTK's own cell measure.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vtkCellData.h>
#include <vtkCellSizeFilter.h>
#include <vtkCompositeDataSet.h>
#include <vtkFieldData.h>
#include <vtkInformation.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkDataSetAttributes.h>
#include <vtkNew.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLRectilinearGridReader.h>
#include <vtkXMLStructuredGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>

#include "numbers.h"
#include "csv.h"
#include "fixtures.h"
#include "mfix_writer.h"
#include "mfixdb_runner.h"
#include "statistics.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::Describe;
using testsupport::Mfixdb;
using testsupport::ScratchDir;

// A 3-D box of 6 x 5 x 4 cells (boundary layers included) with uneven
// widths and four time states t = 0..3 (times 0, 0.5, 1, 1.5):
//   EP_g = 0.25 + 0.0625 i + 0.125 t          (i from 0, the lattice index)
//   Gas Velocity = (2, 3 t, 0)                 (U_g, V_g, W_g)
// except EP_g of cell kNanAlways, undefined at every state, and of cell
// kNanFirst, undefined at state 0.
constexpr int32_t kNx = 6, kNy = 5, kNz = 4;
// One width per cell along each axis, so the lengths must stay equal to kNx, kNy and kNz: Volume()
// indexes these vectors by lattice index. The widths differ within an axis, which keeps the plain
// mean of a field apart from its volume-weighted mean.
const std::vector<double> kWx = {0.1, 0.2, 0.3, 0.25, 0.15, 0.1}, kWy = {0.5, 0.25, 0.125, 0.375, 0.5},
                          kWz = {0.2, 0.4, 0.1, 0.3};
// Must equal the number of entries in run.times below; the tests index their expected values by
// state from 0 to kStates - 1.
constexpr int kStates = 4;
constexpr float kUndefined = 9.87654321e31f;

// The index runs fastest in i, then j, then k, all counted from 0. Volume() undoes it with % and
// /: cell 44 gives i = 44 % 6 = 2, j = (44 / 6) % 5 = 2, k = 44 / 30 = 1.
int Lattice(int i, int j, int k) { return i + kNx * (j + kNy * k); }
// kNanAlways is 2 + 6 * (2 + 5 * 1) = 44 and kNanFirst is 3 + 6 * (2 + 5 * 2) = 75. Several
// expectations depend on where they lie: the first is inside the box of the series test, the
// second is its cell 4,3,3 counted from 1.
const int kNanAlways = Lattice(2, 2, 1), kNanFirst = Lattice(3, 2, 2);

// Each term is a multiple of 1/16 and the largest value is 0.25 + 0.3125 + 0.375 = 0.9375, so the
// values are exact as float and as double. That is what lets the tests compare minima and maxima
// with plain equality. Other coefficients, 0.1 say, would break those checks.
double Ep(int i, int t) { return 0.25 + 0.0625 * i + 0.125 * t; }

// Writes the run to disk once, in the constructor, and keeps beside it what the tests need to work
// out the answers on their own: the flags, the cell volumes and the path of the restart file.
struct KnownRun {
  KnownRun() {
    mfix::samples::RunParams run;
    run.restart.cellsX = kNx;
    run.restart.cellsY = kNy;
    run.restart.cellsZ = kNz;
    run.restart.widthsX = kWx;
    run.restart.widthsY = kWy;
    run.restart.widthsZ = kWz;
    run.files = {1, 3};
    run.times = {0.0f, 0.5f, 1.0f, 1.5f};
    // The writer asks for one value per file, scalar, state and cell. File 1 holds EP_g; file 3
    // holds the gas velocity, its scalars 0, 1 and 2 being the X, Y and Z components.
    run.value = [](int file, int scalar, int t, int cell) -> float {
      if (file == 1) {
        // This number in a cell has to come back as NaN: the tests count these cells in nan_cells
        // and leave them out of means and volumes.
        if (cell == kNanAlways || (cell == kNanFirst && t == 0)) return kUndefined;
        // EP_g depends on the cell through i alone, and cell % kNx recovers i.
        return static_cast<float>(Ep(cell % kNx, t));
      }
      if (file == 3) return scalar == 0 ? 2.0f : scalar == 1 ? 3.0f * t : 0.0f;
      return 0.0f;
    };
    // Fluid() and the expected Walls count read these flags, so they must be the ones the written
    // run carries. Changing the flags of the run means changing them here too.
    flags = mfix::samples::DefaultFlags(kNx, kNy, kNz);
    // The base name BOX comes back in what the commands print and write, as in BOX.RES and
    // BOX_average.vtm.
    restart = mfix::samples::WriteRun(dir / "BOX", run);
  }
  // Flags below 10 count as Fluid. The lattice test further down uses 100 for an obstacle and 106
  // for a cyclic cell, both outside this range.
  bool Fluid(int cell) const { return flags[cell] < 10; }
  // Product of the three widths, with the lattice index split as Lattice() joined it. Cell 44 (i =
  // 2, j = 2, k = 1) has 0.3 * 0.125 * 0.4 = 0.015.
  double Volume(int cell) const {
    return kWx[cell % kNx] * kWy[(cell / kNx) % kNy] * kWz[cell / (kNx * kNy)];
  }
  ScratchDir dir;
  std::vector<int32_t> flags;
  std::string restart;
};

const KnownRun& Known() {
  // A function-local static: the run is written on the first call and the tests of this process
  // share it. It is const, and tests that write output use a ScratchDir of their own, so no test
  // sees files left by another.
  static const KnownRun run;
  return run;
}

// Runs stats on the known run and parses what it prints. A failure is recorded with EXPECT, since
// ASSERT needs a function returning void; the empty array returned then makes the caller's check
// of the row count stop the test before it indexes a row.
json StatsJson(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"stats", Known().restart, "--format", "json", "-q"};
  all.insert(all.end(), args.begin(), args.end());
  const auto o = Mfixdb(all);
  EXPECT_EQ(o.status, 0) << Describe(o);
  return o.status == 0 ? json::parse(o.out) : json::array();
}

// CSV rows of numbers after the header; the header in `header`.
std::vector<std::vector<double>> Csv(const std::string& text, std::vector<std::string>* header = nullptr) {
  // Splits at every comma and knows nothing of quotes, which suits tables whose names hold no
  // comma; names that do are covered by the Csv test. Names are appended to `header`, so callers
  // pass it empty.
  std::istringstream in(text);
  std::string line;
  std::vector<std::vector<double>> rows;
  // The first line is taken off whether or not the caller wants the header, so that no name
  // reaches std::stod below.
  std::getline(in, line);
  if (header != nullptr) {
    std::istringstream h(line);
    for (std::string cell; std::getline(h, cell, ',');) header->push_back(cell);
  }
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::istringstream l(line);
    // std::stod reads "nan" as NaN, which is how an undefined cell arrives here. It throws on a
    // field that is not a number.
    for (std::string cell; std::getline(l, cell, ',');) row.push_back(std::stod(cell));
    rows.push_back(row);
  }
  return rows;
}

// Works out each statistic by a plain loop over the Fluid cells and compares it with the rows
// stats prints, for one job and for three. The rows come state by state, five to a state: EP_g,
// then the magnitude and the three components of the velocity.
TEST(Stats, EveryStatisticOfAKnownRunAndOfEveryJobCount) {
  const KnownRun& run = Known();
  // The Fluid answers at state t, from the widths and the flags.
  for (const std::string jobs : {"1", "3"}) {
    SCOPED_TRACE("jobs " + jobs);
    const json rows = StatsJson({"--var", "EP_g", "--var", "Gas Velocity", "--jobs", jobs});
    // Four states of five rows make 20. This is an ASSERT because the loops below index rows up to
    // 5 * 3 + 4 = 19.
    ASSERT_EQ(rows.size(), size_t{kStates * 5});
    for (int t = 0; t < kStates; ++t) {
      // Two volumes are kept: fluidVolume over the whole block, for the velocity, and volume over
      // the cells where EP_g is defined. The start values of lo and hi lie far outside the range
      // of Ep().
      double lo = 1e9, hi = -1e9, sum = 0, weighted = 0, volume = 0, fluidVolume = 0;
      int finite = 0, nans = 0;
      for (int c = 0; c < kNx * kNy * kNz; ++c) {
        // No --block was given, so stats is expected to cover the Fluid cells alone.
        if (!run.Fluid(c)) continue;
        // Added before the test for undefined cells, because the velocity has a value in those
        // cells as well.
        fluidVolume += run.Volume(c);
        if (c == kNanAlways || (c == kNanFirst && t == 0)) {
          ++nans;
          continue;
        }
        const double v = Ep(c % kNx, t);
        lo = std::min(lo, v), hi = std::max(hi, v), sum += v, weighted += v * run.Volume(c);
        volume += run.Volume(c), ++finite;
      }
      // Row 5 * t opens the group of state t: for t = 2 it is row 10, and rows 11 to 14 hold the
      // velocity.
      const json& ep = rows[5 * t];
      EXPECT_EQ(ep["variable"], "EP_g");
      EXPECT_EQ(ep["state"], t);
      EXPECT_DOUBLE_EQ(ep["time"].get<double>(), 0.5 * t);
      EXPECT_DOUBLE_EQ(ep["min"].get<double>(), lo);
      EXPECT_DOUBLE_EQ(ep["max"].get<double>(), hi);
      // Printed to float precision, as the values are stored.
      EXPECT_EQ(static_cast<float>(ep["mean"].get<double>()), static_cast<float>(sum / finite));
      // The weights are the volumes of the defined cells. Dividing by fluidVolume instead would
      // pull the mean down, as undefined cells would then count as 0.
      EXPECT_EQ(static_cast<float>(ep["volume_mean"].get<double>()), static_cast<float>(weighted / volume));
      EXPECT_EQ(static_cast<float>(ep["volume"].get<double>()), static_cast<float>(volume));
      EXPECT_EQ(ep["nan_cells"], nans);
      // The vector's rows: magnitude, X, Y, Z, all constant over the cells.
      const double parts[4] = {std::hypot(2.0, 3.0 * t), 2.0, 3.0 * t, 0.0};
      const char* names[4] = {"Gas Velocity_magnitude", "Gas Velocity_X", "Gas Velocity_Y", "Gas Velocity_Z"};
      for (int p = 0; p < 4; ++p) {
        const json& row = rows[5 * t + 1 + p];
        EXPECT_EQ(row["variable"], names[p]);
        for (const char* field : {"min", "max", "mean", "volume_mean"})
          EXPECT_NEAR(row[field].get<double>(), parts[p], 1e-6) << names[p] << " " << field;
        // The velocity is defined everywhere, so its volume is that of the whole Fluid block,
        // while the EP_g row leaves out the undefined cells.
        EXPECT_EQ(static_cast<float>(row["volume"].get<double>()), static_cast<float>(fluidVolume));
        EXPECT_EQ(row["nan_cells"], 0);
      }
    }
  }
  // Walls carry no values; a chosen range of states; CSV says the same.
  const json walls = StatsJson({"--var", "EP_g", "--block", "Walls", "--times", "2:3"});
  // 2:3 includes both ends, giving two rows for the one scalar variable.
  ASSERT_EQ(walls.size(), 2u);
  EXPECT_EQ(walls[0]["state"], 2);
  // JSON has no NaN, so a mean over no defined cell is written as null.
  EXPECT_TRUE(walls[0]["mean"].is_null());
  // The count is that of all the cells in the block; index 3 is Walls, the order being Fluid,
  // Inlet, Outlet, Walls.
  EXPECT_EQ(walls[0]["nan_cells"].get<int64_t>(), testsupport::BlockCells(run.flags)[3]);
  const auto csv = Mfixdb({"stats", run.restart, "--var", "EP_g", "--times", "1:1", "-q"});
  ASSERT_EQ(csv.status, 0) << Describe(csv);
  // The columns carry the names of the JSON fields, apart from the time, whose heading includes
  // its unit.
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "time [s],state,variable,min,max,mean,volume_mean,volume,nan_cells,unit");
}

// Asks for the same two variables at a point, at two cells and over a box. Each place has a
// function giving the expected EP_g at state t; the velocity is the same everywhere, so its
// expected values need no place.
TEST(Series, AtAPointACellAndOverABox) {
  const KnownRun& run = Known();
  // Without an input deck the first interior face of each axis lies at 0.
  auto edge = [](const std::vector<double>& w, int n) { return std::accumulate(w.begin(), w.begin() + n, -w[0]); };
  // edge(w, n) is where cell n begins: edge(w, 0) is -w[0], and edge(w, 1) is 0. For kWx, edge at
  // 3 is 0.1 + 0.2 + 0.3 - 0.1 = 0.5, and the centre of cell 3 is 0.5 + 0.25 / 2 = 0.625.
  auto centre = [&](const std::vector<double>& w, int n) { return edge(w, n) + w[n] / 2; };
  // %.17g gives back the same double when read and takes at most 24 characters, so three numbers
  // with commas need up to 74 and six with separators up to 149.
  char at[100], box[200];
  // The centre of the cell i = 3, j = 1, k = 2, well away from its faces, so rounding cannot move
  // the point into a neighbour.
  std::snprintf(at, sizeof at, "%.17g,%.17g,%.17g", centre(kWx, 3), centre(kWy, 1), centre(kWz, 2));
  // Centres of the cells i = 1..2, j = 1..3, k = 1..2.
  std::snprintf(box, sizeof box, "%.17g:%.17g,%.17g:%.17g,%.17g:%.17g", edge(kWx, 1), edge(kWx, 3), edge(kWy, 1),
                edge(kWy, 4), edge(kWz, 1), edge(kWz, 3));
  // Kept per state, as the set of defined cells may differ from one state to the next.
  double boxVolume[kStates] = {}, boxSum[kStates] = {};
  for (int t = 0; t < kStates; ++t)
    for (int k = 1; k <= 2; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 2; ++i) {
          const int c = Lattice(i, j, k);
          // kNanAlways (2, 2, 1) lies in the box, so 11 of its 12 cells enter the mean. It must be
          // missing from the volume as well as from the sum.
          if (c == kNanAlways || (c == kNanFirst && t == 0)) continue;
          boxVolume[t] += run.Volume(c);
          boxSum[t] += run.Volume(c) * Ep(i, t);
        }
  struct Case {
    // The option and its value, appended as they stand to the command line.
    std::vector<std::string> place;
    // Expected EP_g at state t, NaN where the cell is undefined. The box case reads boxSum and
    // boxVolume by reference, so both must be filled before the loop below.
    std::function<double(int t)> expected;
  } cases[] = {
      {{"--at", at}, [](int t) { return Ep(3, t); }},
      {{"--cell", "5,3,2"}, [](int t) { return Ep(4, t); }},  // I,J,K from 1
      {{"--cell", "4,3,3"}, [](int t) { return t == 0 ? NAN : Ep(3, t); }},
      {{"--box", box}, [&](int t) { return boxSum[t] / boxVolume[t]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place[0] + " " + c.place[1]);
    // Holds the output of the first job count; the run with the other job count must print the
    // same text, character for character.
    std::string reference;
    for (const std::string jobs : {"1", "4"}) {
      std::vector<std::string> args = {"series", run.restart, "--var", "EP_g", "--var", "Gas Velocity", "-q", "-j", jobs};
      args.insert(args.end(), c.place.begin(), c.place.end());
      const auto o = Mfixdb(args);
      ASSERT_EQ(o.status, 0) << Describe(o);
      if (reference.empty()) reference = o.out;
      EXPECT_EQ(o.out, reference);
      std::vector<std::string> header;
      const auto rows = Csv(o.out, &header);
      EXPECT_EQ(header, (std::vector<std::string>{"time [s]", "EP_g", "Gas Velocity_magnitude", "Gas Velocity_X",
                                                  "Gas Velocity_Y", "Gas Velocity_Z"}));
      // One row per state, none dropped where the cell is undefined. The loop below indexes rows
      // by state and relies on this.
      ASSERT_EQ(rows.size(), size_t{kStates});
      for (int t = 0; t < kStates; ++t) {
        EXPECT_DOUBLE_EQ(rows[t][0], 0.5 * t);
        const double e = c.expected(t);
        // NaN compares unequal to itself, so an undefined state needs a check of its own. It
        // occurs for cell 4,3,3 at state 0.
        if (std::isnan(e)) {
          EXPECT_TRUE(std::isnan(rows[t][1]));
        } else {
          // The table holds the shortest text of a float, which read as a double can differ from
          // the exact value in the far digits. Rounding both sides to float removes that
          // difference.
          EXPECT_EQ(static_cast<float>(rows[t][1]), static_cast<float>(e)) << t;
        }
        EXPECT_EQ(static_cast<float>(rows[t][2]), static_cast<float>(std::hypot(2.0, 3.0 * t)));
        // 2 and 3 t are small integers, exact as text, as float and as double, so no rounding is
        // needed here.
        EXPECT_EQ(rows[t][3], 2.0);
        EXPECT_EQ(rows[t][4], 3.0 * t);
      }
    }
  }
}

// Several places in one table: the variables in the order given, a column
// per variable and place (points first), units in the header; standard
// error names each cell picked, and a point on a face between two cells
// takes the one on its + side.
TEST(Series, SeveralPlacesInTheOrderGiven) {
  const KnownRun& run = Known();
  auto edge = [](const std::vector<double>& w, int n) { return std::accumulate(w.begin(), w.begin() + n, -w[0]); };
  auto centre = [&](const std::vector<double>& w, int n) { return edge(w, n) + w[n] / 2; };
  char inside[100], onFace[100], centreText[100];
  // The centre of the cell i = 3, j = 1, k = 2, which the command reports counted from 1, as
  // 4,2,3.
  std::snprintf(inside, sizeof inside, "%.17g,%.17g,%.17g", centre(kWx, 3), centre(kWy, 1), centre(kWz, 2));
  // On the face between the cells i = 3 and 4 (I = 4 and 5).
  std::snprintf(onFace, sizeof onFace, "%.17g,%.17g,%.17g", edge(kWx, 4), centre(kWy, 1), centre(kWz, 2));
  // The cell's centre as %g prints it, here "centre 0.825,0.125,0.45": x is 0.75 + 0.15 / 2. The
  // message is compared as text, so the format has to match.
  std::snprintf(centreText, sizeof centreText, "centre %g,%g,%g", centre(kWx, 4), centre(kWy, 1), centre(kWz, 2));
  // EP_g is named three times, once as ep_g, yet the check of the header size below leaves room
  // for it once: names match without regard to case and a repeat adds no column. The cell comes
  // first on the command line but last in the table.
  const auto o = Mfixdb({"series", run.restart, "--var", "EP_g,Gas Velocity", "--var", "ep_g", "--var", "EP_g", "--cell",
                         "5,3,2", "--at", inside, "--at", onFace, "--times", "1:3"});
  ASSERT_EQ(o.status, 0) << Describe(o);
  std::vector<std::string> header;
  const auto rows = Csv(o.out, &header);
  // Columns: EP_g at each place, then the vector's four parts at each.
  ASSERT_EQ(header.size(), 1u + 3u * 5u) << o.out;
  // The positions that follow from this layout: EP_g at the three places in 1 to 3, then
  // magnitude, X, Y and Z at the first point in 4 to 7, at the second in 8 to 11 and at the cell
  // in 12 to 15.
  EXPECT_EQ(header[0], "time [s]");
  EXPECT_EQ(header[1].rfind("EP_g at ", 0), 0u) << header[1];
  // The cell is written with spaces, not commas, so the name needs no quotes and Csv() can split
  // the header.
  EXPECT_EQ(header[3], "EP_g at cell 5 3 2");
  EXPECT_EQ(header[4].rfind("Gas Velocity_magnitude at ", 0), 0u) << header[4];
  EXPECT_EQ(header[15], "Gas Velocity_Z at cell 5 3 2");
  ASSERT_EQ(rows.size(), 3u);
  for (int t = 1; t <= 3; ++t) {
    // The rows begin at state 1 because of --times 1:3, so state t stands in row t - 1.
    const auto& row = rows[t - 1];
    EXPECT_DOUBLE_EQ(row[0], 0.5 * t);
    EXPECT_EQ(static_cast<float>(row[1]), static_cast<float>(Ep(3, t)));  // the point inside i = 3
    EXPECT_EQ(static_cast<float>(row[2]), static_cast<float>(Ep(4, t)));  // the face: the + side, i = 4
    EXPECT_EQ(static_cast<float>(row[3]), static_cast<float>(Ep(4, t)));  // I = 5
    // Columns 5 and 6 are the X and Y components at the first point.
    EXPECT_EQ(row[5], 2.0);
    EXPECT_EQ(row[6], 3.0 * t);
  }
  // One line per place, in the order of the columns.
  std::vector<std::string> lines;
  std::istringstream err(o.err);
  // -q is left out of this command because these lines on standard error are under test.
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << o.err;
  EXPECT_NE(lines[0].find("Fluid cell I,J,K = 4,2,3"), std::string::npos) << lines[0];
  // A point inside a cell must not carry the remark about faces that the next line has to show.
  EXPECT_EQ(lines[0].find("on a cell face"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Fluid cell I,J,K = 5,2,3, " + std::string(centreText) + " (on a cell face: takes the +x side)"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("--cell 5,3,2: Fluid cell I,J,K = 5,3,2"), std::string::npos) << lines[2];
}

// The field data of an average's block: the times and indices of the
// states it averages.
void ExpectAveraged(vtkUnstructuredGrid* block, const std::vector<double>& times, const std::vector<int>& states) {
  // Takes the result of SafeDownCast as it is, null included. A failed ASSERT ends this helper and
  // not the test that called it.
  ASSERT_NE(block, nullptr);
  vtkDataArray* t = block->GetFieldData()->GetArray("AveragedTimes");
  vtkDataArray* s = block->GetFieldData()->GetArray("AveragedStates");
  ASSERT_TRUE(t && s);
  // The types are checked apart from the values, since GetTuple1 returns a double whatever the
  // array stores and would hide a change of type.
  EXPECT_EQ(t->GetDataType(), VTK_DOUBLE);
  EXPECT_EQ(s->GetDataType(), VTK_INT);
  ASSERT_EQ(t->GetNumberOfTuples(), static_cast<vtkIdType>(times.size()));
  ASSERT_EQ(s->GetNumberOfTuples(), static_cast<vtkIdType>(states.size()));
  // One loop serves both lists, so callers must give `times` and `states` the same length.
  for (size_t n = 0; n < times.size(); ++n) {
    EXPECT_EQ(t->GetTuple1(static_cast<vtkIdType>(n)), times[n]);
    EXPECT_EQ(s->GetTuple1(static_cast<vtkIdType>(n)), states[n]);
  }
}

// The names stats and series write in their CSV header, as the plot reader
// reads them back: RFC 4180 quoting, a quote doubled.
TEST(Csv, NamesAsWrittenAndAsReadBack) {
  // Each pair is a name and the field it must become. A comma or a quote puts the field in quotes,
  // and quotes inside are doubled, so a name that is one quote becomes four.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"EP_g", "EP_g"},
      {"Gas Velocity_X", "Gas Velocity_X"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"x\",\"y", "\"x\"\",\"\"y\""},
  };
  std::string line = "time";
  std::vector<std::string> expected = {"time"};
  for (const auto& [name, field] : names) {
    EXPECT_EQ(mfixdb::CsvField(name), field) << name;
    // The fields are joined into one header line, so that reading back also shows that a comma
    // inside a name does not split it.
    line += "," + mfixdb::CsvField(name);
    expected.push_back(name);
  }
  EXPECT_EQ(mfixdb::CsvFields(line), expected) << line;
}

// Averages the known run with one job and with three, compares the two files bit by bit, then
// checks the cell values against closed forms. Later parts average chosen states into one folder
// again and again, to see that a new average replaces the old one's files.
TEST(Average, KnownTimeStatisticsTheSameBitsForEveryJobCount) {
  const KnownRun& run = Known();
  ScratchDir out;
  const auto one = Mfixdb({"average", run.restart, out / "one", "-q", "-j", "1"});
  ASSERT_EQ(one.status, 0) << Describe(one);
  // With -q standard output holds the path of the written file and nothing more, which a script
  // can use as it is.
  EXPECT_EQ(one.out, (fs::path(out / "one") / "BOX_average.vtm").string() + "\n");
  const auto many = Mfixdb({"average", run.restart, out / "many", "-q", "-j", "3"});
  ASSERT_EQ(many.status, 0) << Describe(many);
  const auto a = testsupport::ReadMultiBlock(out / "one/BOX_average.vtm");
  const auto b = testsupport::ReadMultiBlock(out / "many/BOX_average.vtm");
  ASSERT_TRUE(a && b);
  // Walls (all NaN) left out; every block says which states it averages.
  ASSERT_EQ(a->GetNumberOfBlocks(), 3u);
  for (unsigned blk = 0; blk < 3; ++blk) {
    auto* ga = vtkUnstructuredGrid::SafeDownCast(a->GetBlock(blk));
    auto* gb = vtkUnstructuredGrid::SafeDownCast(b->GetBlock(blk));
    ASSERT_TRUE(ga && gb);
    const char* names[3] = {"Fluid", "Inlet", "Outlet"};
    EXPECT_STREQ(a->GetMetaData(blk)->Get(vtkCompositeDataSet::NAME()), names[blk]);
    // No --times was given, so all four states enter the average.
    ExpectAveraged(ga, {0.0, 0.5, 1.0, 1.5}, {0, 1, 2, 3});
    for (int i = 0; i < ga->GetCellData()->GetNumberOfArrays(); ++i) {
      vtkDataArray* x = ga->GetCellData()->GetArray(i);
      // Arrays are paired by name and not by position. The bits are compared because a comparison
      // of values would fail on the NaN cells even where the files agree.
      EXPECT_TRUE(testsupport::SameBits(x, gb->GetCellData()->GetArray(x->GetName()))) << x->GetName();
    }
  }
  auto* fluid = vtkUnstructuredGrid::SafeDownCast(a->GetBlock(0));
  vtkCellData* cd = fluid->GetCellData();
  for (const char* name : {"I", "J", "K", "FLAG", "CellVolume", "EP_g_mean", "EP_g_std", "EP_g_min", "EP_g_max",
                           "Gas Velocity_mean", "Gas Velocity_std", "Gas Velocity_magnitude_mean"})
    ASSERT_NE(cd->GetArray(name), nullptr) << name;
  // The block holds only part of the lattice, so a cell's position in it is not its lattice index.
  // I, J and K, counted from 1, lead back to it.
  auto* i = vtkIntArray::SafeDownCast(cd->GetArray("I"));
  auto* j = vtkIntArray::SafeDownCast(cd->GetArray("J"));
  auto* k = vtkIntArray::SafeDownCast(cd->GetArray("K"));
  ASSERT_TRUE(i && j && k);
  // Over t = 0..3: mean 1.5, population variance 1.25; from t = 1: 2, 2/3.
  const double magnitudeMean = (std::hypot(2.0, 0.0) + std::hypot(2.0, 3.0) + std::hypot(2.0, 6.0) +
                                std::hypot(2.0, 9.0)) / 4;
  for (vtkIdType c = 0; c < fluid->GetNumberOfCells(); ++c) {
    // Taking 1 from each of I, J and K gives the indices from 0 that Lattice(), kNanAlways and
    // kNanFirst use.
    const int cell = Lattice(i->GetValue(c) - 1, j->GetValue(c) - 1, k->GetValue(c) - 1);
    const int ii = i->GetValue(c) - 1;
    const double mean = cd->GetArray("EP_g_mean")->GetTuple1(c), std = cd->GetArray("EP_g_std")->GetTuple1(c);
    const double lo = cd->GetArray("EP_g_min")->GetTuple1(c), hi = cd->GetArray("EP_g_max")->GetTuple1(c);
    // With no defined state there is nothing to average, and each of the four results has to be
    // NaN rather than 0.
    if (cell == kNanAlways) {
      EXPECT_TRUE(std::isnan(mean) && std::isnan(std) && std::isnan(lo) && std::isnan(hi));
    } else if (cell == kNanFirst) {
      // States 1 to 3 remain: their mean is the value at state 2, for i = 3 equal to 0.25 + 0.1875
      // + 0.25 = 0.6875. Dividing by all four states would give a smaller number.
      EXPECT_FLOAT_EQ(mean, Ep(ii, 2));
      EXPECT_FLOAT_EQ(std, 0.125 * std::sqrt(2.0 / 3.0));
      // EP_g grows with t, so the minimum belongs to the first defined state and the maximum to
      // the last.
      EXPECT_EQ(lo, Ep(ii, 1));
      EXPECT_EQ(hi, Ep(ii, 3));
    } else {
      EXPECT_FLOAT_EQ(mean, Ep(ii, 0) + 0.125 * 1.5);
      // The deviation is that of the population, divided by n and not by n - 1: the squared
      // distances of 0 to 3 from 1.5 add up to 5, and 5 / 4 = 1.25.
      EXPECT_FLOAT_EQ(std, 0.125 * std::sqrt(1.25));
      EXPECT_EQ(lo, Ep(ii, 0));
      EXPECT_EQ(hi, Ep(ii, 3));
    }
    vtkDataArray* vm = cd->GetArray("Gas Velocity_mean");
    vtkDataArray* vs = cd->GetArray("Gas Velocity_std");
    EXPECT_EQ(vm->GetComponent(c, 0), 2.0);
    // V_g is 3 t, so its mean is 3 * 1.5 = 4.5 and its deviation 3 times that of t, about 3.354.
    EXPECT_FLOAT_EQ(vm->GetComponent(c, 1), 4.5);
    EXPECT_EQ(vm->GetComponent(c, 2), 0.0);
    EXPECT_EQ(vs->GetComponent(c, 0), 0.0);
    EXPECT_FLOAT_EQ(vs->GetComponent(c, 1), 3 * std::sqrt(1.25));
    // The mean of the magnitudes, not the magnitude of the mean vector: about 5.287 here, against
    // hypot(2, 4.5), about 4.924.
    EXPECT_FLOAT_EQ(cd->GetArray("Gas Velocity_magnitude_mean")->GetTuple1(c), magnitudeMean);
  }
  // One state: the standard deviation is 0, mean = min = max; the summary
  // line names it.
  const auto single = Mfixdb({"average", run.restart, out / "single", "--var", "EP_g", "--times", "2:2"});
  ASSERT_EQ(single.status, 0) << Describe(single);
  // The text is compared up to "in"; what comes after it is not checked.
  EXPECT_NE(single.err.find("BOX.RES: mean of 1 time state, t = 1 s (1 variable, 3 blocks; Walls left out, "
                            "--show-walls writes them) in "),
            std::string::npos)
      << single.err;
  const auto s = testsupport::ReadMultiBlock(out / "single/BOX_average.vtm");
  ExpectAveraged(vtkUnstructuredGrid::SafeDownCast(s->GetBlock(0)), {1.0}, {2});
  vtkCellData* sd = vtkUnstructuredGrid::SafeDownCast(s->GetBlock(0))->GetCellData();
  // --var limits the average to the named variables, so no velocity array may appear.
  EXPECT_EQ(sd->GetArray("Gas Velocity_mean"), nullptr);
  for (vtkIdType c = 0; c < sd->GetNumberOfTuples(); ++c) {
    // The cell that is undefined at every state is NaN here as well, and the equalities below
    // would fail on it.
    if (std::isnan(sd->GetArray("EP_g_mean")->GetTuple1(c))) continue;
    EXPECT_EQ(sd->GetArray("EP_g_std")->GetTuple1(c), 0.0);
    EXPECT_EQ(sd->GetArray("EP_g_mean")->GetTuple1(c), sd->GetArray("EP_g_min")->GetTuple1(c));
    EXPECT_EQ(sd->GetArray("EP_g_mean")->GetTuple1(c), sd->GetArray("EP_g_max")->GetTuple1(c));
  }
  // A finished average must leave no hidden entry behind in the output folder.
  EXPECT_TRUE(testsupport::HiddenEntries(out.path()).empty());

  // Walls when asked, NaN throughout; over the first state on into the
  // same folder: the .vtm names the four blocks and the Walls file is
  // gone again after an average without them.
  const auto walls = Mfixdb({"average", run.restart, out / "single", "--var", "EP_g", "--times", ":1", "--show-walls"});
  ASSERT_EQ(walls.status, 0) << Describe(walls);
  EXPECT_NE(walls.err.find("BOX.RES: mean of 2 time states, t = 0 to 0.5 s (1 variable, 4 blocks) in "), std::string::npos)
      << walls.err;
  const auto w = testsupport::ReadMultiBlock(out / "single/BOX_average.vtm");
  ASSERT_EQ(w->GetNumberOfBlocks(), 4u);
  auto* wallsBlock = vtkUnstructuredGrid::SafeDownCast(w->GetBlock(3));
  // Without this check an empty block would pass the loop below untested.
  ASSERT_GT(wallsBlock->GetNumberOfCells(), 0);
  ExpectAveraged(wallsBlock, {0.0, 0.5}, {0, 1});
  for (vtkIdType c = 0; c < wallsBlock->GetNumberOfCells(); ++c)
    EXPECT_TRUE(std::isnan(wallsBlock->GetCellData()->GetArray("EP_g_mean")->GetTuple1(c)));
  // The third average into this folder, now without Walls. The two checks that follow need this
  // order: the Walls file exists from the run before and has to disappear, while the Outlet file
  // stays.
  ASSERT_EQ(Mfixdb({"average", run.restart, out / "single", "-q", "--var", "EP_g"}).status, 0);
  EXPECT_FALSE(fs::exists(out / "single/BOX_average/BOX_average_Walls.vtu"));
  EXPECT_TRUE(fs::exists(out / "single/BOX_average/BOX_average_Outlet.vtu"));
}

// A file over the whole lattice (.vtr or .vts), read by VTK's reader of
// its kind.
vtkSmartPointer<vtkDataSet> ReadLatticeFile(const fs::path& path) {
  // Held by the readers' common base class, so the calls below serve both kinds. Any extension but
  // .vtr goes to the structured grid reader.
  vtkSmartPointer<vtkXMLReader> reader;
  if (path.extension() == ".vtr")
    reader = vtkSmartPointer<vtkXMLRectilinearGridReader>::New();
  else
    reader = vtkSmartPointer<vtkXMLStructuredGridReader>::New();
  reader->SetFileName(path.c_str());
  reader->Update();
  // The smart pointer returned holds its own reference, so the data set outlives the reader. It is
  // null if the reader's output is not a data set, which callers have to check.
  return vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
}

TEST(Average, StructuredOnTheLatticeAsTheStructuredExportPutsIt) {
  // The statistics of every lattice cell against those computed here from
  // the structured export's own files of every state (mean and standard
  // deviation over the finite values, two passes in double; min, max); the
  // lattice's arrays (hidden cells among them) as the export writes them;
  // the same bits for 1 and 3 jobs. A box with an obstacle and a cyclic
  // cell (in no block), and a cylinder whose axis column is in no block.
  // EP_g is undefined in one cell at every state and in some at state 0.
  struct Case {
    const char* label;
    const char* coordinates;
    int32_t nx, ny, nz;
    const char* extension;
  } cases[] = {{"Cartesian", "CARTESIAN", 6, 5, 4, ".vtr"}, {"cylinder", "CYLINDRICAL", 5, 4, 6, ".vts"}};
  // The last gap is twice as long as the others, yet the expected mean gives each state the same
  // weight: the average runs over states and is not an integral over time.
  const std::vector<float> times = {0.0f, 0.5f, 1.0f, 1.5f, 2.5f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    // Starts from a ready-made lattice run; flags, widths and values are changed afterwards and
    // must be in place before WriteRun.
    mfix::samples::RunParams params = testfixtures::LatticeRun({c.nx, c.ny, c.nz, c.coordinates}, {1, 3}, times);
    params.restart.flags[2 + c.nx * (2 + c.ny * 1)] = 100;  // an obstacle: Walls
    // Cartesian case only. The cell i = 0, j = 3, k = 2 lies in the boundary layer and ends up in
    // no block, which the check of noBlock below depends on.
    if (c.nx == 6) params.restart.flags[0 + c.nx * (3 + c.ny * 2)] = 106;
    // Cylinder case only, one angle per layer, so that the cell volumes differ from layer to
    // layer.
    if (c.nz == 6) params.restart.widthsZ = {0.3, 0.5, 0.7, 0.9, 1.1, 0.4};
    // The cell (1, 1, 1), index 37 in the box and 26 in the cylinder. It must belong to Fluid,
    // Inlet or Outlet, or the count of defined cells at the end would be off by one.
    const int never = 1 + c.nx * (1 + c.ny * 1);
    // Captures by reference, `never` among them, so the run has to be written within this pass of
    // the loop.
    params.value = [&](int file, int scalar, int t, int cell) -> float {
      if (file == 1) {
        if (cell == never || (cell % 7 == 3 && t == 0)) return kUndefined;
        // The terms in t make a cell's value fall as well as rise. In cell 50 state 1 adds 0.05 -
        // 0.1 = -0.05 to the value of state 0, so the minimum is not at the first state.
        return static_cast<float>(0.3 + 0.01 * (cell % 13) + 0.05 * t * t - 0.002 * cell * (t % 2));
      }
      return static_cast<float>((scalar + 1) * std::sin(0.3 * cell + t) + 0.25 * scalar * t);
    };
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", params);
    // The export supplies the reference values: it writes one lattice file per state, from which
    // the statistics are worked out again below.
    const auto exported = Mfixdb({"export", restart, dir / "export", "--grid", "structured", "--cell-info", "-q"});
    ASSERT_EQ(exported.status, 0) << Describe(exported);
    const auto one = Mfixdb({"average", restart, dir / "one", "--grid", "structured", "-j", "1", "-q"});
    ASSERT_EQ(one.status, 0) << Describe(one);
    // On the lattice the average is a single file directly in the folder, where the block form has
    // a .vtm and a folder of its own.
    const fs::path file = dir.path() / "one" / (std::string("RUN_average") + c.extension);
    EXPECT_EQ(one.out, file.string() + "\n");
    const auto many = Mfixdb({"average", restart, dir / "many", "--grid", "structured", "-j", "3"});
    ASSERT_EQ(many.status, 0) << Describe(many);
    EXPECT_NE(many.err.find("RUN.RES: mean of 5 time states, t = 0 to 2.5 s (5 variables, lattice " +
                            std::to_string(c.nx) + " x " + std::to_string(c.ny) + " x " + std::to_string(c.nz) +
                            "; Walls hidden, --show-walls shows them) in "),
              std::string::npos)
        << many.err;
    const auto a = ReadLatticeFile(file);
    const auto b = ReadLatticeFile(dir.path() / "many" / file.filename());
    ASSERT_TRUE(a && b);
    // Widened before multiplying, so the product is formed in 64 bits.
    const int64_t cells = int64_t{c.nx} * c.ny * c.nz;
    ASSERT_EQ(a->GetNumberOfCells(), cells);
    vtkCellData* cd = a->GetCellData();
    for (int i = 0; i < cd->GetNumberOfArrays(); ++i)
      EXPECT_TRUE(testsupport::SameBits(cd->GetArray(i), b->GetCellData()->GetArray(cd->GetArray(i)->GetName())))
          << cd->GetArray(i)->GetName();

    std::vector<vtkSmartPointer<vtkDataSet>> states;
    for (size_t t = 0; t < times.size(); ++t) {
      // The export numbers its files with four digits; the fixed "RUN_000" covers states 0 to 9,
      // and there are five here.
      states.push_back(ReadLatticeFile(dir.path() / "export" / ("RUN_000" + std::to_string(t) + c.extension)));
      ASSERT_TRUE(states.back());
    }
    vtkCellData* ed = states[0]->GetCellData();
    for (const char* name : {"I", "J", "K", "FLAG", "CellVolume", "Region", vtkDataSetAttributes::GhostArrayName()}) {
      // The export was given --cell-info and the average was not, so the average must write these
      // arrays unasked.
      ASSERT_TRUE(cd->GetArray(name) && ed->GetArray(name)) << name;
      EXPECT_TRUE(testsupport::SameBits(cd->GetArray(name), ed->GetArray(name))) << name;
    }
    vtkDataArray* region = cd->GetArray("Region");
    int64_t noBlock = 0, walls = 0, valued = 0;  // valued: of Fluid, Inlet, Outlet
    for (vtkIdType cell = 0; cell < cells; ++cell) {
      // Region is the number of the cell's block: 0 to 2 for Fluid, Inlet and Outlet, 3 for Walls,
      // negative for none. Each comparison adds 0 or 1.
      noBlock += region->GetTuple1(cell) < 0;
      walls += region->GetTuple1(cell) == 3;
      valued += region->GetTuple1(cell) >= 0 && region->GetTuple1(cell) < 3;
    }
    // These two make sure that the run really contains both kinds of cell without values;
    // otherwise the NaN checks below would show little.
    EXPECT_GT(noBlock, 0);
    EXPECT_GT(walls, 0);
    EXPECT_EQ(testsupport::HiddenEntries(dir.path()).size(), 0u);

    // The statistics of one part: `value(t)` of the cell at state t.
    auto expect = [&](vtkIdType cell, const std::function<double(size_t)>& value, double mean, double std, double lo,
                      double hi, const std::string& what) {
      std::vector<double> finite;
      for (size_t t = 0; t < times.size(); ++t)
        if (!std::isnan(value(t))) finite.push_back(value(t));
      // Covers cells in Walls and in no block as well as the one undefined at every state: the
      // export gives NaN at each state, so the average must too.
      if (finite.empty()) {
        EXPECT_TRUE(std::isnan(mean) && std::isnan(std) && std::isnan(lo) && std::isnan(hi)) << what << " " << cell;
        return;
      }
      double sum = 0, squares = 0;
      for (double v : finite) sum += v;
      const double m = sum / static_cast<double>(finite.size());
      for (double v : finite) squares += (v - m) * (v - m);
      // The tolerance is relative for means above 1 and absolute below, since the stored mean may
      // have been rounded to float.
      EXPECT_NEAR(mean, m, 1e-6 * std::max(1.0, std::abs(m))) << what << " " << cell;
      EXPECT_NEAR(std, std::sqrt(squares / static_cast<double>(finite.size())), 1e-6) << what << " " << cell;
      // Callers pass NAN for lo and hi where no extremes are to be compared, as for the velocity
      // components.
      if (!std::isnan(lo)) {
        EXPECT_EQ(lo, *std::min_element(finite.begin(), finite.end())) << what << " " << cell;
        EXPECT_EQ(hi, *std::max_element(finite.begin(), finite.end())) << what << " " << cell;
      }
    };
    vtkDataArray *mean = cd->GetArray("EP_g_mean"), *std = cd->GetArray("EP_g_std");
    vtkDataArray *lo = cd->GetArray("EP_g_min"), *hi = cd->GetArray("EP_g_max");
    vtkDataArray *vmean = cd->GetArray("Gas Velocity_mean"), *vstd = cd->GetArray("Gas Velocity_std");
    vtkDataArray* magnitude = cd->GetArray("Gas Velocity_magnitude_mean");
    ASSERT_TRUE(mean && std && lo && hi && vmean && vstd && magnitude);
    EXPECT_EQ(vmean->GetNumberOfComponents(), 3);
    EXPECT_EQ(vstd->GetNumberOfComponents(), 3);
    int64_t finiteCells = 0;
    for (vtkIdType cell = 0; cell < cells; ++cell) {
      // Returns a function of the state for the cell in hand. `name` and `component` are copied
      // because they are parameters of the outer lambda and gone when the inner one runs; `cell`
      // and `states` outlive the call and are held by reference.
      auto exportedValue = [&](const char* name, int component) {
        return [&, name, component](size_t t) { return states[t]->GetCellData()->GetArray(name)->GetComponent(cell, component); };
      };
      expect(cell, exportedValue("EP_g", 0), mean->GetTuple1(cell), std->GetTuple1(cell), lo->GetTuple1(cell),
             hi->GetTuple1(cell), "EP_g");
      for (int p = 0; p < 3; ++p)
        expect(cell, exportedValue("Gas Velocity", p), vmean->GetComponent(cell, p), vstd->GetComponent(cell, p), NAN,
               NAN, "Gas Velocity " + std::to_string(p));
      // Root of the summed squares, which is NaN if a component is NaN, so such a state drops out
      // of the mean below.
      const auto norm = [&](size_t t) {
        double v[3];
        states[t]->GetCellData()->GetArray("Gas Velocity")->GetTuple(cell, v);
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      };
      double sum = 0, n = 0;
      for (size_t t = 0; t < times.size(); ++t)
        if (!std::isnan(norm(t))) sum += norm(t), ++n;
      if (n == 0)
        EXPECT_TRUE(std::isnan(magnitude->GetTuple1(cell))) << cell;
      else
        EXPECT_NEAR(magnitude->GetTuple1(cell), sum / n, 1e-6 * std::max(1.0, sum / n)) << cell;
      // Cells undefined at state 0 alone still have four states to average, so they count here.
      finiteCells += !std::isnan(mean->GetTuple1(cell));
    }
    EXPECT_EQ(finiteCells, valued - 1);  // all but the cell undefined at every state
    for (vtkDataSet* d : {a.GetPointer(), b.GetPointer()}) {
      vtkDataArray* t = d->GetFieldData()->GetArray("AveragedTimes");
      vtkDataArray* s = d->GetFieldData()->GetArray("AveragedStates");
      ASSERT_TRUE(t && s);
      EXPECT_EQ(t->GetDataType(), VTK_DOUBLE);
      EXPECT_EQ(s->GetDataType(), VTK_INT);
      ASSERT_EQ(t->GetNumberOfTuples(), static_cast<vtkIdType>(times.size()));
      // Both the file of one job and that of three must name the five states, with their indices
      // from 0.
      for (size_t n = 0; n < times.size(); ++n) {
        EXPECT_EQ(t->GetTuple1(static_cast<vtkIdType>(n)), times[n]);
        EXPECT_EQ(s->GetTuple1(static_cast<vtkIdType>(n)), static_cast<double>(n));
      }
    }

    // The other grid into the same folder replaces this one, and back:
    // nothing of the earlier average is left.
    const fs::path folder = dir.path() / "one";
    // Without --grid the average is written as blocks. It goes to the folder that holds the
    // lattice file, which must then be gone.
    ASSERT_EQ(Mfixdb({"average", restart, folder, "--var", "EP_g", "-q"}).status, 0);
    EXPECT_TRUE(fs::exists(folder / "RUN_average.vtm"));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(Mfixdb({"average", restart, folder, "--var", "EP_g", "--grid", "structured", "-q"}).status, 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    // Exactly one entry may remain: the .vtm and the folder of its blocks have both to be removed.
    EXPECT_EQ(left, std::vector<std::string>{file.filename().string()});
  }
}

TEST(Average, ChanMergeOfPartsAgreesWithOneStreamingPass) {
  // Per-cell moments of a stream split into two parts and merged, against
  // one pass over the whole stream and against the two-pass formulas.
  const std::vector<float> stream = {1e4f + 0.1f, 1e4f + 0.7f, 1e4f - 0.3f, 1e4f + 0.2f, NAN, 1e4f + 0.9f, 1e4f - 0.6f};
  double mean = 0, m2 = 0;
  int n = 0;
  for (float v : stream)
    if (!std::isnan(v)) mean += v, ++n;
  mean /= n;
  for (float v : stream)
    if (!std::isnan(v)) m2 += (v - mean) * (v - mean);
  // Runs from 0 to the full length, so the first or the second part is empty at the ends and
  // merging with an empty part is covered too.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    // Moments for a single cell, which is why each Add covers the range 0 to 1.
    mfixdb::TimeMoments whole(1), first(1), second(1);
    for (size_t s = 0; s < stream.size(); ++s) {
      whole.Add(&stream[s], 0, 1, mfixdb::Part::Scalar);
      (s < split ? first : second).Add(&stream[s], 0, 1, mfixdb::Part::Scalar);
    }
    // After this `first` stands for the whole stream, and the checks below read it beside `whole`.
    first.Merge(second);
    EXPECT_EQ(first.Count(0), static_cast<uint32_t>(n));
    // A merge adds in another order than a single pass, so the last digits may differ and a small
    // tolerance is allowed.
    EXPECT_NEAR(first.Mean(0), mean, 1e-11);
    EXPECT_NEAR(whole.Mean(0), mean, 1e-11);
    EXPECT_NEAR(first.Std(0), std::sqrt(m2 / n), 1e-9);
    EXPECT_NEAR(whole.Std(0), std::sqrt(m2 / n), 1e-9);
    // Minimum and maximum are picked and not computed, so they equal the stored floats exactly.
    EXPECT_EQ(first.Min(0), 1e4f - 0.6f);
    EXPECT_EQ(first.Max(0), 1e4f + 0.9f);
  }
}

TEST(Average, EveryCellOfARangeGetsTheUpdateOfOneCellAlone) {
  // The moments and summaries work on many cells at once; every cell, in
  // any range and part, must come out as the plain one-cell formulas give
  // it, to the bit: Welford's update written out here, and sums of the
  // finite values. Values of 3 components, NaN in some cells at some
  // states, a cell NaN at every state, ranges that start and end anywhere.
  const size_t cells = 23, states = 6;
  // Three floats per cell, interleaved: component p of cell c is at 3 * c + p.
  std::vector<std::vector<float>> values(states, std::vector<float>(3 * cells));
  for (size_t t = 0; t < states; ++t)
    for (size_t i = 0; i < 3 * cells; ++i) {
      // i / 3 is the cell, so cell 7 is missing at all six states. The second condition strikes
      // single components, so a cell may lack X and still have Y.
      const bool missing = i / 3 == 7 || (i * 7 + t * 3) % 11 == 0;
      values[t][i] = missing ? NAN : static_cast<float>(std::sin(0.37 * i + 1.3 * t) * 100 + 1e3 * (i % 3));
    }
  const auto value = [&](size_t t, size_t c, mfixdb::Part part) { return mfixdb::PartValue(values[t].data(), c, part); };
  // First cell and one past the last. Lengths run from 1 to 23, with starts at odd places, so the
  // ends of a range are tested as well as its middle.
  const std::vector<std::pair<size_t, size_t>> ranges = {{0, cells}, {0, 3}, {1, 6}, {5, 13}, {13, 23}, {22, 23}};
  for (mfixdb::Part part : {mfixdb::Part::X, mfixdb::Part::Y, mfixdb::Part::Z, mfixdb::Part::Magnitude}) {
    for (auto [first, last] : ranges) {
      SCOPED_TRACE(mfixdb::PartName("v", part) + " " + std::to_string(first) + ":" + std::to_string(last));
      // Sized for all the cells although a single range is added, so that cells outside the range
      // can be checked too.
      mfixdb::TimeMoments m(cells);
      for (size_t t = 0; t < states; ++t) m.Add(values[t].data(), first, last, part);
      for (size_t c = 0; c < cells; ++c) {
        uint32_t n = 0;
        double mean = 0, m2 = 0;
        float lo = 0, hi = 0;
        // Outside the range the loop body does not run and n stays 0, so the checks below demand
        // that Add left those cells alone.
        for (size_t t = 0; t < states && c >= first && c < last; ++t) {
          const double v = value(t, c, part);
          if (std::isnan(v)) continue;
          ++n;
          // delta is taken before the mean moves and the second factor of m2 after. For 1 and then
          // 3: delta is 2, the mean becomes 2 and m2 grows by 2 * 1 = 2, a variance of 1. Using
          // delta twice would give 4.
          const double delta = v - mean;
          mean += delta / n;
          m2 += delta * (v - mean);
          // The first defined value sets both extremes; starting from the 0 above would give a
          // wrong minimum for positive values.
          lo = n == 1 ? static_cast<float>(v) : std::min(lo, static_cast<float>(v));
          hi = n == 1 ? static_cast<float>(v) : std::max(hi, static_cast<float>(v));
        }
        ASSERT_EQ(m.Count(c), n) << c;
        if (n == 0) {
          EXPECT_TRUE(std::isnan(m.Mean(c)) && std::isnan(m.Std(c))) << c;
          continue;
        }
        // Plain equality, so the update in TimeMoments has to keep this order of operations. A
        // rearranged formula, equal on paper, may round differently and fail here.
        EXPECT_EQ(m.Mean(c), mean) << c;
        EXPECT_EQ(m.Std(c), std::sqrt(m2 / n)) << c;
        EXPECT_EQ(m.Min(c), lo) << c;
        EXPECT_EQ(m.Max(c), hi) << c;
      }
    }
    // One state over all cells: min, max and NaN count exactly, the sums to
    // rounding (they are added in another order).
    std::vector<double> volumes(cells);
    for (size_t c = 0; c < cells; ++c) volumes[c] = 0.5 + 0.25 * (c % 5);
    // Summarizes state 1 across the cells, where the moments above followed one cell across the
    // states.
    const mfixdb::Summary s = mfixdb::Summarize(values[1].data(), cells, part, volumes.data());
    double sum = 0, weighted = 0, volume = 0, lo = INFINITY, hi = -INFINITY;
    int64_t nan = 0, finite = 0;
    for (size_t c = 0; c < cells; ++c) {
      const double v = value(1, c, part);
      if (std::isnan(v)) {
        ++nan;
        continue;
      }
      sum += v, weighted += v * volumes[c], volume += volumes[c], ++finite;
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
    // Cell 7 is missing at this state, so the count is at least 1 and the skipping of NaN is put
    // to the test.
    EXPECT_EQ(s.nanCells, nan);
    EXPECT_EQ(s.min, lo);
    EXPECT_EQ(s.max, hi);
    EXPECT_NEAR(s.mean, sum / finite, 1e-12 * std::abs(sum / finite));
    EXPECT_NEAR(s.volumeMean, weighted / volume, 1e-12 * std::abs(weighted / volume));
    EXPECT_NEAR(s.volume, volume, 1e-12 * volume);
  }
}

TEST(CellVolumes, AgreeWithVtksCellMeasure) {
  // The plug-in's CellVolume against vtkCellSizeFilter on the cells it
  // delivers: equal for box cells and planar cells (area per unit depth); a
  // cylinder cell is the straight-edged hexahedron on its corners, whose
  // volume is the sector's times sin(dtheta) / dtheta (chord for arc).
  struct Case {
    const char* coordinates;
    int32_t nx, ny, nz;
  } cases[] = {{"CARTESIAN", 6, 5, 4}, {"CARTESIAN", 6, 5, 1}, {"CYLINDRICAL", 5, 4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coordinates) + " nz " + std::to_string(c.nz));
    // Comparing with a std::string compares the text; two const char pointers would compare
    // addresses.
    const bool cylinder = c.coordinates == std::string("CYLINDRICAL");
    ScratchDir dir;
    mfix::samples::RunParams params = testfixtures::LatticeRun({c.nx, c.ny, c.nz, c.coordinates}, {1});
    params.restart.widthsX = {0.1, 0.2, 0.3, 0.25, 0.15, 0.1};
    params.restart.widthsY = {0.5, 0.25, 0.125, 0.375, 0.5};
    if (cylinder) params.restart.widthsZ = {0.3, 0.5, 0.7, 0.9, 1.1, 0.8, 0.6, 0.4};
    testsupport::PluginRun run(mfix::samples::WriteRun(dir / "RUN", params));
    ASSERT_TRUE(run.db);
    int compared = 0;
    for (int block = 0; block < 4; ++block) {
      auto mesh = run.Mesh(block);
      vtkNew<vtkCellSizeFilter> size;
      size->SetInputData(mesh);
      // The total over the mesh is not needed, just the measure of each cell.
      size->ComputeSumOff();
      size->Update();
      vtkCellData* measured = vtkDataSet::SafeDownCast(size->GetOutput())->GetCellData();
      // Planar cells are two-dimensional, so VTK reports an area for them. With unit depth it
      // equals the volume.
      vtkDataArray* vtk = measured->GetArray(c.nz == 1 ? "Area" : "Volume");
      vtkDataArray* ours = mesh->GetCellData()->GetArray("CellVolume");
      vtkDataArray* k = mesh->GetCellData()->GetArray("K");
      ASSERT_TRUE(vtk && ours && k);
      for (vtkIdType cell = 0; cell < mesh->GetNumberOfCells(); ++cell, ++compared) {
        double expected = ours->GetTuple1(cell);
        if (cylinder) {
          // K counts from 1 and the widths from 0. The width is the angle in radians: a sector has
          // the cross-section (r2^2 - r1^2) / 2 * dtheta, the straight-edged cell sin(dtheta) in
          // its place. For 0.5 the factor is 0.4794 / 0.5, about 0.959.
          const double dtheta = params.restart.widthsZ[static_cast<size_t>(k->GetTuple1(cell)) - 1];
          expected *= std::sin(dtheta) / dtheta;
        }
        ASSERT_NEAR(vtk->GetTuple1(cell), expected, 1e-12 * expected) << "block " << block << " cell " << cell;
      }
    }
    // Guards against a pass in which the four meshes were empty and nothing was compared.
    EXPECT_GT(compared, 0);
  }
}

TEST(Analysis, BadInputAndBadUsage) {
  const KnownRun& run = Known();
  ScratchDir out;
  // A regular file standing where a folder is needed: creating anything below it fails.
  const fs::path blocked = out.path() / "file";
  { std::ofstream(blocked) << "x"; }
  // Status 2 goes with bad, missing or clashing options, with a variable, block or time state the
  // run does not have, and with a place in Walls. Status 1 goes with a place that holds no cell
  // and with files or folders that cannot be opened or made.
  struct Case {
    std::vector<std::string> args;
    int status;
    // Text that standard error must contain; the rest of the message is free to change.
    std::string says;
  } cases[] = {
      {{"stats", run.restart, "--var", "NOPE"}, 2, "has no variable \"NOPE\""},
      {{"series", run.restart, "--var", "NOPE", "--cell", "2,2,2"}, 2, "has no variable \"NOPE\""},
      {{"average", run.restart, out / "a", "--var", "NOPE"}, 2, "has no variable \"NOPE\""},
      {{"series", run.restart, "--var", "EP_g", "--at", "50,0.5,0.5"}, 1, "is in no Fluid cell (the Fluid cells span x "},
      {{"series", run.restart, "--var", "EP_g", "--box", "50:60,0:1,0:1"}, 1, "no Fluid cell has its centre in the box"},
      {{"series", run.restart, "--var", "EP_g", "--cell", "9,9,9"}, 1, "no block has the cell I,J,K = 9,9,9"},
      // Walls hold no values: one line, not a column of NaN, for a cell and
      // for a point.
      {{"series", run.restart, "--var", "EP_g", "--cell", "2,2,2", "--cell", "1,1,1"}, 2,
       "the cell I,J,K = 1,1,1 is in Walls, which hold no values (the Fluid cells span x "},
      {{"series", run.restart, "--var", "EP_g", "--at", "-0.01,-0.01,-0.01"}, 2,
       "is in no Fluid cell but in Walls, which hold no values"},
      {{"series", run.restart, "--var", "EP_g", "--at", "0,0,0", "--box", "0:1,0:1,0:1"}, 2, "give one of --at"},
      {{"series", run.restart, "--var", "EP_g"}, 2, "give one of --at, --cell and --box"},
      {{"series", run.restart, "--var", "EP_g", "--at", "1,2"}, 2, "expected X,Y,Z"},
      {{"series", run.restart, "--var", "EP_g", "--box", "1:0,0:1,0:1"}, 2, "expected X0:X1,Y0:Y1,Z0:Z1"},
      {{"stats", run.restart, "--times", "2:7"}, 2, "mfixdb stats: --times 2:7: the run has time states 0 to 3"},
      {{"series", run.restart, "--var", "EP_g", "--cell", "2,2,2", "--times", "4:"}, 2, "the run has time states 0 to 3"},
      {{"average", run.restart, out / "a", "--times", "x"}, 2, "expected FIRST:LAST"},
      {{"average", run.restart, out / "a", "--grid", "lattice"}, 2, "mfixdb average: --grid: lattice not in {blocks,structured}"},
      {{"stats", run.restart, "--block", "Moon"}, 2, "has no block Moon"},
      {{"average", run.restart, (blocked / "sub").string()}, 1, "cannot create the folder"},
      {{"average", out / "missing.RES", out / "a"}, 1, "missing.RES: cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto o = Mfixdb(c.args);
    EXPECT_EQ(o.status, c.status) << Describe(o);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << Describe(o);
    // One line per error, even where two cells were asked for and one of them is at fault.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << Describe(o);
    // Standard output carries results, so a failed command must leave it empty, with no header or
    // partial table.
    EXPECT_TRUE(o.out.empty()) << Describe(o);
  }
  // Nothing under a final name, and no staging folder left.
  EXPECT_FALSE(fs::exists(out.path() / "a" / "BOX_average.vtm"));
  // Failed averages must clean up after themselves just as finished ones do.
  EXPECT_TRUE(testsupport::HiddenEntries(out.path()).empty());
  // An unwritable folder.
  if (::geteuid() != 0) {
    // This part is left out for root, whom the permissions set below would not stop from writing.
    const fs::path locked = out.path() / "locked";
    fs::create_directory(locked);
    // Reading and entering stay allowed, so the failure comes from writing and not from finding
    // the folder.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const auto o = Mfixdb({"average", run.restart, locked.string(), "-q"});
    // The permissions come back before the checks, so a failed check does not leave a locked
    // folder in the scratch directory.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(o.status, 1) << Describe(o);
    EXPECT_NE(o.err.find("cannot write here"), std::string::npos) << Describe(o);
    EXPECT_TRUE(fs::is_empty(locked));
  }
}

TEST(RealRuns, FluidVolumeAndMeanWithinItsBounds) {
  SKIP_WITHOUT_REAL_RUNS();
  // Runs on the sample runs that come with a truth.json, which gives the grid sizes and cell
  // widths this test starts from.
  for (const testsupport::RealRun& real : testsupport::RealRuns("truth.json")) {
    SCOPED_TRACE(real.name);
    const fs::path& dir = real.dir;
    const std::string restart = real.restart.string();
    const json truth = testsupport::ReadTruth(dir);
    const std::vector<double> dx = truth["RES"]["DX"], dy = truth["RES"]["DY"], dz = truth["RES"]["DZ"];
    const int imax2 = truth["RES"]["IMAX2"], jmax2 = truth["RES"]["JMAX2"], kmax2 = truth["RES"]["KMAX2"];

    // The Fluid volume: the interior the widths span (a planar run: its one
    // layer, DZ = 1) less the interior cells of the other blocks.
    auto interior = [](const std::vector<double>& w) {
      // Drops the first and last width, the boundary layers. A single width means a planar run
      // with no such layers; the sum over begin + 1 to end - 1 would then start past its end.
      return w.size() == 1 ? w[0] : std::accumulate(w.begin() + 1, w.end() - 1, 0.0);
    };
    // Starts from the full interior, and the loop below takes away what is not Fluid. Multiplying
    // widths gives a volume in Cartesian coordinates.
    double expected = interior(dx) * interior(dy) * interior(dz);
    testsupport::PluginRun run(restart);
    ASSERT_TRUE(run.db);
    // Blocks 1 to 3 are Inlet, Outlet and Walls; block 0, the Fluid, is what remains.
    for (int block = 1; block < 4; ++block) {
      auto mesh = run.Mesh(block);
      vtkDataArray* ijk[3] = {mesh->GetCellData()->GetArray("I"), mesh->GetCellData()->GetArray("J"),
                              mesh->GetCellData()->GetArray("K")};
      for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c) {
        const int i = static_cast<int>(ijk[0]->GetTuple1(c)), j = static_cast<int>(ijk[1]->GetTuple1(c)),
                  k = static_cast<int>(ijk[2]->GetTuple1(c));
        // I, J and K count from 1, and the layers 1 and IMAX2 are boundary. Those cells were not
        // in the starting volume, so subtracting them would take away too much. In a planar run k
        // is not tested.
        const bool in = i > 1 && i < imax2 && j > 1 && j < jmax2 && (kmax2 == 1 || (k > 1 && k < kmax2));
        if (in) expected -= dx[i - 1] * dy[j - 1] * dz[k - 1];
      }
    }
    const auto stats = Mfixdb({"stats", restart, "--var", "EP_g", "--times", "0:0", "--format", "json", "-q"});
    ASSERT_EQ(stats.status, 0) << Describe(stats);
    const json row = json::parse(stats.out).at(0);
    // With no undefined cell the reported volume covers the whole Fluid block and can be compared
    // with the geometry.
    EXPECT_EQ(row["nan_cells"], 0);
    // The tolerance allows for the printed volume having float precision, about seven digits.
    EXPECT_NEAR(row["volume"].get<double>(), expected, 1e-7 * expected);

    // The time mean of EP_g lies within each cell's min and max.
    ScratchDir out;
    const auto average = Mfixdb({"average", restart, out.path().string(), "--var", "EP_g", "-q"});
    ASSERT_EQ(average.status, 0) << Describe(average);
    const auto blocks = testsupport::ReadMultiBlock(out.path() / (real.name + "_average.vtm"));
    ASSERT_TRUE(blocks);
    vtkCellData* cd = vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(0))->GetCellData();
    vtkDataArray *mean = cd->GetArray("EP_g_mean"), *lo = cd->GetArray("EP_g_min"), *hi = cd->GetArray("EP_g_max");
    ASSERT_TRUE(mean && lo && hi);
    ASSERT_GT(mean->GetNumberOfTuples(), 0);
    for (vtkIdType c = 0; c < mean->GetNumberOfTuples(); ++c) {
      // An ASSERT ahead of the comparisons, so that a NaN stops the test with a clear message.
      ASSERT_TRUE(std::isfinite(mean->GetTuple1(c))) << c;
      EXPECT_LE(lo->GetTuple1(c), mean->GetTuple1(c)) << c;
      EXPECT_LE(mean->GetTuple1(c), hi->GetTuple1(c)) << c;
    }

  }
}

}  // namespace

namespace {

// Numbers print as the shortest text that reads back as the same float.
TEST(Numbers, ShortestTextOfTheFloat) {
  // The values are passed as doubles but printed for their float. 1/3 needs eight digits to be
  // told from its neighbours, 0.05f needs one, and -1e39 is beyond the range of float and becomes
  // -inf.
  const std::pair<double, const char*> cases[] = {
      {static_cast<double>(0.05f), "0.05"}, {static_cast<double>(0.1f), "0.1"}, {0.0, "0"},
      {static_cast<double>(2.5e-7f), "2.5e-07"}, {1.0 / 3.0, "0.33333334"}, {-1e39, "-inf"},
      {std::nan(""), "nan"}, {101325.0, "101325"}, {static_cast<double>(9.87654321e31f), "9.876543e+31"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(mfixdb::ShortestText(value), text) << value;
  // The result is the double nearest to the short text, 0.05, and not the widened float, which is
  // about 0.0500000007.
  EXPECT_EQ(mfixdb::ShortestValue(static_cast<double>(0.05f)), 0.05);
}

}  // namespace
