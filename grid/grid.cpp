#include "grid.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>

#include "hugepages.h"
#include "parallel.h"
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

namespace grid {

PointLayout ChoosePointLayout(std::string_view coordinateSystem, int32_t cellsZ) {
  if (coordinateSystem == "CARTESIAN") return cellsZ == 1 ? PointLayout::Planar : PointLayout::CartesianVolume;
  if (coordinateSystem == "CYLINDRICAL" && cellsZ == 1) return PointLayout::Planar;
  return PointLayout::CylindricalVolume;
}

CellLayout ChooseCellLayout(std::string_view coordinateSystem, int32_t cellsZ) {
  if (coordinateSystem == "CYLINDRICAL") return cellsZ == 1 ? CellLayout::Planar : CellLayout::CylindricalVolume;
  if (coordinateSystem == "CARTESIAN" && cellsZ == 1) return CellLayout::Planar;
  return CellLayout::CartesianVolume;
}

bool ClosesRing(std::span<const double> widthsZ, int32_t cellsZ) {
  if (cellsZ < 3 || widthsZ.size() < static_cast<size_t>(cellsZ)) return false;
  double turn = 0.0;
  for (int32_t k = 1; k < cellsZ - 1; ++k) turn += widthsZ[static_cast<size_t>(k)];
  const double full = 2 * std::numbers::pi;
  return std::abs(turn - full) <= 1e-3 * full;
}

Layouts ChooseLayouts(const GridInput& in) {
  Layouts layouts{ChoosePointLayout(in.coordinateSystem, in.cellsZ), ChooseCellLayout(in.coordinateSystem, in.cellsZ)};
  layouts.ringClosed = layouts.cells == CellLayout::CylindricalVolume && ClosesRing(in.widthsZ, in.cellsZ);
  layouts.axis = !(in.innerRadius > 0.0);
  return layouts;
}

int RegionOfFlag(int32_t flag) {
  if (flag < 10) return kFluid;
  if (flag == 106 || flag == 107) return kNoRegion;
  if (flag == 10 || flag == 20) return kInlet;
  if (flag == 11 || flag == 21 || flag == 31) return kOutlet;
  if (flag >= 100) return kWalls;
  return kNoRegion;
}

namespace {

// The faces of an axis in the simulator's frame, l = 0..n: the first
// interior face (l = 1) at `start`, the boundary face before it one width
// earlier, and a running sum onward, so that the first interior face lies
// exactly at the axis's minimum.
std::vector<double> FromFirstFace(int64_t n, double start, std::span<const double> widths) {
  std::vector<double> faces(static_cast<size_t>(std::max<int64_t>(n, 0) + 1), start);
  if (n < 1) return faces;
  faces[0] = start - (widths.empty() ? 0.0 : widths[0]);
  for (int64_t l = 2; l <= n; ++l)
    faces[l] = faces[l - 1] + (static_cast<size_t>(l - 1) < widths.size() ? widths[l - 1] : 0.0);
  return faces;
}

// A grid without cells along some axis has no cells at all, and gets no
// points either.
int64_t PointCount(const GridInput& in) {
  if (in.cellsX < 1 || in.cellsY < 1 || in.cellsZ < 1) return 0;
  return (int64_t{in.cellsX} + 1) * (int64_t{in.cellsY} + 1) * (int64_t{in.cellsZ} + 1);
}

// Positions (cells of the lattice) per piece of parallel work: enough that
// scheduling costs nothing, few enough that every thread gets pieces.
constexpr int64_t kChunkPositions = int64_t{1} << 15;

}  // namespace

std::vector<double> CylinderRadii(const GridInput& in) {
  const int64_t nx = std::max<int32_t>(in.cellsX, 0);
  const double first = in.widthsX.empty() ? 0.0 : in.widthsX[0];
  std::vector<double> radius = FromFirstFace(nx, in.innerRadius, in.widthsX);
  radius[0] = std::max(in.innerRadius - first, 0.0);
  return radius;
}

std::vector<double> AxisFaces(const GridInput& in, int axis) {
  const PointLayout layout = ChoosePointLayout(in.coordinateSystem, in.cellsZ);
  if (axis == 0) {
    if (layout == PointLayout::CylindricalVolume) return CylinderRadii(in);
    const bool cartesianX = layout == PointLayout::CartesianVolume || in.coordinateSystem == "CARTESIAN";
    return FromFirstFace(std::max<int32_t>(in.cellsX, 0), cartesianX ? in.minX : in.innerRadius, in.widthsX);
  }
  if (axis == 1) return FromFirstFace(std::max<int32_t>(in.cellsY, 0), in.minY, in.widthsY);
  return FromFirstFace(std::max<int32_t>(in.cellsZ, 0), in.minZ, in.widthsZ);
}

RegionRule ChooseRegionRule(const GridInput& in) {
  const Layouts layouts = ChooseLayouts(in);
  RegionRule rule;
  if (layouts.points == PointLayout::CylindricalVolume) {
    const double first = in.widthsX.empty() ? 0.0 : in.widthsX[0];
    rule.dropColumn0 = !(in.innerRadius - first > 0.0);
  }
  if (layouts.ringClosed) {
    rule.dropLayerFirst = 0;
    rule.dropLayerLast = in.cellsZ - 1;
  }
  return rule;
}

void BuildGridPoints(const GridInput& in, vtkPoints* points) {
  const int64_t count = PointCount(in);
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(count);
  double* xyz = vtkDoubleArray::SafeDownCast(points->GetData())->GetPointer(0);
  mfix::AdviseHugePages(xyz, sizeof(double) * 3 * static_cast<size_t>(count));
  if (count == 0) return;

  const int64_t nx = in.cellsX, ny = in.cellsY, nz = in.cellsZ;
  const PointLayout layout = ChoosePointLayout(in.coordinateSystem, in.cellsZ);
  // A cylinder's radial minimum is its inner radius, whatever the layout.
  const bool cartesianX = layout == PointLayout::CartesianVolume || in.coordinateSystem == "CARTESIAN";
  const std::vector<double> sx = FromFirstFace(nx, cartesianX ? in.minX : in.innerRadius, in.widthsX);
  const std::vector<double> sy = FromFirstFace(ny, in.minY, in.widthsY);
  const std::vector<double> sz = FromFirstFace(nz, in.minZ, in.widthsZ);

  // Every point is written exactly once: no zero pass over the array first.
  // Rows of points (one j, k) in parallel: first touches of a large array
  // cost less spread over threads.
  const int64_t rowPoints = nx + 1, rows = (ny + 1) * (nz + 1);
  if (layout == PointLayout::Planar) {
    mfix::ParallelForEach(rows, std::max<int64_t>(1, kChunkPositions / rowPoints), [&](int64_t row) {
      double* p = xyz + 3 * row * rowPoints;
      const int64_t j = row % (ny + 1);
      for (int64_t i = 0; i <= nx; ++i, p += 3) {
        p[0] = row <= ny ? sx[i] : 0.0;  // the planes above the first stay at the origin
        p[1] = row <= ny ? sy[j] : 0.0;
        p[2] = 0.0;
      }
    });
    return;
  }
  const std::vector<double> radius =
      layout == PointLayout::CylindricalVolume ? CylinderRadii(in) : std::vector<double>();
  mfix::ParallelForEach(rows, std::max<int64_t>(1, kChunkPositions / rowPoints), [&](int64_t row) {
    double* p = xyz + 3 * row * rowPoints;
    const int64_t j = row % (ny + 1), k = row / (ny + 1);
    if (layout == PointLayout::CartesianVolume) {
      for (int64_t i = 0; i <= nx; ++i, p += 3) {
        p[0] = sx[i];
        p[1] = sy[j];
        p[2] = sz[k];
      }
      return;
    }
    const double c = std::cos(sz[k]);
    const double s = std::sin(sz[k]);
    for (int64_t i = 0; i <= nx; ++i, p += 3) {
      p[0] = radius[i] * c;
      p[1] = sy[j];
      p[2] = radius[i] * s;
    }
  });
}

CellIds CellAt(const GridInput& in, Layouts layouts, int32_t i, int32_t j, int32_t k) {
  const vtkIdType row = vtkIdType{in.cellsX} + 1;
  const vtkIdType plane = row * (vtkIdType{in.cellsY} + 1);
  const vtkIdType b = i + row * j + plane * k;
  CellIds c;
  if (layouts.cells == CellLayout::Planar) {
    c.type = VTK_QUAD;
    c.count = 4;
    const vtkIdType ids[4] = {b, b + 1, b + row + 1, b + row};
    std::copy(ids, ids + 4, c.ids);
    return c;
  }
  vtkIdType d = plane;
  bool cylindrical = layouts.cells == CellLayout::CylindricalVolume;
  // Ring closure: the last interior angular layer joins the first.
  if (layouts.ringClosed && k == in.cellsZ - 2) d = vtkIdType{3 - in.cellsZ} * plane;
  if (cylindrical && i == 1 && layouts.axis) {
    // The triangle runs axis, near angle, far angle.
    c.type = VTK_WEDGE;
    c.count = 6;
    const vtkIdType ids[6] = {row * j, b + 1, b + 1 + d, row * (j + 1), b + row + 1, b + row + 1 + d};
    std::copy(ids, ids + 6, c.ids);
    return c;
  }
  c.type = VTK_HEXAHEDRON;
  c.count = 8;
  const vtkIdType ids[8] = {b, b + d, b + 1 + d, b + 1, b + row, b + row + d, b + row + 1 + d, b + row + 1};
  std::copy(ids, ids + 8, c.ids);
  return c;
}

namespace {

// The lattice's rows of cells (one j, k; i runs along a row) in pieces of
// consecutive rows, for passes over the flags that run in parallel. The
// pieces depend on the lattice alone, so that every thread count builds
// the same arrays.
struct RowPieces {
  int64_t rows = 0, rowsEach = 1, count = 0;
  int64_t flagged = 0;  // positions with a flag
  RegionRule rule;
  int64_t Begin(int64_t piece) const { return piece * rowsEach; }
  int64_t End(int64_t piece) const { return std::min(rows, (piece + 1) * rowsEach); }
};

RowPieces PiecesOf(const GridInput& in) {
  RowPieces pieces;
  pieces.rule = ChooseRegionRule(in);
  if (in.cellsX < 1 || in.cellsY < 1 || in.cellsZ < 1) return pieces;
  const int64_t positions = int64_t{in.cellsX} * in.cellsY * in.cellsZ;
  pieces.flagged = std::min<int64_t>(positions, static_cast<int64_t>(in.cellFlags.size()));
  pieces.rows = int64_t{in.cellsY} * in.cellsZ;
  pieces.rowsEach = std::max<int64_t>(1, kChunkPositions / in.cellsX);
  pieces.count = (pieces.rows + pieces.rowsEach - 1) / pieces.rowsEach;
  return pieces;
}

// Visits every cell position of rows [rowBegin, rowEnd) that belongs to a
// region, in flag-array order, with its region, indices and flag.
template <typename Visit>
void ForEachPositionInRows(const GridInput& in, const RowPieces& pieces, int64_t rowBegin, int64_t rowEnd,
                           Visit&& visit) {
  for (int64_t row = rowBegin; row < rowEnd; ++row) {
    const int64_t index = row * in.cellsX;
    if (index >= pieces.flagged) return;
    const auto j = static_cast<int32_t>(row % in.cellsY), k = static_cast<int32_t>(row / in.cellsY);
    const auto n = static_cast<int32_t>(std::min<int64_t>(in.cellsX, pieces.flagged - index));
    const int32_t* flags = in.cellFlags.data() + index;
    for (int32_t i = 0; i < n; ++i) {
      const int region = RegionOfCell(flags[i], i, k, pieces.rule);
      if (region != kNoRegion) visit(region, i, j, k, flags[i]);
    }
  }
}

// The same over the piece `piece`.
template <typename Visit>
void ForEachPositionInPiece(const GridInput& in, const RowPieces& pieces, int64_t piece, Visit&& visit) {
  ForEachPositionInRows(in, pieces, pieces.Begin(piece), pieces.End(piece), visit);
}

// Per piece, how many of something (cells, ids) each region has in the
// pieces before it; the last entry holds the totals.
using RegionCounts = std::array<int64_t, kRegionCount>;
std::vector<RegionCounts> Starts(std::vector<RegionCounts> perPiece) {
  RegionCounts sum{};
  for (RegionCounts& c : perPiece) {
    const RegionCounts here = c;
    c = sum;
    for (int r = 0; r < kRegionCount; ++r) sum[r] += here[r];
  }
  perPiece.push_back(sum);
  return perPiece;
}

// Writes the ids of the cell at (i, j, k) to dst, as CellAt gives them, and
// returns the cell type; `Layout` is fixed so the per-cell work inlines.
template <CellLayout Layout, typename Id>
inline unsigned char WriteCell(const GridInput& in, Layouts layouts, vtkIdType row, vtkIdType plane, int32_t i,
                               int32_t j, int32_t k, Id* dst, int& count) {
  if constexpr (Layout == CellLayout::CartesianVolume) {
    const Id b = static_cast<Id>(i + row * j + plane * k), r = static_cast<Id>(row), p = static_cast<Id>(plane);
    // The near face turns x toward z, as CellAt orders it.
    dst[0] = b;
    dst[1] = b + p;
    dst[2] = b + 1 + p;
    dst[3] = b + 1;
    dst[4] = b + r;
    dst[5] = b + r + p;
    dst[6] = b + r + 1 + p;
    dst[7] = b + r + 1;
    count = 8;
    return VTK_HEXAHEDRON;
  } else {
    const CellIds c = CellAt(in, layouts, i, j, k);
    for (int q = 0; q < c.count; ++q) dst[q] = static_cast<Id>(c.ids[q]);
    count = c.count;
    return static_cast<unsigned char>(c.type);
  }
}

// The cells and connectivity ids of each region, per piece and in all:
// starts[p] what the pieces before piece p hold, starts.back() the totals.
struct CellStarts {
  RowPieces pieces;
  std::vector<RegionCounts> cells, ids;
};

template <CellLayout Layout, typename IdArray, typename Id>
void FillRegions(const GridInput& in, Layouts layouts, const CellStarts& starts,
                 vtkUnstructuredGrid* const grids[kRegionCount]) {
  const RegionCounts& cells = starts.cells.back();
  const RegionCounts& ids = starts.ids.back();
  std::array<vtkNew<IdArray>, kRegionCount> offsets, connectivity;
  std::array<vtkNew<vtkUnsignedCharArray>, kRegionCount> types;
  std::array<Id*, kRegionCount> off{}, conn{};
  std::array<unsigned char*, kRegionCount> type{};
  for (int r = 0; r < kRegionCount; ++r) {
    offsets[r]->SetNumberOfValues(cells[r] + 1);
    connectivity[r]->SetNumberOfValues(ids[r]);
    types[r]->SetNumberOfValues(cells[r]);
    off[r] = offsets[r]->GetPointer(0);
    conn[r] = connectivity[r]->GetPointer(0);
    type[r] = types[r]->GetPointer(0);
    mfix::AdviseHugePages(off[r], sizeof(Id) * static_cast<size_t>(cells[r] + 1));
    mfix::AdviseHugePages(conn[r], sizeof(Id) * static_cast<size_t>(ids[r]));
    mfix::AdviseHugePages(type[r], static_cast<size_t>(cells[r]));
    off[r][0] = 0;
  }
  const vtkIdType row = vtkIdType{in.cellsX} + 1;
  const vtkIdType plane = row * (vtkIdType{in.cellsY} + 1);
  // Every piece writes its own stretch of each array, where the pieces
  // before it end.
  mfix::ParallelForEach(starts.pieces.count, 1, [&](int64_t piece) {
    RegionCounts n = starts.cells[static_cast<size_t>(piece)];
    std::array<Id, kRegionCount> used{};
    for (int r = 0; r < kRegionCount; ++r) used[r] = static_cast<Id>(starts.ids[static_cast<size_t>(piece)][r]);
    ForEachPositionInPiece(in, starts.pieces, piece, [&](int region, int32_t i, int32_t j, int32_t k, int32_t) {
      int count = 0;
      type[region][n[region]] =
          WriteCell<Layout>(in, layouts, row, plane, i, j, k, conn[region] + used[region], count);
      used[region] += static_cast<Id>(count);
      off[region][++n[region]] = used[region];
    });
  });
  for (int r = 0; r < kRegionCount; ++r) {
    vtkNew<vtkCellArray> array;
    array->SetData(offsets[r], connectivity[r]);
    grids[r]->SetCells(types[r], array);
  }
}

template <typename IdArray, typename Id>
void FillRegions(const GridInput& in, Layouts layouts, const CellStarts& starts,
                 vtkUnstructuredGrid* const grids[kRegionCount]) {
  switch (layouts.cells) {
    case CellLayout::CartesianVolume:
      return FillRegions<CellLayout::CartesianVolume, IdArray, Id>(in, layouts, starts, grids);
    case CellLayout::Planar:
      return FillRegions<CellLayout::Planar, IdArray, Id>(in, layouts, starts, grids);
    case CellLayout::CylindricalVolume:
      return FillRegions<CellLayout::CylindricalVolume, IdArray, Id>(in, layouts, starts, grids);
  }
}

// Per piece, how many positions of each region `count` counts, and where
// each piece starts.
template <typename Count>
std::vector<RegionCounts> CountPerPiece(const GridInput& in, const RowPieces& pieces, Count&& count) {
  std::vector<RegionCounts> perPiece(static_cast<size_t>(pieces.count));
  mfix::ParallelForEach(pieces.count, 1, [&](int64_t piece) {
    // Counted on the stack: neighbouring pieces' counts share cache lines.
    RegionCounts here{};
    ForEachPositionInPiece(in, pieces, piece, [&](int region, int32_t i, int32_t, int32_t, int32_t) {
      here[region] += count(i);
    });
    perPiece[static_cast<size_t>(piece)] = here;
  });
  return Starts(std::move(perPiece));
}

}  // namespace

void BuildRegionCells(const GridInput& in, vtkPoints* points, vtkUnstructuredGrid* const grids[kRegionCount]) {
  for (int r = 0; r < kRegionCount; ++r) grids[r]->SetPoints(points);
  const Layouts layouts = ChooseLayouts(in);

  // First pass: cells and connectivity ids per region and piece, to size the
  // arrays once and to tell every piece where its cells go.
  CellStarts starts;
  starts.pieces = PiecesOf(in);
  const bool wedges = layouts.cells == CellLayout::CylindricalVolume && layouts.axis;
  const int64_t each = layouts.cells == CellLayout::Planar ? 4 : 8;
  starts.cells = CountPerPiece(in, starts.pieces, [](int32_t) { return int64_t{1}; });
  starts.ids = CountPerPiece(in, starts.pieces, [&](int32_t i) { return wedges && i == 1 ? int64_t{6} : each; });
  const RegionCounts& ids = starts.ids.back();
  if (PointCount(in) <= std::numeric_limits<int32_t>::max() &&
      *std::max_element(ids.begin(), ids.end()) <= std::numeric_limits<int32_t>::max())
    FillRegions<vtkTypeInt32Array, vtkTypeInt32>(in, layouts, starts, grids);
  else
    FillRegions<vtkTypeInt64Array, vtkTypeInt64>(in, layouts, starts, grids);
}

void AddCellArrays(const GridInput& in, int region, vtkUnstructuredGrid* grid) {
  AddCellArrays(in, region, grid->GetNumberOfCells(), grid->GetCellData());
  AddCellCounts(in, grid->GetFieldData());
}

void AddCellCounts(const GridInput& in, vtkFieldData* fieldData) {
  vtkNew<vtkIntArray> counts;
  counts->SetName("CellCounts");
  counts->SetNumberOfValues(3);
  counts->SetValue(0, in.cellsX);
  counts->SetValue(1, in.cellsY);
  counts->SetValue(2, in.cellsZ);
  fieldData->AddArray(counts);
}

void AddCellArrays(const GridInput& in, int region, vtkIdType cells, vtkFieldData* cellData, const char* only) {
  const char* const names[5] = {"I", "J", "K", "FLAG", "CellVolume"};
  bool wanted[5];
  // `only`: the names wanted, separated by commas.
  const auto listed = [only](std::string_view name) {
    for (std::string_view rest(only); !rest.empty();) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == name) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
  };
  for (int a = 0; a < 5; ++a) wanted[a] = only == nullptr || listed(names[a]);
  std::array<vtkNew<vtkIntArray>, 4> arrays;
  vtkNew<vtkDoubleArray> volumes;
  volumes->SetName(names[4]);
  std::array<int*, 4> at{};
  for (int a = 0; a < 4; ++a) {
    arrays[a]->SetName(names[a]);
    if (!wanted[a]) continue;
    arrays[a]->SetNumberOfValues(cells);
    at[a] = arrays[a]->GetPointer(0);
    mfix::AdviseHugePages(at[a], sizeof(int) * static_cast<size_t>(cells));
  }
  if (wanted[4]) volumes->SetNumberOfValues(cells);
  double* volume = wanted[4] ? volumes->GetPointer(0) : nullptr;
  mfix::AdviseHugePages(volume, sizeof(double) * static_cast<size_t>(cells));
  const bool indices = wanted[0] || wanted[1] || wanted[2] || wanted[3];

