// render: a slice of one variable at one or more time states, drawn as PNG.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>
#include <optional>
#include <span>
#include <stdexcept>

#include "colormap.h"
#include "canvas.h"
#include "failure.h"
#include "outfiles.h"
#include "pictures_commands.h"
#include "pool.h"
#include "progress.h"
#include "slice.h"
#include "bubble_commands.h"
#include "slice_picture.h"
#include "standard_output.h"
#include "team.h"
#include "variables.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

std::string Seconds(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", t);
  return text;
}

// A number in text that must be all number.
std::optional<double> NumberIn(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long> IndexIn(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return v;
}

// An output name with one printf-style integer field ("%d", "%04d"); "%%"
// stands for one "%".
class FramePattern {
 public:
  explicit FramePattern(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        (fields_ == 0 ? prefix_ : suffix_) += text[i];
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '%') {
        (fields_ == 0 ? prefix_ : suffix_) += '%';
        ++i;
        continue;
      }
      size_t j = i + 1;
      zero_ = j < text.size() && text[j] == '0';
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      if (j >= text.size() || text[j] != 'd' || j - i > 4)
        throw Failure(kBadUsage, "mfixdb render: " + text + ": the only field an output name takes is %d (or %04d)");
      width_ = std::atoi(text.substr(i + 1, j - i - 1).c_str());
      ++fields_;
      i = j;
    }
    if (fields_ > 1) throw Failure(kBadUsage, "mfixdb render: " + text + ": an output name takes one %d field");
  }
  bool hasField() const { return fields_ == 1; }
  bool fieldInFolder() const { return hasField() && suffix_.find('/') != std::string::npos; }
  std::string Name(int index) const {
    if (!hasField()) return prefix_;
    std::string number = std::to_string(index);
    if (static_cast<int>(number.size()) < width_) number.insert(0, width_ - number.size(), zero_ ? '0' : ' ');
    return prefix_ + number + suffix_;
  }

 private:
  std::string prefix_, suffix_;
  int fields_ = 0, width_ = 0;
  bool zero_ = false;
};

std::vector<int> ChooseStates(const Run& run, const RenderOptions& o) {
  // "all" for mpirun, which takes a lone ":" as its own.
  const std::string range = o.times == "all" ? ":" : o.times;
  const int count = run.timestepCount();
  if (count < 1) throw Failure(kBadInput, run.path() + ": the run has no time states");
  const auto outside = [&](const std::string& what) {
    return Failure(kBadUsage, run.path() + ": " + what + " is outside the time states 0 to " +
                                  std::to_string(count - 1));
  };
  const int given = (o.time ? 1 : 0) + (o.atTimeGiven ? 1 : 0) + (range.empty() ? 0 : 1);
  if (given > 1) throw Failure(kBadUsage, "mfixdb render: give one of --time, --at-time and --times");
  if (o.time) {
    if (*o.time >= count || *o.time < -count) throw outside("time state " + std::to_string(*o.time));
    return {*o.time < 0 ? *o.time + count : *o.time};
  }
  if (o.atTimeGiven) {
    const std::vector<double>& times = run.times();
    if (times.empty()) throw Failure(kBadInput, run.path() + ": the run gives no times");
    const double first = times.front(), last = times.back();
    const double slack = 1e-9 * std::max({1.0, std::abs(first), std::abs(last)});
    if (!(o.atTime >= first - slack && o.atTime <= last + slack))
      throw Failure(kBadUsage, run.path() + ": time " + Seconds(o.atTime) + " s is outside the run (" +
                                   Seconds(first) + " s to " + Seconds(last) + " s)");
    int best = 0;
    for (int s = 1; s < static_cast<int>(times.size()); ++s)
      if (std::abs(times[s] - o.atTime) < std::abs(times[best] - o.atTime)) best = s;
    return {best};
  }
  if (range.empty()) return {count - 1};
  const size_t colon = range.find(':');
  if (colon == std::string::npos)
    throw Failure(kBadUsage, "mfixdb render: --times " + o.times + ": give FIRST:LAST (either may be left out)");
  const std::string a = range.substr(0, colon), b = range.substr(colon + 1);
  const auto first = a.empty() ? std::optional<long>(0) : IndexIn(a);
  const auto last = b.empty() ? std::optional<long>(count - 1) : IndexIn(b);
  if (!first || !last || *first > *last)
    throw Failure(kBadUsage, "mfixdb render: --times " + o.times + ": give FIRST:LAST with FIRST <= LAST");
  if (*first < 0 || *last >= count) throw outside("--times " + o.times);
  std::vector<int> states;
  for (long s = *first; s <= *last; ++s) states.push_back(static_cast<int>(s));
  return states;
}

