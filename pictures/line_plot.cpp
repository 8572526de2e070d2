#include "line_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "canvas.h"
#include "colormap.h"
#include "ticks.h"

namespace pictures {

namespace {

double Unit(const LinePlot& plot) { return std::max(0.75, std::min(plot.width / 900.0, plot.height / 560.0)); }

// The largest absolute finite value of a series, 0 for none.
double Magnitude(const Series& s) {
  double m = 0;
  for (double v : s.values)
    if (std::isfinite(v)) m = std::max(m, std::abs(v));
  return m;
}

// The names of a panel's series, those of a vector's parts once for the
// vector ("Gas Velocity" for Gas Velocity_magnitude, _X and _Y; a part alone
// keeps its own name).
std::string Names(const LinePlot& plot, const std::vector<size_t>& series) {
  static const char* const kParts[] = {"_magnitude", "_X", "_Y", "_Z"};
  const auto base = [&](const std::string& name) {
    for (const char* part : kParts) {
      const std::string suffix = part;
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name.substr(0, name.size() - suffix.size());
    }
    return name;
  };
  std::vector<std::string> names;
  for (size_t s : series) {
    const std::string& name = plot.series[s].name;
    const std::string b = base(name);
    const bool shared = b != name && std::count_if(series.begin(), series.end(), [&](size_t o) {
                                       return base(plot.series[o].name) == b;
                                     }) > 1;
    const std::string shown = shared ? b : name;
    if (std::find(names.begin(), names.end(), shown) == names.end()) names.push_back(shown);
  }
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return joined;
}

// The panels' value ranges: the values' span with 5 % to spare each side.
void ValueRange(const LinePlot& plot, const PlotPanel& panel, double& y0, double& y1) {
  y0 = std::numeric_limits<double>::infinity(), y1 = -y0;
  for (size_t s : panel.series)
    for (double v : plot.series[s].values)
      if (std::isfinite(v)) y0 = std::min(y0, v), y1 = std::max(y1, v);
  if (!(y0 <= y1)) y0 = 0, y1 = 1;
  if (y1 == y0) {
    const double pad = std::abs(y0) > 0 ? std::abs(y0) * 0.1 : 1;
    y0 -= pad, y1 += pad;
    return;
  }
  const double pad = 0.05 * (y1 - y0);
  y0 -= pad, y1 += pad;
}

// An axis's ticks: round ones; on a log axis the whole decades when it
// spans two or more.
Ticks AxisTicks(double lo, double hi, int fewest, int most, bool log) {
  if (log && std::floor(hi) - std::ceil(lo) >= 1) {
    Ticks t;
    const double every = std::ceil((std::floor(hi) - std::ceil(lo) + 1) / most);
    for (double k = std::ceil(lo); k <= hi; k += every) t.values.push_back(k);
    t.step = every;
    return t;
  }
  return RoundTicks(lo, hi, fewest, most);
}

std::string AxisTickLabel(double v, double step, bool log) {
  if (!log) return TickLabel(v, step);
  const double value = std::pow(10.0, v);
  return TickLabel(value, std::pow(10.0, std::floor(v)));
}

// A value axis's ticks: as many as its height has room for, four where it can.
Ticks ValueTicks(double y0, double y1, double height, double u, bool log = false) {
  const int most = std::clamp(static_cast<int>(height / (30 * u)), 3, 8);
  return AxisTicks(y0, y1, std::min(4, most), most, log);
}

}  // namespace

std::vector<PlotPanel> PanelsOf(const LinePlot& plot) {
  std::vector<PlotPanel> panels;
  struct Reach {
    double least = 0, largest = 0;  // magnitudes of the panel's series that are not all zero
    double lo = 0, hi = 0;          // the panel's values
  };
  std::vector<Reach> reaches;
  for (size_t s = 0; s < plot.series.size(); ++s) {
    const Series& series = plot.series[s];
    const double m = Magnitude(series);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : series.values)
      if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    if (!(lo <= hi)) lo = hi = 0;
    // A series of zeros (or of none) adds nothing to flatten: it goes with
    // a panel whose values reach across zero, as such a panel takes it.
    const auto fits = [&](const Reach& r) {
      if (m == 0) return r.lo <= 0 && r.hi >= 0;
      if (r.largest == 0) return lo <= 0 && hi >= 0;
      return std::max(r.largest, m) <= 100 * std::min(r.least, m);
    };
    size_t p = 0;
    while (p < panels.size() && (plot.series[panels[p].series.front()].unit != series.unit || !fits(reaches[p]))) ++p;
    if (p == panels.size()) {
      panels.emplace_back();
      reaches.push_back({std::numeric_limits<double>::infinity(), 0, lo, hi});
    }
    panels[p].series.push_back(s);
    Reach& r = reaches[p];
    if (m > 0) r.least = std::min(r.least, m), r.largest = std::max(r.largest, m);
    r.lo = std::min(r.lo, lo), r.hi = std::max(r.hi, hi);
  }
  for (PlotPanel& panel : panels)
    panel.yName = AxisLabel(Names(plot, panel.series), plot.series[panel.series.front()].unit);
  return panels;
}

