/*
 * Reduces the cell fields of a run to tables that describe a fluidized bed: the pressure drop
 * between two layers and its spectrum, the height of the bed surface, mean profiles along an axis,
 * and the flux through a face. Each entry point first checks the request against the lattice and
 * the run's variables, then hands one task per time state to ForStates. A task reads into buffers
 * owned by its worker and writes to the slot of its state, so threads share no output and the rows
 * keep the order of the chosen states. After the loop the slots are condensed by MomentsOf into
 * the summary, beside the columns and notes.
 */
#include "bed_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "deck_facts.h"
#include "failure.h"
#include "numbers.h"
#include "planes.h"
#include "pool.h"
#include "progress.h"
#include "series.h"
#include "welch.h"

namespace mfixdb {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// JSON has no NaN or infinity, so a statistic without a finite value is written as null.
nlohmann::ordered_json Json(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); }

// Nine significant digits are enough to tell any two floats apart, so a time or threshold quoted
// in a message can be matched to the stored value.
std::string Text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Population mean, standard deviation, minimum and maximum of the finite values.
struct Moments {
  // Counts finite values, not the length of the input; while it is 0 the four statistics stay NaN
  // and Describe writes them as null.
  int64_t n = 0;
  double mean = kNaN, std = kNaN, min = kNaN, max = kNaN;
};
// Welford's running update, which needs one pass and avoids subtracting two large sums of squares.
// For 1 and 3: the first value gives mean 1 and m2 0; the second has d = 2, moves the mean to 2
// and adds 2 * (3 - 2) = 2, so std = sqrt(2 / 2) = 1.
Moments MomentsOf(const std::vector<double>& v) {
  Moments m;
  double mean = 0, m2 = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double x : v) {
    if (!std::isfinite(x)) continue;
    ++m.n;
    const double d = x - mean;
    mean += d / static_cast<double>(m.n);
    // Uses d from before the update and the mean from after it; the order of these three lines
    // matters, as swapping them changes the variance.
    m2 += d * (x - mean);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  if (m.n == 0) return m;
  m.mean = mean;
  // Divides by n, not n - 1, so a single value gives a deviation of exactly 0; the notes on one
  // time state and the standard error in SolidsFlux rely on this.
  m.std = std::sqrt(m2 / static_cast<double>(m.n));
  m.min = lo;
  m.max = hi;
  return m;
}

// The prefix lets one summary hold several sets of moments; the callers here pass an empty one.
void Describe(nlohmann::ordered_json& summary, const std::string& prefix, const Moments& m) {
  summary[prefix + "mean"] = Json(m.mean);
  summary[prefix + "std"] = Json(m.std);
  summary[prefix + "min"] = Json(m.min);
  summary[prefix + "max"] = Json(m.max);
}

std::string Tagged(const std::string& unit) { return unit.empty() ? std::string() : " " + unit; }

// Runs per(worker, slot) for every chosen state on `jobs` threads.
template <typename F>
void ForStates(const Run& run, const BedCommon& r, F&& per) {
  // Rejecting an empty selection here is what lets callers use front() of their per-state results
  // afterwards.
  if (r.states.empty()) throw Failure(kBadUsage, r.command + ": " + run.path() + " has no time states");
  Progress progress(std::filesystem::path(run.path()).filename().string(), "time states",
                    static_cast<int64_t>(r.states.size()), r.quiet);
  // The callers size their per-worker buffers with the same max(1, jobs) and index them by the
  // worker number, so the thread count here and those sizes have to change together.
  const PoolOutcome outcome = RunTasks(
      r.states.size(), std::max(1u, r.jobs),
      [&](unsigned worker, size_t slot) -> int64_t {
        per(worker, slot);
        return 1;
      },
      progress, run.path());
  // The progress is closed before the interruption is raised, with the count of states that were
  // done. Raising keeps a caller from building a table out of slots that were never filled.
  progress.Finish(outcome.done, "");
  if (outcome.interrupted)
    throw Failure(kInterrupted, r.command + ": " + run.path() + ": interrupted after " + std::to_string(outcome.done) +
                                    " time states");
}

std::vector<double> Times(const Run& run, const std::vector<int>& states) {
  std::vector<double> t;
  for (int s : states) t.push_back(StateTime(run, s));
  return t;
}

