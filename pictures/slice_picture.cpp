#include "slice_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "canvas.h"
#include "ticks.h"

namespace pictures {

namespace {

// Pixels per point of type and lines: the one asked for, else from the
// width (a point a pixel at 800).
double TypeUnit(int width, double unit) { return unit > 0 ? unit : std::max(0.75, width / 800.0); }

constexpr int kWallBin = 256, kNanBin = 257, kBins = 258;

int BinOf(const SliceStyle& style, bool wall, double value) {
  if (wall) return kWallBin;
  if (!std::isfinite(value)) return kNanBin;
  const double span = style.hi - style.lo;
  const double position = span > 0 ? (value - style.lo) / span : 0.5;
  return ColorMap::EntryOf(position);
}

Rgb BinColor(const SliceStyle& style, int bin) {
  if (bin == kWallBin) return kWallColor;
  if (bin == kNanBin) return kNanColor;
  return style.map->Entry(bin);
}

// The pixel word cairo stores for a solid colour in a 24-bit image: each
// channel through 16 bits, as cairo takes a source colour, then its high
// byte.
uint32_t PixelOf(const Rgb& c) {
  const auto channel = [](double v) {
    const double clamped = std::clamp(v, 0.0, 1.0);
    return static_cast<uint32_t>(static_cast<uint16_t>(clamped * 65535.0 + 0.5) >> 8);
  };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// The cells that are rectangles (two opposite corners) straight into the
// picture's pixels, each pixel whose centre lies inside a rectangle (its
// top and left edges included) in the rectangle's colour: what cairo's
// fill without antialiasing gives for the rectangle as a path of its four
// corners, pixel for pixel, without a path per cell.
void FillRectangles(const Canvas& canvas, const SliceScene& scene, const SliceFrame& f, const SliceStyle& style,
                    const std::vector<uint16_t>& bins) {
  cairo_surface_t* surface = canvas.surface();
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int width = canvas.width(), height = canvas.height();
  std::array<uint32_t, kBins> words{};
  for (int b = 0; b < kBins; ++b) words[b] = PixelOf(BinColor(style, b));
  const double* hv = scene.cells.hv.data();
  // Cairo's coordinates: 24.8 fixed point, to the nearest step. Both sides
  // of a rectangle from its corners, so that neighbours share an edge
  // exactly (cairo_rectangle adds a rounded width to a rounded corner, and
  // can leave a row of pixels between neighbours uncovered).
  const auto fixed = [](double t) { return static_cast<int64_t>(std::nearbyint(std::clamp(t, -1e9, 1e9) * 256.0)); };
  // The first pixel whose centre lies at or after fixed coordinate t (half
  // a pixel rounded down), within 0 .. n.
  const auto edge = [](int64_t t, int n) {
    const int64_t pixel = (t + 127) >> 8;
    return static_cast<int>(std::clamp<int64_t>(pixel, 0, n));
  };
  bool drawn = false;
  for (size_t p = 0; p < scene.cells.size(); ++p) {
    const uint32_t first = scene.cells.offsets[p];
    if (scene.cells.offsets[p + 1] - first != 2) continue;
    const double x0 = f.X(hv[2 * first]), y0 = f.Y(hv[2 * first + 1]);
    const double x1 = f.X(hv[2 * first + 2]), y1 = f.Y(hv[2 * first + 3]);
    const int left = edge(fixed(std::min(x0, x1)), width), right = edge(fixed(std::max(x0, x1)), width);
    const int top = edge(fixed(std::min(y0, y1)), height), bottom = edge(fixed(std::max(y0, y1)), height);
    const uint32_t word = words[bins[p]];
    for (int y = top; y < bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      std::fill(row + left, row + right, word);
    }
    drawn = true;
  }
  if (drawn) cairo_surface_mark_dirty(surface);
}

// The edges of the union of the cells of one kind: every edge of theirs
// that no other cell of the kind shares, as (h0, v0, h1, v1). Corners are
// compared on a grid finer than any picture resolves, so that neighbours'
// shared edges cancel though they were computed apart.
std::vector<std::array<double, 4>> UnionEdges(const SliceScene& scene, uint8_t kind) {
  const double extent = std::max({scene.hMax - scene.hMin, scene.vMax - scene.vMin, 1e-30});
  const auto key = [&](double h, double v) {
    return std::pair{std::llround((h - scene.hMin) / extent * (1 << 22)),
                     std::llround((v - scene.vMin) / extent * (1 << 22))};
  };
  std::map<std::array<long long, 4>, std::pair<int, std::array<double, 4>>> edges;
  const double* hv = scene.cells.hv.data();
  std::vector<std::array<double, 2>> corners;
  for (size_t p = 0; p < scene.cells.size() && p < scene.kinds.size(); ++p) {
    if (scene.kinds[p] != kind) continue;
    const uint32_t first = scene.cells.offsets[p], end = scene.cells.offsets[p + 1];
    corners.clear();
    if (end - first == 2) {
      const double h0 = hv[2 * first], v0 = hv[2 * first + 1], h1 = hv[2 * first + 2], v1 = hv[2 * first + 3];
      corners = {{h0, v0}, {h1, v0}, {h1, v1}, {h0, v1}};
    } else {
      for (uint32_t c = first; c < end; ++c) corners.push_back({hv[2 * c], hv[2 * c + 1]});
    }
    for (size_t c = 0; c < corners.size(); ++c) {
      auto a = corners[c], b = corners[(c + 1) % corners.size()];
      auto ka = key(a[0], a[1]), kb = key(b[0], b[1]);
      if (ka == kb) continue;
      if (kb < ka) std::swap(ka, kb), std::swap(a, b);
      auto& entry = edges[{ka.first, ka.second, kb.first, kb.second}];
      ++entry.first;
      entry.second = {a[0], a[1], b[0], b[1]};
    }
  }
  std::vector<std::array<double, 4>> out;
  for (const auto& [k, entry] : edges)
    if (entry.first == 1) out.push_back(entry.second);
  return out;
}

// An outline as the ports have it: dark, solid or dashed, along a faint
// light band that keeps it apart from dark cells. Without antialiasing, so
// that a line of one pixel stays dark.
void StrokePort(cairo_t* cr, double u, bool dashed) {
  const double width = std::max(1.0, 1.2 * u);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_width(cr, width + 2 * std::max(1.0, 0.8 * u));
  cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
  cairo_stroke_preserve(cr);
  if (dashed) {
    const double dashes[2] = {5 * u, 3 * u};
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  }
  cairo_set_line_width(cr, width);
  cairo_set_source_rgb(cr, kPortOutline.r, kPortOutline.g, kPortOutline.b);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Inlets inside a solid outline, outlets inside a dashed one.
void DrawPortOutlines(const Canvas& canvas, const SliceScene& scene, const SliceLayout& layout, bool inlet,
                      bool outlet) {
  cairo_t* cr = canvas.cr();
  const SliceFrame& f = layout.frame;
  for (const uint8_t kind : {kInletCell, kOutletCell}) {
    if ((kind == kInletCell && !inlet) || (kind == kOutletCell && !outlet)) continue;
    for (const auto& e : UnionEdges(scene, kind)) {
      cairo_move_to(cr, f.X(e[0]), f.Y(e[1]));
      cairo_line_to(cr, f.X(e[2]), f.Y(e[3]));
    }
    StrokePort(cr, layout.unit, kind == kOutletCell);
  }
}

// Axis ticks along the frame: below it for h, left of it for v.
void DrawAxes(const Canvas& canvas, const SliceScene& scene, const SliceLayout& layout) {
  cairo_t* cr = canvas.cr();
  const SliceFrame& f = layout.frame;
  const double u = layout.unit, font = 11 * u, tick = 5 * u;
  canvas.SetColor({0.15, 0.15, 0.15});
  cairo_set_line_width(cr, std::max(1.0, 0.8 * u));
  const double bottom = f.top + f.height, left = f.left;
  // As many ticks as the sides have room for.
  const int hMost = std::clamp(static_cast<int>(f.width / (55 * u)), 2, 7);
  const Ticks h = RoundTicks(scene.hMin, scene.hMax, std::min(3, hMost), hMost);
  for (double t : h.values) {
    const double x = f.X(t);
    cairo_move_to(cr, x, bottom);
    cairo_line_to(cr, x, bottom + tick);
    canvas.Text(x, bottom + tick + 3 * u, TickLabel(t, h.step), font, 0.5, 0);
  }
  const int vMost = std::clamp(static_cast<int>(f.height / (28 * u)), 2, 9);
  const Ticks v = RoundTicks(scene.vMin, scene.vMax, std::min(4, vMost), vMost);
  double widest = 0;
  for (double t : v.values) {
    const double y = f.Y(t);
    cairo_move_to(cr, left, y);
    cairo_line_to(cr, left - tick, y);
    const std::string label = TickLabel(t, v.step);
    widest = std::max(widest, canvas.TextWidth(label, font));
    canvas.Text(left - tick - 3 * u, y, label, font, 1, 0.5);
  }
  cairo_stroke(cr);
  canvas.Text(f.left + f.width / 2, bottom + tick + 3 * u + font * 1.9, scene.hName, font * 1.1, 0.5, 0, 0, true);
  // Upright along the axis: a name with its unit is too wide for the margin.
  canvas.Text(left - tick - 10 * u - widest, f.top + f.height / 2, scene.vName, font * 1.1, 0.5, 1, M_PI / 2, true);
}

// The sizes the colour bar's parts take, in points.
constexpr double kBarTitleLine = 15, kTip = 14, kLegendRow = 20, kLegendRows = 4;

// A number in a note: three significant digits, whole numbers below a
// million written out ("1", "0.0413", "105312", "3.4e-06").
std::string Compact(double v) {
  char text[48];
  const double magnitude = std::abs(v);
  if (v == 0 || magnitude >= 1e6 || magnitude < 1e-3) {
    std::snprintf(text, sizeof text, "%.3g", v == 0 ? 0.0 : v);
    return text;
  }
  const int decimals = std::max(0, 2 - static_cast<int>(std::floor(std::log10(magnitude))));
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

// A value beyond an end of the colour range, in a note: Compact, or with
// the digits that tell it from the end where Compact would not.
std::string Beyond(double v, double end) {
  const std::string compact = Compact(v);
  if (compact != Compact(end)) return compact;
  for (int digits = 4; digits <= 12; ++digits) {
    char text[48], other[48];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    std::snprintf(other, sizeof other, "%.*g", digits, end);
    if (std::string(text) != other) return text;
  }
  return compact;
}

// Words on lines no wider than `room` at `size` (bold), at most `most`
// lines; the size shrinks until they fit.
std::vector<std::string> WrapWords(const Canvas& canvas, const std::string& text, double& size, double room,
                                   size_t most) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    const size_t space = text.find(' ', at);
    const size_t end = space == std::string::npos ? text.size() : space;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty()) return {""};
  for (int tries = 0;; ++tries) {
    std::vector<std::string> lines;
    bool fits = true;
    for (const std::string& w : words) {
      if (canvas.TextWidth(w, size, true) > room) fits = false;
      if (!lines.empty() && canvas.TextWidth(lines.back() + " " + w, size, true) <= room)
        lines.back() += " " + w;
      else
        lines.push_back(w);
    }
    if ((fits && lines.size() <= most) || tries >= 12) return lines;
    size *= 0.9;
  }
}

struct BarText {
  std::vector<std::string> lines;
  double size = 0;
};

BarText BarTitle(const Canvas& canvas, const std::string& variable, double unit, double room) {
  BarText t;
  t.size = 12.1 * unit;
  t.lines = WrapWords(canvas, variable, t.size, room, 3);
  return t;
}

struct Extremes {
  bool wall = false, inlet = false, outlet = false, nan = false;
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  // Of the inlets' and outlets' values alone.
  double portLo = std::numeric_limits<double>::infinity(), portHi = -std::numeric_limits<double>::infinity();
};

void DrawColorBar(const Canvas& canvas, const SliceStyle& style, const SliceLayout& layout, const BarText& title,
                  const Extremes& seen) {
  cairo_t* cr = canvas.cr();
  const double u = layout.unit, font = 11 * u, tip = kTip * u;
  const double x = layout.barLeft, y = layout.barTop, w = layout.barWidth, h = layout.barHeight;
  // 256 strips, the low end at the bottom.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (int i = 0; i < 256; ++i) {
    canvas.SetColor(style.map->Entry(i));
    const double y0 = y + h * (255 - i) / 256.0;
    cairo_rectangle(cr, x, y0, w, h / 256.0 + 0.5);
    cairo_fill(cr);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  // Values beyond the range take its ends' colours: a triangle at an end
  // that values pass by more than one colour's step, or that an inlet's or
  // outlet's value passes at all (a stored boundary value just below the
  // fluid's lowest is not the fluid's lowest).
  const double bin = (style.hi - style.lo) / 256;
  const bool below = seen.lo < style.lo - bin || seen.portLo < style.lo;
  const bool above = seen.hi > style.hi + bin || seen.portHi > style.hi;
  const auto triangle = [&](double base, double apex, int entry) {
    cairo_move_to(cr, x, base);
    cairo_line_to(cr, x + w / 2, apex);
    cairo_line_to(cr, x + w, base);
    cairo_close_path(cr);
    canvas.SetColor(style.map->Entry(entry));
    cairo_fill_preserve(cr);
    canvas.SetColor({0.15, 0.15, 0.15});
    cairo_stroke(cr);
  };
  cairo_set_line_width(cr, std::max(1.0, 0.8 * u));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  if (above) triangle(y, y - tip, 255);
  if (below) triangle(y + h, y + h + tip, 0);
  canvas.SetColor({0.15, 0.15, 0.15});
  cairo_rectangle(cr, x, y, w, h);
  // Both ends labelled, round ticks between where they stand clear.
  const double span = style.hi - style.lo;
  for (const Label& l : RangeLabels(style.lo, style.hi, 2 * font / std::max(1.0, h))) {
    const double ty = span > 0 ? y + h * (1 - (l.value - style.lo) / span) : y + h / 2;
    cairo_move_to(cr, x + w, ty);
    cairo_line_to(cr, x + w + 5 * u, ty);
    canvas.Text(x + w + 8 * u, ty, l.text, font, 0, 0.5);
  }
  cairo_stroke(cr);
  // What the triangles stand for, beside their points.
  canvas.SetColor({0.3, 0.3, 0.3});
  // On two lines where one would have to be small.
  const auto note = [&](double at, const std::string& extreme) {
    const double room = layout.width - (x + w + 6 * u) - 2 * u;
    const auto fit = [&](const std::string& text) {
      return std::min(9 * u, room / std::max(1.0, canvas.TextWidth(text, 1)));
    };
    const std::string line = "clamped, " + extreme;
    if (fit(line) >= 8 * u) return canvas.Text(x + w + 6 * u, at, line, fit(line), 0, 0.5);
    const double size = std::min(fit("clamped,"), fit(extreme));
    canvas.Text(x + w + 6 * u, at - 0.55 * size, "clamped,", size, 0, 0.5);
    canvas.Text(x + w + 6 * u, at + 0.55 * size, extreme, size, 0, 0.5);
  };
  if (above) note(y - tip - 1 * u, "max " + Beyond(seen.hi, style.hi));
  if (below) note(y + h + tip + 1 * u, "min " + Beyond(seen.lo, style.lo));

  // The variable's name over the bar, its last line clear of the top
  // triangle and of the top label, which stands half above the bar.
  canvas.SetColor({0, 0, 0});
  const double titleLeft = x - 20 * u;
  double baseline = y - tip - 12 * u - kBarTitleLine * u * (title.lines.size() - 1);
  for (const std::string& line : title.lines) {
    canvas.Text(titleLeft, baseline, line, title.size, 0, 1, 0, true);
    baseline += kBarTitleLine * u;
  }

  // What is not a value.
  double ly = y + h + tip + 16 * u;
  const auto row = [&](const char* label, auto&& paint) {
    cairo_rectangle(cr, x, ly, w, 12 * u);
    paint();
    canvas.SetColor({0.1, 0.1, 0.1});
    canvas.Text(x + w + 8 * u, ly + 6 * u, label, font, 0, 0.5);
    ly += kLegendRow * u;
  };
  const auto solid = [&](const Rgb& c) {
    return [&canvas, cr, c] {
      canvas.SetColor(c);
      cairo_fill_preserve(cr);
      canvas.SetColor({0.15, 0.15, 0.15});
      cairo_stroke(cr);
    };
  };
  // A port: the colours of values inside its outline.
  const auto port = [&](bool dashed) {
    return [&, dashed] {
      cairo_new_path(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      for (int i = 0; i < 8; ++i) {
        canvas.SetColor(style.map->Entry(16 + 32 * i));
        cairo_rectangle(cr, x + w * i / 8.0, ly, w / 8.0 + 0.5, 12 * u);
        cairo_fill(cr);
      }
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      cairo_rectangle(cr, x, ly, w, 12 * u);
      StrokePort(cr, u, dashed);
    };
  };
  if (seen.wall) row("Walls", solid(kWallColor));
  if (seen.inlet) row("Inlet", port(false));
  if (seen.outlet) row("Outlet", port(true));
  if (seen.nan) row("NaN", solid(kNanColor));
}

SliceLayout Layout(const SliceScene& scene, int width, int titleLines, size_t barTitleLines, double unit) {
  SliceLayout l;
  l.unit = TypeUnit(width, unit);
  const double u = l.unit;
  const double left = 78 * u, right = 150 * u, top = (46 + 18 * (titleLines - 1)) * u, bottom = 58 * u;
  const double hExtent = std::max(scene.hMax - scene.hMin, 1e-30);
  const double vExtent = std::max(scene.vMax - scene.vMin, 1e-30);
  // The width asked for, unless the domain would make the picture taller
  // than its cap: then the height is the cap and the width shrinks.
  const double room = std::max(10.0, width - left - right);
  double scale = room / hExtent;
  const double tallest = kTallest * width;
  if (top + vExtent * scale + bottom > tallest) scale = std::max(10.0, tallest - top - bottom) / vExtent;
  SliceFrame& f = l.frame;
  f.scale = scale;
  f.width = hExtent * scale;
  f.height = vExtent * scale;
  f.hMin = scene.hMin;
  f.vMax = scene.vMax;
  l.width = std::clamp(static_cast<int>(std::ceil(left + f.width + right - 1e-6)), kMinimumWidth, width);
  // The slice and its colour bar, centred across the picture.
  f.left = std::round(left + (l.width - left - right - f.width) / 2);
  f.top = top;
  const double tip = kTip * u, legend = 16 * u + kLegendRows * kLegendRow * u;
  l.barWidth = 20 * u;
  l.barLeft = f.left + f.width + 28 * u;
  l.barTop = f.top + 21 * u + kBarTitleLine * u * (static_cast<double>(barTitleLines) - 1) + tip;
  l.barHeight = std::max(150 * u, f.top + f.height - l.barTop - tip - legend);
  const double below = std::max(f.top + f.height + bottom, l.barTop + l.barHeight + tip + legend + 8 * u);
  l.height = static_cast<int>(std::ceil(below));
  return l;
}

}  // namespace

Rgb CellColor(const SliceStyle& style, bool wall, double value) { return BinColor(style, BinOf(style, wall, value)); }

SliceLayout LayOutSlice(const SliceScene& scene, int width, double unit) { return Layout(scene, width, 1, 1, unit); }

std::string DrawSlice(const SliceScene& scene, std::span<const double> values, const SliceStyle& style) {
  // The lines of the title and of the colour bar's name decide the layout:
  // measured first on a picture of one pixel.
  const double u = TypeUnit(style.width, style.unit);
  std::vector<std::string> titleLines = {style.title};
  double titleFont = 14 * u;
  BarText barTitle;
  SliceLayout layout;
  {
    const Canvas measure(1, 1);
    const auto fit = [&](const std::string& line, int width) {
      return std::min(14 * u, 0.92 * width / std::max(1.0, measure.TextWidth(line, 1, true)));
    };
    layout = Layout(scene, style.width, 1, 1, style.unit);
    titleFont = fit(style.title, layout.width);
    // A long title on two lines, split between its parts, rather than small.
    const std::string separator = "  \u00b7  ";
    const size_t middle = style.title.find(separator, style.title.size() / 3);
    if (titleFont < 12.5 * u && middle != std::string::npos) {
      titleLines = {style.title.substr(0, middle), style.title.substr(middle + separator.size())};
      layout = Layout(scene, style.width, 2, 1, style.unit);
      titleFont = std::min(fit(titleLines[0], layout.width), fit(titleLines[1], layout.width));
    }
    barTitle = BarTitle(measure, style.variable, u, layout.width - (layout.barLeft - 20 * u) - 4 * u);
    layout = Layout(scene, style.width, static_cast<int>(titleLines.size()), barTitle.lines.size(), style.unit);
  }
  const Canvas canvas(layout.width, layout.height);
  cairo_t* cr = canvas.cr();
  const SliceFrame& f = layout.frame;

  // Cells by colour, each colour one path: a few hundred fills for any
  // number of cells. Without antialiasing neighbouring cells meet without
  // a seam.
  const size_t n = scene.cells.size();
  std::vector<uint32_t> start(kBins + 1, 0), order(n);
  std::vector<uint16_t> bins(n);
  Extremes seen;
  for (size_t p = 0; p < n; ++p) {
    const uint8_t kind = p < scene.kinds.size() ? scene.kinds[p] : kFluidCell;
    const bool wall = kind == kWallCell;
    const double value = p < values.size() ? values[p] : NAN;
    bins[p] = static_cast<uint16_t>(BinOf(style, wall, value));
    seen.wall = seen.wall || wall;
    seen.inlet = seen.inlet || kind == kInletCell;
    seen.outlet = seen.outlet || kind == kOutletCell;
    seen.nan = seen.nan || bins[p] == kNanBin;
    if (!wall && std::isfinite(value)) seen.lo = std::min(seen.lo, value), seen.hi = std::max(seen.hi, value);
    if ((kind == kInletCell || kind == kOutletCell) && std::isfinite(value))
      seen.portLo = std::min(seen.portLo, value), seen.portHi = std::max(seen.portHi, value);
    ++start[bins[p] + 1];
  }
  for (int b = 0; b < kBins; ++b) start[b + 1] += start[b];
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (size_t p = 0; p < n; ++p) order[next[bins[p]]++] = static_cast<uint32_t>(p);
  }
  const double* hv = scene.cells.hv.data();
  FillRectangles(canvas, scene, f, style, bins);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  for (int b = 0; b < kBins; ++b) {
    bool any = false;
    for (uint32_t q = start[b]; q < start[b + 1]; ++q) {
      const uint32_t p = order[q];
      const uint32_t first = scene.cells.offsets[p], end = scene.cells.offsets[p + 1];
      if (end - first == 2) continue;  // a rectangle, filled above
      any = true;
      // Every polygon turned the same way, so that overlapping edges of
      // neighbours add up under the winding rule.
      double area = 0;
      for (uint32_t c = first; c < end; ++c) {
        const uint32_t d = c + 1 == end ? first : c + 1;
        area += hv[2 * c] * hv[2 * d + 1] - hv[2 * d] * hv[2 * c + 1];
      }
      if (area >= 0) {
        for (uint32_t c = first; c < end; ++c) {
          if (c == first)
            cairo_move_to(cr, f.X(hv[2 * c]), f.Y(hv[2 * c + 1]));
          else
            cairo_line_to(cr, f.X(hv[2 * c]), f.Y(hv[2 * c + 1]));
        }
      } else {
        for (uint32_t c = end; c-- > first;) {
          if (c + 1 == end)
            cairo_move_to(cr, f.X(hv[2 * c]), f.Y(hv[2 * c + 1]));
          else
            cairo_line_to(cr, f.X(hv[2 * c]), f.Y(hv[2 * c + 1]));
        }
      }
      cairo_close_path(cr);
    }
    if (!any) continue;
    canvas.SetColor(BinColor(style, b));
    cairo_fill(cr);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  DrawPortOutlines(canvas, scene, layout, seen.inlet, seen.outlet);

  // The outline of the domain.
  canvas.SetColor({0, 0, 0});
  cairo_set_line_width(cr, std::max(1.0, 1.2 * u));
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double* ov = scene.outline.hv.data();
  for (size_t p = 0; p < scene.outline.size(); ++p) {
    for (uint32_t c = scene.outline.offsets[p]; c < scene.outline.offsets[p + 1]; ++c) {
      if (c == scene.outline.offsets[p])
        cairo_move_to(cr, f.X(ov[2 * c]), f.Y(ov[2 * c + 1]));
      else
        cairo_line_to(cr, f.X(ov[2 * c]), f.Y(ov[2 * c + 1]));
    }
    cairo_close_path(cr);
  }
  cairo_stroke(cr);

  if (style.marks != nullptr) {
    // White lines over a dark edge, white text on a dark halo: seen on any
    // colour of the map.
    const SliceMarks& marks = *style.marks;
    const double* mv = marks.lines.hv.data();
    for (const auto& [colour, widthScale] : {std::pair{Rgb{0, 0, 0}, 3.2}, std::pair{Rgb{1, 1, 1}, 1.6}}) {
      for (size_t p = 0; p < marks.lines.size(); ++p)
        for (uint32_t c = marks.lines.offsets[p]; c < marks.lines.offsets[p + 1]; ++c) {
          if (c == marks.lines.offsets[p])
            cairo_move_to(cr, f.X(mv[2 * c]), f.Y(mv[2 * c + 1]));
          else
            cairo_line_to(cr, f.X(mv[2 * c]), f.Y(mv[2 * c + 1]));
        }
      canvas.SetColor(colour);
      cairo_set_line_width(cr, std::max(1.0, widthScale * u));
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_stroke(cr);
    }
    const double size = 10.5 * u;
    for (const SliceLabel& label : marks.labels) {
      const double w = canvas.TextWidth(label.text, size, true);
      const double x = f.X(label.h), y = f.Y(label.v);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
      cairo_rectangle(cr, x - w / 2 - 2 * u, y - 0.6 * size - u, w + 4 * u, 1.2 * size + 2 * u);
      cairo_fill(cr);
      canvas.SetColor({1, 1, 1});
      canvas.Text(x, y, label.text, size, 0.5, 0.5, 0, true);
    }
  }

  DrawAxes(canvas, scene, layout);
  DrawColorBar(canvas, style, layout, barTitle, seen);
  canvas.SetColor({0, 0, 0});
  for (size_t i = 0; i < titleLines.size(); ++i)
    canvas.Text(layout.width / 2.0, (28 + 18 * static_cast<double>(i)) * u, titleLines[i], titleFont, 0.5, 1, 0, true);
  return canvas.Png();
}

}  // namespace pictures
