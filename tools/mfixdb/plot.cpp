// plot: a line plot of a time series from a CSV file (a header line of
// column names, then one line per time: the time first, one value per
// other column), drawn as PNG.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "canvas.h"
#include "csv.h"
#include "failure.h"
#include "line_plot.h"
#include "outfiles.h"
#include "pictures_commands.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// A value: a number, or NaN for an empty field or "nan".
bool Value(const std::string& text, double& value) {
  if (text.empty()) {
    value = std::nan("");
    return true;
  }
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

pictures::LinePlot ReadCsv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(kBadInput, path + ": cannot read: " + ErrnoText(errno));
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw Failure(kBadInput, path + ": cannot read: " + ErrnoText(EISDIR));
  pictures::LinePlot plot;
  std::string line;
  std::vector<std::string> header;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    std::vector<std::string> fields = CsvFields(line);
    if (header.empty()) {
      header = std::move(fields);
      if (header.size() < 2)
        throw Failure(kBadInput, path + ": line " + std::to_string(number) +
                                     ": the header names one column; a plot needs the time and at least one more");
      plot.xName = header[0].empty() ? "time" : header[0];
      for (size_t c = 1; c < header.size(); ++c) plot.series.push_back({header[c], {}});
      continue;
    }
    if (fields.size() != header.size())
      throw Failure(kBadInput, path + ": line " + std::to_string(number) + " has " + std::to_string(fields.size()) +
                                   " fields, the header " + std::to_string(header.size()));
    double time = 0;
    if (!Value(fields[0], time) || !std::isfinite(time))
      throw Failure(kBadInput, path + ": line " + std::to_string(number) + ": the time " + fields[0] +
                                   " is not a number");
    plot.times.push_back(time);
    for (size_t c = 1; c < fields.size(); ++c) {
      double v = 0;
      if (!Value(fields[c], v))
        throw Failure(kBadInput, path + ": line " + std::to_string(number) + ": " + fields[c] + " in column " +
                                     header[c] + " is not a number");
      plot.series[c - 1].values.push_back(v);
    }
  }
  if (in.bad()) throw Failure(kBadInput, path + ": cannot read: " + ErrnoText(errno));
  if (header.empty()) throw Failure(kBadInput, path + ": no header line of column names");
  if (plot.times.empty()) throw Failure(kBadInput, path + ": no lines of values under the header");
  return plot;
}

void CheckSize(const PlotOptions& o) {
  if (o.width < pictures::kMinimumPlotWidth || o.height < pictures::kMinimumPlotHeight || o.width > 20000 ||
      o.height > 20000)
    throw Failure(kBadUsage, "mfixdb plot: give --width " + std::to_string(pictures::kMinimumPlotWidth) +
                                 " to 20000 and --height " + std::to_string(pictures::kMinimumPlotHeight) +
                                 " to 20000 pixels");
}

// Draws `plot` and writes it to o.out, atomically.
void WritePlot(pictures::LinePlot plot, const PlotOptions& o) {
  plot.width = o.width;
  plot.height = o.height;
  if (plot.xName == "time" || plot.xName == "t") plot.xName = "time [s]";
  const fs::path out(o.out);
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  std::string png;
  try {
    png = pictures::DrawPlot(plot);
  } catch (const std::runtime_error& e) {
    throw Failure(kBadInput, o.out + ": " + e.what());
  }
  MakeOutputFolder(folder, folder.string());
  const StagingFolder staging(folder);
  WriteTextFile(staging, out, png);
  std::printf("%s\n", o.out.c_str());
}

}  // namespace

void Plot(const PlotOptions& o) {
  CheckSize(o);
  const pictures::DrawingCachesReleaser releaser;
  pictures::LinePlot plot = ReadCsv(o.csv);
  plot.title = o.title.empty() ? fs::path(o.csv).filename().string() : o.title;
  WritePlot(std::move(plot), o);
}

void PlotSeries(const Run& run, const PlotOptions& o) {
  CheckSize(o);
  const SeriesOptions& s = o.series;
  const SeriesColumns series = SeriesOf(run, s, "mfixdb plot");
  const pictures::DrawingCachesReleaser releaser;
  pictures::LinePlot plot;
  plot.xName = "time [s]";
  plot.times = series.columns.front();
  for (size_t c = 1; c < series.names.size(); ++c) plot.series.push_back({series.names[c], series.columns[c]});
  const std::string place = !s.at.empty() ? "at " + s.at : !s.cell.empty() ? "cell " + s.cell : "box " + s.box;
  plot.title = o.title.empty() ? fs::path(run.path()).filename().string() + ", " + place : o.title;
  WritePlot(std::move(plot), o);
}

}  // namespace mfixdb
