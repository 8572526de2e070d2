#pragma once
// A line plot of time series: time along x, one line per series with a
// legend, round ticks, axis labels.

#include <string>
#include <vector>

namespace pictures {

struct Series {
  std::string name;
  std::vector<double> values;  // one per time; NaN leaves a gap
};

struct LinePlot {
  std::string title;
  std::string xName = "time";
  std::string yName;  // default: the series' names
  std::vector<double> times;
  std::vector<Series> series;
  int width = 900, height = 560;
};

// Where the data go in the picture: pixel x = left + (t - x0) * (width /
// (x1 - x0)), pixel y = top + (y1 - v) * (height / (y1 - y0)).
struct PlotFrame {
  double left = 0, top = 0, width = 0, height = 0;
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  double X(double t) const { return left + (t - x0) * width / (x1 - x0); }
  double Y(double v) const { return top + (y1 - v) * height / (y1 - y0); }
};

inline constexpr int kMinimumPlotWidth = 240, kMinimumPlotHeight = 160;

// The axes' ranges: the times' and the values' span (a little wider when
// all values are equal).
PlotFrame LayOutPlot(const LinePlot& plot);

// A point of a line as drawn, in pixels.
struct PlotPoint {
  double x = 0, y = 0;
};

// The lines of series `s` as drawn: one polyline per run of points whose
// time and value are finite (a value that is not a number breaks the line).
// Consecutive points that fall in one pixel column are reduced to the
// first, the lowest, the highest and the last of them, in their order: the
// line covers the pixels it covers with all of them, and a series of any
// length is stroked with at most four points a column.
std::vector<std::vector<PlotPoint>> SeriesLines(const LinePlot& plot, const PlotFrame& frame, size_t s);

// The picture as PNG bytes; throws std::runtime_error.
std::string DrawPlot(const LinePlot& plot);

}  // namespace pictures
