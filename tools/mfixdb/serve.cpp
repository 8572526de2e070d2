// mfixdb serve: runs in a browser (serve/).

#include <memory>

#include "options.h"
#include "serve.h"

namespace mfixdb::cli {

// Declares the serve subcommand, whose options CLI11 fills in and whose run callback hands them
// whole to Serve.
Command AddServe(CLI::App& app) {
  // Held by shared_ptr because parsing writes into it and the run callback reads it after this
  // function has returned.
  const auto o = std::make_shared<ServeOptions>();
  auto* c = app.add_subcommand(
      "serve", "shows runs in a browser: slices, the cell under the pointer, its time series, statistics; for a "
               "node without a desktop, through ssh -L");
  AddRuns(c, o->runs, "restart files NAME.RES, or folders of them (a picker chooses)");
  // The check accepts 0 to 65535, the full range of TCP ports, with 0 left in as the request for
  // any free one.
  c->add_option("--port", o->port, "the port (0: any free one; default the first free from 8050)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  c->add_option("--bind", o->bind, "the address to listen on; another than the loopback gets a warning")
      ->type_name("ADDRESS")
      ->capture_default_str();
  c->add_flag("--follow", o->follow, "new time states appear in the page while the simulator writes them");
  c->footer(
      "Standard output gets the URL to open, with a token every request needs; it is in no other place.\n"
      "From a desktop:  ssh -N -L 8050:127.0.0.1:8050 NODE, then open the URL. Ctrl-C stops the server.");
  Command command;
  command.app = c;
  command.run = [o](const Plugin& plugin) { Serve(plugin, *o); };  // opens its runs itself, when they are asked for
  return command;
}

}  // namespace mfixdb::cli
