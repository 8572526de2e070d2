// What the reader hands the host: metadata, block grids and variable values.

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "lumDatabaseMetaData.h"
#include "lumMFIXFileFormat.h"
#include "mfix_writer.h"
#include "support.h"

namespace {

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
  mfixtest::RunParams run;
  run.files = {1, 2, 3};
  auto reader = Open(mfixtest::WriteRun(dir / "RUN", run));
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
  mfixtest::RunParams run;
  run.files = {};
  auto reader = Open(mfixtest::WriteRun(dir / "RUN", run));
  lumDatabaseMetaData md;
  reader->PopulateDatabaseMetaData(&md, 0);
  EXPECT_EQ(md.GetNumMeshes(), 1);
  EXPECT_EQ(md.GetMesh(0).blockNames.size(), 4u);
  EXPECT_TRUE(md.GetVariableOrder().empty());
  EXPECT_EQ(reader->GetTimestepCount(), 0);
  // With nothing to read, the values of every Fluid cell are missing.
  auto values = Var(*reader, 0, 0, "EP_g");
  ASSERT_EQ(values->GetNumberOfTuples(), Mesh(*reader, 0)->GetNumberOfCells());
  for (vtkIdType i = 0; i < values->GetNumberOfTuples(); ++i) EXPECT_TRUE(std::isnan(values->GetValue(i)));
}

