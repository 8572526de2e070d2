// Lattice points and region cells, without the host.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include "grid.h"

namespace {

using grid::CellLayout;
using grid::GridInput;

// The grid of the worked example: 3 x 2 x 4 cells.
struct Example {
  std::vector<double> wx{1, 2, 3}, wy{0.5, 0.5}, wz{0.25, 0.5, 0.5, 0.25};
  std::vector<int32_t> flags;
  std::string coordinates;
  GridInput Input(int32_t cellsZ = 4) {
    GridInput in;
    in.cellsX = 3;
    in.cellsY = 2;
    in.cellsZ = cellsZ;
    in.widthsX = wx;
    in.widthsY = wy;
    in.widthsZ = wz;
    in.coordinateSystem = coordinates;
    if (flags.empty()) flags.assign(24, 1);
    in.cellFlags = flags;
    return in;
  }
};

struct Point {
  double x, y, z;
};
Point PointOf(vtkPoints* p, vtkIdType id) {
  double xyz[3];
  p->GetPoint(id, xyz);
  return {xyz[0], xyz[1], xyz[2]};
}

TEST(GridPoints, WorkedExampleInEveryLayout) {
  struct Case {
    const char* coordinates;
    int32_t cellsZ;
    vtkIdType size;
    vtkIdType id;
    Point at;
  } cases[] = {
      {"CARTESIAN", 4, 60, 31, {6, 0.5, 0.75}},
      {"CYLINDRICAL", 4, 60, 31, {5 * std::cos(0.75), 0.5, -5 * std::sin(0.75)}},
      {"CYLINDRICAL", 4, 60, 14, {2 * std::cos(0.25), 0, -2 * std::sin(0.25)}},
      {"CARTESIAN", 1, 24, 7, {6, 0.5, 0}},
      {"CYLINDRICAL", 1, 24, 7, {6, 0.5, 0}},  // planar: x is the plain running sum
      {"CYLINDRICAL", 1, 24, 2, {3, 0, 0}},
      // An unrecognised text gives the cylindrical volume, also in 2-D: the
      // second plane lies at the first angle.
      {"cartesian", 1, 24, 12 + 3, {5 * std::cos(0.25), 0, -5 * std::sin(0.25)}},
      {"", 4, 60, 31, {5 * std::cos(0.75), 0.5, -5 * std::sin(0.75)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coordinates) + " z=" + std::to_string(c.cellsZ) + " id=" + std::to_string(c.id));
    Example ex;
    ex.coordinates = c.coordinates;
    vtkNew<vtkPoints> points;
    grid::BuildGridPoints(ex.Input(c.cellsZ), points);
    ASSERT_EQ(points->GetNumberOfPoints(), c.size);
    EXPECT_EQ(points->GetDataType(), VTK_DOUBLE);
    Point p = PointOf(points, c.id);
    EXPECT_DOUBLE_EQ(p.x, c.at.x);
    EXPECT_DOUBLE_EQ(p.y, c.at.y);
    EXPECT_DOUBLE_EQ(p.z, c.at.z);
    Point origin = PointOf(points, 0);
    EXPECT_EQ(origin.x, 0.0);
    EXPECT_EQ(origin.y, 0.0);
    EXPECT_EQ(origin.z, 0.0);
  }
}

TEST(GridPoints, PlanarPlacesOnePlaneAndCylinderCollapsesTheFirstColumn) {
  Example planar;
  planar.coordinates = "CARTESIAN";
  vtkNew<vtkPoints> flat;
  grid::BuildGridPoints(planar.Input(1), flat);
  for (vtkIdType id = 0; id < 24; ++id) EXPECT_EQ(PointOf(flat, id).z, 0.0) << id;
  for (vtkIdType id = 12; id < 24; ++id) EXPECT_EQ(PointOf(flat, id).x, 0.0) << id;
  EXPECT_DOUBLE_EQ(PointOf(flat, 3).x, 6.0);  // last point of the axis: sum of the widths

  Example cylinder;
  cylinder.coordinates = "CYLINDRICAL";
  vtkNew<vtkPoints> points;
  grid::BuildGridPoints(cylinder.Input(4), points);
  for (vtkIdType k = 0; k <= 4; ++k)
    for (vtkIdType j = 0; j <= 2; ++j)
      for (vtkIdType i = 0; i <= 1; ++i) {
        Point p = PointOf(points, i + 4 * j + 12 * k);
        EXPECT_EQ(p.x, 0.0);
        EXPECT_EQ(p.z, 0.0);
        EXPECT_DOUBLE_EQ(p.y, 0.5 * j);
      }
}

TEST(GridCells, WorkedExampleTable) {
  struct Case {
    const char* coordinates;
    int32_t cellsZ;
    int32_t i, j, k;
    int type;
    std::vector<vtkIdType> ids;
  } cases[] = {
      {"CYLINDRICAL", 4, 2, 1, 1, VTK_HEXAHEDRON, {18, 19, 31, 30, 22, 23, 35, 34}},
      {"CYLINDRICAL", 4, 1, 0, 0, VTK_WEDGE, {0, 2, 14, 4, 6, 18}},
      {"CYLINDRICAL", 4, 2, 0, 2, VTK_HEXAHEDRON, {26, 27, 15, 14, 30, 31, 19, 18}},  // ring closure
      {"CYLINDRICAL", 4, 1, 1, 2, VTK_WEDGE, {4, 30, 18, 8, 34, 22}},                 // ring closure
      {"CARTESIAN", 4, 2, 0, 2, VTK_HEXAHEDRON, {26, 27, 39, 38, 30, 31, 43, 42}},
      {"CARTESIAN", 1, 1, 1, 0, VTK_QUAD, {5, 6, 10, 9}},
      {"CYLINDRICAL", 1, 1, 1, 0, VTK_QUAD, {5, 6, 10, 9}},
      // Unrecognised text: hexahedra, no ring closure, no wedges.
      {"cylindrical", 4, 1, 0, 2, VTK_HEXAHEDRON, {25, 26, 38, 37, 29, 30, 42, 41}},
      // Column 0 of a cylinder: a hexahedron (degenerate: all on the axis).
      {"CYLINDRICAL", 4, 0, 0, 1, VTK_HEXAHEDRON, {12, 13, 25, 24, 16, 17, 29, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coordinates) + " (" + std::to_string(c.i) + "," + std::to_string(c.j) + "," +
                 std::to_string(c.k) + ")");
    Example ex;
    ex.coordinates = c.coordinates;
    GridInput in = ex.Input(c.cellsZ);
    grid::CellIds cell = grid::CellAt(in, grid::ChooseCellLayout(in.coordinateSystem, in.cellsZ), c.i, c.j, c.k);
    EXPECT_EQ(cell.type, c.type);
    EXPECT_EQ(std::vector<vtkIdType>(cell.ids, cell.ids + cell.count), c.ids);
  }
}

TEST(GridCells, FlagsSelectRegions) {
  struct Case {
    int32_t flag;
    int region;
  } cases[] = {{9, grid::kFluid},   {0, grid::kFluid},   {-1, grid::kFluid},  {-100000, grid::kFluid},
               {10, grid::kInlet},  {20, grid::kInlet},  {11, grid::kOutlet}, {21, grid::kOutlet},
               {31, grid::kOutlet}, {100, grid::kWalls}, {101, grid::kWalls}, {1000, grid::kWalls},
               {12, grid::kNoRegion}, {19, grid::kNoRegion}, {22, grid::kNoRegion}, {30, grid::kNoRegion},
               {32, grid::kNoRegion}, {99, grid::kNoRegion}};
  for (const Case& c : cases) EXPECT_EQ(grid::RegionOfFlag(c.flag), c.region) << c.flag;
}

// The grids as inserting one cell at a time through scratch cells builds
// them: the bulk build must give the same cells in the same order.
void InsertOneByOne(const GridInput& in, vtkPoints* points, vtkUnstructuredGrid* const grids[4]) {
  for (int r = 0; r < 4; ++r) grids[r]->SetPoints(points);
  const CellLayout layout = grid::ChooseCellLayout(in.coordinateSystem, in.cellsZ);
  size_t index = 0;
  vtkNew<vtkIdList> ids;
  for (int32_t k = 0; k < in.cellsZ; ++k)
    for (int32_t j = 0; j < in.cellsY; ++j)
      for (int32_t i = 0; i < in.cellsX; ++i, ++index) {
        if (index >= in.cellFlags.size()) return;
        int region = grid::RegionOfFlag(in.cellFlags[index]);
        if (region < 0) continue;
        grid::CellIds c = grid::CellAt(in, layout, i, j, k);
        ids->SetNumberOfIds(c.count);
        for (int q = 0; q < c.count; ++q) ids->SetId(q, c.ids[q]);
        grids[region]->InsertNextCell(c.type, ids);
      }
}

void ExpectSameCells(vtkUnstructuredGrid* a, vtkUnstructuredGrid* b) {
  ASSERT_EQ(a->GetNumberOfCells(), b->GetNumberOfCells());
  vtkNew<vtkIdList> ia, ib;
  for (vtkIdType c = 0; c < a->GetNumberOfCells(); ++c) {
    ASSERT_EQ(a->GetCellType(c), b->GetCellType(c)) << c;
    a->GetCellPoints(c, ia);
    b->GetCellPoints(c, ib);
    ASSERT_EQ(ia->GetNumberOfIds(), ib->GetNumberOfIds());
    for (vtkIdType q = 0; q < ia->GetNumberOfIds(); ++q) ASSERT_EQ(ia->GetId(q), ib->GetId(q)) << c;
  }
}

TEST(GridCells, BulkBuildMatchesOneByOneInsertion) {
  // Every flag class, including no-region flags that still advance the index.
  const std::vector<int32_t> pattern = {100, 1, 1, 31, 12, 9, -1, 10, 20, 99, 11, 21, 0, 101, 1000, 32};
  struct Case {
    const char* coordinates;
    int32_t nx, ny, nz;
  } cases[] = {{"CARTESIAN", 5, 4, 3}, {"CARTESIAN", 6, 5, 1}, {"CYLINDRICAL", 5, 4, 6},
               {"CYLINDRICAL", 4, 3, 3}, {"CYLINDRICAL", 1, 3, 4}, {"CYLINDRICAL", 5, 4, 1},
               {"POLAR", 4, 3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coordinates + std::string(" ") + std::to_string(c.nz));
    std::vector<int32_t> flags(static_cast<size_t>(c.nx * c.ny * c.nz));
    for (size_t n = 0; n < flags.size(); ++n) flags[n] = pattern[(n * 7) % pattern.size()];
    std::vector<double> wx(c.nx, 0.1), wy(c.ny, 0.2), wz(c.nz, 0.3);
    GridInput in{c.nx, c.ny, c.nz, wx, wy, wz, c.coordinates, flags};
    vtkNew<vtkPoints> points;
    grid::BuildGridPoints(in, points);
    vtkNew<vtkUnstructuredGrid> bulk[4], single[4];
    vtkUnstructuredGrid* const b[4] = {bulk[0], bulk[1], bulk[2], bulk[3]};
    vtkUnstructuredGrid* const s[4] = {single[0], single[1], single[2], single[3]};
    grid::BuildRegionCells(in, points, b);
    InsertOneByOne(in, points, s);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(bulk[r]->GetPoints(), points.GetPointer());
      ExpectSameCells(bulk[r], single[r]);
    }
    EXPECT_TRUE(bulk[0]->GetCells()->IsStorage64Bit() == false);
  }
}

