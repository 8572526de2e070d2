#include "lumMFIXFileFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>

#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkHexahedron.h>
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

// The times are read once, here: a file whose times are damaged is found
// before the number of time states is settled, and gives way to the next.
void lumMFIXFileFormat::ReadTimes() {
  std::vector<std::string> problems;
  timeIndex.timesFile = mfix::ReadRunTimes(restartPath, timeIndex.scalarsPerFile, header.recordsPerVariable,
                                           timeIndex.timeRecordCounts, timeIndex.times, &problems);
  for (const std::string& line : problems) ReportOnce(line);
}

int32_t lumMFIXFileFormat::ComputeTimestepCount() { return mfix::ComputeTimestepCount(timeIndex.timeRecordCounts); }

void lumMFIXFileFormat::BuildTimeMaps() {
  timeIndex.timeMaps = mfix::BuildTimeMaps(timeIndex.timeRecordCounts, timestepCount);
  timeIndex.statesHeldByEveryFile = mfix::StatesHeldByEveryFile(timeIndex.timeRecordCounts, timestepCount);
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
  const bool onRadii = pointLayout == grid::PointLayout::CylindricalVolume;
  const int64_t row = header.cellsX;
  // Stretches of one flag within a row take one region each (a cell of
  // column 0 on the axis of a cylinder stands alone).
  for (int64_t c = 0, i = 0; c < flagged;) {
    const int32_t flag = header.cellFlags[c];
    int64_t end = c + 1;
    if (!(onRadii && i == 0)) {
      const int64_t rowEnd = std::min(flagged, c + (row - i));
      while (end < rowEnd && header.cellFlags[end] == flag) ++end;
    }
    const int block = grid::RegionOfCell(flag, static_cast<int32_t>(i), pointLayout);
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
  for (int b = 0; b < kBlocksWithValues; ++b) blockCells[b] = mfix::CellsIn(blockRuns[b]);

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
void* lumMFIXFileFormat::GetAuxiliaryData(const char*, int, int domain, const char* type, void* args,
                                         lumDestructorFunction& destructor) try {
  destructor = nullptr;
  if (type == nullptr || domain < 0 || domain >= grid::kRegionCount) return nullptr;
  const auto count = [&](int64_t n) -> void* {
    auto* out = new int64_t(n);
    destructor = [](void* p) { delete static_cast<int64_t*>(p); };
    return out;
  };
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

int lumMFIXFileFormat::LookUp(const char* name) const {
  int found = 0;
  if (name == nullptr) return found;
  for (size_t i = 0; i < catalog.size(); ++i)
    if (catalog.variableNames[i] == name) found = static_cast<int>(i);
  return found;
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
  const std::string path = mfix::SpxFileName(restartPath, catalog.variableFiles[p]);
  std::string problem;
  if (!mfix::ReadCellValues(path, OffsetOf(p, t), runs, out, &problem)) ReportOnce(path + ": " + problem);
}

void lumMFIXFileFormat::TurnCellToCartesian(int64_t c, float* v) const {
  // With e_r = (cos a, 0, -sin a) and e_a = d e_r / da at the cell's centre
  // angle a: (U, V, W) -> U e_r + V (0, 1, 0) + W e_a.
  const int64_t perLayer = int64_t{header.cellsX} * header.cellsY;
  const auto k = static_cast<size_t>(c / perLayer);
  const double cs = layerCos[k], sn = layerSin[k];
  const double u = v[0], w = v[2];
  v[0] = static_cast<float>(u * cs - w * sn);
  v[2] = static_cast<float>(-u * sn - w * cs);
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
  vtkFloatArray* out = vtkFloatArray::New();
  try {
    if (!CellsInside(domain, cells, count, varname)) return out;
    out->SetNumberOfTuples(count);
    float* values = out->GetPointer(0);
    if (domain >= 0 && domain < kBlocksWithValues) {
      CellPick pick;
      PickCells(domain, cells, count, pick);
      std::vector<float> distinct(static_cast<size_t>(pick.distinct));
      ReadEntry(LookUp(varname), timestate, pick.runs, pick.distinct, distinct.data());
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
  vtkFloatArray* out = vtkFloatArray::New();
  try {
    out->SetNumberOfComponents(3);
    if (!CellsInside(domain, cells, count, varname)) return out;
    out->SetNumberOfTuples(count);
    float* xyz = out->GetPointer(0);
    const int p = LookUp(varname);
    if (domain < 0 || domain >= kBlocksWithValues || p < 3) {
      // Walls, or no three components in front of this entry.
      out->FillValue(kMissing);
    } else {
      CellPick pick;
      PickCells(domain, cells, count, pick);
      std::vector<float> distinct(static_cast<size_t>(pick.distinct));
      for (int c = 0; c < 3; ++c) {
        ReadEntry(p - 3 + c, timestate, pick.runs, pick.distinct, distinct.data());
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
  vtkFloatArray* out = vtkFloatArray::New();
  try {
    if (domain >= 0 && domain < kBlocksWithValues) {
      out->SetNumberOfTuples(blockCells[domain]);
      mfix::AdviseHugePages(out->GetPointer(0), sizeof(float) * blockCells[domain]);
      ReadEntry(LookUp(varname), timestate, domain, out->GetPointer(0));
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
  vtkFloatArray* out = vtkFloatArray::New();
  try {
    out->SetNumberOfComponents(3);
    if (domain >= 0 && domain < kBlocksWithValues) {
      const int64_t cells = blockCells[domain];
      out->SetNumberOfTuples(cells);
      float* xyz = out->GetPointer(0);
      mfix::AdviseHugePages(xyz, 3 * sizeof(float) * cells);
      const int p = LookUp(varname);
      if (p < 3) {
        // No three components stand in front of this entry.
        std::fill(xyz, xyz + 3 * cells, kMissing);
      } else {
        std::vector<float> component;
        component.reserve(static_cast<size_t>(cells));
        mfix::AdviseHugePages(component.data(), sizeof(float) * cells);
        component.resize(static_cast<size_t>(cells));
        for (int c = 0; c < 3; ++c) {
          ReadEntry(p - 3 + c, timestate, domain, component.data());
          for (int64_t i = 0; i < cells; ++i) xyz[3 * i + c] = component[i];
        }
        if (!layerCos.empty()) TurnToCartesian(domain, xyz);
      }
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