// Throws rather than returning null, so callers use the result without a test. Vectors are refused
// because the reductions here take one number per cell.
const Variable& Required(const Run& run, const std::string& name, const std::string& command) {
  const Variable* v = VariableNamed(run, name);
  if (v == nullptr) throw Failure(kBadUsage, command + ": " + run.path() + " has no variable " + name);
  if (v->vector)
    throw Failure(kBadUsage, command + ": " + name + " is a vector; give one of its components (U_g, V_g, W_g, ...)");
  return *v;
}

// The solids phases' bulk densities ROP_s_1, ROP_s_2, ... the run holds.
std::vector<const Variable*> SolidsDensities(const Run& run) {
  // Counting stops at the first missing number: with ROP_s_1 and ROP_s_3 but no ROP_s_2, phase 1
  // alone is returned. The upper bound of 99 ends the search in any case.
  std::vector<const Variable*> out;
  for (int m = 1; m < 100; ++m) {
    const Variable* v = VariableNamed(run, "ROP_s_" + std::to_string(m));
    if (v == nullptr) break;
    out.push_back(v);
  }
  return out;
}

// An unknown unit system gives an empty string, which SolidsFlux takes as a reason to leave the
// whole flux unit empty rather than print part of one.
std::string MassUnit(const Run& run) { return run.units() == "SI" ? "kg" : run.units() == "CGS" ? "g" : ""; }

// Seconds become Hz and another unit its reciprocal, so ms gives 1/ms; an unknown time unit stays
// empty.
std::string FrequencyUnit(const Run& run) {
  const std::string t = run.timeUnit();
  return t == "s" ? "Hz" : t.empty() ? "" : "1/" + t;
}

}  // namespace