// The drawing jobs the memory allows: each picture is an image of 4 bytes a
// pixel and its PNG bytes (taken as as many again, for pictures that do not
// compress), within half the memory available. Says so in one line when
// that is fewer than `jobs` (unless `silent`: ranks other than 0), --quiet
// or not: it is not progress, it is why the pictures come slower.
unsigned DrawingJobs(const pictures::SliceScene& scene, int width, unsigned jobs, bool silent) {
  const pictures::SliceLayout layout = pictures::LayOutSlice(scene, width);
  const uint64_t perPicture = 8 * static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height);
  const uint64_t available = AvailableMemory();
  if (available == 0 || perPicture == 0 || jobs <= 1 || perPicture * jobs <= available / 2) return jobs;
  const unsigned fit = static_cast<unsigned>(std::clamp<uint64_t>(available / 2 / perPicture, 1, jobs));
  if (!silent)
    std::fprintf(stderr, "mfixdb render: drawing %u picture%s at a time, not %u: a %d x %d picture takes about %s and %s of memory is available\n",
                 fit, fit == 1 ? "" : "s", jobs, layout.width, layout.height, Bytes(perPicture).c_str(), Bytes(available).c_str());
  return fit;
}

// The range of the finite values of the fluid cells (`fluid`), or of the
// inlets' and outlets'.
void FiniteRange(const std::vector<double>& values, const std::vector<uint8_t>& kinds, bool fluid, double& lo,
                 double& hi) {
  for (size_t p = 0; p < values.size(); ++p) {
    const uint8_t kind = p < kinds.size() ? kinds[p] : pictures::kFluidCell;
    if (kind == pictures::kWallCell || (kind == pictures::kFluidCell) != fluid || !std::isfinite(values[p])) continue;
    lo = std::min(lo, values[p]), hi = std::max(hi, values[p]);
  }
}

}  // namespace

SliceDrawing CheckSliceDrawing(const Run& run, const RenderOptions& o, const std::string& command,
                               const std::string& dashes) {
  const std::string where = command.empty() ? dashes : command + ": " + dashes;
  SliceDrawing d;
  d.variable = &run.variables()[FindVariable(run, o.variable, command.empty() ? "mfixdb serve" : command)];
  if (!o.component.empty()) {
    if (!d.variable->vector)
      throw Failure(kBadUsage,
                    run.path() + ": " + d.variable->name + " is a scalar; " + dashes + "component is for vectors");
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
    if (!lo || !hi || !(*lo < *hi))
      throw Failure(kBadUsage, where + "range " + o.range + ": give MIN:MAX with MIN < MAX");
    d.range = std::pair{*lo, *hi};
  }
  return d;
}

void WidenRange(std::span<const double> values, const std::vector<uint8_t>& kinds, double& lo, double& hi) {
  for (size_t p = 0; p < values.size(); ++p)
    if ((p >= kinds.size() || kinds[p] == pictures::kFluidCell) && std::isfinite(values[p]))
      lo = std::min(lo, values[p]), hi = std::max(hi, values[p]);
}

std::pair<double, double> ColourRange(const SliceDrawing& d, double lo, double hi) {
  if (d.range) return *d.range;
  if (!(lo <= hi)) return {0, 1};  // nothing but walls and NaN
  if (lo == hi) {
    const double pad = std::abs(lo) > 0 ? std::abs(lo) * 0.05 : 0.5;
    return {lo - pad, hi + pad};
  }
  return {lo, hi};
}

