// What the reader hands the host: metadata, block grids and variable values.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkCellData.h>
#include <vtkFieldData.h>
#include <vtkIdList.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "lumConstants.h"
#include "lumDatabaseMetaData.h"
#include "lumMFIXFileFormat.h"
#include "fixtures.h"
#include "mfix_writer.h"
#include "open_reader.h"
#include "support.h"

namespace {

using testfixtures::LatticeRun;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

std::unique_ptr<lumMFIXFileFormat> Open(const std::string& path) {
  return std::make_unique<lumMFIXFileFormat>(path.c_str());
}

vtkSmartPointer<vtkFloatArray> Var(lumMFIXFileFormat& r, int t, int domain, const char* name) {
  return vtkSmartPointer<vtkFloatArray>::Take(vtkFloatArray::SafeDownCast(r.GetVar(t, domain, name)));
}
vtkSmartPointer<vtkFloatArray> Vector(lumMFIXFileFormat& r, int t, int domain, const char* name) {
  return vtkSmartPointer<vtkFloatArray>::Take(vtkFloatArray::SafeDownCast(r.GetVectorVar(t, domain, name)));
}
vtkSmartPointer<vtkUnstructuredGrid> Mesh(lumMFIXFileFormat& r, int domain) {
  return vtkSmartPointer<vtkUnstructuredGrid>::Take(vtkUnstructuredGrid::SafeDownCast(r.GetMesh(0, domain, "Mesh")));
}

// Cell indices (flag-array order) of the cells whose flag is below 10.
std::vector<int> FluidCells(const std::vector<int32_t>& flags) {
  std::vector<int> cells;
  for (size_t i = 0; i < flags.size(); ++i)
    if (flags[i] < 10) cells.push_back(static_cast<int>(i));
  return cells;
}

TEST(Metadata, MeshThenVariablesInCatalogOrder) {
  ScratchDir dir;
  mfix::samples::RunParams run;
  run.files = {1, 2, 3};
  auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));
  lumDatabaseMetaData md;
  reader->PopulateDatabaseMetaData(&md, 0);
  ASSERT_EQ(md.GetNumMeshes(), 1);
  const lumMeshMetaData& mesh = md.GetMesh(0);
  EXPECT_EQ(mesh.name, "Mesh");
  EXPECT_EQ(mesh.meshType, lum::MESH_UNSTRUCTURED);
  EXPECT_EQ(mesh.meshType, 2);
  EXPECT_EQ(mesh.spatialDimension, 3);
  EXPECT_EQ(mesh.topologicalDimension, 3);
  EXPECT_EQ(mesh.numBlocks, 4);
  EXPECT_EQ(mesh.blockNames, (std::vector<std::string>{"Fluid", "Inlet", "Outlet", "Walls"}));
  EXPECT_FALSE(mesh.hasSpatialExtents);

  const std::vector<std::string> names = {"EP_g", "P_g", "P_star", "U_g", "V_g", "W_g", "Gas Velocity"};
  ASSERT_EQ(md.GetVariableOrder().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(md.GetVariableName(md.GetVariableOrder()[i]), names[i]);
  ASSERT_EQ(md.GetNumScalars(), 6);
  ASSERT_EQ(md.GetNumVectors(), 1);
  EXPECT_EQ(md.GetVector(0).varDim, 3);
  EXPECT_EQ(md.GetVector(0).meshName, "Mesh");
  EXPECT_EQ(md.GetVector(0).centering, LUM_ZONECENT);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(md.GetScalar(i).meshName, "Mesh");
    EXPECT_EQ(md.GetScalar(i).centering, 1);
  }
}

TEST(Metadata, NoSpxFilesGiveTheMeshAlone) {
  ScratchDir dir;
  mfix::samples::RunParams run;
  run.files = {};
  auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));
  lumDatabaseMetaData md;
  reader->PopulateDatabaseMetaData(&md, 0);
  EXPECT_EQ(md.GetNumMeshes(), 1);
  EXPECT_EQ(md.GetMesh(0).blockNames.size(), 4u);
  EXPECT_TRUE(md.GetVariableOrder().empty());
  EXPECT_EQ(reader->GetTimestepCount(), 0);
  // Without a catalog no name is a variable.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Var(*reader, 0, 0, "EP_g"), nullptr);
  EXPECT_EQ(testsupport::Lines(testing::internal::GetCapturedStderr()).size(), 1u);
}