PlotLayout LayOutPlot(const LinePlot& plot) {
  PlotLayout l;
  l.unit = Unit(plot);
  const double u = l.unit, font = 11 * u;
  l.width = plot.width;
  l.height = plot.height;
  l.panels = PanelsOf(plot);
  if (l.panels.empty()) l.panels.emplace_back();
  l.legend = plot.series.size() > 1;
  l.markers = plot.times.size() < kMarkedPoints;
  const Canvas measure(1, 1);

  // The legend beside the panels where it takes less than 30 % of the
  // width, else below them.
  double legendWidth = 0;
  for (const Series& s : plot.series) legendWidth = std::max(legendWidth, measure.TextWidth(s.name, font));
  legendWidth += 46 * u;
  const bool beside = l.legend && legendWidth <= 0.3 * plot.width;
  const bool under = l.legend && !beside;
  const double row = 17 * u;
  const size_t perRow = under ? std::max<size_t>(1, static_cast<size_t>((plot.width - 40 * u) / legendWidth)) : 1;
  const size_t legendRows = under ? (plot.series.size() + perRow - 1) / perRow : 0;

  const size_t n = l.panels.size();
  const double top = 44 * u, gap = 18 * u;
  const double bottom = 62 * u + (under ? 10 * u + row * static_cast<double>(legendRows) : 0);
  const double least = 100 * u;
  const double gaps = gap * static_cast<double>(n - 1);
  if (l.height - top - bottom - gaps < least * static_cast<double>(n))
    l.height = static_cast<int>(std::ceil(top + bottom + gaps + least * static_cast<double>(n)));
  const double panelHeight = std::max(10.0, (l.height - top - bottom - gaps) / static_cast<double>(n));

  // Across: the time axis of all panels, left of it the widest tick label
  // and the value axis's name.
  double x0 = std::numeric_limits<double>::infinity(), x1 = -x0;
  for (double t : plot.times)
    if (std::isfinite(t)) x0 = std::min(x0, t), x1 = std::max(x1, t);
  if (!(x0 <= x1)) x0 = 0, x1 = 1;
  if (x1 == x0) x0 -= 0.5, x1 += 0.5;
  double widest = 0;
  for (PlotPanel& panel : l.panels) {
    ValueRange(plot, panel, panel.frame.y0, panel.frame.y1);
    const Ticks yt = ValueTicks(panel.frame.y0, panel.frame.y1, std::round(panelHeight), u, plot.logY);
    for (double v : yt.values) widest = std::max(widest, measure.TextWidth(AxisTickLabel(v, yt.step, plot.logY), font));
  }
  // Room for the value axes' names on two lines.
  const double left = std::max(60 * u, 10 * u + 30 * u + widest + 10 * u);
  const double right = beside ? legendWidth + 28 * u : 24 * u;
  for (size_t p = 0; p < n; ++p) {
    PlotFrame& f = l.panels[p].frame;
    f.left = std::round(left);
    f.top = std::round(top + static_cast<double>(p) * (panelHeight + gap));
    f.width = std::max(10.0, std::round(plot.width - left - right));
    f.height = std::round(panelHeight);
    f.x0 = x0, f.x1 = x1;
  }
  const PlotFrame& first = l.panels.front().frame;
  const PlotFrame& last = l.panels.back().frame;
  if (beside) {
    l.legendLeft = first.left + first.width + 16 * u;
    l.legendTop = first.top;
  } else if (under) {
    l.legendLeft = last.left;
    l.legendTop = last.top + last.height + 62 * u;
  }
  return l;
}

