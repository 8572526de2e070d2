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
  // Where the first interior face of each axis lies, the boundary layer
  // before it (the input deck's X_MIN, Y_MIN, Z_MIN). In a cylinder the
  // first is not used, and the third is the angle of the first interior
  // angular face.
  double minX = 0.0, minY = 0.0, minZ = 0.0;
  // A cylinder's inner radius: the first interior column starts there. Above
  // 0 (an annulus) nothing lies on the axis.
  double innerRadius = 0.0;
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
  // Whether the first interior column of a cylinder reaches the axis (no
  // inner radius): its cells are wedges.
  bool axis = false;
};
Layouts ChooseLayouts(const GridInput& input);

enum Region : int { kFluid = 0, kInlet = 1, kOutlet = 2, kWalls = 3, kRegionCount = 4, kNoRegion = -1 };
// Below 10 Fluid; 10, 20 Inlet; 11, 21, 31 Outlet; 100 and above Walls,
// except 106 and 107: cyclic boundary cells, copies of interior cells that
// belong to no region.
int RegionOfFlag(int32_t flag);
// Which cells of a run's lattice can belong to a region at all: where the
// points lie on cylinder radii, column 0 when it has no volume (on the axis,
// or inside an inner radius narrower than its width), and both boundary
// angular layers of a closed ring (copies of the interior layers at the
// other end of the turn).
struct RegionRule {
  bool dropColumn0 = false;
  int32_t dropLayerFirst = -1, dropLayerLast = -1;
};
RegionRule ChooseRegionRule(const GridInput& input);
// The region of the cell at (i, k) with flag `flag`: that of its flag,
// unless the rule leaves the cell out. The grids and the values delivered
// for them both follow this rule.
inline int RegionOfCell(int32_t flag, int32_t i, int32_t k, const RegionRule& rule) {
  if ((i == 0 && rule.dropColumn0) || k == rule.dropLayerFirst || k == rule.dropLayerLast) return kNoRegion;
  return RegionOfFlag(flag);
}

// The faces of lattice axis `axis` (0, 1, 2) in the frame of the points,
// l = 0..cells: x (a cylinder's radii, from CylinderRadii), y, and z (a
// cylinder's angles); those BuildGridPoints places the lattice points at.
std::vector<double> AxisFaces(const GridInput& input, int axis);
// The least and greatest cell index along each axis (from 0: i, i, j, j,
// k, k) of the cells of `region`; all -1 for a region without cells.
std::array<int32_t, 6> RegionIndexRange(const GridInput& input, int region);

// The radius of every lattice column of a cylinder, i = 0..cellsX: the
// first interior face at the inner radius, the boundary column inside it
// (on the axis when the inner radius is 0, never below 0).
std::vector<double> CylinderRadii(const GridInput& input);


// Lattice point (i, j, k) has id i + (cellsX+1)*j + (cellsX+1)*(cellsY+1)*k.
// The set holds (cellsX+1)*(cellsY+1)*(cellsZ+1) points in every layout;
// the planar layout places only the first plane and leaves the second at
// the origin. Coordinates are double precision, in the simulator's frame:
// the first interior face of each axis (lattice index 1) at its minimum,
// the boundary face before it one width earlier, and the faces after it a
// running sum of the widths (z = 0 when planar). In a cylinder x = r cos a,
// y the axial position, z = r sin a, with r from CylinderRadii and the
// angle a from minZ at the first interior angular face.
void BuildGridPoints(const GridInput& input, vtkPoints* points);

// The cell that position (i, j, k) makes in a layout. Hexahedra and wedges
// are ordered so that their volume is positive by VTK's convention over the
// points of the layout: the hexahedron's first face turns toward its second,
// the wedge's first triangle away from its second. Both lattices are
// right-handed: Cartesian (x, y, z) and cylindrical (radius, axis, angle)
// with x = r cos(angle), z = r sin(angle).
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

// The angle of the centre of every angular layer k, in the frame of the
// points: the layer's first face (minZ at layer 1) + widthsZ[k] / 2.
std::vector<double> LayerCentreAngles(const GridInput& input);

}  // namespace grid
