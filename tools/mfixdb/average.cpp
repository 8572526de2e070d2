// mfixdb average: the time mean, standard deviation, minimum and maximum of
// every cell over the chosen time states, written as one multiblock with the
// export's blocks and geometry. Workers read time states in parallel and
// apply them to the per-cell statistics in time order (OrderedUpdates), so
// every job count writes the same bits; one time state's array per worker is
// in memory at a time.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <vtkCellData.h>
#include <vtkFloatArray.h>

#include "block_writer.h"
#include "commands.h"
#include "export_files.h"
#include "export_selection.h"
#include "outfiles.h"
#include "points.h"
#include "pool.h"
#include "progress.h"
#include "series.h"
#include "statistics.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// Cells a worker updates at a time: large enough that waiting is rare, small
// enough that workers overlap.
constexpr size_t kRangeCells = size_t{1} << 16;

// The statistics of one variable over one block.
struct Accumulator {
  Accumulator(size_t cells, bool vector) : updates(cells, kRangeCells) {
    for (int p = 0; p < (vector ? 4 : 1); ++p) parts.emplace_back(cells);
  }
  std::vector<TimeMoments> parts;  // scalar; or X, Y, Z, magnitude
  OrderedUpdates updates;
};

constexpr Part kVectorParts[] = {Part::X, Part::Y, Part::Z, Part::Magnitude};

vtkSmartPointer<vtkFloatArray> NewArray(const std::string& name, int components, size_t cells) {
  auto a = vtkSmartPointer<vtkFloatArray>::New();
  a->SetName(name.c_str());
  a->SetNumberOfComponents(components);
  a->SetNumberOfTuples(static_cast<vtkIdType>(cells));
  return a;
}

// The arrays of one variable's statistics, float as the values are.
std::vector<vtkSmartPointer<vtkFloatArray>> StatisticArrays(const std::string& name, const Accumulator& acc) {
  const size_t cells = acc.parts.front().cells();
  std::vector<vtkSmartPointer<vtkFloatArray>> out;
  if (acc.parts.size() == 1) {
    const TimeMoments& m = acc.parts.front();
    auto mean = NewArray(name + "_mean", 1, cells), std = NewArray(name + "_std", 1, cells);
    auto min = NewArray(name + "_min", 1, cells), max = NewArray(name + "_max", 1, cells);
    for (size_t c = 0; c < cells; ++c) {
      mean->SetValue(c, static_cast<float>(m.Mean(c)));
      std->SetValue(c, static_cast<float>(m.Std(c)));
      min->SetValue(c, static_cast<float>(m.Min(c)));
      max->SetValue(c, static_cast<float>(m.Max(c)));
    }
    return {mean, std, min, max};
  }
  auto mean = NewArray(name + "_mean", 3, cells), std = NewArray(name + "_std", 3, cells);
  auto magnitude = NewArray(name + "_magnitude_mean", 1, cells);
  for (size_t c = 0; c < cells; ++c) {
    for (int p = 0; p < 3; ++p) {
      mean->SetTypedComponent(c, p, static_cast<float>(acc.parts[p].Mean(c)));
      std->SetTypedComponent(c, p, static_cast<float>(acc.parts[p].Std(c)));
    }
    magnitude->SetValue(c, static_cast<float>(acc.parts[3].Mean(c)));
  }
  return {mean, std, magnitude};
}

}  // namespace

