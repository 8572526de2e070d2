#include "structured_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <vtkCellData.h>
#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkDataSetAttributes.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkPointSet.h>
#include <vtkRectilinearGrid.h>
#include <vtkStructuredGrid.h>
#include <vtkXMLRectilinearGridWriter.h>
#include <vtkXMLStructuredGridWriter.h>

#include "block_writer.h"
#include "export_files.h"
#include "export_selection.h"
#include "failure.h"
#include "outfiles.h"
#include "pool.h"
#include "progress.h"
#include "team.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// The values of an integer cell array as int64, by pointer where it is an
// int array, else through the generic interface.
std::vector<int64_t> IntegerValues(vtkDataArray* array) {
  std::vector<int64_t> values(static_cast<size_t>(array->GetNumberOfTuples()));
  if (auto* ints = vtkIntArray::SafeDownCast(array); ints != nullptr && ints->GetNumberOfComponents() == 1) {
    const int* p = ints->GetPointer(0);
    std::copy(p, p + values.size(), values.begin());
  } else {
    for (size_t c = 0; c < values.size(); ++c) values[c] = std::llround(array->GetComponent(vtkIdType(c), 0));
  }
  return values;
}

// The plug-in's lattice points, double precision.
vtkSmartPointer<vtkDoubleArray> PointsOf(const Run& run) {
  for (const Block& block : run.blocks()) {
    auto* set = vtkPointSet::SafeDownCast(block.mesh);
    if (set == nullptr || set->GetPoints() == nullptr) continue;
    vtkDataArray* data = set->GetPoints()->GetData();
    if (auto* doubles = vtkDoubleArray::SafeDownCast(data)) return doubles;
    auto converted = vtkSmartPointer<vtkDoubleArray>::New();
    converted->DeepCopy(data);
    return converted;
  }
  return nullptr;
}

// Whether every point (i, j, k) of `p` (dims points per axis, i fastest) is
// (x[i], y[j], z[k]) with x, y, z taken along the three edges through point
// 0; fills `coordinates` with them.
bool Separable(const double* p, const int dims[3], vtkSmartPointer<vtkDoubleArray> coordinates[3]) {
  const int64_t row = dims[0], plane = int64_t{dims[0]} * dims[1];
  const int64_t stride[3] = {1, row, plane};
  for (int a = 0; a < 3; ++a) {
    coordinates[a] = vtkSmartPointer<vtkDoubleArray>::New();
    coordinates[a]->SetName(a == 0 ? "x" : a == 1 ? "y" : "z");
    coordinates[a]->SetNumberOfValues(dims[a]);
    for (int n = 0; n < dims[a]; ++n) coordinates[a]->SetValue(n, p[3 * (stride[a] * n) + a]);
  }
  const double* x = coordinates[0]->GetPointer(0);
  const double* y = coordinates[1]->GetPointer(0);
  const double* z = coordinates[2]->GetPointer(0);
  for (int k = 0; k < dims[2]; ++k)
    for (int j = 0; j < dims[1]; ++j) {
      const double* q = p + 3 * (row * j + plane * k);
      for (int i = 0; i < dims[0]; ++i, q += 3)
        if (q[0] != x[i] || q[1] != y[j] || q[2] != z[k]) return false;
    }
  return true;
}

// Whether the plug-in's cells are 2-D (planar runs); a run without cells is
// planar when it has one cell layer.
bool PlanarCells(const Run& run, int32_t cellsZ) {
  for (const Block& block : run.blocks())
    if (block.cells > 0) {
      vtkNew<vtkGenericCell> cell;
      block.mesh->GetCell(0, cell);
      return cell->GetCellDimension() == 2;
    }
  return cellsZ == 1;
}

}  // namespace

