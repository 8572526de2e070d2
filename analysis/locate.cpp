/*
 * Finds cells of a run's mesh by lattice indices, by a point or by a box around cell centres, and
 * words the extent of a block's cells. Nothing is kept between calls: each search scans the cells
 * or builds its locator afresh, so calls may come in any order but cost time in proportion to the
 * mesh. The cell numbers returned are ids within one block, meaningful only together with that
 * block.
 */
#include "locate.h"

#include <cstdio>
#include <limits>

#include <vtkGenericCell.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkStaticCellLocator.h>

namespace mfixdb {

std::optional<CellRef> CellAtIndices(const Run& run, const std::array<int, 3>& ijk) {
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    const Block& block = run.blocks()[b];
    // Blocks without index arrays are passed over, so the lookups below can rely on all three; the
    // first match in block order wins.
    if (!block.HasCellIndices()) continue;
    vtkDataArray* arrays[3] = {block.CellArray("I"), block.CellArray("J"), block.CellArray("K")};
    for (int64_t c = 0; c < block.cells; ++c) {
      bool same = true;
      for (int a = 0; a < 3 && same; ++a) same = static_cast<int>(arrays[a]->GetTuple1(c)) == ijk[a];
      if (same) return CellRef{b, c};
    }
  }
  return std::nullopt;
}

std::optional<int64_t> CellContaining(const Block& block, const std::array<double, 3>& point) {
  if (!block.mesh || block.cells == 0) return std::nullopt;
  vtkNew<vtkStaticCellLocator> locator;
  locator->SetDataSet(block.mesh);
  locator->BuildLocator();
  vtkNew<vtkGenericCell> cell;
  // FindCell writes one weight per cell point, so cells here may have at most eight points.
  double pcoords[3], weights[8];
  double x[3] = {point[0], point[1], point[2]};
  const vtkIdType found = locator->FindCell(x, 0.0, cell, pcoords, weights);
  if (found < 0) return std::nullopt;
  return static_cast<int64_t>(found);
}

std::vector<int64_t> CellsWithCentreIn(const Block& block, const std::array<double, 3>& lo,
                                       const std::array<double, 3>& hi) {
  std::vector<int64_t> inside;
  if (!block.mesh) return inside;
  vtkNew<vtkIdList> ids;
  for (int64_t c = 0; c < block.cells; ++c) {
    block.mesh->GetCellPoints(c, ids);
    double centre[3] = {0, 0, 0};
    const vtkIdType n = ids->GetNumberOfIds();
    for (vtkIdType p = 0; p < n; ++p) {
      double x[3];
      block.mesh->GetPoint(ids->GetId(p), x);
      for (int a = 0; a < 3; ++a) centre[a] += x[a];
    }
    // A cell without points is never inside, which also keeps the division below from dividing by
    // zero. Both limits are inclusive: corners at 0 and 0.5 give centre 0.25, which a box 0.25:1
    // takes.
    bool in = n > 0;
    for (int a = 0; a < 3 && in; ++a) {
      centre[a] /= static_cast<double>(n);
      in = centre[a] >= lo[a] && centre[a] <= hi[a];
    }
    if (in) inside.push_back(c);
  }
  return inside;
}

std::string BoundsText(const Block& block) {
  if (!block.mesh || block.cells == 0) return "no cells";
  // The bounds of the points the cells use; the mesh holds every point.
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::numeric_limits<double>::infinity();
    hi[a] = -lo[a];
  }
  for (int64_t c = 0; c < block.cells; ++c) {
    double b[6];
    block.mesh->GetCellBounds(c, b);
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], b[2 * a]);
      hi[a] = std::max(hi[a], b[2 * a + 1]);
    }
  }
  char text[200];
  // %g keeps six significant digits, so the bounds shown may be rounded slightly past the true
  // ones.
  std::snprintf(text, sizeof text, "x %g:%g, y %g:%g, z %g:%g", lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
  return text;
}

}  // namespace mfixdb
