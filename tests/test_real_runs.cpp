// Runs written by MFIX itself, opened through the plug-in: cells per block
// against the flags MFIX wrote, cell volumes against the widths, boundary
// values against the words of the SPx files, and what the plug-in, the
// structured export and a series read against MFIX's own VTK output of the
// same cells at the same times.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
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
#include <vtkXMLGenericDataObjectReader.h>
#include <vtkXMLUnstructuredGridReader.h>
#endif

#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"
#include "mfixdb_runner.h"
#include "support.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using testsupport::ReadTruth;
using testsupport::RealRun;

using testsupport::OpenThroughPlugin;
#ifdef MFIXDB_PATH
using testsupport::Describe;
using testsupport::Mfixdb;
using testsupport::Outcome;
#endif

// The smart pointer adopts the reference the database hands over instead of adding its own, so the
// mesh or array is released at the end of the scope. An object that is not a T comes out as a null
// pointer.
template <typename T>
vtkSmartPointer<T> Take(vtkObjectBase* object) {
  return vtkSmartPointer<T>::Take(T::SafeDownCast(object));
}

// Sums the truth's count of each flag into the block that flag belongs to, then asks the plug-in
// for the four blocks of state 0 and compares cell numbers. It fixes the block numbering the other
// tests here lean on: 0 Fluid, 1 and 2 the two boundary kinds, 3 walls.
TEST(RealRuns, CellsPerBlockFollowTheFlags) {
  SKIP_WITHOUT_REAL_RUNS();
  for (const RealRun& run : testsupport::RealRuns("truth.json")) {
    SCOPED_TRACE(run.name);
    const fs::path& dir = run.dir;
    const json truth = ReadTruth(dir);
    auto db = OpenThroughPlugin(run.restart.string());
    ASSERT_TRUE(db);
    vtkIdType expected[4] = {0, 0, 0, 0};
    for (const auto& [flag, count] : truth["RES"]["FLAG_counts"].items()) {
      const int f = std::stoi(flag);
      // Flag 1 goes to block 0, 20 to block 1, 31 to block 2 and 100 to block 3. A flag such as 50
      // gives -1 and is counted nowhere, so its cells must not turn up in a block either.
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
    // Equal lengths have to be settled first, since the loop below indexes both lists with the
    // same t.
    ASSERT_EQ(times.size(), sp1.size());
    // The truth keeps times as single reals while the plug-in gives doubles, so both sides are
    // narrowed to float before the exact comparison.
    for (size_t t = 0; t < times.size(); ++t) EXPECT_EQ(static_cast<float>(times[t]), sp1[t].get<float>()) << t;
  }
}

// The big-endian single real at byte `at` of a file, read on its own.
float StoredWord(const fs::path& file, int64_t at) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(at);
  // The bytes start at zero, so an offset beyond the end of the file yields 0.0 rather than
  // leftover memory.
  unsigned char b[4] = {0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(b), 4);
  // Shifting the bytes into place gives the same result on little- and big-endian hosts: 3F 80 00
  // 00 becomes 0x3F800000, which is 1.0f.
  const uint32_t bits = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  float v;
  // Copies the bit pattern. A plain assignment would convert the integer's value to a float
  // instead.
  std::memcpy(&v, &bits, 4);
  return v;
}

// A block's I, J, K and FLAG cell arrays.
struct IndexArrays {
  // These pointers are borrowed from the mesh and hold no reference, so the mesh must outlive the
  // struct.
  vtkDataArray* i = nullptr;
  vtkDataArray* j = nullptr;
  vtkDataArray* k = nullptr;
  vtkDataArray* flag = nullptr;
  explicit IndexArrays(vtkDataSet* mesh)
      : i(mesh->GetCellData()->GetArray("I")),
        j(mesh->GetCellData()->GetArray("J")),
        k(mesh->GetCellData()->GetArray("K")),
        flag(mesh->GetCellData()->GetArray("FLAG")) {}
  // A name the mesh does not carry leaves its pointer null, so callers assert this before they
  // read a tuple.
  bool ok() const { return i && j && k && flag; }
};

