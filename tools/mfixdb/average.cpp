// mfixdb average: the time mean, standard deviation, minimum and maximum of
// every cell over the chosen time states, written as one multiblock with the
// export's blocks and geometry.
//
// The chosen states go in chunks of kStatesPerChunk consecutive ones. The
// workers of a process read a chunk's states in parallel and apply them to
// the chunk's per-cell statistics in time order (OrderedUpdates); the
// chunks' statistics are then merged in chunk order (Chan's update). Under
// mpirun chunk c is rank c mod N's, and rank 0 merges the others' as they
// send them. The numbers depend on the states alone, so every job count and
// every number of ranks writes the same bits. In memory: one time state's
// array per worker, the statistics of one chunk and the merged ones.

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>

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
#include "team.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// Cells a worker updates at a time: large enough that waiting is rare, small
// enough that workers overlap.
constexpr size_t kRangeCells = size_t{1} << 16;
// Time states whose statistics are gathered before they are merged: enough
// for the workers of a machine to share, few enough merges.
constexpr size_t kStatesPerChunk = 16;

// The statistics of every variable of every block written (`blocks`, the
// run's indices): [block][variable][part], the part a scalar's one, or X,
// Y, Z and magnitude.
struct Statistics {
  std::vector<std::vector<std::vector<TimeMoments>>> moments;

  Statistics(const Run& run, const std::vector<size_t>& blocks, const std::vector<int>& variables) {
    for (size_t b : blocks) {
      const Block& block = run.blocks()[b];
      auto& forBlock = moments.emplace_back();
      for (int v : variables) {
        auto& parts = forBlock.emplace_back();
        for (int p = 0; p < (run.variables()[v].vector ? 4 : 1); ++p) parts.emplace_back(static_cast<size_t>(block.cells));
      }
    }
  }
  template <typename F>
  void ForEach(F f) {
    for (auto& forBlock : moments)
      for (auto& parts : forBlock)
        for (TimeMoments& m : parts) f(m);
  }
  void Clear() {
    ForEach([](TimeMoments& m) { m.Clear(); });
  }
  // Merges `later` (the statistics of the states that follow) into these.
  void Merge(Statistics& later) {
    for (size_t b = 0; b < moments.size(); ++b)
      for (size_t i = 0; i < moments[b].size(); ++i)
        for (size_t p = 0; p < moments[b][i].size(); ++p) moments[b][i][p].Merge(later.moments[b][i][p]);
  }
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
std::vector<vtkSmartPointer<vtkFloatArray>> StatisticArrays(const std::string& name,
                                                            const std::vector<TimeMoments>& parts) {
  const size_t cells = parts.front().cells();
  std::vector<vtkSmartPointer<vtkFloatArray>> out;
  if (parts.size() == 1) {
    const TimeMoments& m = parts.front();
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
      mean->SetTypedComponent(c, p, static_cast<float>(parts[p].Mean(c)));
      std->SetTypedComponent(c, p, static_cast<float>(parts[p].Std(c)));
    }
    magnitude->SetValue(c, static_cast<float>(parts[3].Mean(c)));
  }
  return {mean, std, magnitude};
}

// The geometry of every block written (`blocks`, the run's indices).
std::vector<BlockGeometry> Geometry(const Run& run, const std::vector<size_t>& blocks) {
  const std::vector<vtkUnstructuredGrid*> grids = PlainCellGrids(run);
  std::vector<BlockGeometry> geometry;
  for (size_t b : blocks)
    geometry.push_back(CompactGeometry(grids[b], run.path() + ": block " + run.blocks()[b].name));
  return geometry;
}

// The times and indices of the states averaged, as field data of every
// block written.
void AddAveragedStates(const Run& run, const std::vector<int>& states, vtkFieldData* fieldData) {
  auto times = vtkSmartPointer<vtkDoubleArray>::New();
  times->SetName("AveragedTimes");
  auto indices = vtkSmartPointer<vtkIntArray>::New();
  indices->SetName("AveragedStates");
  for (int s : states) {
    times->InsertNextValue(StateTime(run, s));
    indices->InsertNextValue(s);
  }
  fieldData->AddArray(times);
  fieldData->AddArray(indices);
}

