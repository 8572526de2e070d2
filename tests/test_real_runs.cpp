// Runs written by MFIX itself, opened through the plug-in: cells per block
// against the flags MFIX wrote, cell volumes against the widths, boundary
// values against the words of the SPx files, and Fluid values against
// MFIX's own VTK output of the same cells at the same times.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vtkCell.h>
#include <vtkCellData.h>
#include <vtkCellSizeFilter.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#ifdef MFIX_HAVE_IOXML
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridReader.h>
#endif

#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"
#include "mfixdb_runner.h"
#include "support.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using testsupport::kRealRuns;
using testsupport::ReadTruth;
using testsupport::RealRun;

using testsupport::OpenThroughPlugin;
#ifdef MFIXDB_PATH
using testsupport::Describe;
using testsupport::Mfixdb;
using testsupport::Outcome;
#endif

// Wraps an object returned by GetMesh, GetVar or GetVectorVar in a smart pointer that takes over
// the reference the call handed out, without adding one, so it is released when the pointer goes
// out of scope. SafeDownCast yields null for a null object or one that is not a T.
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
    // Sums the stored flag counts by block, so several flags can feed one block and a block whose
    // flags never occur expects zero cells.
    vtkIdType expected[4] = {0, 0, 0, 0};
    for (const auto& [flag, count] : truth["RES"]["FLAG_counts"].items()) {
      // JSON object keys are strings, so the flag is parsed back to a number before it is sorted
      // into a block.
      const int f = std::stoi(flag);
      // The tests run in order: anything below 10 is block 0, 10 and 20 are block 1, 11, 21 and 31
      // are block 2, and 100 upwards is block 3. A flag outside these sets, such as 30, gives -1
      // and is counted nowhere, so its cells must not turn up in any of the four meshes.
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
    // The reference times are single precision while the plug-in returns doubles. Narrowing to
    // float first allows an exact comparison with no tolerance.
    for (size_t t = 0; t < times.size(); ++t) EXPECT_EQ(static_cast<float>(times[t]), sp1[t].get<float>()) << t;
  }
}

// The big-endian single real at byte `at` of a file, read on its own.
float StoredWord(const fs::path& file, int64_t at) {
  // Opens the file afresh for each word, independently of the plug-in's own reader. If the open or
  // the read fails, the buffer keeps its zeros and the result is 0.
  std::ifstream in(file, std::ios::binary);
  in.seekg(at);
  unsigned char b[4] = {0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(b), 4);
  // Builds the word from its most significant byte down, so the result does not depend on the byte
  // order of the machine. The bytes 3F 80 00 00 give 0x3F800000, which is 1.0f.
  const uint32_t bits = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  float v;
  // Copies the bit pattern into the float; a numeric conversion would turn 0x3F800000 into about
  // 1.07e9 instead of 1.
  std::memcpy(&v, &bits, 4);
  return v;
}

// A block's I, J, K and FLAG cell arrays.
struct IndexArrays {
  // These pointers are borrowed from the mesh's cell data and hold no reference, so the mesh must
  // outlive this object.
  vtkDataArray* i = nullptr;
  vtkDataArray* j = nullptr;
  vtkDataArray* k = nullptr;
  vtkDataArray* flag = nullptr;
  explicit IndexArrays(vtkDataSet* mesh)
      : i(mesh->GetCellData()->GetArray("I")),
        j(mesh->GetCellData()->GetArray("J")),
        k(mesh->GetCellData()->GetArray("K")),
        flag(mesh->GetCellData()->GetArray("FLAG")) {}
  // GetArray returns null for a name the mesh does not carry, so callers check this before they
  // read a tuple.
  bool ok() const { return i && j && k && flag; }
};

