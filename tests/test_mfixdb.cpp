// The mfixdb program, run as a child process on runs written by the test
// writer (or by mfixdb synth): what it prints, what it exports as read back
// by VTK's own XML readers, compared with what the plug-in hands the host,
// and how it fails.

#if defined(MFIXDB_PATH) && defined(MFIX_HAVE_IOXML)

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vtkCellData.h>
#include <vtkCompositeDataSet.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkPoints.h>
#include <vtkRectilinearGrid.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkVersion.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>
#include <vtkXMLMultiBlockDataReader.h>
#include <vtkXMLRectilinearGridReader.h>
#include <vtkXMLUnstructuredGridReader.h>

#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"
#include "fixtures.h"
#include "mfix_writer.h"
#include "mfixdb_runner.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::BlockCells;
using testsupport::CollectionEntry;
using testsupport::LoadedPlugin;
using testsupport::Describe;
using testsupport::HiddenEntries;
using testsupport::Mfixdb;
using testsupport::Outcome;
using testsupport::PluginRun;
using testsupport::ReadCollection;
using testsupport::ReadFile;
using testsupport::ReadMultiBlock;
using testsupport::SameBits;
using testsupport::StartMfixdb;
using testsupport::ScratchDir;
using testfixtures::LatticeRun;

// The words of `text`, split at white space.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Whether one line of `text` has exactly the words of `line`, however they
// are spaced.
bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  const std::vector<std::string> wanted = Words(line);
  for (std::string l; std::getline(in, l);)
    if (Words(l) == wanted) return true;
  return false;
}


// Checks one exported block against the plug-in's mesh and values. The
// block holds the plug-in's cells, in its order and with its types, and
// only the points they use: each of the plug-in's points that a cell uses
// is one exported point, the same for every cell that uses it, at exactly
// the same coordinates, and the exported points come in the order of the
// plug-in's. Its cell arrays are the plug-in's cell arrays of the block
// (cell indices and flags), then the variables; a time state's block holds
// its time as the field value TimeValue.
void ExpectBlockMatches(vtkUnstructuredGrid* got, const PluginRun& run, int block, int state,
                        const std::vector<std::pair<std::string, bool>>& variables,
                        std::optional<double> time = std::nullopt) {
  auto want = run.Mesh(block);
  ASSERT_TRUE(got && want);
  ASSERT_EQ(got->GetNumberOfCells(), want->GetNumberOfCells());
  if (want->GetNumberOfCells() > 0) {
    ASSERT_TRUE(got->GetPoints() && want->GetPoints());
    EXPECT_EQ(got->GetPoints()->GetDataType(), want->GetPoints()->GetDataType());
  }
  std::map<vtkIdType, vtkIdType> exportedOf;  // the plug-in's point id -> the exported one
  std::set<vtkIdType> exportedUsed;
  for (vtkIdType c = 0; c < want->GetNumberOfCells(); ++c) {
    ASSERT_EQ(got->GetCellType(c), want->GetCellType(c)) << "cell " << c;
    vtkIdType na = 0, nb = 0;
    const vtkIdType *pa = nullptr, *pb = nullptr;
    got->GetCellPoints(c, na, pa);
    want->GetCellPoints(c, nb, pb);
    ASSERT_EQ(na, nb) << "cell " << c;
    for (vtkIdType q = 0; q < na; ++q) {
      ASSERT_TRUE(pa[q] >= 0 && pa[q] < got->GetNumberOfPoints()) << "cell " << c << " corner " << q;
      double a[3], b[3];
      got->GetPoint(pa[q], a);
      want->GetPoint(pb[q], b);
      ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << "cell " << c << " corner " << q;
      const auto [it, added] = exportedOf.emplace(pb[q], pa[q]);
      ASSERT_EQ(it->second, pa[q]) << "cell " << c << " corner " << q << ": the plug-in's point " << pb[q]
                                   << " is two exported points";
      if (added) {
        ASSERT_TRUE(exportedUsed.insert(pa[q]).second) << "exported point " << pa[q] << " is two points";
      }
    }
  }
  // Only the points used, in the plug-in's order: its used points, in
  // increasing id, are exported points 0, 1, 2, ...
  ASSERT_EQ(got->GetNumberOfPoints(), static_cast<vtkIdType>(exportedOf.size()));
  vtkIdType next = 0;
  for (const auto& [plugin, exported] : exportedOf) ASSERT_EQ(exported, next++) << "the plug-in's point " << plugin;
  vtkCellData* data = got->GetCellData();
  vtkCellData* meshData = want->GetCellData();
  const int meshArrays = meshData->GetNumberOfArrays();
  ASSERT_EQ(data->GetNumberOfArrays(), meshArrays + static_cast<int>(variables.size()));
  for (int a = 0; a < meshArrays; ++a) {
    vtkDataArray* wanted = meshData->GetArray(a);
    ASSERT_NE(wanted, nullptr);
    SCOPED_TRACE(wanted->GetName());
    vtkDataArray* carried = data->GetArray(a);
    ASSERT_NE(carried, nullptr);
    EXPECT_STREQ(carried->GetName(), wanted->GetName());
    EXPECT_TRUE(SameBits(carried, wanted));
  }
  vtkDataArray* timeValue = got->GetFieldData()->GetArray("TimeValue");
  if (time) {
    ASSERT_NE(timeValue, nullptr);
    EXPECT_EQ(timeValue->GetDataType(), VTK_DOUBLE);
    ASSERT_EQ(timeValue->GetNumberOfTuples(), 1);
    EXPECT_EQ(timeValue->GetTuple1(0), *time);
  } else {
    EXPECT_EQ(timeValue, nullptr);
  }
  for (size_t v = 0; v < variables.size(); ++v) {
    const auto& [name, vector] = variables[v];
    SCOPED_TRACE(name);
    vtkDataArray* values = data->GetArray(meshArrays + static_cast<int>(v));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(std::string(values->GetName()), name);
    EXPECT_EQ(values->GetDataType(), VTK_FLOAT);
    EXPECT_EQ(values->GetNumberOfComponents(), vector ? 3 : 1);
    EXPECT_TRUE(SameBits(values, run.Values(name, vector, state, block)));
  }
}

std::vector<std::pair<std::string, bool>> CatalogOf(const PluginRun& run) {
  std::vector<std::pair<std::string, bool>> vars;
  const lumDatabaseMetaData* md = run.db->GetMetaData(0);
  for (const auto& ref : md->GetVariableOrder())
    vars.emplace_back(md->GetVariableName(ref), ref.kind == lumDatabaseMetaData::VarKind::Vector);
  return vars;
}

const std::vector<std::string> kBlocks = {"Fluid", "Inlet", "Outlet", "Walls"};

// The number of distinct points the cells of `grid` name.
int64_t PointsUsed(vtkUnstructuredGrid* grid) {
  std::set<vtkIdType> used;
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    grid->GetCellPoints(c, n, ids);
    used.insert(ids, ids + n);
  }
  return static_cast<int64_t>(used.size());
}

// --- dump and info --------------------------------------------------------

struct DescribeCase {
  const char* label;
  mfix::samples::RunParams run;
  std::vector<std::pair<std::string, std::string>> variables;  // name, type
};

std::vector<DescribeCase> DescribeCases() {
  std::vector<DescribeCase> cases;
  cases.push_back({"2-D, default flags", LatticeRun({4, 5, 1}, {1, 2, 3}, {0.0f, 0.5f, 1.0f}),
                   {{"EP_g", "scalar"}, {"P_g", "scalar"}, {"P_star", "scalar"}, {"U_g", "scalar"},
                    {"V_g", "scalar"}, {"W_g", "scalar"}, {"Gas Velocity", "vector"}}});

  DescribeCase mixed{"3-D, two solids phases, own flags", LatticeRun({5, 6, 4}, {1, 4, 7}, {0.1f, 0.2f, 1.0f / 3}),
                     {{"EP_g", "scalar"},
                      {"U_s_1", "scalar"}, {"V_s_1", "scalar"}, {"W_s_1", "scalar"}, {"Solids_Velocity_1", "vector"},
                      {"U_s_2", "scalar"}, {"V_s_2", "scalar"}, {"W_s_2", "scalar"}, {"Solids_Velocity_2", "vector"},
                      {"X_g_1", "scalar"}, {"X_g_2", "scalar"}, {"X_s_1_1", "scalar"},
                      {"X_s_2_1", "scalar"}, {"X_s_2_2", "scalar"}, {"X_s_2_3", "scalar"}}};
  auto& r = mixed.run.restart;
  r.solidsPhaseCount = 2;
  r.speciesCounts = {2, 1, 3};
  r.flags = mfix::samples::DefaultFlags(5, 6, 4);
  auto at = [](int i, int j, int k) { return static_cast<size_t>(i + 5 * (j + 6 * k)); };
  r.flags[at(2, 2, 2)] = 100;  // an obstacle
  r.flags[at(1, 0, 1)] = 10;   // pressure inflow
  r.flags[at(3, 5, 2)] = 31;   // outflow
  r.flags[at(2, 5, 1)] = 21;
  r.flags[at(2, 3, 1)] = 2;    // still fluid
  cases.push_back(std::move(mixed));

  cases.push_back({"no result files", LatticeRun({6, 4, 1}, {}, {}), {}});
  return cases;
}

