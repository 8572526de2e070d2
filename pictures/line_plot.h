#pragma once
// A line plot of time series: time along x, one panel per kind of value
// stacked over a shared time axis (series of one unit whose magnitudes lie
// within a factor of 100 share one), each with its own value axis named
// with its unit; round ticks, markers on the points where there are few, a
// legend beside the panels.

#include <string>
#include <vector>

namespace pictures {

struct Series {
  std::string name;
  std::vector<double> values;  // one per time; NaN leaves a gap
  std::string unit;            // "m/s", "-"; empty where not known
};

struct LinePlot {
  std::string title;
  std::string xName = "time";
  std::vector<double> times;
  std::vector<Series> series;
  int width = 900, height = 560;  // the height grows where the panels need it
  // Log axes: the times (logX) or the values (logY) hold the log10 of the
  // quantities; ticks at whole decades, labelled with the powers of ten.
  bool logX = false, logY = false;
};

// Where the data of a panel go in the picture: pixel x = left + (t - x0) *
// (width / (x1 - x0)), pixel y = top + (y1 - v) * (height / (y1 - y0)).
struct PlotFrame {
  double left = 0, top = 0, width = 0, height = 0;
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  double X(double t) const { return left + (t - x0) * width / (x1 - x0); }
  double Y(double v) const { return top + (y1 - v) * height / (y1 - y0); }
};

struct PlotPanel {
  std::vector<size_t> series;  // indices into LinePlot::series
  std::string yName;           // "EP_g [-]", "Gas Velocity [m/s]"
  PlotFrame frame;
};

struct PlotLayout {
  int width = 0, height = 0;
  double unit = 1;                // pixels per point of the type and line sizes
  std::vector<PlotPanel> panels;  // top to bottom
  bool legend = false;            // with more than one series
  double legendLeft = 0, legendTop = 0;
  bool markers = false;           // on every point, where there are few
};

inline constexpr int kMinimumPlotWidth = 240, kMinimumPlotHeight = 160;
// Series with fewer points than this get a marker on each.
inline constexpr size_t kMarkedPoints = 30;

// The series in panels: in the order of their first series, a series with
// the first panel of its unit whose magnitudes (largest absolute values)
// stay within a factor of 100 with it, a series of zeros with one whose
// values reach across zero, else in a panel of its own.
std::vector<PlotPanel> PanelsOf(const LinePlot& plot);

// The panels' frames: the times' span across, each panel's values' span
// with a margin of 5 % above and below (a little more when all are equal).
PlotLayout LayOutPlot(const LinePlot& plot);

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
