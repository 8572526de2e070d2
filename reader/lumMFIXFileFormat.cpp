#include "lumMFIXFileFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkStringArray.h>
#include <vtkFloatArray.h>
#include <vtkHexahedron.h>
#include <vtkIntArray.h>
#include <vtkPoints.h>
#include <vtkQuad.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkWedge.h>

#include "hugepages.h"
#include "lumDatabaseMetaData.h"
#include "spx.h"

namespace {
const char* const kMeshName = "Mesh";
const char* const kBlockNames[4] = {"Fluid", "Inlet", "Outlet", "Walls"};
constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();
}  // namespace

lumMFIXFileFormat::lumMFIXFileFormat(const char* filename)
    : lumMTMDFileFormat(filename), restartPath(filename != nullptr ? filename : "") {
  try {
    ReadRestartHeader();
    ReadInputDeck();
    BuildVariableCatalog();
    IndexScalarsPerFile();
    CountTimeRecords();
    ReadTimes();
    timestepCount = ComputeTimestepCount();
    BuildTimeMaps();
    IndexBlockCells();
    // Empty until the first request for a mesh; made here so that VTK's
    // object factory starts on this thread, not in a race of the threads
    // that may ask for meshes.
    CreateGridObjects();
    opened = restartStatus == mfix::RestartStatus::Ok;
  } catch (...) {
    ReportFailure("cannot open this run");
    try {
      MakeEmpty();
    } catch (...) {
      opened = false;  // not even empty: the run is refused all the same
    }
  }
}

lumMFIXFileFormat::~lumMFIXFileFormat() {
  if (points) points->Delete();
  if (fluidGrid) fluidGrid->Delete();
  if (inletGrid) inletGrid->Delete();
  if (outletGrid) outletGrid->Delete();
  if (wallGrid) wallGrid->Delete();
  if (scratchHexahedron) scratchHexahedron->Delete();
  if (scratchWedge) scratchWedge->Delete();
  if (scratchQuad) scratchQuad->Delete();
}