// Measures every cell of the four blocks with VTK's own filter and compares it with the product of
// the truth's widths at the cell's I, J and K. A cell with misplaced corners or a wrong index
// therefore shows up as a wrong size.
TEST(RealRuns, CellsHavePositiveVolumeAndFillTheBed) {
  SKIP_WITHOUT_REAL_RUNS();
  for (const RealRun& run : testsupport::RealRuns("truth.json")) {
    SCOPED_TRACE(run.name);
    const fs::path& dir = run.dir;
    const json truth = ReadTruth(dir);
    const auto dx = truth["RES"]["DX"].get<std::vector<double>>(), dy = truth["RES"]["DY"].get<std::vector<double>>(),
               dz = truth["RES"]["DZ"].get<std::vector<double>>();
    // A lattice with one layer in K is measured by area, because its cells are compared without a
    // DZ factor.
    const bool flat = truth["RES"]["KMAX2"].get<int>() == 1;
    auto db = OpenThroughPlugin(run.restart.string());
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
      // Exactly one of area and volume is computed, and the array fetched below must be the
      // matching one, or it would be null.
      size->SetComputeArea(flat);
      size->SetComputeVolume(!flat);
      size->Update();
      vtkDataArray* measured = vtkDataSet::SafeDownCast(size->GetOutputDataObject(0))->GetCellData()->GetArray(
          flat ? "Area" : "Volume");
      ASSERT_NE(measured, nullptr);
      double total = 0, fromWidths = 0;
      for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c) {
        // I, J and K count from 1 and the width lists from 0, hence the subtraction. The at()
        // calls below throw if an index falls outside its list.
        const auto i = static_cast<size_t>(index.i->GetTuple1(c) - 1), j = static_cast<size_t>(index.j->GetTuple1(c) - 1),
                   k = static_cast<size_t>(index.k->GetTuple1(c) - 1);
        // Widths of 0.1, 0.2 and 0.5 give 0.01 for a volume. In a flat run the same cell gives 0.1
        // * 0.2 = 0.02.
        const double expected = dx.at(i) * dy.at(j) * (flat ? 1.0 : dz.at(k));
        ASSERT_GT(measured->GetTuple1(c), 0.0) << c;
        // The tolerance scales with the cell, so tiny cells are held to the same relative accuracy
        // as large ones.
        ASSERT_NEAR(measured->GetTuple1(c), expected, 1e-12 * expected) << c;
        total += measured->GetTuple1(c);
        fromWidths += expected;
      }
      // An empty block passes here, with both sums and the tolerance at zero.
      EXPECT_NEAR(total, fromWidths, 1e-12 * fromWidths);
    }
  }
}