std::vector<std::vector<PlotPoint>> SeriesLines(const LinePlot& plot, const PlotFrame& f, size_t s) {
  std::vector<std::vector<PlotPoint>> lines;
  const Series& series = plot.series[s];
  const size_t n = std::min(series.values.size(), plot.times.size());
  // The points of the current pixel column so far: indices of the first,
  // lowest, highest and last.
  bool open = false;
  double column = 0;
  size_t first = 0, low = 0, high = 0, last = 0;
  const auto point = [&](size_t i) { return PlotPoint{f.X(plot.times[i]), f.Y(series.values[i])}; };
  const auto close = [&] {
    if (!open) return;
    size_t order[4] = {first, std::min(low, high), std::max(low, high), last};
    for (size_t k = 0; k < 4; ++k)
      if (k == 0 || order[k] != order[k - 1]) lines.back().push_back(point(order[k]));
    open = false;
  };
  bool drawing = false;
  for (size_t i = 0; i < n; ++i) {
    const double t = plot.times[i], v = series.values[i];
    if (!std::isfinite(t) || !std::isfinite(v)) {
      close();
      drawing = false;
      continue;
    }
    if (!drawing) lines.emplace_back();
    drawing = true;
    const double c = std::floor(f.X(t));
    if (open && c == column) {
      if (v < series.values[low]) low = i;
      if (v > series.values[high]) high = i;
      last = i;
      continue;
    }
    close();
    open = true;
    column = c;
    first = low = high = last = i;
  }
  close();
  return lines;
}