void lumMFIXFileFormat::ReadRestartHeader() {
  const mfix::RestartResult result = mfix::ReadRestartHeader(restartPath, header);
  restartStatus = result.status;
  switch (result.status) {
    case mfix::RestartStatus::Ok:
      for (const std::string& warning : result.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
      break;
    case mfix::RestartStatus::CannotOpen:
      std::fputs("could not open file\n", stdout);
      std::fflush(stdout);
      break;
    case mfix::RestartStatus::Unreadable:
      std::fprintf(stderr, "%s\n", result.message.c_str());
      break;
  }
}

void lumMFIXFileFormat::ReadInputDeck() {
  if (restartStatus != mfix::RestartStatus::Ok) return;
  deck = mfix::ReadInputDeck(restartPath);
  if (!deck.problem.empty()) ReportOnce(deck.problem);
  const bool cylinder = header.coordinateSystem == "CYLINDRICAL";
  const auto text = [](double x) {
    char out[32];
    std::snprintf(out, sizeof out, "%.9g", x);
    return std::string(out);
  };
  std::string given;
  const auto take = [&](const std::optional<double>& value, const char* key, double& into,
                        const std::vector<double>& widths, bool radial) {
    if (!value) return;
    if (!mfix::MinimumKeepsWidths(*value, widths, radial)) {
      ReportOnce(deck.path + ": " + key + " = " + text(*value) +
                 (radial ? " leaves the cells no finite volume or loses their widths to rounding; taking 0"
                         : " loses the cell widths to rounding or lies past the largest number; taking 0"));
      return;
    }
    into = *value;
    given += std::string(given.empty() ? "" : ", ") + key + " = " + text(*value);
  };
  if (cylinder) {
    // In a cylinder X_MIN (or the older XMIN) is the inner radius; the
    // restart file carries it too, in the layouts whose dimension record
    // has it.
    if (deck.xMin)
      take(deck.xMin, "X_MIN (inner radius)", innerRadius, header.cellWidthsX, true);
    else if (deck.oldXMin)
      take(deck.oldXMin, "XMIN (inner radius)", innerRadius, header.cellWidthsX, true);
  } else {
    take(deck.xMin, "X_MIN", minimum[0], header.cellWidthsX, false);
  }
  take(deck.yMin, "Y_MIN", minimum[1], header.cellWidthsY, false);
  take(deck.zMin, cylinder ? "Z_MIN (first angle)" : "Z_MIN", minimum[2], header.cellWidthsZ, false);
  std::string fromRestart;
  if (cylinder && !deck.xMin && !deck.oldXMin && header.innerRadius && *header.innerRadius != 0.0) {
    innerRadius = *header.innerRadius;
    fromRestart = "inner radius " + text(innerRadius) + " from the restart file";
  }
  if (!std::isfinite(innerRadius) || innerRadius < 0.0) {
    ReportOnce(restartPath + ": the inner radius " + text(innerRadius) + " is no radius; taking 0");
    innerRadius = 0.0;
    fromRestart.clear();
  }
  if (deck.path.empty())
    frameSource = "no input deck: first interior faces at 0";
  else if (!deck.read)
    frameSource = deck.path + ": input deck unreadable: first interior faces at 0";
  else if (given.empty())
    frameSource = deck.path + " gives no minima: first interior faces at 0";
  else
    frameSource = deck.path + ": " + given;
  if (!fromRestart.empty()) frameSource += "; " + fromRestart;
  ChooseUnits();
}

void lumMFIXFileFormat::ChooseUnits() {
  // The restart file records the units the simulator ran with; a deck
  // beside it may have been edited since.
  const mfix::UnitSystem recorded = mfix::ParseUnitSystem(header.units);
  const mfix::UnitSystem declared = mfix::ParseUnitSystem(deck.units);
  units = recorded != mfix::UnitSystem::Unknown ? recorded : declared;
  if (recorded != mfix::UnitSystem::Unknown && declared != mfix::UnitSystem::Unknown) {
    unitsSource = "the restart file and " + deck.path;
    if (declared != recorded) {
      unitsSource = "the restart file (" + deck.path + " says " + mfix::UnitSystemName(declared) + ")";
      ReportOnce(deck.path + ": UNITS = '" + mfix::UnitSystemName(declared) + "', but the restart file records " +
                 mfix::UnitSystemName(recorded) + "; taking " + mfix::UnitSystemName(recorded));
    }
  } else if (recorded != mfix::UnitSystem::Unknown) {
    unitsSource = "the restart file";
  } else if (declared != mfix::UnitSystem::Unknown) {
    unitsSource = deck.path;
  } else {
    unitsSource = deck.path.empty()       ? "no input deck"
                  : !deck.read            ? deck.path + " cannot be read"
                  : deck.unitsGiven       ? deck.path + " gives UNITS neither SI nor CGS"
                                          : deck.path + " gives no UNITS";
    unitsSource += ", and the restart file records none";
  }
}

void lumMFIXFileFormat::BuildVariableCatalog() {
  // A restart file that could not be read whole offers no variables: its
  // counts cannot be trusted to describe the SPx files.
  if (restartStatus == mfix::RestartStatus::Unreadable) {
    catalog.spxPresent.assign(12, 0);
    return;
  }
  std::vector<std::string> problems;
  catalog = mfix::BuildVariableCatalog(restartPath, header, &problems);
  for (const std::string& line : problems) ReportOnce(line);
}

void lumMFIXFileFormat::IndexScalarsPerFile() {
  mfix::IndexScalarsPerFile(catalog, timeIndex.scalarsPerFile, timeIndex.indexInFile);
}

// One count per SPx file; a file whose header disagrees with the restart
// file, or that holds fewer time records than it declares, says so here, at
// open, whatever is asked of the run afterwards.
void lumMFIXFileFormat::CountTimeRecords() {
  std::vector<std::string> problems;
  timeIndex.timeRecordCounts =
      mfix::CountTimeRecords(restartPath, catalog, timeIndex.scalarsPerFile, header.recordsPerVariable, &problems);
  for (const std::string& line : problems) ReportOnce(line);
}

// Every file's times are read once, here: a file whose times are damaged
// is found before the number of time states is settled, and serves nothing.
void lumMFIXFileFormat::ReadTimes() {
  std::vector<std::string> problems;
  timeIndex.timesFile =
      mfix::ReadRunTimes(restartPath, timeIndex.scalarsPerFile, header.recordsPerVariable, timeIndex.timeRecordCounts,
                         timeIndex.recordTimes, timeIndex.times, &problems);
  for (const std::string& line : problems) ReportOnce(line);
}

int32_t lumMFIXFileFormat::ComputeTimestepCount() { return mfix::ComputeTimestepCount(timeIndex.timeRecordCounts); }

// Each file serves a state from its latest record at or before the state's
// time; a file that starts after the first states says so, once.
void lumMFIXFileFormat::BuildTimeMaps() {
  timeIndex.timeMaps = mfix::BuildTimeMaps(timeIndex.recordTimes, timeIndex.times);
  timeIndex.statesHeldByEveryFile = mfix::StatesHeldByEveryFile(timeIndex.recordTimes, timeIndex.times);
  for (const std::string& line : mfix::LateStartLines(restartPath, timeIndex)) ReportOnce(line);
}

int64_t lumMFIXFileFormat::OffsetOf(int entry, int state) const {
  if (state < 0 || state >= timestepCount) return mfix::kNoOffset;
  return mfix::RecordOffset(catalog, timeIndex, entry, state, header.recordsPerVariable);
}

void lumMFIXFileFormat::CreateGridObjects() {
  if (!points) points = vtkPoints::New(VTK_DOUBLE);
  if (!fluidGrid) fluidGrid = vtkUnstructuredGrid::New();
  if (!inletGrid) inletGrid = vtkUnstructuredGrid::New();
  if (!outletGrid) outletGrid = vtkUnstructuredGrid::New();
  if (!wallGrid) wallGrid = vtkUnstructuredGrid::New();
  if (!scratchHexahedron) scratchHexahedron = vtkHexahedron::New();
  if (!scratchWedge) scratchWedge = vtkWedge::New();
  if (!scratchQuad) scratchQuad = vtkQuad::New();
}

grid::GridInput lumMFIXFileFormat::GridDescription() const {
  grid::GridInput input;
  input.cellsX = header.cellsX;
  input.cellsY = header.cellsY;
  input.cellsZ = header.cellsZ;
  input.widthsX = header.cellWidthsX;
  input.widthsY = header.cellWidthsY;
  input.widthsZ = header.cellWidthsZ;
  input.coordinateSystem = header.coordinateSystem;
  input.cellFlags = header.cellFlags;
  input.minX = minimum[0];
  input.minY = minimum[1];
  input.minZ = minimum[2];
  input.innerRadius = innerRadius;
  return input;
}

// The grids are built on the first request for one (GetMesh, StoredGrid),
// under a lock: a host may ask for meshes from several threads. An analysis
// that never draws the run never builds them.
void lumMFIXFileFormat::EnsureGrids() {
  std::lock_guard<std::mutex> lock(gridMutex);
  if (gridsBuilt) return;
  try {
    if (!EnsurePoints()) throw std::bad_alloc();
    BuildGrid();
  } catch (const std::exception&) {
    points->Initialize();
    for (vtkUnstructuredGrid* g : {fluidGrid, inletGrid, outletGrid, wallGrid}) {
      g->Initialize();
      g->SetPoints(points);
    }
    // Points that could not be built have said so already.
    if (pointsOk) ReportOnce(restartPath + ": not enough memory for the grid of this run");
  }
  gridsBuilt = true;
}

// The point set alone, for callers that need the lattice's points and not
// its cells (under gridMutex).
bool lumMFIXFileFormat::EnsurePoints() {
  if (!pointsBuilt) {
    CreateGridObjects();
    try {
      grid::BuildGridPoints(GridDescription(), points);
      pointsOk = true;
    } catch (const std::exception&) {
      points->Initialize();
      ReportOnce(restartPath + ": not enough memory for the points of this run");
    }
    pointsBuilt = true;
  }
  return pointsOk;
}

void lumMFIXFileFormat::BuildGrid() {
  vtkUnstructuredGrid* const grids[4] = {fluidGrid, inletGrid, outletGrid, wallGrid};
  grid::BuildRegionCells(GridDescription(), points, grids);
}

void lumMFIXFileFormat::IndexBlockCells() {
  // One pass over the flags. A block's grid gets the cell of every flagged
  // position its region takes (as grid::BuildRegionCells places them); an
  // SPx array delivers the cells that are both flagged and in the grid, and
  // each block takes those the grid gives it, by the same rule.
  int64_t positions = 0;
  if (header.cellsX > 0 && header.cellsY > 0 && header.cellsZ > 0)
    positions = int64_t{header.cellsX} * header.cellsY * header.cellsZ;
  const int64_t flagged = std::min<int64_t>(positions, static_cast<int64_t>(header.cellFlags.size()));
  const auto deliveredCells = static_cast<int32_t>(std::min<int64_t>(flagged, std::max(header.cellTotal, 0)));
  const grid::PointLayout pointLayout = grid::ChoosePointLayout(header.coordinateSystem, header.cellsZ);
  const grid::RegionRule rule = grid::ChooseRegionRule(GridDescription());
  const int64_t row = header.cellsX;
  const int64_t layer = row * std::max(header.cellsY, 0);
  // Stretches of one flag within a row take one region each (a cell of
  // column 0 on the axis of a cylinder stands alone).
  for (int64_t c = 0, i = 0; c < flagged;) {
    const int32_t flag = header.cellFlags[c];
    int64_t end = c + 1;
    if (!(rule.dropColumn0 && i == 0)) {
      const int64_t rowEnd = std::min(flagged, c + (row - i));
      while (end < rowEnd && header.cellFlags[end] == flag) ++end;
    }
    const auto k = static_cast<int32_t>(layer > 0 ? c / layer : 0);
    const int block = grid::RegionOfCell(flag, static_cast<int32_t>(i), k, rule);
    if (block != grid::kNoRegion) {
      gridCells[block] += end - c;
      if (block < kBlocksWithValues && c < deliveredCells) {
        std::vector<mfix::CellRun>& runs = blockRuns[block];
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
    blockCells[b] = mfix::CellsIn(blockRuns[b]);
    blockRunStarts[b].assign(blockRuns[b].size() + 1, 0);
    for (size_t r = 0; r < blockRuns[b].size(); ++r) blockRunStarts[b][r + 1] = blockRunStarts[b][r] + blockRuns[b][r].count;
  }

  if (pointLayout == grid::PointLayout::CylindricalVolume) {
    for (double angle : grid::LayerCentreAngles(GridDescription())) {
      layerCos.push_back(std::cos(angle));
      layerSin.push_back(std::sin(angle));
    }
  }
}

void lumMFIXFileFormat::MakeEmpty() {
  opened = false;
  header = mfix::RestartHeader{};
  restartStatus = mfix::RestartStatus::Unreadable;
  catalog = mfix::Catalog{};
  timeIndex = mfix::TimeIndex{};
  timestepCount = 0;
  for (int b = 0; b < kBlocksWithValues; ++b) {
    blockRuns[b].clear();
    blockRunStarts[b].assign(1, 0);
    blockCells[b] = 0;
  }
  layerCos.clear();
  layerSin.clear();
  std::fill(std::begin(gridCells), std::end(gridCells), 0);
  std::lock_guard<std::mutex> lock(gridMutex);
  CreateGridObjects();
  points->Initialize();
  for (vtkUnstructuredGrid* g : {fluidGrid, inletGrid, outletGrid, wallGrid}) {
    g->Initialize();
    g->SetPoints(points);
  }
  gridsBuilt = pointsBuilt = true;
  pointsOk = false;
}

void lumMFIXFileFormat::ReleaseResources() {}

const char* lumMFIXFileFormat::GetFormatName() const { return "MFIX"; }

int lumMFIXFileFormat::GetTimestepCount() { return timestepCount; }

void lumMFIXFileFormat::GetTimeValues(std::vector<double>& times) {
  const size_t before = times.size();
  try {
    times.insert(times.end(), timeIndex.times.begin(), timeIndex.times.end());
  } catch (...) {
    times.resize(before);
    ReportFailure("cannot give the times");
  }
}

vtkUnstructuredGrid* lumMFIXFileFormat::StoredGrid(int domain) {
  EnsureGrids();
  switch (domain) {
    case 0:
      return fluidGrid;
    case 1:
      return inletGrid;
    case 2:
      return outletGrid;
    default:
      return wallGrid;
  }
}

// All of it, or nothing (a run that cannot be described is offered empty).
void lumMFIXFileFormat::PopulateDatabaseMetaData(lumDatabaseMetaData* md, int) try {
  auto mesh = std::make_unique<lumMeshMetaData>();
  mesh->name = kMeshName;
  mesh->meshType = lum::MESH_UNSTRUCTURED;
  mesh->spatialDimension = 3;
  mesh->topologicalDimension = 3;
  mesh->numBlocks = 4;
  for (const char* block : kBlockNames) mesh->blockNames.emplace_back(block);
  mesh->hasSpatialExtents = false;
  md->Add(mesh.release());
  md->SetNumCompleteStates(timeIndex.statesHeldByEveryFile);
  for (size_t i = 0; i < catalog.size(); ++i) {
    if (catalog.variableKinds[i] == mfix::kScalar)
      AddScalarVarToMetaData(md, catalog.variableNames[i], kMeshName, LUM_ZONECENT, nullptr, false);
    else
      AddVectorVarToMetaData(md, catalog.variableNames[i], kMeshName, LUM_ZONECENT, 3, nullptr);
  }
} catch (...) {
  md->Clear();
  ReportFailure("cannot describe this run");
}

vtkDataSet* lumMFIXFileFormat::GetMesh(int, int domain, const char*) try {
  auto out = vtkSmartPointer<vtkUnstructuredGrid>::New();
  // The copy shares the stored points and cell arrays: no doubling of memory.
  out->ShallowCopy(StoredGrid(domain));
  try {
    // The cell indices, flags and volumes go to the copy only.
    grid::AddCellArrays(GridDescription(), domain >= 0 && domain <= 2 ? domain : grid::kWalls, out);
  } catch (const std::exception&) {
    ReportOnce(restartPath + ": not enough memory for the cell arrays of block " + std::to_string(domain));
  }
  out->Register(nullptr);  // the caller's reference
  return out;
} catch (...) {
  ReportFailure("cannot give the mesh of block", domain >= 0 && domain < 4 ? kBlockNames[domain] : "");
  return nullptr;
}

// Without building a grid: the cell count of a block's grid, the points its
// cells use and the points of the set, the cell arrays GetMesh gives it
// (I, J, K, FLAG, CellVolume; all, or those `args` names, separated by commas) and its
// field arrays (CellCounts), each as a vtkFieldData, and the point set
// itself (built alone, and shared with the grids once they are built).
void* lumMFIXFileFormat::GetAuxiliaryData(const char* var, int timestep, int domain, const char* type, void* args,
                                         lumDestructorFunction& destructor) try {
  destructor = nullptr;
  if (type == nullptr || domain < 0 || domain >= grid::kRegionCount) return nullptr;
  const auto count = [&](int64_t n) -> void* {
    auto* out = new int64_t(n);
    destructor = [](void* p) { delete static_cast<int64_t*>(p); };
    return out;
  };
  if (std::strcmp(type, lum::AUXILIARY_DATA_VALUES_INTO) == 0) {
    if (args == nullptr) return nullptr;
    const auto& request = *static_cast<const lum::ValuesInto*>(args);
    return ValuesInto(var, timestep, domain, request) ? static_cast<void*>(request.out) : nullptr;
  }
  if (std::strcmp(type, lum::AUXILIARY_DATA_CELL_COUNT) == 0) return count(gridCells[domain]);
  if (std::strcmp(type, lum::AUXILIARY_DATA_POINT_COUNT) == 0) return count(grid::PointTotal(GridDescription()));
  if (std::strcmp(type, lum::AUXILIARY_DATA_USED_POINT_COUNT) == 0) {
    try {
      std::call_once(usedPointsOnce, [&] {
        const std::array<int64_t, grid::kRegionCount> used = grid::UsedPointCounts(GridDescription());
        std::copy(used.begin(), used.end(), usedPoints);
      });
    } catch (const std::exception&) {
      ReportOnce(restartPath + ": not enough memory to count the points of the blocks");
      return nullptr;
    }
    return count(usedPoints[domain]);
  }
  if (std::strcmp(type, lum::AUXILIARY_DATA_POINTS) == 0) {
    std::lock_guard<std::mutex> lock(gridMutex);
    EnsurePoints();
    points->Register(nullptr);
    destructor = [](void* p) { static_cast<vtkObjectBase*>(p)->UnRegister(nullptr); };
    return static_cast<vtkObjectBase*>(points);
  }
  if (std::strcmp(type, lum::AUXILIARY_DATA_FIELD_ARRAYS) == 0) {
    vtkFieldData* out = vtkFieldData::New();
    try {
      grid::AddCellCounts(GridDescription(), out);
    } catch (const std::exception&) {
      out->Delete();
      return nullptr;
    }
    destructor = [](void* p) { static_cast<vtkObjectBase*>(p)->Delete(); };
    return static_cast<vtkObjectBase*>(out);
  }
  if (std::strcmp(type, lum::AUXILIARY_DATA_RUN_FACTS) == 0) {
    vtkFieldData* out = vtkFieldData::New();
    try {
      const auto text = [out](const char* name, const std::string& value) {
        vtkNew<vtkStringArray> array;
        array->SetName(name);
        array->InsertNextValue(value);
        out->AddArray(array);
      };
      text("Frame", frameSource);
      text("InputDeck", deck.path);
      text("Units", mfix::UnitSystemName(units));
      text("UnitsSource", unitsSource);
      text("LengthUnit", mfix::LengthUnit(units));
      text("TimeUnit", mfix::TimeUnit(units));
      // Per variable, in the metadata's order; empty where none is known.
      vtkNew<vtkStringArray> names, variableUnits;
      names->SetName("VariableNames");
      variableUnits->SetName("VariableUnits");
      for (const std::string& name : catalog.variableNames) {
        names->InsertNextValue(name);
        variableUnits->InsertNextValue(mfix::VariableUnit(name, units));
      }
      out->AddArray(names);
      out->AddArray(variableUnits);
      std::string version = header.versionLine;
      while (!version.empty() && (version.back() == ' ' || version.back() == '\0')) version.pop_back();
      text("VersionLine", version);
      text("CoordinateSystem", header.coordinateSystem);
      // The lattice's faces along each axis, and the cells of the Fluid
      // block as index ranges on them.
      const grid::GridInput input = GridDescription();
      const char* const faceNames[3] = {"FacesX", "FacesY", "FacesZ"};
      for (int a = 0; a < 3; ++a) {
        vtkNew<vtkDoubleArray> faces;
        faces->SetName(faceNames[a]);
        for (double f : grid::AxisFaces(input, a)) faces->InsertNextValue(f);
        out->AddArray(faces);
      }
      vtkNew<vtkIntArray> fluidRange;
      fluidRange->SetName("FluidIndexRange");
      for (int32_t v : grid::RegionIndexRange(input, grid::kFluid)) fluidRange->InsertNextValue(v);
      out->AddArray(fluidRange);
      // Per result file that holds time records: its name, records, first
      // and last time, and the mean interval between its records.
      vtkNew<vtkStringArray> fileNames;
      vtkNew<vtkIntArray> fileRecords;
      vtkNew<vtkDoubleArray> firstTimes, lastTimes, intervals;
      fileNames->SetName("ResultFiles");
      fileRecords->SetName("ResultFileRecords");
      firstTimes->SetName("ResultFileFirstTime");
      lastTimes->SetName("ResultFileLastTime");
      intervals->SetName("ResultFileInterval");
      for (size_t f = 1; f < timeIndex.recordTimes.size() && f < timeIndex.timeRecordCounts.size(); ++f) {
        const std::vector<double>& t = timeIndex.recordTimes[f];
        if (t.empty()) continue;
        fileNames->InsertNextValue(std::filesystem::path(mfix::SpxFileName(restartPath, static_cast<int>(f))).filename().string());
        fileRecords->InsertNextValue(static_cast<int>(t.size()));
        firstTimes->InsertNextValue(t.front());
        lastTimes->InsertNextValue(t.back());
        intervals->InsertNextValue(t.size() > 1 ? (t.back() - t.front()) / static_cast<double>(t.size() - 1)
                                                : std::numeric_limits<double>::quiet_NaN());
      }
      for (vtkAbstractArray* a : std::initializer_list<vtkAbstractArray*>{fileNames, fileRecords, firstTimes, lastTimes, intervals})
        out->AddArray(a);
      vtkNew<vtkDoubleArray> minima, inner;
      minima->SetName("Minimum");
      minima->SetNumberOfValues(3);
      for (int a = 0; a < 3; ++a) minima->SetValue(a, minimum[a]);
      inner->SetName("InnerRadius");
      inner->InsertNextValue(innerRadius);
      out->AddArray(minima);
      out->AddArray(inner);
    } catch (const std::exception&) {
      out->Delete();
      return nullptr;
    }
    destructor = [](void* p) { static_cast<vtkObjectBase*>(p)->Delete(); };
    return static_cast<vtkObjectBase*>(out);
  }
  if (std::strcmp(type, lum::AUXILIARY_DATA_CELL_ARRAYS) != 0) return nullptr;
  vtkFieldData* out = vtkFieldData::New();
  try {
    grid::AddCellArrays(GridDescription(), domain, gridCells[domain], out, static_cast<const char*>(args));
  } catch (const std::exception&) {
    ReportOnce(restartPath + ": not enough memory for the cell arrays of block " + std::to_string(domain));
    out->Delete();
    return nullptr;
  }
  destructor = [](void* p) { static_cast<vtkFieldData*>(p)->Delete(); };
  return out;
} catch (...) {
  ReportFailure("cannot give the auxiliary data", type);
  destructor = nullptr;
  return nullptr;
}

namespace {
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
}  // namespace

int lumMFIXFileFormat::LookUp(const char* name, bool vector, int components[3]) const {
  try {
    if (name == nullptr) {
      ReportOnce(restartPath + ": a variable was asked for without a name");
      return -1;
    }
    const int p = mfix::FindEntry(catalog, name);
    if (p < 0) {
      ReportOnce(restartPath + ": no variable " + Shown(name));
      return -1;
    }
    const bool isVector = catalog.variableKinds[p] != mfix::kScalar;
    if (isVector != vector) {
      ReportOnce(restartPath + ": no " + (vector ? "vector" : "scalar") + " variable " + Shown(name) + " (it is a " +
                 (isVector ? "vector" : "scalar") + ")");
      return -1;
    }
    int scratch[3];
    if (vector && !mfix::VectorComponents(catalog, p, components != nullptr ? components : scratch)) {
      ReportOnce(restartPath + ": no vector variable " + Shown(name) + " (its components are not in the run)");
      return -1;
    }
    return p;
  } catch (const std::exception&) {
    return -1;  // no memory even for the line
  }
}

void lumMFIXFileFormat::ReportFailure(const char* what, const char* name) const noexcept {
  const char* why = "an unknown error";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    why = "not enough memory";
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
  }
  const bool named = name != nullptr && *name != '\0';
  std::fprintf(stderr, "%s: %s%s%s: %s\n", restartPath.c_str(), what, named ? " " : "", named ? name : "", why);
}

void lumMFIXFileFormat::ReportOnce(const std::string& message) const {
  std::lock_guard<std::mutex> lock(reportedMutex);
  if (reported.insert(message).second) std::fprintf(stderr, "%s\n", message.c_str());
}


void lumMFIXFileFormat::ReadEntry(int p, int t, int block, float* out) const {
  ReadEntry(p, t, blockRuns[block], blockCells[block], out);
}

void lumMFIXFileFormat::ReadEntry(int p, int t, const std::vector<mfix::CellRun>& runs, int64_t cells,
                                  float* out) const {
  if (p < 0 || static_cast<size_t>(p) >= catalog.size() || t < 0 || t >= timestepCount) {
    std::fill(out, out + cells, kMissing);
    if (catalog.size() != 0)
      ReportOnce(restartPath + ": no time state " + std::to_string(t) + " (the run has " +
                 std::to_string(timestepCount) + ")");
    return;
  }
  const int file = catalog.variableFiles[p];
  const int64_t offset = OffsetOf(p, t);
  // A state before the file's first record: the line came at open.
  if (offset == mfix::kNoOffset && file >= 1 && static_cast<size_t>(file) < timeIndex.recordTimes.size() &&
      !timeIndex.recordTimes[file].empty()) {
    std::fill(out, out + cells, kMissing);
    return;
  }
  const std::string path = mfix::SpxFileName(restartPath, file);
  std::string problem;
  if (!mfix::ReadCellValues(path, offset, runs, out, &problem)) ReportOnce(path + ": " + problem);
}

void lumMFIXFileFormat::TurnCellToCartesian(int64_t c, float* v) const {
  // With e_r = (cos a, 0, sin a) and e_a = (-sin a, 0, cos a) at the cell's
  // centre angle a: (U, V, W) -> U e_r + V (0, 1, 0) + W e_a.
  const int64_t perLayer = int64_t{header.cellsX} * header.cellsY;
  const auto k = static_cast<size_t>(c / perLayer);
  const double cs = layerCos[k], sn = layerSin[k];
  const double u = v[0], w = v[2];
  v[0] = static_cast<float>(u * cs - w * sn);
  v[2] = static_cast<float>(u * sn + w * cs);
}

bool lumMFIXFileFormat::ValuesInto(const char* varname, int timestate, int domain,
                                   const lum::ValuesInto& request) const {
  const int64_t first = request.firstCell, cells = request.cells;
  const int64_t size = domain >= 0 && domain < grid::kRegionCount ? gridCells[domain] : 0;
  if (request.out == nullptr || first < 0 || cells < 0 || first > size || cells > size - first) {
    ReportOnce(restartPath + ": variable " + (varname ? varname : "") + " asked for cells " + std::to_string(first) + " to " +
               std::to_string(first + cells) + " of block " + std::to_string(domain) + ", which has " +
               std::to_string(size) + " cells");
    return false;
  }
  // Scalar or vector as the catalog says; LookUp reports a name it lacks.
  int components[3];
  const int entry = varname != nullptr ? mfix::FindEntry(catalog, varname) : -1;
  const bool vector = entry >= 0 && catalog.variableKinds[entry] != mfix::kScalar;
  const int p = LookUp(varname, vector, components);
  if (p < 0) return false;
  float* out = request.out;
  if (domain >= kBlocksWithValues) {  // Walls: no values, as GetVar gives them
    std::fill(out, out + (vector ? 3 : 1) * cells, kMissing);
    return true;
  }
  // The stretches of positions that hold cells [first, first + cells).
  const std::vector<mfix::CellRun>& runs = blockRuns[domain];
  const std::vector<int64_t>& starts = blockRunStarts[domain];
  // Cells of the grid beyond those the result files hold values for (a
  // restart file that counts fewer cells than it flags) are NaN.
  std::vector<mfix::CellRun> part;
  size_t r = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin()) - 1;
  int64_t held = 0;
  for (int64_t at = first; at < first + cells && r < runs.size(); ++r) {
    const int64_t skip = at - starts[r];
    const int64_t take = std::min<int64_t>(runs[r].count - skip, first + cells - at);
    part.push_back({static_cast<int32_t>(runs[r].first + skip), static_cast<int32_t>(take)});
    at += take;
    held += take;
  }
  if (!vector) {
    ReadEntry(p, timestate, part, held, out);
    std::fill(out + held, out + cells, kMissing);
    return true;
  }
  std::vector<float> component(static_cast<size_t>(held));
  for (int c = 0; c < 3; ++c) {
    ReadEntry(components[c], timestate, part, held, component.data());
    for (int64_t i = 0; i < held; ++i) out[3 * i + c] = component[static_cast<size_t>(i)];
  }
  std::fill(out + 3 * held, out + 3 * cells, kMissing);
  if (!layerCos.empty()) {
    int64_t n = 0;
    for (const mfix::CellRun& run : part)
      for (int64_t c = run.first; c < int64_t{run.first} + run.count; ++c, ++n) TurnCellToCartesian(c, out + 3 * n);
  }
  return true;
}

void lumMFIXFileFormat::TurnToCartesian(int block, float* xyz) const {
  int64_t n = 0;
  for (const mfix::CellRun& run : blockRuns[block])
    for (int64_t c = run.first; c < int64_t{run.first} + run.count; ++c, ++n) TurnCellToCartesian(c, xyz + 3 * n);
}

bool lumMFIXFileFormat::CellsInside(int domain, const vtkIdType* cells, vtkIdType count,
                                    const char* varname) const {
  const vtkIdType size = domain >= 0 && domain < 4 ? gridCells[domain] : 0;
  if (count < 0) {
    ReportOnce(restartPath + ": variable " + (varname ? varname : "") + " asked for " + std::to_string(count) +
               " cells of block " + std::to_string(domain));
    return false;
  }
  for (vtkIdType i = 0; i < count; ++i) {
    if (cells != nullptr && cells[i] >= 0 && cells[i] < size) continue;
    ReportOnce(restartPath + ": variable " + (varname ? varname : "") + " asked for " +
               (cells == nullptr ? std::string("no cell list") : "cell " + std::to_string(cells[i])) +
               " of block " + std::to_string(domain) + ", which has " + std::to_string(size) + " cells");
    return false;
  }
  return true;
}

void lumMFIXFileFormat::PickCells(int block, const vtkIdType* cells, vtkIdType count, CellPick& pick) const {
  const std::vector<mfix::CellRun>& runs = blockRuns[block];
  // Where each stretch of the block starts among the block's cells.
  std::vector<int64_t> starts(runs.size() + 1, 0);
  for (size_t r = 0; r < runs.size(); ++r) starts[r + 1] = starts[r] + runs[r].count;
  pick.position.resize(static_cast<size_t>(count));
  pick.slot.resize(static_cast<size_t>(count));
  size_t r = 0;
  for (vtkIdType i = 0; i < count; ++i) {
    // The stretch holding the cell: onwards from the last one for ids that
    // increase, by bisection otherwise.
    if (i > 0 && cells[i] >= cells[i - 1])
      while (starts[r + 1] <= cells[i]) ++r;
    else
      r = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), cells[i]) - starts.begin()) - 1;
    pick.position[i] = static_cast<int32_t>(runs[r].first + (cells[i] - starts[r]));
  }
  // The distinct positions in increasing order: as asked when they come so.
  std::vector<int32_t> order;
  const bool increasing = std::adjacent_find(pick.position.begin(), pick.position.end(),
                                             [](int32_t a, int32_t b) { return a >= b; }) == pick.position.end();
  if (!increasing) {
    order.resize(static_cast<size_t>(count));
    for (vtkIdType i = 0; i < count; ++i) order[i] = static_cast<int32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](int32_t a, int32_t b) { return pick.position[a] < pick.position[b]; });
  }
  pick.runs.clear();
  pick.distinct = 0;
  for (vtkIdType q = 0; q < count; ++q) {
    const int32_t i = increasing ? static_cast<int32_t>(q) : order[q];
    const int32_t c = pick.position[i];
    if (pick.runs.empty() || pick.runs.back().first + pick.runs.back().count <= c) {
      mfix::AddCell(pick.runs, c);
      ++pick.distinct;
    }
    pick.slot[i] = static_cast<int32_t>(pick.distinct - 1);
  }
}

