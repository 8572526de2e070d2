// mfixdb bed: the bed height per time state.

#include "options.h"
#include "bed_signals.h"
#include "table_output.h"

namespace mfixdb {

// The analyses' shared options (options.h).
using cli::AddBedCommonOptions;
using cli::BedCommandOptions;
using cli::TakeCommonOptions;
using cli::kPlaneHelp;

namespace {

// Holds what the command line sets until RunBed reads it. AddBedCommand binds options to its
// fields by reference, so it has to outlive parsing, which its namespace scope ensures.
struct BedOptions {
  BedCommandOptions common;
  BedRequest request;
} bed;

}  // namespace

CLI::App* AddBedCommand(CLI::App& app, std::string& runPath) {
  auto* c = app.add_subcommand("bed", "the bed height per time state, where the plane mean of EP_g crosses a threshold");
  c->add_option("RUN", runPath, "the restart file NAME.RES")->required()->type_name("");
  // capture_default_str reads the field at this call, so the help shows the initial value
  // BedRequest gives it.
  c->add_option("--threshold", bed.request.threshold, "the voidage the bed's surface is taken at")
      ->type_name("EP_G")
      ->capture_default_str();
  c->add_option("--along", bed.request.along, "the axis up the bed")->type_name("AXIS")->capture_default_str();
  AddBedCommonOptions(c, bed.common);
  c->footer(std::string("Columns: time, height. The height: going up the axis, the highest position where the plane "
                        "mean of EP_g crosses the threshold from below to above, linearly interpolated between the two "
                        "layers' centres. No layer below the threshold: the Fluid's lower face (0 in the usual frame), "
                        "with a line; the top layer below it: the Fluid's upper face, with a line. Summary: mean, "
                        "standard deviation, minimum, maximum, the first state's height and the expansion, mean over "
                        "the first state's height.\n") +
            kPlaneHelp);
  return c;
}

void RunBed(const Run& run) {
  const std::string command = "mfixdb bed";
  // The shared options are applied to a copy, so the parsed request stays as the command line left
  // it.
  BedRequest r = bed.request;
  TakeCommonOptions(run, bed.common, command, r);
  // Only the exact text json selects JSON; any other format passes false.
  PrintTable(BedHeight(run, r), bed.common.format == "json", command);
}

}  // namespace mfixdb

namespace mfixdb::cli {

Command AddBed(CLI::App& app) {
  // The RUN option keeps a reference to this string and fills it during parsing, after this
  // function has returned, so it lives on the heap and its shared pointer goes with the command.
  const auto path = std::make_shared<std::string>();
  return BedCommand(AddBedCommand(app, *path), path, RunBed, &bed.common.jobs);
}

}  // namespace mfixdb::cli
