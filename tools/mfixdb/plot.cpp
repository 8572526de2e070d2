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
#include <memory>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "canvas.h"
#include "csv.h"
#include "failure.h"
#include "line_plot.h"
#include "outfiles.h"
#include "options.h"
#include "variables.h"
#include "pool.h"
#include "numbers.h"
#include "phases.h"
#include "scatter_plot.h"
#include "series.h"
#include "ticks.h"
#include "variables.h"
#include "standard_output.h"

namespace mfixdb {

namespace fs = std::filesystem;

struct PlotOptions {
  std::string out;
  std::string csv;     // the series from a CSV file, or
  std::string run;     // from this run, as mfixdb series computes it
  SeriesOptions series;
  std::string title;  // default: the CSV's file name, or the run's and the place
  int width = 900, height = 560;
  std::string bubbles;  // mfixdb bubbles --format json output: its scatters instead
  std::string x;               // --csv: the column along x (default the first)
  std::vector<std::string> y;  // --csv: the columns drawn (default every other column of values)
};

namespace {

// A value: a number, or NaN for an empty field or "nan".
bool Value(const std::string& text, double& value) {
  // Empty text must be handled first: strtod would convert nothing and the test below would refuse
  // it.
  if (text.empty()) {
    value = std::nan("");
    return true;
  }
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // Something must have been converted and nothing may follow it: "1.5" passes, "1.5x" stops at
  // the x and is refused.
  return end != text.c_str() && *end == '\0';
}

// What plot reads of a CSV file at most: the memory and the time of a plot
// stay bounded whatever the file is (a device that never ends, a file of
// one endless line).
constexpr int64_t kMaxCsvBytes = int64_t{256} << 20;
// The message in LineReader::Next spells this limit out as 1 MiB, so the two have to change
// together.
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
    // Counts from 1 and includes blank and comment lines, so the numbers in messages match those
    // of a text editor.
    ++number_;
    while (true) {
      // At the end of the file, text gathered without a closing newline still counts as a line;
      // with nothing gathered, the reading is over.
      if (at_ == end_ && !Fill()) return !line.empty();
      const char* newline = static_cast<const char*>(std::memchr(buffer_ + at_, '\n', end_ - at_));
      const size_t stop = newline != nullptr ? static_cast<size_t>(newline - buffer_) : end_;
      // Tested before the append, so a line that spans many buffers is refused before it grows
      // past the limit.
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
    // The buffer is overwritten from its start, so this may run only once at_ has reached end_;
    // unread bytes would be lost otherwise.
    at_ = 0;
    end_ = std::fread(buffer_, 1, sizeof buffer_, file_);
    if (end_ == 0 && std::ferror(file_)) throw Failure(kBadInput, path_ + ": cannot read: " + ErrnoText(errno));
    // The total is checked after each piece of at most 64 KiB, so an endless input is stopped soon
    // after it passes the limit.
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

// "NAME [UNIT]" split; false (and `name` the whole) without a unit.
bool SplitUnit(const std::string& text, std::string& name, std::string& unit) {
  const size_t open = text.rfind(" [");
  name = text;
  unit.clear();
  if (open == std::string::npos || text.empty() || text.back() != ']') return false;
  name = text.substr(0, open);
  unit = text.substr(open + 2, text.size() - open - 3);
  return true;
}

// Columns that label rows rather than hold values (those stats writes):
// each distinct label draws its own line.
bool LabelColumn(const std::string& name) { return name == "variable" || name == "run" || name == "unit"; }

// A CSV file as columns: each header split into its name and unit, numbers
// for the value columns, text for the label columns.
struct CsvTable {
  std::vector<std::string> names, units;
  std::vector<std::vector<double>> values;       // per column; empty for a label column
  std::vector<std::vector<std::string>> labels;  // per column; empty for a value column
  size_t rows = 0;
};

CsvTable ReadTable(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw Failure(kBadInput, path + ": cannot read: " + ErrnoText(EISDIR));
  LineReader in(path);
  CsvTable table;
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
      for (const std::string& h : header) {
        std::string name, unit;
        SplitUnit(h, name, unit);
        table.names.push_back(name);
        table.units.push_back(unit);
      }
      if (table.names[0].empty()) table.names[0] = "time";
      table.values.resize(header.size());
      table.labels.resize(header.size());
      continue;
    }
    if (fields.size() != header.size())
      throw Failure(kBadInput, path + ": line " + std::to_string(number) + " has " + std::to_string(fields.size()) +
                                   " fields, the header " + std::to_string(header.size()));
    values += fields.size();
    if (values > kMaxValues)
      throw Failure(kBadInput, path + ": line " + std::to_string(number) + ": more than " +
                                   std::to_string(kMaxValues) + " values; a plot takes at most that many");
    for (size_t c = 0; c < fields.size(); ++c) {
      if (LabelColumn(table.names[c])) {
        table.labels[c].push_back(std::move(fields[c]));
        continue;
      }
      double v = 0;
      if (c == 0 && (!Value(fields[0], v) || !std::isfinite(v)))  // the time of old tables
        throw Failure(kBadInput, path + ": line " + std::to_string(number) + ": the " + table.names[0] + " " +
                                     fields[0] + " is not a number");
      if (!Value(fields[c], v))
        throw Failure(kBadInput, path + ": line " + std::to_string(number) + ": " + fields[c] + " in column " +
                                     header[c] + " is not a number");
      table.values[c].push_back(v);
    }
    ++table.rows;
  }
  if (header.empty()) throw Failure(kBadInput, path + ": no header line of column names");
  if (table.rows == 0) throw Failure(kBadInput, path + ": no lines of values under the header");
  return table;
}

// The column named `name` (with or without its unit); throws Failure naming
// the columns there are.
size_t ColumnNamed(const CsvTable& table, const std::string& name, const std::string& path) {
  for (size_t c = 0; c < table.names.size(); ++c)
    if (table.names[c] == name || ColumnHeader(table.names[c], table.units[c]) == name) return c;
  std::string all;
  for (const std::string& n : table.names) all += (all.empty() ? "" : ", ") + n;
  throw Failure(kBadUsage, "mfixdb plot: " + path + " has no column \"" + name + "\"; it has " + all);
}

// The plot of a table: x the first column or `x`, a line per other value
// column or per column of `y`; where label columns (variable, run) name the
// rows, a line per label and column, over the x values of all rows.
pictures::LinePlot TablePlot(const CsvTable& table, const std::string& x, const std::vector<std::string>& y,
                             const std::string& path) {
  size_t first = 0;  // the first column of values
  while (first + 1 < table.names.size() && LabelColumn(table.names[first])) ++first;
  const size_t xc = x.empty() ? first : ColumnNamed(table, x, path);
  if (LabelColumn(table.names[xc]))
    throw Failure(kBadUsage, "mfixdb plot: --x " + x + ": a column of names, not of values");
  std::vector<size_t> ys;
  if (y.empty()) {
    for (size_t c = 0; c < table.names.size(); ++c)
      if (c != xc && !LabelColumn(table.names[c]) && table.names[c] != "state") ys.push_back(c);
  } else {
    for (const std::string& name : y) {
      const size_t c = ColumnNamed(table, name, path);
      if (LabelColumn(table.names[c])) throw Failure(kBadUsage, "mfixdb plot: --y " + name + ": a column of names, not of values");
      ys.push_back(c);
    }
  }
  if (ys.empty()) throw Failure(kBadUsage, "mfixdb plot: " + path + " has no column of values to draw");
  size_t unitColumn = table.names.size();
  std::vector<size_t> labelColumns;
  for (size_t c = 0; c < table.names.size(); ++c)
    if (LabelColumn(table.names[c])) {
      if (table.names[c] == "unit")
        unitColumn = c;
      else
        labelColumns.push_back(c);
    }

  pictures::LinePlot plot;
  plot.xName = table.names[xc];
  if (!table.units[xc].empty()) plot.xName = pictures::AxisLabel(table.names[xc], table.units[xc]);
  const std::vector<double>& xs = table.values[xc];
  if (labelColumns.empty()) {
    plot.times = xs;
    for (size_t c : ys) plot.series.push_back({table.names[c], table.values[c], table.units[c]});
    return plot;
  }
  // Rows by label: the distinct x values in increasing order, a line per
  // label and column (NaN where a label has no row at an x).
  std::vector<double> distinct = xs;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  plot.times = distinct;
  std::vector<std::string> order;  // labels in order of first appearance
  std::vector<size_t> groupOf(table.rows);
  for (size_t r = 0; r < table.rows; ++r) {
    std::string label;
    for (size_t c : labelColumns) label += (label.empty() ? "" : " ") + table.labels[c][r];
    const auto it = std::find(order.begin(), order.end(), label);
    groupOf[r] = static_cast<size_t>(it - order.begin());
    if (it == order.end()) order.push_back(label);
  }
  if (order.size() * ys.size() > kMaxColumns)
    throw Failure(kBadInput, path + ": " + std::to_string(order.size() * ys.size()) +
                                 " lines (names times columns); a plot draws at most " + std::to_string(kMaxColumns));
  if (order.size() * ys.size() * distinct.size() > kMaxValues)
    throw Failure(kBadInput, path + ": " + std::to_string(order.size() * ys.size()) + " lines over " +
                                 std::to_string(distinct.size()) + " x values: more than " + std::to_string(kMaxValues) +
                                 " values; a plot takes at most that many");
  for (size_t g = 0; g < order.size(); ++g)
    for (size_t c : ys) {
      pictures::Series series{ys.size() > 1 ? order[g] + " " + table.names[c] : order[g],
                              std::vector<double>(distinct.size(), std::nan("")), table.units[c]};
      for (size_t r = 0; r < table.rows; ++r) {
        if (groupOf[r] != g) continue;
        const size_t at = static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), xs[r]) - distinct.begin());
        series.values[at] = table.values[c][r];
        if (series.unit.empty() && unitColumn < table.names.size()) series.unit = table.labels[unitColumn][r];
      }
      plot.series.push_back(std::move(series));
    }
  return plot;
}

