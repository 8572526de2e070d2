// mfixdb info: a short summary of each run given (run_info.h).

#include <memory>

#include "options.h"
#include "run_info.h"
#include "standard_output.h"

namespace mfixdb::cli {

Command AddInfo(CLI::App& app) {
  const auto runs = std::make_shared<std::vector<std::string>>();
  auto* c = app.add_subcommand("info", "a short summary of a run: blocks, variables, time states");
  AddRuns(c, *runs, "the restart files NAME.RES (or their folders)");
  Command command;
  command.app = c;
  command.run = [runs](const Plugin& plugin) {
    for (std::string& path : *runs) path = ResolveRunPath(path);
    for (size_t r = 0; r < runs->size(); ++r) {
      const Run run(plugin, (*runs)[r]);
      if (r > 0) PrintOut("\n");
      PrintInfo(plugin, run);
    }
    FlushOut();  // every write to standard output is checked, the last too
  };
  return command;
}

}  // namespace mfixdb::cli
