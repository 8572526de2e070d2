// Runs written by MFIX itself, opened through the plug-in: cells per block
// against the flags MFIX wrote, and Fluid values against MFIX's own VTK
// output of the same cells at the same times.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkSmartPointer.h>

#ifdef MFIX_HAVE_IOXML
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridReader.h>
#endif

#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"
#include "support.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using testsupport::kRealRuns;
using testsupport::ReadTruth;
using testsupport::RealRun;

std::unique_ptr<lumDatabase> OpenThroughPlugin(const std::string& path) {
  static testsupport::LoadedPlugin plugin;
  std::unique_ptr<MDServerDatabasePluginInfo> info(plugin.MDServerInfo());
  const char* names[] = {path.c_str()};
  return std::unique_ptr<lumDatabase>(info->CreateDatabase(names, 1, 0));
}

template <typename T>
vtkSmartPointer<T> Take(vtkObjectBase* object) {
  return vtkSmartPointer<T>::Take(T::SafeDownCast(object));
}

TEST(RealRuns, CellsPerBlockFollowTheFlags) {
  SKIP_WITHOUT_REAL_RUNS();
  for (const RealRun& run : kRealRuns) {
    SCOPED_TRACE(run.name);
    const fs::path dir = testsupport::RealRunsDir() / run.folder;
    const json truth = ReadTruth(dir);
    auto db = OpenThroughPlugin((dir / (std::string(run.name) + ".RES")).string());
    ASSERT_TRUE(db);
    vtkIdType expected[4] = {0, 0, 0, 0};
    for (const auto& [flag, count] : truth["RES"]["FLAG_counts"].items()) {
      const int f = std::stoi(flag);
      const int block = f < 10 ? 0 : (f == 10 || f == 20) ? 1 : (f == 11 || f == 21 || f == 31) ? 2 : f >= 100 ? 3 : -1;
      if (block >= 0) expected[block] += count.get<vtkIdType>();
    }
    for (int block = 0; block < 4; ++block) {
      auto mesh = Take<vtkDataSet>(db->GetMesh("Mesh", 0, block));
      EXPECT_EQ(mesh->GetNumberOfCells(), expected[block]) << block;
    }
    EXPECT_EQ(db->GetNTimesteps(), truth["SPx"]["SP1"]["n_time_records_(A-4)/B"].get<int>());
    const std::vector<double> times = db->GetTimes();
    const auto& sp1 = truth["SPx"]["SP1"]["times_float32"];
    ASSERT_EQ(times.size(), sp1.size());
    for (size_t t = 0; t < times.size(); ++t) EXPECT_EQ(static_cast<float>(times[t]), sp1[t].get<float>()) << t;
  }
}

#ifdef MFIX_HAVE_IOXML
// MFIX's VTK cells are its fluid cells ordered by its internal index
// IJK = J + (I-1)*JMAX2 + (K-1)*JMAX2*IMAX2 (J fastest); the SPx files and the
// plug-in's Fluid block go I fastest. Returns, for each VTK cell, its position
// among the Fluid cells: the rank of its I-fastest index.
std::vector<vtkIdType> FluidRankOfVtkCells(vtkDataArray* ijk, long imax2, long jmax2) {
  std::vector<long> io;
  for (vtkIdType c = 0; c < ijk->GetNumberOfTuples(); ++c) {
    const long internal = std::lround(ijk->GetTuple1(c)) - 1;
    const long j = internal % jmax2, i = (internal / jmax2) % imax2, k = internal / (jmax2 * imax2);
    io.push_back(i + imax2 * j + imax2 * jmax2 * k);
  }
  std::vector<long> sorted = io;
  std::sort(sorted.begin(), sorted.end());
  std::vector<vtkIdType> rank;
  for (long index : io) rank.push_back(std::lower_bound(sorted.begin(), sorted.end(), index) - sorted.begin());
  return rank;
}

TEST(RealRuns, FluidValuesEqualTheSimulatorsOwnVtkOutput) {
  SKIP_WITHOUT_REAL_RUNS();
  // Plug-in variable, MFIX's VTK array, components.
  const std::vector<std::tuple<std::string, std::string, int>> pairs = {
      {"EP_g", "EP_G", 1},
      {"P_g", "P_G", 1},
      {"P_star", "P_STAR", 1},
      {"Gas Velocity", "Gas_Velocity", 3},
      {"Solids_Velocity_1", "Solids_Velocity_1", 3},
      {"ROP_s_1", "Solids_bulk_density_1", 1},
      {"Solids_Velocity_2", "Solids_Velocity_2", 3},
      {"ROP_s_2", "Solids_bulk_density_2", 1},
  };
  for (const RealRun& run : kRealRuns) {
    SCOPED_TRACE(run.name);
    const fs::path dir = testsupport::RealRunsDir() / run.folder;
    const json truth = ReadTruth(dir);
    const int imax2 = truth["RES"]["IMAX2"], jmax2 = truth["RES"]["JMAX2"];
    auto db = OpenThroughPlugin((dir / (std::string(run.name) + ".RES")).string());
    ASSERT_TRUE(db);
    const lumDatabaseMetaData* md = db->GetMetaData(0);
    std::map<std::string, bool> offered;
    for (const auto& ref : md->GetVariableOrder()) offered[md->GetVariableName(ref)] = true;

    const int states = db->GetNTimesteps();
    const std::vector<int> checkStates = {0, states / 2, states - 1};
    int compared = 0;
    for (int t : checkStates) {
      char name[64];
      std::snprintf(name, sizeof name, "%s_%04d.vtu", run.name, t);
      vtkNew<vtkXMLUnstructuredGridReader> vtu;
      vtu->SetFileName((dir / "vtk" / "VTU" / name).string().c_str());
      vtu->Update();
      vtkUnstructuredGrid* out = vtu->GetOutput();
      ASSERT_GT(out->GetNumberOfCells(), 0) << name;
      vtkDataArray* ijk = out->GetCellData()->GetArray("IJK");
      ASSERT_NE(ijk, nullptr);
      auto fluid = Take<vtkDataSet>(db->GetMesh("Mesh", t, 0));
      ASSERT_EQ(fluid->GetNumberOfCells(), out->GetNumberOfCells());

      const std::vector<vtkIdType> rank = FluidRankOfVtkCells(ijk, imax2, jmax2);

      for (const auto& [ours, theirs, components] : pairs) {
        vtkDataArray* reference = out->GetCellData()->GetArray(theirs.c_str());
        if (reference == nullptr) continue;
        ASSERT_TRUE(offered[ours]) << ours;
        auto values = Take<vtkDataArray>(components == 1 ? db->GetVar(ours.c_str(), t, 0)
                                                          : db->GetVectorVar(ours.c_str(), t, 0));
        ASSERT_EQ(values->GetNumberOfComponents(), components);
        ASSERT_EQ(values->GetNumberOfTuples(), out->GetNumberOfCells());
        for (vtkIdType c = 0; c < out->GetNumberOfCells(); ++c)
          for (int comp = 0; comp < components; ++comp)
            ASSERT_EQ(static_cast<float>(values->GetComponent(rank[c], comp)),
                      static_cast<float>(reference->GetComponent(c, comp)))
                << ours << " state " << t << " cell " << c;
        ++compared;
      }
    }
    EXPECT_GE(compared, 3 * 6);
  }
}
#endif

}  // namespace
