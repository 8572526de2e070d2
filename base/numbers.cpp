/*
 * Narrows a double to float, formats that as its shortest text, and can parse the text back as a
 * double.
 */
#include "numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mfixdb {

std::string ShortestText(double v) {
  if (std::isnan(v)) return "nan";
  const float f = static_cast<float>(v);
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, f);
  return std::string(text, result.ptr);
}

double ShortestValue(double v) {
  // Tested after narrowing, so 1e300 comes back unchanged although ShortestText gives "inf".
  if (!std::isfinite(static_cast<float>(v))) return v;
  return std::strtod(ShortestText(v).c_str(), nullptr);
}

}  // namespace mfixdb
