/*
 * Averages a variable over layers of a lattice's Fluid cells, each cell weighted by the area it
 * presents across an axis. The LatticeGeometry constructor checks the cell faces and the I, J, K
 * arrays and packs the cells into rows along I, which all later layer work walks. ParsePlane turns
 * text such as y=0.3 into a layer, LayerCells turns a layer into a CellSet, and MeanOver averages
 * the values read for that set. RowSet sums every layer of an axis in one pass instead. Both sets
 * join nearby cells into stretches, so that one read serves many cells.
 */
#include "planes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include <vtkIntArray.h>

#include "failure.h"

namespace mfixdb {

namespace {

// Cells read through unwanted ones rather than in another request when
// fewer than this lie between two wanted ones; and the longest stretch read
// at once (4 MiB of floats).
constexpr int64_t kGapCells = 1024;
constexpr int64_t kMostStretchCells = int64_t{1} << 20;

// Nine significant digits are enough to tell any two single-precision values apart.
std::string Text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The cast to unsigned char matters: tolower is undefined for a negative char other than EOF, as
// bytes past ASCII can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The object keeps a pointer to the run and, where it can, pointers into the run's own index
// arrays, so the run must outlive it. Bad input throws here, so the methods need not check the
// lattice again.
LatticeGeometry::LatticeGeometry(const Run& run) : run_(&run) {
  const char* const names[3] = {"FacesX", "FacesY", "FacesZ"};
  for (int a = 0; a < 3; ++a) {
    faces_[a] = run.FactValues(names[a]);
    if (faces_[a].size() < 2)
      throw Failure(kBadInput, run.path() + ": the plug-in gives no cell faces of the lattice (" + names[a] + ")");
    // Faces bound the cells on both sides, so there is one more face than cells: 5 faces give 4
    // cells.
    n_[a] = static_cast<int64_t>(faces_[a].size()) - 1;
  }
  // With a single layer along the third axis the depth counts as 1, so areas and volumes come out
  // per unit depth.
  planar_ = n_[2] == 1;
  cylinder_ = run.Fact("CoordinateSystem") == "CYLINDRICAL";
  const auto found = std::find_if(run.blocks().begin(), run.blocks().end(), [](const Block& b) { return b.name == "Fluid"; });
  if (found == run.blocks().end() || found->cells == 0)
    throw Failure(kBadInput, run.path() + ": the run has no Fluid cells");
  fluid_ = static_cast<size_t>(found - run.blocks().begin());
  const Block& block = *found;
  // Loops over a row's cells count in int32_t, so larger blocks are refused before any row is
  // built.
  if (block.cells > std::numeric_limits<int32_t>::max())
    throw Failure(kBadInput, run.path() + ": more lattice cells than a run can hold");
  cells_ = block.cells;
  const char* const index[3] = {"I", "J", "K"};
  for (int a = 0; a < 3; ++a) {
    vtkDataArray* array = block.CellArray(index[a]);
    if (array == nullptr || array->GetNumberOfTuples() < block.cells)
      throw Failure(kBadInput, run.path() + ": the plug-in gives no cell array " + index[a] + " of the Fluid block");
    auto* ints = vtkIntArray::SafeDownCast(array);
    // A plain int array is used in place. Other types are rounded into copies_, not truncated, so
    // that a stored 2.9999 becomes 3.
    if (ints != nullptr && ints->GetNumberOfComponents() == 1) {
      ijk_[a] = ints->GetPointer(0);
    } else {
      copies_[a].resize(static_cast<size_t>(block.cells));
      for (int64_t c = 0; c < block.cells; ++c)
        copies_[a][static_cast<size_t>(c)] = static_cast<int>(std::llround(array->GetComponent(c, 0)));
      ijk_[a] = copies_[a].data();
    }
  }
  for (int a = 0; a < 3; ++a) {
    // Starting above every index and below every index lets the first cell set both bounds.
    lo_[a] = n_[a];
    hi_[a] = -1;
  }
  const int* I = ijk_[0];
  const int* J = ijk_[1];
  const int* K = ijk_[2];
  for (int64_t c = 0; c < block.cells; ++c) {
    // The arrays count from 1, everything below from 0. An index off the lattice throws here,
    // because rows are later used to index faces and layers unchecked.
    const int64_t i = I[c] - 1, j = J[c] - 1, k = K[c] - 1;
    if (i < 0 || i >= n_[0] || j < 0 || j >= n_[1] || k < 0 || k >= n_[2])
      throw Failure(kBadInput, run.path() + ": Fluid cell " + std::to_string(c) + " has I, J, K = " +
                                   std::to_string(i + 1) + ", " + std::to_string(j + 1) + ", " + std::to_string(k + 1) +
                                   ", off the lattice");
    lo_[0] = std::min(lo_[0], i), hi_[0] = std::max(hi_[0], i);
    lo_[1] = std::min(lo_[1], j), hi_[1] = std::max(hi_[1], j);
    lo_[2] = std::min(lo_[2], k), hi_[2] = std::max(hi_[2], k);
    if (!rows_.empty()) {
      Row& r = rows_.back();
      // A cell extends the last row only if its number and its i both follow on by one and j and k
      // agree. Cells 10, 11, 12 at i = 4, 5, 6 make one row of 3; at i = 4, 5, 7 the third starts
      // a new row, even though its number follows on.
      if (r.first + r.count == c && r.j == j && r.k == k && r.i + r.count == i) {
        ++r.count;
        continue;
      }
    }
    rows_.push_back({c, 1, static_cast<int32_t>(i), static_cast<int32_t>(j), static_cast<int32_t>(k)});
  }
  // Cross areas: the factor of I of each axis.
  for (int a = 0; a < 3; ++a) {
    alongI_[a].resize(static_cast<size_t>(n_[0]));
    for (int64_t i = 0; i < n_[0]; ++i) {
      const double r1 = faces_[0][static_cast<size_t>(i)], r2 = faces_[0][static_cast<size_t>(i + 1)];
      double f = 1;
      // In a cylinder the area across r grows with the middle radius, the one across y with half
      // the difference of squared radii, and the one across theta with the plain width. For r from
      // 1 to 3 the factors are 2, 4 and 2. AcrossI supplies the rest of the product.
      if (cylinder_ && !planar_) f = a == 0 ? 0.5 * (r1 + r2) : a == 1 ? 0.5 * (r2 * r2 - r1 * r1) : r2 - r1;
      else f = a == 0 ? 1.0 : r2 - r1;
      alongI_[a][static_cast<size_t>(i)] = f;
    }
  }
}

// The result holds cell numbers with the lower remaining axis running fastest, and -1 where the
// layer has no Fluid cell.
std::vector<int64_t> LatticeGeometry::LayerGrid(int axis, int64_t layer) const {
  const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
  std::vector<int64_t> grid(static_cast<size_t>(n_[b] * n_[c]), -1);
  const auto at = [&](int64_t u, int64_t v) -> int64_t& { return grid[static_cast<size_t>(u + n_[b] * v)]; };
  for (const Row& r : rows_) {
    if (axis == 0) {
      if (layer >= r.i && layer < r.i + r.count) at(r.j, r.k) = r.first + (layer - r.i);
    } else if ((axis == 1 ? r.j : r.k) == layer) {
      for (int32_t n = 0; n < r.count; ++n) at(r.i + n, axis == 1 ? r.k : r.j) = r.first + n;
    }
  }
  return grid;
}

// The factor of a cell's cross area that is the same along a whole row; multiplied by the AlongI
// entry of the cell's i it gives the area.
double LatticeGeometry::AcrossI(int axis, int64_t j, int64_t k) const {
  const double dy = width(1, j), dz = planar_ ? 1.0 : width(2, k);
  if (cylinder_ && !planar_) return axis == 0 ? dz * dy : axis == 1 ? dz : dy;
  return axis == 0 ? dy * dz : axis == 1 ? dz : dy;
}

std::string LatticeGeometry::AxisName(int axis) const {
  if (cylinder_) return axis == 0 ? "r" : axis == 1 ? "y" : "theta";
  return axis == 0 ? "x" : axis == 1 ? "y" : "z";
}

// A planar lattice offers two axes only, which is why ParseAxis refuses its third.
std::vector<std::string> LatticeGeometry::AxisNames() const {
  std::vector<std::string> out;
  for (int a = 0; a < (planar_ ? 2 : 3); ++a) out.push_back(AxisName(a));
  return out;
}

std::string LatticeGeometry::PositionUnit(int axis) const {
  return cylinder_ && axis == 2 ? "rad" : run_->lengthUnit();
}

// The upper face across r lies at the outer radius, not at the middle one: for r from 1 to 3 the
// factor is 3 where the cross area has 2.
double LatticeGeometry::UpperFaceArea(int axis, const std::array<int64_t, 3>& p) const {
  if (cylinder_ && !planar_ && axis == 0) return faces_[0][p[0] + 1] * width(2, p[2]) * width(1, p[1]);
  return CrossArea(axis, p);
}

// A cylindrical cell is a sector of a ring. With r from 1 to 3, an angle of 0.5 and a height of 2,
// the volume is 0.5 * 0.5 * (9 - 1) * 2 = 4.
double LatticeGeometry::Volume(const std::array<int64_t, 3>& p) const {
  if (cylinder_ && !planar_) {
    const double r1 = faces_[0][p[0]], r2 = faces_[0][p[0] + 1];
    return 0.5 * width(2, p[2]) * (r2 * r2 - r1 * r1) * width(1, p[1]);
  }
  return width(0, p[0]) * width(1, p[1]) * (planar_ ? 1.0 : width(2, p[2]));
}

// The position in the list of names is the axis number itself. The name matches in either case,
// and a failure lists the axes there are.
int ParseAxis(const LatticeGeometry& g, const std::string& name, const std::string& command) {
  const std::vector<std::string> names = g.AxisNames();
  const std::string lower = Lower(name);
  for (size_t a = 0; a < names.size(); ++a)
    if (names[a] == lower) return static_cast<int>(a);
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  throw Failure(kBadUsage, command + ": " + g.run().path() + " has no axis \"" + name + "\" (its axes: " + list + ")");
}

Plane ParsePlane(const LatticeGeometry& g, const std::string& text, const std::string& command) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos)
    throw Failure(kBadUsage, command + ": \"" + text + "\": give a plane as AXIS=V (y=0.3)");
  Plane plane;
  plane.axis = ParseAxis(g, text.substr(0, eq), command);
  const std::string number = text.substr(eq + 1);
  // The end pointer must reach the end of the text, so "0.3m" is refused. from_chars also reads
  // "inf" and "nan", hence the test for a finite value.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), plane.value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(plane.value))
    throw Failure(kBadUsage, command + ": \"" + text + "\": give a plane as AXIS=V with a finite number V");
  const int a = plane.axis;
  const std::vector<double>& f = g.faces(a);
  // The limits are the outer faces of the layers that hold Fluid cells, which may be narrower than
  // the lattice. Both ends are accepted.
  const double lo = f[static_cast<size_t>(g.fluidLo(a))], hi = f[static_cast<size_t>(g.fluidHi(a) + 1)];
  const std::string name = g.AxisName(a), unit = g.PositionUnit(a);
  if (!(plane.value >= lo && plane.value <= hi)) {
    if (g.cylinder() && a == 2)
      throw Failure(kBadUsage, command + ": theta=" + Text(plane.value) + " is beyond the sector of " +
                                   g.run().path() + " (theta " + Text(lo) + " to " + Text(hi) + " rad)");
    throw Failure(kBadUsage, command + ": " + name + "=" + Text(plane.value) + " is outside the Fluid of " +
                                 g.run().path() + " (" + name + " " + Text(lo) + " to " + Text(hi) +
                                 (unit.empty() ? "" : " " + unit) + ")");
  }
  // The layer whose extent holds V; on a face, the one above it (the top
  // face of the Fluid: its top layer).
  int64_t layer = static_cast<int64_t>(std::upper_bound(f.begin(), f.end(), plane.value) - f.begin()) - 1;
  // With faces 0, 1, 2, 3 and V = 1 the search gives layer 1, from 1 to 2. V = 3 gives 3, one past
  // the last layer, and the clamp brings it back to 2.
  layer = std::clamp(layer, g.fluidLo(a), g.fluidHi(a));
  plane.layer = layer;
  plane.label = std::string(LatticeGeometry::IndexName(a)) + "=" + std::to_string(layer + 1) + " (" + name + " " +
                Text(f[static_cast<size_t>(layer)]) + " to " + Text(f[static_cast<size_t>(layer + 1)]) +
                (unit.empty() ? "" : " " + unit) + ")";
  return plane;
}