TEST(RealRuns, CellsHavePositiveVolumeAndFillTheBed) {
  SKIP_WITHOUT_REAL_RUNS();
  for (const RealRun& run : kRealRuns) {
    SCOPED_TRACE(run.name);
    const fs::path dir = testsupport::RealRunsDir() / run.folder;
    const json truth = ReadTruth(dir);
    // The widths are indexed from zero along each axis, one entry per lattice cell, while the I, J
    // and K arrays count from one.
    const auto dx = truth["RES"]["DX"].get<std::vector<double>>(), dy = truth["RES"]["DY"].get<std::vector<double>>(),
               dz = truth["RES"]["DZ"].get<std::vector<double>>();
    // With a single K layer the cells are measured by area, and the K width is left out of the
    // expected size.
    const bool flat = truth["RES"]["KMAX2"].get<int>() == 1;
    auto db = OpenThroughPlugin((dir / (std::string(run.name) + ".RES")).string());
    ASSERT_TRUE(db);
    for (int block = 0; block < 4; ++block) {
      SCOPED_TRACE(block);
      auto mesh = Take<vtkDataSet>(db->GetMesh("Mesh", 0, block));
      const IndexArrays index(mesh);
      ASSERT_TRUE(index.ok());
      vtkNew<vtkCellSizeFilter> size;
      size->SetInputData(mesh);
      size->ComputeVertexCountOff();
      size->ComputeLengthOff();
      // Exactly one of the two measures is switched on, and the array fetched below must be the
      // matching one, "Area" or "Volume".
      size->SetComputeArea(flat);
      size->SetComputeVolume(!flat);
      size->Update();
      vtkDataArray* measured = vtkDataSet::SafeDownCast(size->GetOutputDataObject(0))->GetCellData()->GetArray(
          flat ? "Area" : "Volume");
      ASSERT_NE(measured, nullptr);
      double total = 0, fromWidths = 0;
      for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c) {
        // Turns the one-based indices into positions in the width lists. The at() calls below
        // throw on an index past the end instead of reading beyond the list.
        const auto i = static_cast<size_t>(index.i->GetTuple1(c) - 1), j = static_cast<size_t>(index.j->GetTuple1(c) - 1),
                   k = static_cast<size_t>(index.k->GetTuple1(c) - 1);
        // The product of the widths is the size of a box-shaped cell: 0.5 by 0.2 by 0.1 gives
        // 0.01, or 0.1 when the run is flat. The tolerance below is scaled by this value, so small
        // and large cells are held to the same relative accuracy.
        const double expected = dx.at(i) * dy.at(j) * (flat ? 1.0 : dz.at(k));
        ASSERT_GT(measured->GetTuple1(c), 0.0) << c;
        ASSERT_NEAR(measured->GetTuple1(c), expected, 1e-12 * expected) << c;
        total += measured->GetTuple1(c);
        fromWidths += expected;
      }
      // An empty block gives 0 against 0 with a tolerance of 0, which still passes.
      EXPECT_NEAR(total, fromWidths, 1e-12 * fromWidths);
    }
  }
}