TEST(Meshes, CountsArraysAndPointsGivenWithoutTheGridAreTheMeshs) {
  // Before any grid is built the reader gives each block's cell count, the
  // points its cells use, the points of the set and the block's cell
  // arrays (all, or one by name); they must be what the block's
  // mesh carries once built, and meshes asked for from several threads at
  // once must all be the one grid. Runs: a box, a planar run, a cylinder
  // (column 0 on the axis belongs to no block), flags with cyclic and odd
  // values in long and short stretches.
  struct Case {
    const char* what;
    int32_t nx, ny, nz;
    const char* coordinates;
    std::vector<int32_t> flags;  // empty: the writer's defaults
  };
  std::vector<int32_t> mixed(7 * 6 * 5);
  for (size_t c = 0; c < mixed.size(); ++c) {
    const int32_t kinds[] = {1, 1, 1, 2, 100, 106, 10, 21, 31, 107, 1, 20, 11, 3};
    mixed[c] = kinds[(c * c / 7 + c / 5) % 14];
  }
  const std::vector<Case> cases = {
      {"box", 6, 5, 4, "CARTESIAN", {}},
      {"planar", 7, 6, 1, "CARTESIAN", {}},
      {"cylinder", 6, 5, 6, "CYLINDRICAL", {}},
      {"mixed flags", 7, 6, 5, "CARTESIAN", mixed},
      {"mixed flags, cylinder", 7, 6, 5, "CYLINDRICAL", mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    mfix::samples::RunParams run = LatticeRun({c.nx, c.ny, c.nz, c.coordinates}, {1});
    if (!c.flags.empty()) run.restart.flags = c.flags;
    auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));
    std::vector<vtkSmartPointer<vtkFieldData>> given;
    std::vector<int64_t> counts;
    for (int d = 0; d < 4; ++d) {
      lumDestructorFunction destructor = nullptr;
      void* count = reader->GetAuxiliaryData(nullptr, 0, d, lum::AUXILIARY_DATA_CELL_COUNT, nullptr, destructor);
      ASSERT_NE(count, nullptr);
      counts.push_back(*static_cast<int64_t*>(count));
      destructor(count);
      void* arrays = reader->GetAuxiliaryData(nullptr, 0, d, lum::AUXILIARY_DATA_CELL_ARRAYS, nullptr, destructor);
      ASSERT_NE(arrays, nullptr);
      given.push_back(static_cast<vtkFieldData*>(arrays));
      destructor(arrays);
    }
    // The point set and the field arrays, before any grid is built.
    lumDestructorFunction destructor = nullptr;
    void* pointData = reader->GetAuxiliaryData(nullptr, 0, 0, lum::AUXILIARY_DATA_POINTS, nullptr, destructor);
    ASSERT_NE(pointData, nullptr);
    vtkSmartPointer<vtkPoints> givenPoints = vtkPoints::SafeDownCast(static_cast<vtkObjectBase*>(pointData));
    destructor(pointData);
    ASSERT_NE(givenPoints, nullptr);
    const std::vector<double> pointsBefore(
        static_cast<double*>(givenPoints->GetVoidPointer(0)),
        static_cast<double*>(givenPoints->GetVoidPointer(0)) + 3 * givenPoints->GetNumberOfPoints());
    void* fieldData = reader->GetAuxiliaryData(nullptr, 0, 0, lum::AUXILIARY_DATA_FIELD_ARRAYS, nullptr, destructor);
    ASSERT_NE(fieldData, nullptr);
    vtkSmartPointer<vtkFieldData> givenField = vtkFieldData::SafeDownCast(static_cast<vtkObjectBase*>(fieldData));
    destructor(fieldData);
    // A list of names gives those arrays and no others.
    void* two = reader->GetAuxiliaryData(nullptr, 0, 0, lum::AUXILIARY_DATA_CELL_ARRAYS,
                                         const_cast<char*>("J,FLAG"), destructor);
    ASSERT_NE(two, nullptr);
    vtkSmartPointer<vtkFieldData> pair = static_cast<vtkFieldData*>(two);
    destructor(two);
    EXPECT_EQ(pair->GetNumberOfArrays(), 2);
    EXPECT_NE(pair->GetArray("J"), nullptr);
    EXPECT_NE(pair->GetArray("FLAG"), nullptr);
    std::vector<vtkSmartPointer<vtkUnstructuredGrid>> meshes(8);
    {
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { meshes[t] = Mesh(*reader, t % 4); });
      for (std::thread& t : threads) t.join();
    }
    // The grids use the points given before them.
    ASSERT_EQ(meshes[0]->GetNumberOfPoints(), givenPoints->GetNumberOfPoints());
    for (vtkIdType p = 0; p < meshes[0]->GetNumberOfPoints(); ++p) {
      double at[3];
      meshes[0]->GetPoint(p, at);
      for (int a = 0; a < 3; ++a) ASSERT_EQ(at[a], pointsBefore[3 * p + a]) << p;
    }
    vtkDataArray* meshCounts = meshes[0]->GetFieldData()->GetArray("CellCounts");
    ASSERT_NE(meshCounts, nullptr);
    ASSERT_NE(givenField->GetArray("CellCounts"), nullptr);
    ASSERT_EQ(givenField->GetArray("CellCounts")->GetNumberOfValues(), 3);
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(givenField->GetArray("CellCounts")->GetComponent(a, 0), meshCounts->GetComponent(a, 0));
    for (int d = 0; d < 4; ++d) {
      SCOPED_TRACE(d);
      vtkUnstructuredGrid* mesh = meshes[d];
      EXPECT_EQ(meshes[d + 4]->GetCells(), mesh->GetCells());
      EXPECT_EQ(mesh->GetCells(), reader->StoredGrid(d)->GetCells());
      EXPECT_EQ(counts[d], mesh->GetNumberOfCells());
      // The points the cells use and the points of the set, counted here
      // from the built mesh.
      std::vector<bool> used(static_cast<size_t>(mesh->GetNumberOfPoints()), false);
      vtkNew<vtkIdList> ids;
      for (vtkIdType cell = 0; cell < mesh->GetNumberOfCells(); ++cell) {
        mesh->GetCellPoints(cell, ids);
        for (vtkIdType p = 0; p < ids->GetNumberOfIds(); ++p) used.at(static_cast<size_t>(ids->GetId(p))) = true;
      }
      for (const auto& [type, expected] :
           {std::pair{lum::AUXILIARY_DATA_USED_POINT_COUNT, static_cast<int64_t>(std::count(used.begin(), used.end(), true))},
            std::pair{lum::AUXILIARY_DATA_POINT_COUNT, static_cast<int64_t>(mesh->GetNumberOfPoints())}}) {
        lumDestructorFunction destructor = nullptr;
        void* n = reader->GetAuxiliaryData(nullptr, 0, d, type, nullptr, destructor);
        ASSERT_NE(n, nullptr) << type;
        EXPECT_EQ(*static_cast<int64_t*>(n), expected) << type;
        destructor(n);
      }
      if (d < 3) {
        EXPECT_EQ(Var(*reader, 0, d, "EP_g")->GetNumberOfTuples(), counts[d]);
      }
      for (const char* name : {"I", "J", "K", "FLAG", "CellVolume"}) {
        SCOPED_TRACE(name);
        vtkDataArray* expected = mesh->GetCellData()->GetArray(name);
        ASSERT_NE(expected, nullptr);
        lumDestructorFunction destructor = nullptr;
        void* one = reader->GetAuxiliaryData(nullptr, 0, d, lum::AUXILIARY_DATA_CELL_ARRAYS, const_cast<char*>(name),
                                             destructor);
        ASSERT_NE(one, nullptr);
        vtkSmartPointer<vtkFieldData> alone = static_cast<vtkFieldData*>(one);
        destructor(one);
        EXPECT_EQ(alone->GetNumberOfArrays(), 1);
        for (vtkDataArray* array : {given[d]->GetArray(name), alone->GetArray(name)}) {
          ASSERT_NE(array, nullptr);
          ASSERT_EQ(array->GetNumberOfTuples(), expected->GetNumberOfTuples());
          ASSERT_EQ(array->GetDataType(), expected->GetDataType());
          for (vtkIdType i = 0; i < array->GetNumberOfTuples(); ++i)
            ASSERT_EQ(array->GetTuple1(i), expected->GetTuple1(i)) << i;
        }
      }
    }
  }
}