// Both callers run this before reading data, so a wrong size is reported without waiting for a
// long read.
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
  // ReadCsv names an empty first header "time", so it gets the unit here as well. A label that
  // already differs from these two names is left alone.
  if (plot.xName == "time" || plot.xName == "t") plot.xName = "time [s]";
  const fs::path out(o.out);
  // A bare file name has an empty parent path, which stands for the current folder.
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  std::string png;
  // Drawing comes before the folder is made, so a plot that cannot be drawn leaves no new folder
  // behind.
  try {
    png = pictures::DrawPlot(plot);
  } catch (const std::runtime_error& e) {
    throw Failure(kBadInput, o.out + ": " + e.what());
  }
  if (!WrittenThrough(out)) MakeOutputFolder(folder, folder.string());
  const StagingFolder staging(folder);
  WriteTextFile(staging, out, png, OutputKind::kNamed);
  // When the picture itself goes to standard output, printing the path there would mix text into
  // the PNG bytes.
  if (!IsStandardOutput(out)) PrintOut("%s\n", o.out.c_str());
}

}  // namespace

// The tables of dp, bed, profile and flux name their units ("dp [Pa]"): a
// spectrum (frequency first) is drawn on log axes; a profile (position
// first) shows its mean and standard deviation.
void BedTable(pictures::LinePlot& plot, const std::string& xName) {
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

// Writes the plot of the CSV file, prints its path on standard output;
// throws Failure.
void Plot(const PlotOptions& o) {
  CheckSize(o);
  const pictures::DrawingCachesReleaser releaser;
  const CsvTable table = ReadTable(o.csv);
  pictures::LinePlot plot = TablePlot(table, o.x, o.y, o.csv);
  if (o.x.empty() && o.y.empty() && !table.units[0].empty()) BedTable(plot, table.names[0]);
  plot.title = o.title.empty() ? fs::path(o.csv).filename().string() : o.title;
  WritePlot(std::move(plot), o);
}

// The same for a series computed straight from a run.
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
    plot.series.push_back(
        {WithSpecies(run, series.names[c]), series.columns[c], c < series.units.size() ? series.units[c] : ""});
  // The title: the run, the variables with their units, the place.
  std::string what;
  for (int v : VariablesInOrder(run, s.variables, "mfixdb plot")) {
    const std::string& name = run.variables()[v].name;
    what += (what.empty() ? "" : ", ") + ColumnHeader(WithSpecies(run, name), run.UnitOf(name));
  }
  const size_t places = s.at.size() + s.cell.size();
  const std::string place = places > 1                 ? "at " + std::to_string(places) + " places"
                            : s.at.size() == 1         ? "at " + s.at.front()
                            : s.cell.size() == 1       ? "cell " + s.cell.front()
                                                       : "box " + s.box;
  plot.title = o.title.empty() ? fs::path(run.path()).filename().string() + ", " + what + " " + place : o.title;
  WritePlot(std::move(plot), o);
}

