// mfixdb dump: everything the plug-in says about a run, as JSON.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "options.h"
#include "phases.h"
#include "run.h"
#include "describe.h"
#include "numbers.h"
#include "standard_output.h"

namespace mfixdb {

namespace {

// Collects what the plug-in and an opened run report into one JSON document and prints it on
// standard output. PrintDump builds the document in memory, section by section, and prints it in a
// single step at the end, so an exception on the way leaves no half-written JSON. The ordered JSON
// type keeps keys in the order they are assigned, which makes the order of the statements the
// order of the output. AddDump registers the subcommand and supplies the steps that resolve the
// path, open the run and call PrintDump.
void PrintDump(const Plugin& plugin, const Run& run) {
  using json = nlohmann::ordered_json;
  // Starts as an explicit array so that a run without blocks prints [] and not null, which is what
  // an untouched json value would give.
  json blocks = json::array();
  for (const auto& block : run.blocks())
    blocks.push_back({{"name", block.name},
                      {"cells", block.cells},
                      {"points", block.UsedPoints()},
                      {"cell_indices", block.HasCellIndices()}});
  json variables = json::array();
  // A unit, or null where none is known.
  const auto unit = [](const std::string& text) { return text.empty() ? json(nullptr) : json(text); };
  // A mass fraction's species as the deck names it, or null.
  for (const auto& var : run.variables())
    variables.push_back({{"name", var.name},
                         {"type", var.vector ? "vector" : "scalar"},
                         {"unit", unit(run.UnitOf(var.name))},
                         {"species", var.species.empty() ? json(nullptr) : json(var.species)}});
  json out;
  out["file"] = run.path();
  out["format"] = run.formatName();
  out["plugin"] = {{"name", plugin.name()},
                   {"version", plugin.version()},
                   {"id", plugin.id()},
                   {"extensions", plugin.extensions()},
                   {"host_version", plugin.hostVersion()},
                   {"path", plugin.path()}};
  // The whole frame section is left out, not set to null, when the run has no facts; a reader of
  // the output must allow for the missing key. The same holds for lattice below, when its summary
  // is not known.
  if (run.facts()) {
    json frame;
    frame["origin"] = run.Fact("Frame");
    frame["input_deck"] = run.Fact("InputDeck");
    frame["first_interior_faces"] = run.FactValues("Minimum");
    // Only the first value is used, and an empty list leaves the key out, which also keeps
    // inner[0] within bounds.
    if (const std::vector<double> inner = run.FactValues("InnerRadius"); !inner.empty()) frame["inner_radius"] = inner[0];
    out["frame"] = frame;
  }
  out["units"] = {{"system", unit(run.units())},
                  {"source", run.unitsSource()},
                  {"length", unit(run.lengthUnit())},
                  {"time", unit(run.timeUnit())}};
  out["version_line"] = run.Fact("VersionLine");
  if (const LatticeSummary s = SummarizeLattice(run); s.known) {
    json lattice;
    lattice["coordinate_system"] = s.coordinates;
    lattice["planar"] = s.planar;
    lattice["cells"] = {s.cells[0], s.cells[1], s.cells[2]};
    lattice["interior_cells"] = {s.interior[0], s.interior[1], s.interior[2]};
    // An object from the start, so that a lattice without axes prints {} and not null.
    json axes = json::object();
    for (const AxisSummary& a : s.axes) {
      json axis;
      axis["unit"] = a.unit.empty() ? json(nullptr) : json(a.unit);
      // Tests whether a lower bound is present, not its value, so a bound of 0 counts: 0 and 0.5
      // print as [0.0, 0.5]. The upper bound is dereferenced on the strength of the lower one, so
      // both have to be set together; the widths below follow the same rule.
      axis["fluid"] = a.fluidLo ? json{ShortestValue(*a.fluidLo), ShortestValue(*a.fluidHi)} : json(nullptr);
      axis["cell_widths"] = a.widthLo ? json{ShortestValue(*a.widthLo), ShortestValue(*a.widthHi)} : json(nullptr);
      axes[a.name] = axis;
    }
    lattice["axes"] = axes;
    out["lattice"] = lattice;
  }
  json files = json::array();
  for (const ResultFileSummary& f : SummarizeResultFiles(run))
    files.push_back({{"name", f.name},
                     {"records", f.records},
                     {"first_time", ShortestValue(f.first)},
                     {"last_time", ShortestValue(f.last)},
                     {"interval", f.interval ? json(ShortestValue(*f.interval)) : json(nullptr)}});
  out["result_files"] = files;
  out["mesh"] = run.meshName();
  out["mesh_points"] = run.meshPoints();
  out["block_points"] = "the points each block's cells use, as export writes them";
  out["blocks"] = blocks;
  out["variables"] = variables;
  // Both counts are given because they can differ: a run that is still growing may hold states
  // past its complete ones.
  out["timestep_count"] = run.timestepCount();
  out["complete_timestep_count"] = run.completeStates();
  std::vector<double> times;
  for (double t : run.times()) times.push_back(ShortestValue(t));
  out["times"] = times;
  // The text goes through "%s" so that a percent sign in a name or path is not taken as a format.
  PrintOut("%s\n", out.dump(2).c_str());
}

}  // namespace

namespace cli {

Command AddDump(CLI::App& app) {
  const auto path = std::make_shared<std::string>();
  auto* c = app.add_subcommand("dump", "everything the plug-in says about a run, as JSON on standard output");
  AddRun(c, *path);
  Command command;
  command.app = c;
  // Runs ahead of the run step below, which opens the same string. Both lambdas hold the shared
  // pointer by value, which keeps the string alive after AddDump returns.
  command.before = [path] {
    ResolveRun(*path);
    return false;
  };
  command.run = [path](const Plugin& plugin) {
    const Run run(plugin, *path);
    MarkPhase("open");
    PrintDump(plugin, run);
  };
  return command;
}

}  // namespace cli

}  // namespace mfixdb
