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

#include "canvas.h"
#include "failure.h"
#include "options.h"
#include "outfiles.h"
#include "phases.h"
#include "pool.h"
#include "progress.h"
#include "selection.h"
#include "slice.h"
#include "slice_drawing.h"
#include "bubble_marks.h"
#include "slice_picture.h"
#include "standard_output.h"
#include "team.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// Draws a plane cut through a run as PNG pictures, one per chosen time state or a single one of
// their mean. AddRender binds the command line to options shared with its callbacks; Render checks
// the drawing, then hands over to RenderMean for --mean or goes on itself. It makes up to two
// passes over the states: the first reads values and finds a common colour range, the second draws
// and writes. Worker threads fill separate slots of shared vectors, and under mpirun the ranks
// meet at the same Team calls between the passes.
struct RenderOptions : DrawingOptions {
  std::string out;          // OUT.png, or a pattern with one %d field for several states
  std::optional<int> time;  // a time-state index, negative from the end
  double atTime = 0;        // seconds, when atTimeGiven
  bool atTimeGiven = false;
  std::string times;        // "FIRST:LAST"; empty: one state
  std::string slice;        // "x=V", "y=V", "z=V"; empty: the default plane
  unsigned jobs = 1;
  bool quiet = false;
  bool mean = false;        // one picture of each cell's mean over the states of `times`
  bool bubbles = false;     // outline the bubbles (EP_g above bubbleThreshold) with their track ids
  double bubbleThreshold = 0.8;
};

std::string Seconds(double t) { return SecondsText(t); }

// An output name with one printf-style integer field ("%d", "%04d"); "%%"
// stands for one "%".
class FramePattern {
 public:
  // Splits the text at its field: what comes before goes to prefix_, what comes after to suffix_.
  // "frames/ep_%04d.png" leaves "frames/ep_", width 4 with zero_ set, and ".png". A % that starts
  // neither "%%" nor a field throws, so a constructed pattern has at most one field.
  explicit FramePattern(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        (fields_ == 0 ? prefix_ : suffix_) += text[i];
        continue;
      }
      // Tested before the field, since "%%" would otherwise be refused as a bad one. "50%%_%d.png"
      // gives the prefix "50%_".
      if (i + 1 < text.size() && text[i + 1] == '%') {
        (fields_ == 0 ? prefix_ : suffix_) += '%';
        ++i;
        continue;
      }
      size_t j = i + 1;
      zero_ = j < text.size() && text[j] == '0';
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      // j - i counts the % and its digits, so three digits at most pass: "%999d" has 4, "%1000d"
      // has 5 and is refused. That bounds the padding Name can insert.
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
  // Pads on the left up to width_ and does not cut: with "%03d" state 7 gives "007" and state 1234
  // stays "1234". Without a field all indices give the same name, hence Render's demand for one
  // when there are several states.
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

// Resolves --time, --at-time or --times to state indices counted from 0. More than one of them is
// a usage error; none gives the last state.
std::vector<int> ChooseStates(const Run& run, const RenderOptions& o) {
  const std::string& range = o.times;
  const int count = run.timestepCount();
  if (count < 1) throw Failure(kBadInput, run.path() + ": the run has no time states");
  const auto outside = [&](const std::string& what) {
    return Failure(kBadUsage, run.path() + ": " + what + " is outside the time states 0 to " +
                                  std::to_string(count - 1));
  };
  const int given = (o.time ? 1 : 0) + (o.atTimeGiven ? 1 : 0) + (range.empty() ? 0 : 1);
  if (given > 1) throw Failure(kBadUsage, "mfixdb render: give one of --time, --at-time and --times");
  if (o.time) {
    // With 10 states the indices -10 to 9 pass: -1 becomes 9 and -10 becomes 0, while -11 and 10
    // are refused.
    if (*o.time >= count || *o.time < -count) throw outside("time state " + std::to_string(*o.time));
    return {*o.time < 0 ? *o.time + count : *o.time};
  }
  if (o.atTimeGiven) {
    const std::vector<double>& times = run.times();
    if (times.empty()) throw Failure(kBadInput, run.path() + ": the run gives no times");
    const double first = times.front(), last = times.back();
    // The tolerance grows with the times, so an end time that was rounded still passes: a run from
    // 0 to 100 s has a slack of 1e-7 s. The 1.0 keeps it from vanishing for times near zero.
    const double slack = 1e-9 * std::max({1.0, std::abs(first), std::abs(last)});
    // Written as a negated "inside" test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(o.atTime >= first - slack && o.atTime <= last + slack))
      throw Failure(kBadUsage, run.path() + ": time " + Seconds(o.atTime) + " s is outside the run (" +
                                   Seconds(first) + " s to " + Seconds(last) + " s)");
    // A linear search for the smallest distance. The strict < keeps the earlier state on a tie:
    // with states at 0, 0.5 and 1 s, 0.25 s gives state 0.
    int best = 0;
    for (int s = 1; s < static_cast<int>(times.size()); ++s)
      if (std::abs(times[s] - o.atTime) < std::abs(times[best] - o.atTime)) best = s;
    return {best};
  }
  if (range.empty()) return {count - 1};
  return SelectStates(range, count, "mfixdb render");
}

// The drawing jobs the memory allows: each picture is an image of 4 bytes a
// pixel and its PNG bytes (taken as as many again, for pictures that do not
// compress), within half the memory available. Says so in one line when
// that is fewer than `jobs` (unless `silent`: ranks other than 0), --quiet
// or not: it is not progress, it is why the pictures come slower.
unsigned DrawingJobs(const pictures::SliceScene& scene, int width, unsigned jobs, bool silent) {
  const pictures::SliceLayout layout = pictures::LayOutSlice(scene, width);
  // A 1000 x 1500 picture counts as 12 MB. With 96 MB available the limit is 48 MB, so 4 fit and 8
  // jobs become 4.
  const uint64_t perPicture = 8 * static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height);
  const uint64_t available = AvailableMemory();
  if (available == 0 || perPicture == 0 || jobs <= 1 || perPicture * jobs <= available / 2) return jobs;
  // The lower bound of 1 lets a picture larger than half the memory still be drawn, alone.
  // perPicture cannot be 0 here, as the line above has returned.
  const unsigned fit = static_cast<unsigned>(std::clamp<uint64_t>(available / 2 / perPicture, 1, jobs));
  if (!silent)
    std::fprintf(stderr, "mfixdb render: drawing %u picture%s at a time, not %u: a %d x %d picture takes about %s and %s of memory is available\n",
                 fit, fit == 1 ? "" : "s", jobs, layout.width, layout.height, Bytes(perPicture).c_str(), Bytes(available).c_str());
  return fit;
}

