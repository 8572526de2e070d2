/*
 * Serves one decoded simulation run to a visualization host as VTK meshes, arrays and small facts.
 * A request first has its block number checked, then its variable name looked up in the run model,
 * and the model fills a float buffer owned by a VTK array or by the caller. Grids are built lazily
 * under one mutex and kept, and callers receive shallow copies that share the stored cells and
 * points. Exceptions are caught before they reach the host: a refusal gives nullptr or false,
 * while a shortage of memory during a value read gives an empty array.
 */
#include "lumMFIXFileFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <new>

#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkStringArray.h>
#include <vtkUnstructuredGrid.h>

#include "hugepages.h"
#include "lumDatabaseMetaData.h"

namespace {
const char* const kMeshName = "Mesh";
// Indexed by domain number, so the order must stay that of the model's blocks and of the grids
// array.
const char* const kBlockNames[4] = {"Fluid", "Inlet", "Outlet", "Walls"};
constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();
// Domains below this number have values in the result files; from it upwards, the answer is NaN
// without any read.
constexpr int kBlocksWithValues = mfix::RunModel::kBlocksWithValues;

// A null name becomes an empty one, because building a std::string from a null pointer is
// undefined.
std::string VariableWords(const char* varname) { return std::string("variable ") + (varname ? varname : ""); }
}  // namespace

// The model is constructed before this body runs, so the run is already decoded here. Null
// arguments become empty strings, which the model receives like any other path.
lumMFIXFileFormat::lumMFIXFileFormat(const char* filename, const char* deck)
    : lumMTMDFileFormat(filename),
      model(filename != nullptr ? filename : "", mfix::ThreadReportSink(), deck != nullptr ? deck : "") {
  // Empty until the first request for a mesh; made here so that VTK's
  // object factory starts on this thread, not in a race of the threads
  // that may ask for meshes.
  CreateGridObjects();
}

lumMFIXFileFormat::~lumMFIXFileFormat() = default;

// Double precision has to be chosen before coordinates are stored, as vtkPoints holds floats by
// default.
void lumMFIXFileFormat::CreateGridObjects() {
  if (!points) points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  for (auto& grid : grids)
    if (!grid) grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
}

// The grids are built on the first request for one (GetMesh, StoredGrid),
// under a lock: a host may ask for meshes from several threads. An analysis
// that never draws the run never builds them.
void lumMFIXFileFormat::EnsureGrids() {
  // Held for the whole build, so a second thread waits here and then finds gridsBuilt set. The
  // mutex is not recursive: code that already holds gridMutex must call EnsurePoints, not this
  // method.
  std::lock_guard<std::mutex> lock(gridMutex);
  if (gridsBuilt) return;
  try {
    // Turns a failed point build into an exception, so that one handler below empties the grids
    // for both kinds of failure.
    if (!EnsurePoints()) throw std::bad_alloc();
    vtkUnstructuredGrid* const built[4] = {grids[0], grids[1], grids[2], grids[3]};
    grid::BuildRegionCells(model.GridDescription(), points, built);
  } catch (const std::exception&) {
    // Drops whatever was half built, then gives each grid the emptied point set, so that a caller
    // finds a valid grid with no cells instead of cells that refer to absent points.
    points->Initialize();
    for (auto& g : grids) {
      g->Initialize();
      g->SetPoints(points);
    }
    // Points that could not be built have said so already.
    if (pointsOk) ReportOnce(RestartPath() + ": not enough memory for the grid of this run");
  }
  // Set after a failure too: the build is attempted once, and later requests get the empty grids
  // without a new attempt.
  gridsBuilt = true;
}

// The point set alone, for callers that need the lattice's points and not
// its cells (under gridMutex).
bool lumMFIXFileFormat::EnsurePoints() {
  // pointsBuilt records that an attempt was made, pointsOk that it succeeded. Both are needed
  // because a failed attempt is not repeated, yet each later call must still return false.
  if (!pointsBuilt) {
    try {
      grid::BuildGridPoints(model.GridDescription(), points);
      pointsOk = true;
    } catch (const std::exception&) {
      points->Initialize();
      ReportOnce(RestartPath() + ": not enough memory for the points of this run");
    }
    pointsBuilt = true;
  }
  return pointsOk;
}

const char* lumMFIXFileFormat::GetFormatName() const { return "MFIX"; }

int lumMFIXFileFormat::GetTimestepCount() { return model.States(); }

