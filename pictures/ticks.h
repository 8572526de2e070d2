#pragma once
// Round tick values for an axis or a colour bar, and their labels; the
// name of an axis or a colour bar with its unit.

#include <string>
#include <vector>

namespace pictures {

struct Ticks {
  std::vector<double> values;  // increasing, inside [lo, hi]
  double step = 0;
};

// Multiples of 1, 2, 2.5 or 5 times a power of ten inside [lo, hi]: the
// coarsest step that gives at least `fewest` of them, and never more than
// `most`. A range of zero width gets its one value.
Ticks RoundTicks(double lo, double hi, int fewest = 4, int most = 7);

// A tick value written with as many decimals as the step needs ("0.25",
// "1200", "1.5e-05"); zero is "0".
std::string TickLabel(double value, double step);

// A value at an end of a range: a tick's label where it lies within
// `tolerance` of a multiple of the ticks' step, else written with three
// significant digits, or more where the step or telling it from a tick
// needs them, trailing zeros dropped down to the step's decimals ("0.414",
// "328", "0.9996", "3.4e-06").
std::string EndLabel(double value, double step, double tolerance = 0);

struct Label {
  double value = 0;
  std::string text;
};

// The labels of a colour bar for the range [lo, hi]: both ends (EndLabel;
// within a ten-thousandth of the range of a tick is on it), and between
// them the round ticks that stand more than `gap` (a fraction of the range:
// a label's room over the bar's height) clear of every other label; from lo
// up.
std::vector<Label> RangeLabels(double lo, double hi, double gap);

// "x [m]", "P_g [dyne/cm²]": the name with its unit in brackets, the powers
// of a plain unit ("cm^2", "m^3") set as superscripts; the name alone when
// the unit is empty.
std::string AxisLabel(const std::string& name, const std::string& unit);

}  // namespace pictures
