// The blocks export's .vtu files, which our writer writes directly, against
// VTK's own writer writing the same block from the same geometry and
// values: array by array the same bytes decoded and stored (the byte count
// or lz4 block header and the blocks), with the variables streamed in
// pieces of a few cells so that a piece boundary falls inside every array.
// And the files read back by VTK's reader as an unstructured grid.

#if defined(MFIXDB_PATH) && defined(MFIX_HAVE_IOXML)

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkCellData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridReader.h>

#include "appended_arrays.h"
#include "block_writer.h"
#include "mfixdb_runner.h"
#include "points.h"
#include "run.h"
#include "support.h"
#include "unstructured_writer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::AppendedArrays;
using testsupport::HeadDifferences;
using testsupport::XmlHead;
using testsupport::Describe;
using testsupport::Mfixdb;
using testsupport::Outcome;
using testsupport::ReadFile;
using testsupport::ScratchDir;

TEST(BlockFiles, AppendedDataAsVtksOwnWriterWritesIt) {
  struct Case {
    const char* label;
    std::vector<std::string> synth;
    bool lz4;
    int64_t pieceCells;
  } cases[] = {
      {"2-D bed, raw", {"--cells", "6x8", "--times", "2"}, false, 5},
      {"cylinder with wedges, raw", {"--cylindrical", "--cells", "3x4x5", "--solids", "2", "--times", "2"}, false, 7},
      {"cylinder, lz4", {"--cylindrical", "--cells", "3x4x5", "--times", "2"}, true, 1},
      // Compressed pieces are whole lz4 blocks (8192 floats): a block of
      // more cells than that takes two.
      {"2-D bed of 10,000 cells, lz4", {"--cells", "100x100", "--times", "2"}, true, 1},
  };
  const std::unique_ptr<mfixdb::Plugin> plugin = mfixdb::Plugin::Load(MFIX_PLUGIN_PATH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string restart = dir / "BED.RES";
    std::vector<std::string> args = {"synth", restart, "--quiet"};
    args.insert(args.end(), c.synth.begin(), c.synth.end());
    const Outcome synth = Mfixdb(args);
    ASSERT_EQ(synth.status, 0) << Describe(synth);

    const mfixdb::Run run(*plugin, restart);
    const std::vector<vtkUnstructuredGrid*> grids = mfixdb::PlainCellGrids(run);
    std::vector<int> variables;
    for (size_t v = 0; v < run.variables().size(); ++v) variables.push_back(static_cast<int>(v));
    const fs::path ours = dir.path() / "ours", vtks = dir.path() / "vtk";
    fs::create_directories(ours);
    fs::create_directories(vtks);
    const mfixdb::ExportNames ourNames(ours, run), vtkNames(vtks, run);  // every block, Walls too
    std::vector<mfixdb::BlockGeometry> geometry;
    for (size_t b : ourNames.blocks) geometry.push_back(mfixdb::CompactGeometry(grids[b], "block"));
    ASSERT_TRUE(mfixdb::UnstructuredWriter::Writes(geometry));
    const mfixdb::StagingFolder ourStaging(ours), vtkStaging(vtks);
    const mfixdb::UnstructuredWriter writer(run, ourNames, geometry, ourStaging, variables, c.lz4, 1, c.pieceCells);
    const mfixdb::BlockJob job{run, vtkNames, vtkStaging, variables, c.lz4};
    const mfixdb::QuietVtk quiet;
    // Every state, and the mesh alone (state -1) as file 9.
    for (const int state : {0, 1, -1}) {
      const int index = state < 0 ? 9 : state;
      const double time = state < 0 ? 0.0 : run.times()[static_cast<size_t>(state)];
      for (size_t slot = 0; slot < geometry.size(); ++slot) {
        SCOPED_TRACE(ourNames.blockNames[slot] + " of state " + std::to_string(state));
        writer.WriteBlock(0, slot, state, index, time);
        mfixdb::WriteBlock(job, mfixdb::GridView(geometry[slot]), slot, state, index, time);
        const fs::path ourFile = ourNames.BlockFile(index, slot), vtkFile = vtkNames.BlockFile(index, slot);
        const std::string ourBytes = ReadFile(ourFile), vtkBytes = ReadFile(vtkFile);
        // The heads: every element, attribute and value as VTK's writer has them.
        EXPECT_EQ(HeadDifferences(XmlHead(ourBytes), XmlHead(vtkBytes)), std::vector<std::string>{});
        const auto mine = AppendedArrays(ourBytes, c.lz4);
        const auto theirs = AppendedArrays(vtkBytes, c.lz4);
        std::vector<std::string> mineNames, theirNames;
        for (const auto& [name, array] : mine) mineNames.push_back(name);
        for (const auto& [name, array] : theirs) theirNames.push_back(name);
        ASSERT_EQ(mineNames, theirNames);
        EXPECT_GE(mine.size(), state < 0 ? 8u : 9u + variables.size());  // geometry, cell arrays, TimeValue, values
        for (const auto& [name, array] : mine) {
          EXPECT_TRUE(array.decoded == theirs.at(name).decoded) << name << ": decoded bytes differ";
          EXPECT_TRUE(array.stored == theirs.at(name).stored) << name << ": stored bytes differ";
        }
        // VTK's reader takes the file as the grid it is.
        auto reader = vtkSmartPointer<vtkXMLUnstructuredGridReader>::New();
        reader->SetFileName(ourFile.c_str());
        reader->Update();
        vtkUnstructuredGrid* read = reader->GetOutput();
        EXPECT_EQ(read->GetNumberOfCells(), geometry[slot].cells->GetNumberOfCells());
        EXPECT_EQ(read->GetNumberOfPoints(), geometry[slot].points->GetNumberOfPoints());
        EXPECT_EQ(read->GetCellData()->GetNumberOfArrays(),
                  static_cast<int>(geometry[slot].cellArrays.size() + (state < 0 ? 0 : variables.size())));
      }
    }
  }
}

}  // namespace

#endif  // MFIXDB_PATH && MFIX_HAVE_IOXML