  // Volumes from the widths: a box, a planar cell per unit depth, or the
  // annular sector between two radii wherever the points lie on radii.
  const Layouts layouts = ChooseLayouts(in);
  const bool onRadii = layouts.points == PointLayout::CylindricalVolume;
  const bool planar = layouts.cells == CellLayout::Planar;
  auto width = [](std::span<const double> w, int32_t n) { return static_cast<size_t>(n) < w.size() ? w[n] : 0.0; };
  const std::vector<double> radius = onRadii ? CylinderRadii(in) : std::vector<double>();

  // Each piece of rows fills its stretch of the arrays, where the cells of
  // the region in the pieces before it end.
  const RowPieces pieces = PiecesOf(in);
  const std::vector<RegionCounts> starts = CountPerPiece(in, pieces, [](int32_t) { return int64_t{1}; });
  mfix::ParallelForEach(pieces.count, 1, [&](int64_t piece) {
    vtkIdType n = starts[static_cast<size_t>(piece)][region];
    ForEachPositionInPiece(in, pieces, piece, [&](int r, int32_t i, int32_t j, int32_t k, int32_t flag) {
      if (r != region || n >= cells) return;
      if (indices) {
        if (at[0]) at[0][n] = i + 1;
        if (at[1]) at[1][n] = j + 1;
        if (at[2]) at[2][n] = k + 1;
        if (at[3]) at[3][n] = flag;
      }
      if (volume != nullptr) {
        const double dy = width(in.widthsY, j);
        if (planar)
          volume[n] = width(in.widthsX, i) * dy;
        else if (onRadii)
          volume[n] = 0.5 * width(in.widthsZ, k) * (radius[i + 1] * radius[i + 1] - radius[i] * radius[i]) * dy;
        else
          volume[n] = width(in.widthsX, i) * dy * width(in.widthsZ, k);
      }
      ++n;
    });
  });
  const vtkIdType n = std::min<vtkIdType>(cells, starts.back()[region]);
  for (int a = 0; a < 4; ++a) {
    if (!wanted[a]) continue;
    std::fill(at[a] + n, at[a] + cells, 0);  // a grid with more cells than the flags describe
    cellData->AddArray(arrays[a]);
  }
  if (volume != nullptr) {
    std::fill(volume + n, volume + cells, 0.0);
    cellData->AddArray(volumes);
  }
}

