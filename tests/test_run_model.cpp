// The run model under the reader: one descriptor per result file for its
// whole life, one value path, one domain check, and one report channel the
// caller chooses (in process, through the plug-in's SetThreadReportSink, and
// through the client's Run).

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "DatabasePluginInfo.h"
#include "failure.h"
#include "lumDatabase.h"
#include "lumMFIXFileFormat.h"
#include "lumPluginContract.h"
#include "mfix_writer.h"
#include "report.h"
#include "run.h"
#include "run_model.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LoadedPlugin;
using testsupport::ScratchDir;

// Lines a sink received, with their channels.
struct Heard {
  std::mutex mutex;
  std::vector<std::pair<mfix::Channel, std::string>> lines;
  mfix::ReportSink Sink() {
    return [this](mfix::Channel channel, std::string_view line) {
      const std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(channel, std::string(line));
    };
  }
  size_t size() {
    const std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
  }
  std::string all() {
    const std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    for (const auto& [channel, line] : lines) text += line + "\n";
    return text;
  }
};

// The descriptors of this process open on files under `folder` (a removed
// file still counts: its descriptor reads on).
int DescriptorsUnder(const fs::path& folder) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(folder.string() + "/", 0) == 0) ++n;
  }
  return n;
}

// A 6 x 5 x 4 box with result files 1 to 3 (EP_g; P_g, P_star; U_g, V_g,
// W_g and Gas Velocity) at three times.
mfix::samples::RunParams Box() {
  mfix::samples::RunParams run;
  run.restart.cellsX = 6;
  run.restart.cellsY = 5;
  run.restart.cellsZ = 4;
  run.files = {1, 2, 3};
  return run;
}

// The SPx positions of the Fluid cells in the grid's order: the positions
// flagged 1 (fluid), ascending, as the simulator stores them.
std::vector<int> FluidPositions(const mfix::samples::RunParams& run) {
  const std::vector<int32_t> flags =
      mfix::samples::DefaultFlags(run.restart.cellsX, run.restart.cellsY, run.restart.cellsZ);
  std::vector<int> cells;
  for (size_t c = 0; c < flags.size(); ++c)
    if (flags[c] == 1) cells.push_back(static_cast<int>(c));
  return cells;
}

TEST(RunModel, ReadsEveryStateThroughTheDescriptorsItOpenedOnce) {
  ScratchDir dir;
  const mfix::samples::RunParams run = Box();
  const std::string res = mfix::samples::WriteRun(dir.path() / "BOX", run);
  const std::vector<int> fluid = FluidPositions(run);
  Heard heard;
  mfix::RunModel model(res, heard.Sink());
  std::unique_ptr<lumMFIXFileFormat> made;
  {
    const mfix::ScopedReportSink scope(heard.Sink());
    made = std::make_unique<lumMFIXFileFormat>(res.c_str());
  }
  lumMFIXFileFormat& reader = *made;
  ASSERT_TRUE(model.Opened());
  ASSERT_EQ(model.ValueCells(0), static_cast<int64_t>(fluid.size()));
  // One descriptor per result file and holder, none for the restart file.
  EXPECT_EQ(DescriptorsUnder(dir.path()), 2 * 3);

  // Gone from the folder: what is read now comes through those descriptors.
  for (const auto& file : fs::directory_iterator(dir.path())) fs::remove(file.path());
  struct Entry {
    const char* name;
    int file, scalar;
  } entries[] = {{"EP_g", 1, 0}, {"P_g", 2, 0}, {"P_star", 2, 1}, {"U_g", 3, 0}, {"W_g", 3, 2}};
  std::vector<float> values(fluid.size());
  for (int repeat = 0; repeat < 5; ++repeat) {
    for (int t = 0; t < 3; ++t) {
      for (const Entry& e : entries) {
        const int p = model.LookUp(e.name, mfix::RunModel::Kind::Scalar);
        ASSERT_GE(p, 0) << e.name;
        model.ReadValues(p, t, model.BlockStretches(0), model.ValueCells(0), values.data());
        auto array = vtkSmartPointer<vtkDataArray>::Take(reader.GetVar(t, 0, e.name));
        ASSERT_TRUE(array) << e.name;
        ASSERT_EQ(array->GetNumberOfTuples(), static_cast<vtkIdType>(fluid.size()));
        for (size_t n = 0; n < fluid.size(); ++n) {
          const float expected = mfix::samples::DefaultValue(e.file, e.scalar, t, fluid[n]);
          ASSERT_EQ(values[n], expected) << e.name << " t " << t << " cell " << n;
          ASSERT_EQ(static_cast<float>(array->GetComponent(static_cast<vtkIdType>(n), 0)), expected);
        }
      }
      // A vector: its components from their own arrays (a box turns none).
      auto gas = vtkSmartPointer<vtkDataArray>::Take(reader.GetVectorVar(t, 0, "Gas Velocity"));
      ASSERT_TRUE(gas);
      for (size_t n = 0; n < fluid.size(); ++n)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(static_cast<float>(gas->GetComponent(static_cast<vtkIdType>(n), c)),
                    mfix::samples::DefaultValue(3, c, t, fluid[n]));
    }
  }
  EXPECT_EQ(DescriptorsUnder(dir.path()), 2 * 3);
  EXPECT_EQ(heard.size(), 0u) << heard.all();
  made.reset();
  EXPECT_EQ(DescriptorsUnder(dir.path()), 3);
}