// Reads the boundary values a second way, straight from the file's bytes, and expects the plug-in
// to return the same floats. Wall cells must give NaN, whatever the files hold for them.
TEST(RealRuns, BoundaryBlocksCarryTheirStoredValuesAndWallsNone) {
  SKIP_WITHOUT_REAL_RUNS();
  // Block, variable, its file, its array in that file, the flags of the block.
  struct Check {
    int block;
    const char* variable;
    const char* file;
    // Counted from 0, so V_g with 1 is the second array in each time record of SP3, and P_g with 0
    // is the first of SP2.
    int array;
    std::vector<int> flags;
  } checks[] = {{1, "V_g", "SP3", 1, {10, 20}}, {2, "P_g", "SP2", 0, {11, 21, 31}}};
  for (const RealRun& run : testsupport::RealRuns("truth.json")) {
    SCOPED_TRACE(run.name);
    const fs::path& dir = run.dir;
    const json truth = ReadTruth(dir);
    const int imax2 = truth["RES"]["IMAX2"], jmax2 = truth["RES"]["JMAX2"];
    auto db = OpenThroughPlugin(run.restart.string());
    ASSERT_TRUE(db);
    const int states = db->GetNTimesteps();
    for (const Check& check : checks) {
      SCOPED_TRACE(check.variable);
      const json& spx = truth["SPx"][check.file];
      // The offset below uses the state number as the record number in this file, which needs one
      // record for each state.
      ASSERT_EQ(spx["n_time_records_(A-4)/B"].get<int>(), states);
      // Both lengths are in records of 512 bytes.
      const int64_t perTime = spx["record3_B_records_per_time"], perArray = spx["records_per_float32_array"];
      const fs::path file = dir / (run.name + "." + check.file);
      auto mesh = Take<vtkDataSet>(db->GetMesh("Mesh", 0, check.block));
      const IndexArrays index(mesh);
      ASSERT_TRUE(index.ok());
      ASSERT_GT(mesh->GetNumberOfCells(), 0);
      // The first, a middle and the last state. An error in the length of a time record grows with
      // t, so the late states expose what state 0 cannot.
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
          // A word holding exactly this number has to reach the caller as NaN. The literal is a
          // float, so it rounds to the same bits as the stored single real.
          if (stored == 9.87654321e31f)
            ASSERT_TRUE(std::isnan(got)) << c;
          else
            ASSERT_EQ(got, stored) << "state " << t << " cell " << c;
        }
      }
    }
    // Without wall cells the NaN loops below would pass without checking a value, so the block
    // must not be empty.
    auto walls = Take<vtkDataSet>(db->GetMesh("Mesh", 0, 3));
    ASSERT_GT(walls->GetNumberOfCells(), 0);
    for (const char* name : {"EP_g", "P_g", "T_g"}) {
      auto values = Take<vtkDataArray>(db->GetVar(name, 1, 3));
      ASSERT_EQ(values->GetNumberOfTuples(), walls->GetNumberOfCells());
      for (vtkIdType c = 0; c < values->GetNumberOfTuples(); ++c) ASSERT_TRUE(std::isnan(values->GetTuple1(c))) << name;
    }
    // Vectors come through their own call, so the three components are checked apart from the
    // scalars above.
    auto gas = Take<vtkDataArray>(db->GetVectorVar("Gas Velocity", 1, 3));
    ASSERT_EQ(gas->GetNumberOfTuples(), walls->GetNumberOfCells());
    for (vtkIdType c = 0; c < gas->GetNumberOfTuples(); ++c)
      for (int comp = 0; comp < 3; ++comp) ASSERT_TRUE(std::isnan(gas->GetComponent(c, comp)));
  }
}

#ifdef MFIXDB_PATH
// The domain's bounds the input deck gives ("x_min = -0.1" and the like), by
// lower-case keyword, read here line by line.
std::map<std::string, double> DeckBounds(const fs::path& deck) {
  std::map<std::string, double> bounds;
  std::ifstream in(deck);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, equals, value;
    // The three words must be separated by blanks. Lines with fewer words, or with something other
    // than an equals sign in the middle, are passed over.
    if (!(words >> key >> equals >> value) || equals != "=") continue;
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which bytes outside ASCII can give.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // Accepts one axis letter followed by _min or _max, so X_MIN counts, once lowered, and dx_min
    // does not. A keyword given twice keeps its last value.
    if (key.size() == 5 && std::string("xyz").find(key[0]) != std::string::npos &&
        (key.substr(1) == "_min" || key.substr(1) == "_max"))
      bounds[key] = std::stod(value);
  }
  return bounds;
}