TEST(RealRuns, BoundaryBlocksCarryTheirStoredValuesAndWallsNone) {
  SKIP_WITHOUT_REAL_RUNS();
  // Block, variable, its file, its array in that file, the flags of the block.
  struct Check {
    int block;
    const char* variable;
    const char* file;
    // Position of the array within one time record, counted from zero.
    int array;
    // Every cell of the block must carry one of these flags.
    std::vector<int> flags;
  } checks[] = {{1, "V_g", "SP3", 1, {10, 20}}, {2, "P_g", "SP2", 0, {11, 21, 31}}};
  for (const RealRun& run : kRealRuns) {
    SCOPED_TRACE(run.name);
    const fs::path dir = testsupport::RealRunsDir() / run.folder;
    const json truth = ReadTruth(dir);
    const int imax2 = truth["RES"]["IMAX2"], jmax2 = truth["RES"]["JMAX2"];
    auto db = OpenThroughPlugin((dir / (std::string(run.name) + ".RES")).string());
    ASSERT_TRUE(db);
    const int states = db->GetNTimesteps();
    for (const Check& check : checks) {
      SCOPED_TRACE(check.variable);
      const json& spx = truth["SPx"][check.file];
      // Equal record counts let a state number be used directly as the time record number in the
      // file.
      ASSERT_EQ(spx["n_time_records_(A-4)/B"].get<int>(), states);
      // Both are counts of 512-byte records. For example, with perTime 5 and perArray 1, array 1
      // of state 2 starts at record 3 + 2*5 + 1 + 1 = 15, which is byte 7680.
      const int64_t perTime = spx["record3_B_records_per_time"], perArray = spx["records_per_float32_array"];
      const fs::path file = dir / (std::string(run.name) + "." + check.file);
      auto mesh = Take<vtkDataSet>(db->GetMesh("Mesh", 0, check.block));
      const IndexArrays index(mesh);
      ASSERT_TRUE(index.ok());
      ASSERT_GT(mesh->GetNumberOfCells(), 0);
      // Samples the first, middle and last state; with 3 states these are 0, 1 and 2. An offset
      // error that grows with time would be missed by checking state 0 alone.
      for (int t : {0, states / 2, states - 1}) {
        auto values = Take<vtkDataArray>(db->GetVar(check.variable, t, check.block));
        ASSERT_EQ(values->GetNumberOfTuples(), mesh->GetNumberOfCells());
        // Time records follow three header records; each starts with its own
        // header record, then the arrays.
        const int64_t array = 512 * (3 + t * perTime + 1 + check.array * perArray);
        for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c) {
          const int flag = static_cast<int>(index.flag->GetTuple1(c));
          EXPECT_NE(std::find(check.flags.begin(), check.flags.end(), flag), check.flags.end()) << flag;
          const int64_t cell = (static_cast<int64_t>(index.i->GetTuple1(c)) - 1) +
                               imax2 * ((static_cast<int64_t>(index.j->GetTuple1(c)) - 1) +
                                        jmax2 * (static_cast<int64_t>(index.k->GetTuple1(c)) - 1));
          const float stored = StoredWord(file, array + 4 * cell);
          const float got = static_cast<float>(values->GetTuple1(c));
          // A stored word equal to this constant must come back as NaN. It needs its own branch
          // because NaN compares unequal to everything, itself included. The f suffix makes the
          // comparison exact in single precision.
          if (stored == 9.87654321e31f)
            ASSERT_TRUE(std::isnan(got)) << c;
          else
            ASSERT_EQ(got, stored) << "state " << t << " cell " << c;
        }
      }
    }
    // Block 3 takes no part in the table of checks above: its cells exist, but each value read for
    // them must be NaN. State 1 is used here, so the run needs at least two states.
    auto walls = Take<vtkDataSet>(db->GetMesh("Mesh", 0, 3));
    ASSERT_GT(walls->GetNumberOfCells(), 0);
    for (const char* name : {"EP_g", "P_g", "T_g"}) {
      auto values = Take<vtkDataArray>(db->GetVar(name, 1, 3));
      ASSERT_EQ(values->GetNumberOfTuples(), walls->GetNumberOfCells());
      for (vtkIdType c = 0; c < values->GetNumberOfTuples(); ++c) ASSERT_TRUE(std::isnan(values->GetTuple1(c))) << name;
    }
    // The vector goes through a separate call, and all three components are checked, since a
    // partly filled tuple would otherwise pass.
    auto gas = Take<vtkDataArray>(db->GetVectorVar("Gas Velocity", 1, 3));
    ASSERT_EQ(gas->GetNumberOfTuples(), walls->GetNumberOfCells());
    for (vtkIdType c = 0; c < gas->GetNumberOfTuples(); ++c)
      for (int comp = 0; comp < 3; ++comp) ASSERT_TRUE(std::isnan(gas->GetComponent(c, comp)));
  }
}

