// mfixdb info: a short summary of each run given (run_info.h).

#include <memory>

#include "options.h"
#include "run_info.h"
#include "standard_output.h"

namespace mfixdb::cli {

Command AddInfo(CLI::App& app) {
  const auto runs = std::make_shared<std::vector<std::string>>();
  const auto names = std::make_shared<bool>(false);
  auto* c = app.add_subcommand("info", "a short summary of a run: blocks, variables, time states");
  AddRuns(c, *runs, "the restart files NAME.RES (or their folders)");
  // For the bash completion of --var: the variables' names, one a line;
  // not in the help.
  c->add_flag("--names", *names, "the variables' names, one a line")->group("");
  Command command;
  command.app = c;
  command.run = [runs, names](const Plugin& plugin) {
    for (std::string& path : *runs) path = ResolveRunPath(path);
    if (*names) {
      for (const std::string& path : *runs) {
        const Run run(plugin, path);
        for (const Variable& variable : run.variables()) PrintOut("%s\n", variable.name.c_str());
      }
      FlushOut();
      return;
    }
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