// Reports the mean on the `from` plane minus the mean on the `to` plane for each state, and
// compares it with the weight per area of the solids between them. With --psd the table holds the
// spectrum of the drop instead of its time series, while the summary statistics still describe the
// drop as read.
Table PressureDrop(const Run& run, const DpRequest& r) {
  const LatticeGeometry g(run);
  const Plane from = ParsePlane(g, r.from, r.command), to = ParsePlane(g, r.to, r.command);
  if (from.axis != to.axis)
    throw Failure(kBadUsage, r.command + ": --from " + r.from + " and --to " + r.to + " are across different axes");
  if (from.layer == to.layer)
    throw Failure(kBadUsage, r.command + ": --from " + r.from + " and --to " + r.to + " are in the same layer " +
                                 from.label + "; give planes in two layers");
  const Variable& variable = Required(run, r.variable, r.command);
  // Checked before any state is read; the spectrum branch below takes times[1] and divides by n -
  // 1, and both need two states.
  if (r.psd && r.states.size() < 2)
    throw Failure(kBadUsage, r.command + ": --psd needs at least 2 time states; " + std::to_string(r.states.size()) +
                                 " chosen");
  const int axis = from.axis;
  const CellSet a = LayerCells(g, axis, from.layer), b = LayerCells(g, axis, to.layer);
  const size_t fluid = g.fluidBlock();

  // The solids between the two layers' centres: the layers between them
  // whole, the two end layers half.
  const std::vector<const Variable*> rops = SolidsDensities(run);
  const Gravity gravity = GravityOf(DeckOf(run), run.units());
  const double toward = to.layer > from.layer ? 1.0 : -1.0;  // the direction from `from` to `to`
  // The sign follows the drop. With `from` below `to` and gravity -9.81 along the axis, toward = 1
  // and gAlong = +9.81, so the weight is positive like the drop it balances. Swapping the planes
  // flips both signs and leaves their ratio unchanged.
  const double gAlong = -toward * gravity.vector[static_cast<size_t>(axis)];
  double areaA = 0, areaB = 0;
  for (double w : a.weights()) areaA += w;
  for (double w : b.weights()) areaB += w;
  // The two layers may hold different Fluid areas, for example where the vessel widens, so the
  // weight is spread over the average of the two.
  const double area = 0.5 * (areaA + areaB);
  const int64_t lo = std::min(from.layer, to.layer), hi = std::max(from.layer, to.layer);
  std::vector<int64_t> between;
  std::vector<double> volumes;
  if (r.weight)
    for (int64_t c = 0; c < g.fluidCells(); ++c) {
      const std::array<int64_t, 3> p = g.PositionOf(c);
      if (p[axis] < lo || p[axis] > hi) continue;
      between.push_back(c);
      // Halving the end layers makes the volume run from centre to centre. For layers 2 and 5 the
      // factors are 0.5, 1, 1 and 0.5, which add up to 3 layers, the distance between those
      // centres on an even grid.
      volumes.push_back((p[axis] == lo || p[axis] == hi ? 0.5 : 1.0) * g.Volume(p));
    }
  // Serves as both message and switch: an empty note means the weight can be computed. The tests
  // run in order, so the first reason that applies is the one reported.
  std::string weightNote;
  if (!r.weight) weightNote = "not asked for";
  else if (rops.empty()) weightNote = "the run holds no ROP_s";
  else if (g.cylinder() && axis != 1) weightNote = "gravity has no direction along " + g.AxisName(axis);
  const bool weigh = weightNote.empty();
  // The lists are passed without being moved because the deck's weight further down uses them
  // again.
  const CellSet solids = weigh ? CellSet(between, volumes) : CellSet();

  const size_t n = r.states.size();
  std::vector<double> drop(n), weight(n, kNaN);
  std::vector<int64_t> nans(n, 0);
  const unsigned workers = std::max(1u, r.jobs);
  std::vector<std::vector<float>> buffers(workers);
  ForStates(run, r, [&](unsigned w, size_t slot) {
    const int s = r.states[slot];
    const PlaneMean ma = MeanOver(run, variable, s, fluid, a, buffers[w]);
    const PlaneMean mb = MeanOver(run, variable, s, fluid, b, buffers[w]);
    // The drop is positive when the value falls on the way from the first plane to the second.
    drop[slot] = ma.mean - mb.mean;
    nans[slot] = ma.nanCells + mb.nanCells;
    if (!weigh) return;
    double mass = 0;
    // k is a position within the set, so the volume has to come from the set's own weights and not
    // from the volumes list.
    const std::vector<double>& v = solids.weights();
    for (const Variable* rop : rops)
      solids.Read(run, *rop, s, fluid, buffers[w], [&](size_t k, float value) {
        // A cell whose density is not finite adds no mass; one NaN would otherwise make the weight
        // of the whole state NaN.
        if (std::isfinite(value)) mass += value * v[k];
      });
    // Density times volume summed is a mass; times acceleration and over area it becomes a
    // pressure, comparable with the drop.
    weight[slot] = gAlong * mass / area;
  });

  Table t;
  const std::vector<double> times = Times(run, r.states);
  const std::string unit = run.UnitOf(variable.name);
  const Moments m = MomentsOf(drop);
  nlohmann::ordered_json& s = t.summary;
  s["variable"] = variable.name;
  s["unit"] = unit;
  s["from"] = from.label;
  s["to"] = to.label;
  s["states"] = m.n;
  Describe(s, "", m);
  int64_t nanCells = 0;
  for (int64_t c : nans) nanCells += c;
  s["nan_cells"] = nanCells;
  s["gravity"] = gravity.vector;
  s["gravity_source"] = gravity.source;
  s["weight_unit"] = unit;
  const Moments wm = MomentsOf(weight);
  if (weigh) {
    s["weight"] = Json(wm.mean);
    // A ratio of the two time means, not the mean of the ratios state by state. A mean weight of 0
    // gives infinity or NaN, which Json turns into null.
    s["drop_over_weight"] = Json(m.mean / wm.mean);
  } else {
    s["weight"] = nullptr;
    s["weight_note"] = "unknown: " + weightNote;
    s["drop_over_weight"] = nullptr;
  }
  // The weight of the solids the deck's initial conditions put between
  // the same centres.
  if (r.weight && !(g.cylinder() && axis != 1)) {
    std::string why;
    // Does not depend on `weigh`: a run without ROP_s can still get a weight from its deck, which
    // is why at least one solids phase is asked for.
    const auto density = DeckBulkDensity(DeckOf(run), g,
                                         std::max<int>(1, static_cast<int>(rops.size())), why);
    if (density) {
      double mass = 0;
      // Here the density is indexed by Fluid cell number, so `between` picks the cell and
      // `volumes` the matching factor at the same k.
      for (size_t k = 0; k < between.size(); ++k) mass += (*density)[static_cast<size_t>(between[k])] * volumes[k];
      s["deck_weight"] = Json(gAlong * mass / area);
    } else {
      s["deck_weight"] = nullptr;
      s["deck_weight_note"] = "unknown: " + why;
    }
  }
  if (nanCells > 0)
    t.notes.push_back(r.command + ": " + std::to_string(nanCells) + " NaN cells left out of the plane means");
  if (m.n == 1) t.notes.push_back(r.command + ": one time state: the standard deviation is 0");

  if (!r.psd) {
    t.names = {"time", "dp"};
    t.units = {run.timeUnit(), unit};
    t.columns = {times, drop};
    return t;
  }
  // A copy, so that resampling changes the input of the spectrum and not the statistics already
  // taken from `drop`.
  std::vector<double> series = drop;
  const double span = times.back() - times.front();
  const double step = times[1] - times[0];
  if (!r.resample) {
    for (size_t k = 1; k < n; ++k) {
      const double d = times[k] - times[k - 1];
      // Evenly spaced to 1e-6 of the step, beyond the rounding of the
      // times to the floats the files hold them in.
      const double rounding = 4 * std::ldexp(std::max(std::abs(times[k]), std::abs(times[k - 1])), -23);
      // Written as the negation of "within tolerance" so that a NaN time fails too; the first step
      // must also be positive, since it becomes the sampling rate.
      if (!(std::abs(d - step) <= 1e-6 * std::abs(step) + rounding) || !(step > 0))
        throw Failure(kBadUsage, r.command + ": --psd needs evenly spaced time states: state " +
                                     std::to_string(r.states[k - 1]) + " to " + std::to_string(r.states[k]) + " is " +
                                     Text(d) + Tagged(run.timeUnit()) + ", the first step " + Text(step) +
                                     Tagged(run.timeUnit()) + " (--resample puts the drop on even times)");
    }
  } else {
    if (!(span > 0)) throw Failure(kBadUsage, r.command + ": --resample needs time states at different times");
    // Strictly rising times keep every interval longer than 0, which the interpolation below
    // divides by.
    for (size_t k = 1; k < n; ++k)
      if (!(times[k] > times[k - 1]))
        throw Failure(kBadUsage, r.command + ": --resample needs increasing times: state " +
                                     std::to_string(r.states[k]) + " is not after state " + std::to_string(r.states[k - 1]));
    // Moves forward across the whole loop, as the even times rise too, and stops at n - 2 so that
    // at + 1 stays a valid index.
    size_t at = 0;
    for (size_t k = 0; k < n; ++k) {
      // Even times from first to last state, as many as there were states. Times 0, 1 and 4 become
      // 0, 2 and 4; for 2 the interval from 1 to 4 is used with f = 1/3.
      const double tk = times.front() + span * static_cast<double>(k) / static_cast<double>(n - 1);
      while (at + 2 < n && times[at + 1] < tk) ++at;
      // The clamp keeps rounding at the last point from reaching beyond the interval, so values
      // are interpolated and never extrapolated.
      const double f = std::clamp((tk - times[at]) / (times[at + 1] - times[at]), 0.0, 1.0);
      series[k] = drop[at] + f * (drop[at + 1] - drop[at]);
    }
  }
  // One value that is not finite would spread through the transform to the whole spectrum, so the
  // request fails instead of dropping a sample and breaking the even spacing.
  for (double v : series)
    if (!std::isfinite(v)) throw Failure(kBadInput, r.command + ": the drop is not a number at some state; no spectrum");
  // Intervals over elapsed time: 101 states across 2 s give 50 samples per second. Without
  // resampling this comes down to 1 / step.
  const double fs = static_cast<double>(n - 1) / (r.resample ? span : step * static_cast<double>(n - 1));
  const Spectrum spectrum = WelchDensity(series, fs);
  t.names = {"frequency", "density"};
  const std::string hz = FrequencyUnit(run);
  t.units = {hz, unit.empty() || hz.empty() ? std::string() : unit + "^2/" + hz};
  t.columns = {spectrum.frequency, spectrum.density};
  s["dominant_frequency"] = spectrum.dominant;
  s["nyquist"] = spectrum.nyquist;
  s["resolution"] = spectrum.resolution;
  s["segment"] = spectrum.segment;
  s["segments"] = spectrum.segments;
  s["sampling_rate"] = fs;
  s["resampled"] = r.resample;
  s["frequency_unit"] = hz;
  return t;
}

