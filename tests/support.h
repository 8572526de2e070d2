#pragma once
// Small helpers shared by the tests: scratch folders, the plug-in loaded as
// the host loads it, and the runs written by MFIX itself.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DatabasePluginInfo.h"
#include "lumDatabase.h"

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "mfixtest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The plug-in, opened by its file name and reached through its exported
// symbols only.
class LoadedPlugin {
 public:
  LoadedPlugin() : handle_(::dlopen(MFIX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedPlugin() = default;  // never unloaded: objects it made may still be alive
  bool ok() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }
  GeneralDatabasePluginInfo* GeneralInfo() const {
    auto fn = reinterpret_cast<GetGeneralInfoFunction>(Symbol("GetGeneralInfo"));
    return fn ? fn() : nullptr;
  }
  MDServerDatabasePluginInfo* MDServerInfo() const {
    auto fn = reinterpret_cast<GetMDServerInfoFunction>(Symbol("GetMDServerInfo"));
    return fn ? fn() : nullptr;
  }

 private:
  void* handle_;
};

// A database on one run, made by the plug-in loaded as the host loads it;
// nullptr when the plug-in refuses the run.
inline std::unique_ptr<lumDatabase> OpenThroughPlugin(const std::string& restart) {
  static LoadedPlugin plugin;
  std::unique_ptr<MDServerDatabasePluginInfo> info(plugin.MDServerInfo());
  if (!info) return nullptr;
  const char* names[] = {restart.c_str()};
  return std::unique_ptr<lumDatabase>(info->CreateDatabase(names, 1, 0));
}

// Folder of the runs MFIX wrote, or empty when it is not on this machine.
inline fs::path RealRunsDir() {
  const char* env = std::getenv("MFIX_REAL_RUNS");
  fs::path dir = env != nullptr ? fs::path(env) : fs::path(MFIX_REAL_RUNS_DIR);
  std::error_code ec;
  return fs::is_directory(dir, ec) ? dir : fs::path();
}

// The runs MFIX wrote, each in its folder with its facts in truth.json.
struct RealRun {
  const char* folder;
  const char* name;
};
inline constexpr RealRun kRealRuns[] = {{"fluid_bed_2d", "FB2D"}, {"fluid_bed_3d_2solids", "FB3D2S"}};

inline nlohmann::json ReadTruth(const fs::path& runDir) {
  std::ifstream in(runDir / "truth.json");
  return nlohmann::json::parse(in);
}

#define SKIP_WITHOUT_REAL_RUNS()                                                              \
  if (testsupport::RealRunsDir().empty())                                                     \
  GTEST_SKIP() << "real MFIX runs not found (set MFIX_REAL_RUNS to the mfix-runs folder); " \
                  "skipping"

}  // namespace testsupport