TEST(GridCells, WorkedExampleFlagsAndCylinderShapes) {
  Example ex;
  ex.coordinates = "CYLINDRICAL";
  ex.flags.assign(24, 1);
  ex.flags[0] = 100;
  ex.flags[3] = 31;
  GridInput in = ex.Input(4);
  vtkNew<vtkPoints> points;
  grid::BuildGridPoints(in, points);
  vtkNew<vtkUnstructuredGrid> g[4];
  vtkUnstructuredGrid* const grids[4] = {g[0], g[1], g[2], g[3]};
  grid::BuildRegionCells(in, points, grids);
  EXPECT_EQ(g[grid::kWalls]->GetNumberOfCells(), 1);
  EXPECT_EQ(g[grid::kOutlet]->GetNumberOfCells(), 1);
  EXPECT_EQ(g[grid::kInlet]->GetNumberOfCells(), 0);
  EXPECT_EQ(g[grid::kInlet]->GetNumberOfPoints(), 60);  // an empty region still holds the points
  ASSERT_EQ(g[grid::kFluid]->GetNumberOfCells(), 22);
  // Positions 1 and 2 are Fluid cells 0 and 1: the wedge of column 1, then a hexahedron.
  EXPECT_EQ(g[grid::kFluid]->GetCellType(0), VTK_WEDGE);
  EXPECT_EQ(g[grid::kFluid]->GetCellType(1), VTK_HEXAHEDRON);
  // Position 3 (column 0 of row 1) is the outlet's only cell, a degenerate hexahedron.
  EXPECT_EQ(g[grid::kOutlet]->GetCellType(0), VTK_HEXAHEDRON);

  // cellsZ = 3: the closure layer k = 1 repeats its near face.
  Example three;
  three.coordinates = "CYLINDRICAL";
  three.flags.assign(18, 1);
  GridInput in3 = three.Input(3);
  grid::CellIds flat = grid::CellAt(in3, CellLayout::CylindricalVolume, 2, 0, 1);
  EXPECT_EQ(flat.ids[0], flat.ids[3]);
  EXPECT_EQ(flat.ids[1], flat.ids[2]);
  grid::CellIds flatWedge = grid::CellAt(in3, CellLayout::CylindricalVolume, 1, 0, 1);
  EXPECT_EQ(flatWedge.ids[1], flatWedge.ids[2]);
}

