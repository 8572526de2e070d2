#include "ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pictures {

Ticks RoundTicks(double lo, double hi, int fewest, int most) {
  Ticks t;
  // NaN or infinite ends give no ticks and step 0, which StepDecimals and EndLabel take as "no
  // step".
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
  // For 0 to 1 the decade is 1, so the steps tried are 0.5 (3 ticks, too few for 4) and then 0.25
  // (5 ticks, taken).
  constexpr double kMantissas[] = {5, 2.5, 2, 1};
  Ticks best;
  for (double decade = top; decade > top * 1e-3; decade /= 10) {
    for (double m : kMantissas) {
      const double step = m * decade / 10;
      // The 1e-9 slack keeps an end that is a multiple of the step when the division rounds to
      // just beside the whole number.
      const double first = std::ceil(lo / step - 1e-9);
      const double last = std::floor(hi / step + 1e-9);
      const int count = static_cast<int>(last - first) + 1;
      // Finer steps only add ticks, so the search ends here with the last step that fitted, even
      // if it gave fewer than `fewest`.
      if (count > most) return best.values.empty() ? t : best;
      Ticks candidate;
      candidate.step = step;
      for (double n = first; n <= last; ++n) {
        double v = n * step;
        // Also clears the sign of -0.0, which ceil gives for lo = 0.
        if (std::abs(v) < step * 1e-9) v = 0;
        candidate.values.push_back(v);
      }
      if (count >= fewest) return candidate;
      best = candidate;
    }
  }
  return best;
}

namespace {

// The power of ten of a step's last significant digit: 2 for 2500, -2 for
// 0.25, 0 for 5.
int StepExponent(double step) {
  if (!(step > 0) || !std::isfinite(step)) return 0;
  const int top = static_cast<int>(std::floor(std::log10(step) + 1e-9));
  for (int e = top; e > top - 4; --e) {
    const double scaled = step / std::pow(10.0, e);
    if (std::abs(scaled - std::round(scaled)) <= 1e-6 * scaled) return e;
  }
  return top - 3;
}

// The decimals a multiple of `step` is written with.
int StepDecimals(double step) { return std::clamp(-StepExponent(step), 0, 10); }

// The significant digits that write `value` down to the step's last digit.
int StepDigits(double value, double step) {
  const int lead = static_cast<int>(std::floor(std::log10(std::abs(value)) + 1e-12));
  return std::clamp(lead - StepExponent(step) + 1, 1, 15);
}

}  // namespace

std::string TickLabel(double value, double step) {
  if (value == 0) return "0";
  char text[64];
  const double magnitude = std::max(std::abs(value), std::abs(step));
  if (magnitude >= 1e6 || magnitude < 1e-4) {
    // Down to the step's last digit, so that neighbouring ticks differ.
    for (int digits = step > 0 ? StepDigits(value, step) : 3;; ++digits) {
      std::snprintf(text, sizeof text, "%.*g", digits, value);
      if (digits >= 15 || !(step > 0) || std::abs(std::strtod(text, nullptr) - value) <= 1e-6 * step) break;
    }
    return text;
  }
  std::snprintf(text, sizeof text, "%.*f", StepDecimals(step), value);
  return text;
}

std::string EndLabel(double value, double step, double tolerance) {
  if (value == 0) return "0";
  const double tick = step > 0 ? std::round(value / step) * step : value;
  if (step > 0 && std::abs(value - tick) <= std::max(tolerance, 1e-9 * step)) return TickLabel(tick, step);
  const double magnitude = std::abs(value);
  const bool exponent = magnitude >= 1e6 || magnitude < 1e-4;
  const int stepDecimals = StepDecimals(step);
  // Three significant digits, at least the step's, and more where fewer
  // would read as a tick.
  int digits = exponent ? std::max(3, step > 0 ? StepDigits(value, step) : 3)
                        : std::max(stepDecimals, 2 - static_cast<int>(std::floor(std::log10(magnitude))));
  digits = std::clamp(digits, exponent ? 1 : 0, 15);
  char text[64];
  for (;; ++digits) {
    std::snprintf(text, sizeof text, exponent ? "%.*g" : "%.*f", digits, value);
    if (digits >= 15 || step <= 0 || std::abs(std::strtod(text, nullptr) - tick) > 1e-9 * step) break;
  }
  std::string out = text;
  if (!exponent && out.find('.') != std::string::npos) {
    const size_t keep = out.find('.') + (stepDecimals > 0 ? stepDecimals + 1 : 0);
    while (out.size() > keep && out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

std::vector<Label> RangeLabels(double lo, double hi, double gap) {
  if (!(lo < hi)) return {{lo, TickLabel(lo, std::abs(lo) > 0 ? std::abs(lo) : 1)}};
  const Ticks ticks = RoundTicks(lo, hi, 4, 7);
  const double span = hi - lo, clear = gap * span;
  // An end within a ten-thousandth of the range of a tick is that tick.
  const double near = 1e-4 * span;
  std::vector<Label> labels = {{lo, EndLabel(lo, ticks.step, near)}};
  // Measured from the last label kept, which starts as lo; a tick on either end is dropped, so no
  // end is labelled twice.
  for (double t : ticks.values)
    if (t - labels.back().value > clear && hi - t > clear) labels.push_back({t, TickLabel(t, ticks.step)});
  labels.push_back({hi, EndLabel(hi, ticks.step, near)});
  return labels;
}

std::string AxisLabel(const std::string& name, const std::string& unit) {
  if (unit.empty()) return name;
  // UTF-8 superscript digits: ¹ ² ³ stand apart from the others.
  static const char* const kSuperscripts[10] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                                "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string typeset;
  const auto digitAt = [&unit](size_t i) { return i < unit.size() && unit[i] >= '0' && unit[i] <= '9'; };
  for (size_t i = 0; i < unit.size(); ++i) {
    // A caret without a digit right after it stays as written, as in "m^-1".
    if (unit[i] != '^' || !digitAt(i + 1)) {
      typeset += unit[i];
      continue;
    }
    while (digitAt(i + 1)) typeset += kSuperscripts[unit[++i] - '0'];
  }
  return name + " [" + typeset + "]";
}

}  // namespace pictures
