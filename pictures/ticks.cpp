#include "ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pictures {

Ticks RoundTicks(double lo, double hi, int fewest, int most) {
  Ticks t;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return t;
  if (hi < lo) std::swap(lo, hi);
  if (hi == lo) {
    t.values = {lo};
    t.step = std::abs(lo) > 0 ? std::abs(lo) : 1;
    return t;
  }
  const double span = hi - lo;
  // From coarse to fine; the first step that gives enough ticks wins.
  const double top = std::pow(10.0, std::ceil(std::log10(span)));
  constexpr double kMantissas[] = {5, 2.5, 2, 1};
  Ticks best;
  for (double decade = top; decade > top * 1e-3; decade /= 10) {
    for (double m : kMantissas) {
      const double step = m * decade / 10;
      const double first = std::ceil(lo / step - 1e-9);
      const double last = std::floor(hi / step + 1e-9);
      const int count = static_cast<int>(last - first) + 1;
      if (count > most) return best.values.empty() ? t : best;
      Ticks candidate;
      candidate.step = step;
      for (double n = first; n <= last; ++n) {
        double v = n * step;
        if (std::abs(v) < step * 1e-9) v = 0;
        candidate.values.push_back(v);
      }
      if (count >= fewest) return candidate;
      best = candidate;
    }
  }
  return best;
}

std::string TickLabel(double value, double step) {
  if (value == 0) return "0";
  char text[64];
  const double magnitude = std::max(std::abs(value), std::abs(step));
  if (magnitude >= 1e6 || magnitude < 1e-4) {
    // Enough significant digits to tell neighbouring ticks apart.
    const int digits = std::clamp(static_cast<int>(std::ceil(std::log10(magnitude / step) - 1e-9)) + 1, 1, 10);
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
  }
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 10);
  // 2.5 times a power of ten needs one decimal more than its power.
  const double scaled = step * std::pow(10.0, decimals);
  const int extra = std::abs(scaled - std::round(scaled)) > 1e-6 ? 1 : 0;
  std::snprintf(text, sizeof text, "%.*f", decimals + extra, value);
  return text;
}

std::string AxisLabel(const std::string& name, const std::string& unit) {
  if (unit.empty()) return name;
  // UTF-8 superscript digits: ¹ ² ³ stand apart from the others.
  static const char* const kSuperscripts[10] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                                "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string typeset;
  const auto digitAt = [&unit](size_t i) { return i < unit.size() && unit[i] >= '0' && unit[i] <= '9'; };
  for (size_t i = 0; i < unit.size(); ++i) {
    if (unit[i] != '^' || !digitAt(i + 1)) {
      typeset += unit[i];
      continue;
    }
    while (digitAt(i + 1)) typeset += kSuperscripts[unit[++i] - '0'];
  }
  return name + " [" + typeset + "]";
}

}  // namespace pictures
