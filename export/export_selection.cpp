#include "export_selection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

namespace mfixdb {

namespace {

// A time-state index; a negative one counts from the end (-1 the last), as
// Python's indices do. Out of range stays out of range.
std::optional<int> ParseIndex(std::string_view text, int count) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0) {
    if (value < -count) return std::nullopt;
    value += count;
  }
  return value;
}

}  // namespace

std::vector<int> SelectStates(const std::string& range, int count, const std::string& command) {
  int first = 0, last = count - 1;
  if (!range.empty() && range != "all") {  // "all" for mpirun, which takes a lone ":" as its own
    const size_t colon = range.find(':');
    const std::string_view text(range);
    const std::string_view a = text.substr(0, colon);
    const std::string_view b = colon == std::string::npos ? a : text.substr(colon + 1);
    const std::optional<int> fa = a.empty() ? std::optional<int>(0) : ParseIndex(a, count);
    const std::optional<int> lb = b.empty() ? std::optional<int>(count - 1) : ParseIndex(b, count);
    if (!fa || !lb || (colon == std::string::npos && a.empty()))
      throw Failure(kBadUsage, command + ": --times \"" + range + "\": expected FIRST:LAST, time-state indices " +
                                   (count > 0 ? "from 0 to " + std::to_string(count - 1) + " (or -" +
                                                    std::to_string(count) + " to -1 from the end)"
                                              : std::string("(the run has no time states)")));
    if (count == 0 && (!a.empty() || !b.empty()))
      throw Failure(kBadUsage, command + ": --times " + range + ": the run has no time states");
    first = *fa;
    last = *lb;
    if (count > 0 && (first > last || last >= count))
      throw Failure(kBadUsage, command + ": --times " + range + ": the run has time states 0 to " +
                                   std::to_string(count - 1));
  }
  if (count == 0) return {-1};
  std::vector<int> states;
  for (int s = first; s <= last; ++s) states.push_back(s);
  return states;
}

std::string NormalRange(const std::string& range) {
  if (range == "all") return "0:";
  const size_t colon = range.find(':');
  const std::string a = range.substr(0, colon);
  const std::string b = colon == std::string::npos ? a : range.substr(colon + 1);
  // Indices as given: one from the end stays one from the end (the states it
  // means move as the run grows), -1 as LAST is the open end.
  const auto index = [](const std::string& text) -> std::optional<int> {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const std::optional<int> first = index(a), last = index(b);
  return std::to_string(first.value_or(0)) + ":" + (last && *last != -1 ? std::to_string(*last) : std::string());
}

StatePlan PlanStates(const Run& run, const std::string& range, bool completeOnly) {
  StatePlan plan;
  plan.states = SelectStates(range, run.timestepCount());
  if (completeOnly && plan.states.front() >= 0 && plan.states.back() >= run.completeStates()) {
    const auto firstLeft = std::lower_bound(plan.states.begin(), plan.states.end(), run.completeStates());
    if (firstLeft != plan.states.end())
      std::fprintf(stderr, "%s: time states %d to %d wait until every result file holds them\n", run.path().c_str(),
                   *firstLeft, plan.states.back());
    plan.states.erase(firstLeft, plan.states.end());
  }
  const int known = static_cast<int>(run.times().size());
  for (int s : plan.states) {
    plan.indices.push_back(std::max(s, 0));
    plan.times.push_back(s < 0 ? 0.0 : s < known ? run.times()[s] : double(s));
  }
  if (!plan.states.empty() && plan.states.front() >= 0 && plan.states.back() >= known)
    std::fprintf(stderr, "%s: no time value for time states from %d on; using the state index\n", run.path().c_str(),
                 known);
  return plan;
}

ExportRecord RecordOf(const Run& run, const ExportOptions& options, const std::vector<int>& variables) {
  ExportRecord record;
  record.grid = options.structured ? "structured" : "blocks";
  for (int v : variables) record.variables.push_back(run.variables()[v].name);
  record.times = NormalRange(options.times);
  record.compress = options.lz4 ? "lz4" : "none";
  record.walls = options.showWalls;
  record.cellInfo = options.structured && options.cellInfo;
  record.pointData = options.structured && options.pointData;
  return record;
}

std::vector<std::string> VariableNames(const Run& run) {
  std::vector<std::string> names;
  for (const Variable& v : run.variables()) names.push_back(v.name);
  return names;
}

}  // namespace mfixdb