TEST(MfixdbDescribe, DumpAndInfoSayWhatThePluginSees) {
  LoadedPlugin plugin;
  const auto* hostVersion = static_cast<const char* const*>(plugin.Symbol("KorvoPluginVersion"));
  ASSERT_NE(hostVersion, nullptr);
  for (const DescribeCase& c : DescribeCases()) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string restart = mfix::samples::WriteRun(dir / "RUN", c.run);
    const auto& rs = c.run.restart;
    const std::vector<int32_t> flags = rs.flags.empty() ? mfix::samples::DefaultFlags(rs.cellsX, rs.cellsY, rs.cellsZ) : rs.flags;
    const std::array<int64_t, 4> cells = BlockCells(flags);
    const PluginRun run(restart);
    ASSERT_TRUE(run.db);
    const int64_t meshPoints = run.Mesh(0)->GetNumberOfPoints();
    const bool anyTimes = !c.run.files.empty();

    const Outcome dump = Mfixdb({"dump", restart});
    ASSERT_EQ(dump.status, 0) << Describe(dump);
    EXPECT_EQ(dump.err, "");
    const json j = json::parse(dump.out);
    ASSERT_EQ(j["blocks"].size(), 4u);
    for (size_t b = 0; b < 4; ++b) {
      EXPECT_EQ(j["blocks"][b]["name"], kBlocks[b]);
      EXPECT_EQ(j["blocks"][b]["cells"], cells[b]) << kBlocks[b];
      EXPECT_EQ(j["blocks"][b]["points"], PointsUsed(run.Mesh(static_cast<int>(b)))) << kBlocks[b];
    }
    EXPECT_EQ(j["mesh_points"], meshPoints);
    EXPECT_EQ(j["block_points"], "the points each block's cells use, as export writes them");
    ASSERT_EQ(j["variables"].size(), c.variables.size());
    for (size_t v = 0; v < c.variables.size(); ++v) {
      EXPECT_EQ(j["variables"][v]["name"], c.variables[v].first);
      EXPECT_EQ(j["variables"][v]["type"], c.variables[v].second);
    }
    const std::vector<float> times = anyTimes ? c.run.times : std::vector<float>{};
    EXPECT_EQ(j["timestep_count"], times.size());
    ASSERT_EQ(j["times"].size(), times.size());
    // Each time as a short number that reads back as the stored float: 0.1,
    // not 0.10000000149011612.
    for (size_t t = 0; t < times.size(); ++t) {
      const std::string text = j["times"][t].dump();
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), times[t]) << text;
      EXPECT_LE(text.size(), 10u) << text;
    }
    const json& p = j["plugin"];
    EXPECT_EQ(p["name"], "MFIX");
    EXPECT_EQ(p["version"], "1.0");
    EXPECT_EQ(p["id"], "MFIX_1.0");
    EXPECT_EQ(p["extensions"], json::array({".RES"}));
    EXPECT_EQ(p["host_version"], *hostVersion);
    EXPECT_TRUE(fs::equivalent(p["path"].get<std::string>(), MFIX_PLUGIN_PATH));

    const Outcome info = Mfixdb({"info", restart});
    ASSERT_EQ(info.status, 0) << Describe(info);
    EXPECT_EQ(info.err, "");
    for (size_t b = 0; b < 4; ++b)
      EXPECT_TRUE(HasLine(info.out, kBlocks[b] + " " + std::to_string(cells[b]) + " cells " +
                                        std::to_string(PointsUsed(run.Mesh(static_cast<int>(b)))) + " points"))
          << info.out;
    EXPECT_NE(info.out.find(std::to_string(meshPoints) + " points in all"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("the points they use (as export writes them)"), std::string::npos) << info.out;
    for (const auto& [name, type] : c.variables)
      EXPECT_TRUE(HasLine(info.out, name + " " + type)) << name;
    EXPECT_NE(info.out.find(times.empty() ? "time states  none" : "time states  " + std::to_string(times.size())),
              std::string::npos)
        << info.out;
  }
}