// Sends (rank != 0) or receives (rank 0) the statistics of one chunk: a
// status word (1: done, 0: failed), then, when done, every array.
void SendChunk(Team& team, Statistics& s, bool done) {
  const int32_t status = done ? 1 : 0;
  team.SendToRankZero(&status, sizeof status);
  if (done)
    s.ForEach([&](TimeMoments& m) {
      for (auto [data, bytes] : m.Buffers()) team.SendToRankZero(data, bytes);
    });
}
bool ReceiveChunk(Team& team, int rank, Statistics& s) {
  int32_t status = 0;
  team.ReceiveFrom(rank, &status, sizeof status);
  if (status == 1)
    s.ForEach([&](TimeMoments& m) {
      for (auto [data, bytes] : m.Buffers()) team.ReceiveFrom(rank, data, bytes);
    });
  return status == 1;
}

}  // namespace

fs::path Average(const Run& run, const AverageOptions& options) {
  const std::string command = "mfixdb average";
  const std::vector<int> variables = SelectVariables(run, options.variables, command);
  std::vector<int> states = SelectStates(options.times, run.timestepCount(), command);
  if (states.front() < 0) throw Failure(kBadUsage, command + ": " + run.path() + " has no time states");
  Team& team = Team::Get();
  const bool writer = team.rank() == 0;
  const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(options.jobs, 1, std::min(states.size(), kStatesPerChunk)));

  ExportNames names(fs::path(options.outdir), run, options.showWalls);
  names.stem += "_average";
  names.digits = 0;
  const size_t blockCount = names.blocks.size();
  std::optional<StagingFolder> staging;
  if (writer) {
    MakeOutputFolder(names.outdir, options.outdir);
    staging.emplace(names.outdir);
  }
  // The geometry is made while the workers read, when there are several.
  WarmUpVtk();
  std::future<std::vector<BlockGeometry>> geometry;
  if (writer)
    geometry = std::async(jobs > 1 ? std::launch::async : std::launch::deferred,
                          [&] { return Geometry(run, names.blocks); });
  Statistics total(run, names.blocks, variables), chunk(run, names.blocks, variables);
  team.Join();  // every rank is ready to share the chunks
  // Only the states every rank has (all, unless the run grew between the
  // ranks' openings): a chunk some rank lacks would be waited for forever.
  states.resize(team.Least(states.size()));

  const size_t chunks = (states.size() + kStatesPerChunk - 1) / kStatesPerChunk;
  size_t mine = 0;
  for (size_t c = 0; c < chunks; ++c)
    if (team.Mine(c)) mine += std::min(kStatesPerChunk, states.size() - c * kStatesPerChunk);
  const std::string label = fs::path(run.path()).filename().string();
  Progress progress(label, "time states", static_cast<int64_t>(mine), options.quiet || !writer);

  bool merged = false;   // total holds the chunks so far
  std::optional<Failure> failure;  // this rank's first
  bool othersFailed = false;
  int64_t done = 0;
  for (size_t c = 0; c < chunks; ++c) {
    const size_t first = c * kStatesPerChunk, count = std::min(kStatesPerChunk, states.size() - first);
    if (!team.Mine(c)) {
      // Rank 0 merges every chunk in order; the others send theirs.
      if (writer && !ReceiveChunk(team, static_cast<int>(c % static_cast<size_t>(team.size())), chunk))
        othersFailed = true;
    } else if (!failure) {
      try {
        std::vector<std::vector<std::unique_ptr<OrderedUpdates>>> updates(blockCount);
        for (size_t b = 0; b < blockCount; ++b)
          for (size_t i = 0; i < variables.size(); ++i)
            updates[b].push_back(
                std::make_unique<OrderedUpdates>(static_cast<size_t>(run.blocks()[names.blocks[b]].cells), kRangeCells));
        std::mutex failureMutex;
        std::optional<Failure> first_failure;  // the first, not a waiting worker's abort
        PoolOutcome outcome;
        try {
          outcome = RunTasks(
              count, jobs,
              [&](unsigned, size_t slot) -> int64_t {
                try {
                  for (size_t b = 0; b < blockCount; ++b)
                    for (size_t i = 0; i < variables.size(); ++i) {
                      const Variable& var = run.variables()[variables[i]];
                      const auto values = FetchValues(run, var, states[first + slot], names.blocks[b]);
                      const float* data = static_cast<const float*>(values->GetVoidPointer(0));
                      std::vector<TimeMoments>& parts = chunk.moments[b][i];
                      updates[b][i]->Apply(slot, [&](size_t from, size_t to) {
                        if (!var.vector) {
                          parts.front().Add(data, from, to, Part::Scalar);
                          return;
                        }
                        for (int p = 0; p < 4; ++p) parts[p].Add(data, from, to, kVectorParts[p]);
                      });
                    }
                } catch (const Failure& f) {
                  {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    if (!first_failure && *f.what() != '\0') first_failure = f;
                  }
                  for (auto& forBlock : updates)
                    for (auto& u : forBlock) u->Abort();
                  throw;
                }
                return 1;
              },
              progress, run.path());
        } catch (const Failure&) {
          if (first_failure) throw *first_failure;
          throw;
        }
        done += outcome.done;
        progress.AddFinished(outcome.done);
        if (outcome.interrupted)
          throw Failure(kInterrupted, run.path() + ": average interrupted after " + std::to_string(done) +
                                          " time states; nothing was written");
      } catch (const Failure& f) {
        failure = f;
      } catch (const std::exception& e) {
        failure = Failure(kBadInput, run.path() + ": " + e.what());
      }
      if (!writer) SendChunk(team, chunk, !failure);
    } else if (!writer) {
      SendChunk(team, chunk, false);
    }
    if (writer && !failure && !othersFailed) {
      if (!merged)
        std::swap(total, chunk);
      else
        total.Merge(chunk);
      merged = true;
    }
    chunk.Clear();
  }
  if (failure || othersFailed || !writer) progress.Finish(0, "");
  if (failure) throw *failure;
  // Another rank failed: it says why at the next meeting.
  if (!writer || othersFailed) return {};

  // An earlier average's .vtm would describe a mix of its blocks and ours
  // as soon as the first is replaced: it goes first, the new one comes last,
  // and then the block files of the earlier one that it does not name.
  const std::vector<BlockGeometry> blocks = geometry.get();
  const bool earlier = fs::is_regular_file(fs::symlink_status(names.MultiBlockFile(0)));
  RemoveFile(names.MultiBlockFile(0));
  MakeSubfolder(names.StateFolder(0));
  for (size_t b = 0; b < blockCount; ++b) {
    const BlockView view = GridView(blocks[b]);
    vtkCellData* cellData = view.grid->GetCellData();
    for (const auto& array : view.cellArrays) cellData->AddArray(array);
    for (size_t i = 0; i < variables.size(); ++i)
      for (const auto& array : StatisticArrays(run.variables()[variables[i]].name, total.moments[b][i]))
        cellData->AddArray(array);
    AddAveragedStates(run, states, view.grid->GetFieldData());
    WriteGridFile(view.grid, *staging, names.BlockFile(0, b), options.lz4);
  }
  WriteMultiBlock(*staging, names, 0);
  const std::string file = names.MultiBlockFile(0).filename().string();
  if (earlier) RemoveLeftBehind(names, {file}, {file});

  char span[96];
  if (states.size() == 1)
    std::snprintf(span, sizeof span, "t = %g s", StateTime(run, states.front()));
  else
    std::snprintf(span, sizeof span, "t = %g to %g s", StateTime(run, states.front()), StateTime(run, states.back()));
  char summary[320];
  std::snprintf(summary, sizeof summary, "%s: mean of %zu time state%s, %s (%zu variable%s, %zu blocks%s) in %s",
                label.c_str(), states.size(), states.size() == 1 ? "" : "s", span, variables.size(),
                variables.size() == 1 ? "" : "s", blockCount, WallsNote(names).c_str(),
                Duration(progress.ElapsedSeconds()).c_str());
  progress.Finish(0, summary);
  return fs::absolute(names.MultiBlockFile(0)).lexically_normal();
}

}  // namespace mfixdb
