// Lattice points and region cells, without the host.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vtkCell.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCellSizeFilter.h>
#include <vtkCellType.h>
#include <vtkCellValidator.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkHexahedron.h>
#include <vtkIdList.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>
#include <vtkWedge.h>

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

TEST(GridPoints, ChosenCornersOfEveryLayout) {
  // Without minima the first interior face of each axis lies at 0, so the
  // lattice starts one boundary width before it: x = SX - 1, y = SY - 0.5,
  // and z (or the angle) = SZ - 0.25.
  struct Case {
    const char* coordinates;
    int32_t cellsZ;
    vtkIdType size;
    vtkIdType id;
    Point at;
  } cases[] = {
      {"CARTESIAN", 4, 60, 31, {5, 0, 0.5}},
      {"CARTESIAN", 4, 60, 0, {-1, -0.5, -0.25}},
      {"CYLINDRICAL", 4, 60, 31, {5 * std::cos(0.5), 0, 5 * std::sin(0.5)}},
      {"CYLINDRICAL", 4, 60, 14, {2, -0.5, 0}},
      {"CYLINDRICAL", 4, 60, 59, {5 * std::cos(1.25), 0.5, 5 * std::sin(1.25)}},
      {"CYLINDRICAL", 4, 60, 0, {0, -0.5, 0}},
      {"CARTESIAN", 1, 24, 7, {5, 0, 0}},
      {"CYLINDRICAL", 1, 24, 7, {5, 0, 0}},  // planar: x is the plain running sum
      {"CYLINDRICAL", 1, 24, 2, {2, -0.5, 0}},
      // An unrecognised text gives the cylindrical volume, also in 2-D: the
      // second plane lies at the first angle.
      {"cartesian", 1, 24, 12 + 3, {5, -0.5, 0}},
      {"", 4, 60, 31, {5 * std::cos(0.5), 0, 5 * std::sin(0.5)}},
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
    EXPECT_NEAR(p.x, c.at.x, 1e-15);
    EXPECT_NEAR(p.y, c.at.y, 1e-15);
    EXPECT_NEAR(p.z, c.at.z, 1e-15);
  }
}

TEST(GridPoints, PlanarPlacesOnePlaneAndCylinderCollapsesTheFirstColumn) {
  Example planar;
  planar.coordinates = "CARTESIAN";
  vtkNew<vtkPoints> flat;
  grid::BuildGridPoints(planar.Input(1), flat);
  for (vtkIdType id = 0; id < 24; ++id) EXPECT_EQ(PointOf(flat, id).z, 0.0) << id;
  for (vtkIdType id = 12; id < 24; ++id) EXPECT_EQ(PointOf(flat, id).x, 0.0) << id;
  EXPECT_DOUBLE_EQ(PointOf(flat, 3).x, 5.0);  // last point of the axis: the widths after the first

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
        EXPECT_DOUBLE_EQ(p.y, 0.5 * j - 0.5);
      }
}

TEST(GridCells, CornersComeInTheOrderThatGivesPositiveVolume) {
  struct Case {
    const char* coordinates;
    int32_t cellsZ;
    int32_t i, j, k;
    int type;
    std::vector<vtkIdType> ids;
  } cases[] = {
      // Over cylindrical points (radius, axis, angle: right-handed) a
      // hexahedron's face runs angle, then radius, as over Cartesian ones;
      // a wedge's triangle runs axis, near angle, far angle.
      {"CYLINDRICAL", 4, 2, 1, 1, VTK_HEXAHEDRON, {18, 30, 31, 19, 22, 34, 35, 23}},
      {"CYLINDRICAL", 4, 1, 0, 0, VTK_WEDGE, {0, 2, 14, 4, 6, 18}},
      // Ring closure, where the interior layers make a full turn ("RING"
      // below): the last interior layer takes its far face from plane 1.
      {"RING", 4, 2, 0, 2, VTK_HEXAHEDRON, {26, 14, 15, 27, 30, 18, 19, 31}},
      {"RING", 4, 1, 1, 2, VTK_WEDGE, {4, 30, 18, 8, 34, 22}},
      // The same layer of a sector (the example's angles, 1 rad in all) stays open.
      {"CYLINDRICAL", 4, 2, 0, 2, VTK_HEXAHEDRON, {26, 38, 39, 27, 30, 42, 43, 31}},
      {"CYLINDRICAL", 4, 1, 1, 2, VTK_WEDGE, {4, 30, 42, 8, 34, 46}},
      // Over Cartesian points the face runs z, then x.
      {"CARTESIAN", 4, 2, 0, 2, VTK_HEXAHEDRON, {26, 38, 39, 27, 30, 42, 43, 31}},
      {"CARTESIAN", 1, 1, 1, 0, VTK_QUAD, {5, 6, 10, 9}},
      {"CYLINDRICAL", 1, 1, 1, 0, VTK_QUAD, {5, 6, 10, 9}},
      // Unrecognised text: hexahedra, no ring closure, no wedges.
      {"cylindrical", 4, 1, 0, 2, VTK_HEXAHEDRON, {25, 37, 38, 26, 29, 41, 42, 30}},
      // Column 0 of a cylinder: a hexahedron (degenerate: all on the axis),
      // which no region takes.
      {"CYLINDRICAL", 4, 0, 0, 1, VTK_HEXAHEDRON, {12, 24, 25, 13, 16, 28, 29, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coordinates) + " (" + std::to_string(c.i) + "," + std::to_string(c.j) + "," +
                 std::to_string(c.k) + ")");
    Example ex;
    ex.coordinates = c.coordinates;
    if (ex.coordinates == "RING") {
      ex.coordinates = "CYLINDRICAL";
      ex.wz = {0.25, std::numbers::pi, std::numbers::pi, 0.25};
    }
    GridInput in = ex.Input(c.cellsZ);
    grid::CellIds cell = grid::CellAt(in, grid::ChooseLayouts(in), c.i, c.j, c.k);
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
               {105, grid::kWalls}, {108, grid::kWalls},
               {12, grid::kNoRegion}, {19, grid::kNoRegion}, {22, grid::kNoRegion}, {30, grid::kNoRegion},
               {32, grid::kNoRegion}, {99, grid::kNoRegion}, {106, grid::kNoRegion}, {107, grid::kNoRegion}};
  for (const Case& c : cases) {
    EXPECT_EQ(grid::RegionOfFlag(c.flag), c.region) << c.flag;
    const grid::RegionRule all, axisAndRing{true, 0, 9};
    EXPECT_EQ(grid::RegionOfCell(c.flag, 0, 0, all), c.region) << c.flag;
    EXPECT_EQ(grid::RegionOfCell(c.flag, 1, 1, axisAndRing), c.region) << c.flag;
    EXPECT_EQ(grid::RegionOfCell(c.flag, 0, 1, axisAndRing), grid::kNoRegion) << c.flag;
    EXPECT_EQ(grid::RegionOfCell(c.flag, 1, 0, axisAndRing), grid::kNoRegion) << c.flag;
    EXPECT_EQ(grid::RegionOfCell(c.flag, 1, 9, axisAndRing), grid::kNoRegion) << c.flag;
  }
}

