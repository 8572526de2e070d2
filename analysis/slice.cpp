#include "slice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "ticks.h"

namespace mfixdb {

namespace {

constexpr const char* kWallsBlock = "Walls";

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v == 0 ? 0.0 : v);
  return text;
}

// What the cells of a block are in a picture.
uint8_t KindOf(const Block& block) {
  if (block.name == kWallsBlock) return pictures::kWallCell;
  if (block.name == "Inlet") return pictures::kInletCell;
  if (block.name == "Outlet") return pictures::kOutletCell;
  return pictures::kFluidCell;
}

// A position with the decimals a lattice of cells `cell` wide resolves (a
// tenth of a cell), trailing zeros dropped: 0.065625 in cells of 0.02 is
// "0.066".
std::string Position(double v, double cell) {
  if (!(cell > 0) || !std::isfinite(cell)) return Number(v);
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(cell / 10) - 1e-9)), 0, 12);
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  if (out == "-0") out = "0";
  return out;
}

struct Lattice {
  int64_t nx = 0, ny = 0, nz = 0;  // cells, boundary layers included
  vtkPoints* points = nullptr;
  vtkIdType Id(int64_t i, int64_t j, int64_t k) const { return i + (nx + 1) * j + (nx + 1) * (ny + 1) * k; }
  std::array<double, 3> At(int64_t i, int64_t j, int64_t k) const {
    std::array<double, 3> p{};
    points->GetPoint(Id(i, j, k), p.data());
    return p;
  }
};

Lattice LatticeOf(const Run& run) {
  Lattice l;
  if (run.blocks().empty()) throw Failure(kBadInput, run.path() + ": the run has no mesh to slice");
  const Block& first = run.blocks().front();
  vtkDataArray* counts = first.FieldArray("CellCounts");
  vtkPoints* points = first.Points();
  if (counts == nullptr || counts->GetNumberOfTuples() < 3 || points == nullptr)
    throw Failure(kBadInput, run.path() + ": the mesh gives no cell counts of its lattice");
  l.nx = static_cast<int64_t>(counts->GetComponent(0, 0));
  l.ny = static_cast<int64_t>(counts->GetComponent(1, 0));
  l.nz = static_cast<int64_t>(counts->GetComponent(2, 0));
  l.points = points;
  if (l.nx < 1 || l.ny < 1 || l.nz < 1 || l.points->GetNumberOfPoints() < (l.nx + 1) * (l.ny + 1) * (l.nz + 1))
    throw Failure(kBadInput, run.path() + ": the mesh's points are not the lattice of its cell counts");
  for (const Block& b : run.blocks())
    if (!b.HasCellIndices()) throw Failure(kBadInput, run.path() + ": block " + b.name + " gives no cell indices");
  return l;
}

// The cell indices (from 1) of a block along one axis: the plug-in's int
// array itself, or a copy of another type in `copy`.
const int* Indices(const Block& block, const char* name, std::vector<int>& copy) {
  vtkDataArray* a = block.CellArray(name);
  if (auto* ints = vtkIntArray::SafeDownCast(a)) return ints->GetPointer(0);
  copy.resize(static_cast<size_t>(block.cells));
  for (vtkIdType c = 0; c < block.cells; ++c) copy[c] = static_cast<int>(a->GetComponent(c, 0));
  return copy.data();
}

// The cells of a block whose index along lattice axis `axis` (0 I, 1 J,
// 2 K) is `wanted` (from 1), in the block's order. In lattice order they are
// found by bisection: one range of K for a K-layer, one range of J within
// each K-layer, one range of I within each row; otherwise by a scan.
std::vector<vtkIdType> LayerCells(const Block& block, int axis, int wanted) {
  std::vector<int> copies[3];
  const int* const levels[3] = {Indices(block, "K", copies[0]), Indices(block, "J", copies[1]),
                                Indices(block, "I", copies[2])};
  const int target = 2 - axis;
  std::vector<vtkIdType> out;
  if (!block.LatticeOrder()) {
    const int* a = levels[target];
    for (vtkIdType c = 0; c < block.cells; ++c)
      if (a[c] == wanted) out.push_back(c);
    return out;
  }
  const auto collect = [&](auto& self, int level, vtkIdType lo, vtkIdType hi) -> void {
    const int* a = levels[level];
    if (level >= target || level >= 2) {
      const auto [first, last] = std::equal_range(a + lo, a + hi, wanted);
      for (vtkIdType c = first - a; c < last - a; ++c) out.push_back(c);
      return;
    }
    for (vtkIdType c = lo; c < hi;) {
      const vtkIdType end = std::upper_bound(a + c, a + hi, a[c]) - a;
      self(self, level + 1, c, end);
      c = end;
    }
  };
  collect(collect, 0, 0, block.cells);
  return out;
}