// What dump (and info) tell first: the lattice, the Fluid's extents in the
// deck's frame, the version line and every result file's records and
// times, against the facts established by hand.
TEST(RealRuns, DumpTellsTheLatticeTheFluidAndTheResultFiles) {
  SKIP_WITHOUT_REAL_RUNS();
  for (const RealRun& run : testsupport::RealRuns("truth.json")) {
    SCOPED_TRACE(run.name);
    const fs::path& dir = run.dir;
    const std::map<std::string, double> deck = DeckBounds(dir / (run.name + ".mfx"));
    const json truth = ReadTruth(dir);
    const Outcome o = Mfixdb({"dump", dir.string()});
    ASSERT_EQ(o.status, 0) << Describe(o);
    // The parse throws on anything but JSON, so the tool's standard output must hold the document
    // and nothing else.
    const json d = json::parse(o.out);
    const json& r4 = truth["RES"]["record4"];
    EXPECT_EQ(d["version_line"], truth["RES"]["version_string_record1"]);
    EXPECT_EQ(d["lattice"]["coordinate_system"], truth["RES"]["COORDINATES"]);
    // The *MAX2 counts cover the whole lattice, while the *MAX counts on the next line cover its
    // interior.
    EXPECT_EQ(d["lattice"]["cells"], json({r4["IMAX2"], r4["JMAX2"], r4["KMAX2"]}));
    EXPECT_EQ(d["lattice"]["interior_cells"], json({r4["IMAX"], r4["JMAX"], r4["KMAX"]}));
    const bool planar = r4["KMAX2"] == 1;
    const char* axes[3] = {"x", "y", "z"};
    // A run with one layer in K is checked in x and y alone, and its deck need not give z bounds.
    for (int a = 0; a < (planar ? 2 : 3); ++a) {
      const json& fluid = d["lattice"]["axes"][axes[a]]["fluid"];
      const std::string axis = axes[a];
      // Asserted first because at() below would throw for a bound the deck leaves out.
      ASSERT_TRUE(deck.count(axis + "_min") && deck.count(axis + "_max")) << axis;
      EXPECT_NEAR(fluid[0].get<double>(), deck.at(axis + "_min"), 1e-7) << axis;
      EXPECT_NEAR(fluid[1].get<double>(), deck.at(axis + "_max"), 1e-7) << axis;
    }
    // Files that hold variables, each with its records and times.
    size_t listed = 0;
    for (const json& file : d["result_files"]) {
      const std::string name = file["name"];
      // The truth is keyed by the extension: a name ending in .SP3 looks up SP3.
      const json& spx = truth["SPx"][name.substr(name.rfind('.') + 1)];
      const std::vector<double> times = spx["times_float32"];
      EXPECT_EQ(file["records"], times.size()) << name;
      EXPECT_EQ(static_cast<float>(file["first_time"].get<double>()), static_cast<float>(times.front())) << name;
      EXPECT_EQ(static_cast<float>(file["last_time"].get<double>()), static_cast<float>(times.back())) << name;
      ++listed;
    }
    size_t withArrays = 0;
    for (const auto& [key, spx] : truth["SPx"].items())
      if (!spx["expected_arrays_per_time (write_spx1.f)"].empty()) ++withArrays;
    // The loop above checks the files that dump lists. Comparing the counts also catches a file
    // with arrays that dump leaves out.
    EXPECT_EQ(listed, withArrays);
  }
}
#endif

#ifdef MFIX_HAVE_IOXML
// The simulator's own VTK output of a run: a file a state, listed with its
// time in the .pvd; the cells are its fluid cells.
struct SimulatorOutput {
  // Runs parallel to states: times[t] belongs to states[t], both in the order of the .pvd.
  std::vector<double> times;
  std::vector<vtkSmartPointer<vtkUnstructuredGrid>> states;
  // For each of its cells, the cell's place among the plug-in's Fluid cells
  // and in the whole lattice (I fastest, as the result files go).
  std::vector<vtkIdType> fluidRank, latticeIndex;
};

