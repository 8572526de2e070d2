#pragma once
// Numbers as a user reads them: the values of a run are single precision,
// so a number prints as the shortest text that reads back as the same
// float ("0.05", not "0.0500000007").

#include <string>

namespace mfixdb {

// The shortest text that reads back as float(v): the run's values and
// times are floats, and what is computed from them (a mean) is known to no
// more digits; "nan", "inf", "-inf" (also for a double beyond the floats).
std::string ShortestText(double v);
// The double that text reads back as, for JSON and other outputs that
// print doubles by their own rule: a float v as a user would write it.
double ShortestValue(double v);

}  // namespace mfixdb
