#pragma once
// Time series of a run's variables at one place: the cell that contains a
// point, the cell with given simulator indices, or the volume-weighted mean
// over the Fluid cells whose centres lie in a box. Returned as columns
// (time, then one per part of each variable), apart from how they are shown.

#include <array>
#include <string>
#include <vector>

#include "run.h"

namespace mfixdb {

struct SeriesPlace {
  enum class Kind { Point, Cell, Box } kind = Kind::Point;
  std::array<double, 3> point{};     // Point
  std::array<int, 3> ijk{};          // Cell: from 1
  std::array<double, 3> lo{}, hi{};  // Box
};

struct SeriesRequest {
  SeriesPlace place;
  std::vector<int> variables;  // catalog indices
  std::vector<int> states;     // time-state indices, increasing
  unsigned jobs = 1;
  bool quiet = false;
};

struct SeriesColumns {
  std::vector<std::string> names;            // "time", then NAME or NAME_magnitude, NAME_X, ...
  std::vector<std::string> units;            // of each column, as Run::UnitOf; empty where not known
  std::vector<std::vector<double>> columns;  // one value per time state each
};

// The series; throws Failure: a point outside every Fluid cell, an empty
// box (both with the Fluid cells' bounds) or indices of no cell are bad
// input.
SeriesColumns ComputeSeries(const Run& run, const SeriesRequest& request);

// The time of state `s` (its index when the run gives no time for it).
double StateTime(const Run& run, int s);

// A series asked for in the words of the command line (series, plot, the
// page): variables by name, states as --times, the place as one of --at,
// --cell, --box.
struct SeriesOptions {
  std::vector<std::string> variables;
  std::string times;
  std::string at, cell, box;  // "X,Y,Z", "I,J,K", "X0:X1,Y0:Y1,Z0:Z1"; one of them
  unsigned jobs = 1;
  bool quiet = false;
};
// The series itself; `command` names the command in messages. Throws
// Failure.
SeriesColumns SeriesOf(const Run& run, const SeriesOptions& options, const std::string& command);

}  // namespace mfixdb
