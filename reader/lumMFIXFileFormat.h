#pragma once
// The reader of one MFIX run. All decoding happens in the constructor;
// afterwards the reader answers from memory, except for variable values,
// which it reads from the SPx files on request, and the grids, which it
// builds on the first request for a mesh.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "catalog.h"
#include "deck.h"
#include "grid.h"
#include "lumFileFormat.h"
#include "restart.h"
#include "spx.h"
#include "timeindex.h"
#include "units.h"

class vtkHexahedron;
class vtkPoints;
class vtkQuad;
class vtkUnstructuredGrid;
class vtkWedge;

class lumMFIXFileFormat : public lumMTMDFileFormat {
 public:
  explicit lumMFIXFileFormat(const char* filename);
  ~lumMFIXFileFormat() override;

  using lumMTMDFileFormat::PopulateDatabaseMetaData;

  void ReleaseResources() override;
  const char* GetFormatName() const override;
  void GetTimeValues(std::vector<double>& times) override;
  int GetTimestepCount() override;
  vtkDataSet* GetMesh(int timestate, int domain, const char* meshname) override;
  // nullptr, with one line naming the variable and the run, for a name the
  // catalog does not hold (exactly, case included) or holds as the other
  // kind: a scalar asked for as a vector, or a vector as a scalar.
  vtkDataArray* GetVar(int timestate, int domain, const char* varname) override;
  vtkDataArray* GetVectorVar(int timestate, int domain, const char* varname) override;
  void PopulateDatabaseMetaData(lumDatabaseMetaData* md, int timestate) override;
  // Only the stretches of the SPx arrays the chosen cells occupy are read.
  vtkDataArray* GetVarOnCells(int timestate, int domain, const char* varname, const vtkIdType* cells,
                              vtkIdType count) override;
  vtkDataArray* GetVectorVarOnCells(int timestate, int domain, const char* varname, const vtkIdType* cells,
                                    vtkIdType count) override;
  void* GetAuxiliaryData(const char* var, int timestate, int domain, const char* type, void* args,
                         lumDestructorFunction& destructor) override;

  // Whether the constructor opened a run: false when the restart file could
  // not be opened or read, or a later stage ran out of memory (the reader
  // then holds an empty run and has said why in one line).
  bool Opened() const { return opened; }

  // What the construction stages decoded, for tools and tests.
  const mfix::RestartHeader& Header() const { return header; }
  const mfix::InputDeck& Deck() const { return deck; }
  const mfix::Catalog& VariableCatalog() const { return catalog; }
  const mfix::TimeIndex& Index() const { return timeIndex; }
  const std::string& RestartPath() const { return restartPath; }
  // Byte offset in its SPx file of catalog entry `entry`'s array at time
  // state `state`; mfix::kNoOffset when its file serves none there.
  int64_t OffsetOf(int entry, int state) const;
  // The reader's grid of a block, built on first use.
  vtkUnstructuredGrid* StoredGrid(int domain);

 private:
  // Construction stages, in the order the constructor runs them.
  void ReadRestartHeader();
  // The input deck beside the restart file: where the domain starts, the
  // inner radius of a cylinder, the units.
  void ReadInputDeck();
  // The run's units: the restart file's, else the deck's.
  void ChooseUnits();
  void BuildVariableCatalog();
  void IndexScalarsPerFile();
  void CountTimeRecords();
  void ReadTimes();
  int32_t ComputeTimestepCount();
  void BuildTimeMaps();
  void IndexBlockCells();
  void CreateGridObjects();
  void EnsureGrids();
  // False when the points could not be built (said in one line).
  bool EnsurePoints();
  void BuildGrid();
  void MakeEmpty();

