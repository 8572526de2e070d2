/*
 * Looks up 256-colour tables by name and turns a position in a value range into a table index. The
 * maps are built on first use and point into tables with static storage, so returned pointers and
 * references last until program exit.
 */
#include "colormap.h"

#include <array>
#include <cmath>

namespace pictures {

namespace tables {
extern const Rgb kViridis[256];
extern const Rgb kCividis[256];
extern const Rgb kCoolwarm[256];
}  // namespace tables

namespace {

std::array<Rgb, 256> GrayTable() {
  std::array<Rgb, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = {i / 255.0, i / 255.0, i / 255.0};
  return t;
}

const std::array<Rgb, 256> kGray = GrayTable();

const std::array<ColorMap, 4>& Maps() {
  static const std::array<ColorMap, 4> maps = {ColorMap("viridis", tables::kViridis),
                                               ColorMap("cividis", tables::kCividis),
                                               ColorMap("coolwarm", tables::kCoolwarm), ColorMap("gray", kGray.data())};
  return maps;
}

// The category colours of the common plotting palette.
constexpr Rgb kLines[10] = {{0.122, 0.467, 0.706}, {1.000, 0.498, 0.055}, {0.173, 0.627, 0.173},
                            {0.839, 0.153, 0.157}, {0.580, 0.404, 0.741}, {0.549, 0.337, 0.294},
                            {0.890, 0.467, 0.761}, {0.498, 0.498, 0.498}, {0.737, 0.741, 0.133},
                            {0.090, 0.745, 0.812}};

}  // namespace

int ColorMap::EntryOf(double position) {
  // Negated so that NaN, which fails every comparison, gives entry 0 instead of reaching the
  // integer cast, undefined for it.
  if (!(position > 0)) return 0;
  // Without this, position 1 would give 256, one past the table.
  if (position >= 1) return 255;
  // Truncation picks the bin: 0.5 gives 128, 0.999 gives 255.
  return static_cast<int>(position * 256);
}

// The match is exact, case included: "Viridis" gives nullptr.
const ColorMap* FindColorMap(std::string_view name) {
  for (const ColorMap& m : Maps())
    if (m.name() == name) return &m;
  return nullptr;
}

const std::vector<std::string>& ColorMapNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const ColorMap& m : Maps()) n.push_back(m.name());
    return n;
  }();
  return names;
}

// Index 12 wraps to entry 2, the green.
const Rgb& LineColor(size_t index) { return kLines[index % 10]; }

}  // namespace pictures
