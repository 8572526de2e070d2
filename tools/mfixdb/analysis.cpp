// mfixdb stats and series: numbers from a run's arrays, read through the
// plug-in one time state at a time, printed on standard output.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "numbers.h"
#include "csv.h"
#include "export_selection.h"
#include "pool.h"
#include "progress.h"
#include "series.h"
#include "standard_output.h"
#include "statistics.h"
#include "team.h"

namespace mfixdb {

namespace {

// A number as CSV shows it: float precision is what the files hold.
std::string Number(double v) { return ShortestText(v); }

// JSON has no way to write NaN or infinity, so a value that is not finite goes out as null and the
// output stays valid JSON.
nlohmann::json JsonNumber(double v) {
  return std::isfinite(v) ? nlohmann::json(ShortestValue(v)) : nlohmann::json(nullptr);
}

// The states chosen, refusing a run without any.
std::vector<int> States(const Run& run, const std::string& times, const std::string& command) {
  // A negative first entry is read as a run without time states. front() needs a list that is not
  // empty, so this relies on SelectStates returning at least one entry.
  std::vector<int> states = SelectStates(times, run.timestepCount(), command);
  if (states.front() < 0) throw Failure(kBadUsage, command + ": " + run.path() + " has no time states");
  return states;
}

// Leading spaces are skipped, then the number must reach the very end of the text: " 2" parses, "2
// ", "2x" and an empty piece do not. from_chars also refuses a leading plus, and takes "nan" and
// "inf" for floating types, which the isfinite test turns away. `value` may be changed even when
// the result is false.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && (!std::is_floating_point_v<T> || std::isfinite(value));
}

// "A,B,C" split at commas into exactly `count` numbers.
template <typename T>
bool ParseList(const std::string& text, size_t count, char separator, std::vector<T>& out) {
  // `out` is refilled from scratch and may hold a partial list when the result is false, so
  // callers use it only on success.
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    T value{};
    if (!ParseNumber(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start),
                     value))
      return false;
    out.push_back(value);
    if (end == std::string::npos) break;
    // After a trailing separator `start` equals the text's length and the next piece is empty, so
    // "1,2,3," fails in ParseNumber and is not taken as three numbers.
    start = end + 1;
  }
  return out.size() == count;
}

SeriesPlace PlaceOf(const SeriesOptions& o, const std::string& command) {
  // Each test adds 0 or 1, so the sum counts the options given. None (0) and two at once (2) are
  // refused alike, and the branches below can rely on exactly one being set.
  const int given = !o.at.empty() + !o.cell.empty() + !o.box.empty();
  if (given != 1) throw Failure(kBadUsage, command + ": give one of --at, --cell and --box");
  SeriesPlace place;
  if (!o.at.empty()) {
    std::vector<double> p;
    if (!ParseList(o.at, 3, ',', p)) throw Failure(kBadUsage, command + ": --at \"" + o.at + "\": expected X,Y,Z");
    place.kind = SeriesPlace::Kind::Point;
    std::copy(p.begin(), p.end(), place.point.begin());
  } else if (!o.cell.empty()) {
    std::vector<int> c;
    if (!ParseList(o.cell, 3, ',', c))
      throw Failure(kBadUsage, command + ": --cell \"" + o.cell + "\": expected I,J,K (from 1)");
    place.kind = SeriesPlace::Kind::Cell;
    // The indices are kept as typed, counted from 1; only their number and their being integers
    // are checked here.
    std::copy(c.begin(), c.end(), place.ijk.begin());
  } else {
    std::vector<std::string> axes;
    size_t start = 0;
    for (size_t comma; (comma = o.box.find(',', start)) != std::string::npos; start = comma + 1)
      axes.push_back(o.box.substr(start, comma - start));
    // The loop takes the pieces that end in a comma, and this adds the rest: "0:1,0:2,0:3" gives
    // two from the loop and "0:3" here.
    axes.push_back(o.box.substr(start));
    bool ok = axes.size() == 3;
    // `ok` starts false unless there are three axes, so the body is not entered with a wrong count
    // and `a` stays below 3 when lo and hi are written. Equal bounds such as 1:1 pass.
    for (size_t a = 0; a < axes.size() && ok; ++a) {
      std::vector<double> range;
      ok = ParseList(axes[a], 2, ':', range) && range[0] <= range[1];
      if (ok) {
        place.lo[a] = range[0];
        place.hi[a] = range[1];
      }
    }
    if (!ok) throw Failure(kBadUsage, command + ": --box \"" + o.box + "\": expected X0:X1,Y0:Y1,Z0:Z1 (X0 <= X1, ...)");
    place.kind = SeriesPlace::Kind::Box;
  }
  return place;
}

}  // namespace