// A run placed far out by its deck (its cells wide enough to keep their
// widths there; two fluid cells of 1e35 along x): info prints the extents
// as they are, not as infinities of single precision.
TEST(MfixdbDescribe, InfoPrintsFarExtentsAsTheyAre) {
  ScratchDir dir;
  mfix::samples::RunParams run = LatticeRun({4, 5, 1}, {1}, {0.0f});
  run.restart.widthsX.assign(4, 1e35);
  const std::string restart = mfix::samples::WriteRun(dir / "FAR", run);
  std::ofstream(dir / "FAR.mfx") << "x_min = 1e40\n";
  const Outcome info = Mfixdb({"info", restart});
  ASSERT_EQ(info.status, 0) << Describe(info);
  EXPECT_EQ(info.err, "");
  EXPECT_EQ(info.out.find("inf"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("x 1e+40 to 1.00002e+40"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("dx 1e+35"), std::string::npos) << info.out;
}

// --- export ---------------------------------------------------------------

struct ExportCase {
  const char* label;
  std::vector<std::string> synth;  // options of mfixdb synth; empty: `run` below
  mfix::samples::RunParams run;
  std::vector<std::string> options;  // of mfixdb export
  bool lz4 = false;
};

std::vector<ExportCase> ExportCases() {
  std::vector<ExportCase> cases;
  cases.push_back({"synthetic 2-D bed", {"--cells", "6x8", "--times", "3"}, {}, {"--quiet"}});
  cases.push_back({"synthetic cylinder, lz4, 3 jobs, walls written",
                   {"--cylindrical", "--cells", "3x4x5", "--solids", "2", "--species", "2,1,3", "--times", "2"},
                   {},
                   {"--quiet", "--jobs", "3", "--compress", "lz4", "--show-walls"},
                   true});
  mfix::samples::RunParams odd = LatticeRun({5, 6, 3}, {1, 2, 3, 4}, {0.0f, 2.5e-7f, 1.0f / 3});
  odd.restart.flags = mfix::samples::DefaultFlags(5, 6, 3);
  odd.restart.flags[5 + 2 + 5 * 6] = 100;  // an obstacle in the middle
  cases.push_back({"writer run, odd times, 1 job", {}, odd, {"--quiet", "-j", "1"}});
  // Inlet, Outlet and Walls without cells: written with no points.
  mfix::samples::RunParams fluidOnly = LatticeRun({4, 3, 2}, {1, 2}, {0.0f, 1.0f});
  fluidOnly.restart.flags.assign(4 * 3 * 2, 1);
  cases.push_back({"writer run, Fluid cells only", {}, fluidOnly, {"--quiet"}});
  return cases;
}

TEST(MfixdbExport, FilesReadBackByVtkHoldWhatThePluginDelivers) {
  for (const ExportCase& c : ExportCases()) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    std::string restart = dir / "BED.RES";
    if (!c.synth.empty()) {
      std::vector<std::string> args = {"synth", restart, "--quiet"};
      args.insert(args.end(), c.synth.begin(), c.synth.end());
      const Outcome synth = Mfixdb(args);
      ASSERT_EQ(synth.status, 0) << Describe(synth);
    } else {
      restart = mfix::samples::WriteRun(dir / "BED", c.run);
    }
    PluginRun run(restart);
    ASSERT_TRUE(run.db);
    const int states = run.db->GetNTimesteps();
    ASSERT_GT(states, 0);
    const std::vector<double> times = run.db->GetTimes();
    const auto variables = CatalogOf(run);

    const fs::path out = dir.path() / "vtk";
    std::vector<std::string> args = {"export", restart, out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome exported = Mfixdb(args);
    ASSERT_EQ(exported.status, 0) << Describe(exported);
    EXPECT_EQ(exported.err, "");
    EXPECT_EQ(exported.out, (out / "BED.pvd").string() + "\n");
    EXPECT_EQ(HiddenEntries(out), std::vector<std::string>{});

    const std::vector<CollectionEntry> entries = ReadCollection(out / "BED.pvd");
    ASSERT_EQ(entries.size(), static_cast<size_t>(states));
    for (int s = 0; s < states; ++s) {
      SCOPED_TRACE("time state " + std::to_string(s));
      char name[32];
      std::snprintf(name, sizeof name, "BED_%04d.vtm", s);
      EXPECT_EQ(entries[s].file, name);
      // Written to round-trip the single-precision time.
      EXPECT_EQ(std::strtof(entries[s].timestep.c_str(), nullptr), static_cast<float>(times[s]));

      // Walls (all NaN, a box hiding the run in ParaView) only when asked.
      const bool walls = std::find(c.options.begin(), c.options.end(), "--show-walls") != c.options.end();
      const unsigned count = walls ? 4 : 3;
      const auto blocks = ReadMultiBlock(out / entries[s].file);
      ASSERT_TRUE(blocks);
      ASSERT_EQ(blocks->GetNumberOfBlocks(), count);
      EXPECT_EQ(fs::exists(out / ("BED_000" + std::to_string(s)) / ("BED_000" + std::to_string(s) + "_Walls.vtu")), walls);
      for (unsigned b = 0; b < count; ++b) {
        SCOPED_TRACE(kBlocks[b]);
        EXPECT_EQ(std::string(blocks->GetMetaData(b)->Get(vtkCompositeDataSet::NAME())), kBlocks[b]);
        ExpectBlockMatches(vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(b)), run, static_cast<int>(b), s,
                           variables, times[s]);
      }
    }
    // Raw appended binary with 64-bit headers; compressed only when asked.
    const std::string file = ReadFile(out / "BED_0000" / "BED_0000_Fluid.vtu");
    const std::string head = file.substr(0, file.find("<AppendedData") + 40);
    EXPECT_NE(head.find("header_type=\"UInt64\""), std::string::npos);
    EXPECT_NE(head.find("format=\"appended\""), std::string::npos);
    EXPECT_NE(head.find("<AppendedData encoding=\"raw\">"), std::string::npos);
    EXPECT_EQ(head.find("compressor=\"vtkLZ4DataCompressor\"") != std::string::npos, c.lz4);
    EXPECT_EQ(head.find("vtkZLibDataCompressor"), std::string::npos);
  }
}

TEST(MfixdbExport, WritesTheChosenVariablesAndTimeStates) {
  ScratchDir dir;
  const std::string restart =
      mfix::samples::WriteRun(dir / "SEL", LatticeRun({4, 5, 1}, {1, 3}, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  PluginRun run(restart);
  ASSERT_TRUE(run.db);
  const std::vector<double> times = run.db->GetTimes();

  struct Choice {
    std::vector<std::string> options;
    std::vector<int> states;
    std::vector<std::pair<std::string, bool>> variables;  // in catalog order, whatever the order asked
  };
  const std::vector<Choice> choices = {
      {{"--var", "Gas Velocity", "--var", "EP_g", "--times", "1:3"}, {1, 2, 3}, {{"EP_g", false}, {"Gas Velocity", true}}},
      {{"--times", "3:", "--var", "V_g"}, {3, 4}, {{"V_g", false}}},
      {{"--times", ":0", "--var", "EP_g", "--var", "EP_g"}, {0}, {{"EP_g", false}}},
      // A list, names differing only in case, a name given twice.
      {{"--var", "gas velocity,ep_g", "--var", "V_g", "--var", "EP_g", "--times", "4:"}, {4},
       {{"EP_g", false}, {"V_g", false}, {"Gas Velocity", true}}},
      {{"--times", "2"}, {2}, CatalogOf(run)},
      {{"--times", "-2:", "--var", "V_g"}, {3, 4}, {{"V_g", false}}},  // from the end, as Python counts
      {{"--times", "-1", "--var", "V_g"}, {4}, {{"V_g", false}}},
      {{"--times", "all", "--var", "EP_g"}, {0, 1, 2, 3, 4}, {{"EP_g", false}}},  // as ":", which mpirun takes
  };
  for (const Choice& choice : choices) {
    const fs::path out = dir.path() / ("out" + std::to_string(&choice - choices.data()));
    std::vector<std::string> args = {"export", restart, out.string()};
    args.insert(args.end(), choice.options.begin(), choice.options.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = Mfixdb(args);
    ASSERT_EQ(o.status, 0) << Describe(o);
    // Not a terminal: plain lines, ending with a summary that says Walls
    // are left out (a planar run too, as the structured export hides them).
    EXPECT_NE(o.err.find("SEL.RES: exported " + std::to_string(choice.states.size()) + " time state"),
              std::string::npos)
        << o.err;
    const size_t n = choice.variables.size();
    EXPECT_NE(o.err.find("(3 blocks, " + std::to_string(n) + (n == 1 ? " variable" : " variables") +
                         "; Walls left out, --show-walls writes them) in "),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find_first_of("\r\x1b"), std::string::npos);

    const auto entries = ReadCollection(out / "SEL.pvd");
    ASSERT_EQ(entries.size(), choice.states.size());
    for (size_t e = 0; e < entries.size(); ++e) {
      const int s = choice.states[e];
      char name[32];
      std::snprintf(name, sizeof name, "SEL_%04d.vtm", s);
      EXPECT_EQ(entries[e].file, name);
      EXPECT_EQ(std::strtof(entries[e].timestep.c_str(), nullptr), static_cast<float>(times[s]));
      const auto blocks = ReadMultiBlock(out / name);
      ASSERT_TRUE(blocks);
      ExpectBlockMatches(vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(0)), run, 0, s, choice.variables,
                         times[s]);
    }
  }

  // Choices the run cannot meet are usage errors, found before anything is written.
  const std::vector<std::vector<std::string>> wrong = {
      {"--var", "EPg"}, {"--times", "2:1"}, {"--times", "0:5"}, {"--times", "x"}, {"--times", "-6:"},
      {"--times", "1:2:3"}, {"--jobs", "0"}, {"--compress", "zlib"}};
  for (const auto& options : wrong) {
    const fs::path out = dir.path() / "never";
    std::vector<std::string> args = {"export", restart, out.string()};
    args.insert(args.end(), options.begin(), options.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = Mfixdb(args);
    EXPECT_EQ(o.status, 2) << Describe(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(options[1] == "0" ? "--jobs" : options[1]), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(MfixdbExport, RunWithoutTimeStatesGivesItsMeshOnce) {
  ScratchDir dir;
  const std::string restart = mfix::samples::WriteRun(dir / "EMPTY", LatticeRun({5, 4, 1}, {1, 2}, {}));
  const Outcome dump = Mfixdb({"dump", restart});
  ASSERT_EQ(dump.status, 0) << Describe(dump);
  const json j = json::parse(dump.out);
  EXPECT_EQ(j["timestep_count"], 0);
  EXPECT_EQ(j["variables"].size(), 3u);

  const fs::path out = dir.path() / "vtk";
  const Outcome o = Mfixdb({"export", restart, out.string(), "--quiet"});
  ASSERT_EQ(o.status, 0) << Describe(o);
  const auto entries = ReadCollection(out / "EMPTY.pvd");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].timestep, "0");
  PluginRun run(restart);
  const auto blocks = ReadMultiBlock(out / entries[0].file);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->GetNumberOfBlocks(), 3u);
  for (unsigned b = 0; b < 3; ++b)
    ExpectBlockMatches(vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(b)), run, static_cast<int>(b), 0, {});
}

// An export into an OUTDIR that holds an earlier one: once its .pvd is in
// place, what the earlier .pvd listed that the new one does not is gone
// (state files, their block folders with our block files), and nothing
// else is: not a file an export does not write, nor a link or what it
// points to. What is left reads back whole.
TEST(MfixdbExport, ReExportRemovesWhatTheEarlierOneListedAndNoMore) {
  ScratchDir dir;
  const std::string restart = dir / "BED.RES";
  ASSERT_EQ(Mfixdb({"synth", restart, "--cells", "4x5x3", "--times", "12", "--quiet"}).status, 0);
  struct Case {
    const char* what;
    std::vector<std::string> first, second;  // options of the two exports
    std::vector<int> listed;                 // the states the second writes
  };
  const std::vector<Case> cases = {
      {"all states, then five", {}, {"--times", "0:4"}, {0, 1, 2, 3, 4}},
      {"walls written, then not", {"--show-walls"}, {"--times", ":9"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"blocks, then structured", {}, {"--grid", "structured", "--times", "3:4"}, {3, 4}},
      {"structured, then blocks", {"--grid", "structured"}, {"--times", ":1"}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir.path() / "out", elsewhere = dir.path() / "elsewhere";
    fs::remove_all(out);
    fs::remove_all(elsewhere);
    std::vector<std::string> args = {"export", restart, out.string(), "--quiet"};
    std::vector<std::string> first = args, second = args;
    first.insert(first.end(), c.first.begin(), c.first.end());
    second.insert(second.end(), c.second.begin(), c.second.end());
    ASSERT_EQ(Mfixdb(first).status, 0);
    // Files of others: beside the export, named like a state file but not
    // listed, in a state folder, and a state folder that is a link.
    const std::vector<std::string> others = {"notes.txt", "BED_0099.vtm", "BED_0011/BED_0011_mine.vtu", "BED_0010"};
    std::ofstream(out / "notes.txt") << "mine";
    std::ofstream(out / "BED_0099.vtm") << "mine";
    fs::create_directories(out / "BED_0011");
    std::ofstream(out / "BED_0011/BED_0011_mine.vtu") << "mine";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "BED_0010_Fluid.vtu") << "mine";
    fs::remove_all(out / "BED_0010");
    fs::create_directory_symlink(elsewhere, out / "BED_0010");

    const Outcome o = Mfixdb(second);
    ASSERT_EQ(o.status, 0) << Describe(o);
    const bool structured = std::find(c.second.begin(), c.second.end(), "structured") != c.second.end();
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert({"BED.pvd", "open-in-paraview.py"});
    const auto entries = ReadCollection(out / "BED.pvd");
    ASSERT_EQ(entries.size(), c.listed.size());
    for (size_t e = 0; e < entries.size(); ++e) {
      char state[16];
      std::snprintf(state, sizeof state, "BED_%04d", c.listed[e]);
      const std::string name = state;
      EXPECT_EQ(entries[e].file, name + (structured ? ".vtr" : ".vtm"));
      expected.insert(entries[e].file);
      if (structured) {
        auto reader = vtkSmartPointer<vtkXMLRectilinearGridReader>::New();
        reader->SetFileName((out / entries[e].file).c_str());
        reader->Update();
        EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), 6 * 7 * 5) << entries[e].file;
        continue;
      }
      const auto blocks = ReadMultiBlock(out / entries[e].file);
      ASSERT_TRUE(blocks);
      ASSERT_EQ(blocks->GetNumberOfBlocks(), 3u);
      for (unsigned b = 0; b < 3; ++b) {
        EXPECT_GT(blocks->GetBlock(b) ? vtkDataSet::SafeDownCast(blocks->GetBlock(b))->GetNumberOfCells() : 0, 0);
        expected.insert(name + "/" + name + "_" + kBlocks[b] + ".vtu");
      }
    }
    std::set<std::string> left;
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_directory() || it->is_symlink()) left.insert(it->path().lexically_relative(out).string());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadFile(elsewhere / "BED_0010_Fluid.vtu"), "mine");
  }
}