vtkDataArray* lumMFIXFileFormat::GetVarOnCells(int timestate, int domain, const char* varname,
                                               const vtkIdType* cells, vtkIdType count) try {
  const int p = LookUp(varname, false);
  if (p < 0) return nullptr;
  vtkFloatArray* out = vtkFloatArray::New();
  try {
    if (!CellsInside(domain, cells, count, varname)) return out;
    out->SetNumberOfTuples(count);
    float* values = out->GetPointer(0);
    if (domain >= 0 && domain < kBlocksWithValues) {
      CellPick pick;
      PickCells(domain, cells, count, pick);
      std::vector<float> distinct(static_cast<size_t>(pick.distinct));
      ReadEntry(p, timestate, pick.runs, pick.distinct, distinct.data());
      for (vtkIdType i = 0; i < count; ++i) values[i] = distinct[pick.slot[i]];
    } else {
      out->FillValue(kMissing);
    }
  } catch (const std::exception&) {
    ReportOnce(restartPath + ": not enough memory for variable " + (varname ? varname : ""));
    out->Initialize();
  }
  return out;
} catch (...) {
  ReportFailure("cannot give variable", varname);
  return nullptr;
}

vtkDataArray* lumMFIXFileFormat::GetVectorVarOnCells(int timestate, int domain, const char* varname,
                                                     const vtkIdType* cells, vtkIdType count) try {
  int components[3];
  if (LookUp(varname, true, components) < 0) return nullptr;
  vtkFloatArray* out = vtkFloatArray::New();
  try {
    out->SetNumberOfComponents(3);
    if (!CellsInside(domain, cells, count, varname)) return out;
    out->SetNumberOfTuples(count);
    float* xyz = out->GetPointer(0);
    if (domain < 0 || domain >= kBlocksWithValues) {
      // Walls.
      out->FillValue(kMissing);
    } else {
      CellPick pick;
      PickCells(domain, cells, count, pick);
      std::vector<float> distinct(static_cast<size_t>(pick.distinct));
      for (int c = 0; c < 3; ++c) {
        ReadEntry(components[c], timestate, pick.runs, pick.distinct, distinct.data());
        for (vtkIdType i = 0; i < count; ++i) xyz[3 * i + c] = distinct[pick.slot[i]];
      }
      if (!layerCos.empty())
        for (vtkIdType i = 0; i < count; ++i) TurnCellToCartesian(pick.position[i], xyz + 3 * i);
    }
  } catch (const std::exception&) {
    ReportOnce(restartPath + ": not enough memory for variable " + (varname ? varname : ""));
    out->Initialize();
    out->SetNumberOfComponents(3);
  }
  return out;
} catch (...) {
  ReportFailure("cannot give variable", varname);
  return nullptr;
}