// Gives one row per part of each variable, in the order of `variables`. Rows and inputs are pushed
// in pairs, so summary i belongs to row i; a change that adds to one must add to the other.
std::vector<StatsRow> StateStats(const Run& run, const std::vector<int>& variables, int state, size_t b) {
  const Block& block = run.blocks()[b];
  const double* volumes = CellVolumes(block, run.path());
  // Every variable of the state, then one pass over the cells for all.
  std::vector<StatsRow> rows;
  // Holds the fetched arrays until SummarizeAll has run, because `inputs` has only raw pointers
  // into their memory.
  std::vector<vtkSmartPointer<vtkDataArray>> arrays;
  std::vector<SummaryInput> inputs;
  for (int v : variables) {
    const Variable& var = run.variables()[v];
    arrays.push_back(FetchValues(run, var, state, b));
    const float* data = static_cast<const float*>(arrays.back()->GetVoidPointer(0));
    for (Part part : PartsOf(var.vector)) {
      rows.push_back({PartName(var.name, part), {}});
      inputs.push_back({data, part});
    }
  }
  const std::vector<Summary> summaries = SummarizeAll(inputs, static_cast<size_t>(block.cells), volumes);
  for (size_t i = 0; i < summaries.size(); ++i) rows[i].summary = summaries[i];
  return rows;
}

