/*
 * Turns what an export was asked for into the time states to write, with their file indices and
 * times, and into the record of options its .pvd keeps. The lists of a StatePlan are parallel, one
 * slot per state. NormalRange works on the option text alone, so the recorded range stays the same
 * as the run grows.
 */
#include "export_selection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

namespace mfixdb {

// Brings equal requests to one text: 0:-1 gives 0: just as all does, 5 gives 5:5 and :10 gives
// 0:10. A part that is not wholly a number counts as absent.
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
    // The binary search relies on ascending states. With states 0 to 9 and 8 complete ones it
    // stops at 8, and 8 and 9 are dropped.
    const auto firstLeft = std::lower_bound(plan.states.begin(), plan.states.end(), run.completeStates());
    if (firstLeft != plan.states.end())
      std::fprintf(stderr, "%s: time states %d to %d wait until every result file holds them\n", run.path().c_str(),
                   *firstLeft, plan.states.back());
    plan.states.erase(firstLeft, plan.states.end());
  }
  const int known = static_cast<int>(run.times().size());
  // A negative state gets index 0 and time 0. State 12 of a run with 10 known times gets 12.0.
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
  // Counted only for a structured export, so these options cannot make two blocks exports differ.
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
