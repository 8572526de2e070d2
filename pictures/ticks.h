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

// "x [m]", "P_g [dyne/cm²]": the name with its unit in brackets, the powers
// of a plain unit ("cm^2", "m^3") set as superscripts; the name alone when
// the unit is empty.
std::string AxisLabel(const std::string& name, const std::string& unit);

}  // namespace pictures
