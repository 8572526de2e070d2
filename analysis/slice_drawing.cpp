/*
 * Turns the drawing choices of a command or of the server into a checked SliceDrawing, and that
 * into the style of one picture. CheckSliceDrawing comes first, since the later steps read the
 * variable and colour map it has looked up. ValueRanges then gathers the values of the slices,
 * ColourRange reduces them to the two ends of the colour scale, SliceStyleOf joins these with the
 * labels, and DrawSlicePicture passes the style on to be drawn. A SliceDrawing points into the
 * run's variables, so the run has to outlive it.
 */
#include "slice_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "failure.h"
#include "variables.h"

namespace mfixdb {

namespace {

// A number in text that must be all number.
std::optional<double> NumberIn(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5x" leaves text over and is refused.
  // It does parse "inf" and "nan", hence the second test.
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// Six significant digits with no trailing zeros: 0.25 gives "0.25" and 1234567 gives
// "1.23457e+06".
std::string SecondsText(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", t);
  return text;
}

SliceDrawing CheckSliceDrawing(const Run& run, const DrawingOptions& o, const std::string& command,
                               const std::string& dashes) {
  const std::string where = command.empty() ? dashes : command + ": " + dashes;
  SliceDrawing d;
  d.variable = &run.variables()[FindVariable(run, o.variable, command.empty() ? "mfixdb serve" : command)];
  if (!o.component.empty()) {
    if (!d.variable->vector)
      throw Failure(kBadUsage,
                    run.path() + ": " + d.variable->name + " is a scalar; " + dashes + "component is for vectors");
    // The three letters are neighbours, so this lets through just x, y and z, and the subtraction
    // below gives 0, 1 or 2.
    if (o.component.size() != 1 || o.component[0] < 'x' || o.component[0] > 'z')
      throw Failure(kBadUsage, where + "component " + o.component + ": give x, y or z");
    d.component = o.component[0] - 'x';
  }
  d.map = pictures::FindColorMap(o.colormap);
  if (d.map == nullptr) throw Failure(kBadUsage, where + "colormap " + o.colormap + ": no such colour map");
  if (o.width < pictures::kMinimumWidth || o.width > kMaximumWidth)
    throw Failure(kBadUsage, where + "width " + std::to_string(o.width) + ": give " +
                                 std::to_string(pictures::kMinimumWidth) + " to " + std::to_string(kMaximumWidth) +
                                 " pixels");
  d.width = o.width;
  if (!o.range.empty()) {
    const size_t colon = o.range.find(':');
    const auto lo = colon == std::string::npos ? std::nullopt : NumberIn(o.range.substr(0, colon));
    const auto hi = colon == std::string::npos ? std::nullopt : NumberIn(o.range.substr(colon + 1));
    // Without a colon both ends are empty, so that case ends here too. "1:2:3" splits at its first
    // colon and fails because "2:3" is not a number.
    if (!lo || !hi || !(*lo < *hi))
      throw Failure(kBadUsage, where + "range " + o.range + ": give MIN:MAX with MIN < MAX");
    d.range = std::pair{*lo, *hi};
  }
  return d;
}

// Cells beyond the end of `kinds` count as Fluid, so an empty `kinds` makes them all Fluid. What
// is neither Wall nor Fluid goes to the port range.
void ValueRanges::Widen(std::span<const double> values, const std::vector<uint8_t>& kinds) {
  for (size_t p = 0; p < values.size(); ++p) {
    const uint8_t kind = p < kinds.size() ? kinds[p] : pictures::kFluidCell;
    if (kind == pictures::kWallCell || !std::isfinite(values[p])) continue;
    if (kind == pictures::kFluidCell)
      fluidLo = std::min(fluidLo, values[p]), fluidHi = std::max(fluidHi, values[p]);
    else
      portLo = std::min(portLo, values[p]), portHi = std::max(portHi, values[p]);
  }
}

// Minimum and maximum do not depend on order, so ranges of separate slices can be joined in any
// sequence.
void ValueRanges::Widen(const ValueRanges& other) {
  fluidLo = std::min(fluidLo, other.fluidLo), fluidHi = std::max(fluidHi, other.fluidHi);
  portLo = std::min(portLo, other.portLo), portHi = std::max(portHi, other.portHi);
}

// A range given by the user wins over the data. Port values matter only if no Fluid value was
// seen, so otherwise they cannot stretch the scale.
std::pair<double, double> ColourRange(const SliceDrawing& d, const ValueRanges& values) {
  if (d.range) return *d.range;
  double lo = values.fluidLo, hi = values.fluidHi;
  if (!(lo <= hi)) lo = values.portLo, hi = values.portHi;  // the plane cuts no Fluid cell with a value
  if (!(lo <= hi)) return {0, 1};                           // nothing but walls and NaN
  // One single value would leave a scale of no width: 20 becomes 19 to 21, and 0 becomes -0.5 to
  // 0.5.
  if (lo == hi) {
    const double pad = std::abs(lo) > 0 ? std::abs(lo) * 0.05 : 0.5;
    return {lo - pad, hi + pad};
  }
  return {lo, hi};
}

// For a vector, a component below 0 means the magnitude. A `state` outside the run's times is
// allowed and just leaves the time out of the title.
pictures::SliceStyle SliceStyleOf(const Run& run, const Slice& slice, const SliceDrawing& d, int state,
                                  std::pair<double, double> range) {
  const Variable& variable = *d.variable;
  const int component = d.component;
  pictures::SliceStyle style;
  style.map = d.map;
  style.lo = range.first;
  style.hi = range.second;
  style.width = d.width;
  style.unit = d.unit;
  style.variable = ValueLabel(run, variable, component);
  style.title = std::filesystem::path(run.path()).stem().string() + "  ·  " + variable.Shown();
  if (variable.vector)
    style.title += component >= 0 ? std::string(" (") + static_cast<char>('x' + component) + ")" : " (magnitude)";
  if (state >= 0 && state < static_cast<int>(run.times().size()))
    style.title += "  ·  t = " + SecondsText(run.times()[state]) + " s";
  if (!slice.description.empty()) style.title += "  ·  " + slice.description;
  return style;
}

std::string DrawSlicePicture(const Slice& slice, std::span<const double> values, const pictures::SliceStyle& style,
                             const std::string& name) {
  try {
    return pictures::DrawSlice(slice.scene, values, style);
  } catch (const std::runtime_error& e) {
    throw Failure(kBadInput, name + ": " + e.what());
  }
}

}  // namespace mfixdb
