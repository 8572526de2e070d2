/*
 * Turns the text of command options into time states and places, and throws a usage failure that
 * quotes the text when it does not fit. SelectStates reads a range of states and SelectRunStates
 * adds the demand that the run has some. ParsePlaces builds points, cells or one box from lists of
 * numbers. Positions are checked here only for their form; whether a cell exists there is not
 * looked at.
 */
#include "selection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "failure.h"

namespace mfixdb {

namespace {

// A time-state index; a negative one counts from the end (-1 the last), as
// Python's indices do. Out of range stays out of range.
std::optional<int> ParseIndex(std::string_view text, int count) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so "3x" is refused and not read as 3.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0) {
    // With 5 states, -1 becomes 4 and -5 becomes 0, while -6 is refused. An index of 7 passes
    // through, and SelectStates has to catch it.
    if (value < -count) return std::nullopt;
    value += count;
  }
  return value;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // Spaces are skipped in front of a number but not after it. "inf" and "nan" parse as
  // floating-point numbers, so the test for a finite value is what refuses them.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && (!std::is_floating_point_v<T> || std::isfinite(value));
}

// "A,B,C" split at `separator` into exactly `count` numbers.
template <typename T>
bool ParseList(const std::string& text, size_t count, char separator, std::vector<T>& out) {
  out.clear();
  size_t start = 0;
  // The text after the last separator is parsed too, so an empty field fails wherever it stands:
  // "1,,3" and "1,2," are both refused.
  while (true) {
    const size_t end = text.find(separator, start);
    T value{};
    if (!ParseNumber(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start),
                     value))
      return false;
    out.push_back(value);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out.size() == count;
}

}  // namespace

std::vector<int> SelectStates(const std::string& range, int count, const std::string& command) {
  int first = 0, last = count - 1;
  if (!range.empty() && range != "all") {  // "all" for mpirun, which takes a lone ":" as its own
    const size_t colon = range.find(':');
    const std::string_view text(range);
    const std::string_view a = text.substr(0, colon);
    // Without a colon both ends are the same text, so "3" selects state 3 alone. An empty side
    // means the first or the last state: "2:" runs from 2 to the end and ":" takes all.
    const std::string_view b = colon == std::string::npos ? a : text.substr(colon + 1);
    const std::optional<int> fa = a.empty() ? std::optional<int>(0) : ParseIndex(a, count);
    const std::optional<int> lb = b.empty() ? std::optional<int>(count - 1) : ParseIndex(b, count);
    if (!fa || !lb || (colon == std::string::npos && a.empty()))
      throw Failure(kBadUsage, command + ": --times \"" + range + "\": expected FIRST:LAST, time-state indices " +
                                   (count > 0 ? "from 0 to " + std::to_string(count - 1) + " (or -" +
                                                    std::to_string(count) + " to -1 from the end)"
                                              : std::string("(the run has no time states)")));
    if (count == 0 && (!a.empty() || !b.empty()))
      throw Failure(kBadUsage, command + ": --times " + range + ": the run has no time states");
    first = *fa;
    last = *lb;
    // Testing last against the count is enough for both ends, since first may not exceed last.
    if (count > 0 && (first > last || last >= count))
      throw Failure(kBadUsage, command + ": --times " + range + ": the run has time states 0 to " +
                                   std::to_string(count - 1));
  }
  // A run without time states yields the single entry -1, so the list is not empty.
  // SelectRunStates turns that entry into a failure.
  if (count == 0) return {-1};
  std::vector<int> states;
  for (int s = first; s <= last; ++s) states.push_back(s);
  return states;
}

std::vector<int> SelectRunStates(const Run& run, const std::string& range, const std::string& command) {
  std::vector<int> states = SelectStates(range, run.timestepCount(), command);
  if (states.front() < 0) throw Failure(kBadUsage, command + ": " + run.path() + " has no time states");
  return states;
}

// Checks for three whole numbers only; zero or negative indices pass.
std::optional<std::array<int, 3>> ParseCellIndices(const std::string& text) {
  std::vector<int> c;
  if (!ParseList(text, 3, ',', c)) return std::nullopt;
  return std::array<int, 3>{c[0], c[1], c[2]};
}

std::vector<SeriesPlace> ParsePlaces(const std::vector<std::string>& at, const std::vector<std::string>& cell,
                                     const std::string& box, const std::string& command) {
  const bool points = !at.empty() || !cell.empty();
  // The two sides are equal when both kinds of place are given and when neither is, and both cases
  // are errors.
  if (points == !box.empty())
    throw Failure(kBadUsage, command + ": give one of --at, --cell and --box (--at and --cell as often as wanted, "
                                       "together; --box alone)");
  std::vector<SeriesPlace> places;
  for (const std::string& text : at) {
    std::vector<double> p;
    if (!ParseList(text, 3, ',', p)) throw Failure(kBadUsage, command + ": --at \"" + text + "\": expected X,Y,Z");
    // Points come first and cells after them, each in the order given.
    SeriesPlace& place = places.emplace_back();
    place.kind = SeriesPlace::Kind::Point;
    std::copy(p.begin(), p.end(), place.point.begin());
  }
  for (const std::string& text : cell) {
    const auto ijk = ParseCellIndices(text);
    if (!ijk) throw Failure(kBadUsage, command + ": --cell \"" + text + "\": expected I,J,K (from 1)");
    SeriesPlace& place = places.emplace_back();
    place.kind = SeriesPlace::Kind::Cell;
    place.ijk = *ijk;
  }
  if (points) return places;
  SeriesPlace place;
  std::vector<std::string> axes;
  size_t start = 0;
  for (size_t comma; (comma = box.find(',', start)) != std::string::npos; start = comma + 1)
    axes.push_back(box.substr(start, comma - start));
  axes.push_back(box.substr(start));
  bool ok = axes.size() == 3;
  // The count of axes is tested before the loop, so no more than three entries of lo and hi are
  // written. Equal ends such as "1:1" are accepted.
  for (size_t a = 0; a < axes.size() && ok; ++a) {
    std::vector<double> range;
    ok = ParseList(axes[a], 2, ':', range) && range[0] <= range[1];
    if (ok) {
      place.lo[a] = range[0];
      place.hi[a] = range[1];
    }
  }
  if (!ok) throw Failure(kBadUsage, command + ": --box \"" + box + "\": expected X0:X1,Y0:Y1,Z0:Z1 (X0 <= X1, ...)");
  place.kind = SeriesPlace::Kind::Box;
  places.push_back(place);
  return places;
}

}  // namespace mfixdb
