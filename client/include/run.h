#pragma once
// The plug-in loaded the way the host loads it (dlopen by file name, the
// metadata-server entry point, CreateDatabase), and a run opened through it:
// its metadata, the mesh of every block with the points its cells use, and
// the variables. Opening asks the plug-in for no mesh: a block's mesh, its
// cell arrays and its point counts are fetched on first use, once, from any
// thread. Nothing here knows how MFIX files are laid out.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkFieldData.h>
#include <vtkSmartPointer.h>

#include "DatabasePluginInfo.h"
#include "failure.h"
#include "lumDatabase.h"
#include "lumPluginContract.h"

class vtkPoints;

namespace mfixdb {

// Gets one line the plug-in says of a run (no end of line).
using ReportLine = std::function<void(std::string_view)>;
// Writes the line and an end of line on standard error.
void ReportToStandardError(std::string_view line);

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

  // A new database for one restart file, or nullptr when the plug-in gives
  // none. The reader it makes sends its lines to `sink` for its whole life
  // (a plug-in without SetThreadReportSink: to its standard streams).
  // `deck`: the run's input deck, passed as the read option "Input deck";
  // empty: the plug-in's default deck (SetInputDeck), else the one the
  // plug-in finds beside the run.
  lumDatabase* CreateDatabase(const std::string& restartPath, const lum::ReportSink& sink,
                              const std::string& deck = std::string()) const;
  // The input deck of every run opened through this plug-in that names none
  // itself (mfixdb's --deck); empty: the plug-in finds each run's.
  void SetInputDeck(std::string deck) { inputDeck_ = std::move(deck); }
  const std::string& inputDeck() const { return inputDeck_; }
  // Whether the plug-in takes a report sink.
  bool TakesReportSink() const { return setSink_ != nullptr; }

 private:
  Plugin() = default;
  std::string path_, name_, version_, id_, hostVersion_;
  std::string inputDeck_;
  std::vector<std::string> extensions_;
  lum::SetThreadReportSinkFunction setSink_ = nullptr;
  std::unique_ptr<MDServerDatabasePluginInfo> server_;
};

struct Variable {
  std::string name;
  bool vector = false;  // 3 components, else a 1-component scalar
  // The name of a mass fraction's species, as the deck gives it (X_g_1:
  // "SiH4"); empty for other variables and where the deck names none.
  std::string species;
  // The name with its species beside it: "X_g_1 (SiH4)", else the name.
  std::string Shown() const { return species.empty() ? name : name + " (" + species + ")"; }
};

// What a block fetches from the database on first use.
struct BlockSource;

// The plug-in's mesh of a block, fetched on first use (thread-safe) and
// kept; throws Failure naming the run when the plug-in gives none.
class BlockMesh {
 public:
  vtkDataSet* get() const;
  operator vtkDataSet*() const { return get(); }
  vtkDataSet* operator->() const { return get(); }
  // Whether it has been fetched already.
  bool fetched() const;

 private:
  friend class Run;
  friend struct Block;
  std::shared_ptr<BlockSource> source_;
};

struct Block {
  std::string name;
  BlockMesh mesh;
  int64_t cells = 0;

  // A cell array of the block (I, J, K, FLAG, CellVolume, and whatever else
  // the plug-in gives its mesh), or nullptr: the mesh's once it has been
  // fetched, else the plug-in's cell arrays alone where it gives them
  // without the mesh.
  vtkDataArray* CellArray(const char* name) const;
  // Cell arrays I, J, K (from 1) and FLAG, one value per cell.
  bool HasCellIndices() const;
  // The points the block's cells use, and the points of the plug-in's mesh
  // of the block (fetch the mesh).
  int64_t UsedPoints() const;
  int64_t MeshPoints() const;
  // The points of the block's mesh (the run's whole point set), and a field
  // array of it (CellCounts, ...), or nullptr: the mesh's once it has been
  // fetched, else what the plug-in gives without the mesh.
  vtkPoints* Points() const;
  vtkDataArray* FieldArray(const char* name) const;
  // Whether the cells come in the lattice's order, (K, J, I) never
  // decreasing, so that the cells of one layer are found by bisection
  // (looked at once, on first use).
  bool LatticeOrder() const;
};

