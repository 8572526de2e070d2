#pragma once
// One MFIX run as its files describe it: the restart header, the frame and
// the units, the catalog of variables, the time index, and the cells of
// each block as stretches of the SPx arrays. Everything is decoded in the
// constructor; afterwards only variable values are read, on request, from
// the SPx files the constructor opened. Each result file is opened once and
// kept open for the life of the model: a file that grows or shrinks later
// is read as it then is, through the same descriptor (a read past its end
// gives NaN and one line).
//
// Every line the model has to say goes to its Reporter, whose sink is the
// one of the thread that made the model (see report.h).

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"
#include "deck.h"
#include "grid.h"
#include "records.h"
#include "report.h"
#include "restart.h"
#include "spx.h"
#include "timeindex.h"
#include "units.h"

namespace mfix {

class RunModel {
 public:
  // Blocks: Fluid, Inlet, Outlet and Walls; the first three have values.
  static constexpr int kBlocks = 4;
  static constexpr int kBlocksWithValues = 3;

  // Decodes the run of `restartPath`. A file problem never stops it: the
  // model holds what the stages could make, and has said why in one line
  // each. Never throws: out of memory, it holds an empty run, not opened.
  // `deckPath`: the input deck to read; empty, the one found beside the
  // restart file (ReadInputDeck).
  explicit RunModel(std::string restartPath, ReportSink sink = ThreadReportSink(), std::string deckPath = std::string());
  RunModel(const RunModel&) = delete;
  RunModel& operator=(const RunModel&) = delete;

  // Whether the restart file opened and was read whole.
  bool Opened() const { return opened_; }
  const std::string& RestartPath() const { return restartPath_; }
  const Reporter& Report() const { return report_; }

  const RestartHeader& Header() const { return header_; }
  const InputDeck& Deck() const { return deck_; }
  const Catalog& VariableCatalog() const { return catalog_; }
  const TimeIndex& Index() const { return timeIndex_; }
  int32_t States() const { return states_; }

  // Where the first interior faces lie (x, y, z; in a cylinder the second
  // and third are the axial position and the angle), the inner radius of a
  // cylinder, and in words where they came from.
  const double* Minimum() const { return minimum_; }
  double InnerRadius() const { return innerRadius_; }
  const std::string& FrameSource() const { return frameSource_; }
  // The run's units (the restart file's, else the deck's) and where they
  // came from, or why they are not known.
  UnitSystem Units() const { return units_; }
  const std::string& UnitsSource() const { return unitsSource_; }
  // The lattice as the header describes it (views into the header).
  grid::GridInput GridDescription() const;

  // Whether `domain` names a block; otherwise one line naming `what` (a
  // variable, "the mesh", ...) and the domain.
  bool HasBlock(int domain, const char* what) const;
  // Cells of a block's grid (0 for no block), and of those the cells the
  // result files hold values for (the first ones; 0 for Walls).
  int64_t GridCells(int block) const { return block >= 0 && block < kBlocks ? gridCells_[block] : 0; }
  int64_t ValueCells(int block) const {
    return block >= 0 && block < kBlocksWithValues ? blockCells_[block] : 0;
  }

  // The catalog entry a request names, of the kind asked for (a scalar, or a
  // vector); -1, said in one line naming the variable and the run, when the
  // run has no such variable. `kind`: the entry's own kind, whichever it is.
  enum class Kind { Scalar, Vector, Either };
  int LookUp(const char* name, Kind kind) const;
  bool IsVector(int entry) const { return catalog_.variableKinds[entry] != kScalar; }
  // Byte offset in its SPx file of entry `entry`'s array at time state
  // `state`; kNoOffset when its file serves none there.
  int64_t OffsetOf(int entry, int state) const;

  // The positions in the SPx arrays of cells [first, first + cells) of a
  // block with values, as stretches; returns how many of the cells the
  // files hold (those after them have no values).
  int64_t Stretches(int block, int64_t first, int64_t cells, std::vector<CellRun>& out) const;
  const std::vector<CellRun>& BlockStretches(int block) const { return blockRuns_[block]; }
  // Where each stretch of BlockStretches starts among the block's cells;
  // the last entry: the block's cells.
  const std::vector<int64_t>& BlockStretchStarts(int block) const { return blockRunStarts_[block]; }

  // The one value path: the values of entry `entry` (a scalar, or a vector
  // as x, y, z of each cell in the points' Cartesian frame) at time state
  // `state` for the SPx positions `runs` (`cells` of them), into out[0..]
  // (cells values, 3 * cells for a vector). Values that cannot be read are
  // NaN, with one line.
  void ReadValues(int entry, int state, const std::vector<CellRun>& runs, int64_t cells, float* out) const;
  // Turns the (radial, axial, angular) vector v of the cell at SPx position
  // c into Cartesian components (a run on cylinder radii only).
  void TurnCellToCartesian(int64_t c, float* v) const;
  bool TurnsVectors() const { return !layerCos_.empty(); }

 private:
  void ReadRestartHeader();
  void ReadInputDeck();
  void ChooseUnits();
  void BuildCatalog(int64_t restartRecords);
  void IndexTimes();
  void IndexBlockCells();
  void MakeEmpty();
  // One scalar entry's values, as ReadValues.
  void ReadScalar(int entry, int state, const std::vector<CellRun>& runs, int64_t cells, float* out) const;

  std::string restartPath_;
  std::string deckPath_;
  Reporter report_;
  bool opened_ = false;
  RestartStatus restartStatus_ = RestartStatus::Ok;
  RestartHeader header_;
  InputDeck deck_;
  double minimum_[3] = {};
  double innerRadius_ = 0.0;
  std::string frameSource_;
  UnitSystem units_ = UnitSystem::Unknown;
  std::string unitsSource_;
  SpxFiles files_;
  Catalog catalog_;
  TimeIndex timeIndex_;
  int32_t states_ = 0;
  int64_t gridCells_[kBlocks] = {};
  // Per block with values: its cells as stretches of an SPx array, in the
  // order of the block's grid; where each stretch starts among the block's
  // cells (the last entry: the block's cells); the cells.
  std::vector<CellRun> blockRuns_[kBlocksWithValues];
  std::vector<int64_t> blockRunStarts_[kBlocksWithValues];
  int64_t blockCells_[kBlocksWithValues] = {};
  // Cosine and sine of the centre angle of every angular layer, where the
  // points lie on cylinder radii; empty otherwise.
  std::vector<double> layerCos_, layerSin_;
};

}  // namespace mfix