namespace {

}  // namespace

// Finds where the layer mean of EP_g rises through the threshold, since a dense bed holds little
// gas and the space above it much. The height is a coordinate along the axis, not a distance from
// the bottom of the bed.
Table BedHeight(const Run& run, const BedRequest& r) {
  const LatticeGeometry g(run);
  const int axis = ParseAxis(g, r.along, r.command);
  if (!std::isfinite(r.threshold))
    throw Failure(kBadUsage, r.command + ": --threshold must be a finite number");
  const Variable& eps = Required(run, "EP_g", r.command);
  const RowSet rows(g, {});
  const unsigned workers = std::max(1u, r.jobs);
  std::vector<std::vector<float>> buffers(workers);
  std::vector<std::vector<double>> sums(workers), areas(workers);
  const size_t n = r.states.size();
  std::vector<double> height(n);
  std::vector<int> kind(n, 0);  // 0 crossing, 1 none below, 2 top below
  // Face l is the lower side of layer l, so the upper side of the last Fluid layer is face fluidHi
  // + 1.
  const double bottom = g.faces(axis)[static_cast<size_t>(g.fluidLo(axis))];
  const double top = g.faces(axis)[static_cast<size_t>(g.fluidHi(axis) + 1)];
  ForStates(run, r, [&](unsigned w, size_t slot) {
    std::vector<double>& mean = sums[w];
    rows.LayerSums(run, eps, r.states[slot], axis, buffers[w], mean, areas[w]);
    // Turns the sums into area-weighted means; a layer without area becomes NaN and is passed over
    // below instead of counting as empty space.
    for (size_t l = 0; l < mean.size(); ++l) mean[l] = areas[w][l] > 0 ? mean[l] / areas[w][l] : kNaN;
    // The layers with a mean, bottom to top.
    int64_t previous = -1, highestBelow = -1;
    double h = kNaN;
    for (int64_t l = g.fluidLo(axis); l <= g.fluidHi(axis); ++l) {
      const double m = mean[static_cast<size_t>(l)];
      if (!std::isfinite(m)) continue;
      if (m < r.threshold) highestBelow = l;
      if (previous >= 0) {
        const double mp = mean[static_cast<size_t>(previous)];
        // Each later crossing overwrites the earlier one, so the highest wins: a gas-rich layer
        // inside the bed does not pass for its surface. As m is at or above the threshold and mp
        // below it, m - mp cannot be 0.
        if (mp < r.threshold && m >= r.threshold) {
          const double cp = g.centre(axis, previous), c = g.centre(axis, l);
          // Linear between the layer centres. With threshold 0.7, a mean of 0.5 at 1.0 and 0.9 at
          // 1.2 give 1.0 + 0.2 / 0.4 * 0.2 = 1.1.
          h = cp + (r.threshold - mp) / (m - mp) * (c - cp);
        }
      }
      previous = l;
    }
    // Has to come before the comparison with `previous`: when no layer has a finite mean both are
    // -1, and the state then counts as having no bed instead of a full one.
    if (highestBelow < 0) {
      height[slot] = bottom;
      kind[slot] = 1;
    } else if (highestBelow == previous) {
      height[slot] = top;
      kind[slot] = 2;
    } else {
      // Some finite layer above highestBelow is at or above the threshold, so a crossing was found
      // and h is set.
      height[slot] = h;
    }
  });
  Table t;
  t.names = {"time", "height"};
  t.units = {run.timeUnit(), g.PositionUnit(axis)};
  t.columns = {Times(run, r.states), height};
  const Moments m = MomentsOf(height);
  nlohmann::ordered_json& s = t.summary;
  s["variable"] = eps.name;
  s["threshold"] = r.threshold;
  s["axis"] = g.AxisName(axis);
  s["unit"] = g.PositionUnit(axis);
  s["states"] = m.n;
  Describe(s, "", m);
  s["first"] = Json(height.front());
  // Mean height over the height at the first chosen state, so 0.3 against 0.2 gives 1.5; the
  // choice of the first state therefore sets the scale. A first height of 0 gives null.
  s["expansion"] = Json(height.front() != 0 ? m.mean / height.front() : kNaN);
  const int64_t none = std::count(kind.begin(), kind.end(), 1), full = std::count(kind.begin(), kind.end(), 2);
  s["states_without_bed"] = none;
  s["states_full"] = full;
  if (none > 0)
    t.notes.push_back(r.command + ": at " + std::to_string(none) + " time states no layer has EP_g below " +
                      Text(r.threshold) + ": height " + Text(bottom) + Tagged(g.PositionUnit(axis)) +
                      " (the Fluid's lower face)");
  if (full > 0)
    t.notes.push_back(r.command + ": at " + std::to_string(full) + " time states the top layer has EP_g below " +
                      Text(r.threshold) + ": height " + Text(top) + Tagged(g.PositionUnit(axis)) +
                      " (the Fluid's upper face)");
  if (m.n == 1) t.notes.push_back(r.command + ": one time state: the standard deviation is 0");
  return t;
}