Lattice LatticeOf(const Run& run, bool showWalls) {
  const std::string& where = run.path();
  Lattice lattice;
  vtkDataArray* counts = nullptr;
  for (const Block& block : run.blocks())
    if ((counts = block.mesh->GetFieldData()->GetArray("CellCounts")) != nullptr) break;
  if (counts == nullptr || counts->GetNumberOfValues() != 3)
    throw Failure(kBadInput, where + ": the plug-in gives no lattice cell counts (field data CellCounts) for this "
                                     "run; --grid blocks exports it");
  for (int a = 0; a < 3; ++a) {
    const double n = counts->GetComponent(a / counts->GetNumberOfComponents(), a % counts->GetNumberOfComponents());
    if (!(n >= 1 && n <= std::numeric_limits<int32_t>::max() - 1))
      throw Failure(kBadInput, where + ": the lattice has no cells (cell counts " +
                                   std::to_string(counts->GetComponent(0, 0)) + " ...); --grid blocks exports it");
    lattice.cells[a] = static_cast<int32_t>(n);
  }
  const int32_t nx = lattice.cells[0], ny = lattice.cells[1], nz = lattice.cells[2];
  const std::string shape = std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);

  // Points.
  const vtkSmartPointer<vtkDoubleArray> all = PointsOf(run);
  const int64_t latticePoints = (int64_t{nx} + 1) * (ny + 1) * (nz + 1);
  if (all == nullptr || all->GetNumberOfTuples() != latticePoints || all->GetNumberOfComponents() != 3)
    throw Failure(kBadInput, where + ": the plug-in's mesh has " +
                                 std::to_string(all ? all->GetNumberOfTuples() : 0) + " points, not the " +
                                 std::to_string(latticePoints) + " of a lattice of " + shape + " cells");
  lattice.planar = PlanarCells(run, nz);
  lattice.pointDims[0] = nx + 1;
  lattice.pointDims[1] = ny + 1;
  lattice.pointDims[2] = lattice.planar ? 1 : nz + 1;
  lattice.rectilinear = Separable(all->GetPointer(0), lattice.pointDims, lattice.coordinates);
  if (!lattice.rectilinear) {
    for (auto& c : lattice.coordinates) c = nullptr;
    const int64_t used = int64_t{lattice.pointDims[0]} * lattice.pointDims[1] * lattice.pointDims[2];
    vtkSmartPointer<vtkDoubleArray> data = all;
    if (used != latticePoints) {  // the first plane
      data = vtkSmartPointer<vtkDoubleArray>::New();
      data->SetNumberOfComponents(3);
      data->SetNumberOfTuples(used);
      std::copy(all->GetPointer(0), all->GetPointer(0) + 3 * used, data->GetPointer(0));
    }
    lattice.points = vtkSmartPointer<vtkPoints>::New();
    lattice.points->SetData(data);
  }

  // Cells: each block's cells on the lattice, with region, flag and ghost.
  const int64_t cells = lattice.CellCount();
  lattice.region = vtkSmartPointer<vtkSignedCharArray>::New();
  lattice.region->SetName("Region");
  lattice.region->SetNumberOfValues(cells);
  lattice.region->FillValue(-1);
  lattice.flag = vtkSmartPointer<vtkIntArray>::New();
  lattice.flag->SetName("FLAG");
  lattice.flag->SetNumberOfValues(cells);
  lattice.flag->FillValue(-1);
  lattice.ghost = vtkSmartPointer<vtkUnsignedCharArray>::New();
  lattice.ghost->SetName(vtkDataSetAttributes::GhostArrayName());
  lattice.ghost->SetNumberOfValues(cells);
  lattice.ghost->FillValue(vtkDataSetAttributes::HIDDENCELL);
  if (run.blocks().size() > 127) throw Failure(kBadInput, where + ": too many blocks for the Region array");
  signed char* region = lattice.region->GetPointer(0);
  int* flag = lattice.flag->GetPointer(0);
  unsigned char* ghost = lattice.ghost->GetPointer(0);
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    const Block& block = run.blocks()[b];
    const std::string blockWhere = where + ": block " + block.name;
    if (!block.HasCellIndices())
      throw Failure(kBadInput, blockWhere + " has no cell arrays I, J, K and FLAG to place its cells on the lattice");
    const std::vector<int64_t> I = IntegerValues(block.CellArray("I")), J = IntegerValues(block.CellArray("J")),
                               K = IntegerValues(block.CellArray("K")), F = IntegerValues(block.CellArray("FLAG"));
    const bool hidden = block.name == "Walls" && !showWalls;
    std::vector<int64_t>& cellOf = lattice.cellOf.emplace_back(static_cast<size_t>(block.cells));
    for (size_t c = 0; c < cellOf.size(); ++c) {
      if (I[c] < 1 || I[c] > nx || J[c] < 1 || J[c] > ny || K[c] < 1 || K[c] > nz)
        throw Failure(kBadInput, blockWhere + ": cell " + std::to_string(c) + " has indices (" + std::to_string(I[c]) +
                                     ", " + std::to_string(J[c]) + ", " + std::to_string(K[c]) +
                                     "), off the lattice of " + shape + " cells");
      const int64_t at = (I[c] - 1) + nx * ((J[c] - 1) + int64_t{ny} * (K[c] - 1));
      if (region[at] != -1)
        throw Failure(kBadInput, blockWhere + ": cell " + std::to_string(c) + " is at (" + std::to_string(I[c]) +
                                     ", " + std::to_string(J[c]) + ", " + std::to_string(K[c]) +
                                     "), where a cell of block " + run.blocks()[region[at]].name + " is already");
      cellOf[c] = at;
      region[at] = static_cast<signed char>(b);
      flag[at] = static_cast<int>(F[c]);
      ghost[at] = hidden ? vtkDataSetAttributes::HIDDENCELL : 0;
    }
  }
  return lattice;
}