void lumMFIXFileFormat::GetTimeValues(std::vector<double>& times) {
  // The times are appended to what the caller already holds. The old length lets the handler cut
  // off a partial append, and shrinking a vector needs no memory.
  const size_t before = times.size();
  try {
    times.insert(times.end(), model.Index().times.begin(), model.Index().times.end());
  } catch (...) {
    times.resize(before);
    ReportFailure("cannot give the times");
  }
}

// The pointer is borrowed: no reference is added, and the grid belongs to the reader. GetMesh
// differs in handing out a new object with a reference for the caller.
vtkUnstructuredGrid* lumMFIXFileFormat::StoredGrid(int domain) {
  if (!model.HasBlock(domain, "the grid")) return nullptr;
  EnsureGrids();
  return grids[domain];
}

// All of it, or nothing (a run that cannot be described is offered empty).
void lumMFIXFileFormat::PopulateDatabaseMetaData(lumDatabaseMetaData* md, int) try {
  // Owned here until release() below, so an exception while the names are filled in does not leak
  // it.
  auto mesh = std::make_unique<lumMeshMetaData>();
  mesh->name = kMeshName;
  mesh->meshType = lum::MESH_UNSTRUCTURED;
  mesh->spatialDimension = 3;
  mesh->topologicalDimension = 3;
  mesh->numBlocks = 4;
  for (const char* block : kBlockNames) mesh->blockNames.emplace_back(block);
  mesh->hasSpatialExtents = false;
  md->Add(mesh.release());
  md->SetNumCompleteStates(model.Index().statesHeldByEveryFile);
  const mfix::Catalog& catalog = model.VariableCatalog();
  for (size_t i = 0; i < catalog.size(); ++i) {
    // Anything the catalog does not mark as scalar is announced as a vector of three components,
    // which matches the array shape that Values and ValuesOnCells produce.
    if (catalog.variableKinds[i] == mfix::kScalar)
      AddScalarVarToMetaData(md, catalog.variableNames[i], kMeshName, LUM_ZONECENT, nullptr, false);
    else
      AddVectorVarToMetaData(md, catalog.variableNames[i], kMeshName, LUM_ZONECENT, 3, nullptr);
  }
} catch (...) {
  // Also removes the mesh entry added before the failure, so the host does not see a mesh with
  // only part of its variables.
  md->Clear();
  ReportFailure("cannot describe this run");
}

// The time state and the mesh name are not used: the same grid serves all states of the run.
vtkDataSet* lumMFIXFileFormat::GetMesh(int, int domain, const char*) try {
  if (!model.HasBlock(domain, "the mesh")) return nullptr;
  vtkUnstructuredGrid* stored = StoredGrid(domain);
  auto out = vtkSmartPointer<vtkUnstructuredGrid>::New();
  // The copy shares the stored points and cell arrays: no doubling of memory.
  out->ShallowCopy(stored);
  // A failure here is reported but not fatal, because the geometry is already complete and the
  // copy can be returned without the full set of arrays.
  try {
    // The cell indices, flags and volumes go to the copy only.
    grid::AddCellArrays(model.GridDescription(), domain, out);
  } catch (const std::exception&) {
    ReportOnce(RestartPath() + ": not enough memory for the cell arrays of block " + std::to_string(domain));
  }
  out->Register(nullptr);  // the caller's reference
  // The smart pointer gives up its own reference on return, and the one registered above keeps the
  // object alive for the caller.
  return out;
} catch (...) {
  // The range test guards the array index, since the failure may have come while an invalid domain
  // was being refused.
  ReportFailure("cannot give the mesh of block", domain >= 0 && domain < 4 ? kBlockNames[domain] : "");
  return nullptr;
}

// ---- Variables: every request comes down to RunModel::ReadValues.

