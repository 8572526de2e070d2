#include "run_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>

namespace mfix {

namespace {
constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();

// A name as a request gave it, for a message of one line: quoted, control
// characters as \xNN, cut after 200 bytes.
std::string Shown(const char* name) {
  std::string out = "\"";
  size_t n = 0;
  for (; name[n] != '\0' && n < 200; ++n) {
    const auto c = static_cast<unsigned char>(name[n]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + (name[n] != '\0' ? "...\"" : "\"");
}

std::string Text(double x) {
  char out[32];
  std::snprintf(out, sizeof out, "%.9g", x);
  return out;
}
}  // namespace

RunModel::RunModel(std::string restartPath, ReportSink sink, std::string deckPath)
    : restartPath_(std::move(restartPath)), deckPath_(std::move(deckPath)), report_(std::move(sink)) {
  try {
    ReadRestartHeader();
    ReadInputDeck();
    // The restart file's size bounds the catalog; it has been read, so it
    // is a regular file.
    struct stat st {};
    const int64_t restartRecords =
        ::stat(restartPath_.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) / kRecordBytes : 0;
    BuildCatalog(restartRecords);
    IndexTimes();
    IndexBlockCells();
    opened_ = restartStatus_ == RestartStatus::Ok;
  } catch (const std::exception& e) {
    // Out of memory at some stage: nothing of the run is offered.
    const char* why = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "not enough memory" : e.what();
    char line[4096];
    std::snprintf(line, sizeof line, "%s: cannot open this run: %s", restartPath_.c_str(), why);
    report_.Say(line);
    try {
      MakeEmpty();
    } catch (...) {
      opened_ = false;  // not even empty: the run is refused all the same
    }
  }
}

void RunModel::ReadRestartHeader() {
  const RestartResult result = mfix::ReadRestartHeader(restartPath_, header_);
  restartStatus_ = result.status;
  switch (result.status) {
    case RestartStatus::Ok:
      for (const std::string& warning : result.warnings) report_.Say(warning);
      break;
    case RestartStatus::CannotOpen:
      // What the host reads on its standard output.
      report_.Say("could not open file", Channel::Host);
      break;
    case RestartStatus::Unreadable:
      report_.Say(result.message);
      break;
  }
}

void RunModel::ReadInputDeck() {
  if (restartStatus_ != RestartStatus::Ok) return;
  deck_ = mfix::ReadInputDeck(restartPath_, header_.runName, deckPath_);
  if (!deck_.problem.empty()) report_.SayOnce(deck_.problem);
  const bool cylinder = header_.coordinateSystem == "CYLINDRICAL";
  std::string given;
  const auto take = [&](const std::optional<double>& value, const char* key, double& into,
                        const std::vector<double>& widths, bool radial) {
    if (!value) return;
    if (!MinimumKeepsWidths(*value, widths, radial)) {
      report_.SayOnce(deck_.path + ": " + key + " = " + Text(*value) +
                      (radial ? " leaves the cells no finite volume or loses their widths to rounding; taking 0"
                              : " loses the cell widths to rounding or lies past the largest number; taking 0"));
      return;
    }
    into = *value;
    given += std::string(given.empty() ? "" : ", ") + key + " = " + Text(*value);
  };
  if (cylinder) {
    // In a cylinder X_MIN (or the older XMIN) is the inner radius; the
    // restart file carries it too, in the layouts whose dimension record
    // has it.
    if (deck_.xMin)
      take(deck_.xMin, "X_MIN (inner radius)", innerRadius_, header_.cellWidthsX, true);
    else if (deck_.oldXMin)
      take(deck_.oldXMin, "XMIN (inner radius)", innerRadius_, header_.cellWidthsX, true);
  } else {
    take(deck_.xMin, "X_MIN", minimum_[0], header_.cellWidthsX, false);
  }
  take(deck_.yMin, "Y_MIN", minimum_[1], header_.cellWidthsY, false);
  take(deck_.zMin, cylinder ? "Z_MIN (first angle)" : "Z_MIN", minimum_[2], header_.cellWidthsZ, false);
  std::string fromRestart;
  if (cylinder && !deck_.xMin && !deck_.oldXMin && header_.innerRadius && *header_.innerRadius != 0.0) {
    innerRadius_ = *header_.innerRadius;
    fromRestart = "inner radius " + Text(innerRadius_) + " from the restart file";
  }
  if (!std::isfinite(innerRadius_) || innerRadius_ < 0.0) {
    report_.SayOnce(restartPath_ + ": the inner radius " + Text(innerRadius_) + " is no radius; taking 0");
    innerRadius_ = 0.0;
    fromRestart.clear();
  }
  if (deck_.path.empty())
    frameSource_ = "no input deck: first interior faces at 0";
  else if (!deck_.read)
    frameSource_ = deck_.path + ": input deck unreadable: first interior faces at 0";
  else if (given.empty())
    frameSource_ = deck_.path + " gives no minima: first interior faces at 0";
  else
    frameSource_ = deck_.path + ": " + given;
  if (!fromRestart.empty()) frameSource_ += "; " + fromRestart;
  ChooseUnits();
}

void RunModel::ChooseUnits() {
  // The restart file records the units the simulator ran with; a deck
  // beside it may have been edited since.
  const UnitSystem recorded = ParseUnitSystem(header_.units);
  const UnitSystem declared = ParseUnitSystem(deck_.units);
  units_ = recorded != UnitSystem::Unknown ? recorded : declared;
  if (recorded != UnitSystem::Unknown && declared != UnitSystem::Unknown) {
    unitsSource_ = "the restart file and " + deck_.path;
    if (declared != recorded) {
      unitsSource_ = "the restart file (" + deck_.path + " says " + UnitSystemName(declared) + ")";
      report_.SayOnce(deck_.path + ": UNITS = '" + UnitSystemName(declared) + "', but the restart file records " +
                      UnitSystemName(recorded) + "; taking " + UnitSystemName(recorded));
    }
  } else if (recorded != UnitSystem::Unknown) {
    unitsSource_ = "the restart file";
  } else if (declared != UnitSystem::Unknown) {
    unitsSource_ = deck_.path;
  } else {
    unitsSource_ = deck_.path.empty()  ? "no input deck"
                   : !deck_.read       ? deck_.path + " cannot be read"
                   : deck_.unitsGiven  ? deck_.path + " gives UNITS neither SI nor CGS"
                                       : deck_.path + " gives no UNITS";
    unitsSource_ += ", and the restart file records none";
  }
}

void RunModel::BuildCatalog(int64_t restartRecords) {
  // A restart file that could not be read whole offers no variables: its
  // counts cannot be trusted to describe the SPx files, which stay closed.
  if (restartStatus_ == RestartStatus::Unreadable) {
    catalog_.spxPresent.assign(12, 0);
    return;
  }
  std::vector<std::string> problems;
  OpenSpxFiles(restartPath_, files_, &problems);
  catalog_ = BuildVariableCatalog(restartPath_, restartRecords, header_, files_, &problems);
  for (const std::string& line : problems) report_.SayOnce(line);
  // A file that serves no variable is not kept open.
  for (int n = 1; n <= kSpxFileCount; ++n)
    if (std::find(catalog_.variableFiles.begin(), catalog_.variableFiles.end(), n) == catalog_.variableFiles.end())
      files_[n].Close();
}

// One count per SPx file, then every file's times, once: a file whose
// header disagrees with the restart file, holds fewer time records than it
// declares or whose times are damaged says so here, at open, whatever is
// asked of the run afterwards. Each file serves a state from its latest
// record at or before the state's time; a file that starts after the first
// states says so, once.
void RunModel::IndexTimes() {
  std::vector<std::string> problems;
  IndexScalarsPerFile(catalog_, timeIndex_.scalarsPerFile, timeIndex_.indexInFile);
  timeIndex_.timeRecordCounts = CountTimeRecords(restartPath_, catalog_, files_, timeIndex_.scalarsPerFile,
                                                 header_.recordsPerVariable, &problems);
  timeIndex_.timesFile =
      ReadRunTimes(restartPath_, files_, timeIndex_.scalarsPerFile, header_.recordsPerVariable,
                   timeIndex_.timeRecordCounts, timeIndex_.recordTimes, timeIndex_.times, &problems);
  for (const std::string& line : problems) report_.SayOnce(line);
  states_ = ComputeTimestepCount(timeIndex_.timeRecordCounts);
  timeIndex_.timeMaps = BuildTimeMaps(timeIndex_.recordTimes, timeIndex_.times);
  timeIndex_.statesHeldByEveryFile = StatesHeldByEveryFile(timeIndex_.recordTimes, timeIndex_.times);
  for (const std::string& line : LateStartLines(restartPath_, timeIndex_)) report_.SayOnce(line);
}

grid::GridInput RunModel::GridDescription() const {
  grid::GridInput input;
  input.cellsX = header_.cellsX;
  input.cellsY = header_.cellsY;
  input.cellsZ = header_.cellsZ;
  input.widthsX = header_.cellWidthsX;
  input.widthsY = header_.cellWidthsY;
  input.widthsZ = header_.cellWidthsZ;
  input.coordinateSystem = header_.coordinateSystem;
  input.cellFlags = header_.cellFlags;
  input.minX = minimum_[0];
  input.minY = minimum_[1];
  input.minZ = minimum_[2];
  input.innerRadius = innerRadius_;
  return input;
}

void RunModel::IndexBlockCells() {
  // One pass over the flags. A block's grid gets the cell of every flagged
  // position its region takes (as grid::BuildRegionCells places them); an
  // SPx array delivers the cells that are both flagged and in the grid, and
  // each block takes those the grid gives it, by the same rule.
  int64_t positions = 0;
  if (header_.cellsX > 0 && header_.cellsY > 0 && header_.cellsZ > 0)
    positions = int64_t{header_.cellsX} * header_.cellsY * header_.cellsZ;
  const int64_t flagged = std::min<int64_t>(positions, static_cast<int64_t>(header_.cellFlags.size()));
  const auto deliveredCells = static_cast<int32_t>(std::min<int64_t>(flagged, std::max(header_.cellTotal, 0)));
  const grid::PointLayout pointLayout = grid::ChoosePointLayout(header_.coordinateSystem, header_.cellsZ);
  const grid::RegionRule rule = grid::ChooseRegionRule(GridDescription());
  const int64_t row = header_.cellsX;
  const int64_t layer = row * std::max(header_.cellsY, 0);
  // Stretches of one flag within a row take one region each (a cell of
  // column 0 on the axis of a cylinder stands alone).
  for (int64_t c = 0, i = 0; c < flagged;) {
    const int32_t flag = header_.cellFlags[c];
    int64_t end = c + 1;
    if (!(rule.dropColumn0 && i == 0)) {
      const int64_t rowEnd = std::min(flagged, c + (row - i));
      while (end < rowEnd && header_.cellFlags[end] == flag) ++end;
    }
    const auto k = static_cast<int32_t>(layer > 0 ? c / layer : 0);
    const int block = grid::RegionOfCell(flag, static_cast<int32_t>(i), k, rule);
    if (block != grid::kNoRegion) {
      gridCells_[block] += end - c;
      if (block < kBlocksWithValues && c < deliveredCells) {
        std::vector<CellRun>& runs = blockRuns_[block];
        const auto count = static_cast<int32_t>(std::min<int64_t>(end, deliveredCells) - c);
        if (!runs.empty() && runs.back().first + runs.back().count == c)
          runs.back().count += count;
        else
          runs.push_back({static_cast<int32_t>(c), count});
      }
    }
    i = (i + (end - c)) % row;
    c = end;
  }
  for (int b = 0; b < kBlocksWithValues; ++b) {
    blockCells_[b] = CellsIn(blockRuns_[b]);
    blockRunStarts_[b].assign(blockRuns_[b].size() + 1, 0);
    for (size_t r = 0; r < blockRuns_[b].size(); ++r)
      blockRunStarts_[b][r + 1] = blockRunStarts_[b][r] + blockRuns_[b][r].count;
  }
  if (pointLayout == grid::PointLayout::CylindricalVolume) {
    for (double angle : grid::LayerCentreAngles(GridDescription())) {
      layerCos_.push_back(std::cos(angle));
      layerSin_.push_back(std::sin(angle));
    }
  }
}

void RunModel::MakeEmpty() {
  opened_ = false;
  header_ = RestartHeader{};
  restartStatus_ = RestartStatus::Unreadable;
  catalog_ = Catalog{};
  timeIndex_ = TimeIndex{};
  states_ = 0;
  for (InputFile& file : files_) file.Close();
  for (int b = 0; b < kBlocksWithValues; ++b) {
    blockRuns_[b].clear();
    blockRunStarts_[b].assign(1, 0);
    blockCells_[b] = 0;
  }
  layerCos_.clear();
  layerSin_.clear();
  std::fill(std::begin(gridCells_), std::end(gridCells_), 0);
}

bool RunModel::HasBlock(int domain, const char* what) const {
  if (domain >= 0 && domain < kBlocks) return true;
  try {
    report_.SayOnce(restartPath_ + ": " + (what != nullptr ? what : "") + " asked for block " + std::to_string(domain) +
                    ", but the run has blocks 0 to 3 (Fluid, Inlet, Outlet, Walls)");
  } catch (const std::exception&) {
  }
  return false;
}

int RunModel::LookUp(const char* name, Kind kind) const {
  try {
    if (name == nullptr) {
      report_.SayOnce(restartPath_ + ": a variable was asked for without a name");
      return -1;
    }
    const int p = FindEntry(catalog_, name);
    if (p < 0) {
      report_.SayOnce(restartPath_ + ": no variable " + Shown(name));
      return -1;
    }
    const bool isVector = IsVector(p);
    const bool vector = kind == Kind::Either ? isVector : kind == Kind::Vector;
    if (isVector != vector) {
      report_.SayOnce(restartPath_ + ": no " + (vector ? "vector" : "scalar") + " variable " + Shown(name) +
                      " (it is a " + (isVector ? "vector" : "scalar") + ")");
      return -1;
    }
    int components[3];
    if (vector && !VectorComponents(catalog_, p, components)) {
      report_.SayOnce(restartPath_ + ": no vector variable " + Shown(name) + " (its components are not in the run)");
      return -1;
    }
    return p;
  } catch (const std::exception&) {
    return -1;  // no memory even for the line
  }
}

int64_t RunModel::OffsetOf(int entry, int state) const {
  if (state < 0 || state >= states_) return kNoOffset;
  return RecordOffset(catalog_, timeIndex_, entry, state, header_.recordsPerVariable);
}

int64_t RunModel::Stretches(int block, int64_t first, int64_t cells, std::vector<CellRun>& out) const {
  out.clear();
  if (block < 0 || block >= kBlocksWithValues || cells <= 0) return 0;
  const std::vector<CellRun>& runs = blockRuns_[block];
  const std::vector<int64_t>& starts = blockRunStarts_[block];
  size_t r = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin()) - 1;
  int64_t held = 0;
  for (int64_t at = first; at < first + cells && r < runs.size(); ++r) {
    const int64_t skip = at - starts[r];
    const int64_t take = std::min<int64_t>(runs[r].count - skip, first + cells - at);
    out.push_back({static_cast<int32_t>(runs[r].first + skip), static_cast<int32_t>(take)});
    at += take;
    held += take;
  }
  return held;
}

void RunModel::ReadScalar(int p, int t, const std::vector<CellRun>& runs, int64_t cells, float* out) const {
  if (p < 0 || static_cast<size_t>(p) >= catalog_.size() || t < 0 || t >= states_) {
    std::fill(out, out + cells, kMissing);
    if (catalog_.size() != 0)
      report_.SayOnce(restartPath_ + ": no time state " + std::to_string(t) + " (the run has " +
                      std::to_string(states_) + ")");
    return;
  }
  const int file = catalog_.variableFiles[p];
  const int64_t offset = OffsetOf(p, t);
  // A state before the file's first record: the line came at open.
  if (offset == kNoOffset && file >= 1 && static_cast<size_t>(file) < timeIndex_.recordTimes.size() &&
      !timeIndex_.recordTimes[file].empty()) {
    std::fill(out, out + cells, kMissing);
    return;
  }
  const int fd = file >= 1 && file <= kSpxFileCount ? files_[file].fd() : -1;
  std::string problem;
  if (!ReadCellValues(fd, offset, runs, out, &problem)) report_.SayOnce(SpxFileName(restartPath_, file) + ": " + problem);
}

void RunModel::ReadValues(int entry, int state, const std::vector<CellRun>& runs, int64_t cells, float* out) const {
  int components[3];
  if (entry < 0 || static_cast<size_t>(entry) >= catalog_.size() || !IsVector(entry) ||
      !VectorComponents(catalog_, entry, components)) {
    ReadScalar(entry, state, runs, cells, out);
    return;
  }
  std::vector<float> component(static_cast<size_t>(cells));
  for (int c = 0; c < 3; ++c) {
    ReadScalar(components[c], state, runs, cells, component.data());
    for (int64_t i = 0; i < cells; ++i) out[3 * i + c] = component[static_cast<size_t>(i)];
  }
  if (!TurnsVectors()) return;
  int64_t n = 0;
  for (const CellRun& run : runs)
    for (int64_t c = run.first; c < int64_t{run.first} + run.count; ++c, ++n) TurnCellToCartesian(c, out + 3 * n);
}

void RunModel::TurnCellToCartesian(int64_t c, float* v) const {
  // With e_r = (cos a, 0, sin a) and e_a = (-sin a, 0, cos a) at the cell's
  // centre angle a: (U, V, W) -> U e_r + V (0, 1, 0) + W e_a.
  const int64_t perLayer = int64_t{header_.cellsX} * header_.cellsY;
  const auto k = static_cast<size_t>(c / perLayer);
  const double cs = layerCos_[k], sn = layerSin_[k];
  const double u = v[0], w = v[2];
  v[0] = static_cast<float>(u * cs - w * sn);
  v[2] = static_cast<float>(u * sn + w * cs);
}

}  // namespace mfix
