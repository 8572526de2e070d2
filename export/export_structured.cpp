// The structured export (export.h): the time states are tasks for a pool
// of workers, each writing whole files (structured_writer.h); under mpirun
// the ranks share them, and rank 0 writes the .pvd once all have written
// theirs.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "export.h"
#include "export_files.h"
#include "export_selection.h"
#include "lattice.h"
#include "outfiles.h"
#include "paraview_script.h"
#include "phases.h"
#include "pool.h"
#include "progress.h"
#include "structured_writer.h"
#include "team.h"

namespace mfixdb {

namespace fs = std::filesystem;

fs::path ExportStructured(const Run& run, const ExportOptions& options) {
  const std::vector<int> variables = SelectVariables(run, options.variables);
  const StatePlan plan = PlanStates(run, options.times, options.update);
  const Lattice lattice = LatticeOf(run, options.showWalls);
  const ExportNames names(fs::path(options.outdir), run);
  const ExportRecord record = RecordOf(run, options, variables);
  Team& team = Team::Get();  // under mpirun: this rank's share of the states
  // Stands before the output folder is made, so the check comes before this export writes
  // anything.
  if (options.update) CheckUpdate(names, record, VariableNames(run), team.rank() == 0);

  MakeOutputFolder(names.outdir, options.outdir);
  const StagingFolder staging(names.outdir);
  MarkPhase("plan");
  // Must be taken before the .pvd is removed further down. It is needed again at the very end, to
  // tell which files the new .pvd no longer lists.
  const std::set<std::string> earlier = team.rank() == 0 ? ListedStateFiles(names) : std::set<std::string>();

  // One flag per slot of the plan. Without an update they all stay false, so every planned state
  // is written again.
  std::vector<bool> there(plan.states.size(), false);
  if (options.update) there = CompleteStates(names, plan.indices, plan.times, lattice.Extension());
  std::vector<size_t> todo;
  size_t missing = 0;
  for (size_t slot = 0; slot < plan.states.size(); ++slot) {
    missing += there[slot] ? 0 : 1;
    if (!there[slot] && team.Mine(slot)) todo.push_back(slot);
  }

  const size_t states = todo.size();
  // The upper bound is raised to at least 1 because std::clamp needs low <= high. With 8 jobs, 3
  // states give 3 workers and no states give 1.
  const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(options.jobs, 1, std::max<size_t>(states, 1)));
  const std::string label = fs::path(run.path()).filename().string();
  Progress progress(label, "time states", static_cast<int64_t>(states), options.quiet || team.rank() != 0);
  const StructuredWriter writer(run, lattice, names, staging, variables, options.lz4, jobs, options.cellInfo,
                                options.pointData);
  MarkPhase("geometry");
  team.StartMpi();  // beside the writing, with every library the export uses loaded

  // An earlier export's .pvd goes first, unless this is an update (see export_blocks.cpp).
  std::set<std::string> ours = earlier;
  // A copy of `earlier` is extended here, since the set is moved into the guard while `earlier`
  // itself is still needed after the .pvd is written.
  for (size_t slot : todo) ours.insert(names.StateName(plan.indices[slot]) + lattice.Extension());
  const UnlistedFilesGuard unlisted(names, std::move(ours), !team.shared());
  if (!options.update && team.rank() == 0) RemoveFile(names.CollectionFile());

  // Indexed by task. Workers set their flags concurrently, which the packed bits of a
  // std::vector<bool> would not allow without a data race.
  std::vector<std::atomic<bool>> written(states);
  const PoolOutcome outcome = RunTasks(
      states, jobs,
      [&](unsigned w, size_t task) -> int64_t {
        const size_t slot = todo[task];
        writer.WriteState(w, plan.states[slot], plan.indices[slot], plan.times[slot]);
        // Set only after WriteState has returned, so a state whose writing throws stays marked as
        // not written.
        written[task].store(true);
        return 1;
      },
      progress, run.path());
  MarkPhase("write");
  if (outcome.interrupted) {
    progress.Finish(outcome.done, "");
    // Only this rank's slots are overwritten. States found complete by an update keep their true,
    // and those left to other ranks stay false.
    for (size_t task = 0; task < states; ++task) there[todo[task]] = written[task].load();
    throw Interrupted(staging, names, plan, there, record, lattice.Extension(), options.update && !team.shared(),
                      outcome.done, run.path());
  }
  team.Join();  // every rank has written its states
  MarkPhase("join");
  // The .pvd lists the states every rank planned (all, unless the run grew
  // between the ranks' openings): none that nobody wrote.
  const size_t listed = team.Least(plan.states.size());
  if (team.rank() == 0) {
    const std::vector<int> listedIndices(plan.indices.begin(), plan.indices.begin() + listed);
    ParaViewScriptOptions script;
    // With no variables selected the name stays empty, and the script then skips its colouring.
    if (!variables.empty()) {
      script.firstVariable = run.variables()[variables.front()].name;
      script.vector = run.variables()[variables.front()].vector;
    }
    script.pointData = options.pointData;
    script.structured = true;
    script.wallsWritten = options.showWalls;
    script.planar = lattice.planar;
    WriteParaViewScript(staging, names, script);
    WriteCollection(staging, names, listedIndices,
                    std::vector<double>(plan.times.begin(), plan.times.begin() + listed), record, lattice.Extension());
    // The old and new lists are compared only after the new .pvd is written, so that during an
    // update the previous .pvd does not lose files it still lists.
    std::set<std::string> now;
    for (int index : listedIndices) now.insert(names.StateName(index) + lattice.Extension());
    RemoveLeftBehind(names, earlier, now);
  }
  MarkPhase("collection");

  const bool anyWalls = std::any_of(run.blocks().begin(), run.blocks().end(),
                                    [](const Block& block) { return block.name == kWallsBlock; });
  // A negative first state makes the summary report 0 variables, whatever was selected.
  const size_t arrays = !plan.states.empty() && plan.states.front() < 0 ? size_t{0} : variables.size();
  // snprintf cuts the text at 319 characters, so a long label shortens the summary and cannot
  // overrun the buffer.
  char summary[320];
  std::snprintf(summary, sizeof summary, "%s: exported %zu time state%s%s (lattice %d x %d x %d, %zu variable%s%s) in %s",
                label.c_str(), missing, missing == 1 ? "" : "s",
                UpdateNote(options.update, plan.states.size() - missing).c_str(), lattice.cells[0], lattice.cells[1],
                lattice.cells[2], arrays, arrays == 1 ? "" : "s",
                anyWalls && !options.showWalls ? "; Walls hidden, --show-walls shows them" : "",
                Duration(progress.ElapsedSeconds()).c_str());
  progress.Finish(outcome.done, summary);
  // The normalising is purely textual: "a/../b" becomes "b", and symbolic links are not resolved.
  return fs::absolute(names.CollectionFile()).lexically_normal();
}

}  // namespace mfixdb