// --mean: one picture of every cell's mean over the chosen states (all by
// default), the finite values only (NaN where a cell has none), as average
// computes the mean; a headless look at what average writes.
void RenderMean(const Run& run, const RenderOptions& o, const SliceDrawing& drawing) {
  // Apart from rank(), this function makes no Team call, so rank 0 does not wait for the ranks
  // that leave here.
  if (Team::Get().rank() != 0) return;  // one picture: rank 0 draws it
  if (o.time || o.atTimeGiven)
    throw Failure(kBadUsage, "mfixdb render: --mean takes the states of --times (default all), not --time or --at-time");
  RenderOptions chosen = o;
  // ChooseStates takes an empty range as the last state alone; ":", with both ends left out, asks
  // for all of them.
  if (chosen.times.empty()) chosen.times = ":";
  const std::vector<int> states = ChooseStates(run, chosen);
  if (FramePattern(o.out).hasField())
    throw Failure(kBadUsage, "mfixdb render: " + o.out + ": --mean draws one picture; give a name without %d");
  const pictures::DrawingCachesReleaser releaser;
  Slice slice = MakeSlice(run, o.slice.empty() ? SliceRequest{} : ParseSlice(o.slice));
  const size_t cells = slice.scene.cells.size();
  const unsigned jobs = std::max(1u, std::min<unsigned>(o.jobs, static_cast<unsigned>(states.size())));
  // A row of totals per worker lets tasks add without a lock; the rows are merged once RunTasks
  // has returned. Memory grows with jobs times cells, and jobs is capped at the number of states.
  std::vector<std::vector<double>> sums(jobs, std::vector<double>(cells, 0.0));
  std::vector<std::vector<int64_t>> counts(jobs, std::vector<int64_t>(cells, 0));
  Progress reading("render " + drawing.variable->name + ": mean", "time states", static_cast<int64_t>(states.size()),
                   o.quiet || states.size() == 1);
  const std::string where = "mfixdb render";
  const PoolOutcome outcome = RunTasks(
      states.size(), jobs,
      [&](unsigned worker, size_t task) -> int64_t {
        const std::vector<double> values = SliceValues(run, slice, *drawing.variable, drawing.component, states[task]);
        // The comma puts both updates under the one if, so a cell's sum and count move together; a
        // NaN or an infinity touches neither.
        for (size_t c = 0; c < cells && c < values.size(); ++c)
          if (std::isfinite(values[c])) sums[worker][c] += values[c], ++counts[worker][c];
        return 1;
      },
      reading, where);
  if (outcome.interrupted) throw Failure(kInterrupted, where + ": interrupted");
  reading.Finish(outcome.done, "");
  // A cell with no finite value in the chosen states keeps this NaN. Values 2, NaN and 4 give 6 /
  // 2 = 3.
  std::vector<double> mean(cells, std::numeric_limits<double>::quiet_NaN());
  for (size_t c = 0; c < cells; ++c) {
    double sum = 0;
    int64_t n = 0;
    for (unsigned w = 0; w < jobs; ++w) sum += sums[w][c], n += counts[w][c];
    if (n > 0) mean[c] = sum / static_cast<double>(n);
  }
  ValueRanges shown;
  shown.Widen(mean, slice.scene.kinds);
  pictures::SliceStyle style = SliceStyleOf(run, slice, drawing, -1, ColourRange(drawing, shown));
  const std::vector<double>& times = run.times();
  std::string averaged = "mean of " + std::to_string(states.size()) + " state" + (states.size() == 1 ? "" : "s");
  // The times join the title only if the list reaches the last chosen state, which keeps the
  // lookups in range.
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

// Writes the picture(s), prints their paths on standard output; throws
// Failure.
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
  // One folder serves all the pictures. This holds because a field in the folder part is refused
  // just below when there are several states; a single state's name is already final here.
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
  // The limit is 33,554,432 doubles, or 256 MiB. 300 states of 100,000 cells (30,000,000 values)
  // are kept; 400 (40,000,000) are not, and their values are read in the drawing pass. A single
  // state is kept whatever its size, which saves reading it twice.
  const bool keep = states.size() == 1 || states.size() * cells <= (size_t{32} << 20);
  std::vector<std::vector<double>> kept(keep ? states.size() : 0);
  std::vector<ValueRanges> ranges(states.size());  // per state
  const std::string where = "mfixdb render";
  // Under mpirun every rank reads and draws its share of the states; the
  // colour range is that of all.
  Team& team = Team::Get();
  // Holds positions in states, not state indices; kept, ranges and marks use the same positions.
  // For --times 10:13 position 2 is state 12.
  std::vector<size_t> mine;
  for (size_t t = 0; t < states.size(); ++t)
    if (team.Mine(t)) mine.push_back(t);
  const unsigned jobs = std::max(1u, std::min<unsigned>(o.jobs, static_cast<unsigned>(std::max<size_t>(mine.size(), 1))));
  const bool quietRank = o.quiet || team.rank() != 0;
  // With --range given and too many values to keep, this pass would yield nothing the drawing
  // needs, so it is skipped and the states are read once.
  if (!drawing.range || keep) {
    Progress reading("render " + variable.name + ": reading", "time states", static_cast<int64_t>(mine.size()),
                     quietRank || states.size() == 1 || drawing.range.has_value());
    const PoolOutcome outcome = RunTasks(
        mine.size(), jobs,
        [&](unsigned, size_t task) -> int64_t {
          const size_t t = mine[task];
          std::vector<double> values = SliceValues(run, slice, variable, component, states[t]);
          // Has to come before the move below, which takes the values away.
          ranges[t].Widen(values, kinds);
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
  // If one rank has 12 states and another 11, shown is 11 and position 11 is dropped where it
  // exists. This comes before the ranges are merged, so a state that is not drawn has no say in
  // the colours.
  std::erase_if(mine, [&](size_t t) { return t >= shown; });
  ValueRanges all;
  for (size_t t : mine) all.Widen(ranges[t]);
  // The ranks combine their ranges here, so all of them must reach both calls in this order, even
  // a rank with no states of its own. A condition that differs between ranks must not be put
  // around them.
  team.ReduceRange(all.fluidLo, all.fluidHi);
  team.ReduceRange(all.portLo, all.portHi);
  const std::pair<double, double> colours = ColourRange(drawing, all);

  // Pictures written through (a device, a named pipe, /dev/stdout) need no
  // folder to write in.
  const bool allThrough = std::all_of(mine.begin(), mine.end(), [&](size_t t) { return WrittenThrough(pattern.Name(states[t])); });
  if (!allThrough) MakeOutputFolder(folder, folder.string());
  const StagingFolder staging(folder);
  const unsigned drawJobs = DrawingJobs(slice.scene, o.width, jobs, team.rank() != 0);
  std::vector<pictures::SliceMarks> marks;
  // Asked for all the states, not just this rank's, because the tasks look marks up by position.
  // They keep pointers into the vector, so it must not change once drawing starts.
  if (o.bubbles) marks = BubbleMarks(run, slice, states, o.bubbleThreshold, o.jobs);
  Progress drawn("render " + variable.name, "pictures", static_cast<int64_t>(mine.size()),
                 quietRank || states.size() == 1);
  const PoolOutcome outcome = RunTasks(
      mine.size(), drawJobs,
      [&](unsigned, size_t task) -> int64_t {
        const size_t t = mine[task];
        const int state = states[t];
        // Moving the kept values out frees them when the task ends, so memory falls as drawing
        // goes on. A position belongs to one task, so nothing reads the emptied vector later.
        std::vector<double> values = keep ? std::move(kept[t]) : SliceValues(run, slice, variable, component, state);
        // Named by the state's index, not its position: with --times 10:12 and ep_%04d.png the
        // first file is ep_0010.png.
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
  // Rank 0 prints for all ranks, and after the Join, so the paths come in the order of states and
  // the pictures of the other ranks are already drawn.
  if (team.rank() == 0)
    for (size_t t = 0; t < shown; ++t)
      if (const std::string name = pattern.Name(states[t]); !IsStandardOutput(name)) PrintOut("%s\n", name.c_str());
}

}  // namespace

namespace cli {

// Declares the subcommand and returns the Command whose callbacks carry it out. CLI11 stores
// parsed values through references after this function has returned, so they live in a shared
// object that the callbacks keep alive.
Command AddRender(CLI::App& app) {
  struct Options {
    std::string run;
    RenderOptions o;
    CLI::Option* atTime = nullptr;
  };
  const auto o = std::make_shared<Options>();
  RenderOptions& r = o->o;
  auto* c = app.add_subcommand(
      "render", "draws a slice of a variable at a time state as PNG: cells in the colours of their values, a colour "
                "bar, axes in the mesh's units");
  AddRun(c, o->run);
  c->add_option("OUT", r.out,
                "the PNG to write; with several time states a name with one %d field (frames/ep_%04d.png) that "
                "takes the state's index")
      ->required()
      ->type_name("");
  c->add_option("--var", r.variable, "the variable to draw, named as mfixdb info lists it (case aside)")
      ->required()
      ->type_name("NAME");
  c->add_option("--time", r.time, "the time state (index from 0, or from -1 for the last; default the last)")
      ->type_name("INDEX")
      ->check(kStateIndex);
  // The option is kept because its count tells, after parsing, whether it was given; 0 s is a
  // valid time, so the value cannot tell.
  o->atTime = c->add_option("--at-time", r.atTime, "the time state nearest this time")
                  ->type_name("SECONDS")
                  ->check(kFiniteSeconds);
  AddTimes(c, r.times,
           "one picture per time state FIRST to LAST (indices from 0, or from -1 for the last; both included; "
           "either may be left out; all: every one), all with one colour range");
  c->add_option("--slice", r.slice,
                "the plane: x=V, y=V or z=V in the mesh's units (default: a 2-D run's plane; else the mid-plane "
                "across the smallest extent). In a cylinder y=V is a disc, x=0 and z=0 pass through the axis")
      ->type_name("AXIS=V");
  c->add_option("--range", r.range,
                "the values at the ends of the colour bar (default: the finite values of the Fluid cells shown, over all "
                "states); values beyond take the colour of the end")
      ->type_name("MIN:MAX");
  c->add_option("--colormap", r.colormap, "viridis, cividis, coolwarm or gray")
      ->type_name("NAME")
      ->check(CLI::IsMember({"viridis", "cividis", "coolwarm", "gray"}))
      ->capture_default_str();
  c->add_option("--component", r.component, "a vector's component x, y or z (default its magnitude)")
      ->type_name("C")
      ->check(CLI::IsMember({"x", "y", "z"}));
  c->add_option("--width", r.width,
                "the picture's width; the height follows the domain's shape, up to 1.5 times the width, a "
                "taller domain narrows the picture")
      ->type_name("PIXELS")
      ->capture_default_str();
  AddJobs(c, r.jobs, "threads drawing pictures");
  c->add_flag("--mean", r.mean,
              "one picture of each cell's mean over the states of --times (default all), the finite "
              "values only, as average computes it");
  c->add_flag("--bubbles", r.bubbles,
              "outline the bubbles (as mfixdb bubbles finds them, followed over all the run's states) "
              "with their track ids");
  c->add_option("--bubble-threshold", r.bubbleThreshold, "with --bubbles: EP_g above this is bubble")
      ->type_name("EPG")
      ->capture_default_str();
  AddQuiet(c, r.quiet);
  c->footer(
      "Fluid, Inlet and Outlet cells take the colour of their value, inlets and outlets inside an outline; Walls are\n"
      "grey, cells without a number magenta.\n"
      "Each picture appears under its name only when complete; standard output gets the path of each.\n"
      "A film from the pictures:  ffmpeg -framerate 10 -i frames/ep_%04d.png -pix_fmt yuv420p ep.mp4");
  Command command;
  command.app = c;
  command.everyRank = true;
  command.jobs = &r.jobs;
  // ChooseStates ignores --at-time while atTimeGiven is false, so this has to run after parsing
  // and before the run callback.
  command.before = [o] {
    ResolveRun(o->run);
    o->o.atTimeGiven = o->atTime->count() > 0;
    return false;
  };
  command.run = [o](const Plugin& plugin) {
    const Run run(plugin, o->run);
    MarkPhase("open");
    Render(run, o->o);
  };
  return command;
}

}  // namespace cli

}  // namespace mfixdb
