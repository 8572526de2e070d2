// The plug-in as the host meets it: loaded by file name, reached through its
// three exported symbols, answering its questions and creating databases.

#include <memory>
#include <string>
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
    std::unique_ptr<std::vector<std::string>> first(info->GetPluginExtensions());
    std::unique_ptr<std::vector<std::string>> second(info->GetPluginExtensions());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(*first, std::vector<std::string>{".RES"});
    EXPECT_EQ(*second, std::vector<std::string>{".RES"});
  }
  EXPECT_STRNE(*version, general->GetPluginVersion());
  EXPECT_EQ(server->GetDatabaseKind(), 3);
  server->ServerInfoHook();
}

TEST(PluginEntryPoints, EachCallMakesAFreshObject) {
  LoadedPlugin plugin;
  std::unique_ptr<MDServerDatabasePluginInfo> a(plugin.MDServerInfo()), b(plugin.MDServerInfo());
  EXPECT_NE(a.get(), b.get());
}

TEST(PluginEntryPoints, CreateDatabaseOpensTheFirstNameOnly) {
  ScratchDir dir;
  mfixtest::RunParams first;
  first.restart.cellsX = 5;
  first.restart.cellsY = 6;
  first.files = {1};
  mfixtest::RunParams second = first;
  second.restart.cellsX = 9;
  const std::string a = mfixtest::WriteRun(dir / "A", first);
  const std::string b = mfixtest::WriteRun(dir / "B", second);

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

TEST(PluginEntryPoints, MissingRestartFileSaysSoOnStandardOutput) {
  LoadedPlugin plugin;
  std::unique_ptr<MDServerDatabasePluginInfo> info(plugin.MDServerInfo());
  const char* names[] = {"/no/such/dir/RUN.RES"};
  testing::internal::CaptureStdout();
  std::unique_ptr<lumDatabase> db(info->CreateDatabase(names, 1, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not open file\n");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->GetNTimesteps(), 0);
  EXPECT_STREQ(db->GetFormatName(), "MFIX");
  EXPECT_TRUE(db->GetTimes().empty());
}

}  // namespace
