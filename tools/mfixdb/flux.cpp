// mfixdb flux: the mass flux of a phase through a plane per time state.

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

// Registers the flux subcommand and, once a run is open, computes the mass flux through a plane
// and prints it as a table. The static object flux carries the settings between the two stages:
// AddFluxCommand binds its fields to options, and RunFlux reads them after parsing. AddFlux packs
// both functions, the path string and the address of the job count into the Command it returns.
struct FluxOptions {
  BedCommandOptions common;
  FluxRequest request;
} flux;

}  // namespace

CLI::App* AddFluxCommand(CLI::App& app, std::string& runPath) {
  auto* c = app.add_subcommand("flux", "the mass flux of a phase through a plane per time state: upward, downward, "
                                       "net, per unit area");
  c->add_option("RUN", runPath, "the restart file NAME.RES")->required()->type_name("");
  c->add_option("--at", flux.request.at, "the plane, AXIS=V: the flux goes through the upper face of its layer")
      ->required()
      ->type_name("AXIS=V");
  // The text is not checked here, so a wrong phase name passes the parser and reaches SolidsFlux
  // through the request.
  c->add_option("--phase", flux.request.phase, "g (the gas: a volume flux) or s1, s2, ... (a solids phase)")
      ->type_name("PHASE")
      ->capture_default_str();
  AddBedCommonOptions(c, flux.common);
  c->footer(std::string("Columns: time, upward, downward (both >= 0), net = upward - downward, per unit area of the "
                        "faces used. The flux goes through the upper face of the layer holding V, where the simulator "
                        "stores the layer's velocity along the axis (U on a cell's east face, V on its north face, W on "
                        "its top face): sum(rho*v*A) over the columns whose cells on both sides are Fluid, divided by "
                        "their area. rho: ROP_s_m for solids phase m, the mean of the two cells beside the face; the "
                        "result files hold no gas density, so the gas gives the volume flux sum(EP_g*v*A), EP_g "
                        "likewise. Summary: time means and standard deviations, the standard error of the net mean; for "
                        "the gas, the deck's inflow BC_EP_G*BC_V_G.\n") +
            kPlaneHelp);
  return c;
}

// Fills a local copy of the request, so the static one stays as parsed. The shared options are
// merged before SolidsFlux sees the request; the output format is read from flux.common directly.
void RunFlux(const Run& run) {
  const std::string command = "mfixdb flux";
  FluxRequest r = flux.request;
  TakeCommonOptions(run, flux.common, command, r);
  PrintTable(SolidsFlux(run, r), flux.common.format == "json", command);
}

}  // namespace mfixdb

namespace mfixdb::cli {

// The path string is shared because the parser writes to it only after this function has returned;
// the job count needs no such care, as flux lives as long as the program.
Command AddFlux(CLI::App& app) {
  const auto path = std::make_shared<std::string>();
  return BedCommand(AddFluxCommand(app, *path), path, RunFlux, &flux.common.jobs);
}

}  // namespace mfixdb::cli
