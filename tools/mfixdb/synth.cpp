// mfixdb synth: writes a synthetic run (see bubbling_bed.h).

#include <memory>

#include "bubbling_bed.h"
#include "options.h"
#include "standard_output.h"

namespace mfixdb::cli {

namespace {

constexpr const char* kCellsHelp =
    "interior cells I x J x K, the boundary cells around them not counted (a 24x48x1 bed is written as 26 x 50 x 1 "
    "cells); K = 1 (or IxJ) is a 2-D run. In a cylinder I is radial, J axial, K angular";

}  // namespace

// Binds the command line to a SynthOptions that the parser fills in; the work itself waits in the
// before callback, which reads the values only when it is called.
Command AddSynth(CLI::App& app) {
  // CLI11 keeps references to these fields, so they must outlive this function. The callback's
  // copy of the pointer is what keeps them alive, so the returned Command must last through
  // parsing.
  const auto o = std::make_shared<SynthOptions>();
  auto* c = app.add_subcommand("synth", "writes a synthetic run: a bubbling fluidised bed whose bubbles rise with time");
  c->add_option("OUT", o->out, "the restart file to write, NAME.RES; NAME.SP1 .. NAME.SPB go beside it")
      ->required()
      ->type_name("");
  // capture_default_str copies the field's present value into the help, so defaults must be set
  // before this call.
  c->add_option("--format-version", o->versionText, "the MFIX format's version line of the restart file")
      ->type_name("TEXT")
      ->capture_default_str();
  c->add_option("--cells", o->cells, kCellsHelp)->type_name("IxJxK")->capture_default_str();
  c->add_flag("--cylindrical", o->cylindrical, "a cylinder (radius 0.25 m) instead of a box");
  c->add_option("--solids", o->solids, "solids phases")->type_name("N")->capture_default_str();
  // The comma splits 3,2 into gas 3 and first solids phase 2. Without allow_extra_args(false), a
  // list option would also take the arguments after it, such as OUT in "--species 3,2 OUT".
  c->add_option("--species", o->species, "species counts, gas first, then each solids phase (e.g. 3,2); missing counts are 1")
      ->type_name("G,S1,..")
      ->delimiter(',')
      ->allow_extra_args(false);
  c->add_option("--times", o->times, "time states")->type_name("N")->capture_default_str();
  c->add_option("--dt", o->dt, "seconds between time states")->type_name("SECONDS")->capture_default_str();
  c->add_option("--scalars", o->scalars, "user scalars (version 1.3 on)")->type_name("N");
  c->add_option("--reactions", o->reactions, "reaction rates (version 1.5 on)")->type_name("N");
  c->add_flag("--turbulence", o->turbulence, "k-epsilon fields (version 1.5999 on)");
  c->add_flag("--no-units", o->noUnits, "name no units in the restart file (else SI, the units of the bed's values)");
  c->add_flag("--quiet,-q", o->quiet, "print nothing");
  c->footer(
      "The column is 0.25 m across with square cells. The bed of voidage 0.4 fills its lower 55 %; bubbles form at\n"
      "the inlet (bottom row, flag 20), rise and burst at the surface; the outlet is the top row (flag 11) and the\n"
      "walls are the side columns (flag 100). A cylinder is a full ring whose first and last angular layers are\n"
      "cyclic (flag 106).");
  Command command;
  command.app = c;
  command.before = [o] {  // needs no plug-in
    const std::string said = Synthesize(*o);
    // Quiet drops only the message, as the run has been synthesized by now.
    if (!o->quiet) PrintOut("%s\n", said.c_str());
    return true;
  };
  return command;
}

}  // namespace mfixdb::cli