TEST(GridCells, ShortFlagsAndBadCountsReadNothingOutside) {
  std::vector<double> w(4, 1.0);
  std::vector<int32_t> shortFlags = {1, 1, 1};  // 3 of 16 positions
  struct Case {
    int32_t nx, ny, nz;
    std::vector<int32_t>* flags;
    vtkIdType fluid, points;
  } cases[] = {{4, 4, 1, &shortFlags, 3, 50},   {0, 4, 1, &shortFlags, 0, 0},
               {-3, 4, 4, &shortFlags, 0, 0},   {4, -1, 4, &shortFlags, 0, 0},
               {100000, 100000, 0, &shortFlags, 0, 0}};  // no cells along z: no lattice either
  for (const Case& c : cases) {
    GridInput in{c.nx, c.ny, c.nz, w, w, w, "CARTESIAN", *c.flags};
    vtkNew<vtkPoints> points;
    grid::BuildGridPoints(in, points);
    vtkNew<vtkUnstructuredGrid> g[4];
    vtkUnstructuredGrid* const grids[4] = {g[0], g[1], g[2], g[3]};
    grid::BuildRegionCells(in, points, grids);
    EXPECT_EQ(g[0]->GetNumberOfCells(), c.fluid) << c.nx << " " << c.ny;
    EXPECT_EQ(points->GetNumberOfPoints(), c.points) << c.nx << " " << c.ny;
  }
  // Width vectors shorter than their counts: missing widths count as zero.
  std::vector<double> oneWidth = {2.0};
  std::vector<int32_t> flags(8, 1);
  GridInput in{2, 2, 2, oneWidth, oneWidth, oneWidth, "CARTESIAN", flags};
  vtkNew<vtkPoints> points;
  grid::BuildGridPoints(in, points);
  EXPECT_EQ(PointOf(points, 26).x, 2.0);
}

}  // namespace