vtkDataArray* lumMFIXFileFormat::Values(int entry, int timestate, int domain, const char* varname) {
  // Returns a new array with a reference for the caller, even on failure. The domain and the entry
  // must have been checked before, as GetVar and GetVectorVar do.
  const bool vector = model.IsVector(entry);
  auto out = vtkSmartPointer<vtkFloatArray>::New();
  out->SetNumberOfComponents(vector ? 3 : 1);
  try {
    if (domain < kBlocksWithValues) {
      const int64_t cells = model.ValueCells(domain);
      out->SetNumberOfTuples(cells);
      // Placed between allocation and reading, so the advice comes before the buffer is filled.
      // The size counts components: 1000 cells of a vector are 3000 floats, or 12000 bytes.
      mfix::AdviseHugePages(out->GetPointer(0), sizeof(float) * out->GetNumberOfValues());
      model.ReadValues(entry, timestate, model.BlockStretches(domain), cells, out->GetPointer(0));
    } else {
      // Wall cells hold the simulator's ghost values, not physics.
      out->SetNumberOfTuples(model.GridCells(grid::kWalls));
      out->FillValue(kMissing);
    }
  } catch (const std::exception&) {
    ReportOnce(RestartPath() + ": not enough memory for " + VariableWords(varname));
    // Leaves an array of zero tuples with the right number of components. The host can tell this
    // from nullptr, which means that the request was refused.
    out->Initialize();
    out->SetNumberOfComponents(vector ? 3 : 1);
  }
  out->Register(nullptr);  // the caller's reference
  return out;
}

// The block is checked before the name, so a request wrong in both is reported for its block. A
// negative index from LookUp means there is no scalar of that name.
vtkDataArray* lumMFIXFileFormat::GetVar(int timestate, int domain, const char* varname) try {
  if (!model.HasBlock(domain, VariableWords(varname).c_str())) return nullptr;
  const int p = model.LookUp(varname, mfix::RunModel::Kind::Scalar);
  return p < 0 ? nullptr : Values(p, timestate, domain, varname);
} catch (...) {
  ReportFailure("cannot give variable", varname);
  return nullptr;
}

vtkDataArray* lumMFIXFileFormat::GetVectorVar(int timestate, int domain, const char* varname) try {
  if (!model.HasBlock(domain, VariableWords(varname).c_str())) return nullptr;
  const int p = model.LookUp(varname, mfix::RunModel::Kind::Vector);
  return p < 0 ? nullptr : Values(p, timestate, domain, varname);
} catch (...) {
  ReportFailure("cannot give variable", varname);
  return nullptr;
}

// Checks against the grid's cell count and stops at the first bad id, so one request yields at
// most one line. A null list is accepted when count is zero, because the loop then never runs.
bool lumMFIXFileFormat::CellsInside(int domain, const vtkIdType* cells, vtkIdType count,
                                    const char* varname) const {
  const vtkIdType size = model.GridCells(domain);
  if (count < 0) {
    ReportOnce(RestartPath() + ": variable " + (varname ? varname : "") + " asked for " + std::to_string(count) +
               " cells of block " + std::to_string(domain));
    return false;
  }
  for (vtkIdType i = 0; i < count; ++i) {
    if (cells != nullptr && cells[i] >= 0 && cells[i] < size) continue;
    ReportOnce(RestartPath() + ": variable " + (varname ? varname : "") + " asked for " +
               (cells == nullptr ? std::string("no cell list") : "cell " + std::to_string(cells[i])) +
               " of block " + std::to_string(domain) + ", which has " + std::to_string(size) + " cells");
    return false;
  }
  return true;
}