// Loads every state, but takes the cell numbering from the first one. The caller must therefore
// see that later states have the same number of cells. Without states or an IJK array the two
// index lists stay empty.
SimulatorOutput ReadSimulatorOutput(const RealRun& run, long imax2, long jmax2) {
  SimulatorOutput output;
  for (const testsupport::CollectionEntry& entry : testsupport::ReadCollection(run.dir / "vtk" / (run.name + ".pvd"))) {
    output.times.push_back(std::stod(entry.timestep));
    vtkNew<vtkXMLUnstructuredGridReader> reader;
    reader->SetFileName((run.dir / "vtk" / entry.file).string().c_str());
    reader->Update();
    // The smart pointer adds a reference, which keeps the grid alive after its reader goes at the
    // end of this pass.
    output.states.emplace_back(reader->GetOutput());
    EXPECT_GT(output.states.back()->GetNumberOfCells(), 0) << entry.file;
  }
  if (output.states.empty()) return output;
  // Its cells go by its internal index IJK = J + (I-1)*JMAX2 + (K-1)*JMAX2*IMAX2
  // (J fastest), which it writes as the cell array IJK; the result files and
  // the plug-in's Fluid block go I fastest.
  vtkDataArray* ijk = output.states[0]->GetCellData()->GetArray("IJK");
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves by hand.
  EXPECT_NE(ijk, nullptr);
  if (ijk == nullptr) return output;
  for (vtkIdType c = 0; c < ijk->GetNumberOfTuples(); ++c) {
    // The index is read as a double, so it is rounded rather than cut, then shifted to count from
    // 0.
    const long internal = std::lround(ijk->GetTuple1(c)) - 1;
    // With imax2 = 4 and jmax2 = 3, IJK 8 becomes 7, which splits into j = 1, i = 2 and k = 0. The
    // line below turns that into 2 + 4 * 1 = 6.
    const long j = internal % jmax2, i = (internal / jmax2) % imax2, k = internal / (jmax2 * imax2);
    output.latticeIndex.push_back(i + imax2 * j + imax2 * jmax2 * k);
  }
  // A cell's rank is the number of fluid cells with a smaller lattice index: {9, 5, 6} sorts to
  // {5, 6, 9} and gives ranks 2, 0 and 1. This matches the plug-in's Fluid block as long as that
  // block lists its cells in lattice order.
  std::vector<vtkIdType> sorted = output.latticeIndex;
  std::sort(sorted.begin(), sorted.end());
  for (vtkIdType index : output.latticeIndex)
    output.fluidRank.push_back(std::lower_bound(sorted.begin(), sorted.end(), index) - sorted.begin());
  return output;
}

// Our name of an array of the simulator's VTK output, by the simulator's
// naming: EP_G, P_G, P_STAR, Gas_Velocity, Solids_Velocity_m,
// Solids_bulk_density_m. Empty for its index array IJK.
std::string OurName(const std::string& theirs) {
  const std::string density = "Solids_bulk_density_";
  if (theirs == "IJK") return "";
  if (theirs == "EP_G") return "EP_g";
  if (theirs == "P_G") return "P_g";
  if (theirs == "P_STAR") return "P_star";
  if (theirs == "Gas_Velocity") return "Gas Velocity";
  // Here rfind with position 0 is a prefix test, so a longer name passes when it starts with the
  // given text.
  if (theirs.rfind("Solids_Velocity_", 0) == 0) return theirs;
  // Solids_bulk_density_2 becomes ROP_s_2, the phase number being carried over as it stands.
  if (theirs.rfind(density, 0) == 0) return "ROP_s_" + theirs.substr(density.size());
  // An array without a rule gets a name that the plug-in should not offer, so the test fails and
  // shows it instead of passing over it.
  return "(no name for " + theirs + ")";
}

// Comparing bytes tells 0.0 from -0.0, which == would not. Two NaNs count as the same even when
// their bits differ.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// The centre of a cell: the mean of its distinct corners.
std::array<double, 3> Centre(vtkCell* cell) {
  // A cell with a collapsed edge lists one corner twice, which would pull a plain mean towards it.
  // For points A, B, C, C the set keeps three. The order in which a cell type lists its corners
  // makes no difference either.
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
}