std::string DrawPlot(const LinePlot& plot) {
  const PlotLayout layout = LayOutPlot(plot);
  const Canvas canvas(layout.width, layout.height);
  cairo_t* cr = canvas.cr();
  const double u = layout.unit, font = 11 * u, tick = 5 * u, radius = 2.6 * u;
  const Ticks xt = AxisTicks(layout.panels.front().frame.x0, layout.panels.front().frame.x1, 4, 9, plot.logX);

  for (size_t p = 0; p < layout.panels.size(); ++p) {
    const PlotPanel& panel = layout.panels[p];
    const PlotFrame& f = panel.frame;
    const bool lowest = p + 1 == layout.panels.size();
    // Grid lines and ticks.
    const Ticks yt = ValueTicks(f.y0, f.y1, f.height, u, plot.logY);
    cairo_set_line_width(cr, std::max(1.0, 0.6 * u));
    canvas.SetColor({0.88, 0.88, 0.88});
    for (double t : xt.values) {
      cairo_move_to(cr, std::round(f.X(t)) + 0.5, f.top);
      cairo_line_to(cr, std::round(f.X(t)) + 0.5, f.top + f.height);
    }
    for (double v : yt.values) {
      cairo_move_to(cr, f.left, std::round(f.Y(v)) + 0.5);
      cairo_line_to(cr, f.left + f.width, std::round(f.Y(v)) + 0.5);
    }
    cairo_stroke(cr);
    canvas.SetColor({0.15, 0.15, 0.15});
    cairo_set_line_width(cr, std::max(1.0, 0.8 * u));
    cairo_rectangle(cr, f.left, f.top, f.width, f.height);
    const double bottom = f.top + f.height;
    for (double t : xt.values) {
      cairo_move_to(cr, f.X(t), bottom);
      cairo_line_to(cr, f.X(t), bottom + tick);
      if (lowest) canvas.Text(f.X(t), bottom + tick + 3 * u, AxisTickLabel(t, xt.step, plot.logX), font, 0.5, 0);
    }
    double widest = 0;
    for (double v : yt.values) {
      cairo_move_to(cr, f.left, f.Y(v));
      cairo_line_to(cr, f.left - tick, f.Y(v));
      const std::string label = AxisTickLabel(v, yt.step, plot.logY);
      widest = std::max(widest, canvas.TextWidth(label, font));
      canvas.Text(f.left - tick - 3 * u, f.Y(v), label, font, 1, 0.5);
    }
    cairo_stroke(cr);
    if (lowest)
      canvas.Text(f.left + f.width / 2, bottom + tick + 3 * u + font * 1.9, plot.xName, font * 1.1, 0.5, 0, 0, true);
    // The value axis's name upright along it, its unit on a line of its own
    // where it is long, and the unit alone (the legend names the series)
    // where the names would have to be small.
    const std::string& yName = panel.yName;
    const double room = 0.95 * f.height, yFont = font * 1.1;
    const auto fits = [&](const std::string& text, double share) {
      return canvas.TextWidth(text, yFont, true) <= room / share;
    };
    std::vector<std::string> lines = {yName};
    const size_t bracket = yName.rfind(" [");
    if (!fits(yName, 1) && bracket != std::string::npos) {
      lines = {yName.substr(0, bracket), yName.substr(bracket + 1)};
      if (!fits(lines[0], 0.8)) lines = {lines[1]};
    }
    double size = yFont;
    for (const std::string& line : lines) size = std::min(size, room / std::max(1.0, canvas.TextWidth(line, 1, true)));
    const double x = f.left - tick - 10 * u - widest - 1.25 * size * static_cast<double>(lines.size() - 1);
    for (size_t i = 0; i < lines.size(); ++i)
      canvas.Text(x + 1.25 * size * static_cast<double>(i), f.top + f.height / 2, lines[i], size, 0.5, 1, M_PI / 2,
                  true);

    // The lines, clipped to the frame; a value that is not a number breaks
    // its line. Markers on the points where there are few.
    cairo_save(cr);
    cairo_rectangle(cr, f.left, f.top, f.width, f.height);
    cairo_clip(cr);
    cairo_set_line_width(cr, std::max(1.0, 1.8 * u));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (size_t s : panel.series) {
      // At most a few points per pixel column (SeriesLines keeps each
      // column's first, lowest, highest and last).
      for (const std::vector<PlotPoint>& line : SeriesLines(plot, f, s)) {
        cairo_move_to(cr, line.front().x, line.front().y);  // a line of one point is a dot
        for (const PlotPoint& p : line) cairo_line_to(cr, p.x, p.y);
      }
      canvas.SetColor(LineColor(s));
      cairo_stroke(cr);
    }
    cairo_restore(cr);
    if (layout.markers) {
      for (size_t s : panel.series) {
        const Series& series = plot.series[s];
        const size_t count = std::min(series.values.size(), plot.times.size());
        for (size_t i = 0; i < count; ++i) {
          const double t = plot.times[i], v = series.values[i];
          if (!std::isfinite(t) || !std::isfinite(v)) continue;
          cairo_new_sub_path(cr);
          cairo_arc(cr, f.X(t), f.Y(v), radius, 0, 2 * M_PI);
        }
        canvas.SetColor(LineColor(s));
        cairo_fill(cr);
      }
    }
  }

  // The legend beside the panels or below them, clear of the data.
  if (layout.legend) {
    double longest = 0;
    for (const Series& s : plot.series) longest = std::max(longest, canvas.TextWidth(s.name, font));
    const double row = 17 * u, entry = longest + 46 * u;
    const PlotFrame& f = layout.panels.front().frame;
    const bool beside = layout.legendLeft > f.left + f.width;
    const size_t perRow =
        beside ? 1 : std::max<size_t>(1, static_cast<size_t>((layout.width - 40 * u) / entry));
    for (size_t s = 0; s < plot.series.size(); ++s) {
      const double x = layout.legendLeft + entry * static_cast<double>(s % perRow);
      const double y = layout.legendTop + row * (static_cast<double>(s / perRow) + 0.5);
      canvas.SetColor(LineColor(s));
      cairo_set_line_width(cr, std::max(1.0, 2.2 * u));
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + 22 * u, y);
      cairo_stroke(cr);
      if (layout.markers) {
        cairo_arc(cr, x + 11 * u, y, radius, 0, 2 * M_PI);
        cairo_fill(cr);
      }
      canvas.SetColor({0.1, 0.1, 0.1});
      canvas.Text(x + 28 * u, y, plot.series[s].name, font, 0, 0.5);
    }
  }
  canvas.SetColor({0, 0, 0});
  const double titleFont = std::min(14 * u, 0.95 * layout.width / std::max(1.0, canvas.TextWidth(plot.title, 1, true)));
  canvas.Text(layout.width / 2.0, 28 * u, plot.title, titleFont, 0.5, 1, 0, true);
  return canvas.Png();
}

}  // namespace pictures