// Translates grid cell ids into positions in the result arrays and reduces them to distinct
// positions in increasing order, so that repeated or unordered cells cost a single read each. The
// slots lead back from that order to the order asked for.
void lumMFIXFileFormat::PickCells(int block, const vtkIdType* cells, vtkIdType count, CellPick& pick) const {
  const std::vector<mfix::CellRun>& runs = model.BlockStretches(block);
  const std::vector<int64_t>& starts = model.BlockStretchStarts(block);
  pick.position.resize(static_cast<size_t>(count));
  pick.slot.resize(static_cast<size_t>(count));
  // Kept between iterations, so increasing ids walk forward through the stretches instead of
  // searching anew. The walk reads starts[r + 1] even for the last stretch, so starts needs a
  // closing entry above any id asked for.
  size_t r = 0;
  for (vtkIdType i = 0; i < count; ++i) {
    // The stretch holding the cell: onwards from the last one for ids that
    // increase, by bisection otherwise.
    if (i > 0 && cells[i] >= cells[i - 1])
      while (starts[r + 1] <= cells[i]) ++r;
    else
      r = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), cells[i]) - starts.begin()) - 1;
    // With stretches of 3 cells from position 10 and 4 cells from 20, starts is 0, 3, 7. Cell 4
    // falls in stretch 1 and gets position 20 + (4 - 3) = 21.
    pick.position[i] = static_cast<int32_t>(runs[r].first + (cells[i] - starts[r]));
  }
  // The distinct positions in increasing order: as asked when they come so.
  std::vector<int32_t> order;
  // Looks for a neighbouring pair that does not strictly rise. Equal neighbours count as such a
  // pair, so a list with duplicates goes through the sort.
  const bool increasing = std::adjacent_find(pick.position.begin(), pick.position.end(),
                                             [](int32_t a, int32_t b) { return a >= b; }) == pick.position.end();
  if (!increasing) {
    order.resize(static_cast<size_t>(count));
    // Indices are sorted rather than the positions themselves, because position must stay in the
    // order of the request.
    for (vtkIdType i = 0; i < count; ++i) order[i] = static_cast<int32_t>(i);
    std::sort(order.begin(), order.end(),
              [&](int32_t a, int32_t b) { return pick.position[a] < pick.position[b]; });
  }
  pick.runs.clear();
  pick.distinct = 0;
  for (vtkIdType q = 0; q < count; ++q) {
    const int32_t i = increasing ? static_cast<int32_t>(q) : order[q];
    const int32_t c = pick.position[i];
    // Positions arrive in increasing order, so one that lies before the end of the last run has
    // been added already. Positions 7, 5, 7, 6 are visited as 5, 6, 7, 7 and give 3 distinct cells
    // with slots 2, 0, 2, 1.
    if (pick.runs.empty() || pick.runs.back().first + pick.runs.back().count <= c) {
      mfix::AddCell(pick.runs, c);
      ++pick.distinct;
    }
    pick.slot[i] = static_cast<int32_t>(pick.distinct - 1);
  }
}

// Reads each distinct cell once into a scratch buffer, then spreads the values over the request.
// Ids that fail the check give an empty array, not nullptr.
vtkDataArray* lumMFIXFileFormat::ValuesOnCells(int entry, int timestate, int domain, const char* varname,
                                               const vtkIdType* cells, vtkIdType count) {
  const bool vector = model.IsVector(entry);
  const int components = vector ? 3 : 1;
  auto out = vtkSmartPointer<vtkFloatArray>::New();
  out->SetNumberOfComponents(components);
  try {
    if (CellsInside(domain, cells, count, varname)) {
      out->SetNumberOfTuples(count);
      float* values = out->GetPointer(0);
      if (domain < kBlocksWithValues) {
        CellPick pick;
        PickCells(domain, cells, count, pick);
        std::vector<float> distinct(static_cast<size_t>(components * pick.distinct));
        model.ReadValues(entry, timestate, pick.runs, pick.distinct, distinct.data());
        // Tuples are interleaved in both buffers: component 1 of a vector in slot 2 is at 3 * 2 +
        // 1 = 7. The cast widens the product, which could exceed the 32-bit range of a slot.
        for (vtkIdType i = 0; i < count; ++i)
          for (int c = 0; c < components; ++c)
            values[components * i + c] = distinct[static_cast<size_t>(components) * pick.slot[i] + c];
      } else {
        out->FillValue(kMissing);  // Walls
      }
    }
  } catch (const std::exception&) {
    ReportOnce(RestartPath() + ": not enough memory for " + VariableWords(varname));
    out->Initialize();
    out->SetNumberOfComponents(components);
  }
  out->Register(nullptr);  // the caller's reference
  return out;
}

// Applies the same checks in the same order as GetVar; the cell ids are checked later, in
// ValuesOnCells.
vtkDataArray* lumMFIXFileFormat::GetVarOnCells(int timestate, int domain, const char* varname,
                                               const vtkIdType* cells, vtkIdType count) try {
  if (!model.HasBlock(domain, VariableWords(varname).c_str())) return nullptr;
  const int p = model.LookUp(varname, mfix::RunModel::Kind::Scalar);
  return p < 0 ? nullptr : ValuesOnCells(p, timestate, domain, varname, cells, count);
} catch (...) {
  ReportFailure("cannot give variable", varname);
  return nullptr;
}

vtkDataArray* lumMFIXFileFormat::GetVectorVarOnCells(int timestate, int domain, const char* varname,
                                                     const vtkIdType* cells, vtkIdType count) try {
  if (!model.HasBlock(domain, VariableWords(varname).c_str())) return nullptr;
  const int p = model.LookUp(varname, mfix::RunModel::Kind::Vector);
  return p < 0 ? nullptr : ValuesOnCells(p, timestate, domain, varname, cells, count);
} catch (...) {
  ReportFailure("cannot give variable", varname);
  return nullptr;
}