// The restart file a user means by `given`: the file itself, the one
// NAME.RES in a folder, or NAME.RES for NAME. Throws Failure for a folder
// with none or several.
std::string ResolveRunPath(const std::string& given);

// A run as the database presents it. A run the plug-in gives no database
// for is a Failure with one line: "PATH: cannot open: REASON" when the
// plug-in could not open the file, else nothing more than the plug-in said.
// A database with no cells and no variables is an empty run. What the
// plug-in says of the run, while it opens and later, goes to `report`, one
// line at a time, from one thread at a time; no descriptor of the process
// is redirected.
class Run {
 public:
  // `deck`: the run's input deck (Plugin::CreateDatabase).
  Run(const Plugin& plugin, const std::string& restartPath, ReportLine report = ReportToStandardError,
      const std::string& deck = std::string());
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const std::string& path() const { return path_; }
  lumDatabase& database() const { return *database_; }
  const std::string& formatName() const { return formatName_; }
  const std::string& meshName() const { return meshName_; }
  const std::vector<Block>& blocks() const { return blocks_; }
  const std::vector<Variable>& variables() const { return variables_; }
  int timestepCount() const { return timestepCount_; }
  // The leading time states every variable is stored for at its own time;
  // while the simulator is writing, the newest state may lack some files.
  int completeStates() const { return completeStates_; }
  const std::vector<double>& times() const { return times_; }
  // What the plug-in says of the run beyond meshes and variables (where its
  // positions' origin came from, its units, ...), or nullptr; read at open.
  vtkFieldData* facts() const { return facts_; }
  // A text fact ("Frame", "InputDeck", "Units"), empty when not given.
  std::string Fact(const char* name) const;
  // A fact's values (numbers) or texts; empty when not given.
  std::vector<double> FactValues(const char* name) const;
  std::vector<std::string> FactTexts(const char* name) const;
  // The run's units as the plug-in gives them: the system ("SI", "CGS", or
  // empty when not known), where it came from or why it is not known, and
  // the units of lengths and times and of a variable, as plain ASCII text
  // ("m", "kg/m^3", "-" for a fraction), empty where none is known.
  const std::string& units() const { return units_; }
  const std::string& unitsSource() const { return unitsSource_; }
  const std::string& lengthUnit() const { return lengthUnit_; }
  const std::string& timeUnit() const { return timeUnit_; }
  std::string UnitOf(const std::string& variable) const;
  // The points of the plug-in's mesh (each block's mesh holds them all).
  int64_t meshPoints() const { return blocks_.empty() ? 0 : blocks_.front().MeshPoints(); }

 private:
  std::string path_;
  // Where the plug-in's lines go; outlives the database, whose reader
  // holds it.
  struct Reports;
  std::unique_ptr<Reports> reports_;
  std::unique_ptr<lumDatabase> database_;
  std::string formatName_, meshName_;
  std::vector<Block> blocks_;
  std::vector<Variable> variables_;
  int timestepCount_ = 0;
  int completeStates_ = 0;
  std::vector<double> times_;
  vtkSmartPointer<vtkFieldData> facts_;
  std::string units_, unitsSource_, lengthUnit_, timeUnit_;
  std::map<std::string, std::string> variableUnits_;
};

// The float values of a variable of a block at a time state as the plug-in
// gives them (NaN for undefined and Walls cells), checked: `components` per
// cell, one tuple per cell. Throws Failure naming the run.
vtkSmartPointer<vtkDataArray> FetchValues(const Run& run, const Variable& variable, int state, size_t block);

// The values of `variable` at time state `state` over cells [first, first
// + cells) of block `block`, written to `out` (room for cells values, 3 *
// cells for a vector): for streaming a large block through a buffer that is
// reused. Throws Failure when the plug-in gives none.
void FetchValuesInto(const Run& run, const Variable& variable, int state, size_t block, int64_t first,
                     int64_t cells, float* out);

}  // namespace mfixdb
