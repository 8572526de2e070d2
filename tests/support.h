#pragma once
// Small helpers shared by the tests: scratch folders, the plug-in loaded as
// the host loads it, and the runs written by MFIX itself.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

// The folder of the runs MFIX wrote: the environment's MFIX_REAL_RUNS, else
// the build's default.
inline fs::path RealRunsPlace() {
  const char* env = std::getenv("MFIX_REAL_RUNS");
  return env != nullptr && *env != '\0' ? fs::path(env) : fs::path(MFIX_REAL_RUNS_DIR);
}
// That folder, or empty when it is not on this machine.
inline fs::path RealRunsDir() {
  std::error_code ec;
  return fs::is_directory(RealRunsPlace(), ec) ? RealRunsPlace() : fs::path();
}

// A run MFIX wrote: a folder of RealRunsDir() with its restart file, the
// result files beside it, and what else the folder holds (truth.json, the
// facts established by hand; vtk/, the simulator's own VTK output).
struct RealRun {
  std::string name;  // the run's name, its restart file's without .RES
  fs::path dir;
  fs::path restart;
  bool Holds(const char* entry) const {
    std::error_code ec;
    return fs::exists(dir / entry, ec);
  }
};

// Every run in RealRunsDir(), in the order of their paths: each restart
// file in a folder of it, when `holding` is given only those whose folder
// also holds that entry.
inline std::vector<RealRun> RealRuns(const char* holding = nullptr) {
  std::vector<fs::path> restarts;
  std::error_code ec;
  if (!RealRunsDir().empty())
    for (const auto& folder : fs::directory_iterator(RealRunsDir(), ec))
      if (folder.is_directory(ec))
        for (const auto& entry : fs::directory_iterator(folder.path(), ec))
          if (entry.is_regular_file(ec) && entry.path().extension() == ".RES") restarts.push_back(entry.path());
  std::sort(restarts.begin(), restarts.end());
  std::vector<RealRun> runs;
  for (const fs::path& restart : restarts) {
    RealRun run{restart.stem().string(), restart.parent_path(), restart};
    if (holding == nullptr || run.Holds(holding)) runs.push_back(run);
  }
  return runs;
}

inline nlohmann::json ReadTruth(const fs::path& runDir) {
  std::ifstream in(runDir / "truth.json");
  return nlohmann::json::parse(in);
}

#define SKIP_WITHOUT_REAL_RUNS()                                                                   \
  if (testsupport::RealRuns().empty())                                                             \
  GTEST_SKIP() << "no runs written by MFIX in " << testsupport::RealRunsPlace().string()       \
                << " (set MFIX_REAL_RUNS to their folder); skipping"

}  // namespace testsupport