// Every run MFIX wrote with its own VTK output, against that output: the
// plug-in's Fluid block (cells where the simulator draws them, every array
// under our name and bit for bit, the times), and, through mfixdb, the
// structured export's lattice and a cell's series.
TEST(RealRuns, WhatWeReadIsTheSimulatorsOwnVtkOutput) {
  SKIP_WITHOUT_REAL_RUNS();
  int runs = 0;
  for (const RealRun& run : testsupport::RealRuns("vtk")) {
    SCOPED_TRACE(run.name);
    const json truth = ReadTruth(run.dir);
    const long imax2 = truth["RES"]["IMAX2"], jmax2 = truth["RES"]["JMAX2"], kmax2 = truth["RES"]["KMAX2"];
    const SimulatorOutput theirs = ReadSimulatorOutput(run, imax2, jmax2);
    // Also covers a run whose .pvd lists nothing, so states[0] below exists.
    ASSERT_FALSE(theirs.fluidRank.empty());
    ++runs;
    const int states = static_cast<int>(theirs.states.size());
    const vtkIdType cells = theirs.states[0]->GetNumberOfCells();

    // The plug-in: the same states at the same times (the .pvd prints seven digits).
    auto db = OpenThroughPlugin(run.restart.string());
    ASSERT_TRUE(db);
    ASSERT_EQ(db->GetNTimesteps(), states);
    // The tolerance is relative, so at time 0 it is zero and the two must agree exactly. At time 2
    // it is 1e-6.
    for (int t = 0; t < states; ++t) EXPECT_NEAR(db->GetTimes()[t], theirs.times[t], 5e-7 * theirs.times[t]) << t;
    const lumDatabaseMetaData* md = db->GetMetaData(0);
    std::map<std::string, int> offered;  // name, components
    for (const auto& ref : md->GetVariableOrder())
      offered[md->GetVariableName(ref)] = ref.kind == lumDatabaseMetaData::VarKind::Vector ? 3 : 1;
    // Counts the arrays compared, so that the test cannot pass by skipping them all. The check
    // after the loop wants an average of four or more a state.
    int compared = 0;
    for (int t = 0; t < states; ++t) {
      vtkUnstructuredGrid* simulator = theirs.states[t];
      ASSERT_EQ(simulator->GetNumberOfCells(), cells) << t;
      auto fluid = Take<vtkDataSet>(db->GetMesh("Mesh", t, 0));
      ASSERT_EQ(fluid->GetNumberOfCells(), cells);
      // Every Fluid cell where the simulator draws it, in the deck's frame.
      for (vtkIdType c = 0; c < cells; ++c) {
        // The simulator's cell c is the plug-in's cell fluidRank[c]. This check comes before the
        // values because it proves that pairing, and a wrong one would make each later mismatch
        // misleading.
        const std::array<double, 3> want = Centre(simulator->GetCell(c)), got = Centre(fluid->GetCell(theirs.fluidRank[c]));
        for (int d = 0; d < 3; ++d) ASSERT_NEAR(got[d], want[d], 1e-6) << "state " << t << " cell " << c << " axis " << d;
      }
      vtkCellData* arrays = simulator->GetCellData();
      for (int a = 0; a < arrays->GetNumberOfArrays(); ++a) {
        vtkDataArray* reference = arrays->GetArray(a);
        const std::string name = OurName(reference->GetName());
        if (name.empty()) continue;
        // Looked up with count first, since offered[name] would quietly insert an unknown name
        // with 0 components.
        ASSERT_EQ(offered.count(name), 1u) << reference->GetName() << " is offered as " << name;
        const int components = reference->GetNumberOfComponents();
        ASSERT_EQ(offered[name], components) << name;
        // One component means a scalar call and otherwise a vector call, in step with the
        // component count asserted above.
        auto values = Take<vtkDataArray>(components == 1 ? db->GetVar(name.c_str(), t, 0)
                                                          : db->GetVectorVar(name.c_str(), t, 0));
        ASSERT_EQ(values->GetNumberOfTuples(), cells);
        for (vtkIdType c = 0; c < cells; ++c)
          for (int m = 0; m < components; ++m)
            ASSERT_TRUE(SameFloat(static_cast<float>(values->GetComponent(theirs.fluidRank[c], m)),
                                  static_cast<float>(reference->GetComponent(c, m))))
                << name << " state " << t << " cell " << c;
        ++compared;
      }
    }
    EXPECT_GE(compared, states * 4);

#ifdef MFIXDB_PATH
    // The structured export: the lattice's Fluid cells hold the same values.
    testsupport::ScratchDir scratch;
    const fs::path out = scratch.path() / "lattice";
    const Outcome exported =
        Mfixdb({"export", run.restart.string(), out.string(), "--quiet", "--grid", "structured", "--cell-info"});
    ASSERT_EQ(exported.status, 0) << Describe(exported);
    const auto entries = testsupport::ReadCollection(out / (run.name + ".pvd"));
    ASSERT_EQ(entries.size(), static_cast<size_t>(states));
    for (int t = 0; t < states; ++t) {
      vtkNew<vtkXMLGenericDataObjectReader> reader;
      reader->SetFileName((out / entries[static_cast<size_t>(t)].file).string().c_str());
      reader->Update();
      vtkDataSet* lattice = vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
      ASSERT_TRUE(lattice);
      // The structured file holds the whole lattice, not just the fluid cells, so its cells are
      // reached by latticeIndex and not by fluidRank.
      ASSERT_EQ(lattice->GetNumberOfCells(), imax2 * jmax2 * kmax2);
      vtkDataArray* region = lattice->GetCellData()->GetArray("Region");
      ASSERT_TRUE(region);
      vtkCellData* arrays = theirs.states[t]->GetCellData();
      for (int a = 0; a < arrays->GetNumberOfArrays(); ++a) {
        vtkDataArray* reference = arrays->GetArray(a);
        const std::string name = OurName(reference->GetName());
        if (name.empty()) continue;
        vtkDataArray* have = lattice->GetCellData()->GetArray(name.c_str());
        ASSERT_TRUE(have) << name;
        ASSERT_EQ(have->GetNumberOfComponents(), reference->GetNumberOfComponents());
        for (vtkIdType c = 0; c < cells; ++c) {
          const vtkIdType at = theirs.latticeIndex[static_cast<size_t>(c)];
          // Region 0 is the number of the Fluid block, so each of the simulator's cells must be
          // marked as fluid in the export.
          ASSERT_EQ(region->GetTuple1(at), 0) << "cell " << c;
          for (int m = 0; m < reference->GetNumberOfComponents(); ++m)
            ASSERT_TRUE(SameFloat(static_cast<float>(have->GetComponent(at, m)),
                                  static_cast<float>(reference->GetComponent(c, m))))
                << name << " state " << t << " cell " << c;
        }
      }
    }

    // A cell's series: EP_g and P_g at every time, for a few cells.
    for (vtkIdType c : {vtkIdType{0}, cells / 3, cells - 1}) {
      const vtkIdType index = theirs.latticeIndex[static_cast<size_t>(c)];
      // Undoes the I-fastest index and counts from 1 again: with imax2 = 4 and jmax2 = 3, index 6
      // gives 3,2,1.
      const std::string ijk = std::to_string(index % imax2 + 1) + "," + std::to_string(index / imax2 % jmax2 + 1) + "," +
                              std::to_string(index / (imax2 * jmax2) + 1);
      SCOPED_TRACE("cell " + ijk);
      // The order of the --var options sets the columns, and the scan below relies on time, EP_g,
      // P_g.
      const Outcome series = Mfixdb({"series", run.restart.string(), "--var", "EP_g", "--var", "P_g", "--cell", ijk, "-q"});
      ASSERT_EQ(series.status, 0) << Describe(series);
      std::istringstream in(series.out);
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line.substr(0, 4), "time") << line;
      for (int t = 0; t < states; ++t) {
        ASSERT_TRUE(std::getline(in, line)) << "state " << t;
        double time = 0, epg = 0, pg = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &time, &epg, &pg), 3) << line;
        vtkCellData* their = theirs.states[t]->GetCellData();
        EXPECT_NEAR(time, theirs.times[t], 5e-7 * theirs.times[t]) << t;
        // Narrowed to float, the printed number must equal the stored one, so the tool has to
        // write enough digits to bring a single real back exactly.
        EXPECT_EQ(static_cast<float>(epg), static_cast<float>(their->GetArray("EP_G")->GetTuple1(c))) << t;
        EXPECT_EQ(static_cast<float>(pg), static_cast<float>(their->GetArray("P_G")->GetTuple1(c))) << t;
      }
    }
#endif
  }
  // Guards against a pass in which no run was compared at all.
  EXPECT_GT(runs, 0) << "no run holds the simulator's own VTK output";
}
#endif

}  // namespace
