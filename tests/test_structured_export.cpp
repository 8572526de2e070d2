// `mfixdb export --grid structured`, run as a child process: the files read
// back by VTK's own XML readers, against the plug-in's cells (corners, block,
// flag) and against the blocks export of the same run (values, bit for bit).
// Its lattice of a run MFIX wrote against the simulator's own VTK output:
// test_real_runs.cpp.

#if defined(MFIXDB_PATH) && defined(MFIX_HAVE_IOXML)

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vtkCellData.h>
#include <vtkCellSizeFilter.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDataSetAttributes.h>
#include <vtkFieldData.h>
#include <vtkGenericCell.h>
#include <vtkLZ4DataCompressor.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkRectilinearGrid.h>
#include <vtkSmartPointer.h>
#include <vtkStructuredGrid.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLRectilinearGridReader.h>
#include <vtkXMLRectilinearGridWriter.h>
#include <vtkXMLStructuredGridReader.h>
#include <vtkXMLStructuredGridWriter.h>
#include <vtkXMLUnstructuredGridReader.h>
#include <vtkXMLWriter.h>

#include "appended_arrays.h"
#include "fixtures.h"
#include "mfix_writer.h"
#include "mfixdb_runner.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::AppendedArrays;
using testsupport::Describe;
using testsupport::StoredArray;
using testsupport::HiddenEntries;
using testsupport::Mfixdb;
using testsupport::Outcome;
using testsupport::PluginRun;
using testsupport::ReadCollection;
using testsupport::ReadFile;
using testsupport::ReadMultiBlock;
using testsupport::SameBits;
using testsupport::ScratchDir;

// A file of the structured export, read by the VTK reader of its kind.
vtkSmartPointer<vtkDataSet> ReadLattice(const fs::path& path) {
  if (path.extension() == ".vtr") {
    vtkNew<vtkXMLRectilinearGridReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    return vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
  }
  vtkNew<vtkXMLStructuredGridReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  return vtkDataSet::SafeDownCast(reader->GetOutputDataObject(0));
}

// The block a cell with this flag belongs to: 0 Fluid, 1 Inlet, 2 Outlet,
// 3 Walls, -1 none (cyclic copies 106, 107, the axis column of a cylinder,
// and the two boundary angular layers of a closed ring, whatever their flag).
int RegionOf(int32_t flag, int i, bool cylinder, bool boundaryLayerOfRing = false) {
  if ((cylinder && i == 0) || flag == 106 || flag == 107 || boundaryLayerOfRing) return -1;
  if (flag < 10) return 0;
  if (flag == 10 || flag == 20) return 1;
  if (flag == 11 || flag == 21 || flag == 31) return 2;
  return flag >= 100 ? 3 : -1;
}

// The widths of `n` cells along an axis as the test writer writes them:
// those given, then its default.
std::vector<double> Widths(std::vector<double> given, int32_t n, double otherwise) {
  given.resize(static_cast<size_t>(n), otherwise);
  return given;
}

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// The corner coordinates of a cell, without repeats (a degenerate hexahedron
// of the lattice on a cylinder axis is the plug-in's wedge), sorted.
std::vector<std::array<double, 3>> Corners(vtkPoints* points, double tolerance) {
  std::vector<std::array<double, 3>> corners;
  for (vtkIdType p = 0; p < points->GetNumberOfPoints(); ++p) {
    std::array<double, 3> x;
    points->GetPoint(p, x.data());
    const bool seen = std::any_of(corners.begin(), corners.end(), [&](const auto& y) {
      return std::abs(x[0] - y[0]) <= tolerance && std::abs(x[1] - y[1]) <= tolerance &&
             std::abs(x[2] - y[2]) <= tolerance;
    });
    if (!seen) corners.push_back(x);
  }
  return corners;
}