pictures::SliceStyle SliceStyleOf(const Run& run, const Slice& slice, const SliceDrawing& d, int state,
                                  std::pair<double, double> range) {
  const Variable& variable = *d.variable;
  const int component = d.component;
  pictures::SliceStyle style;
  style.map = d.map;
  style.lo = range.first;
  style.hi = range.second;
  style.width = d.width;
  style.variable = ValueLabel(run, variable, component);
  style.title = fs::path(run.path()).stem().string() + "  ·  " + variable.name;
  if (variable.vector)
    style.title += component >= 0 ? std::string(" (") + static_cast<char>('x' + component) + ")" : " (magnitude)";
  if (state >= 0 && state < static_cast<int>(run.times().size()))
    style.title += "  ·  t = " + Seconds(run.times()[state]) + " s";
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

namespace {

// --mean: one picture of every cell's mean over the chosen states (all by
// default), the finite values only (NaN where a cell has none), as average
// computes the mean; a headless look at what average writes.
void RenderMean(const Run& run, const RenderOptions& o, const SliceDrawing& drawing) {
  if (Team::Get().rank() != 0) return;  // one picture: rank 0 draws it
  if (o.time || o.atTimeGiven)
    throw Failure(kBadUsage, "mfixdb render: --mean takes the states of --times (default all), not --time or --at-time");
  RenderOptions chosen = o;
  if (chosen.times.empty()) chosen.times = ":";
  const std::vector<int> states = ChooseStates(run, chosen);
  if (FramePattern(o.out).hasField())
    throw Failure(kBadUsage, "mfixdb render: " + o.out + ": --mean draws one picture; give a name without %d");
  const pictures::DrawingCachesReleaser releaser;
  Slice slice = MakeSlice(run, o.slice.empty() ? SliceRequest{} : ParseSlice(o.slice));
  const size_t cells = slice.scene.cells.size();
  const unsigned jobs = std::max(1u, std::min<unsigned>(o.jobs, static_cast<unsigned>(states.size())));
  std::vector<std::vector<double>> sums(jobs, std::vector<double>(cells, 0.0));
  std::vector<std::vector<int64_t>> counts(jobs, std::vector<int64_t>(cells, 0));
  Progress reading("render " + drawing.variable->name + ": mean", "time states", static_cast<int64_t>(states.size()),
                   o.quiet || states.size() == 1);
  const std::string where = "mfixdb render";
  const PoolOutcome outcome = RunTasks(
      states.size(), jobs,
      [&](unsigned worker, size_t task) -> int64_t {
        const std::vector<double> values = SliceValues(run, slice, *drawing.variable, drawing.component, states[task]);
        for (size_t c = 0; c < cells && c < values.size(); ++c)
          if (std::isfinite(values[c])) sums[worker][c] += values[c], ++counts[worker][c];
        return 1;
      },
      reading, where);
  if (outcome.interrupted) throw Failure(kInterrupted, where + ": interrupted");
  reading.Finish(outcome.done, "");
  std::vector<double> mean(cells, std::numeric_limits<double>::quiet_NaN());
  for (size_t c = 0; c < cells; ++c) {
    double sum = 0;
    int64_t n = 0;
    for (unsigned w = 0; w < jobs; ++w) sum += sums[w][c], n += counts[w][c];
    if (n > 0) mean[c] = sum / static_cast<double>(n);
  }
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  WidenRange(mean, slice.scene.kinds, lo, hi);
  pictures::SliceStyle style = SliceStyleOf(run, slice, drawing, -1, ColourRange(drawing, lo, hi));
  const std::vector<double>& times = run.times();
  std::string averaged = "mean of " + std::to_string(states.size()) + " state" + (states.size() == 1 ? "" : "s");
  if (!times.empty() && states.back() < static_cast<int>(times.size()))
    averaged += states.size() == 1 ? ", t = " + Seconds(times[states.front()]) + " s"
                                   : ", t = " + Seconds(times[states.front()]) + " to " + Seconds(times[states.back()]) + " s";
  style.title += "  ·  " + averaged;
  const fs::path out = o.out;
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  if (!WrittenThrough(o.out)) MakeOutputFolder(folder, folder.string());
  const StagingFolder staging(folder);
  WriteTextFile(staging, o.out, DrawSlicePicture(slice, mean, style, o.out), OutputKind::kNamed);
  if (!IsStandardOutput(o.out)) PrintOut("%s\n", o.out.c_str());
}

}  // namespace

void Render(const Run& run, const RenderOptions& o) {
  const SliceDrawing drawing = CheckSliceDrawing(run, o, "mfixdb render", "--");
  if (o.mean && o.bubbles) throw Failure(kBadUsage, "mfixdb render: --bubbles draws time states, not --mean");
  if (o.mean) return RenderMean(run, o, drawing);
  const Variable& variable = *drawing.variable;
  const int component = drawing.component;
  const std::vector<int> states = ChooseStates(run, o);
  const FramePattern pattern(o.out);
  if (states.size() > 1 && !pattern.hasField())
    throw Failure(kBadUsage, "mfixdb render: " + o.out + ": " + std::to_string(states.size()) +
                                 " pictures need a %d field in the output name (as frames/ep_%04d.png)");
  const fs::path first = pattern.Name(states.front());
  const fs::path folder = first.parent_path().empty() ? fs::path(".") : first.parent_path();
  if (states.size() > 1 && pattern.fieldInFolder())
    throw Failure(kBadUsage, "mfixdb render: " + o.out + ": the %d field belongs in the file name, not a folder");

  const pictures::DrawingCachesReleaser releaser;
  Slice slice = MakeSlice(run, o.slice.empty() ? SliceRequest{} : ParseSlice(o.slice));
  const std::vector<uint8_t>& kinds = slice.scene.kinds;

  // Values of every state, kept when they fit in a modest amount of memory;
  // without --range they give the colour range first: that of the fluid
  // cells, whatever an inlet or outlet holds (they are drawn clamped to it),
  // unless the slice cuts no fluid cell with a value.
  const size_t cells = slice.scene.cells.size();
  const bool keep = states.size() == 1 || states.size() * cells <= (size_t{32} << 20);
  std::vector<std::vector<double>> kept(keep ? states.size() : 0);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  std::vector<std::pair<double, double>> ranges(states.size(), {lo, hi});  // per state
  std::vector<std::pair<double, double>> portRanges(states.size(), {lo, hi});
  const std::string where = "mfixdb render";
  // Under mpirun every rank reads and draws its share of the states; the
  // colour range is that of all.
  Team& team = Team::Get();
  std::vector<size_t> mine;
  for (size_t t = 0; t < states.size(); ++t)
    if (team.Mine(t)) mine.push_back(t);
  const unsigned jobs = std::max(1u, std::min<unsigned>(o.jobs, static_cast<unsigned>(std::max<size_t>(mine.size(), 1))));
  const bool quietRank = o.quiet || team.rank() != 0;
  if (!drawing.range || keep) {
    Progress reading("render " + variable.name + ": reading", "time states", static_cast<int64_t>(mine.size()),
                     quietRank || states.size() == 1 || drawing.range.has_value());
    const PoolOutcome outcome = RunTasks(
        mine.size(), jobs,
        [&](unsigned, size_t task) -> int64_t {
          const size_t t = mine[task];
          std::vector<double> values = SliceValues(run, slice, variable, component, states[t]);
          double a = std::numeric_limits<double>::infinity(), b = -a, c = a, d = b;
          FiniteRange(values, kinds, true, a, b);
          FiniteRange(values, kinds, false, c, d);
          ranges[t] = {a, b};
          portRanges[t] = {c, d};
          if (keep) kept[t] = std::move(values);
          return 1;
        },
        reading, where);
    if (outcome.interrupted) throw Failure(kInterrupted, where + ": interrupted");
    reading.Finish(outcome.done, "");
  }
  team.Join();  // every rank has read its states
  // The states every rank has (all, unless the run grew between the ranks'
  // openings) are drawn, in the colour range of those.
  const size_t shown = team.Least(states.size());
  std::erase_if(mine, [&](size_t t) { return t >= shown; });
  double portLo = lo, portHi = hi;
  for (size_t t : mine) {
    lo = std::min(lo, ranges[t].first), hi = std::max(hi, ranges[t].second);
    portLo = std::min(portLo, portRanges[t].first), portHi = std::max(portHi, portRanges[t].second);
  }
  team.ReduceRange(lo, hi);
  team.ReduceRange(portLo, portHi);
  if (!(lo <= hi)) lo = portLo, hi = portHi;
  const std::pair<double, double> colours = ColourRange(drawing, lo, hi);

  // Pictures written through (a device, a named pipe, /dev/stdout) need no
  // folder to write in.
  const bool allThrough = std::all_of(mine.begin(), mine.end(), [&](size_t t) { return WrittenThrough(pattern.Name(states[t])); });
  if (!allThrough) MakeOutputFolder(folder, folder.string());
  const StagingFolder staging(folder);
  const unsigned drawJobs = DrawingJobs(slice.scene, o.width, jobs, team.rank() != 0);
  std::vector<pictures::SliceMarks> marks;
  if (o.bubbles) marks = BubbleMarks(run, slice, states, o.bubbleThreshold, o.jobs);
  Progress drawn("render " + variable.name, "pictures", static_cast<int64_t>(mine.size()),
                 quietRank || states.size() == 1);
  const PoolOutcome outcome = RunTasks(
      mine.size(), drawJobs,
      [&](unsigned, size_t task) -> int64_t {
        const size_t t = mine[task];
        const int state = states[t];
        std::vector<double> values = keep ? std::move(kept[t]) : SliceValues(run, slice, variable, component, state);
        const std::string path = pattern.Name(state);
        pictures::SliceStyle style = SliceStyleOf(run, slice, drawing, state, colours);
        if (o.bubbles) {
          style.marks = &marks[t];
          style.title += "  ·  bubbles: EP_g > " + Seconds(o.bubbleThreshold) + ", track ids";
        }
        const std::string png = DrawSlicePicture(slice, values, style, path);
        WriteTextFile(staging, path, png, OutputKind::kNamed);
        return 1;
      },
      drawn, where);
  if (outcome.interrupted) throw Failure(kInterrupted, where + ": interrupted");
  drawn.Finish(outcome.done, "");
  team.Join();  // every rank has drawn its states
  if (team.rank() == 0)
    for (size_t t = 0; t < shown; ++t)
      if (const std::string name = pattern.Name(states[t]); !IsStandardOutput(name)) PrintOut("%s\n", name.c_str());
}

}  // namespace mfixdb