namespace {

// One variable at one time state over the whole lattice: each block's
// values at its cells' lattice positions, NaN elsewhere.
vtkSmartPointer<vtkFloatArray> LatticeValues(const Run& run, const Lattice& lattice, const Variable& var, int state) {
  const int components = var.vector ? 3 : 1;
  auto out = vtkSmartPointer<vtkFloatArray>::New();
  out->SetName(var.name.c_str());
  out->SetNumberOfComponents(components);
  out->SetNumberOfTuples(lattice.CellCount());
  out->FillValue(std::numeric_limits<float>::quiet_NaN());
  float* dst = out->GetPointer(0);
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    const vtkSmartPointer<vtkDataArray> values = FetchValues(run, var, state, b);
    const float* src = vtkFloatArray::SafeDownCast(values)->GetPointer(0);
    const std::vector<int64_t>& cellOf = lattice.cellOf[b];
    if (components == 1) {
      for (size_t c = 0; c < cellOf.size(); ++c) dst[cellOf[c]] = src[c];
    } else {
      for (size_t c = 0; c < cellOf.size(); ++c)
        for (int m = 0; m < 3; ++m) dst[3 * cellOf[c] + m] = src[3 * c + m];
    }
  }
  return out;
}

// A worker's own array objects around the lattice's buffers, made on the
// main thread; every file gets fresh ones around the same buffers (see
// block_writer.h on VTK objects and threads).
struct LatticeView {
  vtkSmartPointer<vtkDataArray> coordinates[3];
  vtkSmartPointer<vtkDataArray> points;
  std::vector<vtkSmartPointer<vtkDataArray>> cellArrays;
};

LatticeView ViewOf(const Lattice& lattice) {
  LatticeView view;
  if (lattice.rectilinear)
    for (int a = 0; a < 3; ++a) view.coordinates[a] = ShareBuffer(lattice.coordinates[a]);
  else
    view.points = ShareBuffer(lattice.points->GetData());
  view.cellArrays = {ShareBuffer(lattice.region), ShareBuffer(lattice.flag), ShareBuffer(lattice.ghost)};
  return view;
}

struct StateJob {
  const Run& run;
  const Lattice& lattice;
  const ExportNames& names;
  const StagingFolder& staging;
  const std::vector<int>& variables;
  bool lz4;
};

fs::path StateFile(const ExportNames& names, const Lattice& lattice, int index) {
  return names.outdir / (names.StateName(index) + lattice.Extension());
}