// The layer of lattice lines `lines` whose cells a plane at `value` cuts:
// lines[c] <= value < lines[c + 1], the last layer closed.
int64_t LayerOf(const std::vector<double>& lines, double value) {
  const auto it = std::upper_bound(lines.begin(), lines.end(), value);
  const int64_t c = (it - lines.begin()) - 1;
  return std::clamp<int64_t>(c, 0, static_cast<int64_t>(lines.size()) - 2);
}

// The layer a plane at `value` shows where it lies on a lattice line
// between two layers (to a billionth of the extent, as sums of widths
// leave it): the one above that line, as LayerOf gives for the line itself;
// -1 where the plane lies inside a layer or on the mesh's boundary.
int64_t FaceLayer(const std::vector<double>& lines, double value) {
  const double slack = 1e-9 * (lines.back() - lines.front());
  for (size_t c = 1; c + 1 < lines.size(); ++c)
    if (std::abs(value - lines[c]) <= slack) return static_cast<int64_t>(c);
  return -1;
}

// The centre of the layer nearest `value` (the lower one of two as near).
double NearestCentre(const std::vector<double>& lines, double value) {
  double best = (lines[0] + lines[1]) / 2;
  for (size_t c = 1; c + 1 < lines.size(); ++c) {
    const double centre = (lines[c] + lines[c + 1]) / 2;
    if (std::abs(centre - value) < std::abs(best - value) - 1e-12 * (lines.back() - lines.front())) best = centre;
  }
  return best;
}

// What a plane on a face between two layers shows: "the cells from 0.06 to
// 0.07 m".
std::string FaceNote(const Run& run, const std::vector<double>& lines, int64_t layer) {
  const double width = lines[layer + 1] - lines[layer];
  const std::string unit = run.lengthUnit().empty() ? "" : " " + run.lengthUnit();
  return "on a face: the cells from " + Position(lines[layer], width) + " to " + Position(lines[layer + 1], width) +
         unit;
}

void CheckInside(const Run& run, char axis, double value, double lo, double hi) {
  if (!(value >= lo && value <= hi))
    throw Failure(kBadUsage, run.path() + ": the slice " + std::string(1, axis) + "=" + Number(value) +
                                 " is outside the mesh (" + std::string(1, axis) + " from " + Number(lo) + " to " +
                                 Number(hi) + ")");
}

void Rectangle(pictures::Polygons& p, double h0, double v0, double h1, double v1) {
  p.AddCorner(h0, v0);
  p.AddCorner(h1, v1);
  p.ClosePolygon();
}