// Each weight belongs to the cell at the same position, so both lists must be equally long.
// Stretches relies on rising cell numbers and therefore runs after the sort.
CellSet::CellSet(std::vector<int64_t> cells, std::vector<double> weights) : weights_(std::move(weights)) {
  if (std::is_sorted(cells.begin(), cells.end())) {
    cells_ = std::move(cells);
  } else {
    Sort(cells);
  }
  Stretches();
}

// Sorts positions rather than cells, so that each weight moves with its cell: cells 9, 4 with
// weights 0.5, 0.2 become 4, 9 with 0.2, 0.5.
void CellSet::Sort(const std::vector<int64_t>& cells) {
  std::vector<size_t> order(cells.size());
  for (size_t n = 0; n < order.size(); ++n) order[n] = n;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cells[a] < cells[b]; });
  cells_.resize(cells.size());
  std::vector<double> w(cells.size());
  for (size_t n = 0; n < order.size(); ++n) {
    cells_[n] = cells[order[n]];
    w[n] = weights_[order[n]];
  }
  weights_ = std::move(w);
}

void CellSet::Stretches() {
  for (size_t n = 0; n < cells_.size(); ++n) {
    if (!stretches_.empty()) {
      Stretch& s = stretches_.back();
      const int64_t end = s.first + s.count;
      // Cells 5, 6 and 1000 share a stretch, as 1000 - 7 = 993 is under the gap limit; it has
      // first 5 and count 996, unwanted cells included. Cell 5000 then starts another.
      if (cells_[n] - end < kGapCells && cells_[n] + 1 - s.first <= kMostStretchCells) {
        s.count = cells_[n] + 1 - s.first;
        s.to = n + 1;
        continue;
      }
    }
    stretches_.push_back({cells_[n], 1, n, n + 1});
  }
}