fs::path Average(const Run& run, const AverageOptions& options) {
  const std::string command = "mfixdb average";
  const std::vector<int> variables = SelectVariables(run, options.variables, command);
  std::vector<int> states = SelectStates(options.times, run.timestepCount(), command);
  if (states.front() < 0) throw Failure(kBadUsage, command + ": " + run.path() + " has no time states");

  const std::vector<vtkUnstructuredGrid*> grids = PlainCellGrids(run);
  ExportNames names(fs::path(options.outdir), run);
  names.stem += "_average";
  names.digits = 0;
  MakeOutputFolder(names.outdir, options.outdir);
  const StagingFolder staging(names.outdir);

  // The statistics of every variable of every block.
  const size_t blockCount = run.blocks().size();
  std::vector<std::vector<std::unique_ptr<Accumulator>>> acc(blockCount);
  for (size_t b = 0; b < blockCount; ++b)
    for (int v : variables)
      acc[b].push_back(std::make_unique<Accumulator>(static_cast<size_t>(run.blocks()[b].cells),
                                                     run.variables()[v].vector));

  const std::string label = fs::path(run.path()).filename().string();
  Progress progress(label, "time states", static_cast<int64_t>(states.size()), options.quiet);
  std::mutex failureMutex;
  std::optional<Failure> failure;  // the first, not a waiting worker's abort
  const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(options.jobs, 1, states.size()));
  PoolOutcome outcome;
  try {
    outcome = RunTasks(
        states.size(), jobs,
        [&](unsigned, size_t slot) -> int64_t {
          try {
            for (size_t b = 0; b < blockCount; ++b)
              for (size_t i = 0; i < variables.size(); ++i) {
                const Variable& var = run.variables()[variables[i]];
                const auto values = FetchValues(run, var, states[slot], b);
                const float* data = static_cast<const float*>(values->GetVoidPointer(0));
                Accumulator& a = *acc[b][i];
                a.updates.Apply(slot, [&](size_t first, size_t last) {
                  if (!var.vector) {
                    a.parts.front().Add(data, first, last, Part::Scalar);
                    return;
                  }
                  for (int p = 0; p < 4; ++p) a.parts[p].Add(data, first, last, kVectorParts[p]);
                });
              }
          } catch (const Failure& f) {
            {
              std::lock_guard<std::mutex> lock(failureMutex);
              if (!failure && *f.what() != '\0') failure = f;
            }
            for (auto& block : acc)
              for (auto& a : block) a->updates.Abort();
            throw;
          }
          return 1;
        },
        progress, run.path());
  } catch (const Failure&) {
    if (failure) throw *failure;
    throw;
  }
  if (outcome.interrupted) {
    progress.Finish(outcome.done, "");
    throw Failure(kInterrupted, run.path() + ": average interrupted after " + std::to_string(outcome.done) +
                                    " time states; nothing was written");
  }

  // An earlier average's .vtm would describe a mix of its blocks and ours
  // as soon as the first is replaced: it goes first, the new one comes last.
  RemoveFile(names.MultiBlockFile(0));
  MakeSubfolder(names.StateFolder(0));
  for (size_t b = 0; b < blockCount; ++b) {
    const BlockGeometry geometry = CompactGeometry(grids[b], run.path() + ": block " + run.blocks()[b].name);
    const BlockView view = GridView(geometry);
    vtkCellData* cellData = view.grid->GetCellData();
    for (const auto& array : view.cellArrays) cellData->AddArray(array);
    for (size_t i = 0; i < variables.size(); ++i)
      for (const auto& array : StatisticArrays(run.variables()[variables[i]].name, *acc[b][i]))
        cellData->AddArray(array);
    WriteGridFile(view.grid, staging, names.BlockFile(0, b), options.lz4);
  }
  WriteMultiBlock(staging, names, 0);

  char summary[256];
  std::snprintf(summary, sizeof summary, "%s: averaged %zu variable%s over %zu time state%s (t = %g to %g) in %s",
                label.c_str(), variables.size(), variables.size() == 1 ? "" : "s", states.size(),
                states.size() == 1 ? "" : "s", StateTime(run, states.front()), StateTime(run, states.back()),
                Duration(progress.ElapsedSeconds()).c_str());
  progress.Finish(outcome.done, summary);
  return fs::absolute(names.MultiBlockFile(0)).lexically_normal();
}

}  // namespace mfixdb