vtkDataArray* lumMFIXFileFormat::GetVar(int timestate, int domain, const char* varname) try {
  const int p = LookUp(varname, false);
  if (p < 0) return nullptr;
  vtkFloatArray* out = vtkFloatArray::New();
  try {
    if (domain >= 0 && domain < kBlocksWithValues) {
      out->SetNumberOfTuples(blockCells[domain]);
      mfix::AdviseHugePages(out->GetPointer(0), sizeof(float) * blockCells[domain]);
      ReadEntry(p, timestate, domain, out->GetPointer(0));
    } else {
      // Wall cells hold the simulator's ghost values, not physics.
      out->SetNumberOfTuples(gridCells[grid::kWalls]);
      out->FillValue(kMissing);
    }
  } catch (const std::exception&) {
    ReportOnce(restartPath + ": not enough memory for variable " + (varname ? varname : ""));
    out->Initialize();
  }
  return out;
} catch (...) {
  ReportFailure("cannot give variable", varname);
  return nullptr;
}

vtkDataArray* lumMFIXFileFormat::GetVectorVar(int timestate, int domain, const char* varname) try {
  int components[3];
  if (LookUp(varname, true, components) < 0) return nullptr;
  vtkFloatArray* out = vtkFloatArray::New();
  try {
    out->SetNumberOfComponents(3);
    if (domain >= 0 && domain < kBlocksWithValues) {
      const int64_t cells = blockCells[domain];
      out->SetNumberOfTuples(cells);
      float* xyz = out->GetPointer(0);
      mfix::AdviseHugePages(xyz, 3 * sizeof(float) * cells);
      std::vector<float> component;
      component.reserve(static_cast<size_t>(cells));
      mfix::AdviseHugePages(component.data(), sizeof(float) * cells);
      component.resize(static_cast<size_t>(cells));
      for (int c = 0; c < 3; ++c) {
        ReadEntry(components[c], timestate, domain, component.data());
        for (int64_t i = 0; i < cells; ++i) xyz[3 * i + c] = component[i];
      }
      if (!layerCos.empty()) TurnToCartesian(domain, xyz);
    } else {
      out->SetNumberOfTuples(gridCells[grid::kWalls]);
      out->FillValue(kMissing);
    }
  } catch (const std::exception&) {
    ReportOnce(restartPath + ": not enough memory for variable " + (varname ? varname : ""));
    out->Initialize();
    out->SetNumberOfComponents(3);
  }
  return out;
} catch (...) {
  ReportFailure("cannot give variable", varname);
  return nullptr;
}