TEST(Meshes, BlocksAreSharedCopiesThatOutliveTheReader) {
  ScratchDir dir;
  const mfix::samples::RunParams run = LatticeRun({5, 6, 4}, {1});
  auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));

  // Default flags: faces i and k are walls, j = 0 inlet, j = last outlet.
  const vtkIdType expected[4] = {3 * 4 * 2, 3 * 2, 3 * 2, 5 * 6 * 4 - 3 * 4 * 2 - 2 * 3 * 2};
  for (int d = 0; d < 4; ++d) EXPECT_EQ(Mesh(*reader, d)->GetNumberOfCells(), expected[d]) << d;
  // A domain outside the blocks is refused (ReaderDomains.OutsideTheBlocksIsRefusedInOneLine).
  EXPECT_EQ(Mesh(*reader, 3)->GetCells(), reader->StoredGrid(3)->GetCells());
  auto a = Mesh(*reader, 0), b = Mesh(*reader, 0);
  EXPECT_NE(a.GetPointer(), b.GetPointer());
  EXPECT_NE(a.GetPointer(), reader->StoredGrid(0));
  // Shallow copies: the same points and cell arrays, no second copy.
  EXPECT_EQ(a->GetPoints(), reader->StoredGrid(0)->GetPoints());
  EXPECT_EQ(a->GetCells(), reader->StoredGrid(0)->GetCells());
  EXPECT_EQ(a->GetPoints()->GetDataType(), VTK_DOUBLE);

  // Changing the copy leaves the stored grid intact.
  a->Initialize();
  EXPECT_EQ(reader->StoredGrid(0)->GetNumberOfCells(), expected[0]);
  EXPECT_EQ(Mesh(*reader, 0)->GetNumberOfCells(), expected[0]);

  // After the reader is gone the copy is still whole.
  reader->ReleaseResources();
  EXPECT_EQ(Mesh(*reader, 0)->GetNumberOfCells(), expected[0]);
  reader.reset();
  ASSERT_EQ(b->GetNumberOfCells(), expected[0]);
  vtkNew<vtkIdList> ids;
  b->GetCellPoints(expected[0] - 1, ids);
  EXPECT_EQ(ids->GetNumberOfIds(), 8);
  double p[3];
  b->GetPoint(ids->GetId(6), p);
  EXPECT_GT(p[0] + p[1] + p[2], 0.0);
}

// Counts every NaN and checks the array length.
int NaNs(vtkFloatArray* a, vtkIdType tuples) {
  EXPECT_EQ(a->GetNumberOfTuples(), tuples);
  int n = 0;
  for (vtkIdType i = 0; i < a->GetNumberOfValues(); ++i) n += std::isnan(a->GetValue(i)) ? 1 : 0;
  return n;
}

// The undefined marker MFIX writes for values it never set.
constexpr float kMarker = 9.87654321e31f;

// Cell indices (flag-array order) of the cells of a block, by the flag table
// (cyclic copies 106 and 107 in no block), skipping column 0 where the points
// lie on cylinder radii.
std::vector<int> CellsOfBlock(const std::vector<int32_t>& flags, int32_t nx, bool axisColumn, int block) {
  std::vector<int> cells;
  for (size_t c = 0; c < flags.size(); ++c) {
    const int32_t f = flags[c];
    int b = f < 10 ? 0 : (f == 10 || f == 20) ? 1 : (f == 11 || f == 21 || f == 31) ? 2 : f >= 100 ? 3 : -1;
    if (f == 106 || f == 107 || (axisColumn && c % static_cast<size_t>(nx) == 0)) b = -1;
    if (b == block) cells.push_back(static_cast<int>(c));
  }
  return cells;
}

void ExpectStored(float got, float stored) {
  if (stored == kMarker)
    EXPECT_TRUE(std::isnan(got)) << got;
  else
    EXPECT_EQ(got, stored);
}

TEST(Values, EveryBlockGetsTheValuesOfItsOwnCells) {
  // cellTotal 300 (two full records and 44 values) and 256 (exactly two).
  struct Case {
    int32_t nx, ny;
  } cases[] = {{10, 30}, {16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nx * c.ny);
    ScratchDir dir;
    mfix::samples::RunParams run = LatticeRun({c.nx, c.ny, 1}, {1, 3});
    // Flags in every class, fluid flags below 0 and at 9, cyclic copies.
    std::vector<int32_t> flags(static_cast<size_t>(c.nx * c.ny));
    const int32_t cycle[] = {1, 9, 10, 0, -1, 100, 12, 1, 31, 106, 1, 20, 11, 107, 101};
    for (size_t i = 0; i < flags.size(); ++i) flags[i] = cycle[i % std::size(cycle)];
    run.restart.flags = flags;
    // Some cells of every block hold the undefined marker.
    run.value = [](int file, int scalar, int record, int cell) {
      return cell % 7 == 3 ? kMarker : mfix::samples::DefaultValue(file, scalar, record, cell);
    };
    auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));

    for (int block = 0; block < 3; ++block) {
      SCOPED_TRACE(block);
      const std::vector<int> cells = CellsOfBlock(flags, c.nx, false, block);
      ASSERT_GT(cells.size(), 0u);
      ASSERT_EQ(Mesh(*reader, block)->GetNumberOfCells(), static_cast<vtkIdType>(cells.size()));
      for (int t = 0; t < 3; ++t) {
        auto ep = Var(*reader, t, block, "EP_g");
        ASSERT_EQ(ep->GetNumberOfComponents(), 1);
        ASSERT_EQ(ep->GetNumberOfTuples(), static_cast<vtkIdType>(cells.size()));
        for (size_t k = 0; k < cells.size(); ++k) ExpectStored(ep->GetValue(k), run.value(1, 0, t, cells[k]));

        // Each component of the vector comes from its own array.
        auto gas = Vector(*reader, t, block, "Gas Velocity");
        ASSERT_EQ(gas->GetNumberOfComponents(), 3);
        ASSERT_EQ(gas->GetNumberOfTuples(), static_cast<vtkIdType>(cells.size()));
        auto vg = Var(*reader, t, block, "V_g");
        for (size_t k = 0; k < cells.size(); ++k) {
          for (int comp = 0; comp < 3; ++comp)
            ExpectStored(static_cast<float>(gas->GetComponent(k, comp)), run.value(3, comp, t, cells[k]));
          ExpectStored(vg->GetValue(k), run.value(3, 1, t, cells[k]));
        }
      }
    }
    // Walls: NaN for every cell (or tuple), whatever the variable and time.
    {
      const int d = 3;
      const vtkIdType cells = Mesh(*reader, d)->GetNumberOfCells();
      ASSERT_EQ(cells, static_cast<vtkIdType>(CellsOfBlock(flags, c.nx, false, 3).size()));
      auto walls = Var(*reader, 1, d, "EP_g");
      auto wallVectors = Vector(*reader, 1, d, "Gas Velocity");
      ASSERT_EQ(wallVectors->GetNumberOfComponents(), 3);
      EXPECT_EQ(NaNs(walls, cells), cells);
      EXPECT_EQ(NaNs(Var(*reader, 99, d, "V_g"), cells), cells);
      EXPECT_EQ(NaNs(wallVectors, cells), 3 * cells);
    }
  }
}

