// mfixdb: a command-line host for the MFIX database plug-in. It loads
// libMMFIXDatabase the way the host does and asks it about a run (info,
// dump), writes the run as VTK XML for ParaView (export), or writes a
// synthetic run to try all this on (synth). This file only wires the
// command line to the commands (one file each).

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "pictures_commands.h"
#include "failure.h"
#include "parallel.h"
#include "phases.h"
#include "pool.h"
#include "signals.h"
#include "standard_output.h"
#include "run.h"
#include "team.h"

namespace {

constexpr const char* kCellsHelp =
    "interior cells I x J x K, the boundary cells around them not counted (a 24x48x1 bed is written as 26 x 50 x 1 "
    "cells); K = 1 (or IxJ) is a 2-D run. In a cylinder I is radial, J axial, K angular";

constexpr const char* kSomeVariablesHelp =
    "the variables, named as mfixdb info lists them (case aside); several separated by commas or by --var again";
constexpr const char* kVariablesHelp =
    "the variables (default all), named as mfixdb info lists them (case aside); several separated by commas or by "
    "--var again";
// Checks of option values that CLI11's own make less well: its range checks
// let NaN through and print their bounds with 309 digits; an empty value
// would count as one not given.
std::string FiniteNumber(const std::string& text, bool positive, const char* what) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v) || (positive && !(v > 0)))
    return std::string("give ") + what + ", not \"" + text + "\"";
  return "";
}
const CLI::Validator kPositiveSeconds(
    [](std::string& text) { return FiniteNumber(text, true, "a finite number of seconds above 0"); }, "SECONDS > 0");
const CLI::Validator kFiniteSeconds([](std::string& text) { return FiniteNumber(text, false, "a finite number of seconds"); },
                                    "SECONDS");
const CLI::Validator kStateIndex(
    [](std::string& text) {
      int value = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      return ec == std::errc() && end == text.data() + text.size()
                 ? std::string()
                 : "give a time-state index (from 0, or from -1 for the last), not \"" + text + "\"";
    },
    "INDEX");
const CLI::Validator kStateRange(
    [](std::string& text) { return text.empty() ? std::string("give FIRST:LAST (either may be left out) or all") : std::string(); },
    "FIRST:LAST");

}  // namespace

