/*
 * Renders panels in equal slots across one canvas and returns the encoded picture. DrawScatter
 * derives one size unit from the picture's width and the number of panels, and the margins, fonts
 * and markers scale with it. DrawPanel first gathers both axis ranges from its data, then fixes
 * the mapping from values to pixels, and paints back to front: frame and ticks, curves, points,
 * legend, note. The panels share the canvas, so the clip and the dash pattern are put back before
 * a panel ends.
 */
#include "scatter_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "canvas.h"
#include "ticks.h"

namespace pictures {

namespace {

constexpr Rgb kPointColors[] = {{0.12, 0.35, 0.70}, {0.85, 0.37, 0.0}, {0.15, 0.55, 0.25}};
constexpr Rgb kReferenceColors[] = {{0.35, 0.35, 0.35}, {0.75, 0.1, 0.45}};

// Starts inverted, so that the first finite value sets both ends and a range that got none still
// has lo above hi, which Finish turns into 0 to 1.
struct Range {
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  }
  void Finish() {
    if (!(lo <= hi)) lo = 0, hi = 1;
    // A single value would leave a span of zero, by which the pixel mapping divides. 4 becomes 2
    // to 6, and 1.8 to 6.2 once padded; the 1e-12 opens a span even around 0.
    if (lo == hi) lo -= 0.5 * (std::abs(lo) + 1e-12), hi += 0.5 * (std::abs(hi) + 1e-12);
    const double pad = 0.05 * (hi - lo);
    // Padding alone never takes the axis below zero: 0.2 to 10 has a pad of 0.49 and starts at 0,
    // not at -0.29.
    if (lo >= 0 && lo - pad < 0) lo = 0;
    else lo -= pad;
    hi += pad;
  }
};

void DrawPanel(const Canvas& canvas, const ScatterPanel& panel, double left, double top, double width, double height,
               double u) {
  cairo_t* cr = canvas.cr();
  Range xr, yr;
  for (const auto& p : panel.points) {
    for (double v : p.x) xr.Add(v);
    for (double v : p.y) yr.Add(v);
  }
  for (const auto& r : panel.references)
    for (size_t i = 0; i < r.x.size() && i < r.y.size(); ++i)
      if (std::isfinite(r.x[i]) && std::isfinite(r.y[i])) xr.Add(r.x[i]), yr.Add(r.y[i]);
  xr.Finish();
  // Has to come before the headroom, which scales a finite span: with two legend entries the
  // factor is 1.22, so 0 to 10.5 becomes 0 to 12.81.
  yr.Finish();
  // Room above the data for the legend.
  yr.hi = yr.lo + (yr.hi - yr.lo) * (1.1 + 0.06 * static_cast<double>(panel.points.size() + panel.references.size()));
  const auto X = [&](double v) { return left + (v - xr.lo) / (xr.hi - xr.lo) * width; };
  const auto Y = [&](double v) { return top + (yr.hi - v) / (yr.hi - yr.lo) * height; };
  // Frame, ticks and names.
  canvas.SetColor({0, 0, 0});
  cairo_set_line_width(cr, std::max(1.0, u));
  cairo_rectangle(cr, left, top, width, height);
  cairo_stroke(cr);
  const Ticks xt = RoundTicks(xr.lo, xr.hi), yt = RoundTicks(yr.lo, yr.hi);
  const double font = 10 * u;
  for (double v : xt.values) {
    cairo_move_to(cr, X(v), top + height);
    cairo_line_to(cr, X(v), top + height + 4 * u);
    canvas.Text(X(v), top + height + 7 * u + font, TickLabel(v, xt.step), font, 0.5, 1);
  }
  for (double v : yt.values) {
    cairo_move_to(cr, left, Y(v));
    cairo_line_to(cr, left - 4 * u, Y(v));
    canvas.Text(left - 7 * u, Y(v), TickLabel(v, yt.step), font, 1, 0.5);
  }
  cairo_stroke(cr);
  canvas.Text(left + width / 2, top + height + 36 * u, panel.xName, 11 * u, 0.5, 1, 0, true);
  canvas.Text(left - 48 * u, top + height / 2, panel.yName, 11 * u, 0.5, 0.5, -M_PI / 2, true);
  canvas.Text(left + width / 2, top - 10 * u, panel.title, 11.5 * u, 0.5, 1, 0, true);
  // Reference curves, dashed; then the points.
  cairo_save(cr);
  // Keeps markers and thick lines at the edge inside the frame; the restore after the points lifts
  // the clip, or the note below the frame would be cut away.
  cairo_rectangle(cr, left, top, width, height);
  cairo_clip(cr);
  for (size_t r = 0; r < panel.references.size(); ++r) {
    const auto& ref = panel.references[r];
    // False at the start and after a gap, so the next finite point moves the pen instead of
    // drawing a line across the gap.
    bool drawing = false;
    for (size_t i = 0; i < ref.x.size() && i < ref.y.size(); ++i) {
      if (!std::isfinite(ref.x[i]) || !std::isfinite(ref.y[i])) {
        drawing = false;
        continue;
      }
      if (drawing) cairo_line_to(cr, X(ref.x[i]), Y(ref.y[i]));
      else cairo_move_to(cr, X(ref.x[i]), Y(ref.y[i]));
      drawing = true;
    }
    const double dash[] = {6 * u, 4 * u};
    cairo_set_dash(cr, dash, 2, 0);
    canvas.SetColor(kReferenceColors[r % 2]);
    cairo_set_line_width(cr, 1.8 * u);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  for (size_t s = 0; s < panel.points.size(); ++s) {
    const auto& p = panel.points[s];
    canvas.SetColor(kPointColors[s % 3]);
    for (size_t i = 0; i < p.x.size() && i < p.y.size(); ++i) {
      if (!std::isfinite(p.x[i]) || !std::isfinite(p.y[i])) continue;
      // Without a new sub-path cairo_arc would join each circle to the one before by a line, and
      // the fill would cover the area between.
      cairo_new_sub_path(cr);
      cairo_arc(cr, X(p.x[i]), Y(p.y[i]), 3 * u, 0, 2 * M_PI);
    }
    cairo_fill(cr);
  }
  cairo_restore(cr);
  // Legend, inside the panel's upper left corner, on white.
  double legendWidth = 0;
  for (const auto& p : panel.points) legendWidth = std::max(legendWidth, canvas.TextWidth(p.name, 10 * u));
  for (const auto& r : panel.references) legendWidth = std::max(legendWidth, canvas.TextWidth(r.name, 10 * u));
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  cairo_rectangle(cr, left + 2 * u, top + 2 * u, legendWidth + 26 * u,
                  14 * u * static_cast<double>(panel.points.size() + panel.references.size()) + 4 * u);
  cairo_fill(cr);
  double y = top + 14 * u;
  // Colours repeat after three point series and two curves, by the same index as in the drawing
  // loops; change both places together.
  for (size_t s = 0; s < panel.points.size(); ++s) {
    canvas.SetColor(kPointColors[s % 3]);
    cairo_arc(cr, left + 12 * u, y - 3.5 * u, 3 * u, 0, 2 * M_PI);
    cairo_fill(cr);
    canvas.SetColor({0, 0, 0});
    canvas.Text(left + 20 * u, y, panel.points[s].name, 10 * u);
    y += 14 * u;
  }
  for (size_t r = 0; r < panel.references.size(); ++r) {
    const double dash[] = {6 * u, 4 * u};
    cairo_set_dash(cr, dash, 2, 0);
    canvas.SetColor(kReferenceColors[r % 2]);
    cairo_set_line_width(cr, 1.8 * u);
    cairo_move_to(cr, left + 6 * u, y - 3.5 * u);
    cairo_line_to(cr, left + 18 * u, y - 3.5 * u);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    canvas.SetColor({0, 0, 0});
    canvas.Text(left + 22 * u, y, panel.references[r].name, 10 * u);
    y += 14 * u;
  }
  if (!panel.note.empty()) {
    canvas.SetColor({0.25, 0.25, 0.25});
    canvas.Text(left, top + height + 52 * u, panel.note, 9 * u, 0, 1);
  }
}

}  // namespace

std::string DrawScatter(const ScatterPlot& plot) {
  const int panels = std::max<int>(1, static_cast<int>(plot.panels.size()));
  const Canvas canvas(std::max(plot.width, 300), std::max(plot.height, 240));
  // 1100 pixels with two panels give 1 pixel per unit, with three about 0.67; the clamp keeps type
  // legible and moderate.
  const double u = std::clamp(canvas.width() / (550.0 * panels), 0.6, 2.0);
  canvas.SetColor({0, 0, 0});
  canvas.Text(canvas.width() / 2.0, 24 * u, plot.title, 13 * u, 0.5, 1, 0, true);
  const double slot = static_cast<double>(canvas.width()) / panels;
  const double top = 62 * u, bottom = 72 * u;
  for (size_t p = 0; p < plot.panels.size(); ++p)
    DrawPanel(canvas, plot.panels[p], slot * static_cast<double>(p) + 78 * u, top, slot - 78 * u - 24 * u,
              canvas.height() - top - bottom, u);
  return canvas.Png();
}

}  // namespace pictures