namespace cli {

using json = nlohmann::json;

// plot --bubbles FILE.json: the scatters of what mfixdb bubbles --format json
// wrote (diameter against height, rise velocity against diameter) with
// their reference curves.
void PlotBubbles(const PlotOptions& o) {
  std::ifstream in(o.bubbles);
  if (!in) throw Failure(kBadInput, o.bubbles + ": cannot read it");
  json j;
  try {
    j = json::parse(in);
  } catch (const std::exception&) {
    throw Failure(kBadInput, o.bubbles + ": not the JSON of mfixdb bubbles --format json");
  }
  if (!j.contains("states") || !j.contains("summary") || !j.contains("reference") || j["summary"].empty())
    throw Failure(kBadInput, o.bubbles + ": not the JSON of mfixdb bubbles --format json");
  const std::string unit = j.value("length_unit", "");
  const json& summary = j["summary"][0];
  const json& ref = j["reference"];
  const double g = ref.value("gravity", 9.80665);
  const pictures::DrawingCachesReleaser releaser;
  pictures::ScatterPlot plot;
  plot.width = std::max(o.width, 600);
  plot.height = o.height;
  plot.title = o.title.empty() ? fs::path(j.value("run", o.bubbles)).filename().string() + "  ·  bubbles at EP_g > " +
                                     ShortestText(j.value("threshold", 0.8))
                               : o.title;
  pictures::ScatterPanel sizes, rise;
  sizes.title = "equivalent diameter against height";
  sizes.xName = pictures::AxisLabel("height y", unit);
  sizes.yName = pictures::AxisLabel("diameter", unit);
  pictures::ScatterPoints each{"bubbles (measured)", {}, {}}, bands{"mean in a height band (measured)", {}, {}};
  for (const json& s : j["states"])
    for (const json& b : s["bubbles"]) {
      each.x.push_back(b["centroid"][1].get<double>());
      each.y.push_back(b["diameter"].get<double>());
    }
  pictures::ReferenceCurve darton{"Darton et al. 1977 (reference, not measured)", {}, {}};
  for (const json& b : summary["bands"]) {
    const double mid = 0.5 * (b["from"].get<double>() + b["to"].get<double>());
    if (b["mean_diameter"].is_number()) bands.x.push_back(mid), bands.y.push_back(b["mean_diameter"].get<double>());
  }
  sizes.points = {each, bands};
  if (ref.value("darton", false)) {
    const double y0 = ref.value("distributor_height", 0.0), top = summary.value("mean_bed_height", 0.0);
    const double u = ref.value("superficial_velocity", 0.0) - ref.value("minimum_fluidization_velocity", 0.0);
    for (int i = 0; i <= 50; ++i) {
      const double h = (top - y0) * i / 50.0;
      darton.x.push_back(y0 + h);
      darton.y.push_back(0.54 * std::pow(u, 0.4) * std::pow(h, 0.8) / std::pow(g, 0.2));
    }
    sizes.references.push_back(darton);
    sizes.note = "Darton's correlation: Geldart B powders, off slugging, a porous distributor; deck keys in the JSON";
  } else {
    sizes.note = "no Darton curve: " + ref.value("darton_inputs", std::string("the deck lacks its keys"));
  }
  rise.title = "rise velocity against diameter (tracks of 3+ states)";
  rise.xName = pictures::AxisLabel("diameter", unit);
  rise.yName = pictures::AxisLabel("rise velocity", unit.empty() ? "" : unit + "/s");
  pictures::ScatterPoints tracks{"tracks (measured, least squares)", {}, {}};
  double largest = 0;
  for (const json& t : summary["rise"]) {
    tracks.x.push_back(t["diameter"].get<double>());
    tracks.y.push_back(t["velocity"].get<double>());
    largest = std::max(largest, t["diameter"].get<double>());
  }
  for (double d : each.y) largest = std::max(largest, d);
  rise.points = {tracks};
  pictures::ReferenceCurve davidson{"Davidson: 0.711 sqrt(g d) (reference, not measured)", {}, {}};
  for (int i = 0; i <= 50; ++i) {
    const double d = largest * i / 50.0;
    davidson.x.push_back(d);
    davidson.y.push_back(0.711 * std::sqrt(g * d));
  }
  rise.references.push_back(davidson);
  rise.note = "Davidson & Harrison's rise velocity of a single bubble; g = " + ShortestText(g);
  plot.panels = {sizes, rise};
  std::string png;
  try {
    png = pictures::DrawScatter(plot);
  } catch (const std::runtime_error& e) {
    throw Failure(kBadInput, o.out + ": " + e.what());
  }
  const fs::path out(o.out);
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  if (!WrittenThrough(out)) MakeOutputFolder(folder, folder.string());
  const StagingFolder staging(folder);
  WriteTextFile(staging, out, png, OutputKind::kNamed);
  if (!IsStandardOutput(out)) PrintOut("%s\n", o.out.c_str());
}


Command AddPlot(CLI::App& app) {
  const auto o = std::make_shared<PlotOptions>();
  o->series.jobs = UsableCpus();  // no --jobs: every CPU, for the parallel loops too
  auto* c = app.add_subcommand(
      "plot", "draws a line plot of a time series as PNG: time along x, one line per column, a panel per unit and "
              "scale; the series from a CSV file or straight from a run");
  c->add_option("OUT", o->out, "the PNG to write")->required()->type_name("");
  c->add_option("RUN", o->run, "a restart file NAME.RES: plot the series mfixdb series would write")->type_name("");
  AddDeck(c);
  c->add_option("--csv", o->csv,
                "the series: a header of column names, then one line per time, the time first (as mfixdb series "
                "and stats write)")
      ->type_name("FILE");
  AddVariables(c, o->series.variables, std::string("with RUN: ") + kSomeVariablesHelp);
  c->add_option("--at", o->series.at, "with RUN: the Fluid cell that contains this point; several by --at again")
      ->type_name("X,Y,Z")
      ->allow_extra_args(false);
  c->add_option("--cell", o->series.cell, "with RUN: the cell with these simulator indices (from 1); several by --cell again")
      ->type_name("I,J,K")
      ->allow_extra_args(false);
  c->add_option("--box", o->series.box, "with RUN: the volume-weighted mean over the Fluid cells whose centres lie in this box")
      ->type_name("X0:X1,Y0:Y1,Z0:Z1");
  AddTimes(c, o->series.times);
  c->add_option("--x", o->x, "with --csv: the column along x (default the first), named with or without its unit")
      ->type_name("COLUMN");
  c->add_option("--y", o->y,
                "with --csv: the columns drawn (default every other column of values); rows that a variable or run "
                "column names draw a line per name")
      ->type_name("COLUMN[,COLUMN..]")
      ->delimiter(',')
      ->allow_extra_args(false);
  c->add_option("--title", o->title, "the title line (default the CSV's file name, or the run's and the place)")
      ->type_name("TEXT");
  c->add_option("--width", o->width, "the picture's width")->type_name("PIXELS")->capture_default_str();
  c->add_option("--height", o->height, "the picture's height (more where its panels need it)")
      ->type_name("PIXELS")
      ->capture_default_str();
  c->add_option("--bubbles", o->bubbles,
                "the JSON of mfixdb bubbles --format json: bubble diameter against height and rise velocity "
                "against diameter, with Darton's and Davidson's curves as references")
      ->type_name("FILE");
  c->footer("Give either --csv FILE, --bubbles FILE or RUN with --var and one of --at, --cell, --box.");
  Command command;
  command.app = c;
  command.jobs = &o->series.jobs;
  command.before = [o] {
    ResolveRun(o->run);
    if (!o->bubbles.empty()) {
      PlotBubbles(*o);
      return true;
    }
    o->series.quiet = true;
    if (o->csv.empty() == o->run.empty())
      throw Failure(kBadUsage, "mfixdb plot: give either --csv FILE or a run RUN.RES");
    if (o->csv.empty() && (!o->x.empty() || !o->y.empty()))
      throw Failure(kBadUsage, "mfixdb plot: --x and --y pick columns of --csv FILE");
    if (!o->csv.empty()) {
      Plot(*o);
      return true;
    }
    if (o->series.variables.empty()) throw Failure(kBadUsage, "mfixdb plot: give --var NAME for the series of a run");
    return false;
  };
  command.run = [o](const Plugin& plugin) {
    const Run run(plugin, o->run);
    MarkPhase("open");
    PlotSeries(run, *o);
  };
  return command;
}

}  // namespace cli

}  // namespace mfixdb
