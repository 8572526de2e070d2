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

std::string Text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

LatticeGeometry::LatticeGeometry(const Run& run) : run_(&run) {
  const char* const names[3] = {"FacesX", "FacesY", "FacesZ"};
  for (int a = 0; a < 3; ++a) {
    faces_[a] = run.FactValues(names[a]);
    if (faces_[a].size() < 2)
      throw Failure(kBadInput, run.path() + ": the plug-in gives no cell faces of the lattice (" + names[a] + ")");
    n_[a] = static_cast<int64_t>(faces_[a].size()) - 1;
  }
  planar_ = n_[2] == 1;
  cylinder_ = run.Fact("CoordinateSystem") == "CYLINDRICAL";
  const auto found = std::find_if(run.blocks().begin(), run.blocks().end(), [](const Block& b) { return b.name == "Fluid"; });
  if (found == run.blocks().end() || found->cells == 0)
    throw Failure(kBadInput, run.path() + ": the run has no Fluid cells");
  fluid_ = static_cast<size_t>(found - run.blocks().begin());
  const Block& block = *found;
  if (n_[0] * n_[1] * n_[2] > std::numeric_limits<int32_t>::max() ||
      block.cells > std::numeric_limits<int32_t>::max())
    throw Failure(kBadInput, run.path() + ": more lattice cells than a run can hold");
  map_.assign(static_cast<size_t>(n_[0] * n_[1] * n_[2]), -1);
  const char* const index[3] = {"I", "J", "K"};
  for (int a = 0; a < 3; ++a) {
    vtkDataArray* array = block.CellArray(index[a]);
    if (array == nullptr || array->GetNumberOfTuples() < block.cells)
      throw Failure(kBadInput, run.path() + ": the plug-in gives no cell array " + index[a] + " of the Fluid block");
    ijk_[a].resize(static_cast<size_t>(block.cells));
    auto* ints = vtkIntArray::SafeDownCast(array);
    for (int64_t c = 0; c < block.cells; ++c) {
      const int64_t v = (ints != nullptr ? ints->GetValue(c) : std::llround(array->GetComponent(c, 0))) - 1;
      if (v < 0 || v >= n_[a])
        throw Failure(kBadInput, run.path() + ": Fluid cell " + std::to_string(c) + " has " + index[a] + " = " +
                                     std::to_string(v + 1) + ", off the lattice");
      ijk_[a][static_cast<size_t>(c)] = static_cast<int32_t>(v);
    }
  }
  for (int a = 0; a < 3; ++a) {
    lo_[a] = n_[a];
    hi_[a] = -1;
  }
  for (int64_t c = 0; c < block.cells; ++c) {
    const size_t s = static_cast<size_t>(c);
    for (int a = 0; a < 3; ++a) {
      lo_[a] = std::min<int64_t>(lo_[a], ijk_[a][s]);
      hi_[a] = std::max<int64_t>(hi_[a], ijk_[a][s]);
    }
    map_[static_cast<size_t>(ijk_[0][s] + n_[0] * (ijk_[1][s] + n_[1] * int64_t{ijk_[2][s]}))] = static_cast<int32_t>(c);
  }
}

std::string LatticeGeometry::AxisName(int axis) const {
  if (cylinder_) return axis == 0 ? "r" : axis == 1 ? "y" : "theta";
  return axis == 0 ? "x" : axis == 1 ? "y" : "z";
}

std::vector<std::string> LatticeGeometry::AxisNames() const {
  std::vector<std::string> out;
  for (int a = 0; a < (planar_ ? 2 : 3); ++a) out.push_back(AxisName(a));
  return out;
}

std::string LatticeGeometry::PositionUnit(int axis) const {
  return cylinder_ && axis == 2 ? "rad" : run_->lengthUnit();
}

double LatticeGeometry::CrossArea(int axis, const std::array<int64_t, 3>& p) const {
  const double w[3] = {width(0, p[0]), width(1, p[1]), planar_ ? 1.0 : width(2, p[2])};
  if (cylinder_ && !planar_) {
    const double r1 = faces_[0][p[0]], r2 = faces_[0][p[0] + 1];
    switch (axis) {
      case 0: return 0.5 * (r1 + r2) * w[2] * w[1];
      case 1: return 0.5 * w[2] * (r2 * r2 - r1 * r1);
      default: return w[0] * w[1];
    }
  }
  switch (axis) {
    case 0: return w[1] * w[2];
    case 1: return w[0] * w[2];
    default: return w[0] * w[1];
  }
}

double LatticeGeometry::UpperFaceArea(int axis, const std::array<int64_t, 3>& p) const {
  if (cylinder_ && !planar_ && axis == 0) return faces_[0][p[0] + 1] * width(2, p[2]) * width(1, p[1]);
  return CrossArea(axis, p);
}

double LatticeGeometry::Volume(const std::array<int64_t, 3>& p) const {
  if (cylinder_ && !planar_) {
    const double r1 = faces_[0][p[0]], r2 = faces_[0][p[0] + 1];
    return 0.5 * width(2, p[2]) * (r2 * r2 - r1 * r1) * width(1, p[1]);
  }
  return width(0, p[0]) * width(1, p[1]) * (planar_ ? 1.0 : width(2, p[2]));
}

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
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), plane.value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(plane.value))
    throw Failure(kBadUsage, command + ": \"" + text + "\": give a plane as AXIS=V with a finite number V");
  const int a = plane.axis;
  const std::vector<double>& f = g.faces(a);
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
  layer = std::clamp(layer, g.fluidLo(a), g.fluidHi(a));
  plane.layer = layer;
  plane.label = std::string(LatticeGeometry::IndexName(a)) + "=" + std::to_string(layer + 1) + " (" + name + " " +
                Text(f[static_cast<size_t>(layer)]) + " to " + Text(f[static_cast<size_t>(layer + 1)]) +
                (unit.empty() ? "" : " " + unit) + ")";
  return plane;
}

CellSet::CellSet(std::vector<int64_t> cells, std::vector<double> weights) : weights_(std::move(weights)) {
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
  for (size_t n = 0; n < cells_.size(); ++n) {
    if (!stretches_.empty()) {
      Stretch& s = stretches_.back();
      const int64_t end = s.first + s.count;
      if (cells_[n] - end < kGapCells && cells_[n] + 1 - s.first <= kMostStretchCells) {
        s.count = cells_[n] + 1 - s.first;
        s.to = n + 1;
        continue;
      }
    }
    stretches_.push_back({cells_[n], 1, n, n + 1});
  }
}

CellSet LayerCells(const LatticeGeometry& g, int axis, int64_t layer) {
  std::vector<int64_t> cells;
  std::vector<double> weights;
  const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
  std::array<int64_t, 3> p{};
  p[axis] = layer;
  for (int64_t v = g.fluidLo(c); v <= g.fluidHi(c); ++v)
    for (int64_t u = g.fluidLo(b); u <= g.fluidHi(b); ++u) {
      p[b] = u;
      p[c] = v;
      const int64_t cell = g.FluidCell(p[0], p[1], p[2]);
      if (cell < 0) continue;
      cells.push_back(cell);
      weights.push_back(g.CrossArea(axis, p));
    }
  return CellSet(std::move(cells), std::move(weights));
}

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

const Variable* VariableNamed(const Run& run, const std::string& name) {
  for (const Variable& v : run.variables())
    if (v.name == name) return &v;
  const std::string lower = Lower(name);
  for (const Variable& v : run.variables())
    if (Lower(v.name) == lower) return &v;
  return nullptr;
}

}  // namespace mfixdb