// --- failures -------------------------------------------------------------

TEST(MfixdbFailures, SayWhatIsWrongAndLeaveNothingUnderFinalNames) {
  ScratchDir dir;
  const std::string good = mfix::samples::WriteRun(dir / "GOOD", LatticeRun({4, 5, 1}, {1}, {0.0f, 1.0f}));
  const std::string missing = dir / "MISSING.RES";
  const std::string folder = dir / "FOLDER.RES";
  fs::create_directory(folder);
  std::ofstream(dir / "plain") << "x";
  const std::string underFile = dir / "plain/vtk";
  // A state folder's name already taken by a file: the export stops at the
  // first block and leaves no file behind a final name.
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directory(blocked);
  std::ofstream(blocked / "GOOD_0000") << "x";

  struct Case {
    std::vector<std::string> args;
    std::string message;  // on standard error
  };
  const std::string out = dir / "out";
  std::vector<Case> cases;
  for (const char* command : {"info", "dump", "export"}) {
    auto with = [&](const std::string& run) {
      std::vector<std::string> args = {command, run};
      if (std::string(command) == "export") args.push_back(out);
      return args;
    };
    cases.push_back({with(missing), missing + ": cannot open: No such file or directory"});
    cases.push_back({with(folder), folder + ": not a regular file"});
    std::vector<std::string> noPlugin = with(good);
    noPlugin.insert(noPlugin.end(), {"--plugin", dir / "no.so"});
    cases.push_back({noPlugin, dir / "no.so" + ": cannot load the plug-in"});
  }
  cases.push_back({{"export", good, underFile}, underFile + ": cannot create the folder: Not a directory"});
  cases.push_back({{"export", good, blocked.string(), "-j", "1"},
                   (blocked / "GOOD_0000").string() + ": cannot create the folder: Not a directory"});

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = Mfixdb(c.args);
    EXPECT_EQ(o.status, 1) << Describe(o);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.rfind(c.message, 0) == 0 || o.err.find("\n" + c.message) != std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(HiddenEntries(blocked), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(blocked / "GOOD.pvd"));
  EXPECT_FALSE(fs::exists(blocked / "GOOD_0000.vtm"));
  EXPECT_FALSE(fs::exists(dir / "plain/vtk"));
}

// A restart file the plug-in cannot read: the plug-in's one line, naming
// the file, and nothing more.
TEST(MfixdbFailures, DamagedRestartFileGivesOneLine) {
  ScratchDir dir;
  const std::string truncated = mfix::samples::WriteRun(dir / "CUT", LatticeRun({4, 5, 1}, {1}, {0.0f}));
  fs::resize_file(truncated, 3000);
  ASSERT_FALSE(PluginRun(truncated).db);
  const std::string out = dir / "out";
  for (std::vector<std::string> args : {std::vector<std::string>{"info", truncated}, {"dump", truncated},
                                        {"export", truncated, out}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = Mfixdb(args);
    EXPECT_EQ(o.status, 1) << Describe(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind(truncated + ": ", 0), 0u) << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// --- cell indices -----------------------------------------------------------

// Every exported block carries the integer cell arrays I, J, K (from 1) and
// FLAG of its cells, worked out here from the grid the writer was given: the
// cells of a block, in cell order, with their flags, each centred where the
// widths put cell (i, j, k).
TEST(MfixdbExport, CellIndicesAndFlagsOfEveryBlock) {
  struct Case {
    const char* label;
    int32_t x, y, z;
  };
  for (const Case& c : {Case{"3-D box", 5, 4, 4}, Case{"2-D box", 6, 5, 1}}) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    mfix::samples::RunParams params = LatticeRun({c.x, c.y, c.z}, {1}, {0.0f, 0.5f});
    auto& r = params.restart;
    r.flags = mfix::samples::DefaultFlags(c.x, c.y, c.z);
    const int32_t kMid = c.z > 1 ? 1 : 0;
    auto at = [&](int i, int j, int k) { return static_cast<size_t>(i + c.x * (j + c.y * k)); };
    r.flags[at(2, 1, kMid)] = 100;  // an obstacle
    r.flags[at(1, 0, kMid)] = 10;   // pressure inflow
    r.flags[at(3, c.y - 1, kMid)] = 31;
    r.flags[at(2, 2, kMid)] = 2;
    r.widthsX = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0};
    r.widthsY = {0.25, 0.5, 0.75, 1.0, 1.25};
    r.widthsZ = {0.1, 0.2, 0.3, 0.4};
    r.widthsX.resize(static_cast<size_t>(c.x));
    r.widthsY.resize(static_cast<size_t>(c.y));
    r.widthsZ.resize(static_cast<size_t>(c.z));
    const std::string restart = mfix::samples::WriteRun(dir / "IJK", params);
    PluginRun run(restart);
    ASSERT_TRUE(run.db);
    ASSERT_NE(run.Mesh(0)->GetCellData()->GetArray("I"), nullptr);

    const fs::path out = dir.path() / "vtk";
    const Outcome o = Mfixdb({"export", restart, out.string(), "--quiet", "--show-walls"});
    ASSERT_EQ(o.status, 0) << Describe(o);
    // Without an input deck the first interior face of each axis lies at 0.
    auto edge = [](const std::vector<double>& widths, int n) {
      double sum = -widths[0];
      for (int m = 0; m < n; ++m) sum += widths[static_cast<size_t>(m)];
      return sum;
    };
    for (int state : {0, 1}) {
      const auto blocks = ReadMultiBlock(out / ("IJK_000" + std::to_string(state) + ".vtm"));
      ASSERT_TRUE(blocks);
      for (unsigned b = 0; b < 4; ++b) {
        SCOPED_TRACE(kBlocks[b]);
        auto* grid = vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(b));
        ASSERT_NE(grid, nullptr);
        std::vector<std::array<int, 4>> want;  // I, J, K, FLAG
        for (int k = 0; k < c.z; ++k)
          for (int j = 0; j < c.y; ++j)
            for (int i = 0; i < c.x; ++i) {
              const int32_t flag = r.flags[at(i, j, k)];
              std::vector<int32_t> one = {flag};
              if (BlockCells(one)[b] == 1) want.push_back({i + 1, j + 1, k + 1, flag});
            }
        ASSERT_EQ(grid->GetNumberOfCells(), static_cast<vtkIdType>(want.size()));
        const char* names[4] = {"I", "J", "K", "FLAG"};
        for (int a = 0; a < 4; ++a) {
          vtkDataArray* array = grid->GetCellData()->GetArray(names[a]);
          ASSERT_NE(array, nullptr) << names[a];
          EXPECT_EQ(array->GetDataType(), VTK_INT) << names[a];
          ASSERT_EQ(array->GetNumberOfComponents(), 1);
          for (size_t cell = 0; cell < want.size(); ++cell)
            ASSERT_EQ(array->GetTuple1(static_cast<vtkIdType>(cell)), want[cell][a]) << names[a] << " of cell " << cell;
        }
        for (size_t cell = 0; cell < want.size(); ++cell) {
          double bounds[6];
          grid->GetCellBounds(static_cast<vtkIdType>(cell), bounds);
          const int i = want[cell][0] - 1, j = want[cell][1] - 1;
          EXPECT_DOUBLE_EQ(0.5 * (bounds[0] + bounds[1]), edge(r.widthsX, i) + 0.5 * r.widthsX[i]) << "cell " << cell;
          EXPECT_DOUBLE_EQ(0.5 * (bounds[2] + bounds[3]), edge(r.widthsY, j) + 0.5 * r.widthsY[j]) << "cell " << cell;
        }
      }
    }
  }
}

// --- export faults ------------------------------------------------------------

// An export stopped halfway into a folder that holds an earlier export of
// the run leaves no .pvd: the earlier one would list a mix of new and old
// time states.
TEST(MfixdbExportFaults, StoppedReExportLeavesNoCollection) {
  ScratchDir dir;
  const std::string restart = mfix::samples::WriteRun(dir / "RE", LatticeRun({4, 5, 1}, {1}, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  const fs::path out = dir.path() / "vtk";
  const Outcome first = Mfixdb({"export", restart, out.string(), "--quiet"});
  ASSERT_EQ(first.status, 0) << Describe(first);
  ASSERT_TRUE(fs::exists(out / "RE.pvd"));
  // Time state 3 cannot be written: its folder's name is taken by a file.
  fs::remove_all(out / "RE_0003");
  std::ofstream(out / "RE_0003") << "x";
  const Outcome again = Mfixdb({"export", restart, out.string(), "--quiet", "-j", "1"});
  EXPECT_EQ(again.status, 1) << Describe(again);
  EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 1) << again.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "RE.pvd")));
  EXPECT_EQ(HiddenEntries(out), std::vector<std::string>{});
}

