// mfixdb stats: per time state and variable a summary over a block, read
// through the plug-in one time state at a time, as CSV or JSON on standard
// output.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "csv.h"
#include "failure.h"
#include "numbers.h"
#include "options.h"
#include "pool.h"
#include "progress.h"
#include "selection.h"
#include "series.h"
#include "standard_output.h"
#include "stats_rows.h"
#include "team.h"
#include "variables.h"

namespace mfixdb {

namespace {

// A number as CSV shows it: float precision is what the files hold.
std::string Number(double v) { return ShortestText(v); }

struct StatsOptions {
  std::vector<std::string> variables;  // empty: every variable
  std::string times;
  std::string block = "Fluid";
  bool json = false;
  unsigned jobs = 1;
  bool quiet = false;
  bool header = true;      // the CSV's header line
  bool runColumn = false;  // a first column (CSV) or field (JSON) naming the run
};

// One row per time state and part of a variable over a block (min, max,
// mean, volume-weighted mean, the finite cells' volume, NaN cells), as CSV or
// JSON on standard output; with `collect`, JSON rows are appended to it
// instead of printed (several runs make one array).
void PrintStats(const Run& run, const StatsOptions& options, nlohmann::json* collect) {
  const std::string command = "mfixdb stats";
  const std::vector<int> variables = VariablesInOrder(run, options.variables, command);
  const std::vector<int> states = SelectRunStates(run, options.times, command);
  const size_t b = BlockNamed(run, options.block, command);
  CellVolumes(run.blocks()[b], run.path());  // a block without volumes fails before any state is read

  using Row = StatsRow;
  std::vector<std::vector<Row>> rows(states.size());
  // Under mpirun every rank summarises its share of the states, and rank 0
  // prints them all.
  Team& team = Team::Get();
  std::vector<size_t> mine;
  for (size_t slot = 0; slot < states.size(); ++slot)
    if (team.Mine(slot)) mine.push_back(slot);
  Progress progress(std::filesystem::path(run.path()).filename().string(), "time states",
                    static_cast<int64_t>(mine.size()), options.quiet || team.rank() != 0);
  const PoolOutcome outcome = RunTasks(
      mine.size(), std::max(1u, options.jobs),
      [&](unsigned, size_t task) -> int64_t {
        const size_t slot = mine[task];
        rows[slot] = StateStats(run, variables, states[slot], b);
        return 1;
      },
      progress, run.path());
  progress.Finish(outcome.done, "");
  if (outcome.interrupted)
    throw Failure(kInterrupted, run.path() + ": stats interrupted after " + std::to_string(outcome.done) + " time states");
  team.Join();
  // The states every rank summarised (all of them, unless the run grew
  // between the ranks' openings).
  const size_t shown = team.Least(states.size());
  if (team.shared() && shown > 0) {
    std::vector<double> packed;
    for (size_t slot : mine) {
      if (slot >= shown) continue;
      for (const Row& row : rows[slot])
        packed.insert(packed.end(), {row.summary.min, row.summary.max, row.summary.mean, row.summary.volumeMean,
                                     row.summary.volume, static_cast<double>(row.summary.nanCells)});
    }
    const std::vector<std::vector<double>> all = team.GatherToRankZero(packed);
    if (team.rank() != 0) return;
    // Every rank has the same rows per state, named alike: rank 0's name them.
    const size_t perState = rows[0].size();
    for (size_t r = 1; r < all.size(); ++r) {
      size_t at = 0;
      for (size_t slot = r; slot < shown; slot += all.size())
        for (size_t k = 0; k < perState; ++k, at += 6) {
          const double* v = all[r].data() + at;
          rows[slot].push_back({rows[0][k].name, {v[0], v[1], v[2], v[3], v[4], static_cast<int64_t>(v[5])}});
        }
    }
  }

  // The unit of each row's values, by the row's name (NAME or NAME_X, ...).
  std::vector<std::string> rowUnits;
  for (int v : variables)
    rowUnits.insert(rowUnits.end(), PartsOf(run.variables()[v].vector).size(), run.UnitOf(run.variables()[v].name));
  const auto unitOf = [&](size_t k) { return k < rowUnits.size() ? rowUnits[k] : std::string(); };
  const std::string volumeUnit = VolumeUnit(run);
  if (options.json) {
    nlohmann::json out = nlohmann::json::array();
    for (size_t slot = 0; slot < shown; ++slot)
      for (size_t k = 0; k < rows[slot].size(); ++k) {
        const Row& row = rows[slot][k];
        nlohmann::json line = StatsRowJson(row);
        line["time"] = JsonNumber(StateTime(run, states[slot]));
        line["state"] = states[slot];
        line["block"] = options.block;
        const std::string unit = unitOf(k);
        line["units"] = {{"time", run.timeUnit()}, {"min", unit},         {"max", unit},
                         {"mean", unit},           {"volume_mean", unit}, {"volume", volumeUnit}};
        out.push_back(std::move(line));
        if (options.runColumn) out.back()["run"] = run.path();
      }
    if (collect != nullptr) {
      for (auto& row : out) collect->push_back(std::move(row));
      return;
    }
    PrintOut("%s\n", out.dump(2).c_str());
    return;
  }
  const auto quoted = [](std::string text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  // The units of time and volume in the header (those of the first run);
  // each row's unit, that of its variable, in a column of its own.
  if (options.header)
    PrintOut("%s%s,state,variable,min,max,mean,volume_mean,%s,nan_cells,unit\n", options.runColumn ? "run," : "",
             CsvField(ColumnHeader("time", run.timeUnit())).c_str(),
             CsvField(ColumnHeader("volume", volumeUnit)).c_str());
  const std::string runCell = options.runColumn ? quoted(run.path()) + "," : std::string();
  for (size_t slot = 0; slot < shown; ++slot)
    for (size_t k = 0; k < rows[slot].size(); ++k) {
      const Row& row = rows[slot][k];
      const std::string name = CsvField(row.name);
      PrintOut("%s%s,%d,%s,%s,%s,%s,%s,%s,%lld,%s\n", runCell.c_str(), Number(StateTime(run, states[slot])).c_str(),
                  states[slot], name.c_str(), Number(row.summary.min).c_str(), Number(row.summary.max).c_str(),
                  Number(row.summary.mean).c_str(), Number(row.summary.volumeMean).c_str(),
                  Number(row.summary.volume).c_str(), static_cast<long long>(row.summary.nanCells),
                  CsvField(unitOf(k)).c_str());
    }
}

}  // namespace

namespace cli {

Command AddStats(CLI::App& app) {
  struct Options {
    std::vector<std::string> runs;
    StatsOptions o;
    std::string format = "csv";
  };
  const auto o = std::make_shared<Options>();
  auto* c = app.add_subcommand(
      "stats", "per time state and variable over a block: min, max, mean, volume-weighted mean, NaN cells");
  AddRuns(c, o->runs, "the restart files NAME.RES (or their folders); with several, a first column names the run");
  AddVariables(c, o->o.variables, kVariablesHelp);
  AddTimes(c, o->o.times);
  c->add_option("--block", o->o.block, "the block: Fluid, Inlet, Outlet or Walls")->type_name("NAME")->capture_default_str();
  c->add_option("--format", o->format, "csv or json")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
  AddJobs(c, o->o.jobs, "threads reading time states");
  AddQuiet(c, o->o.quiet);
  c->footer(std::string("One row per time state and variable, the variables in the order given; a vector gives four "
                        "rows: NAME_magnitude, NAME_X, NAME_Y, NAME_Z. NaN cells are counted and left out of the "
                        "rest; volume is that of the finite cells. The CSV's last column, unit, is that of min, max, "
                        "mean and volume_mean; its header names the units of time and volume (m^3, cm^3; m^2 per unit "
                        "depth in a planar run); JSON rows have units for each field. mfixdb plot --csv draws the "
                        "CSV straight: --x time --y mean, a line per variable. ") + kVolumeNote);
  Command command;
  command.app = c;
  command.everyRank = true;
  command.jobs = &o->o.jobs;
  command.run = [o](const Plugin& plugin) {
    o->o.json = o->format == "json";
    for (std::string& path : o->runs) path = ResolveRunPath(path);
    const bool several = o->runs.size() > 1;
    nlohmann::json rows = nlohmann::json::array();
    for (size_t r = 0; r < o->runs.size(); ++r) {
      const Run run(plugin, o->runs[r]);
      o->o.header = r == 0;
      o->o.runColumn = several;
      PrintStats(run, o->o, o->o.json && several ? &rows : nullptr);
    }
    if (o->o.json && several && Team::Get().rank() == 0) PrintOut("%s\n", rows.dump(2).c_str());
    FlushOut();  // every write to standard output is checked, the last too
  };
  return command;
}

}  // namespace cli

}  // namespace mfixdb
