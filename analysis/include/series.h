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
  std::vector<SeriesPlace> places;  // one or more: a column per place and part of a variable
  std::vector<int> variables;  // catalog indices
  std::vector<int> states;     // time-state indices, increasing
  unsigned jobs = 1;
  bool quiet = false;
};

// The cell a point or indices picked, for the reports of series.
struct PickedCell {
  std::string place;                // "--at 0,0.025,0", "--cell 5,3,1", "--box ..."
  std::string block;                // the block's name
  std::array<int, 3> ijk{};         // from 1; zero when the block has no indices
  std::array<double, 3> centre{};   // the mean of its corners
  int64_t cells = 1;                // more than 1: a box's mean over that many
  std::string face;                 // on a face: which side it took ("+x"), else empty
};

struct SeriesColumns {
  // "time", then NAME or NAME_magnitude, NAME_X, ...; with several places
  // each name followed by " at X Y Z" or " at cell I J K".
  std::vector<std::string> names;
  std::vector<std::string> units;            // of each column, as Run::UnitOf; empty where not known
  std::vector<std::vector<double>> columns;  // one value per time state each
  std::vector<PickedCell> picked;            // one per place, in the order given
};

// "NAME [UNIT]" (NAME alone without a unit): how tables name a column.
std::string ColumnHeader(const std::string& name, const std::string& unit);

// One line of what a place picked: "--at 0,0.025,0: Fluid cell I,J,K = 5,3,1,
// centre 0.0125,0.0375,0 (on a face: takes the +y side)".
std::string PickedText(const PickedCell& picked);

// The series; throws Failure: a point outside every Fluid cell, an empty
// box (both with the Fluid cells' bounds) or indices of no cell are bad
// input; a cell of Walls (which hold no values) is bad usage. A point on a
// face between two Fluid cells takes the cell on its + side (larger x, y,
// z), the - side where no Fluid cell lies beyond.
SeriesColumns ComputeSeries(const Run& run, const SeriesRequest& request);

// The time of state `s` (its index when the run gives no time for it).
double StateTime(const Run& run, int s);

// A series asked for in the words of the command line (series, plot, the
// page): variables by name, in the order given (each once), states as
// --times, the places as --at and --cell (each may be given several times,
// together), or one --box.
struct SeriesOptions {
  std::vector<std::string> variables;
  std::string times;
  std::vector<std::string> at, cell;  // "X,Y,Z", "I,J,K"
  std::string box;                    // "X0:X1,Y0:Y1,Z0:Z1"; alone
  unsigned jobs = 1;
  bool quiet = false;
};
// The series itself; `command` names the command in messages. Throws
// Failure.
SeriesColumns SeriesOf(const Run& run, const SeriesOptions& options, const std::string& command);

// The variables named, in the order given, each once (a name given twice, or
// two names of one variable, count once, where first given); empty: every
// variable in the run's order. Throws as FindVariable.
std::vector<int> VariablesInOrder(const Run& run, const std::vector<std::string>& names, const std::string& command);

}  // namespace mfixdb
