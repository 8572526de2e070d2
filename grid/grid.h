#pragma once
// The geometry of an MFIX run: lattice points from cell widths, and cells
// sorted by cell flag into the Fluid, Inlet, Outlet and Walls grids.

#include <cstdint>
#include <span>
#include <string_view>

#include <vtkType.h>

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

enum Region : int { kFluid = 0, kInlet = 1, kOutlet = 2, kWalls = 3, kRegionCount = 4, kNoRegion = -1 };
// Below 10 Fluid; 10, 20 Inlet; 11, 21, 31 Outlet; 100 and above Walls.
int RegionOfFlag(int32_t flag);

// Lattice point (i, j, k) has id i + (cellsX+1)*j + (cellsX+1)*(cellsY+1)*k.
// The set holds (cellsX+1)*(cellsY+1)*(cellsZ+1) points in every layout;
// the planar layout places only the first plane and leaves the second at
// the origin. Coordinates are double precision.
void BuildGridPoints(const GridInput& input, vtkPoints* points);

// The cell that position (i, j, k) makes in a layout.
struct CellIds {
  int type = 0;  // VTK cell type
  int count = 0;
  vtkIdType ids[8] = {};
};
CellIds CellAt(const GridInput& input, CellLayout layout, int32_t i, int32_t j, int32_t k);

// Gives each grid the shared points and appends, in flag-array order, the
// cell of every position whose flag names that grid's region. Flags beyond
// the end of cellFlags make no cells. The grids are filled in bulk: one
// connectivity array per grid, 32-bit where the point count allows.
void BuildRegionCells(const GridInput& input, vtkPoints* points, vtkUnstructuredGrid* const grids[kRegionCount]);

}  // namespace grid