// Writes into the caller's buffer, which must hold one float per cell for a scalar or three for a
// vector. The domain is not checked here; GetAuxiliaryData has done that.
bool lumMFIXFileFormat::ValuesInto(const char* varname, int timestate, int domain,
                                   const lum::ValuesInto& request) const {
  const int64_t first = request.firstCell, cells = request.cells;
  const int64_t size = model.GridCells(domain);
  // Comparing cells with size - first avoids a sum that could overflow. With 100 cells, a request
  // for 20 from cell 90 is refused as 20 > 10, while an empty one starting at 100 passes.
  if (request.out == nullptr || first < 0 || cells < 0 || first > size || cells > size - first) {
    ReportOnce(RestartPath() + ": " + VariableWords(varname) + " asked for cells " + std::to_string(first) + " to " +
               std::to_string(first + cells) + " of block " + std::to_string(domain) + ", which has " +
               std::to_string(size) + " cells");
    return false;
  }
  // Scalar or vector as the catalog says; LookUp reports a name it lacks.
  const int p = model.LookUp(varname, mfix::RunModel::Kind::Either);
  if (p < 0) return false;
  const int components = model.IsVector(p) ? 3 : 1;
  float* out = request.out;
  if (domain >= kBlocksWithValues) {  // Walls: no values, as GetVar gives them
    std::fill(out, out + components * cells, kMissing);
    return true;
  }
  // Cells of the grid beyond those the result files hold values for (a
  // restart file that counts fewer cells than it flags) are NaN.
  std::vector<mfix::CellRun> part;
  // Returns how many of the asked cells have values. For a vector with 8 of 10 cells held, floats
  // 0 to 23 are read and 24 to 29 become NaN.
  const int64_t held = model.Stretches(domain, first, cells, part);
  model.ReadValues(p, timestate, part, held, out);
  std::fill(out + components * held, out + components * cells, kMissing);
  return true;
}

// ---- Auxiliary data (lumPluginContract.h): one function per kind.

namespace {
// The number lives on the heap and the caller releases it through the destructor set here, which
// must match the new above it in type.
void* Count(int64_t n, lumDestructorFunction& destructor) {
  auto* out = new int64_t(n);
  destructor = [](void* p) { delete static_cast<int64_t*>(p); };
  return out;
}
// A VTK object handed to the caller with the reference it holds.
void* Given(vtkObjectBase* object, lumDestructorFunction& destructor) {
  // This reference outlives the smart pointer of the calling method. The result is returned as a
  // vtkObjectBase pointer turned into void*, so the destructor must cast back to exactly that
  // type.
  object->Register(nullptr);
  destructor = [](void* p) { static_cast<vtkObjectBase*>(p)->UnRegister(nullptr); };
  return object;
}
}  // namespace

// Searched by name in GetAuxiliaryData. A new kind needs a row here and a method of the common
// signature.
const lumMFIXFileFormat::AuxiliaryKind lumMFIXFileFormat::kAuxiliaryKinds[] = {
    {lum::auxiliary::CellArrays::name, &lumMFIXFileFormat::CellArrays},
    {lum::auxiliary::CellCount::name, &lumMFIXFileFormat::CellCount},
    {lum::auxiliary::UsedPointCount::name, &lumMFIXFileFormat::UsedPointCount},
    {lum::auxiliary::PointCount::name, &lumMFIXFileFormat::PointCount},
    {lum::auxiliary::FieldArrays::name, &lumMFIXFileFormat::FieldArrays},
    {lum::auxiliary::Points::name, &lumMFIXFileFormat::Points},
    {lum::auxiliary::RunFacts::name, &lumMFIXFileFormat::RunFacts},
    {lum::auxiliary::ValuesInto::name, &lumMFIXFileFormat::ValuesIntoCall},
};

void* lumMFIXFileFormat::GetAuxiliaryData(const char* var, int timestate, int domain, const char* type, void* args,
                                          lumDestructorFunction& destructor) try {
  // Cleared first, so that a return of nullptr for an unknown kind or a refused block leaves the
  // caller nothing to run.
  destructor = nullptr;
  if (type == nullptr) return nullptr;
  for (const AuxiliaryKind& kind : kAuxiliaryKinds) {
    if (std::strcmp(type, kind.name) != 0) continue;
    // Applies to kinds that ignore the block as well: even the lattice's point count needs a valid
    // domain. An unknown kind is turned down before this, without a line.
    if (!model.HasBlock(domain, type)) return nullptr;
    // The call carries the destructor by reference, so what the chosen method assigns reaches the
    // host's own variable.
    return (this->*kind.give)(AuxiliaryCall{var, timestate, domain, args, destructor});
  }
  return nullptr;  // a kind this reader does not give
} catch (...) {
  ReportFailure("cannot give the auxiliary data", type);
  destructor = nullptr;
  return nullptr;
}

