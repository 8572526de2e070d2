#pragma once
// How a slice of a variable is drawn, the same for `render` and the page of
// `serve`: the options checked against the run, the colour range from the
// values shown, the picture's style (colours, title line) and its PNG.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "colormap.h"
#include "run.h"
#include "slice.h"
#include "slice_picture.h"

namespace mfixdb {

// The widest picture drawn.
inline constexpr int kMaximumWidth = 20000;

// What a slice is asked to be drawn with, in the words of render's options.
struct DrawingOptions {
  std::string variable;
  std::string component;  // "x", "y", "z" of a vector; empty: its magnitude
  std::string colormap = "viridis";
  std::string range;      // "MIN:MAX"; empty: from the values shown
  int width = 800;
};

// The same, checked against the run. CheckSliceDrawing throws Failure (bad
// usage) naming the option as `dashes` + "range" after "command: " (render:
// "mfixdb render", "--"; the page: "", "").
struct SliceDrawing {
  const Variable* variable = nullptr;
  int component = -1;  // of a vector: 0, 1, 2; -1 its magnitude
  const pictures::ColorMap* map = nullptr;
  std::optional<std::pair<double, double>> range;  // fixed; else from the values
  int width = 800;
  double unit = 0;  // pixels per point of type; 0: from the width
};
SliceDrawing CheckSliceDrawing(const Run& run, const DrawingOptions& options, const std::string& command,
                               const std::string& dashes);

// The finite values of the cells a picture shows (`kinds` as the slice's
// scene marks them; fluid where it holds none): those of the Fluid cells,
// and those of the inlets and outlets, which give the colour range only
// when the plane cuts no Fluid cell with a value.
struct ValueRanges {
  double fluidLo = std::numeric_limits<double>::infinity(), fluidHi = -fluidLo;
  double portLo = fluidLo, portHi = fluidHi;
  void Widen(std::span<const double> values, const std::vector<uint8_t>& kinds);
  void Widen(const ValueRanges& other);
};
// The colour range a picture is drawn in: the fixed one, else that of the
// Fluid values, else that of the inlets' and outlets', else 0..1; widened
// around a single value.
std::pair<double, double> ColourRange(const SliceDrawing& drawing, const ValueRanges& values);

// The style of the picture of time state `state` (-1: none named): colours,
// width, the colour bar's name and the title line (run, variable, time,
// plane).
pictures::SliceStyle SliceStyleOf(const Run& run, const Slice& slice, const SliceDrawing& drawing, int state,
                                  std::pair<double, double> range);
// The PNG bytes; throws Failure naming `name`.
std::string DrawSlicePicture(const Slice& slice, std::span<const double> values, const pictures::SliceStyle& style,
                             const std::string& name);

// A time in seconds as titles show it.
std::string SecondsText(double t);

}  // namespace mfixdb