std::string Exact(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

std::string PointsText(vtkPoints* points) {
  std::string text;
  for (vtkIdType p = 0; p < points->GetNumberOfPoints(); ++p) {
    double x[3];
    points->GetPoint(p, x);
    text += "  (" + Exact(x[0]) + ", " + Exact(x[1]) + ", " + Exact(x[2]) + ")\n";
  }
  return text;
}

bool SameCorners(vtkPoints* a, vtkPoints* b, double tolerance) {
  const auto ca = Corners(a, tolerance), cb = Corners(b, tolerance);
  if (ca.size() != cb.size()) return false;
  for (const auto& x : ca)
    if (!std::any_of(cb.begin(), cb.end(), [&](const auto& y) {
          return std::abs(x[0] - y[0]) <= tolerance && std::abs(x[1] - y[1]) <= tolerance &&
                 std::abs(x[2] - y[2]) <= tolerance;
        }))
      return false;
  return true;
}

struct LatticeCase {
  const char* label;
  mfix::samples::RunParams run;
  const char* extension;
  std::vector<std::string> options;  // of the structured export
  bool ring = false;                 // a cylinder whose ring closes
  int flagType = VTK_SHORT;          // of FLAG: Int16 unless a flag does not fit
};

mfix::samples::RunParams Box(int32_t x, int32_t y, int32_t z, const char* coordinates) {
  return testfixtures::LatticeRun({x, y, z, coordinates}, {1, 2, 3}, {0.0f, 0.5f, 1.25f});
}

std::vector<LatticeCase> LatticeCases() {
  std::vector<LatticeCase> cases;
  // Cartesian 3-D, uneven widths, an obstacle and a cyclic cell (in no block).
  mfix::samples::RunParams box = Box(5, 6, 4, "CARTESIAN");
  box.restart.widthsX = {0.5, 1.0, 0.75, 2.0, 0.5};
  box.restart.widthsY = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  box.restart.widthsZ = {0.25, 1.5, 0.5, 0.25};
  box.restart.flags[2 + 5 * (2 + 6 * 1)] = 100;
  box.restart.flags[0 + 5 * (3 + 6 * 2)] = 106;
  cases.push_back({"Cartesian 3-D", box, ".vtr", {}});
  // Obstacles in a checkerboard: no two lattice neighbours in a row of one
  // block, which the raw writer puts together before writing rather than
  // writing cell by cell.
  mfix::samples::RunParams checkered = Box(10, 10, 10, "CARTESIAN");
  for (int32_t k = 1; k < 9; ++k)
    for (int32_t j = 1; j < 9; ++j)
      for (int32_t i = 1; i < 9; ++i)
        if ((i + j + k) % 2 == 0) checkered.restart.flags[i + 10 * (j + 10 * k)] = 100;
  cases.push_back({"Cartesian 3-D, checkered obstacles", checkered, ".vtr", {}});
  // A wall flag past Int16: FLAG stays Int32.
  mfix::samples::RunParams wide = Box(4, 4, 3, "CARTESIAN");
  wide.restart.flags[1 + 4 * (1 + 4 * 1)] = 40000;
  cases.push_back({"Cartesian 3-D, a flag past Int16", wide, ".vtr", {"--compress", "lz4"}, false, VTK_INT});
  // Planar 2-D, walls shown, lz4.
  mfix::samples::RunParams flat = Box(6, 7, 1, "CARTESIAN");
  flat.restart.widthsX = {0.5, 1.0, 0.75, 2.0, 0.5, 0.25};
  flat.restart.flags[3 + 6 * 3] = 100;
  cases.push_back({"planar 2-D, walls shown, lz4", flat, ".vtr", {"--show-walls", "--compress", "lz4"}});
  // A cylinder whose interior angular layers make a full turn: the ring
  // closes, the first and last layers copy the interior ones, flagged as
  // walls here (the simulator's own flags there vary); the first radial
  // column lies on the axis, the second makes wedges.
  mfix::samples::RunParams ring = Box(5, 4, 6, "CYLINDRICAL");
  ring.restart.widthsX = {0.1, 0.2, 0.3, 0.25, 0.1};
  ring.restart.widthsZ = {0.4, std::numbers::pi / 2, std::numbers::pi / 3, std::numbers::pi / 2,
                          2 * std::numbers::pi / 3, 0.4};
  for (int32_t k : {0, 5})
    for (int32_t j = 0; j < 4; ++j)
      for (int32_t i = 0; i < 5; ++i) ring.restart.flags[i + 5 * (j + 4 * k)] = k == 0 ? 100 : 101;
  cases.push_back({"cylinder, closed ring", ring, ".vts", {"-j", "2"}, true});
  // A sector of a cylinder: open, its angular faces walls.
  mfix::samples::RunParams sector = Box(4, 3, 5, "CYLINDRICAL");
  sector.restart.widthsZ = {0.3, 0.2, 0.3, 0.2, 0.3};
  cases.push_back({"cylinder sector", sector, ".vts", {}});
  return cases;
}

TEST(StructuredExport, LatticeHoldsThePluginsCellsAndTheBlocksExportsValues) {
  for (const LatticeCase& c : LatticeCases()) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string restart = mfix::samples::WriteRun(dir / "BED", c.run);
    const fs::path blocksOut = dir.path() / "blocks", latticeOut = dir.path() / "lattice";
    const Outcome blocks = Mfixdb({"export", restart, blocksOut.string(), "--quiet", "--show-walls"});
    ASSERT_EQ(blocks.status, 0) << Describe(blocks);
    std::vector<std::string> args = {"export", restart, latticeOut.string(), "--quiet", "--grid", "structured",
                                     "--cell-info"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome lattice = Mfixdb(args);
    ASSERT_EQ(lattice.status, 0) << Describe(lattice);
    EXPECT_EQ(lattice.err, "");
    EXPECT_EQ(lattice.out, (latticeOut / "BED.pvd").string() + "\n");
    EXPECT_EQ(HiddenEntries(latticeOut), std::vector<std::string>{});
    const bool showWalls = std::find(c.options.begin(), c.options.end(), "--show-walls") != c.options.end();
    const bool lz4 = std::find(c.options.begin(), c.options.end(), "lz4") != c.options.end();
    const bool cylinder = c.run.restart.coordinateText == "CYLINDRICAL";
    const int32_t nx = c.run.restart.cellsX, ny = c.run.restart.cellsY, nz = c.run.restart.cellsZ;
    const std::vector<int32_t>& flags = c.run.restart.flags;

    PluginRun run(restart);
    ASSERT_TRUE(run.db);
    const auto blockEntries = ReadCollection(blocksOut / "BED.pvd");
    const auto entries = ReadCollection(latticeOut / "BED.pvd");
    ASSERT_EQ(entries.size(), c.run.times.size());
    ASSERT_EQ(blockEntries.size(), entries.size());
    for (size_t s = 0; s < entries.size(); ++s) {
      SCOPED_TRACE("time state " + std::to_string(s));
      char name[32];
      std::snprintf(name, sizeof name, "BED_%04zu%s", s, c.extension);
      ASSERT_EQ(entries[s].file, name);
      EXPECT_EQ(entries[s].timestep, blockEntries[s].timestep);
      const auto got = ReadLattice(latticeOut / entries[s].file);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->GetNumberOfCells(), int64_t{nx} * ny * nz);
      vtkDataArray* time = got->GetFieldData()->GetArray("TimeValue");
      ASSERT_TRUE(time);
      EXPECT_EQ(static_cast<float>(time->GetTuple1(0)), c.run.times[s]);
      if (nz == 1) {
        int dims[3];
        vtkRectilinearGrid::SafeDownCast(got)->GetDimensions(dims);
        EXPECT_EQ(dims[2], 1) << "a planar run is one plane";
      }

      // Region, FLAG (Int16) and ghost cells from the flags the run was
      // written with; I, J, K (Int32, from 1) and CellVolume (Float64) of
      // every lattice cell, the volume from the widths by hand (below: the
      // plug-in's own, bit for bit, in its blocks).
      vtkCellData* cellData = got->GetCellData();
      vtkDataArray* region = cellData->GetArray("Region");
      vtkDataArray* flag = cellData->GetArray("FLAG");
      vtkDataArray* ghost = cellData->GetArray(vtkDataSetAttributes::GhostArrayName());
      vtkDataArray* index[3] = {cellData->GetArray("I"), cellData->GetArray("J"), cellData->GetArray("K")};
      vtkDataArray* cellVolume = cellData->GetArray("CellVolume");
      ASSERT_TRUE(region && flag && ghost && index[0] && index[1] && index[2] && cellVolume);
      EXPECT_EQ(flag->GetDataType(), c.flagType);
      EXPECT_EQ(cellVolume->GetDataType(), VTK_DOUBLE);
      for (vtkDataArray* a : index) EXPECT_EQ(a->GetDataType(), VTK_INT);
      const std::vector<double> wx = Widths(c.run.restart.widthsX, nx, 1.0), wy = Widths(c.run.restart.widthsY, ny, 0.5),
                                wz = Widths(c.run.restart.widthsZ, nz, 0.25);
      std::vector<double> radius = {0.0, 0.0};  // the axis column: no inner radius here
      for (int32_t i = 1; i < nx; ++i) radius.push_back(radius.back() + wx[i]);
      for (int32_t k = 0, at = 0; k < nz; ++k)
        for (int32_t j = 0; j < ny; ++j)
          for (int32_t i = 0; i < nx; ++i, ++at) {
            const int want = RegionOf(flags[at], i, cylinder, c.ring && (k == 0 || k == nz - 1));
            ASSERT_EQ(region->GetTuple1(at), want) << i << " " << j << " " << k;
            ASSERT_EQ(flag->GetTuple1(at), want == -1 ? -1 : flags[at]) << i << " " << j << " " << k;
            const bool hidden = want == -1 || (want == 3 && !showWalls);
            ASSERT_EQ(ghost->GetTuple1(at), hidden ? vtkDataSetAttributes::HIDDENCELL : 0) << i << " " << j << " " << k;
            ASSERT_EQ(index[0]->GetTuple1(at), i + 1);
            ASSERT_EQ(index[1]->GetTuple1(at), j + 1);
            ASSERT_EQ(index[2]->GetTuple1(at), k + 1);
            const double cell = cylinder ? 0.5 * wz[k] * (radius[i + 1] * radius[i + 1] - radius[i] * radius[i]) * wy[j]
                                         : wx[i] * wy[j] * (nz == 1 ? 1.0 : wz[k]);
            ASSERT_NEAR(cellVolume->GetTuple1(at), cell, 1e-12 * std::max(1.0, cell)) << i << " " << j << " " << k;
          }

      // Every cell shown has positive volume by VTK's own measure: the
      // lattice is right-handed in every layout.
      if (nz > 1 && s == 0) {
        vtkNew<vtkCellSizeFilter> sizes;
        sizes->SetInputData(got);
        sizes->Update();
        vtkDataArray* volume = vtkDataSet::SafeDownCast(sizes->GetOutput())->GetCellData()->GetArray("Volume");
        ASSERT_TRUE(volume);
        int shown = 0;
        for (vtkIdType at = 0; at < got->GetNumberOfCells(); ++at)
          if (ghost->GetTuple1(at) == 0) {
            ASSERT_GT(volume->GetTuple1(at), 0.0) << "cell " << at;
            ++shown;
          }
        EXPECT_GT(shown, 0);
      }

      // Every cell of the plug-in: the lattice cell of its indices has its
      // corners, and the values the blocks export gives it.
      const auto exported = ReadMultiBlock(blocksOut / blockEntries[s].file);
      ASSERT_TRUE(exported);
      std::vector<bool> inBlock(static_cast<size_t>(got->GetNumberOfCells()), false);
      for (int b = 0; b < 4; ++b) {
        auto mesh = run.Mesh(b);
        auto* values = vtkUnstructuredGrid::SafeDownCast(exported->GetBlock(b));
        ASSERT_TRUE(mesh && values);
        ASSERT_EQ(values->GetNumberOfCells(), mesh->GetNumberOfCells());
        double bounds[6];
        mesh->GetPoints()->GetBounds(bounds);
        const double tolerance =
            1e-12 * std::hypot(bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4]);
        vtkDataArray* I = mesh->GetCellData()->GetArray("I");
        vtkDataArray* J = mesh->GetCellData()->GetArray("J");
        vtkDataArray* K = mesh->GetCellData()->GetArray("K");
        vtkDataArray* V = mesh->GetCellData()->GetArray("CellVolume");
        vtkNew<vtkGenericCell> theirs;
        vtkNew<vtkPoints> mine;
        mine->SetDataTypeToDouble();
        for (vtkIdType cell = 0; cell < mesh->GetNumberOfCells(); ++cell) {
          const vtkIdType at = vtkIdType(I->GetTuple1(cell) - 1) + nx * (vtkIdType(J->GetTuple1(cell) - 1) +
                                                                         ny * vtkIdType(K->GetTuple1(cell) - 1));
          ASSERT_EQ(region->GetTuple1(at), b) << "block " << b << " cell " << cell;
          ASSERT_EQ(cellVolume->GetTuple1(at), V->GetTuple1(cell)) << "block " << b << " cell " << cell;
          inBlock[at] = true;
          if (s == 0) {
            // The corners of lattice cell (i, j, k) are the lattice points
            // i..i+1, j..j+1, k..k+1 (k alone for a plane). A structured
            // grid gives no points for a hidden cell, so they are taken by
            // index.
            const vtkIdType i = at % nx, j = (at / nx) % ny, k = at / (int64_t{nx} * ny);
            mine->Reset();
            for (vtkIdType dk = 0; dk <= (nz == 1 ? 0 : 1); ++dk)
              for (vtkIdType dj = 0; dj <= 1; ++dj)
                for (vtkIdType di = 0; di <= 1; ++di)
                  mine->InsertNextPoint(
                      got->GetPoint((i + di) + (nx + 1) * ((j + dj) + (ny + 1) * (k + dk))));
            mesh->GetCell(cell, theirs);
            ASSERT_TRUE(SameCorners(mine, theirs->GetPoints(), tolerance))
                << "block " << b << " cell " << cell << " at " << at << "\n" << PointsText(mine)
                << "\nthe plug-in's:\n" << PointsText(theirs->GetPoints());
          }
          for (int a = 0; a < values->GetCellData()->GetNumberOfArrays(); ++a) {
            vtkDataArray* want = values->GetCellData()->GetArray(a);
            const std::string arrayName = want->GetName();
            if (arrayName == "I" || arrayName == "J" || arrayName == "K" || arrayName == "FLAG" ||
                arrayName == "CellVolume")
              continue;
            vtkDataArray* have = got->GetCellData()->GetArray(arrayName.c_str());
            ASSERT_TRUE(have) << arrayName;
            ASSERT_EQ(have->GetNumberOfComponents(), want->GetNumberOfComponents()) << arrayName;
            for (int m = 0; m < want->GetNumberOfComponents(); ++m) {
              const float w = static_cast<float>(want->GetComponent(cell, m));
              const float h = static_cast<float>(have->GetComponent(at, m));
              // Visible cells bit for bit; Walls NaN in both.
              ASSERT_TRUE(b == 3 ? std::isnan(h) && std::isnan(w) : SameFloat(h, w))
                  << arrayName << " block " << b << " cell " << cell << ": " << h << " vs " << w;
            }
          }
        }
      }
      // Cells of no block: NaN in every variable.
      for (int a = 0; a < got->GetCellData()->GetNumberOfArrays(); ++a) {
        vtkDataArray* array = got->GetCellData()->GetArray(a);
        if (array->GetDataType() != VTK_FLOAT) continue;
        for (vtkIdType at = 0; at < got->GetNumberOfCells(); ++at)
          if (!inBlock[at]) {
            for (int m = 0; m < array->GetNumberOfComponents(); ++m)
              ASSERT_TRUE(std::isnan(array->GetComponent(at, m))) << array->GetName() << " cell " << at;
          }
      }
    }
    // Raw appended binary with 64-bit headers; compressed only when asked.
    const std::string file = ReadFile(latticeOut / (std::string("BED_0000") + c.extension));
    const std::string head = file.substr(0, file.find("<AppendedData") + 40);
    EXPECT_NE(head.find("header_type=\"UInt64\""), std::string::npos);
    EXPECT_NE(head.find("format=\"appended\""), std::string::npos);
    EXPECT_NE(head.find("<AppendedData encoding=\"raw\">"), std::string::npos);
    EXPECT_EQ(head.find("compressor=\"vtkLZ4DataCompressor\"") != std::string::npos, lz4);
  }
}

