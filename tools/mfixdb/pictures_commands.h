#pragma once
// The picture commands: render (a slice of a variable as PNG) and plot (a
// line plot of a time series as PNG). main.cpp wires them to the command
// line.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "colormap.h"
#include "commands.h"
#include "run.h"
#include "slice.h"
#include "slice_picture.h"

namespace mfixdb {

struct RenderOptions {
  std::string out;        // OUT.png, or a pattern with one %d field for several states
  std::string variable;
  std::optional<int> time;  // a time-state index, negative from the end
  double atTime = 0;      // seconds, when atTimeGiven
  bool atTimeGiven = false;
  std::string times;      // "FIRST:LAST"; empty: one state
  std::string slice;      // "x=V", "y=V", "z=V"; empty: the default plane
  std::string range;      // "MIN:MAX"; empty: from the Fluid cells' values shown
  std::string colormap = "viridis";
  std::string component;  // "x", "y", "z" of a vector; empty: its magnitude
  int width = 800;
  unsigned jobs = 1;
  bool quiet = false;
  bool mean = false;      // one picture of each cell's mean over the states of `times`
  bool bubbles = false;   // outline the bubbles (EP_g above bubbleThreshold) with their track ids
  double bubbleThreshold = 0.8;
};

// Writes the picture(s), prints their paths on standard output; throws
// Failure.
void Render(const Run& run, const RenderOptions& options);

// The widest picture render draws.
inline constexpr int kMaximumWidth = 20000;

// What a slice is drawn with, from render's options, checked against the
// run. Throws Failure (bad usage) naming the option as `dashes` + "range"
// after "command: " (render: "mfixdb render", "--").
struct SliceDrawing {
  const Variable* variable = nullptr;
  int component = -1;  // of a vector: 0, 1, 2; -1 its magnitude
  const pictures::ColorMap* map = nullptr;
  std::optional<std::pair<double, double>> range;  // fixed; else from the values
  int width = 800;
};
SliceDrawing CheckSliceDrawing(const Run& run, const RenderOptions& options, const std::string& command,
                               const std::string& dashes);
// Widens lo..hi to the finite values of the fluid cells (`kinds` as the
// slice's scene marks them; fluid where it holds none).
void WidenRange(std::span<const double> values, const std::vector<uint8_t>& kinds, double& lo, double& hi);
// The colour range a picture is drawn in: the fixed one, else lo..hi (0..1
// when empty, widened around a single value).
std::pair<double, double> ColourRange(const SliceDrawing& drawing, double lo, double hi);
// The style of the picture of a time state: colours, width, the colour
// bar's name and the title line (run, variable, time, plane).
pictures::SliceStyle SliceStyleOf(const Run& run, const Slice& slice, const SliceDrawing& drawing, int state,
                                  std::pair<double, double> range);
// The PNG bytes; throws Failure naming `name`.
std::string DrawSlicePicture(const Slice& slice, std::span<const double> values, const pictures::SliceStyle& style,
                             const std::string& name);

struct PlotOptions {
  std::string out;
  std::string csv;     // the series from a CSV file, or
  std::string run;     // from this run, as mfixdb series computes it
  SeriesOptions series;
  std::string title;  // default: the CSV's file name, or the run's and the place
  int width = 900, height = 560;
  std::string bubbles;  // mfixdb bubbles --format json output: its scatters instead
};

// Writes the plot of the CSV file, prints its path on standard output;
// throws Failure.
void Plot(const PlotOptions& options);
// The same for a series computed straight from a run.
void PlotSeries(const Run& run, const PlotOptions& options);

}  // namespace mfixdb