// The hidden staging folders an export leaves when it is killed are removed
// by the next export into the same folder; those of an export still running
// (its lock held) and hidden entries that are not an export's stay.
TEST(MfixdbExportFaults, LeftoversOfKilledExportsAreRemoved) {
  ScratchDir dir;
  const std::string restart = dir / "BIG.RES";
  const Outcome synth = Mfixdb({"synth", restart, "--cells", "60x60x30", "--times", "6", "--quiet"});
  ASSERT_EQ(synth.status, 0) << Describe(synth);
  const fs::path out = dir.path() / "vtk";
  fs::create_directory(out);

  // A real kill, while the export is writing.
  const pid_t pid = StartMfixdb({"export", restart, out.string(), "--quiet", "-j", "1"});
  ASSERT_GT(pid, 0);
  bool staged = false;
  // Staged once its folder holds the lock: a kill between making the folder
  // and taking the lock leaves one that a later export keeps for a minute.
  for (int wait = 0; wait < 2000 && !staged; ++wait) {
    for (const auto& name : HiddenEntries(out)) staged = staged || fs::exists(out / name / ".lock");
    if (!staged) ::usleep(5000);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(staged) << "the export made no staging folder";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export ended before it was killed";

  // Made as those processes leave them: a lock nobody holds, and a folder
  // without its lock file that is older than a minute.
  fs::create_directories(out / ".mfixdb-dead01");
  std::ofstream(out / ".mfixdb-dead01/.lock") << "";
  std::ofstream(out / ".mfixdb-dead01/BIG_0000_Fluid.vtu") << "partial";
  fs::create_directories(out / ".mfixdb-dead02");
  std::ofstream(out / ".mfixdb-dead02/BIG_0001.vtm") << "partial";
  fs::last_write_time(out / ".mfixdb-dead02", fs::file_time_type::clock::now() - std::chrono::hours(2));
  // A running export's, and one that is not an export's.
  fs::create_directories(out / ".mfixdb-live01");
  const int lock = ::open((out / ".mfixdb-live01/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  fs::create_directories(out / ".other");

  const Outcome o = Mfixdb({"export", restart, out.string(), "--quiet", "--times", "0:0"});
  ::close(lock);
  ASSERT_EQ(o.status, 0) << Describe(o);
  std::vector<std::string> hidden;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().front() == '.') hidden.push_back(entry.path().filename().string());
  std::sort(hidden.begin(), hidden.end());
  EXPECT_EQ(hidden, (std::vector<std::string>{".mfixdb-live01", ".other"}));
}

// Mounts a small tmpfs on `dir` for as long as it lives, when this process
// may mount one.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& dir, const char* size) : dir_(dir) {
    fs::create_directory(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Every .vtu under `dir` reads back whole.
void ExpectEveryBlockFileComplete(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".vtu") continue;
    auto reader = vtkSmartPointer<vtkXMLUnstructuredGridReader>::New();
    reader->SetFileName(entry.path().c_str());
    reader->Update();
    EXPECT_EQ(reader->GetErrorCode(), 0u) << entry.path();
    EXPECT_GT(reader->GetOutput()->GetNumberOfCells(), 0) << entry.path();
  }
}

// A write that fails says why, as the system says it, in one line, and
// leaves nothing it wrote (no state file it could not list, no .pvd): a
// full file system, and a process whose files may not grow past 64 KiB.
TEST(MfixdbExportFaults, FailedWritesSayWhyInOneLine) {
  ScratchDir dir;
  const std::string restart = dir / "BED.RES";
  const Outcome synth = Mfixdb({"synth", restart, "--cells", "60x60", "--times", "8", "--quiet"});
  ASSERT_EQ(synth.status, 0) << Describe(synth);

  struct Case {
    const char* label;
    const char* reason;
    void (*inChild)();
  };
  // The file size limit first: it runs everywhere, the full file system
  // only where this process may mount one.
  const std::vector<Case> cases = {
      {"file size limit", "File too large",
       [] {
         const rlimit limit{64 << 10, 64 << 10};
         ::setrlimit(RLIMIT_FSIZE, &limit);
         ::signal(SIGXFSZ, SIG_IGN);
       }},
      {"full file system", "No space left on device", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path out = dir.path() / (c.inChild ? "limited" : "full");
    std::optional<SmallFileSystem> small;
    if (c.inChild == nullptr) {
      small.emplace(out, "1m");
      if (!small->mounted()) GTEST_SKIP() << "cannot mount a small file system here; the full file system is not tried";
    }
    // average writes its blocks through VTK's writer on one thread: VTK's
    // own report of the failure (many lines, colour codes) is not shown.
    for (const char* command : {"export", "average"})
      for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string(command) + " -j " + jobs);
        const Outcome o = Mfixdb({command, restart, out.string(), "--quiet", "-j", jobs}, c.inChild);
        EXPECT_EQ(o.status, 1) << Describe(o);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.err.find(std::string(": cannot write: ") + c.reason + "\n"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(out / "BED.pvd"));
        EXPECT_FALSE(fs::exists(out / "BED_average.vtm"));
        EXPECT_EQ(HiddenEntries(out), std::vector<std::string>{});
        ExpectEveryBlockFileComplete(out);
        // What it wrote and could not list is gone, and the space with it:
        // a retry has the room the first try had.
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(out))
          if (entry.is_regular_file() && fs::relative(entry.path(), out).string().rfind("lost+found", 0) != 0)
            left.push_back(fs::relative(entry.path(), out).string());
        EXPECT_EQ(left, std::vector<std::string>{});
      }
    // synth names the reason too, and leaves no run behind.
    const Outcome o = Mfixdb({"synth", (out / "SYN.RES").string(), "--cells", "60x60", "--times", "8", "--quiet"}, c.inChild);
    EXPECT_EQ(o.status, 1) << Describe(o);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(std::string(": ") + c.reason + "\n"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out / "SYN.RES"));
    EXPECT_EQ(HiddenEntries(out), std::vector<std::string>{});
  }
}

// A run whose longest final name is as long as a file name may be: the
// temporary names are no longer.
TEST(MfixdbExportFaults, LongestRunNameExports) {
  ScratchDir dir;
  // NAME_0000_Outlet.vtu is the longest final name: 255 characters.
  const std::string stem(255 - std::string("_0000_Outlet.vtu").size(), 'R');
  const std::string restart = mfix::samples::WriteRun(dir / stem, LatticeRun({4, 5, 1}, {1}, {0.0f, 1.0f}));
  const fs::path out = dir.path() / "vtk";
  const Outcome o = Mfixdb({"export", restart, out.string(), "--quiet"});
  ASSERT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(ReadCollection(out / (stem + ".pvd")).size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(out / (stem + "_0001") / (stem + "_0001_Outlet.vtu")));
}

// Final names that are links are replaced by the files; what they point to
// is never written.
TEST(MfixdbExportFaults, LinksUnderFinalNamesAreReplaced) {
  ScratchDir dir;
  const std::string restart = mfix::samples::WriteRun(dir / "LN", LatticeRun({4, 5, 1}, {1}, {0.0f}));
  const fs::path out = dir.path() / "vtk";
  fs::create_directories(out / "LN_0000");
  const std::vector<fs::path> names = {out / "LN.pvd", out / "LN_0000.vtm", out / "LN_0000/LN_0000_Fluid.vtu"};
  for (size_t n = 0; n < names.size(); ++n) {
    const fs::path victim = dir.path() / ("victim" + std::to_string(n));
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, names[n]);
  }
  fs::create_symlink(dir.path() / "nowhere", out / "LN_0000/LN_0000_Outlet.vtu");  // a dangling link
  const Outcome o = Mfixdb({"export", restart, out.string(), "--quiet"});
  ASSERT_EQ(o.status, 0) << Describe(o);
  for (size_t n = 0; n < names.size(); ++n) {
    EXPECT_EQ(ReadFile(dir.path() / ("victim" + std::to_string(n))), "keep") << names[n];
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(names[n]))) << names[n];
  }
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "LN_0000/LN_0000_Outlet.vtu")));
}