// By default a file carries FLAG, vtkGhostType and the variables alone,
// the same arrays bit for bit as with --cell-info, which adds I, J, K,
// CellVolume and Region; an update with the other choice is refused.
TEST(StructuredExport, FilesCarryTheCellInfoOnlyWhenAsked) {
  for (const LatticeCase& c : LatticeCases()) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string restart = mfix::samples::WriteRun(dir / "BED", c.run);
    std::map<bool, fs::path> out = {{false, dir.path() / "lean"}, {true, dir.path() / "full"}};
    for (const auto& [info, folder] : out) {
      std::vector<std::string> args = {"export", restart, folder.string(), "--quiet", "--grid", "structured"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (info) args.push_back("--cell-info");
      const Outcome o = Mfixdb(args);
      ASSERT_EQ(o.status, 0) << Describe(o);
    }
    const std::string name = std::string("BED_0001") + c.extension;
    const auto lean = ReadLattice(out[false] / name), full = ReadLattice(out[true] / name);
    ASSERT_TRUE(lean && full);
    std::vector<std::string> leanNames, fullNames;
    for (int a = 0; a < lean->GetCellData()->GetNumberOfArrays(); ++a) leanNames.push_back(lean->GetCellData()->GetArrayName(a));
    for (int a = 0; a < full->GetCellData()->GetNumberOfArrays(); ++a) fullNames.push_back(full->GetCellData()->GetArrayName(a));
    // The variables: the arrays of the full file that are not the lattice's.
    const std::vector<std::string> info = {"I", "J", "K", "CellVolume", "Region"};
    std::vector<std::string> want = {"FLAG", vtkDataSetAttributes::GhostArrayName()};
    for (const std::string& n : fullNames)
      if (n != "FLAG" && n != vtkDataSetAttributes::GhostArrayName() && std::find(info.begin(), info.end(), n) == info.end())
        want.push_back(n);
    EXPECT_GE(want.size(), 5u);
    std::vector<std::string> sortedLean = leanNames;
    std::sort(sortedLean.begin(), sortedLean.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sortedLean, want);
    for (const std::string& n : info)
      EXPECT_NE(std::find(fullNames.begin(), fullNames.end(), n), fullNames.end()) << n;
    for (const std::string& n : leanNames)
      EXPECT_TRUE(SameBits(lean->GetCellData()->GetArray(n.c_str()), full->GetCellData()->GetArray(n.c_str()))) << n;
    EXPECT_LT(fs::file_size(out[false] / name), fs::file_size(out[true] / name));
    std::vector<std::string> again = {"export", restart, out[false].string(), "--quiet", "--grid", "structured",
                                      "--update", "--cell-info"};
    again.insert(again.end(), c.options.begin(), c.options.end());
    const Outcome update = Mfixdb(again);
    EXPECT_EQ(update.status, 2) << Describe(update);
    EXPECT_NE(update.err.find("was exported with no --cell-info, not --cell-info"), std::string::npos) << update.err;
  }
}

