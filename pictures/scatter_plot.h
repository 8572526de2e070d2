#pragma once
// Scatter plots side by side: points of measured values, and reference
// curves drawn as dashed lines and named as references in the legend (a
// correlation is never drawn as if it were measured).

#include <string>
#include <vector>

namespace pictures {

struct ScatterPoints {
  std::string name;
  std::vector<double> x, y;
};

struct ReferenceCurve {
  std::string name;  // "Davidson: 0.711 sqrt(g d) (reference)"
  std::vector<double> x, y;
};

struct ScatterPanel {
  std::string title;
  std::string xName, yName;  // with their units, as AxisLabel writes them
  std::vector<ScatterPoints> points;
  std::vector<ReferenceCurve> references;
  std::string note;  // a line under the panel, or empty
};

struct ScatterPlot {
  std::string title;
  std::vector<ScatterPanel> panels;  // left to right
  int width = 1100, height = 520;
};

// The picture as PNG bytes; throws std::runtime_error.
std::string DrawScatter(const ScatterPlot& plot);

}  // namespace pictures