TEST(Meshes, CyclicCopiesAndAxisCellsAreLeftOutAndValuesFollowTheIndexArrays) {
  // A full ring whose angular boundary layers are cyclic copies, and a box
  // cyclic along x, each with inlet, outlet and walls.
  struct Case {
    const char* coordinates;
    int32_t nx, ny, nz;
  } cases[] = {{"CYLINDRICAL", 5, 4, 6}, {"CARTESIAN", 5, 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coordinates);
    const bool cylinder = c.coordinates == std::string("CYLINDRICAL");
    ScratchDir dir;
    mfix::samples::RunParams run = LatticeRun({c.nx, c.ny, c.nz, c.coordinates}, {1});
    std::vector<int32_t> flags = run.restart.flags;
    for (int32_t k = 0; k < c.nz; ++k)
      for (int32_t j = 0; j < c.ny; ++j)
        for (int32_t i = 0; i < c.nx; ++i) {
          const int32_t along = cylinder ? k : i, last = (cylinder ? c.nz : c.nx) - 1;
          if (along == 0 || along == last) flags[i + c.nx * (j + c.ny * k)] = along == 0 ? 106 : 107;
        }
    run.restart.flags = flags;
    auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));
    for (int block = 0; block < 4; ++block) {
      SCOPED_TRACE(block);
      const std::vector<int> cells = CellsOfBlock(flags, c.nx, cylinder, block);
      auto mesh = Mesh(*reader, block);
      ASSERT_EQ(mesh->GetNumberOfCells(), static_cast<vtkIdType>(cells.size()));
      if (block != 3) {
        ASSERT_GT(cells.size(), 0u);
      }
      const char* names[4] = {"I", "J", "K", "FLAG"};
      vtkIntArray* arrays[4];
      for (int a = 0; a < 4; ++a) {
        arrays[a] = vtkIntArray::SafeDownCast(mesh->GetCellData()->GetArray(names[a]));
        ASSERT_NE(arrays[a], nullptr) << names[a];
        ASSERT_EQ(arrays[a]->GetNumberOfTuples(), mesh->GetNumberOfCells());
      }
      // The copy carries the arrays; the stored grid stays as it was.
      EXPECT_EQ(reader->StoredGrid(block)->GetCellData()->GetNumberOfArrays(), 0);
      auto ep = Var(*reader, 2, block, "EP_g");
      ASSERT_EQ(ep->GetNumberOfTuples(), mesh->GetNumberOfCells());
      for (size_t n = 0; n < cells.size(); ++n) {
        const int cell = (arrays[0]->GetValue(n) - 1) + c.nx * ((arrays[1]->GetValue(n) - 1) +
                                                                 c.ny * (arrays[2]->GetValue(n) - 1));
        ASSERT_EQ(cell, cells[n]) << n;
        ASSERT_EQ(arrays[3]->GetValue(n), flags[cell]) << n;
        if (block < 3) {
          ASSERT_EQ(ep->GetValue(n), mfix::samples::DefaultValue(1, 0, 2, cell)) << n;
        } else {
          ASSERT_TRUE(std::isnan(ep->GetValue(n))) << n;
        }
      }
    }
  }
}

