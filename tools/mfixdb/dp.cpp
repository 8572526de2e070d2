// mfixdb dp: the pressure drop between two planes per time state, or its
// spectrum.

#include <algorithm>

#include "options.h"
#include "bed_signals.h"
#include "selection.h"
#include "failure.h"
#include "phases.h"
#include "pool.h"
#include "table_output.h"

namespace mfixdb {

// The analyses' shared options (options.h).
using cli::AddBedCommonOptions;
using cli::BedCommandOptions;
using cli::TakeCommonOptions;
using cli::kPlaneHelp;

namespace {

// Registers the dp subcommand, then turns its parsed options into a request, computes the pressure
// drop of an opened run and prints it. The static object dp links the two halves: AddDpCommand
// binds its fields to options, parsing fills them, and RunDp reads them, so RunDp may only run
// once parsing is over. AddDp joins both into one Command, together with the string that receives
// the restart file's path.
struct DpOptions {
  BedCommandOptions common;
  DpRequest request;
} dp;

}  // namespace

CLI::App* AddDpCommand(CLI::App& app, std::string& runPath) {
  auto* c = app.add_subcommand("dp", "the pressure drop between two planes per time state (or its spectrum), with the "
                                     "weight of the solids between them");
  c->add_option("RUN", runPath, "the restart file NAME.RES")->required()->type_name("");
  c->add_option("--from", dp.request.from, "the first plane, AXIS=V (y=0.05)")->required()->type_name("AXIS=V");
  c->add_option("--to", dp.request.to, "the second plane, on the same axis")->required()->type_name("AXIS=V");
  // capture_default_str copies the value the field holds at this moment into the help, so the
  // default has to be in DpRequest before this line runs.
  c->add_option("--var", dp.request.variable, "the pressure variable")->type_name("NAME")->capture_default_str();
  c->add_flag("--psd", dp.request.psd,
              "the power spectral density of the drop instead (Welch's method with scipy.signal.welch's defaults: Hann "
              "window, segments of min(256, n) states, half overlap, mean removed per segment, density scaling, "
              "one-sided); the states must be evenly spaced in time (to 1e-6 relative)");
  c->add_flag("--resample", dp.request.resample,
              "with --psd: the drop linearly interpolated onto as many evenly spaced times over the same span (for "
              "runs whose states are not evenly spaced, as the simulator's are not)");
  // A flag bound straight to weight would set it to true when given, so a callback clears it
  // instead; without the flag the field keeps its initial value.
  c->add_flag("--no-weight", [](int64_t) { dp.request.weight = false; },
              "no weight of the solids between the planes: only the two layers are read");
  AddBedCommonOptions(c, dp.common);
  // The std::string around the literals makes the + below a string concatenation.
  c->footer(std::string("Columns: time, dp = mean(--from) - mean(--to); with --psd: frequency, density. The summary (on "
                        "standard error, or in the JSON): states used, mean, population standard deviation, minimum, "
                        "maximum; the weight of the solids between the two layers' centres per unit area, g*sum(ROP_s_m*V)/A "
                        "over the Fluid cells between them (the end layers half, every solids phase, A the mean Fluid "
                        "area of the two layers; unknown when the run holds no ROP_s), the mean drop over it, and the "
                        "weight the deck's initial conditions put there; with --psd the dominant frequency (the largest "
                        "density above 0 Hz), the Nyquist frequency and the resolution.\n") +
            kPlaneHelp);
  return c;
}

// Works on a copy of the request, so whatever TakeCommonOptions changes in it leaves the parsed
// options as they were. That call precedes PressureDrop because the shared options are kept apart,
// in dp.common.
void RunDp(const Run& run) {
  const std::string command = "mfixdb dp";
  DpRequest r = dp.request;
  TakeCommonOptions(run, dp.common, command, r);
  PrintTable(PressureDrop(run, r), dp.common.format == "json", command);
}

}  // namespace mfixdb

namespace mfixdb::cli {

// The RUN option keeps a reference to the string, and parsing happens after this function has
// returned, so the string lives on the heap and BedCommand receives the shared pointer. The
// address of jobs is passed, not its value, because nothing is parsed yet.
Command AddDp(CLI::App& app) {
  const auto path = std::make_shared<std::string>();
  return BedCommand(AddDpCommand(app, *path), path, RunDp, &dp.common.jobs);
}

}  // namespace mfixdb::cli