// Workers fill one entry of `rows` per state, rank 0 adds the other ranks' entries, and the rows
// are then printed in state order as JSON or CSV. `collect` matters only with JSON: the rows are
// appended to it and nothing is printed.
void PrintStats(const Run& run, const StatsOptions& options, nlohmann::json* collect) {
  const std::string command = "mfixdb stats";
  const std::vector<int> variables = SelectVariables(run, options.variables, command);
  const std::vector<int> states = States(run, options.times, command);
  const auto blockIt = std::find_if(run.blocks().begin(), run.blocks().end(),
                                    [&](const Block& b) { return b.name == options.block; });
  if (blockIt == run.blocks().end())
    throw Failure(kBadUsage, command + ": " + run.path() + " has no block " + options.block);
  const size_t b = static_cast<size_t>(blockIt - run.blocks().begin());
  CellVolumes(*blockIt, run.path());  // a block without volumes fails before any state is read

  using Row = StatsRow;
  // Sized before the workers start. Each task writes only its own state's entry, so no lock is
  // needed and the order of output does not depend on which worker finishes first.
  std::vector<std::vector<Row>> rows(states.size());
  // Under mpirun every rank summarises its share of the states, and rank 0
  // prints them all.
  Team& team = Team::Get();
  // Maps this rank's task numbers to places in `states`. With 2 ranks and 5 states, rank 1 has
  // places 1 and 3, so its task 1 is place 3.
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
      // Rank 0 unpacks only places below `shown`, so the sender must leave the same ones out.
      if (slot >= shown) continue;
      // Six doubles per row, in the order the unpacking below reads them as v[0] to v[5]. The NaN
      // count travels as a double, exact up to 2^53.
      for (const Row& row : rows[slot])
        packed.insert(packed.end(), {row.summary.min, row.summary.max, row.summary.mean, row.summary.volumeMean,
                                     row.summary.volume, static_cast<double>(row.summary.nanCells)});
    }
    const std::vector<std::vector<double>> all = team.GatherToRankZero(packed);
    // Comes after the gather, since every rank has to take part in that; from here on only rank 0
    // continues.
    if (team.rank() != 0) return;
    // Every rank has the same rows per state, named alike: rank 0's name them.
    const size_t perState = rows[0].size();
    for (size_t r = 1; r < all.size(); ++r) {
      // `at` walks through rank r's doubles. With 3 ranks, 7 states and 2 rows per state, rank 1
      // sent places 1 and 4, and the second row of place 4 starts at double 18.
      size_t at = 0;
      for (size_t slot = r; slot < shown; slot += all.size())
        for (size_t k = 0; k < perState; ++k, at += 6) {
          const double* v = all[r].data() + at;
          rows[slot].push_back({rows[0][k].name, {v[0], v[1], v[2], v[3], v[4], static_cast<int64_t>(v[5])}});
        }
    }
  }

  if (options.json) {
    nlohmann::json out = nlohmann::json::array();
    for (size_t slot = 0; slot < shown; ++slot)
      for (const Row& row : rows[slot]) {
        out.push_back({{"time", JsonNumber(StateTime(run, states[slot]))},
                       {"state", states[slot]},
                       {"variable", row.name},
                       {"block", options.block},
                       {"min", JsonNumber(row.summary.min)},
                       {"max", JsonNumber(row.summary.max)},
                       {"mean", JsonNumber(row.summary.mean)},
                       {"volume_mean", JsonNumber(row.summary.volumeMean)},
                       {"volume", JsonNumber(row.summary.volume)},
                       {"nan_cells", row.summary.nanCells}});
        // The default json object sorts its keys, so "run" is printed between "nan_cells" and
        // "state" although it is added last.
        if (options.runColumn) out.back()["run"] = run.path();
      }
    if (collect != nullptr) {
      for (auto& row : out) collect->push_back(std::move(row));
      return;
    }
    PrintOut("%s\n", out.dump(2).c_str());
    return;
  }
  // A text with a comma, quote or line break is wrapped in quotes and its own quotes are doubled:
  // a"b becomes "a""b". Other text is returned unchanged.
  const auto quoted = [](std::string text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  if (options.header)
    PrintOut("%stime,state,variable,min,max,mean,volume_mean,volume,nan_cells\n", options.runColumn ? "run," : "");
  // Includes its own comma, so without the run column it is empty and the row starts at the time,
  // matching the header.
  const std::string runCell = options.runColumn ? quoted(run.path()) + "," : std::string();
  for (size_t slot = 0; slot < shown; ++slot)
    for (const Row& row : rows[slot]) {
      const std::string name = CsvField(row.name);
      PrintOut("%s%s,%d,%s,%s,%s,%s,%s,%s,%lld\n", runCell.c_str(), Number(StateTime(run, states[slot])).c_str(), states[slot],
                  name.c_str(), Number(row.summary.min).c_str(), Number(row.summary.max).c_str(),
                  Number(row.summary.mean).c_str(), Number(row.summary.volumeMean).c_str(),
                  Number(row.summary.volume).c_str(), static_cast<long long>(row.summary.nanCells));
    }
}

// The place is parsed first, so a bad --at, --cell or --box is reported before variables or states
// are looked at.
SeriesColumns SeriesOf(const Run& run, const SeriesOptions& options, const std::string& command) {
  SeriesRequest request;
  request.place = PlaceOf(options, command);
  request.variables = SelectVariables(run, options.variables, command);
  request.states = States(run, options.times, command);
  request.jobs = options.jobs;
  request.quiet = options.quiet;
  return ComputeSeries(run, request);
}

void PrintSeries(const Run& run, const SeriesOptions& options) {
  const SeriesColumns series = SeriesOf(run, options, "mfixdb series");
  std::string line;
  for (size_t c = 0; c < series.names.size(); ++c) {
    if (c > 0) line += ',';
    line += CsvField(series.names[c]);
  }
  PrintOut("%s\n", line.c_str());
  // Values are stored by column but printed by row. The first column sets the number of rows, so
  // the others must be at least as long; without columns only the header line is printed.
  const size_t rows = series.columns.empty() ? 0 : series.columns.front().size();
  for (size_t r = 0; r < rows; ++r) {
    line.clear();
    for (size_t c = 0; c < series.columns.size(); ++c) {
      if (c > 0) line += ',';
      line += Number(series.columns[c][r]);
    }
    PrintOut("%s\n", line.c_str());
  }
}

}  // namespace mfixdb
