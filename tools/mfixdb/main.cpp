// mfixdb: a command-line host for the MFIX database plug-in. It loads
// libMMFIXDatabase the way the host does and asks it about a run (info,
// dump), writes the run as VTK XML for ParaView (export), or writes a
// synthetic run to try all this on (synth). This file only wires the
// command line to the commands (one file each).

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "failure.h"
#include "run.h"

namespace {

constexpr const char* kCellsHelp =
    "interior cells I x J x K, the boundary cells around them not counted (a 24x48x1 bed is written as 26 x 50 x 1 "
    "cells); K = 1 (or IxJ) is a 2-D run. In a cylinder I is radial, J axial, K angular";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Looks at MFIX runs through the MFIX database plug-in (libMMFIXDatabase), loaded as the host loads "
               "it, and writes them as VTK XML for ParaView.",
               "mfixdb"};
  app.footer(
      "A run is a restart file NAME.RES and the result files NAME.SP1 .. NAME.SPB beside it.\n"
      "Exit status: 0 done, 1 bad input (a file that cannot be read or written), 2 bad usage.\n"
      "Try:  mfixdb synth out/sample/BED.RES && mfixdb info out/sample/BED.RES && "
      "mfixdb export out/sample/BED.RES out/sample/vtk");
  app.require_subcommand(1);
  app.fallthrough();
  std::string pluginPath;
  app.add_option("--plugin", pluginPath,
                 "the plug-in to load; by default " MFIXDB_PLUGIN_FILE " from the folder " MFIXDB_BUILD_PLUGIN_DIR
                 " or else " MFIXDB_INSTALL_PLUGIN_DIR ", both relative to the folder of mfixdb (build tree, "
                 "installed)")
      ->type_name("PATH");

  std::string runPath;
  const char* runHelp = "the restart file NAME.RES";

  auto* info = app.add_subcommand("info", "a short summary of a run: blocks, variables, time states");
  info->add_option("RUN", runPath, runHelp)->required()->type_name("");

  auto* dump = app.add_subcommand("dump", "everything the plug-in says about a run, as JSON on standard output");
  dump->add_option("RUN", runPath, runHelp)->required()->type_name("");

  mfixdb::ExportOptions exportOptions;
  exportOptions.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string compress = "none";
  auto* exportCommand = app.add_subcommand(
      "export", "writes a run as VTK XML: OUTDIR/NAME.pvd, one NAME_0000.vtm per time state with its blocks in "
                "NAME_0000/");
  exportCommand->add_option("RUN", runPath, runHelp)->required()->type_name("");
  exportCommand->add_option("OUTDIR", exportOptions.outdir, "the folder to write to; made if missing")
      ->required()
      ->type_name("");
  exportCommand->add_option("--var", exportOptions.variables, "a variable to write (repeat for more; default all)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  exportCommand
      ->add_option("--times", exportOptions.times,
                   "time states FIRST to LAST (indices from 0, both included; either may be left out; default all)")
      ->type_name("FIRST:LAST");
  exportCommand->add_option("--jobs,-j", exportOptions.jobs, "threads writing files")
      ->type_name("N")
      ->check(CLI::Range(1u, 4096u))
      ->capture_default_str();
  exportCommand
      ->add_option("--compress", compress,
                   "compression of the arrays: none (raw binary, fastest) or lz4 (smaller, a little slower)")
      ->type_name("MODE")
      ->check(CLI::IsMember({"none", "lz4"}))
      ->capture_default_str();
  std::string gridKind = "blocks";
  exportCommand
      ->add_option("--grid", gridKind,
                   "blocks: per time state a .vtm of the plug-in's blocks (Fluid, Inlet, Outlet, Walls) as "
                   "unstructured grids; structured: per time state one file over the run's whole I x J x K lattice, "
                   "NAME_0000.vtr (rectilinear: Cartesian and planar runs) or NAME_0000.vts (cylinders), with cell "
                   "arrays Region (0 Fluid, 1 Inlet, 2 Outlet, 3 Walls, -1 no block), FLAG (-1 in no block) and "
                   "vtkGhostType hiding Walls and cells of no block; variables NaN there")
      ->type_name("KIND")
      ->check(CLI::IsMember({"blocks", "structured"}))
      ->capture_default_str();
  exportCommand->add_flag("--show-walls", exportOptions.showWalls,
                          "with --grid structured: Walls cells not hidden (cells of no block still are)");
  exportCommand->add_flag("--quiet,-q", exportOptions.quiet, "no progress on standard error");
  exportCommand->footer(
      "Every file is written under a hidden temporary name and renamed when complete; NAME.pvd comes last.\n"
      "Standard output gets the path of NAME.pvd, the file to open in ParaView.");

  mfixdb::SynthOptions synth;
  auto* synthCommand = app.add_subcommand(
      "synth", "writes a synthetic run: a bubbling fluidised bed whose bubbles rise with time");
  synthCommand->add_option("OUT", synth.out, "the restart file to write, NAME.RES; NAME.SP1 .. NAME.SPB go beside it")
      ->required()
      ->type_name("");
  synthCommand->add_option("--version", synth.versionText, "the version line of the restart file")
      ->type_name("TEXT")
      ->capture_default_str();
  synthCommand->add_option("--cells", synth.cells, kCellsHelp)->type_name("IxJxK")->capture_default_str();
  synthCommand->add_flag("--cylindrical", synth.cylindrical, "a cylinder (radius 0.25 m) instead of a box");
  synthCommand->add_option("--solids", synth.solids, "solids phases")->type_name("N")->capture_default_str();
  synthCommand
      ->add_option("--species", synth.species,
                   "species counts, gas first, then each solids phase (e.g. 3,2); missing counts are 1")
      ->type_name("G,S1,..")
      ->delimiter(',')
      ->allow_extra_args(false);
  synthCommand->add_option("--times", synth.times, "time states")->type_name("N")->capture_default_str();
  synthCommand->add_option("--dt", synth.dt, "seconds between time states")->type_name("SECONDS")->capture_default_str();
  synthCommand->add_option("--scalars", synth.scalars, "user scalars (version 1.3 on)")->type_name("N");
  synthCommand->add_option("--reactions", synth.reactions, "reaction rates (version 1.5 on)")->type_name("N");
  synthCommand->add_flag("--turbulence", synth.turbulence, "k-epsilon fields (version 1.5999 on)");
  synthCommand->add_flag("--quiet,-q", synth.quiet, "print nothing");
  synthCommand->footer(
      "The column is 0.25 m across with square cells. The bed of voidage 0.4 fills its lower 55 %; bubbles form at\n"
      "the inlet (bottom row, flag 20), rise and burst at the surface; the outlet is the top row (flag 11) and the\n"
      "walls are the side columns (flag 100). A cylinder is a full ring whose first and last angular layers are\n"
      "cyclic (flag 106).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::string where = "mfixdb";
    for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
    std::fprintf(stderr, "%s: %s (see %s --help)\n", where.c_str(), e.what(), where.c_str());
    return mfixdb::kBadUsage;
  }

  try {
    if (synthCommand->parsed()) {
      mfixdb::Synth(synth);
      return 0;
    }
    exportOptions.lz4 = compress == "lz4";
    exportOptions.structured = gridKind == "structured";
    if (exportOptions.showWalls && !exportOptions.structured)
      throw mfixdb::Failure(mfixdb::kBadUsage, "mfixdb export: --show-walls needs --grid structured");
    const auto plugin = mfixdb::Plugin::Load(pluginPath);
    const mfixdb::Run run(*plugin, runPath);
    if (info->parsed()) mfixdb::PrintInfo(*plugin, run);
    if (dump->parsed()) mfixdb::PrintDump(*plugin, run);
    if (exportCommand->parsed()) {
      const auto collection = mfixdb::Export(run, exportOptions);
      std::printf("%s\n", collection.c_str());
    }
    std::fflush(stdout);
    return 0;
  } catch (const mfixdb::Failure& f) {
    std::fflush(stdout);
    if (*f.what() != '\0') std::fprintf(stderr, "%s\n", f.what());
    return f.status();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "mfixdb: %s\n", e.what());
    return mfixdb::kBadInput;
  }
}