#ifdef MFIXDB_PATH
// What dump (and info) tell first: the lattice, the Fluid's extents in the
// deck's frame, the version line and every result file's records and
// times, against the facts established by hand.
TEST(RealRuns, DumpTellsTheLatticeTheFluidAndTheResultFiles) {
  SKIP_WITHOUT_REAL_RUNS();
  struct Case {
    const RealRun& run;
    // Indexed by axis, then low and high end. The z pair of a planar run is a placeholder that the
    // loop below does not read.
    double fluid[3][2];  // from the deck: x_min..x_max, ...
  } cases[] = {{kRealRuns[0], {{-0.1, 0.1}, {0, 1}, {0, 0}}}, {kRealRuns[1], {{0, 0.12}, {0, 0.5}, {0, 0.1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.name);
    const fs::path dir = testsupport::RealRunsDir() / c.run.folder;
    const json truth = ReadTruth(dir);
    const Outcome o = Mfixdb({"dump", dir.string()});
    // Stops here on a failed command, so that only the output of a successful one is parsed as
    // JSON.
    ASSERT_EQ(o.status, 0) << Describe(o);
    const json d = json::parse(o.out);
    const json& r4 = truth["RES"]["record4"];
    EXPECT_EQ(d["version_line"], truth["RES"]["version_string_record1"]);
    EXPECT_EQ(d["lattice"]["coordinate_system"], truth["RES"]["COORDINATES"]);
    EXPECT_EQ(d["lattice"]["cells"], json({r4["IMAX2"], r4["JMAX2"], r4["KMAX2"]}));
    EXPECT_EQ(d["lattice"]["interior_cells"], json({r4["IMAX"], r4["JMAX"], r4["KMAX"]}));
    const bool planar = r4["KMAX2"] == 1;
    const char* axes[3] = {"x", "y", "z"};
    // A planar run is compared on x and y only.
    for (int a = 0; a < (planar ? 2 : 3); ++a) {
      const json& fluid = d["lattice"]["axes"][axes[a]]["fluid"];
      EXPECT_NEAR(fluid[0].get<double>(), c.fluid[a][0], 1e-7) << axes[a];
      EXPECT_NEAR(fluid[1].get<double>(), c.fluid[a][1], 1e-7) << axes[a];
    }
    // Files that hold variables, each with its records and times.
    size_t listed = 0;
    for (const json& file : d["result_files"]) {
      const std::string name = file["name"];
      // Looks up the reference by the file's extension: "RUN.SP3" gives "SP3".
      const json& spx = truth["SPx"][name.substr(name.rfind('.') + 1)];
      const std::vector<double> times = spx["times_float32"];
      EXPECT_EQ(file["records"], times.size()) << name;
      EXPECT_EQ(static_cast<float>(file["first_time"].get<double>()), static_cast<float>(times.front())) << name;
      EXPECT_EQ(static_cast<float>(file["last_time"].get<double>()), static_cast<float>(times.back())) << name;
      ++listed;
    }
    // The loop above checks only files that dump lists. Counting the reference files that have
    // arrays also catches one that dump leaves out.
    size_t withArrays = 0;
    for (const auto& [key, spx] : truth["SPx"].items())
      if (!spx["expected_arrays_per_time (write_spx1.f)"].empty()) ++withArrays;
    EXPECT_EQ(listed, withArrays);
  }
}
#endif

#ifdef MFIX_HAVE_IOXML
// MFIX's VTK cells are its fluid cells ordered by its internal index
// IJK = J + (I-1)*JMAX2 + (K-1)*JMAX2*IMAX2 (J fastest); the SPx files and the
// plug-in's Fluid block go I fastest. Returns, for each VTK cell, its position
// among the Fluid cells: the rank of its I-fastest index.
std::vector<vtkIdType> FluidRankOfVtkCells(vtkDataArray* ijk, long imax2, long jmax2) {
  std::vector<long> io;
  for (vtkIdType c = 0; c < ijk->GetNumberOfTuples(); ++c) {
    // The index arrives as a double and counts from one, so it is rounded and reduced by one
    // before the divisions. With imax2 5 and jmax2 6, IJK 10 becomes 9, giving j 3, i 1, k 0 and
    // the I-fastest index 1 + 5*3 = 16.
    const long internal = std::lround(ijk->GetTuple1(c)) - 1;
    const long j = internal % jmax2, i = (internal / jmax2) % imax2, k = internal / (jmax2 * imax2);
    io.push_back(i + imax2 * j + imax2 * jmax2 * k);
  }
  // The sorted copy gives the order of the Fluid cells, while io keeps the VTK order. Indices {16,
  // 6, 11} sort to {6, 11, 16} and give the ranks {2, 0, 1}. This relies on the indices being
  // distinct, as equal ones would share a rank.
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
    // Looking up a name that was not offered yields false, so the assertion on it further down
    // fails cleanly.
    std::map<std::string, bool> offered;
    for (const auto& ref : md->GetVariableOrder()) offered[md->GetVariableName(ref)] = true;

    const int states = db->GetNTimesteps();
    const std::vector<int> checkStates = {0, states / 2, states - 1};
    int compared = 0;
    for (int t : checkStates) {
      char name[64];
      // The state number, padded to four digits, picks the VTK file: state 12 reads the one ending
      // in _0012.vtu.
      std::snprintf(name, sizeof name, "%s_%04d.vtu", run.name, t);
      vtkNew<vtkXMLUnstructuredGridReader> vtu;
      vtu->SetFileName((dir / "vtk" / "VTU" / name).string().c_str());
      vtu->Update();
      vtkUnstructuredGrid* out = vtu->GetOutput();
      // The output belongs to the reader and is valid only while the reader lives. A file that
      // could not be read leaves no cells, which this assertion catches.
      ASSERT_GT(out->GetNumberOfCells(), 0) << name;
      vtkDataArray* ijk = out->GetCellData()->GetArray("IJK");
      ASSERT_NE(ijk, nullptr);
      auto fluid = Take<vtkDataSet>(db->GetMesh("Mesh", t, 0));
      // The ranks are positions among the VTK file's own cells, so they address the Fluid block
      // correctly only if both hold the same number of cells.
      ASSERT_EQ(fluid->GetNumberOfCells(), out->GetNumberOfCells());

      const std::vector<vtkIdType> rank = FluidRankOfVtkCells(ijk, imax2, jmax2);

      // Every Fluid cell lies where the simulator draws it: the same centre
      // (the mean of its distinct corners), in the deck's frame.
      for (vtkIdType c = 0; c < out->GetNumberOfCells(); ++c) {
        // The set drops corners that coincide exactly, so a cell that repeats a point does not
        // have its mean pulled towards it. The two sides can therefore be compared even if they
        // describe a cell with different numbers of points.
        const auto centre = [](vtkCell* cell) {
          std::set<std::array<double, 3>> corners;
          for (vtkIdType q = 0; q < cell->GetNumberOfPoints(); ++q) {
            std::array<double, 3> p;
            cell->GetPoints()->GetPoint(q, p.data());
            corners.insert(p);
          }
          std::array<double, 3> mean{};
          for (const auto& p : corners)
            for (int d = 0; d < 3; ++d) mean[d] += p[d] / static_cast<double>(corners.size());
          return mean;
        };
        const std::array<double, 3> theirs = centre(out->GetCell(c)), ours = centre(fluid->GetCell(rank[c]));
        // Positions are allowed a small difference, unlike the field values below, which must
        // match exactly as floats.
        for (int d = 0; d < 3; ++d) ASSERT_NEAR(ours[d], theirs[d], 1e-6) << "state " << t << " cell " << c << " axis " << d;
      }

      for (const auto& [ours, theirs, components] : pairs) {
        vtkDataArray* reference = out->GetCellData()->GetArray(theirs.c_str());
        // Not every run has every array, for example those of a second solids phase, so a missing
        // reference is skipped. If the reference exists, the plug-in must offer the variable.
        if (reference == nullptr) continue;
        ASSERT_TRUE(offered[ours]) << ours;
        auto values = Take<vtkDataArray>(components == 1 ? db->GetVar(ours.c_str(), t, 0)
                                                          : db->GetVectorVar(ours.c_str(), t, 0));
        ASSERT_EQ(values->GetNumberOfComponents(), components);
        ASSERT_EQ(values->GetNumberOfTuples(), out->GetNumberOfCells());
        // c counts cells in the VTK file's order and rank[c] is the same cell in the Fluid block;
        // using c on both sides would compare different cells.
        for (vtkIdType c = 0; c < out->GetNumberOfCells(); ++c)
          for (int comp = 0; comp < components; ++comp)
            ASSERT_EQ(static_cast<float>(values->GetComponent(rank[c], comp)),
                      static_cast<float>(reference->GetComponent(c, comp)))
                << ours << " state " << t << " cell " << c;
        ++compared;
      }
    }
    // Since missing arrays are skipped, this keeps the test from passing with little or nothing
    // compared: three states times at least six variables.
    EXPECT_GE(compared, 3 * 6);
  }
}
#endif

}  // namespace
