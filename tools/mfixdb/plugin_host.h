#pragma once
// The plug-in loaded the way the host loads it (dlopen by file name, the
// metadata-server entry point, CreateDatabase), and a run opened through it.
// Nothing here knows how MFIX files are laid out.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <vtkDataSet.h>
#include <vtkSmartPointer.h>

#include "DatabasePluginInfo.h"
#include "lumDatabase.h"

namespace mfixdb {

// Exit statuses.
inline constexpr int kBadInput = 1;
inline constexpr int kBadUsage = 2;

// An error that ends the command: its one-line message goes to standard
// error and the program exits with `status`.
class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class Plugin {
 public:
  // Loads the plug-in from `explicitPath`, or when that is empty from the
  // folders beside this program (build tree first, then the installed
  // layout). Throws Failure when it cannot be loaded.
  static std::unique_ptr<Plugin> Load(const std::string& explicitPath);

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  const std::string& id() const { return id_; }
  const std::vector<std::string>& extensions() const { return extensions_; }
  const std::string& hostVersion() const { return hostVersion_; }

  // A new database for one restart file; nullptr when the plug-in refuses.
  // Anything the plug-in prints on standard output while opening goes to
  // standard error, so that standard output stays ours.
  lumDatabase* CreateDatabase(const std::string& restartPath) const;

 private:
  Plugin() = default;
  std::string path_, name_, version_, id_, hostVersion_;
  std::vector<std::string> extensions_;
  std::unique_ptr<MDServerDatabasePluginInfo> server_;
};

struct Variable {
  std::string name;
  bool vector = false;  // 3 components, else a 1-component scalar
};

struct Block {
  std::string name;
  vtkSmartPointer<vtkDataSet> mesh;  // fetched once, on the main thread
  int64_t cells = 0;
  int64_t points = 0;
};

// A run as the database presents it. Opening checks the restart file first
// and turns a run the plug-in could not read into a Failure.
class Run {
 public:
  Run(const Plugin& plugin, const std::string& restartPath);

  const std::string& path() const { return path_; }
  lumDatabase& database() const { return *database_; }
  const std::string& formatName() const { return formatName_; }
  const std::string& meshName() const { return meshName_; }
  const std::vector<Block>& blocks() const { return blocks_; }
  const std::vector<Variable>& variables() const { return variables_; }
  int timestepCount() const { return timestepCount_; }
  const std::vector<double>& times() const { return times_; }

 private:
  std::string path_;
  std::unique_ptr<lumDatabase> database_;
  std::string formatName_, meshName_;
  std::vector<Block> blocks_;
  std::vector<Variable> variables_;
  int timestepCount_ = 0;
  std::vector<double> times_;
};

}  // namespace mfixdb
