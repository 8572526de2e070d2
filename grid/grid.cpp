#include "grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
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

int RegionOfFlag(int32_t flag) {
  if (flag < 10) return kFluid;
  if (flag == 10 || flag == 20) return kInlet;
  if (flag == 11 || flag == 21 || flag == 31) return kOutlet;
  if (flag >= 100) return kWalls;
  return kNoRegion;
}

namespace {

// Running sums S(0) = 0, S(l) = S(l-1) + w[l-1] for l = 0..n; widths the
// vector does not hold count as zero.
std::vector<double> RunningSums(int64_t n, std::span<const double> widths) {
  std::vector<double> sums(static_cast<size_t>(std::max<int64_t>(n, 0) + 1), 0.0);
  for (int64_t l = 1; l <= n; ++l)
    sums[l] = sums[l - 1] + (static_cast<size_t>(l - 1) < widths.size() ? widths[l - 1] : 0.0);
  return sums;
}

// A grid without cells along some axis has no cells at all, and gets no
// points either.
int64_t PointCount(const GridInput& in) {
  if (in.cellsX < 1 || in.cellsY < 1 || in.cellsZ < 1) return 0;
  return (int64_t{in.cellsX} + 1) * (int64_t{in.cellsY} + 1) * (int64_t{in.cellsZ} + 1);
}

}  // namespace

void BuildGridPoints(const GridInput& in, vtkPoints* points) {
  const int64_t count = PointCount(in);
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(count);
  double* xyz = vtkDoubleArray::SafeDownCast(points->GetData())->GetPointer(0);
  if (count == 0) return;

  const int64_t nx = in.cellsX, ny = in.cellsY, nz = in.cellsZ;
  const std::vector<double> sx = RunningSums(nx, in.widthsX);
  const std::vector<double> sy = RunningSums(ny, in.widthsY);
  const std::vector<double> sz = RunningSums(nz, in.widthsZ);
  const PointLayout layout = ChoosePointLayout(in.coordinateSystem, in.cellsZ);

  // Every point is written exactly once: no zero pass over the array first.
  double* p = xyz;
  if (layout == PointLayout::Planar) {
    for (int64_t j = 0; j <= ny; ++j)
      for (int64_t i = 0; i <= nx; ++i, p += 3) {
        p[0] = sx[i];
        p[1] = sy[j];
        p[2] = 0.0;
      }
    std::fill(p, xyz + 3 * count, 0.0);  // the planes above the first stay at the origin
    return;
  }
  if (layout == PointLayout::CartesianVolume) {
    for (int64_t k = 0; k <= nz; ++k)
      for (int64_t j = 0; j <= ny; ++j)
        for (int64_t i = 0; i <= nx; ++i, p += 3) {
          p[0] = sx[i];
          p[1] = sy[j];
          p[2] = sz[k];
        }
    return;
  }

  // Cylindrical radii: the first column lies on the axis.
  std::vector<double> radius(static_cast<size_t>(nx + 1), 0.0);
  const double firstWidth = !in.widthsX.empty() ? in.widthsX[0] : 0.0;
  for (int64_t i = 2; i <= nx; ++i) radius[i] = sx[i] - firstWidth;
  for (int64_t k = 0; k <= nz; ++k) {
    const double c = std::cos(sz[k]);
    const double s = std::sin(sz[k]);
    for (int64_t j = 0; j <= ny; ++j)
      for (int64_t i = 0; i <= nx; ++i, p += 3) {
        p[0] = radius[i] * c;
        p[1] = sy[j];
        p[2] = -(radius[i] * s);
      }
  }
}