RowSet::RowSet(const LatticeGeometry& g, const std::vector<std::pair<int, int64_t>>& at) : g_(&g) {
  for (LatticeGeometry::Row r : g.rows()) {
    bool keep = true;
    for (const auto& [axis, layer] : at) {
      if (axis == 1) keep = keep && r.j == layer;
      else if (axis == 2) keep = keep && r.k == layer;
      else if (layer >= r.i && layer < r.i + r.count) {
        r.first += layer - r.i;
        r.i = static_cast<int32_t>(layer);
        r.count = 1;
      } else {
        keep = false;
      }
    }
    if (!keep) continue;
    cells_ += r.count;
    if (!stretches_.empty()) {
      Stretch& s = stretches_.back();
      const int64_t end = s.first + s.count;
      // Rows come in rising cell order from the constructor, so only the last stretch can take the
      // next one. Rows are not split: one longer than the limit gets a stretch to itself.
      if (r.first - end < kGapCells && r.first + r.count - s.first <= kMostStretchCells) {
        s.count = r.first + r.count - s.first;
        s.to = pieces_.size() + 1;
        pieces_.push_back(r);
        continue;
      }
    }
    stretches_.push_back({r.first, r.count, pieces_.size(), pieces_.size() + 1});
    pieces_.push_back(r);
  }
}

