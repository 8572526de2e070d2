#pragma once
// The picture of a slice: the cells it cuts as filled polygons in the
// colour of their values, inlet and outlet cells outlined, the outline of
// the domain, axes with round ticks in the mesh's units, a colour bar
// labelled at both ends (a triangle at an end where values beyond it are
// drawn in its colour), a legend of what is not a value, and a title line.
// The picture takes the domain's shape: its height follows from the width,
// and a tall domain narrows the picture instead of leaving it empty.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "colormap.h"

namespace pictures {

// Polygons in the plane of a slice, corners as (h, v): h to the right and v
// up.
struct Polygons {
  std::vector<double> hv;          // h, v of every corner, polygon after polygon
  std::vector<uint32_t> offsets{0};  // polygon p has corners offsets[p] .. offsets[p + 1] - 1
  size_t size() const { return offsets.size() - 1; }
  void AddCorner(double h, double v) {
    hv.push_back(h);
    hv.push_back(v);
  }
  void ClosePolygon() { offsets.push_back(static_cast<uint32_t>(hv.size() / 2)); }
};

// What a cell of the slice is; walls are grey, the others take the colour
// of their values, inlets and outlets inside an outline.
inline constexpr uint8_t kFluidCell = 0, kWallCell = 1, kInletCell = 2, kOutletCell = 3;

struct SliceScene {
  Polygons cells;
  std::vector<uint8_t> kinds;  // per cell: kFluidCell, kWallCell, ...; fluid where missing
  Polygons outline;            // closed outlines of the domain
  double hMin = 0, hMax = 1, vMin = 0, vMax = 1;  // extent of the domain in the slice
  std::string hName = "x", vName = "y";
};

// Marks drawn over the cells: line segments (each "polygon" of `lines` a
// polyline, drawn open) and short texts centred at points of the slice.
struct SliceLabel {
  double h = 0, v = 0;
  std::string text;
};
struct SliceMarks {
  Polygons lines;
  std::vector<SliceLabel> labels;
};

struct SliceStyle {
  const ColorMap* map = nullptr;
  double lo = 0, hi = 1;  // the colour range; values beyond it take its ends' colours
  int width = 800;        // pixels asked for; a tall domain narrows the picture
  std::string title;
  std::string variable;  // over the colour bar, on as many lines as it needs
  // Pixels per point of the type and lines; 0: from the width (a point a
  // pixel at 800 wide, at least 0.75). A picture narrowed to fit a window's
  // height keeps the type of the window's width.
  double unit = 0;
  const SliceMarks* marks = nullptr;  // drawn over the cells, or none
};

// Where the slice goes in the picture: pixel x = left + (h - hMin) * scale,
// pixel y = top + (vMax - v) * scale (equal scales on both axes).
struct SliceFrame {
  double left = 0, top = 0, scale = 1, hMin = 0, vMax = 0;
  double width = 0, height = 0;  // of the domain's box, in pixels
  double X(double h) const { return left + (h - hMin) * scale; }
  double Y(double v) const { return top + (vMax - v) * scale; }
};

struct SliceLayout {
  int width = 0, height = 0;
  SliceFrame frame;
  double unit = 1;  // pixels per point of the type and line sizes, from the width asked for
  double barLeft = 0, barTop = 0, barWidth = 0, barHeight = 0;
};

// The narrowest picture a slice is drawn in, and the tallest one for a
// width: a picture is at most kTallest times as high as the width asked.
inline constexpr int kMinimumWidth = 200;
inline constexpr double kTallest = 1.5;

// The layout for a title and a colour bar's name on one line each; where
// the slice goes does not depend on the colour bar's name. `unit` as
// SliceStyle's.
SliceLayout LayOutSlice(const SliceScene& scene, int width, double unit = 0);

// The picture with the cells' values (NaN where there is none; a wall's
// value is not used) as PNG bytes; throws std::runtime_error.
std::string DrawSlice(const SliceScene& scene, std::span<const double> values, const SliceStyle& style);

// The colour a cell is drawn in.
Rgb CellColor(const SliceStyle& style, bool wall, double value);

// The colour of the inlets' and outlets' outlines.
inline constexpr Rgb kPortOutline{0.05, 0.05, 0.05};

}  // namespace pictures
