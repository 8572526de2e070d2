#pragma once
// The picture commands: render (a slice of a variable as PNG) and plot (a
// line plot of a time series as PNG). main.cpp wires them to the command
// line.

#include <optional>
#include <string>

#include "commands.h"
#include "run.h"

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
};

// Writes the picture(s), prints their paths on standard output; throws
// Failure.
void Render(const Run& run, const RenderOptions& options);

struct PlotOptions {
  std::string out;
  std::string csv;     // the series from a CSV file, or
  std::string run;     // from this run, as mfixdb series computes it
  SeriesOptions series;
  std::string title;  // default: the CSV's file name, or the run's and the place
  int width = 900, height = 560;
};

// Writes the plot of the CSV file, prints its path on standard output;
// throws Failure.
void Plot(const PlotOptions& options);
// The same for a series computed straight from a run.
void PlotSeries(const Run& run, const PlotOptions& options);

}  // namespace mfixdb