std::vector<int64_t> RowSet::CellsPerLayer(int axis) const {
  std::vector<int64_t> out(static_cast<size_t>(g_->cells(axis)), 0);
  for (const LatticeGeometry::Row& r : pieces_) {
    if (axis == 0)
      for (int32_t n = 0; n < r.count; ++n) ++out[static_cast<size_t>(r.i + n)];
    else
      out[static_cast<size_t>(axis == 1 ? r.j : r.k)] += r.count;
  }
  return out;
}

void RowSet::LayerSums(const Run& run, const Variable& variable, int state, int axis, std::vector<float>& buffer,
                       std::vector<double>& sum, std::vector<double>& area) const {
  // Hands back sums of area times value, and the areas, per layer; dividing is left to the caller,
  // who must expect an area of 0 in a layer without finite values.
  sum.assign(static_cast<size_t>(g_->cells(axis)), 0.0);
  area.assign(sum.size(), 0.0);
  const double* along = g_->AlongI(axis).data();
  for (const Stretch& s : stretches_) {
    if (buffer.size() < static_cast<size_t>(s.count)) buffer.resize(static_cast<size_t>(s.count));
    FetchValuesInto(run, variable, state, g_->fluidBlock(), s.first, s.count, buffer.data());
    for (size_t p = s.from; p < s.to; ++p) {
      const LatticeGeometry::Row& r = pieces_[p];
      // The buffer starts at the stretch's first cell, so this offset finds the row and passes
      // over unwanted cells read in between.
      const float* v = buffer.data() + (r.first - s.first);
      const double* a = along + r.i;
      const double across = g_->AcrossI(axis, r.j, r.k);
      if (axis == 0) {
        for (int32_t n = 0; n < r.count; ++n) {
          if (!std::isfinite(v[n])) continue;
          sum[static_cast<size_t>(r.i + n)] += across * a[n] * v[n];
          area[static_cast<size_t>(r.i + n)] += across * a[n];
        }
        continue;
      }
      double rowSum = 0, rowArea = 0;
      for (int32_t n = 0; n < r.count; ++n) {
        const bool finite = std::isfinite(v[n]);
        // A value that is not finite adds neither to the sum nor to the area, so it does not pull
        // the mean towards zero.
        rowSum += finite ? a[n] * v[n] : 0.0;
        rowArea += finite ? a[n] : 0.0;
      }
      const size_t l = static_cast<size_t>(axis == 1 ? r.j : r.k);
      sum[l] += across * rowSum;
      area[l] += across * rowArea;
    }
  }
}

