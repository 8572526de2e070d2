#include "slice_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "canvas.h"
#include "ticks.h"

namespace pictures {

namespace {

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

// Axis ticks along the frame: below it for h, left of it for v.
void DrawAxes(const Canvas& canvas, const SliceScene& scene, const SliceLayout& layout) {
  cairo_t* cr = canvas.cr();
  const SliceFrame& f = layout.frame;
  const double u = layout.unit, font = 11 * u, tick = 5 * u;
  canvas.SetColor({0.15, 0.15, 0.15});
  cairo_set_line_width(cr, std::max(1.0, 0.8 * u));
  const double bottom = f.top + f.height, left = f.left;
  const Ticks h = RoundTicks(scene.hMin, scene.hMax, 3, 7);
  for (double t : h.values) {
    const double x = f.X(t);
    cairo_move_to(cr, x, bottom);
    cairo_line_to(cr, x, bottom + tick);
    canvas.Text(x, bottom + tick + 3 * u, TickLabel(t, h.step), font, 0.5, 0);
  }
  const Ticks v = RoundTicks(scene.vMin, scene.vMax, 4, 9);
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

void DrawColorBar(const Canvas& canvas, const SliceStyle& style, const SliceLayout& layout, bool walls,
                  bool nan) {
  cairo_t* cr = canvas.cr();
  const double u = layout.unit, font = 11 * u;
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
  canvas.SetColor({0.15, 0.15, 0.15});
  cairo_set_line_width(cr, std::max(1.0, 0.8 * u));
  cairo_rectangle(cr, x, y, w, h);
  const Ticks ticks = RoundTicks(style.lo, style.hi, 4, 7);
  for (double t : ticks.values) {
    const double span = style.hi - style.lo;
    const double ty = span > 0 ? y + h * (1 - (t - style.lo) / span) : y + h / 2;
    cairo_move_to(cr, x + w, ty);
    cairo_line_to(cr, x + w + 5 * u, ty);
    canvas.Text(x + w + 8 * u, ty, TickLabel(t, ticks.step), font, 0, 0.5);
  }
  cairo_stroke(cr);
  // The variable's name over the bar, smaller where a long name would run
  // off the picture; a name too long for the line at full size goes on a
  // line of its own above its unit.
  const double room = layout.width - x - 4 * u;
  const auto fitting = [&](const std::string& text) {
    return std::min(font * 1.1, room / std::max(1e-9, canvas.TextWidth(text, 1, true)));
  };
  // Its baseline clear of the top tick's label, which stands half above the bar.
  const double baseline = y - font * 0.5 - 10 * u;
  const size_t unit = style.variable.rfind(" [");
  if (fitting(style.variable) >= font * 1.1 || unit == std::string::npos) {
    canvas.Text(x, baseline, style.variable, fitting(style.variable), 0, 1, 0, true);
  } else {
    const std::string name = style.variable.substr(0, unit), bracket = style.variable.substr(unit + 1);
    canvas.Text(x, baseline - font * 1.35, name, fitting(name), 0, 1, 0, true);
    canvas.Text(x, baseline, bracket, fitting(bracket), 0, 1, 0, true);
  }

  // The colours that are not values.
  double ly = y + h + 16 * u;
  auto swatch = [&](const Rgb& c, const char* label) {
    canvas.SetColor(c);
    cairo_rectangle(cr, x, ly, w, 12 * u);
    cairo_fill_preserve(cr);
    canvas.SetColor({0.15, 0.15, 0.15});
    cairo_stroke(cr);
    canvas.Text(x + w + 8 * u, ly + 6 * u, label, font, 0, 0.5);
    ly += 20 * u;
  };
  if (walls) swatch(kWallColor, "Walls");
  if (nan) swatch(kNanColor, "NaN");
}

}  // namespace

Rgb CellColor(const SliceStyle& style, bool wall, double value) { return BinColor(style, BinOf(style, wall, value)); }

SliceLayout LayOutSlice(const SliceScene& scene, int width) {
  SliceLayout l;
  l.width = width;
  l.unit = std::max(0.75, width / 800.0);
  const double u = l.unit;
  const double left = 78 * u, right = 150 * u, top = 46 * u, bottom = 58 * u;
  const double legend = 58 * u, minBar = 150 * u;
  const double hExtent = std::max(scene.hMax - scene.hMin, 1e-30);
  const double vExtent = std::max(scene.vMax - scene.vMin, 1e-30);
  const double room = std::max(10.0, width - left - right);
  double scale = room / hExtent;
  const double tallest = 1.25 * width;
  if (vExtent * scale > tallest) scale = tallest / vExtent;
  SliceFrame& f = l.frame;
  f.scale = scale;
  f.width = hExtent * scale;
  f.height = vExtent * scale;
  f.hMin = scene.hMin;
  f.vMax = scene.vMax;
  // The slice and its colour bar, centred across the picture.
  f.left = std::round(left + (room - f.width) / 2);
  f.top = top;
  l.barWidth = 20 * u;
  l.barLeft = f.left + f.width + 28 * u;
  l.barTop = top + 20 * u;
  l.barHeight = std::max(minBar, f.height - legend - 20 * u);
  const double below = std::max(f.top + f.height + bottom, l.barTop + l.barHeight + legend + 12 * u);
  l.height = static_cast<int>(std::ceil(below));
  return l;
}

std::string DrawSlice(const SliceScene& scene, std::span<const double> values, const SliceStyle& style) {
  const SliceLayout layout = LayOutSlice(scene, style.width);
  const Canvas canvas(layout.width, layout.height);
  cairo_t* cr = canvas.cr();
  const SliceFrame& f = layout.frame;
  const double u = layout.unit;

  // Cells by colour, each colour one path: a few hundred fills for any
  // number of cells. Without antialiasing neighbouring cells meet without
  // a seam.
  const size_t n = scene.cells.size();
  std::vector<uint32_t> start(kBins + 1, 0), order(n);
  std::vector<uint16_t> bins(n);
  bool anyWall = false, anyNan = false;
  for (size_t p = 0; p < n; ++p) {
    const bool wall = p < scene.walls.size() && scene.walls[p] != 0;
    const double value = p < values.size() ? values[p] : NAN;
    bins[p] = static_cast<uint16_t>(BinOf(style, wall, value));
    anyWall = anyWall || wall;
    anyNan = anyNan || bins[p] == kNanBin;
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

  DrawAxes(canvas, scene, layout);
  DrawColorBar(canvas, style, layout, anyWall, anyNan);
  canvas.SetColor({0, 0, 0});
  const double titleFont = std::min(14 * u, 0.95 * layout.width / std::max(1.0, canvas.TextWidth(style.title, 1, true)));
  canvas.Text(layout.width / 2.0, 28 * u, style.title, titleFont, 0.5, 1, 0, true);
  return canvas.Png();
}

}  // namespace pictures