// Averages over the cells of each layer first and over the states second. The std column is thus
// the variation in time of the layer mean, not the scatter among the cells of a layer.
Table Profile(const Run& run, const ProfileRequest& r) {
  const LatticeGeometry g(run);
  const int axis = ParseAxis(g, r.along, r.command);
  const Variable& variable = Required(run, r.variable, r.command);
  std::vector<Plane> at;
  for (const std::string& text : r.at) {
    Plane p = ParsePlane(g, text, r.command);
    // Together with the test for repeats below, this leaves at most two planes, one for each axis
    // across the profile.
    if (p.axis == axis)
      throw Failure(kBadUsage, r.command + ": --at " + text + " is along the profile's own axis " + g.AxisName(axis));
    for (const Plane& q : at)
      if (q.axis == p.axis) throw Failure(kBadUsage, r.command + ": --at gives " + g.AxisName(p.axis) + " twice");
    at.push_back(p);
  }
  std::vector<std::pair<int, int64_t>> picked;
  for (const Plane& p : at) picked.emplace_back(p.axis, p.layer);
  const RowSet rows(g, picked);
  // Planes that each cross the Fluid may still meet outside it, so the combination is tested as
  // well.
  if (rows.cells() == 0) throw Failure(kBadUsage, r.command + ": the planes of --at hold no Fluid cells");
  const std::vector<int64_t> cellsPerLayer = rows.CellsPerLayer(axis);
  const unsigned workers = std::max(1u, r.jobs);
  std::vector<std::vector<float>> buffers(workers);
  const size_t n = r.states.size();
  // The means are kept per state because the moments over time need them all; the areas are
  // scratch space and are kept per worker.
  std::vector<std::vector<double>> means(n), areas(workers);
  ForStates(run, r, [&](unsigned w, size_t slot) {
    std::vector<double>& mean = means[slot];
    rows.LayerSums(run, variable, r.states[slot], axis, buffers[w], mean, areas[w]);
    for (size_t l = 0; l < mean.size(); ++l) mean[l] = areas[w][l] > 0 ? mean[l] / areas[w][l] : kNaN;
  });
  Table t;
  t.names = {"position", LatticeGeometry::IndexName(axis), "mean", "std", "cells"};
  const std::string unit = run.UnitOf(variable.name);
  t.units = {g.PositionUnit(axis), "", unit, unit, ""};
  t.columns.assign(5, {});
  for (int64_t l = g.fluidLo(axis); l <= g.fluidHi(axis); ++l) {
    const size_t L = static_cast<size_t>(l);
    // Layers without picked cells get no row, so the positions in the table may have gaps.
    if (cellsPerLayer[L] == 0) continue;
    std::vector<double> over(n);
    // Gathers one layer across the states; a state where its mean is NaN is left out by MomentsOf.
    for (size_t k = 0; k < n; ++k) over[k] = means[k][L];
    const Moments m = MomentsOf(over);
    t.columns[0].push_back(g.centre(axis, l));
    // Layers are counted from 0 here and from 1 in the table.
    t.columns[1].push_back(static_cast<double>(l + 1));
    t.columns[2].push_back(m.mean);
    t.columns[3].push_back(m.std);
    t.columns[4].push_back(static_cast<double>(cellsPerLayer[L]));
  }
  nlohmann::ordered_json& s = t.summary;
  s["variable"] = variable.name;
  s["unit"] = unit;
  s["axis"] = g.AxisName(axis);
  s["states"] = n;
  nlohmann::ordered_json planes = nlohmann::ordered_json::array();
  for (const Plane& p : at) planes.push_back(p.label);
  s["at"] = planes;
  if (n == 1) t.notes.push_back(r.command + ": one time state: the standard deviations are 0");
  return t;
}