// Boxes on a Cartesian lattice, or the one plane of a 2-D run.
Slice CartesianSlice(const Run& run, const Lattice& l, SliceRequest request, bool planar) {
  std::array<std::vector<double>, 3> lines;
  for (int64_t i = 0; i <= l.nx; ++i) lines[0].push_back(l.At(i, 0, 0)[0]);
  for (int64_t j = 0; j <= l.ny; ++j) lines[1].push_back(l.At(0, j, 0)[1]);
  for (int64_t k = 0; k <= l.nz; ++k) lines[2].push_back(l.At(0, 0, k)[2]);
  Slice s;
  int cut = 2;  // the axis across the plane
  if (planar) {
    if (request.axis != 0)
      throw Failure(kBadUsage, run.path() + ": a 2-D run has one plane; it takes no --slice");
  } else {
    if (request.axis == 0) {
      // Across the smallest extent, the centre of the layer nearest its
      // middle: a middle on a face would show one of its sides unsaid.
      double smallest = std::numeric_limits<double>::infinity();
      for (int a = 0; a < 3; ++a) {
        const double extent = lines[a].back() - lines[a].front();
        if (extent < smallest) smallest = extent, cut = a;
      }
      request.axis = static_cast<char>('x' + cut);
      request.value = NearestCentre(lines[cut], (lines[cut].front() + lines[cut].back()) / 2);
    }
    cut = request.axis - 'x';
    CheckInside(run, request.axis, request.value, lines[cut].front(), lines[cut].back());
  }
  // A plane on a face shows the layer above it, and says so.
  const int64_t face = planar ? -1 : FaceLayer(lines[cut], request.value);
  const int64_t layer = planar ? 0 : face >= 0 ? face : LayerOf(lines[cut], request.value);
  if (!planar) {
    s.description =
        std::string(1, request.axis) + " = " + Position(request.value, lines[cut][layer + 1] - lines[cut][layer]);
    if (face >= 0) s.face = FaceNote(run, lines[cut], layer);
    s.plane = request;
  }
  // Slice axes: x to the right where x lies in the plane, the other axis up.
  const int h = cut == 0 ? 2 : 0, v = cut == 1 ? 2 : 1;
  static const char* const kIndexNames[3] = {"I", "J", "K"};
  pictures::SliceScene& scene = s.scene;
  scene.hName = std::string(1, static_cast<char>('x' + h));
  scene.vName = std::string(1, static_cast<char>('x' + v));
  // The cells of the layer in every block first, so that the scene's
  // arrays are sized once.
  std::vector<std::vector<vtkIdType>> candidates;
  size_t total = 0;
  for (const Block& block : run.blocks()) {
    std::vector<vtkIdType>& layerCells = candidates.emplace_back();
    if (planar) {
      layerCells.resize(static_cast<size_t>(block.cells));
      for (vtkIdType c = 0; c < block.cells; ++c) layerCells[c] = c;
    } else {
      layerCells = LayerCells(block, cut, static_cast<int>(layer) + 1);
    }
    total += layerCells.size();
  }
  scene.cells.hv.reserve(4 * total);
  scene.cells.offsets.reserve(total + 1);
  scene.kinds.reserve(total);
  const auto hn = static_cast<int>(lines[h].size()) - 1, vn = static_cast<int>(lines[v].size()) - 1;
  for (size_t bi = 0; bi < run.blocks().size(); ++bi) {
    const Block& block = run.blocks()[bi];
    const uint8_t kind = KindOf(block);
    std::vector<int> copies[2];
    const int* hi = Indices(block, kIndexNames[h], copies[0]);
    const int* vi = Indices(block, kIndexNames[v], copies[1]);
    std::vector<vtkIdType>& cells = s.cells.emplace_back();
    cells.reserve(candidates[bi].size());
    for (vtkIdType c : candidates[bi]) {
      const int a = hi[c] - 1, b = vi[c] - 1;
      if (a < 0 || a >= hn || b < 0 || b >= vn) continue;
      Rectangle(scene.cells, lines[h][a], lines[v][b], lines[h][a + 1], lines[v][b + 1]);
      scene.kinds.push_back(kind);
      cells.push_back(c);
    }
  }
  scene.hMin = lines[h].front(), scene.hMax = lines[h].back();
  scene.vMin = lines[v].front(), scene.vMax = lines[v].back();
  for (auto [hh, vv] : {std::pair{scene.hMin, scene.vMin}, {scene.hMax, scene.vMin}, {scene.hMax, scene.vMax},
                        {scene.hMin, scene.vMax}})
    scene.outline.AddCorner(hh, vv);
  scene.outline.ClosePolygon();
  return s;
}

// The local point pairs of a cell's edges.
std::span<const std::array<int, 2>> EdgesOf(int type) {
  static constexpr std::array<std::array<int, 2>, 12> kHex = {
      {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}};
  static constexpr std::array<std::array<int, 2>, 9> kWedge = {
      {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}}};
  if (type == VTK_HEXAHEDRON) return kHex;
  if (type == VTK_WEDGE) return kWedge;
  return {};
}