TEST(Meshes, BlocksAreSharedCopiesThatOutliveTheReader) {
  ScratchDir dir;
  mfixtest::RunParams run;
  run.restart.cellsX = 5;
  run.restart.cellsY = 6;
  run.restart.cellsZ = 4;
  run.files = {1};
  auto reader = Open(mfixtest::WriteRun(dir / "RUN", run));

  // Default flags: faces i and k are walls, j = 0 inlet, j = last outlet.
  const vtkIdType expected[4] = {3 * 4 * 2, 3 * 2, 3 * 2, 5 * 6 * 4 - 3 * 4 * 2 - 2 * 3 * 2};
  for (int d = 0; d < 4; ++d) EXPECT_EQ(Mesh(*reader, d)->GetNumberOfCells(), expected[d]) << d;
  for (int d : {3, 4, 99, -1}) {
    auto walls = Mesh(*reader, d);
    EXPECT_EQ(walls->GetCells(), reader->StoredGrid(3)->GetCells()) << d;
  }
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

TEST(Values, FluidValuesFollowTheFluidCells) {
  // cellTotal 300 (two full records and 44 values) and 256 (exactly two).
  struct Case {
    int32_t nx, ny;
  } cases[] = {{10, 30}, {16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nx * c.ny);
    ScratchDir dir;
    mfixtest::RunParams run;
    run.restart.cellsX = c.nx;
    run.restart.cellsY = c.ny;
    // Flags in every class, and fluid flags below 0 and at 9.
    std::vector<int32_t> flags(static_cast<size_t>(c.nx * c.ny));
    const int32_t cycle[] = {1, 9, 10, 0, -1, 100, 12, 1, 31, 1, 20};
    for (size_t i = 0; i < flags.size(); ++i) flags[i] = cycle[i % 11];
    run.restart.flags = flags;
    run.files = {1, 3};
    auto reader = Open(mfixtest::WriteRun(dir / "RUN", run));
    const std::vector<int> fluid = FluidCells(flags);
    ASSERT_EQ(Mesh(*reader, 0)->GetNumberOfCells(), static_cast<vtkIdType>(fluid.size()));

    for (int t = 0; t < 3; ++t) {
      auto ep = Var(*reader, t, 0, "EP_g");
      ASSERT_EQ(ep->GetNumberOfComponents(), 1);
      ASSERT_EQ(ep->GetNumberOfTuples(), static_cast<vtkIdType>(fluid.size()));
      for (size_t k = 0; k < fluid.size(); ++k)
        ASSERT_EQ(ep->GetValue(k), mfixtest::DefaultValue(1, 0, t, fluid[k])) << k;

      // Each component of the vector comes from its own array.
      auto gas = Vector(*reader, t, 0, "Gas Velocity");
      ASSERT_EQ(gas->GetNumberOfComponents(), 3);
      ASSERT_EQ(gas->GetNumberOfTuples(), static_cast<vtkIdType>(fluid.size()));
      auto vg = Var(*reader, t, 0, "V_g");
      for (size_t k = 0; k < fluid.size(); ++k) {
        for (int comp = 0; comp < 3; ++comp)
          ASSERT_EQ(gas->GetComponent(k, comp), mfixtest::DefaultValue(3, comp, t, fluid[k])) << k;
        ASSERT_EQ(vg->GetValue(k), gas->GetComponent(k, 1));
      }
    }
    // Other blocks: one zero per cell (or tuple), whatever the name and time.
    for (int d : {1, 2, 3, 7, -2}) {
      const vtkIdType cells = Mesh(*reader, d)->GetNumberOfCells();
      auto zeros = Var(*reader, 99, d, "no such name");
      auto zeroVectors = Vector(*reader, 1, d, "Gas Velocity");
      ASSERT_EQ(zeros->GetNumberOfTuples(), cells);
      ASSERT_EQ(zeroVectors->GetNumberOfTuples(), cells);
      ASSERT_EQ(zeroVectors->GetNumberOfComponents(), 3);
      for (vtkIdType i = 0; i < cells; ++i) {
        ASSERT_EQ(zeros->GetValue(i), 0.0f);
        for (int comp = 0; comp < 3; ++comp) ASSERT_EQ(zeroVectors->GetComponent(i, comp), 0.0);
      }
    }
  }
}

TEST(Values, NamesMatchExactlyAndTheLastMatchWins) {
  ScratchDir dir;
  mfixtest::RunParams run;
  run.files = {1, 2};
  auto reader = Open(mfixtest::WriteRun(dir / "RUN", run));
  const std::vector<int> fluid = FluidCells(reader->Header().cellFlags);
  // An unmatched name (here the lower-case one) is served as the first entry.
  auto lower = Var(*reader, 1, 0, "ep_g");
  auto pstar = Var(*reader, 1, 0, "P_star");
  ASSERT_EQ(lower->GetNumberOfTuples(), static_cast<vtkIdType>(fluid.size()));
  EXPECT_EQ(lower->GetValue(0), mfixtest::DefaultValue(1, 0, 1, fluid[0]));
  EXPECT_EQ(pstar->GetValue(0), mfixtest::DefaultValue(2, 1, 1, fluid[0]));
}

TEST(Values, TimeMapPicksTheRecordOfEachFile) {
  ScratchDir dir;
  mfixtest::RunParams run;
  run.files = {1, 2};
  run.times = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  run.timesPerFile[2] = {0, 4.5f, 9};  // 3 records for 10 states: 1,1,1,2,2,2,3,3,3,3
  auto reader = Open(mfixtest::WriteRun(dir / "RUN", run));
  ASSERT_EQ(reader->GetTimestepCount(), 10);
  const int first = FluidCells(reader->Header().cellFlags)[0];
  const int expectedRecord[10] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 2};
  for (int t = 0; t < 10; ++t) {
    EXPECT_EQ(Var(*reader, t, 0, "P_g")->GetValue(0), mfixtest::DefaultValue(2, 0, expectedRecord[t], first)) << t;
    EXPECT_EQ(Var(*reader, t, 0, "EP_g")->GetValue(0), mfixtest::DefaultValue(1, 0, t, first)) << t;
  }
  std::vector<double> times = {-1.0};
  reader->GetTimeValues(times);
  EXPECT_EQ(times, (std::vector<double>{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Counts every NaN and checks the array length.
int NaNs(vtkFloatArray* a, vtkIdType tuples) {
  EXPECT_EQ(a->GetNumberOfTuples(), tuples);
  int n = 0;
  for (vtkIdType i = 0; i < a->GetNumberOfValues(); ++i) n += std::isnan(a->GetValue(i)) ? 1 : 0;
  return n;
}

TEST(Values, WhatCannotBeReadIsNaNAndReportedOnce) {
  ScratchDir dir;
  mfixtest::RunParams run;
  run.restart.cellsX = 20;
  run.restart.cellsY = 20;  // 400 cells: 4 records per array
  run.files = {1, 2, 3, 5};
  run.timesPerFile[5] = {};  // no time record at all
  const std::string res = mfixtest::WriteRun(dir / "RUN", run);
  auto reader = Open(res);
  const vtkIdType fluid = Mesh(*reader, 0)->GetNumberOfCells();
  ASSERT_EQ(fluid, 18 * 18);
  ASSERT_EQ(reader->GetTimestepCount(), 3);

  // SP1 is cut inside the array of the last time record after the reader
  // indexed it; SP2 disappears.
  const int64_t rpv = 4;
  const int64_t lastArray = 512 * (4 + (rpv + 1) * 2);
  fs::resize_file(mfixtest::SpxPath(res, 1), static_cast<uintmax_t>(lastArray + 512 + 100));
  fs::remove(mfixtest::SpxPath(res, 2));

  testing::internal::CaptureStderr();
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_EQ(NaNs(Var(*reader, 0, 0, "EP_g"), fluid), 0);
    const int cut = NaNs(Var(*reader, 2, 0, "EP_g"), fluid);
    EXPECT_GT(cut, 0);
    EXPECT_LT(cut, fluid);
    EXPECT_EQ(NaNs(Var(*reader, 1, 0, "P_g"), fluid), fluid);
    EXPECT_EQ(NaNs(Var(*reader, 0, 0, "ROP_s_1"), fluid), fluid);
    EXPECT_EQ(NaNs(Var(*reader, 3, 0, "EP_g"), fluid), fluid);
    EXPECT_EQ(NaNs(Var(*reader, -1, 0, "EP_g"), fluid), fluid);
    // No three components in front of position 0.
    EXPECT_EQ(NaNs(Vector(*reader, 0, 0, "no such vector"), fluid), 3 * fluid);
    EXPECT_EQ(NaNs(Vector(*reader, 0, 0, "Gas Velocity"), fluid), 0);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(err.substr(start, end - start));
  // One line per file and problem, not one per request.
  EXPECT_EQ(lines.size(), 5u) << err;
  auto mentions = [&](const std::string& file, const std::string& what) {
    for (const auto& l : lines)
      if (l.find(file) != std::string::npos && l.find(what) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(mentions("RUN.SP1", "ends inside")) << err;
  EXPECT_TRUE(mentions("RUN.SP2", "could not open")) << err;
  EXPECT_TRUE(mentions("RUN.SP5", "no time record")) << err;
  EXPECT_TRUE(mentions("RUN.RES", "no time state 3")) << err;
  EXPECT_TRUE(mentions("RUN.RES", "no time state -1")) << err;
}

TEST(Values, AReaderMadeFromARestartFileAloneHasNoData) {
  ScratchDir dir;
  mfixtest::WriteRestart(dir / "ONLY.RES", mfixtest::RestartParams{});
  auto reader = Open(dir / "ONLY.RES");
  EXPECT_EQ(reader->GetTimestepCount(), 0);
  std::vector<double> times;
  reader->GetTimeValues(times);
  EXPECT_TRUE(times.empty());
  EXPECT_STREQ(reader->GetFormatName(), "MFIX");
}

}  // namespace
