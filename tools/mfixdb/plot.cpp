// plot: a line plot of a time series from a CSV file (a header line of
// column names, then one line per time: the time first, one value per
// other column), drawn as PNG.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <stdexcept>

#include "canvas.h"
#include "csv.h"
#include "failure.h"
#include "line_plot.h"
#include "outfiles.h"
#include "pictures_commands.h"
#include "ticks.h"
#include "standard_output.h"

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

// What plot reads of a CSV file at most: the memory and the time of a plot
// stay bounded whatever the file is (a device that never ends, a file of
// one endless line).
constexpr int64_t kMaxCsvBytes = int64_t{256} << 20;
constexpr size_t kMaxLineBytes = size_t{1} << 20;
constexpr size_t kMaxColumns = 256;
constexpr size_t kMaxValues = size_t{1} << 25;  // 256 MiB of doubles

// The lines of a file, read in pieces, no line longer than kMaxLineBytes
// and no more than kMaxCsvBytes in all; throws Failure.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "rb")) {
    if (file_ == nullptr) throw Failure(kBadInput, path + ": cannot read: " + ErrnoText(errno));
  }
  ~LineReader() { std::fclose(file_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, without its '\n'; false at the end.
  bool Next(std::string& line) {
    line.clear();
    ++number_;
    while (true) {
      if (at_ == end_ && !Fill()) return !line.empty();
      const char* newline = static_cast<const char*>(std::memchr(buffer_ + at_, '\n', end_ - at_));
      const size_t stop = newline != nullptr ? static_cast<size_t>(newline - buffer_) : end_;
      if (line.size() + (stop - at_) > kMaxLineBytes)
        throw Failure(kBadInput, path_ + ": line " + std::to_string(number_) + " is longer than 1 MiB");
      line.append(buffer_ + at_, stop - at_);
      at_ = newline != nullptr ? stop + 1 : stop;
      if (newline != nullptr) return true;
    }
  }
  size_t number() const { return number_; }

 private:
  bool Fill() {
    at_ = 0;
    end_ = std::fread(buffer_, 1, sizeof buffer_, file_);
    if (end_ == 0 && std::ferror(file_)) throw Failure(kBadInput, path_ + ": cannot read: " + ErrnoText(errno));
    read_ += static_cast<int64_t>(end_);
    if (read_ > kMaxCsvBytes) throw Failure(kBadInput, path_ + ": larger than 256 MiB; a plot reads at most that");
    return end_ > 0;
  }

  std::string path_;
  std::FILE* file_;
  char buffer_[1 << 16];
  size_t at_ = 0, end_ = 0;
  int64_t read_ = 0;
  size_t number_ = 0;
};

pictures::LinePlot ReadCsv(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw Failure(kBadInput, path + ": cannot read: " + ErrnoText(EISDIR));
  LineReader in(path);
  pictures::LinePlot plot;
  std::string line;
  std::vector<std::string> header;
  size_t values = 0;
  while (in.Next(line)) {
    const size_t number = in.number();
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    std::vector<std::string> fields = CsvFields(line);
    if (header.empty()) {
      header = std::move(fields);
      if (header.size() < 2)
        throw Failure(kBadInput, path + ": line " + std::to_string(number) +
                                     ": the header names one column; a plot needs the time and at least one more");
      if (header.size() > kMaxColumns)
        throw Failure(kBadInput, path + ": line " + std::to_string(number) + ": the header names " +
                                     std::to_string(header.size()) + " columns; a plot draws at most " +
                                     std::to_string(kMaxColumns));
      plot.xName = header[0].empty() ? "time" : header[0];
      for (size_t c = 1; c < header.size(); ++c) plot.series.push_back({header[c], {}, ""});
      continue;
    }
    if (fields.size() != header.size())
      throw Failure(kBadInput, path + ": line " + std::to_string(number) + " has " + std::to_string(fields.size()) +
                                   " fields, the header " + std::to_string(header.size()));
    values += fields.size();
    if (values > kMaxValues)
      throw Failure(kBadInput, path + ": line " + std::to_string(number) + ": more than " +
                                   std::to_string(kMaxValues) + " values; a plot takes at most that many");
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
  if (!WrittenThrough(out)) MakeOutputFolder(folder, folder.string());
  const StagingFolder staging(folder);
  WriteTextFile(staging, out, png, OutputKind::kNamed);
  if (!IsStandardOutput(out)) PrintOut("%s\n", o.out.c_str());
}

}  // namespace

// The tables of dp, bed, profile and flux name their units ("dp [Pa]"): the
// panels take them; a spectrum (frequency first) is drawn on log axes; a
// profile (position first) shows its mean and standard deviation.
void BedTable(pictures::LinePlot& plot) {
  const auto split = [](const std::string& text, std::string& name, std::string& unit) {
    const size_t open = text.rfind(" [");
    if (open == std::string::npos || text.empty() || text.back() != ']') return false;
    name = text.substr(0, open);
    unit = text.substr(open + 2, text.size() - open - 3);
    return true;
  };
  std::string xName, xUnit;
  if (!split(plot.xName, xName, xUnit)) return;
  for (pictures::Series& series : plot.series) {
    std::string name, unit;
    if (split(series.name, name, unit)) series.name = name, series.unit = unit;
  }
  if (xName == "position")
    std::erase_if(plot.series, [](const pictures::Series& s) { return s.name != "mean" && s.name != "std"; });
  if (xName == "frequency") {
    plot.logX = plot.logY = true;
    const auto log = [](double& v) { v = v > 0 ? std::log10(v) : std::nan(""); };
    for (double& t : plot.times) log(t);
    for (pictures::Series& series : plot.series)
      for (double& v : series.values) log(v);
  }
}

void Plot(const PlotOptions& o) {
  CheckSize(o);
  const pictures::DrawingCachesReleaser releaser;
  pictures::LinePlot plot = ReadCsv(o.csv);
  BedTable(plot);
  plot.title = o.title.empty() ? fs::path(o.csv).filename().string() : o.title;
  WritePlot(std::move(plot), o);
}

void PlotSeries(const Run& run, const PlotOptions& o) {
  CheckSize(o);
  const SeriesOptions& s = o.series;
  const SeriesColumns series = SeriesOf(run, s, "mfixdb plot");
  const pictures::DrawingCachesReleaser releaser;
  pictures::LinePlot plot;
  plot.xName = pictures::AxisLabel("time", series.units.front());
  plot.times = series.columns.front();
  // Each series with its unit: the panels' value axes name them.
  for (size_t c = 1; c < series.names.size(); ++c)
    plot.series.push_back({series.names[c], series.columns[c], c < series.units.size() ? series.units[c] : ""});
  const std::string place = !s.at.empty() ? "at " + s.at : !s.cell.empty() ? "cell " + s.cell : "box " + s.box;
  plot.title = o.title.empty() ? fs::path(run.path()).filename().string() + ", " + place : o.title;
  WritePlot(std::move(plot), o);
}

}  // namespace mfixdb