std::array<int64_t, kRegionCount> UsedPointCounts(const GridInput& in) {
  const Layouts layouts = ChooseLayouts(in);
  const auto points = static_cast<size_t>(PointCount(in));
  std::array<std::vector<uint64_t>, kRegionCount> used;
  for (auto& bits : used) bits.assign((points + 63) / 64, 0);
  // Neighbouring pieces share points, hence words of the bit sets.
  const RowPieces pieces = PiecesOf(in);
  mfix::ParallelForEach(pieces.count, 1, [&](int64_t piece) {
    ForEachPositionInPiece(in, pieces, piece, [&](int region, int32_t i, int32_t j, int32_t k, int32_t) {
      const CellIds cell = CellAt(in, layouts, i, j, k);
      std::vector<uint64_t>& bits = used[region];
      for (int p = 0; p < cell.count; ++p) {
        const auto id = static_cast<size_t>(cell.ids[p]);
        if (id < points)
          std::atomic_ref<uint64_t>(bits[id >> 6]).fetch_or(uint64_t{1} << (id & 63), std::memory_order_relaxed);
      }
    });
  });
  std::array<int64_t, kRegionCount> counts{};
  for (int r = 0; r < kRegionCount; ++r)
    for (uint64_t word : used[r]) counts[r] += std::popcount(word);
  return counts;
}