// The grids as inserting one cell at a time through scratch cells builds
// them: the bulk build must give the same cells in the same order.
// The cells of every region inserted one at a time, in flag order; and, per
// region, the (i, j, k) and flag of each cell.
struct Placed {
  int32_t i, j, k, flag;
};
void InsertOneByOne(const GridInput& in, vtkPoints* points, vtkUnstructuredGrid* const grids[4],
                    std::vector<Placed>* placed = nullptr) {
  for (int r = 0; r < 4; ++r) grids[r]->SetPoints(points);
  const grid::Layouts layout = grid::ChooseLayouts(in);
  const grid::RegionRule rule = grid::ChooseRegionRule(in);
  size_t index = 0;
  vtkNew<vtkIdList> ids;
  for (int32_t k = 0; k < in.cellsZ; ++k)
    for (int32_t j = 0; j < in.cellsY; ++j)
      for (int32_t i = 0; i < in.cellsX; ++i, ++index) {
        if (index >= in.cellFlags.size()) return;
        int region = grid::RegionOfCell(in.cellFlags[index], i, k, rule);
        if (region < 0) continue;
        grid::CellIds c = grid::CellAt(in, layout, i, j, k);
        ids->SetNumberOfIds(c.count);
        for (int q = 0; q < c.count; ++q) ids->SetId(q, c.ids[q]);
        grids[region]->InsertNextCell(c.type, ids);
        if (placed != nullptr) placed[region].push_back({i, j, k, in.cellFlags[index]});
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
    int32_t missingFlags = 0;  // flags short of the lattice by this many
  } cases[] = {{"CARTESIAN", 5, 4, 3}, {"CARTESIAN", 6, 5, 1}, {"CYLINDRICAL", 5, 4, 6},
               {"CYLINDRICAL", 4, 3, 3}, {"CYLINDRICAL", 1, 3, 4}, {"CYLINDRICAL", 5, 4, 1},
               {"POLAR", 4, 3, 5},
               // Lattices large enough to be built in several pieces of rows
               // at once: a piece's cells must land where the cells of the
               // pieces before it end, in every array.
               {"CARTESIAN", 60, 50, 40}, {"CARTESIAN", 300, 220, 1}, {"CYLINDRICAL", 40, 30, 60},
               {"CARTESIAN", 61, 47, 39, 12345}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coordinates + std::string(" ") + std::to_string(c.nx) + "x" + std::to_string(c.nz));
    std::vector<int32_t> flags(static_cast<size_t>(c.nx * c.ny * c.nz - c.missingFlags));
    for (size_t n = 0; n < flags.size(); ++n) flags[n] = pattern[(n * 7) % pattern.size()];
    std::vector<double> wx(c.nx, 0.1), wy(c.ny, 0.2), wz(c.nz, 0.3);
    GridInput in{c.nx, c.ny, c.nz, wx, wy, wz, c.coordinates, flags};
    vtkNew<vtkPoints> points;
    grid::BuildGridPoints(in, points);
    vtkNew<vtkUnstructuredGrid> bulk[4], single[4];
    vtkUnstructuredGrid* const b[4] = {bulk[0], bulk[1], bulk[2], bulk[3]};
    vtkUnstructuredGrid* const s[4] = {single[0], single[1], single[2], single[3]};
    grid::BuildRegionCells(in, points, b);
    std::vector<Placed> placed[4];
    InsertOneByOne(in, points, s, placed);
    const std::array<int64_t, 4> used = grid::UsedPointCounts(in);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(bulk[r]->GetPoints(), points.GetPointer());
      ExpectSameCells(bulk[r], single[r]);
      // The cell arrays name each cell's place, in the same order.
      vtkNew<vtkUnstructuredGrid> copy;
      copy->ShallowCopy(bulk[r]);
      grid::AddCellArrays(in, r, copy);
      const char* names[4] = {"I", "J", "K", "FLAG"};
      for (int a = 0; a < 4; ++a) {
        auto* array = vtkIntArray::SafeDownCast(copy->GetCellData()->GetArray(names[a]));
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->GetNumberOfTuples(), static_cast<vtkIdType>(placed[r].size()));
        for (size_t n = 0; n < placed[r].size(); ++n) {
          const Placed& p = placed[r][n];
          const int expected[4] = {p.i + 1, p.j + 1, p.k + 1, p.flag};
          ASSERT_EQ(array->GetValue(static_cast<vtkIdType>(n)), expected[a]) << names[a] << " " << n;
        }
      }
      // The points the cells use, and the index range of the cells.
      std::set<vtkIdType> distinct;
      vtkNew<vtkIdList> ids;
      for (vtkIdType cell = 0; cell < single[r]->GetNumberOfCells(); ++cell) {
        single[r]->GetCellPoints(cell, ids);
        for (vtkIdType q = 0; q < ids->GetNumberOfIds(); ++q) distinct.insert(ids->GetId(q));
      }
      EXPECT_EQ(used[r], static_cast<int64_t>(distinct.size())) << r;
      std::array<int32_t, 6> range = {-1, -1, -1, -1, -1, -1};
      for (const Placed& p : placed[r]) {
        const int32_t at[3] = {p.i, p.j, p.k};
        for (int a = 0; a < 3; ++a) {
          range[2 * a] = range[2 * a] < 0 ? at[a] : std::min(range[2 * a], at[a]);
          range[2 * a + 1] = std::max(range[2 * a + 1], at[a]);
        }
      }
      EXPECT_EQ(grid::RegionIndexRange(in, r), range) << r;
    }
    EXPECT_TRUE(bulk[0]->GetCells()->IsStorage64Bit() == false);
  }
}