// Every file under `dir`, by path relative to it, with its contents.
std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
  return files;
}

// One job and several write the same bytes; lz4 and raw files read back
// the same.
// Every export writes the same bytes whatever the jobs, for both grids and
// both encodings.
TEST(ExportFiles, SameBytesWhateverTheJobs) {
  struct Case {
    const char* label;
    std::vector<std::string> synth;  // empty: the box below, written by our writer
    std::vector<std::string> grid;
    std::vector<const char*> jobs;
    size_t files;  // the .pvd, open-in-paraview.py and what each state writes
  } cases[] = {
      {"blocks, a 3-D box with an obstacle", {}, {}, {"1", "3", "7", "15"}, 2 + 5 * (1 + 3)},
      {"structured, a cylinder", {"--cylindrical", "--cells", "4x5x6"}, {"--grid", "structured"}, {"1", "3", "8"}, 2 + 4},
      {"structured, a planar bed", {"--cells", "6x8"}, {"--grid", "structured"}, {"1", "3", "8"}, 2 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    std::string restart = dir / "RUN.RES";
    if (c.synth.empty()) {
      mfix::samples::RunParams box = Box(6, 5, 4, "CARTESIAN");
      box.times = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
      box.restart.flags[2 + 6 * (2 + 5 * 1)] = 100;  // an obstacle
      restart = mfix::samples::WriteRun(dir / "RUN", box);
    } else {
      std::vector<std::string> synthArgs = {"synth", restart, "--times", "4", "--quiet"};
      synthArgs.insert(synthArgs.end(), c.synth.begin(), c.synth.end());
      const Outcome synth = Mfixdb(synthArgs);
      ASSERT_EQ(synth.status, 0) << Describe(synth);
    }
    for (const char* compress : {"none", "lz4"}) {
      std::map<std::string, std::string> first;
      for (const char* jobs : c.jobs) {
        const fs::path out = dir.path() / (std::string(compress) + "-" + jobs);
        std::vector<std::string> args = {"export", restart, out.string(), "--quiet", "--jobs", jobs, "--compress",
                                         compress};
        args.insert(args.end(), c.grid.begin(), c.grid.end());
        const Outcome o = Mfixdb(args);
        ASSERT_EQ(o.status, 0) << Describe(o);
        const std::map<std::string, std::string> files = FilesUnder(out);
        if (first.empty()) {
          first = files;
          EXPECT_EQ(first.size(), c.files);
        } else {
          EXPECT_TRUE(files == first) << compress << " with " << jobs << " jobs";
        }
      }
    }
  }
}

// lz4 files read back as the raw ones: the same points and every array bit
// for bit.
TEST(StructuredExport, Lz4FilesReadBackAsTheRawOnes) {
  struct Case {
    std::vector<std::string> synth;
    const char* extension;
  };
  const std::vector<Case> cases = {{{"--cylindrical", "--cells", "4x5x6"}, ".vts"}, {{"--cells", "6x8"}, ".vtr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    ScratchDir dir;
    const std::string restart = dir / "RUN.RES";
    std::vector<std::string> synthArgs = {"synth", restart, "--times", "4", "--quiet"};
    synthArgs.insert(synthArgs.end(), c.synth.begin(), c.synth.end());
    const Outcome synth = Mfixdb(synthArgs);
    ASSERT_EQ(synth.status, 0) << Describe(synth);
    std::map<std::string, std::map<std::string, std::string>> exports;
    for (const char* compress : {"none", "lz4"}) {
      const fs::path out = dir.path() / compress;
      const Outcome o = Mfixdb({"export", restart, out.string(), "--quiet", "--grid", "structured", "--compress", compress});
      ASSERT_EQ(o.status, 0) << Describe(o);
      exports[compress] = FilesUnder(out);
    }
    for (int s = 0; s < 4; ++s) {
      const std::string name = "RUN_000" + std::to_string(s) + c.extension;
      const vtkSmartPointer<vtkDataSet> raw = ReadLattice(dir.path() / "none" / name);
      const vtkSmartPointer<vtkDataSet> lz4 = ReadLattice(dir.path() / "lz4" / name);
      ASSERT_TRUE(raw && lz4) << name;
      EXPECT_NE(exports["lz4"][name], exports["none"][name]);
      ASSERT_EQ(raw->GetNumberOfPoints(), lz4->GetNumberOfPoints());
      for (vtkIdType p = 0; p < raw->GetNumberOfPoints(); ++p) {
        double a[3], b[3];
        raw->GetPoint(p, a);
        lz4->GetPoint(p, b);
        ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << name << " point " << p;
      }
      ASSERT_EQ(raw->GetCellData()->GetNumberOfArrays(), lz4->GetCellData()->GetNumberOfArrays());
      ASSERT_GT(raw->GetCellData()->GetNumberOfArrays(), 3);
      for (int a = 0; a < raw->GetCellData()->GetNumberOfArrays(); ++a) {
        vtkDataArray* x = raw->GetCellData()->GetArray(a);
        vtkDataArray* y = lz4->GetCellData()->GetArray(x->GetName());
        ASSERT_TRUE(y) << x->GetName();
        EXPECT_TRUE(SameBits(x, y)) << name << " " << x->GetName();
      }
    }
  }
}

// The appended data of every structured file, raw and lz4, as VTK's own
// writer of its kind writes the same grid and arrays (the file read back by
// VTK's reader): array by array, the same bytes decoded, and the same bytes
// stored (the byte count or block header and the compressed blocks, at
// VTK's block size and compression level). The XML heads may differ.
TEST(StructuredExport, AppendedDataAsVtksOwnWriterWritesIt) {
  for (const LatticeCase& c : LatticeCases()) {
    ScratchDir dir;
    const std::string restart = mfix::samples::WriteRun(dir / "BED", c.run);
    for (const bool lz4 : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (lz4 ? ", lz4" : ", raw"));
      const fs::path out = dir.path() / (lz4 ? "lz4" : "raw");
      std::vector<std::string> args = {"export", restart, out.string(), "--quiet", "--grid", "structured"};
      for (size_t o = 0; o < c.options.size(); ++o)
        if (c.options[o] == "--compress")
          ++o;
        else
          args.push_back(c.options[o]);
      args.insert(args.end(), {"--compress", lz4 ? "lz4" : "none"});
      const Outcome o = Mfixdb(args);
      ASSERT_EQ(o.status, 0) << Describe(o);
      for (size_t s = 0; s < c.run.times.size(); ++s) {
        const fs::path path = out / ("BED_000" + std::to_string(s) + c.extension);
        const vtkSmartPointer<vtkDataSet> grid = ReadLattice(path);
        ASSERT_TRUE(grid) << path;
        vtkSmartPointer<vtkXMLWriter> writer;
        if (path.extension() == ".vtr")
          writer = vtkSmartPointer<vtkXMLRectilinearGridWriter>::New();
        else
          writer = vtkSmartPointer<vtkXMLStructuredGridWriter>::New();
        writer->SetInputData(grid);
        writer->WriteToOutputStringOn();
        writer->SetDataModeToAppended();
        writer->EncodeAppendedDataOff();
        writer->SetHeaderTypeToUInt64();
        if (lz4)
          writer->SetCompressorTypeToLZ4();
        else
          writer->SetCompressorTypeToNone();
        ASSERT_EQ(writer->Write(), 1);
        const auto ours = AppendedArrays(ReadFile(path), lz4);
        const auto vtks = AppendedArrays(writer->GetOutputString(), lz4);
        std::vector<std::string> ourNames, vtkNames;
        for (const auto& [name, array] : ours) ourNames.push_back(name);
        for (const auto& [name, array] : vtks) vtkNames.push_back(name);
        ASSERT_EQ(ourNames, vtkNames) << path;
        EXPECT_GT(ours.size(), 8u) << path;  // the geometry, the lattice's arrays, TimeValue, variables
        for (const auto& [name, array] : ours) {
          const StoredArray& theirs = vtks.at(name);
          EXPECT_GT(array.decoded.size(), 0u) << path << " " << name;
          EXPECT_TRUE(array.decoded == theirs.decoded) << path << " " << name << ": decoded bytes differ";
          EXPECT_TRUE(array.stored == theirs.stored) << path << " " << name << ": stored bytes differ";
        }
      }
    }
  }
}

// Failures as the blocks export has them: one line, status 2 for bad usage,
// 1 for a write that fails, no .pvd and nothing incomplete under a final
// name.
TEST(StructuredExport, FailuresSayWhatIsWrongInOneLine) {
  ScratchDir dir;
  const std::string restart = dir / "BED.RES";
  const Outcome synth = Mfixdb({"synth", restart, "--cells", "60x60", "--times", "6", "--quiet"});
  ASSERT_EQ(synth.status, 0) << Describe(synth);
  const std::string out = dir / "out";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
    void (*inChild)() = nullptr;
  };
  const std::vector<Case> cases = {
      {{"export", restart, out, "--grid", "lattice"}, 2, "mfixdb export: --grid: lattice not in {blocks,structured}"},
      {{"export", restart, out, "--grid", "structured", "--var", "NOPE"}, 2, "mfixdb export: " + restart +
                                                                                 " has no variable \"NOPE\""},
      {{"export", restart, out, "--grid", "structured", "--times", "3:9"}, 2,
       "mfixdb export: --times 3:9: the run has time states 0 to 5"},
      {{"export", restart, out, "--grid", "structured", "-j", "3", "--quiet"}, 1, ": cannot write: File too large",
       [] {
         const rlimit limit{64 << 10, 64 << 10};
         ::setrlimit(RLIMIT_FSIZE, &limit);
         ::signal(SIGXFSZ, SIG_IGN);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = Mfixdb(c.args, c.inChild);
    EXPECT_EQ(o.status, c.status) << Describe(o);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(fs::path(out) / "BED.pvd"));
    if (fs::exists(out)) {
      EXPECT_EQ(HiddenEntries(out), std::vector<std::string>{});
      for (const auto& entry : fs::directory_iterator(out)) {
        const auto read = ReadLattice(entry.path());
        EXPECT_TRUE(read && read->GetNumberOfCells() == 62 * 62) << entry.path() << " is not complete";
      }
    }
  }
}

}  // namespace

#endif