int main(int argc, char** argv) {
  mfixdb::MarkPhase("main");  // MFIXDB_PHASES (phases.h): the program loaded
  // Every time state asks the plug-in for arrays of tens of megabytes and
  // lets them go again. Left to itself the allocator maps such blocks fresh
  // each time, and the kernel zeroes every page again (measured: half the
  // time of a structured export's state on a 200^3 run); keep them in the
  // heap for the next state instead. 32 MiB is the most glibc allows here.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  CLI::App app{"Looks at MFIX runs through the MFIX database plug-in (libMMFIXDatabase), loaded as the host loads "
               "it, and writes them as VTK XML for ParaView.",
               "mfixdb"};
  app.footer(
      "A run is a restart file NAME.RES and the result files NAME.SP1 .. NAME.SPB beside it.\n"
      "Exit status: 0 done, 1 bad input (a file that cannot be read or written), 2 bad usage, 128 + the signal\n"
      "stopped by SIGINT (130) or SIGTERM (143).\n"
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
  // After --plugin, so that its value is there when --version is handled.
  app.set_version_flag("--version", std::string(), "the versions of mfixdb, of the plug-in it loads and of VTK");

  std::string runPath;
  std::vector<std::string> runPaths;  // info and stats take several runs
  const char* runHelp = "the restart file NAME.RES";
  const unsigned allCores = mfixdb::UsableCpus();
  const auto AddJobs = [](CLI::App* command, unsigned& jobs, const char* help) {
    command->add_option("--jobs,-j", jobs, help)->type_name("N")->check(CLI::Range(1u, 4096u))->capture_default_str();
  };

  auto* info = app.add_subcommand("info", "a short summary of a run: blocks, variables, time states");
  info->add_option("RUN", runPaths, "the restart files NAME.RES (or their folders)")->required()->type_name("");

  auto* dump = app.add_subcommand("dump", "everything the plug-in says about a run, as JSON on standard output");
  dump->add_option("RUN", runPath, runHelp)->required()->type_name("");

  const char* timesHelp =
      "time states FIRST to LAST (indices from 0, or from -1 for the last; both included; either may be left out; all, or "
      "not given: every one)";
  mfixdb::ExportOptions exportOptions;
  exportOptions.jobs = allCores;
  std::string compress = "none";
  auto* exportCommand = app.add_subcommand(
      "export", "writes a run as VTK XML: OUTDIR/NAME.pvd, one NAME_0000.vtm per time state with its blocks in "
                "NAME_0000/");
  exportCommand->add_option("RUN", runPath, runHelp)->required()->type_name("");
  exportCommand->add_option("OUTDIR", exportOptions.outdir, "the folder to write to; made if missing")
      ->required()
      ->type_name("");
  exportCommand->add_option("--var", exportOptions.variables, kVariablesHelp)
      ->type_name("NAME[,NAME..]")
      ->delimiter(',')
      ->allow_extra_args(false);
  exportCommand
      ->add_option("--times", exportOptions.times, timesHelp)
      ->type_name("FIRST:LAST")
      ->check(kStateRange);
  AddJobs(exportCommand, exportOptions.jobs, "threads writing files");
  exportCommand
      ->add_option("--compress", compress,
                   "compression of the arrays: none (raw binary, fastest) or lz4 (smaller, a little slower)")
      ->type_name("MODE")
      ->check(CLI::IsMember({"none", "lz4"}))
      ->capture_default_str();
  std::string gridKind = "blocks";
  exportCommand
      ->add_option("--grid", gridKind,
                   "blocks: per time state a .vtm of the plug-in's blocks Fluid, Inlet and Outlet (Walls with "
                   "--show-walls) as unstructured grids; structured: per time state one file over the run's whole "
                   "I x J x K lattice, NAME_0000.vtr (rectilinear: Cartesian and planar runs) or NAME_0000.vts "
                   "(cylinders), with cell arrays I, J, K (from 1), CellVolume, Region (0 Fluid, 1 Inlet, 2 Outlet, "
                   "3 Walls, -1 no block), FLAG (Int16, -1 in no block) and vtkGhostType hiding Walls and cells of "
                   "no block; variables NaN there")
      ->type_name("KIND")
      ->check(CLI::IsMember({"blocks", "structured"}))
      ->capture_default_str();
  exportCommand->add_flag("--show-walls", exportOptions.showWalls,
                          "write the Walls block too (all NaN: in a 3-D run it hides the rest in ParaView); with "
                          "--grid structured: Walls cells not hidden (cells of no block still are)");
  exportCommand->add_flag("--update", exportOptions.update,
                          "write only the time states OUTDIR does not hold complete (its NAME.pvd lists the state, "
                          "whose files are all there), then NAME.pvd; an interrupted update goes on where it stopped. "
                          "Refused (status 2) when OUTDIR was exported with other --var, --times, --grid, --compress "
                          "or --show-walls");
  double followSeconds = 600;
  auto* follow = exportCommand
                     ->add_option("--follow", followSeconds,
                                  "update again whenever the run grows, a line per new time state, until it has not "
                                  "grown for SECONDS or is interrupted (implies --update); give it after OUTDIR")
                     ->type_name("[SECONDS]")
                     ->expected(0, 1)
                     ->default_str("600")
                     ->check(kPositiveSeconds);
  exportCommand->add_flag("--quiet,-q", exportOptions.quiet, "no progress on standard error");
  exportCommand->footer(
      "Every file is written under a hidden temporary name and renamed when complete; NAME.pvd comes last, with the\n"
      "options in a comment. Then the state files an earlier NAME.pvd listed that the new one does not are removed\n"
      "(nothing else is). Standard output gets the path of NAME.pvd, the file to open in ParaView.");

  const char* volumeNote =
      "Cell volumes come from the widths: dx*dy*dz; in a cylinder the annular sector 0.5*dtheta*(r2^2-r1^2)*dy; in a "
      "planar 2-D run dx*dy, per unit depth.";

  mfixdb::StatsOptions statsOptions;
  statsOptions.jobs = allCores;
  std::string statsFormat = "csv";
  auto* statsCommand = app.add_subcommand(
      "stats", "per time state and variable over a block: min, max, mean, volume-weighted mean, NaN cells");
  statsCommand->add_option("RUN", runPaths, "the restart files NAME.RES (or their folders); with several, a first column names the run")
      ->required()
      ->type_name("");
  statsCommand->add_option("--var", statsOptions.variables, kVariablesHelp)
      ->type_name("NAME[,NAME..]")
      ->delimiter(',')
      ->allow_extra_args(false);
  statsCommand->add_option("--times", statsOptions.times, timesHelp)->type_name("FIRST:LAST")->check(kStateRange);
  statsCommand->add_option("--block", statsOptions.block, "the block: Fluid, Inlet, Outlet or Walls")
      ->type_name("NAME")
      ->capture_default_str();
  statsCommand->add_option("--format", statsFormat, "csv or json")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
  AddJobs(statsCommand, statsOptions.jobs, "threads reading time states");
  statsCommand->add_flag("--quiet,-q", statsOptions.quiet, "no progress on standard error");
  statsCommand->footer(std::string("One row per time state and variable; a vector gives four rows: NAME_magnitude, NAME_X, "
                                   "NAME_Y, NAME_Z. NaN cells are counted and left out of the rest; volume is that of "
                                   "the finite cells. ") + volumeNote);

  mfixdb::SeriesOptions seriesOptions;
  seriesOptions.jobs = allCores;
  auto* seriesCommand = app.add_subcommand(
      "series", "a time series as CSV: the value at a point or a cell, or the volume-weighted mean over a box");
  seriesCommand->add_option("RUN", runPath, runHelp)->required()->type_name("");
  seriesCommand->add_option("--var", seriesOptions.variables, kSomeVariablesHelp)
      ->type_name("NAME[,NAME..]")
      ->delimiter(',')
      ->required()
      ->allow_extra_args(false);
  seriesCommand->add_option("--at", seriesOptions.at, "the Fluid cell that contains this point")->type_name("X,Y,Z");
  seriesCommand->add_option("--cell", seriesOptions.cell, "the cell with these simulator indices (from 1, boundary layer "
                                                          "included)")
      ->type_name("I,J,K");
  seriesCommand->add_option("--box", seriesOptions.box, "the volume-weighted mean over the Fluid cells whose centres "
                                                        "lie in this box")
      ->type_name("X0:X1,Y0:Y1,Z0:Z1");
  seriesCommand->add_option("--times", seriesOptions.times, timesHelp)->type_name("FIRST:LAST")->check(kStateRange);
  AddJobs(seriesCommand, seriesOptions.jobs, "threads reading time states");
  seriesCommand->add_flag("--quiet,-q", seriesOptions.quiet, "no progress on standard error");
  seriesCommand->footer(std::string("Columns: time, then one per variable (a vector: NAME_magnitude, NAME_X, NAME_Y, "
                                    "NAME_Z). Coordinates are those of the mesh export writes; a planar run lies in "
                                    "z = 0. A cell's centre is the mean of its corners. ") + volumeNote);

  mfixdb::AverageOptions averageOptions;
  averageOptions.jobs = allCores;
  auto* averageCommand = app.add_subcommand(
      "average", "per-cell time mean, standard deviation, min and max, as OUTDIR/NAME_average.vtm (or, --grid "
      "structured, .vtr/.vts) for ParaView");
  averageCommand->add_option("RUN", runPath, runHelp)->required()->type_name("");
  averageCommand->add_option("OUTDIR", averageOptions.outdir, "the folder to write to; made if missing")
      ->required()
      ->type_name("");
  averageCommand->add_option("--var", averageOptions.variables, kVariablesHelp)
      ->type_name("NAME[,NAME..]")
      ->delimiter(',')
      ->allow_extra_args(false);
  averageCommand->add_option("--times", averageOptions.times, timesHelp)->type_name("FIRST:LAST")->check(kStateRange);
  std::string averageGrid = "blocks";
  averageCommand
      ->add_option("--grid", averageGrid,
                   "blocks: OUTDIR/NAME_average.vtm of the plug-in's blocks as unstructured grids, each a .vtu in "
                   "OUTDIR/NAME_average/; structured: one file over the run's whole I x J x K lattice, "
                   "OUTDIR/NAME_average.vtr (Cartesian and planar runs) or .vts (cylinders), with the cell arrays "
                   "of export --grid structured (I, J, K, FLAG, CellVolume, Region, vtkGhostType hiding Walls and "
                   "cells of no block; statistics NaN there)")
      ->type_name("KIND")
      ->check(CLI::IsMember({"blocks", "structured"}))
      ->capture_default_str();
  averageCommand->add_flag("--show-walls", averageOptions.showWalls,
                           "write the Walls block too (its statistics are NaN; in a 3-D run it hides the rest in "
                           "ParaView); with --grid structured: Walls cells not hidden");
  AddJobs(averageCommand, averageOptions.jobs, "threads reading time states");
  averageCommand->add_flag("--quiet,-q", averageOptions.quiet, "no progress on standard error");
  averageCommand->footer(
      "Arrays per variable: NAME_mean, NAME_std, NAME_min, NAME_max (float); a vector gets NAME_mean and NAME_std of "
      "its components and NAME_magnitude_mean. The standard deviation is over n (0 for one state). NaN values are left "
      "out of a cell's statistics; a cell with no finite value is NaN. Every job count writes the same bits.\n"
      "Every block carries the states averaged as field data: AveragedTimes (Float64) and AveragedStates (Int32, "
      "indices from 0).\n"
      "The blocks are in OUTDIR/NAME_average/, written under hidden names and renamed when complete; the .vtm comes "
      "last. Once the new files are in place, an earlier average's files of the other grid are removed. Standard "
      "output gets the path of the .vtm (or .vtr, .vts).");

  mfixdb::SynthOptions synth;
  auto* synthCommand = app.add_subcommand(
      "synth", "writes a synthetic run: a bubbling fluidised bed whose bubbles rise with time");
  synthCommand->add_option("OUT", synth.out, "the restart file to write, NAME.RES; NAME.SP1 .. NAME.SPB go beside it")
      ->required()
      ->type_name("");
  synthCommand->add_option("--format-version", synth.versionText, "the MFIX format's version line of the restart file")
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
  synthCommand->add_flag("--no-units", synth.noUnits,
                         "name no units in the restart file (else SI, the units of the bed's values)");
  synthCommand->add_flag("--quiet,-q", synth.quiet, "print nothing");
  synthCommand->footer(
      "The column is 0.25 m across with square cells. The bed of voidage 0.4 fills its lower 55 %; bubbles form at\n"
      "the inlet (bottom row, flag 20), rise and burst at the surface; the outlet is the top row (flag 11) and the\n"
      "walls are the side columns (flag 100). A cylinder is a full ring whose first and last angular layers are\n"
      "cyclic (flag 106).");

  mfixdb::RenderOptions render;
  render.jobs = allCores;
  auto* renderCommand = app.add_subcommand(
      "render", "draws a slice of a variable at a time state as PNG: cells in the colours of their values, a colour "
                "bar, axes in the mesh's units");
  renderCommand->add_option("RUN", runPath, runHelp)->required()->type_name("");
  renderCommand
      ->add_option("OUT", render.out,
                   "the PNG to write; with several time states a name with one %d field (frames/ep_%04d.png) that "
                   "takes the state's index")
      ->required()
      ->type_name("");
  renderCommand->add_option("--var", render.variable, "the variable to draw, named as mfixdb info lists it (case aside)")
      ->required()
      ->type_name("NAME");
  renderCommand->add_option("--time", render.time, "the time state (index from 0, or from -1 for the last; default the last)")
      ->type_name("INDEX")
      ->check(kStateIndex);
  auto* atTime = renderCommand->add_option("--at-time", render.atTime, "the time state nearest this time")
                     ->type_name("SECONDS")
                     ->check(kFiniteSeconds);
  renderCommand
      ->add_option("--times", render.times,
                   "one picture per time state FIRST to LAST (indices from 0, or from -1 for the last; both included; "
                   "either may be left out; all: every one), all with one colour range")
      ->type_name("FIRST:LAST")
      ->check(kStateRange);
  renderCommand
      ->add_option("--slice", render.slice,
                   "the plane: x=V, y=V or z=V in the mesh's units (default: a 2-D run's plane; else the mid-plane "
                   "across the smallest extent). In a cylinder y=V is a disc, x=0 and z=0 pass through the axis")
      ->type_name("AXIS=V");
  renderCommand
      ->add_option("--range", render.range,
                   "the values at the ends of the colour bar (default: the finite values of the Fluid cells shown, over all "
                   "states); values beyond take the colour of the end")
      ->type_name("MIN:MAX");
  renderCommand->add_option("--colormap", render.colormap, "viridis, cividis, coolwarm or gray")
      ->type_name("NAME")
      ->check(CLI::IsMember({"viridis", "cividis", "coolwarm", "gray"}))
      ->capture_default_str();
  renderCommand->add_option("--component", render.component, "a vector's component x, y or z (default its magnitude)")
      ->type_name("C")
      ->check(CLI::IsMember({"x", "y", "z"}));
  renderCommand
      ->add_option("--width", render.width,
                   "the picture's width; the height follows the domain's shape, up to 1.5 times the width, a "
                   "taller domain narrows the picture")
      ->type_name("PIXELS")
      ->capture_default_str();
  AddJobs(renderCommand, render.jobs, "threads drawing pictures");
  renderCommand->add_flag("--mean", render.mean,
                          "one picture of each cell's mean over the states of --times (default all), the finite "
                          "values only, as average computes it");
  renderCommand->add_flag("--quiet,-q", render.quiet, "no progress on standard error");
  renderCommand->footer(
      "Fluid, Inlet and Outlet cells take the colour of their value, inlets and outlets inside an outline; Walls are\n"
      "grey, cells without a number magenta.\n"
      "Each picture appears under its name only when complete; standard output gets the path of each.\n"
      "A film from the pictures:  ffmpeg -framerate 10 -i frames/ep_%04d.png -pix_fmt yuv420p ep.mp4");

  mfixdb::ServeOptions serve;
  auto* serveCommand = app.add_subcommand(
      "serve", "shows runs in a browser: slices, the cell under the pointer, its time series, statistics; for a "
               "node without a desktop, through ssh -L");
  serveCommand->add_option("RUN", serve.runs, "restart files NAME.RES, or folders of them (a picker chooses)")
      ->required()
      ->type_name("");
  serveCommand->add_option("--port", serve.port, "the port (0: any free one; default the first free from 8050)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  serveCommand->add_option("--bind", serve.bind, "the address to listen on; another than the loopback gets a warning")
      ->type_name("ADDRESS")
      ->capture_default_str();
  serveCommand->add_flag("--follow", serve.follow,
                         "new time states appear in the page while the simulator writes them");
  serveCommand->footer(
      "Standard output gets the URL to open, with a token every request needs; it is in no other place.\n"
      "From a desktop:  ssh -N -L 8050:127.0.0.1:8050 NODE, then open the URL. Ctrl-C stops the server.");

  mfixdb::PlotOptions plot;
  plot.series.jobs = allCores;
  auto* plotCommand = app.add_subcommand(
      "plot", "draws a line plot of a time series as PNG: time along x, one line per column, a panel per unit and "
              "scale; the series from a CSV file or straight from a run");
  plotCommand->add_option("OUT", plot.out, "the PNG to write")->required()->type_name("");
  plotCommand->add_option("RUN", plot.run, "a restart file NAME.RES: plot the series mfixdb series would write")
      ->type_name("");
  plotCommand
      ->add_option("--csv", plot.csv,
                   "the series: a header of column names, then one line per time, the time first (as mfixdb series "
                   "and stats write)")
      ->type_name("FILE");
  plotCommand->add_option("--var", plot.series.variables, std::string("with RUN: ") + kSomeVariablesHelp)
      ->type_name("NAME[,NAME..]")
      ->delimiter(',')
      ->allow_extra_args(false);
  plotCommand->add_option("--at", plot.series.at, "with RUN: the Fluid cell that contains this point")
      ->type_name("X,Y,Z");
  plotCommand->add_option("--cell", plot.series.cell, "with RUN: the cell with these simulator indices (from 1)")
      ->type_name("I,J,K");
  plotCommand->add_option("--box", plot.series.box, "with RUN: the volume-weighted mean over the Fluid cells "
                                                     "whose centres lie in this box")
      ->type_name("X0:X1,Y0:Y1,Z0:Z1");
  plotCommand->add_option("--times", plot.series.times, timesHelp)->type_name("FIRST:LAST")->check(kStateRange);
  plotCommand->add_option("--title", plot.title, "the title line (default the CSV's file name, or the run's and the place)")
      ->type_name("TEXT");
  plotCommand->add_option("--width", plot.width, "the picture's width")->type_name("PIXELS")->capture_default_str();
  plotCommand->add_option("--height", plot.height, "the picture's height (more where its panels need it)")
      ->type_name("PIXELS")
      ->capture_default_str();
  plotCommand->footer("Give either --csv FILE or RUN with --var and one of --at, --cell, --box.");

  // A word where the command belongs that names none: say so, with the
  // commands there are (CLI11 would only say a command is required).
  for (int a = 1; a < argc; ++a) {
    const std::string word = argv[a];
    if (word == "--plugin") {
      ++a;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), word) != names.end()) break;
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "mfixdb: unknown command '%s'; the commands are %s (see mfixdb --help)\n",
                 word.c_str(), list.c_str());
    return mfixdb::kBadUsage;
  }

  // Help and versions are output as any other: one that cannot be written
  // (a full disk) fails with the system's reason, that of the first write
  // that failed.
  const auto written = [](const auto& print) {
    errno = 0;
    const int status = print();
    std::cout.flush();
    const int error = errno;
    try {
      if (std::ferror(stdout) && error != 0)
        throw mfixdb::Failure(mfixdb::kBadInput, "mfixdb: cannot write to standard output: " + mfixdb::ErrnoText(error));
      mfixdb::FlushOut();
    } catch (const mfixdb::Failure& f) {
      std::fprintf(stderr, "%s\n", f.what());
      return f.status();
    }
    return status;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion&) {
    return written([&] { return mfixdb::PrintVersion(pluginPath); });
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return written([&] { return app.exit(e); });
    std::string where = "mfixdb";
    for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
    std::fprintf(stderr, "%s: %s (see %s --help)\n", where.c_str(), e.what(), where.c_str());
    return mfixdb::kBadUsage;
  }

  // The threads chosen also bound the parallel loops that build grids and
  // place cells, in the plug-in as here.
  for (const auto& [command, jobs] : {std::pair{exportCommand, exportOptions.jobs}, std::pair{statsCommand, statsOptions.jobs},
                                      std::pair{seriesCommand, seriesOptions.jobs}, std::pair{averageCommand, averageOptions.jobs},
                                      std::pair{renderCommand, render.jobs}, std::pair{plotCommand, plot.series.jobs}})
    if (command->parsed()) mfix::SetParallelThreads(static_cast<int>(jobs));

  // Under mpirun (or srun) the ranks share the time states of export, stats,
  // average and render; every other command runs on rank 0 alone.
  std::optional<mfixdb::Failure> failure = mfixdb::Team::Start(&argc, &argv);
  mfixdb::MarkPhase("mpi start");
  // Stopped between two pieces of work, or at once when nothing is in flight:
  // with status 128 + the signal either way.
  mfixdb::ExitOnStopSignals();
  mfixdb::Team& team = mfixdb::Team::Get();
  const auto command = [&] {
    if (team.rank() != 0 && !exportCommand->parsed() && !statsCommand->parsed() && !renderCommand->parsed() &&
        !averageCommand->parsed())
      return;
    if (synthCommand->parsed()) {
      mfixdb::Synth(synth);
      return;
    }
    // A run named by its folder or by NAME alone: its restart file, for
    // every command and every rank alike.
    if (!runPath.empty()) runPath = mfixdb::ResolveRunPath(runPath);
    if (!plot.run.empty()) plot.run = mfixdb::ResolveRunPath(plot.run);
    if (plotCommand->parsed()) {
      plot.series.quiet = true;
      if (plot.csv.empty() == plot.run.empty())
        throw mfixdb::Failure(mfixdb::kBadUsage, "mfixdb plot: give either --csv FILE or a run RUN.RES");
      if (!plot.csv.empty()) {
        mfixdb::Plot(plot);
        return;
      }
      if (plot.series.variables.empty())
        throw mfixdb::Failure(mfixdb::kBadUsage, "mfixdb plot: give --var NAME for the series of a run");
    }
    render.atTimeGiven = atTime->count() > 0;
    exportOptions.lz4 = compress == "lz4";
    exportOptions.structured = gridKind == "structured";
    averageOptions.structured = averageGrid == "structured";
    const auto plugin = mfixdb::Plugin::Load(pluginPath);
    mfixdb::MarkPhase("plug-in");
    if (exportCommand->parsed() && follow->count() > 0) {  // opens the run itself, again as it grows
      if (team.shared()) throw mfixdb::Failure(mfixdb::kBadUsage, "mfixdb export: --follow runs in one process, not under mpirun");
      mfixdb::PrintOut("%s\n", mfixdb::FollowExport(*plugin, runPath, exportOptions, followSeconds).c_str());
      return;
    }
    if (info->parsed() || statsCommand->parsed()) {
      statsOptions.json = statsFormat == "json";
      for (std::string& path : runPaths) path = mfixdb::ResolveRunPath(path);
      nlohmann::json rows = nlohmann::json::array();
      for (size_t r = 0; r < runPaths.size(); ++r) {
        const mfixdb::Run run(*plugin, runPaths[r]);
        if (info->parsed()) {
          if (r > 0) mfixdb::PrintOut("\n");
          mfixdb::PrintInfo(*plugin, run);
        } else {
          statsOptions.header = r == 0;
          statsOptions.runColumn = runPaths.size() > 1;
          mfixdb::PrintStats(run, statsOptions, statsOptions.json && runPaths.size() > 1 ? &rows : nullptr);
        }
      }
      if (statsOptions.json && runPaths.size() > 1 && team.rank() == 0) mfixdb::PrintOut("%s\n", rows.dump(2).c_str());
      mfixdb::FlushOut();  // every write to standard output is checked, the last too
      return;
    }
    if (serveCommand->parsed()) {  // opens its runs itself, when they are asked for
      mfixdb::Serve(*plugin, serve);
      return;
    }
    const mfixdb::Run run(*plugin, plotCommand->parsed() ? plot.run : runPath);
    mfixdb::MarkPhase("open");
    if (plotCommand->parsed()) mfixdb::PlotSeries(run, plot);
    if (dump->parsed()) mfixdb::PrintDump(*plugin, run);
    if (seriesCommand->parsed()) mfixdb::PrintSeries(run, seriesOptions);
    if (averageCommand->parsed()) {
      const auto average = mfixdb::Average(run, averageOptions);  // empty on ranks other than 0
      if (!average.empty()) mfixdb::PrintOut("%s\n", average.c_str());
    }
    if (exportCommand->parsed()) {
      const auto collection = mfixdb::Export(run, exportOptions);
      if (team.rank() == 0) mfixdb::PrintOut("%s\n", collection.c_str());
    }
    if (renderCommand->parsed()) mfixdb::Render(run, render);
    return;
  };
  try {
    if (!failure) {
      command();
      mfixdb::FlushOut();  // every write to standard output is checked, the last too
    }
  } catch (const mfixdb::Failure& f) {
    failure = f;
  } catch (const std::exception& e) {
    failure = mfixdb::Failure(mfixdb::kBadInput, std::string("mfixdb: ") + e.what());
  }
  // Every rank ends with the first failure of any, which rank 0 says before
  // MPI ends (see Team::Finish). A stop signal caught while the command had
  // work or output in flight (see StopSignals) ends it with 128 + the
  // signal, even one that came after its last piece of work.
  const auto outcome = [](std::optional<mfixdb::Failure> f) {
    if (!f && mfixdb::LastStopSignal() != 0) f = mfixdb::Failure(mfixdb::kInterrupted, "mfixdb: interrupted");
    return f;
  };
  failure = outcome(team.Finish(failure, [&](const std::optional<mfixdb::Failure>& agreed) {
    std::fflush(stdout);
    const auto said = outcome(agreed);
    if (said && team.rank() == 0 && *said->what() != '\0') std::fprintf(stderr, "%s\n", said->what());
  }));
  mfixdb::MarkPhase("mpi end");
  mfixdb::WritePhases(team.rank());
  if (!failure) return 0;
  const int signal = mfixdb::LastStopSignal();
  return signal != 0 ? 128 + signal : failure->status();
}