// The returned pointer is the caller's own buffer and serves as the sign of success. The
// destructor stays null because there is nothing to free.
void* lumMFIXFileFormat::ValuesIntoCall(const AuxiliaryCall& call) {
  if (call.args == nullptr) return nullptr;
  const auto& request = *static_cast<const lum::ValuesInto*>(call.args);
  return ValuesInto(call.var, call.timestate, call.domain, request) ? static_cast<void*>(request.out) : nullptr;
}

void* lumMFIXFileFormat::CellCount(const AuxiliaryCall& call) {
  return Count(model.GridCells(call.domain), call.destructor);
}

// Counts the points of the whole lattice, whichever block is named, and builds no grid;
// UsedPointCount gives the number for one block.
void* lumMFIXFileFormat::PointCount(const AuxiliaryCall& call) {
  return Count(grid::PointTotal(model.GridDescription()), call.destructor);
}

void* lumMFIXFileFormat::UsedPointCount(const AuxiliaryCall& call) {
  try {
    // One pass counts for all blocks, and later calls reuse the result. If it throws, the flag
    // stays unset and the next call tries again, unlike the grids, which are attempted once.
    std::call_once(usedPointsOnce, [&] {
      const std::array<int64_t, grid::kRegionCount> used = grid::UsedPointCounts(model.GridDescription());
      std::copy(used.begin(), used.end(), usedPoints);
    });
  } catch (const std::exception&) {
    ReportOnce(RestartPath() + ": not enough memory to count the points of the blocks");
    return nullptr;
  }
  return Count(usedPoints[call.domain], call.destructor);
}

void* lumMFIXFileFormat::Points(const AuxiliaryCall& call) {
  // EnsurePoints relies on its caller holding this lock. Its result is ignored, so after a failure
  // the caller gets an empty point set. The object is the one the stored grids use, not a copy, so
  // changes to it would show in them.
  std::lock_guard<std::mutex> lock(gridMutex);
  EnsurePoints();
  return Given(points, call.destructor);
}

void* lumMFIXFileFormat::FieldArrays(const AuxiliaryCall& call) {
  auto out = vtkSmartPointer<vtkFieldData>::New();
  try {
    grid::AddCellCounts(model.GridDescription(), out);
  } catch (const std::exception&) {
    return nullptr;
  }
  return Given(out, call.destructor);
}

// Gives the arrays that GetMesh attaches, but in a field data object and without building the
// grid. args is read as a C string and passed on, so a caller must not put another type there.
void* lumMFIXFileFormat::CellArrays(const AuxiliaryCall& call) {
  auto out = vtkSmartPointer<vtkFieldData>::New();
  try {
    grid::AddCellArrays(model.GridDescription(), call.domain, model.GridCells(call.domain), out,
                        static_cast<const char*>(call.args));
  } catch (const std::exception&) {
    ReportOnce(RestartPath() + ": not enough memory for the cell arrays of block " + std::to_string(call.domain));
    return nullptr;
  }
  return Given(out, call.destructor);
}

