// mfixdb series: a time series at a point, a cell or over a box (series.h),
// as CSV on standard output.

#include <cstdio>
#include <memory>

#include "csv.h"
#include "numbers.h"
#include "options.h"
#include "phases.h"
#include "series.h"
#include "standard_output.h"

namespace mfixdb {

namespace {

// Prints a time series as CSV, a line per time state. AddSeries binds the options and its
// callbacks resolve the path, open the run and call PrintSeries, which gets finished columns from
// SeriesOf and turns them into rows. Notes on the picked cells go to standard error, so standard
// output holds nothing but the CSV.
void PrintSeries(const Run& run, const SeriesOptions& options) {
  const SeriesColumns series = SeriesOf(run, options, "mfixdb series");
  if (!options.quiet)
    for (const PickedCell& picked : series.picked) std::fprintf(stderr, "mfixdb series: %s\n", PickedText(picked).c_str());
  std::string line;
  for (size_t c = 0; c < series.names.size(); ++c) {
    if (c > 0) line += ',';
    // units may be shorter than names; a column past its end gets an empty unit instead of a read
    // out of range.
    line += CsvField(ColumnHeader(series.names[c], c < series.units.size() ? series.units[c] : ""));
  }
  PrintOut("%s\n", line.c_str());
  // The first column sets the number of rows, so all columns must be at least that long. With no
  // columns at all, just the header line is printed.
  const size_t rows = series.columns.empty() ? 0 : series.columns.front().size();
  for (size_t r = 0; r < rows; ++r) {
    line.clear();
    for (size_t c = 0; c < series.columns.size(); ++c) {
      if (c > 0) line += ',';
      line += ShortestText(series.columns[c][r]);  // float precision is what the files hold
    }
    PrintOut("%s\n", line.c_str());
  }
}

}  // namespace

namespace cli {

Command AddSeries(CLI::App& app) {
  struct Options {
    std::string run;
    SeriesOptions o;
  };
  // Shared with the callbacks below, because parsing fills these options after this function has
  // returned.
  const auto o = std::make_shared<Options>();
  auto* c = app.add_subcommand(
      "series", "a time series as CSV: the value at a point or a cell, or the volume-weighted mean over a box");
  AddRun(c, o->run);
  AddVariables(c, o->o.variables, kSomeVariablesHelp)->required();
  // allow_extra_args(false) limits each --at to one value. Without it an option that takes a list
  // would also swallow the arguments after it, such as the run's path.
  c->add_option("--at", o->o.at,
                "the Fluid cell that contains this point (on a face between two: the one on the + side); several "
                "by --at again")
      ->type_name("X,Y,Z")
      ->allow_extra_args(false);
  c->add_option("--cell", o->o.cell,
                "the cell with these simulator indices (from 1, boundary layer included; not one of Walls); several "
                "by --cell again")
      ->type_name("I,J,K")
      ->allow_extra_args(false);
  c->add_option("--box", o->o.box, "the volume-weighted mean over the Fluid cells whose centres lie in this box")
      ->type_name("X0:X1,Y0:Y1,Z0:Z1");
  AddTimes(c, o->o.times);
  AddJobs(c, o->o.jobs, "threads reading time states");
  AddQuiet(c, o->o.quiet);
  c->footer(std::string("Columns: time, then one per variable in the order given (a vector: NAME_magnitude, NAME_X, "
                        "NAME_Y, NAME_Z), each named with its unit (P_g [Pa]); with several places one per variable "
                        "and place (P_g at 0 0.025 0 [Pa], P_g at cell 5 3 1 [Pa]), points first. Standard error "
                        "names the cell each place picked, its I,J,K and centre. "
                        "Coordinates are those of the mesh export writes; a planar run lies in z = 0. A cell's "
                        "centre is the mean of its corners. ") +
            kVolumeNote);
  Command command;
  command.app = c;
  command.jobs = &o->o.jobs;
  // Resolves the path in place, so the run callback opens the resolved one.
  command.before = [o] {
    ResolveRun(o->run);
    return false;
  };
  command.run = [o](const Plugin& plugin) {
    const Run run(plugin, o->run);
    MarkPhase("open");
    PrintSeries(run, o->o);
  };
  return command;
}

}  // namespace cli

}  // namespace mfixdb
