// mfixdb export: a run as VTK XML for ParaView, as blocks or over the
// lattice (export/export.h); --follow in follow.cpp.

#include <memory>

#include "export_command.h"
#include "failure.h"
#include "options.h"
#include "phases.h"
#include "standard_output.h"
#include "team.h"

namespace mfixdb {

// Defines the export subcommand and sends an opened run to one of two writers, the structured
// lattice or the plug-in's blocks. AddExport binds the command line to a shared Options object;
// its before step turns the textual choices into the booleans that Export reads, and its run step
// either exports once or hands over to FollowExport. Export refuses point data without the
// structured grid before it calls a writer, so that mistake writes nothing. FollowExport calls
// Export too, so the same check covers followed runs.
std::filesystem::path Export(const Run& run, const ExportOptions& options) {
  if (options.pointData && !options.structured)
    throw Failure(kBadUsage, "mfixdb export: --point-data is for --grid structured");
  return options.structured ? ExportStructured(run, options) : ExportBlocks(run, options);
}

namespace cli {

Command AddExport(CLI::App& app) {
  // Everything the parser writes to, held by one shared pointer because the options refer to these
  // fields long after AddExport has returned. compress and grid hold the words as typed; the
  // fields of o that depend on them are set only in the before step. follow points to an option
  // that the CLI app owns.
  struct Options {
    std::string run;
    ExportOptions o;
    std::string compress = "none";
    std::string grid = "blocks";
    double followSeconds = 600;
    CLI::Option* follow = nullptr;
  };
  const auto o = std::make_shared<Options>();
  auto* c = app.add_subcommand(
      "export", "writes a run as VTK XML: OUTDIR/NAME.pvd, one NAME_0000.vtm per time state with its blocks in "
                "NAME_0000/");
  AddRun(c, o->run);
  c->add_option("OUTDIR", o->o.outdir, "the folder to write to; made if missing")->required()->type_name("");
  AddVariables(c, o->o.variables, kVariablesHelp);
  AddTimes(c, o->o.times);
  AddJobs(c, o->o.jobs, "threads writing files");
  // The check limits the text to these two words, so the before step needs to compare with only
  // one of them: lz4 gives true, none gives false. --grid works the same way.
  c->add_option("--compress", o->compress,
                "compression of the arrays: none (raw binary, fastest) or lz4 (smaller, a little slower)")
      ->type_name("MODE")
      ->check(CLI::IsMember({"none", "lz4"}))
      ->capture_default_str();
  c->add_option("--grid", o->grid,
                "blocks: per time state a .vtm of the plug-in's blocks Fluid, Inlet and Outlet (Walls with "
                "--show-walls) as unstructured grids; structured: per time state one file over the run's whole "
                "I x J x K lattice, NAME_0000.vtr (rectilinear: Cartesian and planar runs) or NAME_0000.vts "
                "(cylinders), with cell arrays FLAG (Int16, -1 in no block) and vtkGhostType hiding Walls and "
                "cells of no block (variables NaN there); --cell-info adds the rest")
      ->type_name("KIND")
      ->check(CLI::IsMember({"blocks", "structured"}))
      ->capture_default_str();
  c->add_flag("--show-walls", o->o.showWalls,
              "write the Walls block too (all NaN: in a 3-D run it hides the rest in ParaView); with "
              "--grid structured: Walls cells not hidden (cells of no block still are)");
  c->add_flag("--cell-info", o->o.cellInfo,
              "--grid structured: also the cell arrays I, J, K (from 1), CellVolume and Region (0 Fluid, "
              "1 Inlet, 2 Outlet, 3 Walls, -1 no block) in every file; the blocks always carry I, J, K, "
              "FLAG and CellVolume");
  c->add_flag("--point-data", o->o.pointData,
              "--grid structured: every variable also at the lattice's points, the mean of the Fluid "
              "cells around each point (of the Inlet and Outlet cells where no Fluid cell touches it), "
              "for contours and stream lines without Cell Data to Point Data");
  c->add_flag("--update", o->o.update,
              "write only the time states OUTDIR does not hold complete (its NAME.pvd lists the state, "
              "whose files are all there), then NAME.pvd; an interrupted update goes on where it stopped. "
              "Refused (status 2) when OUTDIR was exported with other --var, --times, --grid, --compress "
              "--show-walls, --cell-info or --point-data");
  // The value is optional: a bare --follow takes the text in default_str, 600 seconds, while
  // --follow 30 gives 30. Since the option takes a following word as its value, a bare --follow
  // placed before OUTDIR would claim the folder's name as SECONDS. The option is kept because
  // followSeconds is 600 at the start as well and so cannot tell whether --follow was given; its
  // count can.
  o->follow = c->add_option("--follow", o->followSeconds,
                            "update again whenever the run grows, a line per new time state, until it has not "
                            "grown for SECONDS or is interrupted (implies --update); give it after OUTDIR")
                  ->type_name("[SECONDS]")
                  ->expected(0, 1)
                  ->default_str("600")
                  ->check(kPositiveSeconds);
  AddQuiet(c, o->o.quiet);
  c->footer(
      "Every file is written under a hidden temporary name and renamed when complete; NAME.pvd comes last, with the\n"
      "options in a comment. Then the state files an earlier NAME.pvd listed that the new one does not are removed\n"
      "(nothing else is). Standard output gets the path of NAME.pvd, the file to open in ParaView.");

  Command command;
  command.app = c;
  command.everyRank = true;
  // A plain pointer into the shared Options, which stays valid because the two lambdas stored in
  // the same Command keep that object alive.
  command.jobs = &o->o.jobs;
  // Has to run after parsing and before the run step: until then lz4 and structured still have
  // their initial values, and Export would choose its writer, and judge --point-data, by those.
  command.before = [o] {
    ResolveRun(o->run);
    o->o.lz4 = o->compress == "lz4";
    o->o.structured = o->grid == "structured";
    return false;
  };
  command.run = [o](const Plugin& plugin) {
    Team& team = Team::Get();
    // Decided before any Run is made here, since FollowExport opens and reopens the run itself. It
    // takes the options by value and turns update on in its own copy, which is how --follow
    // implies --update.
    if (o->follow->count() > 0) {  // opens the run itself, again as it grows
      if (team.shared()) throw Failure(kBadUsage, "mfixdb export: --follow runs in one process, not under mpirun");
      PrintOut("%s\n", FollowExport(plugin, o->run, o->o, o->followSeconds).c_str());
      return;
    }
    const Run run(plugin, o->run);
    MarkPhase("open");
    const auto collection = Export(run, o->o);
    // Export is called in every process of the team, but only rank 0 prints the path, so it
    // appears once however many processes there are.
    if (team.rank() == 0) PrintOut("%s\n", collection.c_str());
  };
  return command;
}

}  // namespace cli

}  // namespace mfixdb