// Time state `state` (-1: the lattice alone) as file number `index`.
void WriteState(const StateJob& job, const LatticeView& view, int state, int index, double time) {
  const Lattice& lattice = job.lattice;
  vtkSmartPointer<vtkDataSet> data;
  vtkSmartPointer<vtkXMLWriter> writer;
  if (lattice.rectilinear) {
    auto grid = vtkSmartPointer<vtkRectilinearGrid>::New();
    grid->SetDimensions(lattice.pointDims);
    grid->SetXCoordinates(ShareBuffer(view.coordinates[0]));
    grid->SetYCoordinates(ShareBuffer(view.coordinates[1]));
    grid->SetZCoordinates(ShareBuffer(view.coordinates[2]));
    data = grid;
    writer = vtkSmartPointer<vtkXMLRectilinearGridWriter>::New();
  } else {
    auto grid = vtkSmartPointer<vtkStructuredGrid>::New();
    grid->SetDimensions(lattice.pointDims);
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->SetData(ShareBuffer(view.points));
    grid->SetPoints(points);
    data = grid;
    writer = vtkSmartPointer<vtkXMLStructuredGridWriter>::New();
  }
  vtkCellData* cellData = data->GetCellData();
  for (const auto& array : view.cellArrays) cellData->AddArray(ShareBuffer(array));
  if (state >= 0) {
    for (int v : job.variables) cellData->AddArray(LatticeValues(job.run, lattice, job.run.variables()[v], state));
    auto timeValue = vtkSmartPointer<vtkDoubleArray>::New();
    timeValue->SetName("TimeValue");
    timeValue->SetNumberOfTuples(1);
    timeValue->SetValue(0, time);
    data->GetFieldData()->AddArray(timeValue);
  }
  WriteXmlFile(writer, data, job.staging, StateFile(job.names, lattice, index), job.lz4);
}

}  // namespace

fs::path ExportStructured(const Run& run, const ExportOptions& options) {
  const std::vector<int> variables = SelectVariables(run, options.variables);
  const StatePlan plan = PlanStates(run, options.times, options.update);
  const Lattice lattice = LatticeOf(run, options.showWalls);
  const ExportNames names(fs::path(options.outdir), run);

  MakeOutputFolder(names.outdir, options.outdir);
  const StagingFolder staging(names.outdir);

  std::vector<bool> there(plan.states.size(), false);
  if (options.update) there = CompleteStates(names, plan.indices, lattice.Extension());
  Team& team = Team::Get();  // under mpirun: this rank's share of the states
  std::vector<size_t> todo;
  size_t missing = 0;
  for (size_t slot = 0; slot < plan.states.size(); ++slot) {
    missing += there[slot] ? 0 : 1;
    if (!there[slot] && team.Mine(slot)) todo.push_back(slot);
  }

  const size_t states = todo.size();
  const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(options.jobs, 1, std::max<size_t>(states, 1)));
  const std::string label = fs::path(run.path()).filename().string();
  Progress progress(label, "time states", static_cast<int64_t>(states), options.quiet || team.rank() != 0);
  std::vector<LatticeView> views;
  for (unsigned w = 0; w < jobs; ++w) views.push_back(ViewOf(lattice));
  WarmUpVtk();

  // An earlier export's .pvd goes first, unless this is an update (see export.cpp).
  if (!options.update) RemoveFile(names.CollectionFile());

  const QuietVtk quietVtk;
  const StateJob job{run, lattice, names, staging, variables, options.lz4};
  std::vector<std::atomic<bool>> written(states);
  const PoolOutcome outcome = RunTasks(
      states, jobs,
      [&](unsigned w, size_t task) -> int64_t {
        const size_t slot = todo[task];
        WriteState(job, views[w], plan.states[slot], plan.indices[slot], plan.times[slot]);
        written[task].store(true);
        return 1;
      },
      progress, run.path());
  if (outcome.interrupted) {
    progress.Finish(outcome.done, "");
    for (size_t task = 0; task < states; ++task) there[todo[task]] = written[task].load();
    throw Interrupted(staging, names, plan, there, lattice.Extension(), options.update && !team.shared(), outcome.done,
                      run.path());
  }
  team.Join();  // every rank has written its states
  const size_t listed = StatesEveryRankPlanned(plan.states.size());
  if (team.rank() == 0)
    WriteCollection(staging, names, std::vector<int>(plan.indices.begin(), plan.indices.begin() + listed),
                    std::vector<double>(plan.times.begin(), plan.times.begin() + listed), lattice.Extension());

  char summary[256];
  std::snprintf(summary, sizeof summary, "%s: exported %zu time state%s%s (lattice %d x %d x %d, %zu variables) in %s",
                label.c_str(), missing, missing == 1 ? "" : "s",
                UpdateNote(options.update, plan.states.size() - missing).c_str(), lattice.cells[0], lattice.cells[1], lattice.cells[2],
                !plan.states.empty() && plan.states.front() < 0 ? size_t{0} : variables.size(), Duration(progress.ElapsedSeconds()).c_str());
  progress.Finish(outcome.done, summary);
  return fs::absolute(names.CollectionFile()).lexically_normal();
}

}  // namespace mfixdb