TEST(GridCells, FlagsChooseBlocksAndTheAxisColumnMakesWedges) {
  for (const char* coordinates : {"CARTESIAN", "CYLINDRICAL"}) {
    SCOPED_TRACE(coordinates);
    const bool cylinder = coordinates == std::string("CYLINDRICAL");
    Example ex;
    ex.coordinates = coordinates;
    ex.flags.assign(24, 1);
    ex.flags[0] = 100;
    ex.flags[3] = 31;
    GridInput in = ex.Input(4);
    vtkNew<vtkPoints> points;
    grid::BuildGridPoints(in, points);
    vtkNew<vtkUnstructuredGrid> g[4];
    vtkUnstructuredGrid* const grids[4] = {g[0], g[1], g[2], g[3]};
    grid::BuildRegionCells(in, points, grids);
    // Positions 0 and 3 lie in column 0: on the axis of a cylinder, in no region.
    EXPECT_EQ(g[grid::kWalls]->GetNumberOfCells(), cylinder ? 0 : 1);
    EXPECT_EQ(g[grid::kOutlet]->GetNumberOfCells(), cylinder ? 0 : 1);
    EXPECT_EQ(g[grid::kInlet]->GetNumberOfCells(), 0);
    EXPECT_EQ(g[grid::kInlet]->GetNumberOfPoints(), 60);  // an empty region still holds the points
    ASSERT_EQ(g[grid::kFluid]->GetNumberOfCells(), cylinder ? 24 - 8 : 22);
    // Positions 1 and 2 are Fluid cells 0 and 1: in a cylinder the wedge of
    // column 1, then a hexahedron.
    EXPECT_EQ(g[grid::kFluid]->GetCellType(0), cylinder ? VTK_WEDGE : VTK_HEXAHEDRON);
    EXPECT_EQ(g[grid::kFluid]->GetCellType(1), VTK_HEXAHEDRON);
  }

  // cellsZ = 3: the closure layer k = 1 repeats its near face.
  Example three;
  three.coordinates = "CYLINDRICAL";
  three.flags.assign(18, 1);
  three.wz = {0.25, 2 * std::numbers::pi, 0.25};  // one interior layer, the whole turn
  GridInput in3 = three.Input(3);
  grid::CellIds flat = grid::CellAt(in3, grid::ChooseLayouts(in3), 2, 0, 1);
  EXPECT_EQ(flat.ids[0], flat.ids[1]);
  EXPECT_EQ(flat.ids[2], flat.ids[3]);
  grid::CellIds flatWedge = grid::CellAt(in3, grid::ChooseLayouts(in3), 1, 0, 1);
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
  EXPECT_EQ(PointOf(points, 26).x, 0.0);  // the first interior face at 0, the second width missing
}

// ---- Cells as a user measures them -------------------------------------

// A run's grid built by the library: points and the four region grids.
struct Built {
  vtkNew<vtkPoints> points;
  vtkNew<vtkUnstructuredGrid> g[4];
  explicit Built(const GridInput& in) {
    grid::BuildGridPoints(in, points);
    vtkUnstructuredGrid* const grids[4] = {g[0], g[1], g[2], g[3]};
    grid::BuildRegionCells(in, points, grids);
  }
};

