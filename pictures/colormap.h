#pragma once
// Colour maps for pictures of cell values: 256 colours each, position 0 the
// low end of the range and 255 the high end.

#include <string>
#include <string_view>
#include <vector>

namespace pictures {

struct Rgb {
  double r = 0, g = 0, b = 0;  // each in [0, 1]
};

class ColorMap {
 public:
  ColorMap(std::string name, const Rgb* table) : name_(std::move(name)), table_(table) {}
  const std::string& name() const { return name_; }
  // The entry for a position in [0, 1] of the colour range: 256 equal bins,
  // the top one closed (1 is entry 255); positions outside are clipped.
  static int EntryOf(double position);
  const Rgb& Entry(int index) const { return table_[index]; }
  const Rgb& At(double position) const { return table_[EntryOf(position)]; }

 private:
  std::string name_;
  const Rgb* table_;
};

// viridis, cividis, coolwarm, gray; nullptr for another name.
const ColorMap* FindColorMap(std::string_view name);
const std::vector<std::string>& ColorMapNames();

// Cells that carry no value of their own and cells whose value is not a
// number.
inline constexpr Rgb kWallColor{0.62, 0.62, 0.62};
inline constexpr Rgb kNanColor{1.0, 0.0, 1.0};

// Ten distinct line colours for plots, repeated beyond ten.
const Rgb& LineColor(size_t index);

}  // namespace pictures