// Every command that takes variables by name takes them alike: exactly,
// else ignoring case; several as a list or by --var again; an unknown name
// is a usage error of one line listing the closest names.
TEST(MfixdbVariables, EveryCommandTakesNamesAlike) {
  ScratchDir dir;
  const std::string restart = mfix::samples::WriteRun(dir / "VARS", LatticeRun({4, 5, 1}, {1, 2, 3}, {0.0f, 0.5f}));
  const std::string out = (dir.path() / "out").string();
  const std::vector<std::string> geometry = {"I", "J", "K", "FLAG", "CellVolume"};

  // What each command wrote of the variables: the names of its columns or
  // arrays, in its order.
  using Written = std::vector<std::string> (*)(const Outcome&);
  const Written columns = [](const Outcome& o) {  // series: the header
    std::vector<std::string> names;
    std::istringstream header(o.out.substr(0, o.out.find('\n')));
    for (std::string name; std::getline(header, name, ',');) names.push_back(name);
    return names;
  };
  const Written rows = [](const Outcome& o) {  // stats: the variable of each row of the one state
    std::vector<std::string> names;
    std::istringstream lines(o.out);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int f = 0; f < 3; ++f) std::getline(fields, field, ',');  // time, state, variable
      names.push_back(field);
    }
    return names;
  };
  const Written arrays = [](const Outcome& o) {  // average: the Fluid block's arrays besides the cell arrays
    std::vector<std::string> names;
    auto blocks = ReadMultiBlock(o.out.substr(0, o.out.find('\n')));
    auto* fluid = blocks ? vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(0)) : nullptr;
    for (int a = 0; fluid != nullptr && a < fluid->GetCellData()->GetNumberOfArrays(); ++a)
      names.emplace_back(fluid->GetCellData()->GetArrayName(a));
    return names;
  };
  const Written nothing = [](const Outcome&) { return std::vector<std::string>{}; };

  struct Command {
    std::vector<std::string> args;  // all but --var
    Written written;
    std::vector<std::string> one, two;  // what EP_g gives, and EP_g with Gas Velocity; none: takes one variable
    std::vector<std::string> swapped;   // Gas Velocity with EP_g: in that order where the command keeps it
  };
  const std::vector<std::string> gas = {"Gas Velocity_magnitude", "Gas Velocity_X", "Gas Velocity_Y", "Gas Velocity_Z"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Command commands[] = {
      {{"stats", restart, "--times", "1:1", "-q"}, rows, {"EP_g"}, with({"EP_g"}, gas), with(gas, {"EP_g"})},
      {{"series", restart, "--cell", "2,2,1", "-q"},
       columns,
       {"time [s]", "EP_g"},
       with({"time [s]", "EP_g"}, gas),
       with(with({"time [s]"}, gas), {"EP_g"})},
      {{"average", restart, out, "-q"},
       arrays,
       with(geometry, {"EP_g_mean", "EP_g_std", "EP_g_min", "EP_g_max"}),
       with(geometry, {"EP_g_mean", "EP_g_std", "EP_g_min", "EP_g_max", "Gas Velocity_mean", "Gas Velocity_std",
                       "Gas Velocity_magnitude_mean"}),
       with(geometry, {"EP_g_mean", "EP_g_std", "EP_g_min", "EP_g_max", "Gas Velocity_mean", "Gas Velocity_std",
                       "Gas Velocity_magnitude_mean"})},
      {{"plot", out + "/series.png", restart, "--cell", "2,2,1"}, nothing, {}, {}, {}},
      {{"render", restart, out + "/picture.png", "-q"}, nothing, {}, {}, {}},
  };
  for (const Command& command : commands) {
    const bool several = command.args[0] != "render";
    struct Ask {
      std::vector<std::string> var;
      const std::vector<std::string>* gives;  // nullptr: fails
    };
    std::vector<Ask> asks = {{{"--var", "ep_g"}, &command.one}, {{"--var", "EP_gg"}, nullptr}};
    if (several) {
      asks.push_back({{"--var", "EP_g,Gas Velocity"}, &command.two});
      asks.push_back({{"--var", "GAS VELOCITY", "--var", "EP_g"}, &command.swapped});
      asks.push_back({{"--var", "Gas Velocity,ep_gg"}, nullptr});
    }
    for (const Ask& ask : asks) {
      const std::vector<std::string> args = with(command.args, ask.var);
      SCOPED_TRACE(testing::PrintToString(args));
      const Outcome o = Mfixdb(args);
      if (ask.gives == nullptr) {
        EXPECT_EQ(o.status, 2) << Describe(o);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        const std::string unknown = ask.var[1].substr(ask.var[1].find(',') + 1);
        EXPECT_NE(o.err.find("VARS.RES has no variable \"" + unknown + "\"; closest: EP_g, "), std::string::npos)
            << o.err;
        continue;
      }
      ASSERT_EQ(o.status, 0) << Describe(o);
      EXPECT_EQ(command.written(o), *ask.gives);
    }
  }
}

// Mass fractions show the species the deck names beside them in info and
// dump, and --var takes them by it (X_g:SiH4, or the name alone where it
// is one species's), in every command through the one resolver.
TEST(MfixdbVariables, SpeciesByTheNamesTheDeckGivesThem) {
  ScratchDir dir;
  const std::string restart = dir / "run/BED.RES";
  const Outcome synth = Mfixdb({"synth", restart, "--cells", "6x8", "--times", "2", "--species", "2,2", "-q"});
  ASSERT_EQ(synth.status, 0) << Describe(synth);
  std::ofstream(dir / "run/silane.mfx") << "RUN_NAME = 'BED'\nSPECIES_ALIAS_g(1) = 'SiH4'\nSPECIES_g(2) = 'H2'\n"
                                           "SPECIES_ALIAS_s(1,2) = 'H2'\n";
  const Outcome info = Mfixdb({"info", restart});
  ASSERT_EQ(info.status, 0) << Describe(info);
  EXPECT_NE(info.out.find("    X_g_1 (SiH4)           scalar  [-]"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("    X_s_1_2 (H2)  "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("    X_s_1_1                scalar"), std::string::npos) << info.out;
  const Outcome dump = Mfixdb({"dump", restart});
  ASSERT_EQ(dump.status, 0) << Describe(dump);
  std::map<std::string, nlohmann::json> species;
  const nlohmann::json dumped = nlohmann::json::parse(dump.out);
  for (const auto& v : dumped["variables"]) species[v["name"].get<std::string>()] = v["species"];
  EXPECT_EQ(species["X_g_1"], "SiH4");
  EXPECT_EQ(species["X_g_2"], "H2");
  EXPECT_EQ(species["X_s_1_2"], "H2");
  EXPECT_TRUE(species["X_s_1_1"].is_null());
  EXPECT_TRUE(species["EP_g"].is_null());
  struct Case {
    std::string var;
    int status;
    std::string said;  // the CSV header's first line, or a part of the line on standard error
  } cases[] = {
      {"X_g:SiH4", 0, "time [s],X_g_1"},
      {"sih4", 0, "time [s],X_g_1"},
      {"X_s:h2", 0, "time [s],X_s_1_2"},
      {"X_g:H2", 0, "time [s],X_g_2"},
      {"H2", 2, "has no variable \"H2\"; its species is that of X_g_2, X_s_1_2"},
      {"X_s:SiH4", 2, "has no variable \"X_s:SiH4\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var);
    const Outcome o = Mfixdb({"series", restart, "--var", c.var, "--cell", "2,2,1"});
    EXPECT_EQ(o.status, c.status) << Describe(o);
    if (c.status == 0)
      EXPECT_EQ(o.out.substr(0, o.out.find('\n')).substr(0, c.said.size()), c.said) << Describe(o);
    else
      EXPECT_NE(o.err.find(c.said), std::string::npos) << Describe(o);
  }
}

TEST(MfixdbFailures, BadUsageExitsWithTwo) {
  ScratchDir dir;
  const std::string good = mfix::samples::WriteRun(dir / "GOOD", LatticeRun({4, 5, 1}, {1}, {0.0f}));
  const std::string out = dir / "out";
  // Values that are not numbers, not finite, or empty (which would count as
  // not given): refused, the number as it was given, not in 309 digits.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"info"},
      {"export", good},
      {"dump", good, "extra"},
      {"dump", good, "--bogus"},
      {"export", good, out, "--follow", "nan"},
      {"export", good, out, "--follow", "inf"},
      {"export", good, out, "--follow", "-1e308"},
      {"export", good, out, "--follow", "0"},
      {"export", good, out, "--times", ""},
      {"stats", good, "--times", ""},
      {"series", good, "--var", "EP_g", "--cell", "2,2,1", "--times", ""},
      {"average", good, out, "--times", ""},
      {"render", good, dir / "p.png", "--var", "EP_g", "--times", ""},
      {"render", good, dir / "p.png", "--var", "EP_g", "--at-time", ""},
      {"render", good, dir / "p.png", "--var", "EP_g", "--at-time", "inf"},
      {"render", good, dir / "p.png", "--var", "EP_g", "--at-time", "nan"},
      {"render", good, dir / "p.png", "--var", "EP_g", "--time", "1e400"},
      {"render", good, dir / "p.png", "--var", "EP_g", "--time", "1.5"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = Mfixdb(args);
    EXPECT_EQ(o.status, 2) << Describe(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("mfixdb", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_LT(o.err.size(), 200u) << o.err;
    const std::set<std::string> numbers = {"--follow", "--at-time", "--time"};
    if (args.size() > 1 && numbers.count(args[args.size() - 2])) {
      EXPECT_NE(o.err.find("not \"" + args.back() + "\""), std::string::npos) << o.err;
    }
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir / "p.png"));
  // A word that names no command gets the commands there are.
  for (const char* word : {"foo", "inf"}) {
    const Outcome o = Mfixdb({word, good});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(std::string("mfixdb: unknown command '") + word + "'; the commands are info, dump, export", 0), 0u)
        << o.err;
  }
  for (const char* command : {"info", "dump", "export", "synth"}) {
    const Outcome o = Mfixdb({command, "--help"});
    EXPECT_EQ(o.status, 0) << command;
    EXPECT_NE(o.out.find(std::string("Usage: mfixdb ") + command), std::string::npos) << o.out;
  }
}

// Every option of every command shows one plain metavariable, not CLI11's
// checks appended to it (--times FIRST:LAST:FIRST:LAST, --component
// C:{x,y,z}, --jobs N:UINT in [1 - 4096]); choices are the metavariable
// ({x,y,z}). The man pages and the completion are made of these texts.
TEST(MfixdbHelp, EveryOptionShowsOnePlainMetavariable) {
  const Outcome top = Mfixdb({"--help"});
  ASSERT_EQ(top.status, 0) << Describe(top);
  std::vector<std::string> commands;
  {
    std::istringstream lines(top.out);
    bool listed = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Subcommands:", 0) == 0) listed = true;
      else if (listed && line.size() > 2 && line[0] == ' ' && line[2] != ' ')
        commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  ASSERT_GE(commands.size(), 10u) << top.out;
  // FIRST:LAST is one; FIRST:LAST:FIRST:LAST, INDEX:INDEX are doubled.
  const auto doubled = [](const std::string& metavariable) {
    if (metavariable.find(' ') != std::string::npos) return true;
    if (metavariable.find('{') != std::string::npos)
      return metavariable.front() != '{' || metavariable.back() != '}' || metavariable.find(':') != std::string::npos;
    std::vector<std::string> parts;
    std::istringstream in(metavariable);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    for (size_t p = 1; p < parts.size(); ++p)
      if (parts[p] == "UINT" || parts[p] == "INT" || parts[p] == "FLOAT" || parts[p] == "TEXT") return true;
    const size_t half = parts.size() / 2;
    return parts.size() % 2 == 0 && half > 0 && std::equal(parts.begin(), parts.begin() + half, parts.begin() + half);
  };
  size_t seen = 0;
  for (const std::string& command : commands) {
    const Outcome o = Mfixdb({command, "--help"});
    ASSERT_EQ(o.status, 0) << command;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || start == 0 || line[start] != '-') continue;
      const size_t names = line.find(' ', start);
      if (names == std::string::npos || line.compare(names, 2, "  ") == 0) continue;  // a flag
      std::string metavariable = line.substr(names + 1, line.find("  ", names + 1) - names - 1);
      metavariable = metavariable.substr(0, metavariable.find('='));
      for (const std::string tail : {" REQUIRED", " ..."})  // CLI11's marks of a required, a repeated option
        if (metavariable.size() > tail.size() && metavariable.ends_with(tail))
          metavariable.resize(metavariable.size() - tail.size());
      ++seen;
      EXPECT_FALSE(doubled(metavariable)) << command << ": " << line;
    }
  }
  EXPECT_GT(seen, 50u);
}

// A run may be named by its restart file, its folder (the one NAME.RES in
// it) or NAME alone.
TEST(MfixdbRuns, NamedByFileFolderOrName) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "one");
  const std::string restart = mfix::samples::WriteRun(dir / "one/BED", LatticeRun({4, 5, 1}, {1}, {0.0f}));
  struct Case {
    std::string given;
    int status;
    std::string firstLine;  // of standard output, or of standard error when failing
  } cases[] = {
      {restart, 0, restart},
      {(dir.path() / "one").string(), 0, restart},
      {(dir.path() / "one/BED").string(), 0, restart},
      {dir.path().string(), 1, dir.path().string() + ": a folder with no restart file (NAME.RES) in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const Outcome o = Mfixdb({"info", c.given});
    EXPECT_EQ(o.status, c.status) << Describe(o);
    const std::string& text = c.status == 0 ? o.out : o.err;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
  }
  fs::copy_file(restart, dir.path() / "one/OTHER.RES");
  const Outcome two = Mfixdb({"stats", (dir.path() / "one").string()});
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find("a folder with 2 restart files (BED.RES, OTHER.RES); name the one to open"), std::string::npos)
      << two.err;
}