// A cell position with the region it belongs to, by the rule written out
// here: the flag table, flags 106 and 107 in no region, column 0 in no
// region wherever the points lie on cylinder radii, and the two boundary
// angular layers of a closed ring in none.
struct Member {
  int32_t i, j, k, flag;
};
bool CylinderPoints(const std::string& coordinates, int32_t nz) {
  return coordinates != "CARTESIAN" && !(coordinates == "CYLINDRICAL" && nz == 1);
}
bool ClosedRing(const GridInput& in) {
  if (std::string(in.coordinateSystem) != "CYLINDRICAL" || in.cellsZ < 3) return false;
  double turn = 0;
  for (int32_t l = 1; l + 1 < in.cellsZ; ++l) turn += in.widthsZ[l];
  return std::abs(turn - 2 * std::numbers::pi) < 1e-9;
}
std::vector<Member> MembersOf(const GridInput& in, int region) {
  const std::string text(in.coordinateSystem);
  const bool ring = ClosedRing(in);
  std::vector<Member> members;
  size_t index = 0;
  for (int32_t k = 0; k < in.cellsZ; ++k)
    for (int32_t j = 0; j < in.cellsY; ++j)
      for (int32_t i = 0; i < in.cellsX; ++i, ++index) {
        const int32_t f = in.cellFlags[index];
        int r = f < 10 ? 0 : (f == 10 || f == 20) ? 1 : (f == 11 || f == 21 || f == 31) ? 2 : f >= 100 ? 3 : -1;
        const bool noVolume = !(in.innerRadius - in.widthsX[0] > 0);  // inside an inner radius
        if (f == 106 || f == 107 || (i == 0 && CylinderPoints(text, in.cellsZ) && noVolume)) r = -1;
        if (ring && (k == 0 || k == in.cellsZ - 1)) r = -1;
        if (r == region) members.push_back({i, j, k, f});
      }
  return members;
}

// The point ids of a cell as they were before cells were oriented: the
// hexahedron b, b+1, b+1+D, b+D and the same one row on; the wedge A(j),
// b+1, b+1+D and the same one row on.
std::vector<vtkIdType> FormerIds(const GridInput& in, int32_t i, int32_t j, int32_t k) {
  const vtkIdType R = in.cellsX + 1, P = R * (in.cellsY + 1), b = i + R * j + P * k;
  const std::string text(in.coordinateSystem);
  const bool cylinderCells = text == "CYLINDRICAL" && in.cellsZ != 1;
  double turn = 0;  // the interior angles: a full turn closes the ring
  for (int32_t l = 1; l + 1 < in.cellsZ; ++l) turn += in.widthsZ[l];
  const bool ring = std::abs(turn - 2 * std::numbers::pi) < 1e-9;
  const vtkIdType D = cylinderCells && ring && k == in.cellsZ - 2 ? (3 - in.cellsZ) * P : P;
  if (cylinderCells && i == 1 && in.innerRadius == 0) return {R * j, b + 1, b + 1 + D, R * (j + 1), b + R + 1, b + R + 1 + D};
  return {b, b + 1, b + 1 + D, b + D, b + R, b + R + 1, b + R + 1 + D, b + R + D};
}

std::set<std::pair<vtkIdType, vtkIdType>> EdgesOf(const std::vector<vtkIdType>& ids) {
  std::set<std::pair<vtkIdType, vtkIdType>> edges;
  const bool wedge = ids.size() == 6;
  for (vtkIdType e = 0; e < (wedge ? 9 : 12); ++e) {
    const vtkIdType* ends = wedge ? vtkWedge::GetEdgeArray(e) : vtkHexahedron::GetEdgeArray(e);
    edges.insert(std::minmax(ids[ends[0]], ids[ends[1]]));
  }
  return edges;
}

// Each cell's volume by VTK's own filter.
std::vector<double> VolumesOf(vtkUnstructuredGrid* g) {
  vtkNew<vtkCellSizeFilter> size;
  size->SetInputData(g);
  size->ComputeVertexCountOff();
  size->ComputeLengthOff();
  size->ComputeAreaOff();
  size->ComputeVolumeOn();
  size->Update();
  vtkDataArray* v = vtkDataSet::SafeDownCast(size->GetOutputDataObject(0))->GetCellData()->GetArray("Volume");
  std::vector<double> volumes;
  for (vtkIdType c = 0; v != nullptr && c < v->GetNumberOfTuples(); ++c) volumes.push_back(v->GetTuple1(c));
  return volumes;
}