// The polygon a plane (coordinate `axis` equal to `value`) cuts from a
// convex cell, its corners turned around their centre; false when the
// plane only touches the cell or misses it. A cell is cut when it lies on
// both sides, or touches the plane from above (so a face in the plane
// belongs to one of its two cells).
bool CutCell(vtkUnstructuredGrid* grid, vtkPoints* points, vtkIdType cell, int axis, double value, int h, int v,
             bool closedTop, std::vector<std::array<double, 2>>& corners) {
  corners.clear();
  vtkIdType count = 0;
  const vtkIdType* ids = nullptr;
  grid->GetCellPoints(cell, count, ids);
  const auto edges = EdgesOf(grid->GetCellType(cell));
  if (edges.empty() || count > 8) return false;
  std::array<std::array<double, 3>, 8> p{};
  std::array<double, 8> d{};
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (vtkIdType q = 0; q < count; ++q) {
    points->GetPoint(ids[q], p[q].data());
    d[q] = p[q][axis] - value;
    lo = std::min(lo, d[q]);
    hi = std::max(hi, d[q]);
  }
  // Points within a billionth of the cell's extent of the plane lie on it
  // (a cylinder's point at 180 degrees lies a rounding error off z = 0):
  // a face in the plane belongs to the cell above it wherever it lies.
  const double slack = 1e-9 * (hi - lo);
  lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (vtkIdType q = 0; q < count; ++q) {
    if (std::abs(d[q]) <= slack) d[q] = 0;
    lo = std::min(lo, d[q]);
    hi = std::max(hi, d[q]);
  }
  if (!(lo <= 0 && (hi > 0 || (closedTop && hi >= 0)))) return false;
  for (vtkIdType q = 0; q < count; ++q)
    if (d[q] == 0) corners.push_back({p[q][h], p[q][v]});
  for (const auto& e : edges) {
    const double a = d[e[0]], b = d[e[1]];
    if ((a < 0 && b > 0) || (a > 0 && b < 0)) {
      const double t = a / (a - b);
      corners.push_back({p[e[0]][h] + t * (p[e[1]][h] - p[e[0]][h]), p[e[0]][v] + t * (p[e[1]][v] - p[e[0]][v])});
    }
  }
  if (corners.size() < 3) return false;
  double ch = 0, cv = 0;
  for (const auto& c : corners) ch += c[0], cv += c[1];
  ch /= corners.size(), cv /= corners.size();
  std::sort(corners.begin(), corners.end(), [&](const auto& a, const auto& b) {
    return std::atan2(a[1] - cv, a[0] - ch) < std::atan2(b[1] - cv, b[0] - ch);
  });
  double area = 0;
  for (size_t c = 0; c < corners.size(); ++c) {
    const auto& a = corners[c];
    const auto& b = corners[(c + 1) % corners.size()];
    area += a[0] * b[1] - b[0] * a[1];
  }
  return std::abs(area) > 0;
}

// Whether the plane at `value` touches a cell it cuts from below: its
// lowest point lies on the plane, to a billionth of the cell's extent.
bool OnFace(vtkUnstructuredGrid* grid, vtkPoints* points, vtkIdType cell, int axis, double value) {
  vtkIdType count = 0;
  const vtkIdType* ids = nullptr;
  grid->GetCellPoints(cell, count, ids);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (vtkIdType q = 0; q < count; ++q) {
    double p[3];
    points->GetPoint(ids[q], p);
    lo = std::min(lo, p[axis]), hi = std::max(hi, p[axis]);
  }
  return std::abs(lo - value) <= 1e-9 * (hi - lo);
}