  // The grid as the restart header describes it (views into `header`).
  grid::GridInput GridDescription() const;
  // The catalog entry a request names, of the kind asked for (a scalar, or
  // a vector and then also its components' entries); -1, said in one line
  // naming the variable and the run, when the run has no such variable.
  int LookUp(const char* name, bool vector, int components[3] = nullptr) const;
  // Writes the values of catalog entry p at time state t for the cells of
  // block `block` (Fluid, Inlet or Outlet) to out[0..]; values that cannot
  // be read are NaN.
  void ReadEntry(int p, int t, int block, float* out) const;
  // The same for the cells given as stretches of the array, `cells` of them.
  void ReadEntry(int p, int t, const std::vector<mfix::CellRun>& runs, int64_t cells, float* out) const;
  // Chosen cells of a block with values as positions in its SPx arrays:
  // the distinct positions as stretches, and for every chosen cell its
  // position and its slot among the distinct ones. The ids must lie in the
  // block (CellsInside).
  struct CellPick {
    std::vector<mfix::CellRun> runs;
    int64_t distinct = 0;
    std::vector<int32_t> position, slot;
  };
  void PickCells(int block, const vtkIdType* cells, vtkIdType count, CellPick& pick) const;
  // True when every id lies in the block; otherwise reports the request.
  bool CellsInside(int domain, const vtkIdType* cells, vtkIdType count, const char* varname) const;
  // Turns the (radial, axial, angular) vectors of the block's cells into
  // the Cartesian components of the points' frame.
  void TurnToCartesian(int block, float* xyz) const;
  // The values of variable `varname` at `timestate` over a stretch of a
  // block's cells, into the caller's memory (lum::ValuesInto). False, with
  // a line, when the variable or the stretch is not the block's.
  bool ValuesInto(const char* varname, int timestate, int domain, const lum::ValuesInto& request) const;
  // The same for the vector v of the cell at position c of the SPx arrays.
  void TurnCellToCartesian(int64_t c, float* v) const;
  void ReportOnce(const std::string& message) const;
  // In the handler of an exception that would reach the host: one line,
  // "RUN: WHAT NAME: why", that allocates nothing.
  void ReportFailure(const char* what, const char* name = nullptr) const noexcept;

  std::string restartPath;
  vtkPoints* points = nullptr;
  vtkUnstructuredGrid* fluidGrid = nullptr;
  vtkUnstructuredGrid* inletGrid = nullptr;
  vtkUnstructuredGrid* outletGrid = nullptr;
  vtkUnstructuredGrid* wallGrid = nullptr;
  vtkHexahedron* scratchHexahedron = nullptr;
  vtkWedge* scratchWedge = nullptr;
  vtkQuad* scratchQuad = nullptr;
  std::mutex gridMutex;
  bool gridsBuilt = false;
  bool pointsBuilt = false, pointsOk = false;
  // Cells of each block's grid (Fluid, Inlet, Outlet, Walls), known before
  // the grids are built.
  int64_t gridCells[4] = {};
  std::once_flag usedPointsOnce;
  int64_t usedPoints[4] = {};  // the points each block's cells use
  int32_t timestepCount = 0;
  bool opened = false;

  mfix::RestartHeader header;
  mfix::InputDeck deck;
  // Where the first interior faces lie (x, y, z; in a cylinder the second
  // and third are the axial position and the angle), the inner radius of a
  // cylinder, and in words where these came from.
  double minimum[3] = {};
  double innerRadius = 0.0;
  std::string frameSource;
  mfix::UnitSystem units = mfix::UnitSystem::Unknown;
  // Where the units came from, or why they are not known.
  std::string unitsSource;
  mfix::RestartStatus restartStatus = mfix::RestartStatus::Ok;
  mfix::Catalog catalog;
  mfix::TimeIndex timeIndex;
  // Per block with values (Fluid, Inlet, Outlet): its cells as stretches of
  // an SPx array, in the order of the block's grid. Walls carry no values.
  static constexpr int kBlocksWithValues = 3;
  std::vector<mfix::CellRun> blockRuns[kBlocksWithValues];
  // Where each stretch of blockRuns starts among the block's cells; the
  // last entry: the block's cells.
  std::vector<int64_t> blockRunStarts[kBlocksWithValues];
  int64_t blockCells[kBlocksWithValues] = {};
  // Cosine and sine of the centre angle of every angular layer, where the
  // points lie on cylinder radii; empty otherwise.
  std::vector<double> layerCos, layerSin;

  mutable std::mutex reportedMutex;
  mutable std::set<std::string> reported;
};