// Every corner of the cell lies on or behind the plane of every face, the
// face's normal taken by the right-hand rule over its corners (Newell's
// method); faces that collapse to a line or a point are passed over.
bool ConvexWithOutwardFaces(vtkCell* cell) {
  double scale = 0;
  for (vtkIdType q = 0; q < cell->GetNumberOfPoints(); ++q) {
    double p[3];
    cell->GetPoints()->GetPoint(q, p);
    scale = std::max({scale, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
  }
  for (int f = 0; f < cell->GetNumberOfFaces(); ++f) {
    vtkCell* face = cell->GetFace(f);
    const vtkIdType n = face->GetNumberOfPoints();
    double normal[3] = {0, 0, 0}, centre[3] = {0, 0, 0};
    for (vtkIdType q = 0; q < n; ++q) {
      double a[3], b[3];
      face->GetPoints()->GetPoint(q, a);
      face->GetPoints()->GetPoint((q + 1) % n, b);
      normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
      normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
      normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
      for (int d = 0; d < 3; ++d) centre[d] += a[d] / static_cast<double>(n);
    }
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (length <= 1e-12 * scale * scale) continue;
    for (vtkIdType q = 0; q < cell->GetNumberOfPoints(); ++q) {
      double p[3];
      cell->GetPoints()->GetPoint(q, p);
      double ahead = 0;
      for (int d = 0; d < 3; ++d) ahead += normal[d] / length * (p[d] - centre[d]);
      if (ahead > 1e-12 * scale) return false;
    }
  }
  return true;
}

struct LayoutCase {
  const char* name;
  const char* coordinates;
  std::vector<double> wx, wy, wz;
  int32_t flatLayer = -1;  // the angular layer drawn with no thickness
  double inner = 0;        // inner radius of a cylinder
  // The radius of every lattice column, written out: the first interior
  // face at the inner radius, column 0 inside it but never below the axis.
  std::vector<double> Radii() const {
    std::vector<double> rho(wx.size() + 1, inner);
    rho[0] = std::max(inner - wx[0], 0.0);
    for (size_t i = 2; i <= wx.size(); ++i) rho[i] = rho[i - 1] + wx[i - 1];
    return rho;
  }
  GridInput Input(const std::vector<int32_t>& flags) const {
    GridInput in{static_cast<int32_t>(wx.size()), static_cast<int32_t>(wy.size()), static_cast<int32_t>(wz.size()),
                 wx, wy, wz, coordinates, flags};
    in.innerRadius = inner;
    return in;
  }
};

std::vector<LayoutCase> VolumeLayouts() {
  // Radial widths that a running sum and "sum minus the first width" round
  // differently; eight interior angles that close the ring.
  const double tau = 2 * std::numbers::pi;
  std::vector<double> ring = {0.3};
  for (int n = 0; n < 8; ++n) ring.push_back(tau * (n % 2 == 0 ? 1 : 2) / 12);
  ring.push_back(0.2);
  return {
      {"Cartesian 3-D", "CARTESIAN", {0.1, 0.2, 0.3, 0.7, 0.4}, {0.5, 0.25, 1.5, 0.125}, {0.2, 0.3, 0.1, 0.4, 0.6}},
      {"cylinder, full ring", "CYLINDRICAL", {0.1, 0.2, 0.3, 0.7, 0.4}, {0.5, 0.25, 1.5}, ring},
      {"cylinder, two layers", "CYLINDRICAL", {0.1, 0.2, 0.3, 0.7}, {0.5, 0.25, 1.5}, {0.4, 0.5}},
      {"cylinder, 90 degree sector", "CYLINDRICAL", {0.1, 0.2, 0.3, 0.7}, {0.5, 0.25, 1.5},
       {0.3, tau / 12, tau / 6, tau / 12, 0.3}},
      {"cylinder, flat layer", "CYLINDRICAL", {0.1, 0.2, 0.3, 0.7}, {0.5, 0.25, 1.5}, {0.4, tau, 0.3}, 1},
      {"unrecognised text, 3-D", "POLAR", {0.1, 0.2, 0.3, 0.7}, {0.5, 0.25, 1.5}, {0.3, 0.4, 0.5, 0.2, 0.3}},
      {"unrecognised text, 2-D", "cartesian", {0.1, 0.2, 0.3, 0.7}, {0.5, 0.25, 1.5}, {0.6}},
      {"annulus, full ring", "CYLINDRICAL", {0.1, 0.2, 0.3, 0.7}, {0.5, 0.25, 1.5}, ring, -1, 0.25},
      {"annulus, sector, inner radius inside the boundary column", "CYLINDRICAL", {0.3, 0.2, 0.3, 0.7},
       {0.5, 0.25, 1.5}, {0.3, tau / 12, tau / 6, tau / 12, 0.3}, -1, 0.25},
  };
}

// Flags of every kind, cyclic boundary copies included.
std::vector<int32_t> MixedFlags(size_t n) {
  const int32_t cycle[] = {1, 100, 10, 1, 106, 11, 1, 107, 20, 0, 31, 1, 12, 101, 21, -1, 1};
  std::vector<int32_t> flags(n);
  for (size_t c = 0; c < n; ++c) flags[c] = cycle[(c * 5) % std::size(cycle)];
  return flags;
}

TEST(GridCells, EveryVolumeCellHasPositiveVolumeAndKeepsItsCorners) {
  for (const LayoutCase& lc : VolumeLayouts()) {
    SCOPED_TRACE(lc.name);
    const auto nx = static_cast<int32_t>(lc.wx.size()), ny = static_cast<int32_t>(lc.wy.size()),
               nz = static_cast<int32_t>(lc.wz.size());
    const std::vector<int32_t> flags = MixedFlags(static_cast<size_t>(nx * ny * nz));
    const GridInput in = lc.Input(flags);
    Built built(in);
    const bool cylinder = CylinderPoints(lc.coordinates, nz);
    const std::vector<double> rho = lc.Radii();

    double fluidVolume = 0, fluidFromWidths = 0, worstChord = 0;
    for (int r = 0; r < 4; ++r) {
      SCOPED_TRACE(r);
      vtkUnstructuredGrid* g = built.g[r];
      EXPECT_EQ(g->GetPoints(), built.points.GetPointer());
      const std::vector<Member> members = MembersOf(in, r);
      ASSERT_EQ(g->GetNumberOfCells(), static_cast<vtkIdType>(members.size()));
      ASSERT_GT(members.size(), 0u);
      const std::vector<double> volumes = VolumesOf(g);
      ASSERT_EQ(volumes.size(), members.size());
      for (size_t n = 0; n < members.size(); ++n) {
        const Member& m = members[n];
        SCOPED_TRACE(testing::Message() << "cell " << n << " at " << m.i << "," << m.j << "," << m.k);
        vtkCell* cell = g->GetCell(static_cast<vtkIdType>(n));
        std::vector<vtkIdType> ids(cell->GetPointIds()->GetPointer(0),
                                   cell->GetPointIds()->GetPointer(0) + cell->GetNumberOfPoints());
        const std::vector<vtkIdType> former = FormerIds(in, m.i, m.j, m.k);
        ASSERT_EQ(ids.size(), former.size());
        EXPECT_EQ(std::multiset<vtkIdType>(ids.begin(), ids.end()),
                  std::multiset<vtkIdType>(former.begin(), former.end()));
        EXPECT_EQ(EdgesOf(ids), EdgesOf(former));

        // The volume the widths give: a box, or the prism over the chord
        // polygon between the two radii (straight edges, as the cell has).
        const double dy = lc.wy[m.j], dz = lc.wz[m.k];
        double expected = lc.wx[m.i] * dy * dz, sector = expected;
        if (cylinder) {
          const double r1 = rho[m.i], r2 = rho[m.i + 1];
          expected = 0.5 * std::sin(dz) * (r2 * r2 - r1 * r1) * dy;
          sector = 0.5 * dz * (r2 * r2 - r1 * r1) * dy;
        }
        if (m.k == lc.flatLayer) {
          // Drawn flat: the far angle repeats the near angle's points, so a
          // hexahedron or a wedge names only four points.
          EXPECT_LE(std::abs(volumes[n]), 1e-15);
          EXPECT_EQ(std::set<vtkIdType>(ids.begin(), ids.end()).size(), 4u);
          continue;
        }
        EXPECT_GT(volumes[n], 0.0);
        EXPECT_NEAR(volumes[n], expected, 1e-12 * std::abs(expected));
        // Hexahedra with eight distinct corners pass VTK's own validity
        // check. Its convexity test misjudges some convex cells (prisms over
        // a trapezoid among them), so convexity is checked here instead: all
        // corners lie behind every face, whose corners go round it outward.
        std::set<std::vector<double>> corners;
        for (vtkIdType q = 0; q < cell->GetNumberOfPoints(); ++q) {
          double p[3];
          cell->GetPoints()->GetPoint(q, p);
          corners.insert({p[0], p[1], p[2]});
        }
        if (cell->GetCellType() == VTK_HEXAHEDRON && corners.size() == 8) {
          const auto state = static_cast<short>(vtkCellValidator::Check(cell, 1e-9));
          EXPECT_EQ(state & ~static_cast<short>(vtkCellValidator::Nonconvex), 0) << state;
        }
        EXPECT_TRUE(ConvexWithOutwardFaces(cell));
        if (r == 0) {
          fluidVolume += volumes[n];
          fluidFromWidths += sector;
          if (cylinder) worstChord = std::max(worstChord, 1 - std::sin(dz) / dz);
        }
      }
    }
    // The Fluid block's volume against the cells' volumes from the widths:
    // exact for boxes; for a cylinder the annular sectors exceed the
    // straight-edged cells by at most the worst chord shortfall.
    // A closed ring of three angular layers keeps only the flat one.
    if (lc.flatLayer < 0) {
      EXPECT_GT(fluidVolume, 0.0);
    }
    EXPECT_LE(std::abs(fluidVolume - fluidFromWidths), (worstChord + 1e-12) * fluidFromWidths);
    if (!cylinder) {
      EXPECT_NEAR(fluidVolume, fluidFromWidths, 1e-12 * fluidFromWidths);
    }
  }
}

TEST(GridCells, CyclicCopiesAndAxisCellsBelongToNoBlock) {
  // A cylinder whose angular boundary layers are cyclic copies (106, 107)
  // and a Cartesian box cyclic along x; inlet, outlet and walls elsewhere.
  struct Case {
    const char* coordinates;
    int32_t nx, ny, nz;
    vtkIdType cells[4];  // Fluid, Inlet, Outlet, Walls
  } cases[] = {
      // Cylinder 4 x 5 x 6: layers k = 0 and 5 are cyclic, column 0 is on the
      // axis; of the 3 x 5 x 4 left, column 3 is wall, then j = 0 inlet,
      // j = 4 outlet.
      {"CYLINDRICAL", 4, 5, 6, {2 * 3 * 4, 2 * 4, 2 * 4, 5 * 4}},
      // Box 4 x 5 x 3: columns i = 0 and 3 are cyclic; of the 2 x 5 x 3 left,
      // layers k = 0 and 2 are wall, then j = 0 inlet, j = 4 outlet.
      {"CARTESIAN", 4, 5, 3, {2 * 3, 2, 2, 2 * 5 * 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coordinates);
    const bool cylinder = c.coordinates == std::string("CYLINDRICAL");
    std::vector<int32_t> flags;
    for (int32_t k = 0; k < c.nz; ++k)
      for (int32_t j = 0; j < c.ny; ++j)
        for (int32_t i = 0; i < c.nx; ++i) {
          const int32_t along = cylinder ? k : i, last = (cylinder ? c.nz : c.nx) - 1;
          if (along == 0) flags.push_back(106);
          else if (along == last) flags.push_back(107);
          else if (cylinder && i == c.nx - 1) flags.push_back(100);
          else if (!cylinder && (k == 0 || k == c.nz - 1)) flags.push_back(100);
          else if (j == 0) flags.push_back(20);
          else if (j == c.ny - 1) flags.push_back(11);
          else flags.push_back(1);
        }
    std::vector<double> wx(c.nx, 0.1), wy(c.ny, 0.2), wz(c.nz, 2 * std::numbers::pi / (c.nz - 2));
    GridInput in{c.nx, c.ny, c.nz, wx, wy, wz, c.coordinates, flags};
    Built built(in);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(built.g[r]->GetNumberOfCells(), c.cells[r]) << r;
      EXPECT_EQ(built.g[r]->GetNumberOfCells(), static_cast<vtkIdType>(MembersOf(in, r).size())) << r;
      for (double v : VolumesOf(built.g[r])) EXPECT_GT(v, 0.0) << r;
    }
  }
}

// The volume of cell (i, j, k) from the widths, worked out here: a box, a
// planar cell per unit depth, an annular sector over cylinder radii.
double VolumeFromWidths(const LayoutCase& lc, int32_t i, int32_t j, int32_t k) {
  const std::string text = lc.coordinates;
  const size_t nz = lc.wz.size();
  if (nz == 1 && (text == "CARTESIAN" || text == "CYLINDRICAL")) return lc.wx[i] * lc.wy[j];
  if (text == "CARTESIAN") return lc.wx[i] * lc.wy[j] * lc.wz[k];
  const std::vector<double> rho = lc.Radii();
  const double r1 = rho[i], r2 = rho[i + 1];
  return lc.wz[k] / 2 * (r2 * r2 - r1 * r1) * lc.wy[j];
}

TEST(GridCells, IndexArraysNameEachCellsPositionAndFlag) {
  for (const LayoutCase& lc : VolumeLayouts()) {
    SCOPED_TRACE(lc.name);
    const auto nx = static_cast<int32_t>(lc.wx.size()), ny = static_cast<int32_t>(lc.wy.size()),
               nz = static_cast<int32_t>(lc.wz.size());
    const std::vector<int32_t> flags = MixedFlags(static_cast<size_t>(nx * ny * nz));
    const GridInput in = lc.Input(flags);
    Built built(in);
    for (int r = 0; r < 4; ++r) {
      vtkNew<vtkUnstructuredGrid> copy;
      copy->ShallowCopy(built.g[r]);
      grid::AddCellArrays(in, r, copy);
      EXPECT_EQ(built.g[r]->GetCellData()->GetNumberOfArrays(), 0);
      const std::vector<Member> members = MembersOf(in, r);
      const char* names[4] = {"I", "J", "K", "FLAG"};
      for (int a = 0; a < 4; ++a) {
        auto* array = vtkIntArray::SafeDownCast(copy->GetCellData()->GetArray(names[a]));
        ASSERT_NE(array, nullptr) << names[a];
        ASSERT_EQ(array->GetNumberOfTuples(), static_cast<vtkIdType>(members.size()));
        for (size_t n = 0; n < members.size(); ++n) {
          const Member& m = members[n];
          const int expected[4] = {m.i + 1, m.j + 1, m.k + 1, m.flag};
          ASSERT_EQ(array->GetValue(static_cast<vtkIdType>(n)), expected[a]) << names[a] << " " << n;
        }
      }
      auto* volume = vtkDoubleArray::SafeDownCast(copy->GetCellData()->GetArray("CellVolume"));
      ASSERT_NE(volume, nullptr);
      ASSERT_EQ(volume->GetNumberOfTuples(), static_cast<vtkIdType>(members.size()));
      vtkNew<vtkCellSizeFilter> sizes;  // VTK's own measure of the cells as drawn
      sizes->SetInputData(copy);
      sizes->Update();
      vtkDataArray* measured = vtkDataSet::SafeDownCast(sizes->GetOutput())->GetCellData()->GetArray("Volume");
      for (size_t n = 0; n < members.size(); ++n) {
        const Member& m = members[n];
        const double expected = VolumeFromWidths(lc, m.i, m.j, m.k);
        EXPECT_NEAR(volume->GetValue(static_cast<vtkIdType>(n)), expected, 1e-14 * std::max(1.0, expected)) << n;
        // A box is exactly what VTK measures; a sector's straight edges cut
        // its arc, so VTK measures less.
        if (std::string(lc.coordinates) == "CARTESIAN" && lc.wz.size() > 1) {
          EXPECT_NEAR(measured->GetTuple1(static_cast<vtkIdType>(n)), expected, 1e-12 * expected) << n;
        }
      }
      auto* counts = vtkIntArray::SafeDownCast(copy->GetFieldData()->GetArray("CellCounts"));
      ASSERT_NE(counts, nullptr);
      EXPECT_EQ(counts->GetValue(0), nx);
      EXPECT_EQ(counts->GetValue(1), ny);
      EXPECT_EQ(counts->GetValue(2), nz);
    }
  }
}

TEST(GridPoints, CylinderRadiiAreARunningSum) {
  std::vector<double> wx = {0.1, 0.2, 0.3, 0.7}, wy = {1.0}, wz = {0.0, 0.5};
  std::vector<int32_t> flags(8, 1);
  GridInput in{4, 1, 2, wx, wy, wz, "CYLINDRICAL", flags};
  vtkNew<vtkPoints> points;
  grid::BuildGridPoints(in, points);
  double rho = 0;  // radius of column 1
  for (vtkIdType i = 1; i <= 4; ++i) {
    if (i >= 2) rho += wx[i - 1];
    EXPECT_EQ(PointOf(points, i).x, rho) << i;  // plane 0 lies at angle 0
  }
  EXPECT_EQ(PointOf(points, 3).x, 0.2 + 0.3);
}

}  // namespace

namespace {

// Every lattice point against the simulator's frame written out: the first
// interior face of each axis at its minimum, the boundary layer before it;
// in a cylinder x = r cos(angle), z = r sin(angle), the radius from the
// inner radius and the angle from the first interior angular face.
TEST(GridPoints, EveryPointLiesInTheSimulatorsFrame) {
  const double tau = 2 * std::numbers::pi;
  struct Case {
    const char* name;
    const char* coordinates;
    std::vector<double> wx, wy, wz;
    double minX, minY, minZ, inner;
  } cases[] = {
      {"Cartesian 3-D, minima given", "CARTESIAN", {0.02, 0.03, 0.05}, {0.1, 0.2}, {0.5, 0.25, 0.25}, -0.1, 0.2, 1e-2, 0},
      {"Cartesian 3-D, no minima", "CARTESIAN", {0.02, 0.03, 0.05}, {0.1, 0.2}, {0.5, 0.25, 0.25}, 0, 0, 0, 0},
      {"planar, minima given", "CARTESIAN", {0.02, 0.03, 0.05}, {0.1, 0.2}, {1.0}, -0.1, 0.5, 7, 0},
      {"cylinder sector", "CYLINDRICAL", {0.1, 0.2, 0.3}, {0.5, 0.25}, {0.2, tau / 8, tau / 8, 0.2}, 0, -1, 0.3, 0},
      {"cylinder, full ring", "CYLINDRICAL", {0.1, 0.2, 0.3}, {0.5, 0.25}, {0.4, tau / 3, tau / 3, tau / 3, 0.4}, 0, 0, 0, 0},
      {"annulus", "CYLINDRICAL", {0.1, 0.2, 0.3}, {0.5, 0.25}, {0.2, tau / 4, tau / 4, 0.2}, 0, 0, 0, 0.5},
      {"planar cylinder, inner radius", "CYLINDRICAL", {0.1, 0.2, 0.3}, {0.5, 0.25}, {1.0}, 0, 2, 0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto nx = static_cast<int32_t>(c.wx.size()), ny = static_cast<int32_t>(c.wy.size()),
               nz = static_cast<int32_t>(c.wz.size());
    const std::vector<int32_t> flags(static_cast<size_t>(nx * ny * nz), 1);
    GridInput in{nx, ny, nz, c.wx, c.wy, c.wz, c.coordinates, flags};
    in.minX = c.minX;
    in.minY = c.minY;
    in.minZ = c.minZ;
    in.innerRadius = c.inner;
    vtkNew<vtkPoints> points;
    grid::BuildGridPoints(in, points);
    const bool cylinder = std::string(c.coordinates) == "CYLINDRICAL" && nz > 1;
    const bool planar = nz == 1;
    vtkIdType id = 0;
    for (int32_t k = 0; k <= (planar ? 0 : nz); ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i, ++id) {
          // Faces counted from the first interior one (lattice index 1).
          double x = planar && std::string(c.coordinates) == "CYLINDRICAL" ? c.inner : c.minX;
          double y = c.minY, z = c.minZ;
          x += i == 0 ? -c.wx[0] : 0;
          for (int32_t l = 1; l < i; ++l) x += c.wx[l];
          y += j == 0 ? -c.wy[0] : 0;
          for (int32_t l = 1; l < j; ++l) y += c.wy[l];
          z += k == 0 ? -c.wz[0] : 0;
          for (int32_t l = 1; l < k; ++l) z += c.wz[l];
          Point want{x, y, planar ? 0.0 : z};
          if (cylinder) {
            double r = c.inner;
            for (int32_t l = 1; l < i; ++l) r += c.wx[l];
            if (i == 0) r = std::max(c.inner - c.wx[0], 0.0);
            want = {r * std::cos(z), y, r * std::sin(z)};
          }
          const Point p = PointOf(points, id);
          ASSERT_NEAR(p.x, want.x, 1e-12) << i << "," << j << "," << k;
          ASSERT_NEAR(p.y, want.y, 1e-12) << i << "," << j << "," << k;
          ASSERT_NEAR(p.z, want.z, 1e-12) << i << "," << j << "," << k;
        }
  }
}

}  // namespace
