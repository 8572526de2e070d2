// mfixdb profile: the time-averaged profile of a variable along an axis.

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

// One object with static storage holds the parsed options: CLI11 keeps references to its fields
// from registration until parsing, and RunProfile reads them afterwards, so it must outlive both.
struct ProfileOptions {
  BedCommandOptions common;
  ProfileRequest request;
} profile;

}  // namespace

// Binds the options without reading them; the values arrive when the app parses. `runPath` is held
// by reference, so the caller must keep that string alive until then.
CLI::App* AddProfileCommand(CLI::App& app, std::string& runPath) {
  auto* c = app.add_subcommand("profile", "the time-averaged profile of a variable along an axis: per layer the mean "
                                          "over the states of its plane mean, and their standard deviation");
  c->add_option("RUN", runPath, "the restart file NAME.RES")->required()->type_name("");
  c->add_option("--var", profile.request.variable, "the variable (a scalar: V_s_1 for the solids' axial velocity)")
      ->required()
      ->type_name("NAME");
  c->add_option("--along", profile.request.along, "the axis")->required()->type_name("AXIS");
  // Not required, unlike --var and --along: without it request.at keeps its initial value.
  c->add_option("--at", profile.request.at,
                "only the cells of the line or sheet these planes across other axes pick (x=0.05, z=0.02)")
      ->type_name("AXIS2=V");
  AddBedCommonOptions(c, profile.common);
  c->footer(std::string("Columns: position (the layer's centre), I, J or K of the layer, mean, std (population, over "
                        "the states), cells (of the layer used). --along r in a cylinder averages over the angle. "
                        "Velocities are the simulator's staggered values, on the cell's upper face along their "
                        "component, averaged as they are stored.\n") +
            kPlaneHelp);
  return c;
}

// Runs after parsing. It works on a copy of the request, so what TakeCommonOptions fills in from
// the run does not alter the parsed options.
void RunProfile(const Run& run) {
  const std::string command = "mfixdb profile";
  ProfileRequest r = profile.request;
  TakeCommonOptions(run, profile.common, command, r);
  // Only the exact text "json" selects JSON here; any other format value passes false.
  PrintTable(Profile(run, r), profile.common.format == "json", command);
}

}  // namespace mfixdb

namespace mfixdb::cli {

// The path string lives on the heap because the option's reference to it outlasts this call; the
// shared pointer handed to BedCommand refers to that same string.
Command AddProfile(CLI::App& app) {
  const auto path = std::make_shared<std::string>();
  return BedCommand(AddProfileCommand(app, *path), path, RunProfile, &profile.common.jobs);
}

}  // namespace mfixdb::cli