// A cylinder: across its axis (y=) a disc of the cells' sectors, along it
// (x= or z=) the polygons the plane cuts from the cells.
Slice CylinderSlice(const Run& run, const Lattice& l, SliceRequest request) {
  std::vector<double> ys;
  for (int64_t j = 0; j <= l.ny; ++j) ys.push_back(l.At(0, j, 0)[1]);
  double radius = 0;
  for (int64_t k = 0; k <= l.nz; ++k) {
    const auto p = l.At(l.nx, 0, k);
    radius = std::max(radius, std::hypot(p[0], p[2]));
  }
  if (request.axis == 0) {
    // The mid-plane across the smallest extent: through the axis unless
    // the cylinder is lower than it is wide.
    if (ys.back() - ys.front() < 2 * radius)
      request = {'y', NearestCentre(ys, (ys.front() + ys.back()) / 2)};
    else
      request = {'z', 0.0};
  }
  Slice s;
  pictures::SliceScene& scene = s.scene;
  s.plane = request;
  const int axis = request.axis - 'x';
  // Positions across the axis to a tenth of a radial cell, along it to a
  // tenth of the axial layer cut.
  const int64_t yFace = axis == 1 ? FaceLayer(ys, request.value) : -1;
  const int64_t layerAt = yFace >= 0 ? yFace : LayerOf(ys, request.value);
  if (yFace >= 0) s.face = FaceNote(run, ys, yFace);
  const double resolution = axis == 1 ? ys[layerAt + 1] - ys[layerAt] : radius / static_cast<double>(l.nx);
  s.description = std::string(1, request.axis) + " = " + Position(request.value, resolution);
  if (axis == 1) {
    CheckInside(run, 'y', request.value, ys.front(), ys.back());
  } else {
    CheckInside(run, request.axis, request.value, -radius, radius);
  }
  const int h = axis == 0 ? 2 : 0, v = axis == 1 ? 2 : 1;
  scene.hName = std::string(1, static_cast<char>('x' + h));
  scene.vName = std::string(1, static_cast<char>('x' + v));
  const int wantedJ = static_cast<int>(layerAt) + 1;
  // A plane on the far boundary of the mesh cuts the cells below it.
  const bool closedTop = request.value >= (axis == 1 ? ys.back() : radius);
  // Along the axis: the reach along x or z of the points of every cell
  // position (i, k) of the lattice (its first and last rows of points; the
  // axial coordinate leaves x and z alone), so that a cell the plane misses
  // is passed over on its indices alone.
  std::vector<double> reachLo, reachHi;
  if (axis != 1) {
    reachLo.assign(static_cast<size_t>(l.nx * l.nz), std::numeric_limits<double>::infinity());
    reachHi.assign(static_cast<size_t>(l.nx * l.nz), -std::numeric_limits<double>::infinity());
    for (int64_t k = 0; k <= l.nz; ++k)
      for (int64_t i = 0; i <= l.nx; ++i) {
        const double t0 = l.At(i, 0, k)[axis], t1 = l.At(i, l.ny, k)[axis];
        const double lo = std::min(t0, t1), hi = std::max(t0, t1);
        for (int64_t kk : {k - 1, k})
          for (int64_t ii : {i - 1, i})
            if (kk >= 0 && kk < l.nz && ii >= 0 && ii < l.nx) {
              const auto at = static_cast<size_t>(ii + l.nx * kk);
              reachLo[at] = std::min(reachLo[at], lo), reachHi[at] = std::max(reachHi[at], hi);
            }
      }
  }
  std::vector<std::array<double, 2>> corners;
  bool onFaces = false;
  double hMin = std::numeric_limits<double>::infinity(), hMax = -hMin, vMin = hMin, vMax = -hMin;
  for (const Block& block : run.blocks()) {
    const uint8_t kind = KindOf(block);
    auto* grid = vtkUnstructuredGrid::SafeDownCast(block.mesh);
    if (grid == nullptr) throw Failure(kBadInput, run.path() + ": block " + block.name + " is not an unstructured grid");
    std::vector<vtkIdType>& cells = s.cells.emplace_back();
    std::vector<vtkIdType> candidates;
    if (axis == 1) {
      candidates = LayerCells(block, 1, wantedJ);
    } else {
      std::vector<int> copies[2];
      const int* is = Indices(block, "I", copies[0]);
      const int* ks = Indices(block, "K", copies[1]);
      for (vtkIdType c = 0; c < block.cells; ++c) {
        const int64_t i = is[c] - 1, k = ks[c] - 1;
        const bool known = i >= 0 && i < l.nx && k >= 0 && k < l.nz;
        const auto at = static_cast<size_t>(known ? i + l.nx * k : 0);
        const double slack = 1e-9 * radius;  // as CutCell takes points on the plane
        if (!known || (reachLo[at] - slack <= request.value && request.value <= reachHi[at] + slack))
          candidates.push_back(c);
      }
    }
    for (vtkIdType c : candidates) {
      if (axis == 1) {
        // The corners of the cell's lower face, in the cell's order.
        vtkIdType count = 0;
        const vtkIdType* ids = nullptr;
        grid->GetCellPoints(c, count, ids);
        const int type = grid->GetCellType(c);
        const int face = type == VTK_HEXAHEDRON ? 4 : type == VTK_WEDGE ? 3 : 0;
        if (face == 0 || count < 2 * face) continue;
        corners.clear();
        for (int q = 0; q < face; ++q) {
          double p[3];
          l.points->GetPoint(ids[q], p);
          corners.push_back({p[h], p[v]});
        }
      } else if (!CutCell(grid, l.points, c, axis, request.value, h, v, closedTop, corners)) {
        continue;
      } else if (!onFaces && !closedTop && OnFace(grid, l.points, c, axis, request.value)) {
        onFaces = true;  // a cell the plane touches from above: its neighbour below is not shown
      }
      for (const auto& corner : corners) {
        scene.cells.AddCorner(corner[0], corner[1]);
        hMin = std::min(hMin, corner[0]), hMax = std::max(hMax, corner[0]);
        vMin = std::min(vMin, corner[1]), vMax = std::max(vMax, corner[1]);
      }
      scene.cells.ClosePolygon();
      scene.kinds.push_back(kind);
      cells.push_back(c);
    }
  }
  if (scene.cells.size() == 0)
    throw Failure(kBadUsage, run.path() + ": the slice " + std::string(1, request.axis) + "=" +
                                 Number(request.value) + " cuts no cells");
  scene.hMin = hMin, scene.hMax = hMax, scene.vMin = vMin, scene.vMax = vMax;
  if (onFaces) s.face = std::string("on cell faces: the cells on the side ") + request.axis + " > " + Number(request.value);
  if (axis == 1) {
    // The rim: the outer lattice points around the ring, and the axis when
    // the cells make a sector rather than a full turn.
    const auto p1 = l.At(l.nx, 0, 1), pn = l.At(l.nx, 0, l.nz - 1);
    const bool full = std::hypot(p1[0] - pn[0], p1[2] - pn[2]) < 1e-6 * std::max(radius, 1e-30);
    for (int64_t k = 1; k <= l.nz - 1 - (full ? 1 : 0); ++k) {
      const auto p = l.At(l.nx, 0, k);
      scene.outline.AddCorner(p[h], p[v]);
    }
    if (!full) scene.outline.AddCorner(0, 0);
    // A full circle of the disc's own extent for the axes.
    scene.hMin = scene.vMin = -radius;
    scene.hMax = scene.vMax = radius;
  } else {
    for (auto [hh, vv] : {std::pair{hMin, vMin}, {hMax, vMin}, {hMax, vMax}, {hMin, vMax}})
      scene.outline.AddCorner(hh, vv);
  }
  scene.outline.ClosePolygon();
  return s;
}

}  // namespace

