#include "line_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "canvas.h"
#include "colormap.h"
#include "ticks.h"

namespace pictures {

namespace {

double Unit(const LinePlot& plot) { return std::max(0.5, std::min(plot.width / 900.0, plot.height / 560.0)); }

std::string YName(const LinePlot& plot) {
  if (!plot.yName.empty()) return plot.yName;
  std::string name;
  for (const Series& s : plot.series) name += (name.empty() ? "" : ", ") + s.name;
  return name;
}

}  // namespace

PlotFrame LayOutPlot(const LinePlot& plot) {
  PlotFrame f;
  const double u = Unit(plot);
  f.left = 86 * u;
  f.top = 44 * u;
  f.width = std::max(10.0, plot.width - f.left - 24 * u);
  f.height = std::max(10.0, plot.height - f.top - 62 * u);
  double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
  for (double t : plot.times)
    if (std::isfinite(t)) x0 = std::min(x0, t), x1 = std::max(x1, t);
  for (const Series& s : plot.series)
    for (double v : s.values)
      if (std::isfinite(v)) y0 = std::min(y0, v), y1 = std::max(y1, v);
  if (!(x0 <= x1)) x0 = 0, x1 = 1;
  if (!(y0 <= y1)) y0 = 0, y1 = 1;
  if (x1 == x0) x0 -= 0.5, x1 += 0.5;
  if (y1 == y0) {
    const double pad = std::abs(y0) > 0 ? std::abs(y0) * 0.1 : 1;
    y0 -= pad, y1 += pad;
  }
  f.x0 = x0, f.x1 = x1, f.y0 = y0, f.y1 = y1;
  return f;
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
  const Canvas canvas(plot.width, plot.height);
  cairo_t* cr = canvas.cr();
  const PlotFrame f = LayOutPlot(plot);
  const double u = Unit(plot), font = 11 * u, tick = 5 * u;

  // Grid lines and ticks.
  const Ticks xt = RoundTicks(f.x0, f.x1, 4, 9), yt = RoundTicks(f.y0, f.y1, 4, 8);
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
    canvas.Text(f.X(t), bottom + tick + 3 * u, TickLabel(t, xt.step), font, 0.5, 0);
  }
  double widest = 0;
  for (double v : yt.values) {
    cairo_move_to(cr, f.left, f.Y(v));
    cairo_line_to(cr, f.left - tick, f.Y(v));
    const std::string label = TickLabel(v, yt.step);
    widest = std::max(widest, canvas.TextWidth(label, font));
    canvas.Text(f.left - tick - 3 * u, f.Y(v), label, font, 1, 0.5);
  }
  cairo_stroke(cr);
  canvas.Text(f.left + f.width / 2, bottom + tick + 3 * u + font * 1.9, plot.xName, font * 1.1, 0.5, 0, 0, true);
  const std::string yName = YName(plot);
  const double yFont = std::min(font * 1.1, 0.95 * f.height / std::max(1.0, canvas.TextWidth(yName, 1, true)));
  canvas.Text(f.left - tick - 10 * u - widest, f.top + f.height / 2, yName, yFont, 0.5, 1, M_PI / 2, true);

  // The lines, clipped to the frame; a value that is not a number breaks
  // its line.
  cairo_save(cr);
  cairo_rectangle(cr, f.left, f.top, f.width, f.height);
  cairo_clip(cr);
  cairo_set_line_width(cr, std::max(1.0, 1.8 * u));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (size_t s = 0; s < plot.series.size(); ++s) {
    for (const std::vector<PlotPoint>& line : SeriesLines(plot, f, s)) {
      cairo_move_to(cr, line.front().x, line.front().y);  // a line of one point is a dot
      for (const PlotPoint& p : line) cairo_line_to(cr, p.x, p.y);
    }
    canvas.SetColor(LineColor(s));
    cairo_stroke(cr);
  }
  cairo_restore(cr);

  // The legend, in the top right corner of the frame.
  if (!plot.series.empty()) {
    double longest = 0;
    for (const Series& s : plot.series) longest = std::max(longest, canvas.TextWidth(s.name, font));
    const double row = 17 * u, w = longest + 42 * u, h = row * plot.series.size() + 8 * u;
    const double x = f.left + f.width - w - 8 * u, y = f.top + 8 * u;
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_fill_preserve(cr);
    canvas.SetColor({0.6, 0.6, 0.6});
    cairo_set_line_width(cr, std::max(1.0, 0.6 * u));
    cairo_stroke(cr);
    for (size_t s = 0; s < plot.series.size(); ++s) {
      const double ly = y + 4 * u + row * (s + 0.5);
      canvas.SetColor(LineColor(s));
      cairo_set_line_width(cr, std::max(1.0, 2.2 * u));
      cairo_move_to(cr, x + 8 * u, ly);
      cairo_line_to(cr, x + 28 * u, ly);
      cairo_stroke(cr);
      canvas.SetColor({0.1, 0.1, 0.1});
      canvas.Text(x + 34 * u, ly, plot.series[s].name, font, 0, 0.5);
    }
  }
  canvas.SetColor({0, 0, 0});
  const double titleFont = std::min(14 * u, 0.95 * plot.width / std::max(1.0, canvas.TextWidth(plot.title, 1, true)));
  canvas.Text(plot.width / 2.0, 28 * u, plot.title, titleFont, 0.5, 1, 0, true);
  return canvas.Png();
}

}  // namespace pictures