TEST(ReaderDomains, OutsideTheBlocksIsRefusedInOneLine) {
  ScratchDir dir;
  const std::string res = mfix::samples::WriteRun(dir.path() / "BOX", Box());
  using Request = std::function<bool(lumMFIXFileFormat&, int)>;  // true: refused
  const auto none = [](auto* given) {
    const bool refused = given == nullptr;
    if (given != nullptr) given->Delete();
    return refused;
  };
  const vtkIdType first = 0;
  const auto aux = [](lumMFIXFileFormat& r, int d, const char* type, void* args, const char* var = nullptr) {
    lumDestructorFunction destructor = nullptr;
    void* given = r.GetAuxiliaryData(var, 0, d, type, args, destructor);
    if (given != nullptr && destructor != nullptr) destructor(given);
    return given == nullptr;
  };
  const struct {
    const char* what;
    Request request;
  } requests[] = {
      {"GetVar", [&](lumMFIXFileFormat& r, int d) { return none(r.GetVar(1, d, "EP_g")); }},
      {"GetVectorVar", [&](lumMFIXFileFormat& r, int d) { return none(r.GetVectorVar(1, d, "Gas Velocity")); }},
      {"GetMesh", [&](lumMFIXFileFormat& r, int d) { return none(r.GetMesh(0, d, "Mesh")); }},
      {"StoredGrid", [&](lumMFIXFileFormat& r, int d) { return r.StoredGrid(d) == nullptr; }},
      {"GetVarOnCells", [&](lumMFIXFileFormat& r, int d) { return none(r.GetVarOnCells(1, d, "EP_g", &first, 1)); }},
      {"GetVectorVarOnCells",
       [&](lumMFIXFileFormat& r, int d) { return none(r.GetVectorVarOnCells(1, d, "Gas Velocity", &first, 1)); }},
      {"CellCount", [&](lumMFIXFileFormat& r, int d) { return aux(r, d, lum::auxiliary::CellCount::name, nullptr); }},
      {"CellArrays", [&](lumMFIXFileFormat& r, int d) { return aux(r, d, lum::auxiliary::CellArrays::name, nullptr); }},
      {"Points", [&](lumMFIXFileFormat& r, int d) { return aux(r, d, lum::auxiliary::Points::name, nullptr); }},
      {"ValuesInto",
       [&](lumMFIXFileFormat& r, int d) {
         float out[3];
         lum::ValuesInto into{0, 1, out};
         return aux(r, d, lum::auxiliary::ValuesInto::name, &into, "EP_g");
       }},
  };
  for (const auto& request : requests) {
    for (int domain : {-1, 4, 99}) {
      Heard heard;
      testing::internal::CaptureStderr();
      bool refused = false;
      {
        const mfix::ScopedReportSink scope(heard.Sink());
        lumMFIXFileFormat reader(res.c_str());
        refused = request.request(reader, domain);
      }
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(refused) << request.what << " of block " << domain;
      ASSERT_EQ(heard.size(), 1u) << request.what << " of block " << domain << ":\n" << heard.all();
      EXPECT_NE(heard.lines[0].second.find("BOX.RES: "), std::string::npos) << heard.all();
      EXPECT_NE(heard.lines[0].second.find("block " + std::to_string(domain) + ","), std::string::npos)
          << heard.all();
      EXPECT_EQ(err, "") << request.what;
    }
  }
  // Walls is a block: NaN throughout, no line.
  Heard heard;
  const mfix::ScopedReportSink scope(heard.Sink());
  lumMFIXFileFormat reader(res.c_str());
  auto walls = vtkSmartPointer<vtkDataArray>::Take(reader.GetVar(1, 3, "EP_g"));
  ASSERT_TRUE(walls);
  EXPECT_EQ(walls->GetNumberOfTuples(), reader.StoredGrid(3)->GetNumberOfCells());
  EXPECT_EQ(heard.size(), 0u) << heard.all();
}

