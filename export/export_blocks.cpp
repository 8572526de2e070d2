// The blocks export (export.h).

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <vector>

#include "block_writer.h"
#include "export.h"
#include "export_files.h"
#include "export_selection.h"
#include "outfiles.h"
#include "paraview_script.h"
#include "phases.h"
#include "points.h"
#include "pool.h"
#include "progress.h"
#include "team.h"
#include "unstructured_writer.h"

namespace mfixdb {

namespace fs = std::filesystem;

fs::path ExportBlocks(const Run& run, const ExportOptions& options) {
  const std::vector<int> variables = SelectVariables(run, options.variables);
  const StatePlan plan = PlanStates(run, options.times, options.update);
  const std::vector<int>& states = plan.states;
  const std::vector<int>& indices = plan.indices;
  const std::vector<double>& times = plan.times;

  const ExportNames names(fs::path(options.outdir), run, options.showWalls);
  const ExportRecord record = RecordOf(run, options, variables);
  Team& team = Team::Get();
  if (options.update) CheckUpdate(names, record, VariableNames(run), team.rank() == 0);

  MakeOutputFolder(names.outdir, options.outdir);
  const StagingFolder staging(names.outdir);
  MarkPhase("plan");
  // What the earlier export wrote, removed once the new .pvd is in place.
  const std::set<std::string> earlier = team.rank() == 0 ? ListedStateFiles(names) : std::set<std::string>();

  // The slots of `states` this export writes: all, or what OUTDIR lacks.
  std::vector<bool> there(states.size(), false);
  if (options.update) there = CompleteStates(names, indices, times, ".vtm");
  // Under mpirun every rank writes its share of the states.
  std::vector<size_t> todo;
  size_t missing = 0;
  for (size_t slot = 0; slot < states.size(); ++slot) {
    missing += there[slot] ? 0 : 1;
    if (!there[slot] && team.Mine(slot)) todo.push_back(slot);
  }

  const size_t blockCount = names.blocks.size();
  const size_t tasks = todo.size() * blockCount;
  const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(options.jobs, 1, std::max<size_t>(tasks, 1)));
  const std::string label = fs::path(run.path()).filename().string();
  Progress progress(label, "time states", static_cast<int64_t>(todo.size()), options.quiet || team.rank() != 0);

  // The geometry of every block, compacted once; a grid of each per worker
  // (none when there is nothing to write, as in an update of a complete OUTDIR).
  std::vector<BlockGeometry> geometry;
  const std::vector<vtkUnstructuredGrid*> grids = todo.empty() ? std::vector<vtkUnstructuredGrid*>() : PlainCellGrids(run);
  MarkPhase("grids");
  for (size_t b : todo.empty() ? std::vector<size_t>() : names.blocks)
    geometry.push_back(CompactGeometry(grids[b], run.path() + ": block " + run.blocks()[b].name));
  // The files are written directly: the plug-in's cell arrays and cells are
  // all of kinds the direct writer knows.
  if (!UnstructuredWriter::Writes(geometry))
    throw Failure(kBadInput, run.path() + ": the plug-in gives a mesh with arrays of a kind the export cannot write");
  const UnstructuredWriter writer(run, names, geometry, staging, variables, options.lz4, jobs);
  MarkPhase("compact");
  WarmUpVtk();
  team.StartMpi();  // beside the writing, with every library the export uses loaded

  // A .pvd of an earlier export would describe a mix of its states and
  // ours as soon as the first is replaced, and go on doing so if this
  // export stops: it goes first, and a new one comes when all is written.
  // An update leaves it: it lists complete states only, which stay. Under
  // mpirun rank 0 removes it, having read what it lists.
  std::set<std::string> ours = earlier;
  for (size_t slot : todo) ours.insert(names.StateName(indices[slot]) + ".vtm");
  const UnlistedFilesGuard unlisted(names, std::move(ours), !team.shared());
  if (!options.update && team.rank() == 0) RemoveFile(names.CollectionFile());

  const QuietVtk quietVtk;
  std::vector<std::atomic<size_t>> blocksLeft(states.size());
  for (auto& left : blocksLeft) left.store(blockCount);
  const PoolOutcome outcome = RunTasks(
      tasks, jobs,
      [&](unsigned w, size_t task) -> int64_t {
        const size_t slot = todo[task / blockCount], b = task % blockCount;
        writer.WriteBlock(w, b, states[slot], indices[slot], times[slot]);
        if (blocksLeft[slot].fetch_sub(1) != 1) return 0;
        WriteMultiBlock(staging, names, indices[slot]);
        return 1;
      },
      progress, run.path());
  MarkPhase("write");
  if (outcome.interrupted) {
    progress.Finish(outcome.done, "");
    for (size_t slot : todo) there[slot] = blockCount > 0 && blocksLeft[slot].load() == 0;
    throw Interrupted(staging, names, plan, there, record, ".vtm", options.update && !team.shared(), outcome.done,
                      run.path());
  }
  // A run without blocks still gets its (empty) multiblock files and collection.
  if (blockCount == 0)
    for (size_t slot : todo) WriteMultiBlock(staging, names, indices[slot]);
  team.Join();  // every rank has written its states
  MarkPhase("join");
  // The .pvd lists the states every rank planned (all, unless the run grew
  // between the ranks' openings): none that nobody wrote.
  const size_t listed = team.Least(states.size());
  if (team.rank() == 0) {
    const std::vector<int> listedIndices(indices.begin(), indices.begin() + listed);
    ParaViewScriptOptions script;
    if (!variables.empty()) {
      script.firstVariable = run.variables()[variables.front()].name;
      script.vector = run.variables()[variables.front()].vector;
    }
    script.wallsWritten = options.showWalls && !names.wallsLeftOut &&
                          std::any_of(run.blocks().begin(), run.blocks().end(),
                                      [](const Block& block) { return block.name == kWallsBlock; });
    for (const Block& block : run.blocks())
      if (block.cells > 0 && block.mesh != nullptr) {
        script.planar = block.mesh->GetCell(0)->GetCellDimension() == 2;
        break;
      }
    WriteParaViewScript(staging, names, script);
    WriteCollection(staging, names, listedIndices, std::vector<double>(times.begin(), times.begin() + listed), record);
    std::set<std::string> now;
    for (int index : listedIndices) now.insert(names.StateName(index) + ".vtm");
    RemoveLeftBehind(names, earlier, now);
  }
  MarkPhase("collection");

  const size_t written = !states.empty() && states.front() < 0 ? size_t{0} : variables.size();
  char summary[320];
  std::snprintf(summary, sizeof summary, "%s: exported %zu time state%s%s (%zu blocks, %zu variable%s%s) in %s",
                label.c_str(), missing, missing == 1 ? "" : "s",
                UpdateNote(options.update, states.size() - missing).c_str(), blockCount, written,
                written == 1 ? "" : "s", WallsNote(names).c_str(), Duration(progress.ElapsedSeconds()).c_str());
  progress.Finish(outcome.done, summary);
  return fs::absolute(names.CollectionFile()).lexically_normal();
}

}  // namespace mfixdb