SliceRequest ParseSlice(const std::string& text) {
  SliceRequest r;
  const auto bad = [&] {
    return Failure(kBadUsage, "mfixdb: --slice " + text + ": give one axis and a position, as x=0.1, y=0.5 or z=0");
  };
  if (text.size() < 3 || text[1] != '=' || (text[0] != 'x' && text[0] != 'y' && text[0] != 'z')) throw bad();
  const char* begin = text.c_str() + 2;
  char* end = nullptr;
  r.value = std::strtod(begin, &end);
  if (end == begin || *end != '\0' || !std::isfinite(r.value)) throw bad();
  r.axis = text[0];
  return r;
}

Slice MakeSlice(const Run& run, const SliceRequest& request) {
  const Lattice l = LatticeOf(run);
  // The run's facts name its coordinates: a cylinder, or an annulus (an
  // inner radius, so no column of points on the axis), is sliced as one.
  // Without them: a cylinder's lattice has its first column of points on
  // the axis, the same point in every angular layer.
  const std::string coordinates = run.Fact("CoordinateSystem");
  const bool cylinder =
      l.nz > 1 && (coordinates.empty() ? l.At(0, 0, 0) == l.At(0, 0, 1) && l.At(l.nx, 0, 0) != l.At(l.nx, 0, 1)
                                       : coordinates == "CYLINDRICAL");
  Slice s = l.nz == 1 ? CartesianSlice(run, l, request, true)
            : cylinder ? CylinderSlice(run, l, request)
                       : CartesianSlice(run, l, request, false);
  // Positions in the run's unit of length, where it is known.
  const std::string& unit = run.lengthUnit();
  s.scene.hName = pictures::AxisLabel(s.scene.hName, unit);
  s.scene.vName = pictures::AxisLabel(s.scene.vName, unit);
  if (!s.description.empty() && !unit.empty()) s.description += " " + unit;
  if (!s.description.empty() && !s.face.empty()) s.description += ", " + s.face;
  return s;
}