// The plug-in's lines reach the sink its caller sets, on any thread the
// reader answers on, and nothing reaches descriptors 1 and 2; a caller that
// sets none gets them on standard error, as a host does.
TEST(ReportSink, ThePluginSpeaksOnlyToTheSinkItsCallerSets) {
  ScratchDir dir;
  const std::string res = mfix::samples::WriteRun(dir.path() / "BOX", Box());
  fs::resize_file(mfix::samples::SpxPath(res, 2), 600);  // too short for its header
  LoadedPlugin plugin;
  auto set = reinterpret_cast<lum::SetThreadReportSinkFunction>(plugin.Symbol(lum::SET_THREAD_REPORT_SINK));
  ASSERT_NE(set, nullptr);
  std::unique_ptr<MDServerDatabasePluginInfo> server(plugin.MDServerInfo());
  ASSERT_TRUE(server);

  struct Lines {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> got;
  } lines;
  lum::ReportSink sink;
  sink.context = &lines;
  sink.report = [](void* context, int channel, const char* line, size_t length) {
    auto* l = static_cast<Lines*>(context);
    const std::lock_guard<std::mutex> lock(l->mutex);
    l->got.emplace_back(channel, std::string(line, length));
  };
  const std::string missing = (dir.path() / "NONE.RES").string();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  set(&sink);
  const char* missingNames[] = {missing.c_str()};
  std::unique_ptr<lumDatabase> none(server->CreateDatabase(missingNames, 1, 0));
  const char* names[] = {res.c_str()};
  std::unique_ptr<lumDatabase> db(server->CreateDatabase(names, 1, 0));
  set(nullptr);
  // Asked on another thread, after the sink was taken back from this one.
  std::thread([&] { EXPECT_EQ(db->GetVar("no such variable", 0, 0), nullptr); }).join();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(none, nullptr);
  ASSERT_TRUE(db);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.got.size(), 3u);
  EXPECT_EQ(lines.got[0], std::make_pair(int{lum::REPORT_HOST}, std::string("could not open file")));
  EXPECT_EQ(lines.got[1].first, lum::REPORT_PROBLEM);
  EXPECT_NE(lines.got[1].second.find("BOX.SP2: too short for its header"), std::string::npos) << lines.got[1].second;
  EXPECT_NE(lines.got[2].second.find("no variable \"no such variable\""), std::string::npos) << lines.got[2].second;

  // No sink: the host's streams.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  none.reset(server->CreateDatabase(missingNames, 1, 0));
  std::unique_ptr<lumDatabase> again(server->CreateDatabase(names, 1, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not open file\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("BOX.SP2: too short for its header"), std::string::npos);

  // The client's Run: the same lines to its ReportLine, from threads that
  // open runs at once; a restart file that does not open is its Failure.
  const auto client = mfixdb::Plugin::Load(MFIX_PLUGIN_PATH);
  ASSERT_TRUE(client->TakesReportSink());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::vector<std::string>> heard(4);
  std::vector<std::thread> openers;
  for (auto& said : heard)
    openers.emplace_back([&, s = &said] {
      const mfixdb::Run run(*client, res, [s](std::string_view line) { s->emplace_back(line); });
      EXPECT_EQ(run.timestepCount(), 3);
    });
  for (std::thread& t : openers) t.join();
  std::string failure;
  try {
    const mfixdb::Run run(*client, missing, [&](std::string_view line) { failure = "said: " + std::string(line); });
  } catch (const mfixdb::Failure& f) {
    failure = f.what();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const auto& said : heard) {
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("BOX.SP2: too short for its header"), std::string::npos) << said[0];
  }
  EXPECT_EQ(failure, missing + ": cannot open: No such file or directory");
}

}  // namespace