CellIds CellAt(const GridInput& in, CellLayout layout, int32_t i, int32_t j, int32_t k) {
  const vtkIdType row = vtkIdType{in.cellsX} + 1;
  const vtkIdType plane = row * (vtkIdType{in.cellsY} + 1);
  const vtkIdType b = i + row * j + plane * k;
  CellIds c;
  if (layout == CellLayout::Planar) {
    c.type = VTK_QUAD;
    c.count = 4;
    const vtkIdType ids[4] = {b, b + 1, b + row + 1, b + row};
    std::copy(ids, ids + 4, c.ids);
    return c;
  }
  vtkIdType d = plane;
  bool cylindrical = layout == CellLayout::CylindricalVolume;
  // Ring closure: the last interior angular layer joins the first.
  if (cylindrical && k == in.cellsZ - 2) d = vtkIdType{3 - in.cellsZ} * plane;
  if (cylindrical && i == 1) {
    c.type = VTK_WEDGE;
    c.count = 6;
    const vtkIdType ids[6] = {row * j, b + 1, b + 1 + d, row * (j + 1), b + row + 1, b + row + 1 + d};
    std::copy(ids, ids + 6, c.ids);
    return c;
  }
  c.type = VTK_HEXAHEDRON;
  c.count = 8;
  const vtkIdType ids[8] = {b, b + 1, b + 1 + d, b + d, b + row, b + row + 1, b + row + 1 + d, b + row + d};
  std::copy(ids, ids + 8, c.ids);
  return c;
}

namespace {

// Visits every cell position in flag-array order with its region.
template <typename Visit>
void ForEachPosition(const GridInput& in, Visit&& visit) {
  if (in.cellsX < 1 || in.cellsY < 1 || in.cellsZ < 1) return;
  const int64_t positions = int64_t{in.cellsX} * in.cellsY * in.cellsZ;
  const int64_t flagged = std::min<int64_t>(positions, static_cast<int64_t>(in.cellFlags.size()));
  int64_t index = 0;
  for (int32_t k = 0; k < in.cellsZ; ++k)
    for (int32_t j = 0; j < in.cellsY; ++j)
      for (int32_t i = 0; i < in.cellsX; ++i, ++index) {
        if (index >= flagged) return;
        const int region = RegionOfFlag(in.cellFlags[index]);
        if (region != kNoRegion) visit(region, i, j, k);
      }
}

// Writes the ids of the cell at (i, j, k) to dst, as CellAt gives them, and
// returns the cell type; `Layout` is fixed so the per-cell work inlines.
template <CellLayout Layout, typename Id>
inline unsigned char WriteCell(const GridInput& in, vtkIdType row, vtkIdType plane, int32_t i, int32_t j, int32_t k,
                               Id* dst, int& count) {
  if constexpr (Layout == CellLayout::CartesianVolume) {
    const Id b = static_cast<Id>(i + row * j + plane * k), r = static_cast<Id>(row), p = static_cast<Id>(plane);
    dst[0] = b;
    dst[1] = b + 1;
    dst[2] = b + 1 + p;
    dst[3] = b + p;
    dst[4] = b + r;
    dst[5] = b + r + 1;
    dst[6] = b + r + 1 + p;
    dst[7] = b + r + p;
    count = 8;
    return VTK_HEXAHEDRON;
  } else {
    const CellIds c = CellAt(in, Layout, i, j, k);
    for (int q = 0; q < c.count; ++q) dst[q] = static_cast<Id>(c.ids[q]);
    count = c.count;
    return static_cast<unsigned char>(c.type);
  }
}

template <CellLayout Layout, typename IdArray, typename Id>
void FillRegions(const GridInput& in, const std::array<int64_t, kRegionCount>& cells,
                 const std::array<int64_t, kRegionCount>& ids, vtkUnstructuredGrid* const grids[kRegionCount]) {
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
    off[r][0] = 0;
  }
  const vtkIdType row = vtkIdType{in.cellsX} + 1;
  const vtkIdType plane = row * (vtkIdType{in.cellsY} + 1);
  const int64_t positions = int64_t{in.cellsX} * in.cellsY * in.cellsZ;
  const int64_t flagged = std::min<int64_t>(positions, static_cast<int64_t>(in.cellFlags.size()));
  const int32_t* flags = in.cellFlags.data();
  std::array<Id, kRegionCount> used{};
  std::array<int64_t, kRegionCount> n{};
  int64_t index = 0;
  for (int32_t k = 0; k < in.cellsZ && index < flagged; ++k)
    for (int32_t j = 0; j < in.cellsY && index < flagged; ++j)
      for (int32_t i = 0; i < in.cellsX && index < flagged; ++i, ++index) {
        const int region = RegionOfFlag(flags[index]);
        if (region == kNoRegion) continue;
        int count = 0;
        type[region][n[region]] = WriteCell<Layout>(in, row, plane, i, j, k, conn[region] + used[region], count);
        used[region] += static_cast<Id>(count);
        off[region][++n[region]] = used[region];
      }
  for (int r = 0; r < kRegionCount; ++r) {
    vtkNew<vtkCellArray> array;
    array->SetData(offsets[r], connectivity[r]);
    grids[r]->SetCells(types[r], array);
  }
}

