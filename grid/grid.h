#pragma once
// The geometry of an MFIX run: lattice points from cell widths, and cells
// sorted by cell flag into the Fluid, Inlet, Outlet and Walls grids.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <vtkType.h>

class vtkFieldData;
class vtkPoints;
class vtkUnstructuredGrid;

namespace grid {

struct GridInput {
  int32_t cellsX = 0;  // cell counts, boundary layers included
  int32_t cellsY = 0;
  int32_t cellsZ = 0;  // 1 for a two-dimensional run
  std::span<const double> widthsX;  // radial widths in a cylindrical run
  std::span<const double> widthsY;  // along the cylinder axis
  std::span<const double> widthsZ;  // angles in radians
  std::string_view coordinateSystem;  // "CARTESIAN" or "CYLINDRICAL"
  std::span<const int32_t> cellFlags;  // i fastest, then j, then k
};

enum class PointLayout { CartesianVolume, Planar, CylindricalVolume };
enum class CellLayout { CartesianVolume, Planar, CylindricalVolume };
PointLayout ChoosePointLayout(std::string_view coordinateSystem, int32_t cellsZ);
CellLayout ChooseCellLayout(std::string_view coordinateSystem, int32_t cellsZ);

// Whether the interior angular layers of a cylinder (all but the first and
// the last) make a full turn, to a thousandth of a turn: only then does the
// last interior layer close the ring onto the first. A sector stays open.
bool ClosesRing(std::span<const double> widthsZ, int32_t cellsZ);

// Both layouts of a run, from its coordinate text and cellsZ, and whether a
// cylinder's ring is closed.
struct Layouts {
  PointLayout points = PointLayout::CartesianVolume;
  CellLayout cells = CellLayout::CartesianVolume;
  bool ringClosed = false;
};
Layouts ChooseLayouts(const GridInput& input);

enum Region : int { kFluid = 0, kInlet = 1, kOutlet = 2, kWalls = 3, kRegionCount = 4, kNoRegion = -1 };
// Below 10 Fluid; 10, 20 Inlet; 11, 21, 31 Outlet; 100 and above Walls,
// except 106 and 107: cyclic boundary cells, copies of interior cells that
// belong to no region.
int RegionOfFlag(int32_t flag);
// The region of the cell in column i with flag `flag`: that of its flag,
// except that where the points lie on cylinder radii the cells of column 0
// (on the axis, without volume) belong to no region. The grids and the
// values delivered for them both follow this rule.
inline int RegionOfCell(int32_t flag, int32_t i, PointLayout points) {
  if (i == 0 && points == PointLayout::CylindricalVolume) return kNoRegion;
  return RegionOfFlag(flag);
}

// Lattice point (i, j, k) has id i + (cellsX+1)*j + (cellsX+1)*(cellsY+1)*k.
// The set holds (cellsX+1)*(cellsY+1)*(cellsZ+1) points in every layout;
// the planar layout places only the first plane and leaves the second at
// the origin. Coordinates are double precision.
void BuildGridPoints(const GridInput& input, vtkPoints* points);

// The cell that position (i, j, k) makes in a layout. Hexahedra and wedges
// are ordered so that their volume is positive by VTK's convention over the
// points of the layout: the hexahedron's first face turns toward its second,
// the wedge's first triangle away from its second. A Cartesian lattice is
// right-handed and a cylindrical one (radius, axis, angle) left-handed, so
// the hexahedron's order depends on the point layout.
struct CellIds {
  int type = 0;  // VTK cell type
  int count = 0;
  vtkIdType ids[8] = {};
};
CellIds CellAt(const GridInput& input, Layouts layouts, int32_t i, int32_t j, int32_t k);

// Gives each grid the shared points and appends, in flag-array order, the
// cell of every position that RegionOfCell puts in that grid's region. Flags beyond
// the end of cellFlags make no cells. The grids are filled in bulk: one
// connectivity array per grid, 32-bit where the point count allows.
void BuildRegionCells(const GridInput& input, vtkPoints* points, vtkUnstructuredGrid* const grids[kRegionCount]);

// Adds to `grid`, the grid of `region`, one value per cell in the grid's
// cell order: the integer cell arrays "I", "J", "K" (the cell's indices
// counted from 1, the first boundary layer being 1) and "FLAG" (its cell
// flag), and the double array "CellVolume" from the widths (dx dy dz; the
// annular sector 0.5 dtheta (r2^2 - r1^2) dy wherever the points lie on
// cylinder radii; dx dy, per unit depth, for a planar run). Its field data
// gets "CellCounts": cellsX, cellsY, cellsZ, boundary layers included.
void AddCellArrays(const GridInput& input, int region, vtkUnstructuredGrid* grid);
// The same cell arrays for `cells` cells of `region` (the count its grid
// has) without the grid: all, or only those `only` names (separated by
// commas); and the field array "CellCounts" alone.
void AddCellArrays(const GridInput& input, int region, vtkIdType cells, vtkFieldData* cellData,
                   const char* only = nullptr);
void AddCellCounts(const GridInput& input, vtkFieldData* fieldData);

// The number of points the cells of each region's grid use, and the
// points of the set, without building the grids.
std::array<int64_t, kRegionCount> UsedPointCounts(const GridInput& input);
int64_t PointTotal(const GridInput& input);

// The angle of the centre of every angular layer k: SZ(k) + widthsZ[k] / 2.
std::vector<double> LayerCentreAngles(const GridInput& input);

}  // namespace grid
