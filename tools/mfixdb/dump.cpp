// mfixdb dump: everything the plug-in says about a run, as JSON.

#include <nlohmann/json.hpp>

#include "commands.h"
#include "standard_output.h"

namespace mfixdb {

void PrintDump(const Plugin& plugin, const Run& run) {
  using json = nlohmann::ordered_json;
  json blocks = json::array();
  for (const auto& block : run.blocks())
    blocks.push_back({{"name", block.name},
                      {"cells", block.cells},
                      {"points", block.UsedPoints()},
                      {"cell_indices", block.HasCellIndices()}});
  json variables = json::array();
  for (const auto& var : run.variables())
    variables.push_back({{"name", var.name}, {"type", var.vector ? "vector" : "scalar"}});
  json out;
  out["file"] = run.path();
  out["format"] = run.formatName();
  out["plugin"] = {{"name", plugin.name()},
                   {"version", plugin.version()},
                   {"id", plugin.id()},
                   {"extensions", plugin.extensions()},
                   {"host_version", plugin.hostVersion()},
                   {"path", plugin.path()}};
  out["mesh"] = run.meshName();
  out["mesh_points"] = run.meshPoints();
  out["block_points"] = "the points each block's cells use, as export writes them";
  out["blocks"] = blocks;
  out["variables"] = variables;
  out["timestep_count"] = run.timestepCount();
  out["complete_timestep_count"] = run.completeStates();
  out["times"] = run.times();
  PrintOut("%s\n", out.dump(2).c_str());
}

}  // namespace mfixdb