template <typename IdArray, typename Id>
void FillRegions(const GridInput& in, CellLayout layout, const std::array<int64_t, kRegionCount>& cells,
                 const std::array<int64_t, kRegionCount>& ids, vtkUnstructuredGrid* const grids[kRegionCount]) {
  switch (layout) {
    case CellLayout::CartesianVolume:
      return FillRegions<CellLayout::CartesianVolume, IdArray, Id>(in, cells, ids, grids);
    case CellLayout::Planar:
      return FillRegions<CellLayout::Planar, IdArray, Id>(in, cells, ids, grids);
    case CellLayout::CylindricalVolume:
      return FillRegions<CellLayout::CylindricalVolume, IdArray, Id>(in, cells, ids, grids);
  }
}

}  // namespace

void BuildRegionCells(const GridInput& in, vtkPoints* points, vtkUnstructuredGrid* const grids[kRegionCount]) {
  for (int r = 0; r < kRegionCount; ++r) grids[r]->SetPoints(points);
  const CellLayout layout = ChooseCellLayout(in.coordinateSystem, in.cellsZ);

  // First pass: cells and connectivity ids per region, to size the arrays once.
  std::array<int64_t, kRegionCount> cells{}, ids{};
  if (layout == CellLayout::CylindricalVolume) {
    ForEachPosition(in, [&](int region, int32_t i, int32_t, int32_t) {
      ++cells[region];
      ids[region] += i == 1 ? 6 : 8;
    });
  } else if (in.cellsX > 0 && in.cellsY > 0 && in.cellsZ > 0) {
    // Every cell of these layouts has the same id count: count flags only.
    const int64_t positions = int64_t{in.cellsX} * in.cellsY * in.cellsZ;
    const size_t flagged = static_cast<size_t>(std::min<int64_t>(positions, static_cast<int64_t>(in.cellFlags.size())));
    std::array<int64_t, kRegionCount + 1> perRegion{};  // the last slot counts kNoRegion
    for (size_t c = 0; c < flagged; ++c) {
      const int region = RegionOfFlag(in.cellFlags[c]);
      ++perRegion[region == kNoRegion ? kRegionCount : region];
    }
    const int64_t each = layout == CellLayout::Planar ? 4 : 8;
    for (int r = 0; r < kRegionCount; ++r) {
      cells[r] = perRegion[r];
      ids[r] = each * perRegion[r];
    }
  }
  if (PointCount(in) <= std::numeric_limits<int32_t>::max() &&
      *std::max_element(ids.begin(), ids.end()) <= std::numeric_limits<int32_t>::max())
    FillRegions<vtkTypeInt32Array, vtkTypeInt32>(in, layout, cells, ids, grids);
  else
    FillRegions<vtkTypeInt64Array, vtkTypeInt64>(in, layout, cells, ids, grids);
}

}  // namespace grid
