// The plug-in as the host meets it: loaded by file name, reached through its
// exported symbols, answering its questions and creating databases.

#include <algorithm>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vtkDataSet.h>

#include "DatabasePluginInfo.h"
#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"
#include "mfix_writer.h"
#include "support.h"

namespace {

using testsupport::LoadedPlugin;
using testsupport::ScratchDir;

TEST(PluginEntryPoints, ResolveByNameAndAnswerTheHost) {
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.ok()) << MFIX_PLUGIN_PATH;
  ASSERT_NE(plugin.Symbol("GetGeneralInfo"), nullptr);
  ASSERT_NE(plugin.Symbol("GetMDServerInfo"), nullptr);
  ASSERT_NE(plugin.Symbol("SetThreadReportSink"), nullptr);
  auto* version = static_cast<const char* const*>(plugin.Symbol("KorvoPluginVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(*version, "1.10.1");

  std::unique_ptr<GeneralDatabasePluginInfo> general(plugin.GeneralInfo());
  std::unique_ptr<MDServerDatabasePluginInfo> server(plugin.MDServerInfo());
  ASSERT_TRUE(general && server);
  // The metadata-server object answers every general question as the
  // general one does, through its single shared general base.
  for (GeneralDatabasePluginInfo* info : {general.get(), static_cast<GeneralDatabasePluginInfo*>(server.get())}) {
    EXPECT_STREQ(info->GetPluginName(), "MFIX");
    EXPECT_STREQ(info->GetPluginVersion(), "1.0");
    EXPECT_STREQ(info->GetPluginId(), "MFIX_1.0");
    EXPECT_TRUE(info->GetFlagOne());
    EXPECT_FALSE(info->GetFlagTwo());
    // Each list is the caller's: the second stays whole when the first is
    // freed (a shared one would be read after its free, which ASan reports).
    std::unique_ptr<std::vector<std::string>> first(info->GetPluginExtensions());
    std::unique_ptr<std::vector<std::string>> second(info->GetPluginExtensions());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, std::vector<std::string>{".RES"});
    first.reset();
    EXPECT_EQ(*second, std::vector<std::string>{".RES"});
  }
  EXPECT_STRNE(*version, general->GetPluginVersion());
  EXPECT_EQ(server->GetDatabaseKind(), 3);
  server->ServerInfoHook();
}

// Each call gives an object the caller owns: the second answers after the
// first is deleted (a shared one would be used after its free, which ASan
// reports).
TEST(PluginEntryPoints, EachCallGivesAnObjectTheCallerOwns) {
  LoadedPlugin plugin;
  std::unique_ptr<MDServerDatabasePluginInfo> a(plugin.MDServerInfo()), b(plugin.MDServerInfo());
  ASSERT_TRUE(a && b);
  a.reset();
  EXPECT_STREQ(b->GetPluginName(), "MFIX");
  EXPECT_EQ(b->GetDatabaseKind(), 3);
}

TEST(PluginEntryPoints, CreateDatabaseOpensTheFirstNameOnly) {
  ScratchDir dir;
  mfix::samples::RunParams first;
  first.restart.cellsX = 5;
  first.restart.cellsY = 6;
  first.files = {1};
  mfix::samples::RunParams second = first;
  second.restart.cellsX = 9;
  const std::string a = mfix::samples::WriteRun(dir / "A", first);
  const std::string b = mfix::samples::WriteRun(dir / "B", second);

  LoadedPlugin plugin;
  std::unique_ptr<MDServerDatabasePluginInfo> info(plugin.MDServerInfo());
  const char* names[] = {a.c_str(), b.c_str(), "/no/such/file.RES"};
  std::unique_ptr<lumDatabase> db(info->CreateDatabase(names, 3, 0));
  ASSERT_TRUE(db);
  EXPECT_STREQ(db->GetFormatName(), "MFIX");
  const lumDatabaseMetaData* md = db->GetMetaData(0);
  ASSERT_EQ(md->GetNumMeshes(), 1);
  EXPECT_EQ(md->GetNumScalars(), 1);
  EXPECT_EQ(db->GetNTimesteps(), 3);
  // The fluid cells of run A (interior of a 5 x 6 box), not of run B.
  vtkDataSet* fluid = db->GetMesh("Mesh", 0, 0);
  ASSERT_NE(fluid, nullptr);
  EXPECT_EQ(fluid->GetNumberOfCells(), 3 * 4);
  fluid->Delete();
}

// A run that does not open gives the host no database, and one line: on
// standard output for a file that cannot be opened, on standard error
// naming the file for one that cannot be read.
TEST(PluginEntryPoints, ARunThatDoesNotOpenGivesNoDatabase) {
  ScratchDir dir;
  const std::string damaged = dir / "CUT.RES";
  std::vector<unsigned char> bytes = mfix::samples::RestartBytes(mfix::samples::RestartParams{});
  bytes.resize(700);
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 700);
  mfix::samples::RestartParams noVersion;
  noVersion.versionText = "RES = ?";
  const std::string unversioned = dir / "NOVERSION.RES";
  mfix::samples::WriteRestart(unversioned, noVersion);
  struct Case {
    std::string path;
    std::string out;
    std::string err;  // the start of the one line on standard error, if any
  };
  const Case cases[] = {
      {"/no/such/dir/RUN.RES", "could not open file\n", ""},
      {dir.path().string(), "", dir.path().string() + ": not a regular file"},
      {damaged, "", damaged + ": ends inside records 2 and 3"},
      {unversioned, "", unversioned + ": states no version number in its first record (\"RES = ?\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<lumDatabase> db = testsupport::OpenThroughPlugin(c.path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.err.empty() ? 0 : 1) << err;
    EXPECT_FALSE(db);
  }
}

// The host may ask for a database's metadata from several threads at once:
// it is made once, and every thread gets that one.
TEST(PluginEntryPoints, MetadataAskedFromManyThreadsAtOnceIsMadeOnce) {
  ScratchDir dir;
  mfix::samples::RunParams run;
  run.files = {1, 2, 3};
  const std::string path = mfix::samples::WriteRun(dir / "RUN", run);
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<lumDatabase> db = testsupport::OpenThroughPlugin(path);
    ASSERT_TRUE(db);
    std::vector<const lumDatabaseMetaData*> got(kThreads, nullptr);
    std::vector<size_t> variables(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        got[t] = db->GetMetaData(0);
        variables[t] = got[t]->GetVariableOrder().size();
      });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(got[t], got[0]);
      EXPECT_EQ(variables[t], 7u);  // EP_g, P_g, P_star, U_g, V_g, W_g and the gas velocity
    }
    EXPECT_EQ(got[0], db->GetMetaData(0));
  }
}

TEST(PluginEntryPoints, AnUnknownCoordinateSystemOpensWithOneLine) {
  ScratchDir dir;
  mfix::samples::RunParams run;
  run.restart.coordinateText = "CARTESIAX";
  run.files = {1};
  const std::string path = mfix::samples::WriteRun(dir / "ODD", run);
  testing::internal::CaptureStderr();
  std::unique_ptr<lumDatabase> db = testsupport::OpenThroughPlugin(path);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->GetNTimesteps(), 3);
  EXPECT_EQ(err.rfind(path + ": coordinate system \"CARTESIAX\" is neither", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