// Grid order need not be the order of cell numbers; the CellSet sorts the cells, and their areas
// with them.
CellSet LayerCells(const LatticeGeometry& g, int axis, int64_t layer) {
  std::vector<int64_t> cells;
  std::vector<double> weights;
  const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
  const std::vector<int64_t> grid = g.LayerGrid(axis, layer);
  std::array<int64_t, 3> p{};
  p[axis] = layer;
  for (int64_t v = 0; v < g.cells(c); ++v)
    for (int64_t u = 0; u < g.cells(b); ++u) {
      const int64_t cell = grid[static_cast<size_t>(u + g.cells(b) * v)];
      if (cell < 0) continue;
      p[b] = u;
      p[c] = v;
      cells.push_back(cell);
      weights.push_back(g.CrossArea(axis, p));
    }
  return CellSet(std::move(cells), std::move(weights));
}

// Values 2 and 4 on areas 1 and 3 give (2 + 12) / 4 = 3.5. Infinite values are left out and
// counted in nanCells as NaNs are, and with no area left the mean is NaN.
PlaneMean MeanOver(const Run& run, const Variable& variable, int state, size_t block, const CellSet& set,
                   std::vector<float>& buffer) {
  double sum = 0, area = 0;
  int64_t nan = 0;
  const std::vector<double>& w = set.weights();
  set.Read(run, variable, state, block, buffer, [&](size_t n, float v) {
    if (!std::isfinite(v)) {
      ++nan;
      return;
    }
    sum += w[n] * v;
    area += w[n];
  });
  PlaneMean out;
  out.area = area;
  out.nanCells = nan;
  out.mean = area > 0 ? sum / area : std::numeric_limits<double>::quiet_NaN();
  return out;
}

// An exact match wins over one that ignores case, so names differing only in case can both be
// reached. The pointer leads into the run's own list; null means no match.
const Variable* VariableNamed(const Run& run, const std::string& name) {
  for (const Variable& v : run.variables())
    if (v.name == name) return &v;
  const std::string lower = Lower(name);
  for (const Variable& v : run.variables())
    if (Lower(v.name) == lower) return &v;
  return nullptr;
}

}  // namespace mfixdb
