/*
 * Turns the plug-in's facts about a run into two independent summaries, one of the lattice and one
 * of the result files. Each checks that its face or per-file arrays have usable sizes before
 * indexing them, and otherwise returns early with little or nothing filled in.
 */
#include "describe.h"

#include <algorithm>
#include <cmath>

namespace mfixdb {

LatticeSummary SummarizeLattice(const Run& run) {
  LatticeSummary s;
  s.coordinates = run.Fact("CoordinateSystem");
  const std::vector<double> faces[3] = {run.FactValues("FacesX"), run.FactValues("FacesY"), run.FactValues("FacesZ")};
  // An axis needs two faces to bound one cell; this also keeps size() - 1 below from wrapping. On
  // this return only coordinates is set and known stays false.
  if (faces[0].size() < 2 || faces[1].size() < 2 || faces[2].size() < 2) return s;
  s.known = true;
  for (int a = 0; a < 3; ++a) {
    s.cells[a] = faces[a].size() - 1;
    // Leaves out one boundary layer at each end: 12 cells give 10 interior.
    s.interior[a] = s.cells[a] > 2 ? s.cells[a] - 2 : 0;
  }
  s.planar = s.cells[2] == 1;
  if (s.planar) s.interior[2] = 1;
  s.cylinder = s.coordinates == "CYLINDRICAL" && !s.planar;
  const char* const names[3] = {s.cylinder ? "r" : "x", "y", s.cylinder ? "theta" : "z"};
  const std::vector<double> range = run.FactValues("FluidIndexRange");
  for (int a = 0; a < (s.planar ? 2 : 3); ++a) {
    AxisSummary axis;
    axis.name = names[a];
    axis.unit = s.cylinder && a == 2 ? "rad" : run.lengthUnit();
    // The range holds an inclusive first and last layer per axis, so the upper extent is the face
    // after the last layer: layers 1 to 10 use faces 1 and 11.
    if (range.size() == 6 && range[2 * a] >= 0) {
      const auto lo = static_cast<size_t>(range[2 * a]), hi = static_cast<size_t>(range[2 * a + 1]) + 1;
      if (hi < faces[a].size()) axis.fluidLo = faces[a][lo], axis.fluidHi = faces[a][hi];
    }
    // Widths of the interior cells, as differences of faces.
    const size_t n = s.cells[a], from = n > 2 ? 1 : 0, to = n > 2 ? n - 1 : n;
    for (size_t l = from; l < to; ++l) {
      const double w = faces[a][l + 1] - faces[a][l];
      // Tests whether a width is held, not its value, so the first cell sets both bounds.
      axis.widthLo = axis.widthLo ? std::min(*axis.widthLo, w) : w;
      axis.widthHi = axis.widthHi ? std::max(*axis.widthHi, w) : w;
    }
    s.axes.push_back(axis);
  }
  return s;
}

std::vector<ResultFileSummary> SummarizeResultFiles(const Run& run) {
  const std::vector<std::string> files = run.FactTexts("ResultFiles");
  const std::vector<double> records = run.FactValues("ResultFileRecords"), first = run.FactValues("ResultFileFirstTime"),
                            last = run.FactValues("ResultFileLastTime"), every = run.FactValues("ResultFileInterval");
  std::vector<ResultFileSummary> out;
  // Entry f of each array describes file f, so unequal lengths give an empty list.
  if (records.size() != files.size() || first.size() != files.size() || last.size() != files.size() ||
      every.size() != files.size())
    return out;
  for (size_t f = 0; f < files.size(); ++f) {
    ResultFileSummary r{files[f], static_cast<long long>(records[f]), first[f], last[f], std::nullopt};
    // A NaN or infinite interval leaves the field empty.
    if (std::isfinite(every[f])) r.interval = every[f];
    out.push_back(r);
  }
  return out;
}

}  // namespace mfixdb
