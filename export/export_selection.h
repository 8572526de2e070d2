#pragma once
// What `mfixdb export` is asked to write: time states and variables, checked
// against the run before anything is written.

#include <string>
#include <vector>

#include "export.h"
#include "export_files.h"
#include "run.h"
#include "selection.h"  // SelectStates
#include "variables.h"  // SelectVariables

namespace mfixdb {

// A valid `range` of SelectStates as "FIRST:LAST" with LAST empty when it
// runs to the last state ("", ":", "all", "0:" and "0:-1" are all "0:";
// "3" is "3:3"; "-2:" stays "-2:").
std::string NormalRange(const std::string& range);

// The time states an export writes, with the file number and the time of
// each (a state without a time value in the run gets its index, and one
// line on standard error says so). With `completeOnly` (an update of a run
// that may still be growing) the states past the run's complete ones are
// left out, with a line saying so; the plan may then be empty. Throws
// Failure(kBadUsage).
struct StatePlan {
  std::vector<int> states;     // from SelectStates
  std::vector<int> indices;    // file numbers
  std::vector<double> times;   // entries of the collection
};
StatePlan PlanStates(const Run& run, const std::string& range, bool completeOnly = false);

// What `options` ask of the run, as the .pvd records it; `variables` from
// SelectVariables.
ExportRecord RecordOf(const Run& run, const ExportOptions& options, const std::vector<int>& variables);

// The names of every variable of the run, in catalog order.
std::vector<std::string> VariableNames(const Run& run);

}  // namespace mfixdb