int64_t PointTotal(const GridInput& in) { return PointCount(in); }

std::array<int32_t, 6> RegionIndexRange(const GridInput& in, int region) {
  // Per piece, then over the pieces.
  const RowPieces pieces = PiecesOf(in);
  std::vector<std::array<int32_t, 6>> ranges(static_cast<size_t>(pieces.count), {-1, -1, -1, -1, -1, -1});
  const auto widen = [](std::array<int32_t, 6>& range, const int32_t at[3]) {
    const bool any = range[0] >= 0;
    for (int a = 0; a < 3; ++a) {
      range[2 * a] = any ? std::min(range[2 * a], at[a]) : at[a];
      range[2 * a + 1] = any ? std::max(range[2 * a + 1], at[a]) : at[a];
    }
  };
  mfix::ParallelForEach(pieces.count, 1, [&](int64_t piece) {
    std::array<int32_t, 6> range = {-1, -1, -1, -1, -1, -1};  // on the stack, as above
    ForEachPositionInPiece(in, pieces, piece, [&](int r, int32_t i, int32_t j, int32_t k, int32_t) {
      if (r != region) return;
      const int32_t at[3] = {i, j, k};
      widen(range, at);
    });
    ranges[static_cast<size_t>(piece)] = range;
  });
  std::array<int32_t, 6> range = {-1, -1, -1, -1, -1, -1};
  for (const auto& piece : ranges)
    if (piece[0] >= 0) {
      const int32_t low[3] = {piece[0], piece[2], piece[4]}, high[3] = {piece[1], piece[3], piece[5]};
      widen(range, low);
      widen(range, high);
    }
  return range;
}

std::vector<double> LayerCentreAngles(const GridInput& in) {
  const int64_t nz = std::max<int32_t>(in.cellsZ, 0);
  const std::vector<double> sz = FromFirstFace(nz, in.minZ, in.widthsZ);
  std::vector<double> centres(static_cast<size_t>(nz));
  for (int64_t k = 0; k < nz; ++k)
    centres[k] = sz[k] + (static_cast<size_t>(k) < in.widthsZ.size() ? in.widthsZ[k] : 0.0) / 2;
  return centres;
}

}  // namespace grid