std::string ValueLabel(const Run& run, const Variable& variable, int component) {
  std::string name = variable.name;
  if (variable.vector) name += component >= 0 ? std::string(" ") + static_cast<char>('x' + component) : " magnitude";
  return pictures::AxisLabel(name, run.UnitOf(variable.name));
}

std::optional<CellRef> SliceCellAt(const Slice& slice, double h, double v) {
  const pictures::Polygons& cells = slice.scene.cells;
  const double* hv = cells.hv.data();
  for (size_t p = 0; p < cells.size(); ++p) {
    const uint32_t first = cells.offsets[p], count = cells.offsets[p + 1] - first;
    const double* c = hv + 2 * first;
    bool inside = false;
    if (count == 2) {  // a rectangle by two opposite corners
      inside = std::min(c[0], c[2]) <= h && h <= std::max(c[0], c[2]) && std::min(c[1], c[3]) <= v &&
               v <= std::max(c[1], c[3]);
    } else {
      // Crossings of a ray towards +h with the polygon's edges; a point on
      // an edge counts as inside.
      for (uint32_t a = 0, b = count - 1; a < count; b = a++) {
        const double ha = c[2 * a], va = c[2 * a + 1], hb = c[2 * b], vb = c[2 * b + 1];
        const double cross = (hb - ha) * (v - va) - (vb - va) * (h - ha);
        if (cross == 0 && std::min(ha, hb) <= h && h <= std::max(ha, hb) && std::min(va, vb) <= v &&
            v <= std::max(va, vb)) {
          inside = true;
          break;
        }
        if ((va > v) != (vb > v) && h < ha + (v - va) * (hb - ha) / (vb - va)) inside = !inside;
      }
    }
    if (!inside) continue;
    size_t at = p;
    for (size_t b = 0; b < slice.cells.size(); ++b) {
      if (at < slice.cells[b].size()) return CellRef{b, slice.cells[b][at]};
      at -= slice.cells[b].size();
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<double> SliceValues(const Run& run, const Slice& slice, const Variable& variable, int component,
                                int state) {
  std::vector<double> values;
  values.reserve(slice.scene.cells.size());
  lumDatabase& db = run.database();
  for (size_t b = 0; b < run.blocks().size() && b < slice.cells.size(); ++b) {
    const Block& block = run.blocks()[b];
    const std::vector<vtkIdType>& cells = slice.cells[b];
    if (cells.empty()) continue;
    if (block.name == kWallsBlock) {
      values.insert(values.end(), cells.size(), std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    // Only the cut cells' values, which the database reads alone where it can.
    const int domain = static_cast<int>(b);
    const auto count = static_cast<vtkIdType>(cells.size());
    auto array = vtkSmartPointer<vtkDataArray>::Take(
        variable.vector ? db.GetVectorVarOnCells(variable.name.c_str(), state, domain, cells.data(), count)
                        : db.GetVarOnCells(variable.name.c_str(), state, domain, cells.data(), count));
    const int components = variable.vector ? 3 : 1;
    if (!array || array->GetNumberOfComponents() != components || array->GetNumberOfTuples() != count)
      throw Failure(kBadInput, run.path() + ": variable " + variable.name + " of block " + block.name +
                                   " at time state " + std::to_string(state) + " has " +
                                   (array ? std::to_string(array->GetNumberOfTuples()) + " values" : "no values") +
                                   " for the " + std::to_string(count) + " cells the slice cuts");
    auto* floats = vtkFloatArray::SafeDownCast(array);
    const float* f = floats != nullptr ? floats->GetPointer(0) : nullptr;
    for (vtkIdType c = 0; c < count; ++c) {
      double x[3] = {0, 0, 0};
      for (int q = 0; q < components; ++q) x[q] = f != nullptr ? f[c * components + q] : array->GetComponent(c, q);
      if (!variable.vector)
        values.push_back(x[0]);
      else if (component >= 0)
        values.push_back(x[component]);
      else
        values.push_back(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]));
    }
  }
  return values;
}

}  // namespace mfixdb