// The deck given with --deck (one option of every command that opens a
// run), or to the plug-in by MFIX_DECK, places the run and is the deck the
// analyses read; --deck wins over MFIX_DECK, is refused with several runs,
// and one that is not there is one line.
TEST(MfixdbRuns, TheDeckGivenOrFoundByTheRunsName) {
  ScratchDir dir;
  mfix::samples::RunParams params = LatticeRun({4, 5, 1}, {1, 2}, {0.0f});
  params.restart.runName = "BED";
  const std::string restart = mfix::samples::WriteRun(dir / "BED", params);
  std::ofstream(dir / "project.mfx") << "RUN_NAME = 'BED'\nx_min = -0.5\ngravity = 5\n";
  std::ofstream(dir / "other.txt") << "x_min = 2\ngravity = 7\n";
  std::ofstream(dir / "third.txt") << "x_min = 3\n";
  static std::string environmentDeck;
  environmentDeck = dir / "third.txt";
  const auto withEnvironment = [] { ::setenv("MFIX_DECK", environmentDeck.c_str(), 1); };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool environment;  // MFIX_DECK names third.txt
    int status;
    std::string said;  // a part of standard output, or of standard error when failing
  } cases[] = {
      {"found by RUN_NAME", {"info", restart}, false, 0, "frame        " + (dir / "project.mfx") + ": X_MIN = -0.5"},
      {"--deck", {"info", restart, "--deck", dir / "other.txt"}, false, 0, (dir / "other.txt") + ": X_MIN = 2"},
      {"MFIX_DECK", {"info", restart}, true, 0, (dir / "third.txt") + ": X_MIN = 3"},
      {"--deck before MFIX_DECK", {"info", restart, "--deck", dir / "other.txt"}, true, 0, "X_MIN = 2"},
      {"an analysis reads the deck given", {"dp", restart, "--from", "y=0.3", "--to", "y=1.2", "--format", "json",
       "--deck", dir / "other.txt"}, false, 0, "\"gravity_source\": \"GRAVITY of " + (dir / "other.txt") + "\""},
      {"an analysis reads the deck found", {"dp", restart, "--from", "y=0.3", "--to", "y=1.2", "--format", "json"},
       false, 0, "\"gravity_source\": \"GRAVITY of " + (dir / "project.mfx") + "\""},
      {"--deck with several runs", {"info", restart, restart, "--deck", dir / "other.txt"}, false, 2,
       "mfixdb info: --deck names the deck of one run, and 2 runs are given"},
      {"--deck not there", {"export", restart, dir / "out", "--deck", dir / "none.mfx"}, false, 1,
       (dir / "none.mfx") + ": cannot read the input deck (--deck): No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Mfixdb(c.args, c.environment ? +withEnvironment : nullptr);
    EXPECT_EQ(o.status, c.status) << Describe(o);
    EXPECT_NE((c.status == 0 ? o.out : o.err).find(c.said), std::string::npos) << Describe(o);
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// info and stats take several runs: info one summary after another, stats
// one table (or one JSON array) whose first column names the run.
TEST(MfixdbRuns, InfoAndStatsTakeSeveralRuns) {
  ScratchDir dir;
  const std::string a = mfix::samples::WriteRun(dir / "A", LatticeRun({4, 5, 1}, {1}, {0.0f, 0.5f}));
  const std::string b = mfix::samples::WriteRun(dir / "B", LatticeRun({4, 6, 1}, {1}, {0.0f}));
  const Outcome info = Mfixdb({"info", a, b});
  ASSERT_EQ(info.status, 0) << Describe(info);
  EXPECT_EQ(info.out.rfind(a + "\n", 0), 0u);
  EXPECT_NE(info.out.find("\n\n" + b + "\n"), std::string::npos) << info.out;

  const Outcome csv = Mfixdb({"stats", a, b, "--var", "EP_g", "-q"});
  ASSERT_EQ(csv.status, 0) << Describe(csv);
  std::vector<std::string> lines;
  std::istringstream in(csv.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << csv.out;
  EXPECT_EQ(lines[0], "run,time [s],state,variable,min,max,mean,volume_mean,volume,nan_cells,unit");  // a run without units
  EXPECT_EQ(lines[1].rfind(a + ",0,0,EP_g,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind(a + ",0.5,1,EP_g,", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind(b + ",0,0,EP_g,", 0), 0u) << lines[3];

  const Outcome js = Mfixdb({"stats", a, b, "--var", "EP_g", "-q", "--format", "json"});
  ASSERT_EQ(js.status, 0) << Describe(js);
  const auto rows = json::parse(js.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["run"], a);
  EXPECT_EQ(rows[2]["run"], b);
  // One run: no run column, as before.
  const Outcome one = Mfixdb({"stats", a, "--var", "EP_g", "-q"});
  EXPECT_EQ(one.out.rfind("time [s],state,variable,min,", 0), 0u) << one.out;
}

// --jobs defaults to the CPUs this process may use (as Slurm or taskset
// set them), not to the machine's cores.
TEST(MfixdbJobs, DefaultToTheCpusThisProcessMayUse) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const Outcome o = Mfixdb({"export", "--help"});
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_NE(o.out.find("--jobs N=1 "), std::string::npos) << o.out;
}

// --version: one version, the project's, for mfixdb and the plug-in it
// loads (with the host version the plug-in says it is built for), and the
// VTK it runs with; without a plug-in to load, the line saying why and 1.
TEST(MfixdbVersion, NamesTheProgramThePluginAndVtk) {
  const std::string version = MFIX_PROJECT_VERSION;
  const std::string vtk = std::string("VTK ") + vtkVersion::GetVTKVersion();
  LoadedPlugin plugin;
  const std::string pluginLine = "plug-in MFIX " + version + " (MFIX_" + version + ") for host " +
                                 *static_cast<const char* const*>(plugin.Symbol("KorvoPluginVersion")) + ": " +
                                 MFIX_PLUGIN_PATH;
  ScratchDir dir;
  // synth's option for the restart file's version line is --format-version:
  // --version there is the program's too, and writes nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"synth", dir / "RUN.RES", "--version"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = Mfixdb(args);
    EXPECT_EQ(o.status, 0) << Describe(o);
    EXPECT_EQ(o.out, "mfixdb " + version + "\n" + pluginLine + "\n" + vtk + "\n");
    EXPECT_EQ(o.err, "");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const Outcome missing = Mfixdb({"--version", "--plugin", dir / "none.so"});
  EXPECT_EQ(missing.status, 1) << Describe(missing);
  EXPECT_EQ(missing.out, "mfixdb " + version + "\n" + vtk + "\n");
  EXPECT_EQ(missing.err, std::string(dir / "none.so") + ": cannot load the plug-in: No such file or directory\n");
}

// --- synth ----------------------------------------------------------------

TEST(MfixdbSynth, WritesTheRunItIsAskedFor) {
  const std::vector<std::string> defaultCatalog = {
      "EP_g", "P_g", "P_star", "U_g", "V_g", "W_g", "Gas Velocity", "U_s_1", "V_s_1", "W_s_1", "Solids_Velocity_1",
      "ROP_s_1", "T_g", "T_s_1", "X_g_1", "X_s_1_1", "Theta_m_1"};
  struct Case {
    std::vector<std::string> options;
    std::array<int64_t, 4> cells;  // Fluid, Inlet, Outlet, Walls
    std::vector<std::string> variables;
    std::optional<std::vector<double>> times;
  };
  const std::vector<Case> cases = {
      // Interior cells: a 6 x 7 bed inside a ring of boundary cells, 8 x 9 in all.
      {{"--cells", "6x7", "--times", "4", "--dt", "0.25"}, {42, 6, 6, 18}, defaultCatalog,
       std::vector<double>{0, 0.25, 0.5, 0.75}},
      {{"--cells", "3x4x5", "--times", "1"}, {60, 15, 15, 5 * 6 * 7 - 90}, defaultCatalog,
       std::vector<double>{0}},
      {{"--cells", "3x4x3", "--cylindrical", "--times", "0"}, {36, 9, 9, 6 * 3}, defaultCatalog,  // walls: the outer column; axis column and cyclic layers in no block
       std::vector<double>{}},
      {{"--cells", "4x4", "--solids", "2", "--species", "2,0,1", "--scalars", "1", "--reactions", "2",
        "--turbulence"},
       {16, 4, 4, 12},
       {"EP_g", "P_g", "P_star", "U_g", "V_g", "W_g", "Gas Velocity", "U_s_1", "V_s_1", "W_s_1",
        "Solids_Velocity_1", "U_s_2", "V_s_2", "W_s_2", "Solids_Velocity_2", "ROP_s_1", "ROP_s_2", "T_g", "T_s_1",
        "T_s_2", "X_g_1", "X_g_2", "X_s_2_1", "Theta_m_1", "Theta_m_2", "Scalar_1", "RRates_1", "RRates_2",
        "k_turb_g", "e_turb_g"},
       std::nullopt},
      {{"--cells", "4x4", "--solids", "0", "--format-version", "RES = 01.04"},
       {16, 4, 4, 12},
       {"EP_g", "P_g", "P_star", "U_g", "V_g", "W_g", "Gas Velocity", "T_g", "T_s_1", "T_s_2_not_used", "X_g_1"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    ScratchDir dir;
    const std::string restart = dir / "sub/RUN.RES";  // the folder is made
    std::vector<std::string> args = {"synth", restart};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome synth = Mfixdb(args);
    ASSERT_EQ(synth.status, 0) << Describe(synth);
    EXPECT_NE(synth.out.find(restart), std::string::npos);
    const Outcome dump = Mfixdb({"dump", restart});
    ASSERT_EQ(dump.status, 0) << Describe(dump);
    EXPECT_EQ(dump.err, "");
    const json j = json::parse(dump.out);
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(j["blocks"][b]["cells"], c.cells[b]) << kBlocks[b];
    std::vector<std::string> names;
    for (const auto& v : j["variables"]) names.push_back(v["name"]);
    EXPECT_EQ(names, c.variables);
    if (c.times) {
      ASSERT_EQ(j["times"].size(), c.times->size());
      for (size_t t = 0; t < c.times->size(); ++t)
        EXPECT_EQ(j["times"][t].get<double>(), static_cast<double>(static_cast<float>((*c.times)[t])));
    }
  }

  const std::vector<std::vector<std::string>> wrong = {
      {"--cells", "0x3"}, {"--cells", "3x"}, {"--cells", "3x4x2", "--cylindrical"}, {"--species", "1,1,1"},
      {"--scalars", "1", "--format-version", "RES = 01.2"}, {"--format-version", "garbage"}, {"--times", "-1"}, {"--dt", "0"},
      // More cells than 32 bits count, whichever count is too big.
      {"--cells", "2147483647x1"}, {"--cells", "1x2147483647"}, {"--cells", "1x1x2147483647"},
      {"--cells", "2147483646x2147483646x2147483646"}, {"--cells", "46340x46340"}};
  for (const auto& options : wrong) {
    SCOPED_TRACE(testing::PrintToString(options));
    ScratchDir dir;
    std::vector<std::string> args = {"synth", dir / "RUN.RES"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome o = Mfixdb(args);
    EXPECT_EQ(o.status, 2) << Describe(o);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  ScratchDir dir;
  const Outcome o = Mfixdb({"synth", dir / "RUN.DAT"});
  EXPECT_EQ(o.status, 2) << Describe(o);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// What a person should see: a bed of EP_g 0.4 below its surface with bubbles
// of EP_g near 1 in it that move, gas pressure falling with height, gas
// flowing up.
TEST(MfixdbSynth, LooksLikeABubblingBed) {
  ScratchDir dir;
  const std::string restart = dir / "BED.RES";
  const Outcome synth = Mfixdb({"synth", restart, "--cells", "20x40", "--times", "6", "--quiet"});
  ASSERT_EQ(synth.status, 0) << Describe(synth);
  PluginRun run(restart);
  ASSERT_TRUE(run.db);
  ASSERT_EQ(run.db->GetNTimesteps(), 6);
  auto fluid = run.Mesh(0);
  const vtkIdType n = fluid->GetNumberOfCells();
  ASSERT_EQ(n, 20 * 40);
  std::vector<double> height(static_cast<size_t>(n));
  double top = 0;
  for (vtkIdType c = 0; c < n; ++c) {
    double bounds[6];
    fluid->GetCellBounds(c, bounds);
    height[c] = 0.5 * (bounds[2] + bounds[3]);
    top = std::max(top, bounds[3]);
  }
  const double bottom = height[0];  // the first Fluid cell is in the lowest row
  auto below = [&](double fraction) { return bottom + fraction * (top - bottom); };

  std::vector<float> previous;
  for (int s = 0; s < 6; ++s) {
    SCOPED_TRACE("time state " + std::to_string(s));
    const auto epsValues = run.Values("EP_g", false, s, 0), pValues = run.Values("P_g", false, s, 0),
               uValues = run.Values("Gas Velocity", true, s, 0);
    auto* eps = vtkFloatArray::SafeDownCast(epsValues);
    auto* p = vtkFloatArray::SafeDownCast(pValues);
    auto* u = vtkFloatArray::SafeDownCast(uValues);
    ASSERT_TRUE(eps && p && u);
    int bubbleCells = 0, packedCells = 0;
    double lowPressure = 0, highPressure = 0, upward = 0;
    for (vtkIdType c = 0; c < n; ++c) {
      const float e = eps->GetValue(c);
      ASSERT_TRUE(e >= 0.4f - 1e-6f && e <= 1.0f) << e;
      if (height[c] < below(0.45)) {
        bubbleCells += e > 0.9f;
        packedCells += e < 0.42f;
      } else if (height[c] > below(0.75)) {
        EXPECT_GT(e, 0.99f);  // freeboard
      }
      if (height[c] < below(0.05)) lowPressure = std::max(lowPressure, double(p->GetValue(c)));
      if (height[c] > below(0.95)) highPressure = std::max(highPressure, double(p->GetValue(c)));
      upward += u->GetComponent(c, 1);
    }
    EXPECT_GT(bubbleCells, 0);
    EXPECT_GT(packedCells, n / 8);
    EXPECT_GT(lowPressure, highPressure + 1000);
    EXPECT_GT(upward, 0);
    std::vector<float> now(eps->GetPointer(0), eps->GetPointer(0) + n);
    if (!previous.empty()) {
      EXPECT_NE(now, previous);
    }
    previous = std::move(now);
  }
}

}  // namespace

#endif  // MFIXDB_PATH && MFIX_HAVE_IOXML