// Gathers the facts as named arrays in one field data object. An exception on the way discards
// them all and gives nullptr, so a caller does not get a partial set.
void* lumMFIXFileFormat::RunFacts(const AuxiliaryCall& call) {
  const mfix::RestartHeader& header = model.Header();
  const mfix::Catalog& catalog = model.VariableCatalog();
  const mfix::TimeIndex& timeIndex = model.Index();
  const mfix::UnitSystem units = model.Units();
  const std::string& restartPath = RestartPath();
  auto out = vtkSmartPointer<vtkFieldData>::New();
  try {
    // Wraps one string as an array of one value. The field data takes its own reference, so the
    // array survives the end of the helper.
    const auto text = [&out](const char* name, const std::string& value) {
      vtkNew<vtkStringArray> array;
      array->SetName(name);
      array->InsertNextValue(value);
      out->AddArray(array);
    };
    text("Frame", model.FrameSource());
    text("InputDeck", model.Deck().path);
    text("Units", mfix::UnitSystemName(units));
    text("UnitsSource", model.UnitsSource());
    text("LengthUnit", mfix::LengthUnit(units));
    text("TimeUnit", mfix::TimeUnit(units));
    // Per variable, in the metadata's order; empty where none is known.
    // VariableSpecies: the name the deck gives a mass fraction's species.
    vtkNew<vtkStringArray> names, variableUnits, species;
    names->SetName("VariableNames");
    variableUnits->SetName("VariableUnits");
    species->SetName("VariableSpecies");
    // The three arrays grow together, so the same index refers to the same variable in each; an
    // insertion skipped in one would shift the rest.
    for (const std::string& name : catalog.variableNames) {
      names->InsertNextValue(name);
      variableUnits->InsertNextValue(mfix::VariableUnit(name, units));
      species->InsertNextValue(mfix::SpeciesName(model.Deck(), name));
    }
    out->AddArray(names);
    out->AddArray(variableUnits);
    out->AddArray(species);
    // Copied because the header is const; the loop then strips blanks and NUL bytes from the end
    // only, and stops on an empty string.
    std::string version = header.versionLine;
    while (!version.empty() && (version.back() == ' ' || version.back() == '\0')) version.pop_back();
    text("VersionLine", version);
    text("CoordinateSystem", header.coordinateSystem);
    // The lattice's faces along each axis, and the cells of the Fluid
    // block as index ranges on them.
    const grid::GridInput input = model.GridDescription();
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
    // Starts at 1, so entry 0 of the lists is passed over, and ends with the shorter list.
    for (size_t f = 1; f < timeIndex.recordTimes.size() && f < timeIndex.timeRecordCounts.size(); ++f) {
      const std::vector<double>& t = timeIndex.recordTimes[f];
      // Skipped files leave no gap, so a row number is not a file number; the rows are matched to
      // files through the name stored with them.
      if (t.empty()) continue;
      fileNames->InsertNextValue(std::filesystem::path(mfix::SpxFileName(restartPath, static_cast<int>(f))).filename().string());
      fileRecords->InsertNextValue(static_cast<int>(t.size()));
      firstTimes->InsertNextValue(t.front());
      lastTimes->InsertNextValue(t.back());
      // The mean is the span divided by the gaps between records: times 0, 0.5 and 2 give 2 / 2 =
      // 1. A single record has no gap and gives NaN, which also avoids a division by zero.
      intervals->InsertNextValue(t.size() > 1 ? (t.back() - t.front()) / static_cast<double>(t.size() - 1)
                                              : std::numeric_limits<double>::quiet_NaN());
    }
    for (vtkAbstractArray* a : std::initializer_list<vtkAbstractArray*>{fileNames, fileRecords, firstTimes, lastTimes, intervals})
      out->AddArray(a);
    vtkNew<vtkDoubleArray> minima, inner;
    minima->SetName("Minimum");
    minima->SetNumberOfValues(3);
    for (int a = 0; a < 3; ++a) minima->SetValue(a, model.Minimum()[a]);
    inner->SetName("InnerRadius");
    inner->InsertNextValue(model.InnerRadius());
    out->AddArray(minima);
    out->AddArray(inner);
  } catch (const std::exception&) {
    return nullptr;
  }
  return Given(out, call.destructor);
}

// Call it only while an exception is being handled: the bare throw below rethrows that exception
// to learn its type, and with none active it would end the program.
void lumMFIXFileFormat::ReportFailure(const char* what, const char* name) const noexcept {
  const char* why = "an unknown error";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // Tested before std::exception, its base class, which would otherwise catch it first.
    why = "not enough memory";
  } catch (const std::exception& e) {
    // The text belongs to the exception object, which stays alive after this inner handler because
    // the caller's handler is still active.
    why = e.what();
  } catch (...) {
  }
  const bool named = name != nullptr && *name != '\0';
  // A fixed buffer on the stack, so the line can be made even when memory has run out; longer text
  // is cut.
  char line[4096];
  const int n = std::snprintf(line, sizeof line, "%s: %s%s%s: %s", RestartPath().c_str(), what, named ? " " : "",
                              named ? name : "", why);
  // snprintf returns the length the full text would have had: for 5000 the view is limited to the
  // 4095 characters actually stored. A negative result is an encoding error, and nothing is said.
  if (n > 0) model.Report().Say(std::string_view(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)));
}