// Multiplies a density, or the voidage for the gas, by the velocity on the upper face of a layer,
// and splits the area mean into upward and downward parts.
Table SolidsFlux(const Run& run, const FluxRequest& r) {
  const LatticeGeometry g(run);
  const Plane plane = ParsePlane(g, r.at, r.command);
  const int axis = plane.axis;
  const char* const velocityOf[3] = {"U", "V", "W"};
  std::string velocityName, densityName;
  bool gas = false;
  if (r.phase == "g" || r.phase == "G") {
    gas = true;
    velocityName = std::string(velocityOf[axis]) + "_g";
    densityName = "EP_g";
  } else if ((r.phase[0] == 's' || r.phase[0] == 'S') && r.phase.size() > 1 &&
             r.phase.find_first_not_of("0123456789", 1) == std::string::npos) {
    // Going through a number drops leading zeros, so s01 and s1 name the same variables.
    const std::string m = std::to_string(std::atoi(r.phase.c_str() + 1));
    velocityName = std::string(velocityOf[axis]) + "_s_" + m;
    densityName = "ROP_s_" + m;
  } else {
    throw Failure(kBadUsage, r.command + ": --phase " + r.phase + ": give g (the gas) or s1, s2, ... (a solids phase)");
  }
  const Variable& velocity = Required(run, velocityName, r.command);
  const Variable& density = Required(run, densityName, r.command);
  // The columns: cells of the layer and of the one above it, both Fluid.
  std::vector<int64_t> below, above;
  std::vector<double> faces;
  // The two axes across the flow in rising order: x gives 1 and 2, y gives 0 and 2, z gives 0 and
  // 1.
  const int b = axis == 0 ? 1 : 0, c = axis == 2 ? 1 : 2;
  const std::vector<int64_t> lowerGrid = g.LayerGrid(axis, plane.layer);
  const std::vector<int64_t> upperGrid =
      plane.layer + 1 < g.cells(axis) ? g.LayerGrid(axis, plane.layer + 1) : std::vector<int64_t>(lowerGrid.size(), -1);
  std::array<int64_t, 3> p{};
  p[static_cast<size_t>(axis)] = plane.layer;
  for (int64_t v = 0; v < g.cells(c); ++v)
    for (int64_t u = 0; u < g.cells(b); ++u) {
      // The first cross axis runs fastest; u, v and this index have to agree with the layout of
      // LayerGrid.
      const size_t at = static_cast<size_t>(u + g.cells(b) * v);
      // A negative entry is no Fluid cell. Both sides are needed because the density is averaged
      // across the face; above the lattice's last layer the upper grid is all -1, so no column is
      // left.
      if (lowerGrid[at] < 0 || upperGrid[at] < 0) continue;
      p[static_cast<size_t>(b)] = u;
      p[static_cast<size_t>(c)] = v;
      below.push_back(lowerGrid[at]);
      above.push_back(upperGrid[at]);
      faces.push_back(g.UpperFaceArea(axis, p));
    }
  const std::string faceLabel = "the upper face of " + plane.label;
  if (below.empty())
    throw Failure(kBadUsage, r.command + ": " + faceLabel + " has no Fluid cells on both sides; give a plane "
                                                            "inside the Fluid, below its top layer");
  // Sets keep their cells sorted: map them back to the columns.
  const size_t columns = below.size();
  // The weights carry column numbers instead of areas, so that each value read can be put back in
  // its column whatever order the set keeps. Upper cells are offset by `columns`, which gives the
  // density buffer a lower and an upper half.
  std::vector<double> index(columns), both(2 * columns);
  for (size_t k = 0; k < columns; ++k) index[k] = static_cast<double>(k), both[k] = static_cast<double>(k),
                                       both[columns + k] = static_cast<double>(columns + k);
  std::vector<int64_t> sides = below;
  sides.insert(sides.end(), above.begin(), above.end());
  const CellSet lowerSet(below, index), sidesSet(sides, both);
  const unsigned workers = std::max(1u, r.jobs);
  std::vector<std::vector<float>> buffers(workers);
  std::vector<std::vector<double>> v(workers, std::vector<double>(columns)), rho(workers, std::vector<double>(2 * columns));
  const size_t n = r.states.size();
  std::vector<double> up(n), down(n), net(n);
  ForStates(run, r, [&](unsigned w, size_t slot) {
    const int s = r.states[slot];
    const auto into = [&](const CellSet& set, const Variable& var, std::vector<double>& out) {
      set.Read(run, var, s, g.fluidBlock(), buffers[w],
               [&](size_t k, float value) { out[static_cast<size_t>(set.weights()[k])] = value; });
    };
    // The velocity is read for the lower cells alone, as their value is taken to be the one on the
    // shared face; the density is needed on both sides.
    into(lowerSet, velocity, v[w]);
    into(sidesSet, density, rho[w]);
    double plus = 0, minus = 0, area = 0;
    for (size_t k = 0; k < columns; ++k) {
      // Densities 2 and 4 with velocity 0.5 give 0.5 * (2 + 4) * 0.5 = 1.5.
      const double f = 0.5 * (rho[w][k] + rho[w][columns + k]) * v[w][k];
      if (!std::isfinite(f)) continue;
      // The area counts each valid face whichever way it flows, so both parts share a divisor. Two
      // unit faces with 3 and -1 give 1.5 up, 0.5 down and 1 net, the plain area mean.
      area += faces[k];
      if (f > 0) plus += f * faces[k];
      else minus -= f * faces[k];
    }
    up[slot] = area > 0 ? plus / area : kNaN;
    down[slot] = area > 0 ? minus / area : kNaN;
    net[slot] = up[slot] - down[slot];
  });
  Table t;
  const std::string L = run.lengthUnit(), T = run.timeUnit(), M = MassUnit(run);
  const std::string unit = gas ? (L.empty() || T.empty() ? "" : L + "/" + T)
                               : (L.empty() || T.empty() || M.empty() ? "" : M + "/" + L + "^2/" + T);
  t.names = {"time", "upward", "downward", "net"};
  t.units = {T, unit, unit, unit};
  t.columns = {Times(run, r.states), up, down, net};
  nlohmann::ordered_json& s = t.summary;
  s["phase"] = r.phase;
  s["kind"] = gas ? "gas volume flux (EP_g * " + velocity.name + ")" : "solids mass flux (" + density.name + " * " + velocity.name + ")";
  s["face"] = faceLabel;
  s["position"] = g.faces(axis)[static_cast<size_t>(plane.layer + 1)];
  s["unit"] = unit;
  s["columns"] = columns;
  const Moments mu = MomentsOf(up), md = MomentsOf(down), mn = MomentsOf(net);
  s["states"] = mn.n;
  s["upward_mean"] = Json(mu.mean);
  s["upward_std"] = Json(mu.std);
  s["downward_mean"] = Json(md.mean);
  s["downward_std"] = Json(md.std);
  s["net_mean"] = Json(mn.mean);
  s["net_std"] = Json(mn.std);
  // Dividing the population deviation by sqrt(n - 1) equals the sample deviation over sqrt(n). It
  // treats states as independent, so closely spaced ones make it too small. One state gives null.
  s["net_standard_error"] = Json(mn.n > 1 ? mn.std / std::sqrt(static_cast<double>(mn.n - 1)) : kNaN);
  if (gas) {
    const mfix::InputDeck deck = DeckOf(run);
    if (const auto inflow = InflowOf(deck, axis)) {
      // Voidage times velocity, the same product as the gas flux above, so the two can be compared
      // directly.
      s["deck_inflow"] = inflow->voidage * inflow->velocity;
      s["deck_inflow_source"] = deck.path + ": BC " + std::to_string(inflow->bc) + " (mass inflow)";
    } else {
      s["deck_inflow"] = nullptr;
    }
  }
  if (mn.n == 1) t.notes.push_back(r.command + ": one time state: the standard deviations are 0");
  return t;
}

}  // namespace mfixdb