TEST(Values, CylinderVectorsAreCartesianInThePointsFrame) {
  struct Case {
    const char* coordinates;
    int32_t nx, ny, nz;
    bool turned;  // the points lie on cylinder radii
  } cases[] = {
      {"CYLINDRICAL", 5, 4, 6, true},  {"POLAR", 4, 4, 3, true},       {"cylindrical", 4, 4, 1, true},
      {"CARTESIAN", 5, 4, 3, false},   {"CYLINDRICAL", 5, 4, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coordinates) + " z=" + std::to_string(c.nz));
    ScratchDir dir;
    mfix::samples::RunParams run = LatticeRun({c.nx, c.ny, c.nz, c.coordinates}, {3});
    run.restart.widthsZ.clear();
    for (int32_t k = 0; k < c.nz; ++k) run.restart.widthsZ.push_back(0.4 + 0.3 * k);
    // Components of both signs and different sizes.
    run.value = [](int file, int scalar, int record, int cell) {
      const float v = mfix::samples::DefaultValue(file, scalar, record, cell) - 3100.0f;
      return scalar == 2 && cell % 2 == 1 ? -2 * v : v;
    };
    auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));
    const std::vector<int32_t> flags = mfix::samples::DefaultFlags(c.nx, c.ny, c.nz);
    for (int block = 0; block < 3; ++block) {
      SCOPED_TRACE(block);
      const std::vector<int> cells = CellsOfBlock(flags, c.nx, c.turned, block);
      auto gas = Vector(*reader, 1, block, "Gas Velocity");
      auto ug = Var(*reader, 1, block, "U_g");
      auto wg = Var(*reader, 1, block, "W_g");
      ASSERT_EQ(gas->GetNumberOfTuples(), static_cast<vtkIdType>(cells.size()));
      for (size_t n = 0; n < cells.size(); ++n) {
        const int cell = cells[n];
        const double u = run.value(3, 0, 1, cell), v = run.value(3, 1, 1, cell), w = run.value(3, 2, 1, cell);
        // Scalars stay as stored.
        ASSERT_EQ(ug->GetValue(n), static_cast<float>(u));
        ASSERT_EQ(wg->GetValue(n), static_cast<float>(w));
        ASSERT_EQ(gas->GetComponent(n, 1), v);
        if (!c.turned) {
          ASSERT_EQ(gas->GetComponent(n, 0), u);
          ASSERT_EQ(gas->GetComponent(n, 2), w);
          continue;
        }
        // Radial e_r = (cos a, 0, sin a) and angular e_a = (-sin a, 0, cos a)
        // at the angle a of the cell's centre, the first interior angular
        // face (k = 1) at angle 0.
        const int k = cell / (c.nx * c.ny);
        double a = -run.restart.widthsZ[0];
        for (int m = 0; m < k; ++m) a += run.restart.widthsZ[m];
        a += run.restart.widthsZ[k] / 2;
        const double tolerance = 2e-7 * (std::abs(u) + std::abs(w));
        ASSERT_NEAR(gas->GetComponent(n, 0), u * std::cos(a) - w * std::sin(a), tolerance) << n;
        ASSERT_NEAR(gas->GetComponent(n, 2), u * std::sin(a) + w * std::cos(a), tolerance) << n;
      }
    }
  }
}

