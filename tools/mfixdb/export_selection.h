#pragma once
// What `mfixdb export` is asked to write: time states and variables, checked
// against the run before anything is written.

#include <string>
#include <vector>

#include "run.h"
#include "variables.h"  // SelectVariables

namespace mfixdb {

// The time states "FIRST:LAST" (either may be left out; empty: all) of a
// run with `count` of them; {-1} for a run without any (its mesh alone).
// Throws Failure(kBadUsage) naming `command`.
std::vector<int> SelectStates(const std::string& range, int count, const std::string& command = "mfixdb export");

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

}  // namespace mfixdb