// A name is looked up exactly, case included; a name the catalog does not
// hold as a variable of the kind asked for gives no array and one line, from
// the reader and through the host's database alike.
TEST(Values, NamesMatchExactlyAndOthersGiveNoArray) {
  ScratchDir dir;
  mfix::samples::RunParams run;
  run.restart.solidsPhaseCount = 2;
  run.files = {1, 3, 4};  // EP_g; U_g V_g W_g Gas Velocity; U_s_1 .. Solids_Velocity_1, U_s_2 .. Solids_Velocity_2
  const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
  const std::vector<int> fluid = FluidCells(mfix::samples::DefaultFlags(4, 5, 1));
  ASSERT_FALSE(fluid.empty());

  // Every way of asking the reader, or the host's database around the
  // plug-in's reader: Fluid, then Walls; the whole block, then one cell.
  const vtkIdType first = 0;
  auto askAll = [&](lumMFIXFileFormat* reader, lumDatabase* db, const char* name, bool vector) {
    std::vector<vtkSmartPointer<vtkDataArray>> got;
    auto take = [&](vtkDataArray* a) { got.push_back(vtkSmartPointer<vtkDataArray>::Take(a)); };
    for (int domain : {0, 3}) {
      if (reader != nullptr) {
        take(vector ? reader->GetVectorVar(1, domain, name) : reader->GetVar(1, domain, name));
        take(vector ? reader->GetVectorVarOnCells(1, domain, name, &first, 1)
                    : reader->GetVarOnCells(1, domain, name, &first, 1));
      } else {
        take(vector ? db->GetVectorVar(name, 1, domain) : db->GetVar(name, 1, domain));
        take(vector ? db->GetVectorVarOnCells(name, 1, domain, &first, 1)
                    : db->GetVarOnCells(name, 1, domain, &first, 1));
      }
    }
    return got;
  };

  struct Unknown {
    const char* name;
    bool vector;
    std::string says;
  } unknown[] = {
      {nullptr, false, "a variable was asked for without a name"},
      {nullptr, true, "a variable was asked for without a name"},
      {"", false, "no variable \"\""},
      {"ep_g", false, "no variable \"ep_g\""},
      {"EP_gg", false, "no variable \"EP_gg\""},
      {"gas velocity", true, "no variable \"gas velocity\""},
      {"Line\nbreak", false, "no variable \"Line\\x0abreak\""},
      {"Gas Velocity", false, "no scalar variable \"Gas Velocity\" (it is a vector)"},
      {"EP_g", true, "no vector variable \"EP_g\" (it is a scalar)"},
      {"U_s_1", true, "no vector variable \"U_s_1\" (it is a scalar)"},
  };
  for (const Unknown& u : unknown) {
    SCOPED_TRACE(u.says + (u.vector ? " (vector)" : ""));
    auto reader = Open(restart);
    std::unique_ptr<lumDatabase> db = testsupport::OpenThroughPlugin(restart);
    ASSERT_TRUE(db);
    for (bool direct : {true, false}) {
      SCOPED_TRACE(direct ? "reader" : "database");
      testing::internal::CaptureStderr();
      for (const auto& array : askAll(direct ? reader.get() : nullptr, db.get(), u.name, u.vector))
        EXPECT_EQ(array, nullptr);
      const std::vector<std::string> lines = testsupport::Lines(testing::internal::GetCapturedStderr());
      ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
      EXPECT_EQ(lines[0], restart + ": " + u.says);
    }
  }

  // The right names, silently: each value as written, a vector's components
  // from the scalars of its own file in front of it.
  struct Known {
    const char* name;
    int file, firstScalar;
    bool vector;
  } known[] = {{"EP_g", 1, 0, false}, {"Gas Velocity", 3, 0, true}, {"Solids_Velocity_2", 4, 3, true},
               {"W_s_2", 4, 5, false}};
  auto reader = Open(restart);
  std::unique_ptr<lumDatabase> db = testsupport::OpenThroughPlugin(restart);
  testing::internal::CaptureStderr();
  for (const Known& k : known) {
    SCOPED_TRACE(k.name);
    for (bool direct : {true, false}) {
      SCOPED_TRACE(direct ? "reader" : "database");
      const auto arrays = askAll(direct ? reader.get() : nullptr, db.get(), k.name, k.vector);
      for (size_t a = 0; a < arrays.size(); ++a) {
        SCOPED_TRACE(a);
        vtkDataArray* values = arrays[a];
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->GetNumberOfComponents(), k.vector ? 3 : 1);
        const bool walls = a >= 2, onCells = a % 2 == 1;
        if (!walls) {
          ASSERT_EQ(values->GetNumberOfTuples(), onCells ? 1 : static_cast<vtkIdType>(fluid.size()));
        }
        for (vtkIdType i = 0; i < values->GetNumberOfTuples(); ++i)
          for (int c = 0; c < values->GetNumberOfComponents(); ++c) {
            const double got = values->GetComponent(i, c);
            if (walls)
              ASSERT_TRUE(std::isnan(got)) << i;
            else
              ASSERT_EQ(got, mfix::samples::DefaultValue(k.file, k.firstScalar + c, 1, fluid[i])) << i;
          }
      }
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Values, TimeMapPicksTheRecordOfEachFile) {
  ScratchDir dir;
  mfix::samples::RunParams run;
  run.files = {1, 2};
  run.times = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  run.timesPerFile[2] = {0, 4.5f, 9};  // each state takes the record at or before its time
  auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));
  ASSERT_EQ(reader->GetTimestepCount(), 10);
  const std::vector<int32_t>& flags = reader->Header().cellFlags;
  const int expectedRecord[10] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2};
  // Inlet and Outlet follow the same time map as Fluid.
  for (int block = 0; block < 3; ++block) {
    const int first = CellsOfBlock(flags, reader->Header().cellsX, false, block)[0];
    for (int t = 0; t < 10; ++t) {
      EXPECT_EQ(Var(*reader, t, block, "P_g")->GetValue(0), mfix::samples::DefaultValue(2, 0, expectedRecord[t], first))
          << t;
      EXPECT_EQ(Var(*reader, t, block, "EP_g")->GetValue(0), mfix::samples::DefaultValue(1, 0, t, first)) << t;
    }
  }
  std::vector<double> times = {-1.0};
  reader->GetTimeValues(times);
  EXPECT_EQ(times, (std::vector<double>{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Values, WhatCannotBeReadIsNaNAndReportedOnce) {
  ScratchDir dir;
  mfix::samples::RunParams run = LatticeRun({20, 20, 1}, {1, 2, 3, 5});  // 400 cells: 4 records per array
  run.timesPerFile[5] = {};  // no time record at all
  const std::string res = mfix::samples::WriteRun(dir / "RUN", run);
  auto reader = Open(res);
  const vtkIdType fluid = Mesh(*reader, 0)->GetNumberOfCells();
  ASSERT_EQ(fluid, 18 * 18);
  ASSERT_EQ(reader->GetTimestepCount(), 3);

  // SP1 is cut inside the array of the last time record after the reader
  // indexed it; SP2 disappears, but the reader holds it open and reads on.
  const int64_t rpv = 4;
  const int64_t lastArray = 512 * (4 + (rpv + 1) * 2);
  fs::resize_file(mfix::samples::SpxPath(res, 1), static_cast<uintmax_t>(lastArray + 512 + 100));
  fs::remove(mfix::samples::SpxPath(res, 2));

  testing::internal::CaptureStderr();
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_EQ(NaNs(Var(*reader, 0, 0, "EP_g"), fluid), 0);
    const int cut = NaNs(Var(*reader, 2, 0, "EP_g"), fluid);
    EXPECT_GT(cut, 0);
    EXPECT_LT(cut, fluid);
    EXPECT_EQ(NaNs(Var(*reader, 1, 0, "P_g"), fluid), 0);
    EXPECT_EQ(NaNs(Var(*reader, 0, 0, "ROP_s_1"), fluid), fluid);
    EXPECT_EQ(NaNs(Var(*reader, 3, 0, "EP_g"), fluid), fluid);
    EXPECT_EQ(NaNs(Var(*reader, -1, 0, "EP_g"), fluid), fluid);
    EXPECT_EQ(NaNs(Vector(*reader, 0, 0, "Gas Velocity"), fluid), 0);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(err.substr(start, end - start));
  // One line per file and problem, not one per request.
  EXPECT_EQ(lines.size(), 4u) << err;
  auto mentions = [&](const std::string& file, const std::string& what) {
    for (const auto& l : lines)
      if (l.find(file) != std::string::npos && l.find(what) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(mentions("RUN.SP1", "ends inside")) << err;
  EXPECT_TRUE(mentions("RUN.SP5", "no time record")) << err;
  EXPECT_TRUE(mentions("RUN.RES", "no time state 3")) << err;
  EXPECT_TRUE(mentions("RUN.RES", "no time state -1")) << err;
}

TEST(Values, AReaderMadeFromARestartFileAloneHasNoData) {
  ScratchDir dir;
  mfix::samples::WriteRestart(dir / "ONLY.RES", mfix::samples::RestartParams{});
  auto reader = Open(dir / "ONLY.RES");
  EXPECT_EQ(reader->GetTimestepCount(), 0);
  std::vector<double> times;
  reader->GetTimeValues(times);
  EXPECT_TRUE(times.empty());
  EXPECT_STREQ(reader->GetFormatName(), "MFIX");
}

}  // namespace

namespace {

// The bits of every value, NaN included.
std::vector<uint32_t> Bits(vtkDataArray* a) {
  std::vector<uint32_t> bits;
  auto* f = vtkFloatArray::SafeDownCast(a);
  if (f == nullptr) return bits;
  for (vtkIdType i = 0; i < f->GetNumberOfValues(); ++i) {
    const float v = f->GetValue(i);
    uint32_t w;
    std::memcpy(&w, &v, 4);
    bits.push_back(w);
  }
  return bits;
}

// The tuples of `whole` for `ids`, picked here.
std::vector<uint32_t> Picked(vtkDataArray* whole, const std::vector<vtkIdType>& ids) {
  const std::vector<uint32_t> all = Bits(whole);
  const int n = whole->GetNumberOfComponents();
  std::vector<uint32_t> out;
  for (vtkIdType id : ids)
    for (int c = 0; c < n; ++c) out.push_back(all[static_cast<size_t>(id * n + c)]);
  return out;
}

}  // namespace

// A stretch of a block's cells through the plug-in's ValuesInto request,
// as bits; the answer must be the caller's own memory.
std::vector<uint32_t> StretchBits(lumMFIXFileFormat& reader, int t, int block, const char* name, int64_t first,
                                  int64_t cells, int components) {
  // Room for one value more: a stretch of no cells still has somewhere to go.
  std::vector<float> out(static_cast<size_t>(cells * components) + 1, 12345.0f);
  lum::ValuesInto request;
  request.firstCell = first;
  request.cells = cells;
  request.out = out.data();
  lumDestructorFunction destructor = nullptr;
  EXPECT_EQ(reader.GetAuxiliaryData(name, t, block, lum::AUXILIARY_DATA_VALUES_INTO, &request, destructor),
            static_cast<void*>(out.data()));
  EXPECT_EQ(destructor, nullptr);
  EXPECT_EQ(out.back(), 12345.0f);  // nothing written past the stretch
  std::vector<uint32_t> bits(out.size() - 1);
  if (!bits.empty()) std::memcpy(bits.data(), out.data(), bits.size() * sizeof(float));
  return bits;
}

TEST(Values, ChosenCellsGetTheWholeArraysValuesBitForBit) {
  // A box deep enough that one selection's stretches lie far apart in the
  // arrays, a 2-D bed with flags of every class, a cylinder with wedges at
  // the axis and vectors turned per angular layer; the last has its first
  // result file cut short inside the last time state after opening.
  struct Case {
    const char* name;
    const char* coordinates;
    int32_t nx, ny, nz;
    bool cutShort;
  } cases[] = {{"box", "CARTESIAN", 20, 20, 30, false},
               {"bed", "CARTESIAN", 10, 30, 1, false},
               {"cylinder", "CYLINDRICAL", 6, 5, 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    mfix::samples::RunParams run = LatticeRun({c.nx, c.ny, c.nz, c.coordinates}, {1, 3});
    run.restart.widthsZ.clear();
    for (int32_t k = 0; k < c.nz; ++k) run.restart.widthsZ.push_back(c.nz > 1 && c.cutShort ? 0.2 + 0.1 * k : 0.25);
    std::vector<int32_t> flags = run.restart.flags;
    if (c.nz == 1) {
      const int32_t cycle[] = {1, 9, 10, 0, -1, 100, 12, 1, 31, 106, 1, 20, 11, 107, 101};
      for (size_t i = 0; i < flags.size(); ++i) flags[i] = cycle[i % std::size(cycle)];
    }
    run.restart.flags = flags;
    run.value = [](int file, int scalar, int record, int cell) {
      const float v = mfix::samples::DefaultValue(file, scalar, record, cell) - 2000.0f;
      return cell % 7 == 3 ? kMarker : scalar == 2 && cell % 2 == 1 ? -2 * v : v;
    };
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", run);
    testing::internal::CaptureStderr();
    auto reader = Open(restart);
    if (c.cutShort) {
      // After opening: the reads themselves find the end.
      const std::string sp1 = mfix::samples::SpxPath(restart, 1);
      fs::resize_file(sp1, fs::file_size(sp1) - 512);
    }

    for (int block = 0; block < 4; ++block) {
      SCOPED_TRACE(block);
      const vtkIdType n = Mesh(*reader, block)->GetNumberOfCells();
      if (n == 0) continue;
      // In order, all; every third backwards with repeats; spread over the
      // first and last cells; one cell; none.
      std::vector<std::vector<vtkIdType>> selections(5);
      for (vtkIdType i = 0; i < n; ++i) selections[0].push_back(i);
      for (vtkIdType i = n - 1; i >= 0; i -= 3) selections[1].insert(selections[1].end(), {i, i, n - 1 - i});
      for (vtkIdType i = 0; i < std::min<vtkIdType>(n, 40); ++i) selections[2].insert(selections[2].end(), {i, n - 1 - i});
      std::sort(selections[2].begin(), selections[2].end());
      selections[3] = {n / 2};
      for (int t : {0, 2, 7}) {
        SCOPED_TRACE(t);
        auto wholeScalar = Var(*reader, t, block, "EP_g");
        auto wholeVector = Vector(*reader, t, block, "Gas Velocity");
        for (size_t s = 0; s < selections.size(); ++s) {
          SCOPED_TRACE(s);
          const std::vector<vtkIdType>& ids = selections[s];
          const auto count = static_cast<vtkIdType>(ids.size());
          auto scalar = vtkSmartPointer<vtkDataArray>::Take(reader->GetVarOnCells(t, block, "EP_g", ids.data(), count));
          auto vector =
              vtkSmartPointer<vtkDataArray>::Take(reader->GetVectorVarOnCells(t, block, "Gas Velocity", ids.data(), count));
          // The base class's way: the whole array, picked.
          auto picked = vtkSmartPointer<vtkDataArray>::Take(
              reader->lumMTMDFileFormat::GetVectorVarOnCells(t, block, "Gas Velocity", ids.data(), count));
          ASSERT_EQ(scalar->GetNumberOfComponents(), 1);
          ASSERT_EQ(scalar->GetNumberOfTuples(), count);
          ASSERT_EQ(vector->GetNumberOfComponents(), 3);
          ASSERT_EQ(vector->GetNumberOfTuples(), count);
          EXPECT_EQ(Bits(scalar), Picked(wholeScalar, ids));
          EXPECT_EQ(Bits(vector), Picked(wholeVector, ids));
          EXPECT_EQ(Bits(picked), Picked(wholeVector, ids));
        }
        // Stretches into the caller's memory: all, one from a third of the
        // way on, the last cell, none.
        const std::pair<vtkIdType, vtkIdType> stretches[] = {{0, n}, {n / 3, std::max<vtkIdType>(n / 4, 1)}, {n - 1, 1}, {n, 0}};
        for (const auto& [first, cells] : stretches) {
          SCOPED_TRACE("cells " + std::to_string(first) + " + " + std::to_string(cells));
          std::vector<vtkIdType> ids;
          for (vtkIdType i = first; i < first + cells; ++i) ids.push_back(i);
          EXPECT_EQ(StretchBits(*reader, t, block, "EP_g", first, cells, 1), Picked(wholeScalar, ids));
          EXPECT_EQ(StretchBits(*reader, t, block, "Gas Velocity", first, cells, 3), Picked(wholeVector, ids));
        }
      }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // A short file and a state the run lacks are reported as the whole
    // arrays report them.
    if (c.cutShort) {
      EXPECT_NE(err.find("RUN.SP1: ends inside a variable array"), std::string::npos) << err;
    }
    EXPECT_NE(err.find("no time state 7"), std::string::npos) << err;
  }
}

TEST(Values, ChosenCellsOutsideTheBlockGiveAnEmptyArrayAndOneLine) {
  ScratchDir dir;
  const mfix::samples::RunParams run = LatticeRun({5, 6, 4}, {1, 3});
  auto reader = Open(mfix::samples::WriteRun(dir / "RUN", run));
  for (int block : {0, 3}) {
    SCOPED_TRACE(block);
    const vtkIdType n = Mesh(*reader, block)->GetNumberOfCells();
    const std::vector<std::vector<vtkIdType>> bad = {{0, n}, {-1}, {n - 1, n + 1000000}};
    for (const auto& ids : bad) {
      const auto count = static_cast<vtkIdType>(ids.size());
      testing::internal::CaptureStderr();
      auto scalar = vtkSmartPointer<vtkDataArray>::Take(reader->GetVarOnCells(1, block, "EP_g", ids.data(), count));
      auto vector =
          vtkSmartPointer<vtkDataArray>::Take(reader->GetVectorVarOnCells(1, block, "Gas Velocity", ids.data(), count));
      auto picked =
          vtkSmartPointer<vtkDataArray>::Take(reader->lumMTMDFileFormat::GetVarOnCells(1, block, "EP_g", ids.data(), count));
      const auto lines = testsupport::Lines(testing::internal::GetCapturedStderr());
      ASSERT_NE(scalar, nullptr);
      ASSERT_NE(vector, nullptr);
      ASSERT_NE(picked, nullptr);
      EXPECT_EQ(scalar->GetNumberOfTuples(), 0);
      EXPECT_EQ(vector->GetNumberOfTuples(), 0);
      EXPECT_EQ(vector->GetNumberOfComponents(), 3);
      EXPECT_EQ(picked->GetNumberOfTuples(), 0);
      ASSERT_EQ(lines.size(), 2u);  // one for each variable
      EXPECT_NE(lines[0].find("RUN.RES: variable EP_g asked for cell " + std::to_string(ids.back()) + " of block " +
                                std::to_string(block)),
                std::string::npos)
          << lines[0];
      EXPECT_NE(lines[0].find("which has " + std::to_string(n) + " cells"), std::string::npos) << lines[0];
    }
  }
  // Stretches into the caller's memory outside the block, or with nowhere
  // to go: no answer, and a line naming the variable and the block.
  {
    const vtkIdType n = Mesh(*reader, 0)->GetNumberOfCells();
    std::vector<float> room(16);
    struct Bad {
      int64_t first, cells;
      float* out;
    } bad[] = {{-1, 2, room.data()}, {n - 1, 2, room.data()}, {0, -1, room.data()}, {n + 1, 0, room.data()}, {0, 1, nullptr}};
    for (const Bad& b : bad) {
      lum::ValuesInto request;
      request.firstCell = b.first;
      request.cells = b.cells;
      request.out = b.out;
      lumDestructorFunction destructor = nullptr;
      testing::internal::CaptureStderr();
      EXPECT_EQ(reader->GetAuxiliaryData("EP_g", 1, 0, lum::AUXILIARY_DATA_VALUES_INTO, &request, destructor), nullptr);
      const auto lines = testsupport::Lines(testing::internal::GetCapturedStderr());
      ASSERT_EQ(lines.size(), 1u) << b.first;
      EXPECT_NE(lines[0].find("RUN.RES: variable EP_g asked for cells"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("which has " + std::to_string(n) + " cells"), std::string::npos) << lines[0];
    }
    lum::ValuesInto request;
    request.cells = 1;
    request.out = room.data();
    lumDestructorFunction destructor = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader->GetAuxiliaryData("NOPE", 1, 0, lum::AUXILIARY_DATA_VALUES_INTO, &request, destructor), nullptr);
    EXPECT_EQ(reader->GetAuxiliaryData(nullptr, 1, 0, lum::AUXILIARY_DATA_VALUES_INTO, &request, destructor), nullptr);
    request.firstCell = -5;  // and no name either
    EXPECT_EQ(reader->GetAuxiliaryData(nullptr, 1, 0, lum::AUXILIARY_DATA_VALUES_INTO, &request, destructor), nullptr);
    EXPECT_EQ(reader->GetAuxiliaryData("EP_g", 1, 0, lum::AUXILIARY_DATA_VALUES_INTO, nullptr, destructor), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no variable"), std::string::npos);
  }
  // No list at all for some cells, and a count below zero.
  testing::internal::CaptureStderr();
  auto none = vtkSmartPointer<vtkDataArray>::Take(reader->GetVarOnCells(1, 0, "EP_g", nullptr, 3));
  const vtkIdType one = 0;
  auto negative = vtkSmartPointer<vtkDataArray>::Take(reader->GetVectorVarOnCells(1, 0, "Gas Velocity", &one, -2));
  auto pickedNegative =
      vtkSmartPointer<vtkDataArray>::Take(reader->lumMTMDFileFormat::GetVarOnCells(1, 0, "EP_g", &one, -2));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(none->GetNumberOfTuples(), 0);
  EXPECT_EQ(negative->GetNumberOfTuples(), 0);
  EXPECT_EQ(pickedNegative->GetNumberOfTuples(), 0);
  EXPECT_NE(err.find("no cell list"), std::string::npos) << err;
  EXPECT_NE(err.find("asked for -2 cells"), std::string::npos) << err;
}
