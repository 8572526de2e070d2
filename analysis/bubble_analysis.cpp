/*
 * Finds gas bubbles in the voidage field of a run, follows them from state to state and sets their
 * sizes beside published correlations. AnalyseBubbles labels the states in parallel for each
 * voidage threshold, keeping the measured bubbles and run-length coded labels. Tracking then goes
 * through the states in order, because it links each one to the state before by overlapping
 * labels. ReferenceOf supplies gravity, the distributor height and the inputs of Darton's formula,
 * and BedSurfaces takes the bed height from BedHeight so both analyses share one definition of the
 * surface.
 */
#include "bubble_analysis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>

#include "bed_signals.h"
#include "deck.h"
#include "deck_facts.h"
#include "failure.h"
#include "phases.h"
#include "pool.h"
#include "progress.h"

namespace mfixdb::analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Number(double v) {
  std::ostringstream s;
  s.precision(6);
  s << v;
  return s.str();
}

}  // namespace

// Rise velocity of a single bubble; a diameter of 0.1 m under 9.81 m/s2 gives about 0.70 m/s.
double Reference::Davidson(double diameter) const { return 0.711 * std::sqrt(gravity * diameter); }

// Bubble diameter at height h above the distributor. NaN when the deck lacked inputs, when there
// is no excess gas velocity, or when h is negative or NaN. An excess of 0.2 m/s at h = 0.5 m gives
// about 0.10 m.
double Reference::Darton(double h) const {
  if (!darton || !(superficial > minimumFluidization) || !(h >= 0)) return kNaN;
  return 0.54 * std::pow(superficial - minimumFluidization, 0.4) * std::pow(h, 0.8) / std::pow(gravity, 0.2);
}

// Gravity and the distributor height are set before any early return, so they are usable even
// without Darton. On such a return `darton` stays false and dartonKeys holds the reason; otherwise
// it lists the inputs used.
Reference ReferenceOf(const Run& run, const CellLattice& lattice) {
  Reference r;
  const bool cgs = run.units() == "CGS";
  const mfix::InputDeck deck = DeckOf(run);
  const Gravity gravity = GravityOf(deck, run.units());
  r.gravity = std::sqrt(gravity.vector[0] * gravity.vector[0] + gravity.vector[1] * gravity.vector[1] +
                        gravity.vector[2] * gravity.vector[2]);
  r.gravitySource = gravity.source;
  r.distributorY = std::numeric_limits<double>::infinity();
  // Recovers the y index from a flat position with x running fastest: with 10 by 20 cells in x and
  // y, p = 234 gives 234 / 10 = 23 and 23 % 20 = 3. The lowest such face is taken as the
  // distributor.
  for (int32_t p : lattice.fluidAt) r.distributorY = std::min(r.distributorY, lattice.faces[1][(p / lattice.n[0]) % lattice.n[1]]);
  if (lattice.fluidAt.empty()) r.distributorY = 0;
  // Darton's correlation: the inlet's gas velocity (the first mass inlet),
  // the first solids phase's diameter and density, the gas density and
  // viscosity (given, else the ideal gas and air's viscosity).
  if (cgs || !deck.read) {
    r.dartonKeys = cgs ? "not for a CGS run" : "no input deck beside the run";
    return r;
  }
  const std::optional<Inflow> inflow = InflowOf(deck, 1);
  const auto dp = DeckReal(deck, "D_P0(1)");
  const auto rhos = DeckReal(deck, "RO_S0(1)");
  if (!inflow || !dp || !rhos) {
    r.dartonKeys = "the deck lacks ";
    r.dartonKeys += !inflow ? "BC_V_g of a mass inlet (BC_TYPE 'MI')" : !dp ? "D_p0(1)" : "RO_s0(1)";
    return r;
  }
  const std::string inlet = std::to_string(inflow->bc);
  std::string used = "BC_V_g(" + inlet + ")=" + Number(inflow->velocity) + ", D_p0(1)=" + Number(*dp) +
                     ", RO_s0(1)=" + Number(*rhos);
  double rhog = 0;
  if (const auto given = DeckReal(deck, "RO_G0")) {
    rhog = *given, used += ", RO_g0=" + Number(rhog);
  } else {
    const auto mw = DeckReal(deck, "MW_AVG");
    if (!mw) {
      r.dartonKeys = "the deck gives neither RO_g0 nor MW_AVG";
      return r;
    }
    const double p = DeckReal(deck, "BC_P_G(" + inlet + ")").value_or(101325.0);
    const double t = DeckReal(deck, "BC_T_G(" + inlet + ")").value_or(293.15);
    // Ideal gas density with the constant per kmol: a molar mass of 28.97 at 101325 Pa and 293.15
    // K gives about 1.20 kg/m3.
    rhog = p * *mw / (8314.46 * t);
    used += ", ideal gas from MW_AVG=" + Number(*mw) + " at " + Number(p) + " Pa and " + Number(t) + " K";
  }
  double mu = 0;
  if (const auto given = DeckReal(deck, "MU_G0")) {
    mu = *given, used += ", MU_g0=" + Number(mu);
  } else {
    const double t = DeckReal(deck, "BC_T_G(" + inlet + ")").value_or(293.15);
    // Gives about 1.8e-5 Pa s at 293.15 K.
    mu = 1.7e-5 * std::pow(t / 273.0, 1.5) * (383.0 / (t + 110.0));
    used += ", air's viscosity (Sutherland) " + Number(mu) + " Pa s";
  }
  // Minimum fluidization by Wen & Yu (1966).
  const double ar = *dp * *dp * *dp * rhog * (*rhos - rhog) * r.gravity / (mu * mu);
  const double re = std::sqrt(33.7 * 33.7 + 0.0408 * ar) - 33.7;
  r.minimumFluidization = re * mu / (*dp * rhog);
  // The deck's velocity is that of the gas in the voids; the voidage turns it into flow per whole
  // area, the basis on which U_mf is defined.
  r.superficial = std::abs(inflow->velocity) * inflow->voidage;
  r.darton = true;
  r.dartonKeys = used + "; U_mf=" + Number(r.minimumFluidization) + " m/s by Wen & Yu; a porous distributor (A0 = 0)";
  return r;
}

std::vector<double> BedSurfaces(const Run& run, const std::vector<int>& states, double threshold, unsigned jobs,
                                const std::string& command) {
  BedRequest request;
  request.states = states;
  request.jobs = jobs;
  request.quiet = true;
  request.command = command;
  request.threshold = threshold;
  request.along = "y";
  // Column 1 is the height in the table BedHeight builds, one value for each entry of `states` in
  // the same order; reordering that table would break this.
  return BedHeight(run, request).columns.at(1);
}

BubbleResult AnalyseBubbles(const Run& run, const BubbleOptions& options, const std::string& command) {
  const std::string where = command + ": " + run.path();
  // The main threshold stays first, since the labels handed to onLabels are those of index 0;
  // repeats are dropped so that no threshold is worked through twice.
  std::vector<double> thresholds = {options.threshold};
  for (double t : options.thresholds)
    if (std::find(thresholds.begin(), thresholds.end(), t) == thresholds.end()) thresholds.push_back(t);
  for (double t : thresholds)
    if (!(t > 0 && t < 1))
      throw Failure(kBadUsage, command + ": a threshold of EP_g must lie between 0 and 1 (both left out), not " + Number(t));
  const Variable* epg = nullptr;
  for (const Variable& v : run.variables())
    if (v.name == "EP_g" && !v.vector) epg = &v;
  if (epg == nullptr) throw Failure(kBadInput, where + ": the run has no EP_g (gas voidage): no bubbles to find");
  std::vector<int> states = options.states;
  if (states.empty())
    for (int s = 0; s < run.completeStates(); ++s) states.push_back(s);
  if (states.size() < 2)
    throw Failure(kBadUsage, where + ": following bubbles needs two time states or more; the selection has " +
                                 std::to_string(states.size()));
  // The bed surface at each state and threshold, as mfixdb bed gives it,
  // found while the lattice is placed.
  auto bedSurfaces = std::async(std::launch::async, [&] {
    // Works on references to locals declared earlier, so `thresholds` and `states` must not change
    // before get(). If a later step throws, the destructor of the future waits for this task while
    // those locals still exist.
    std::vector<std::vector<double>> out;
    for (double t : thresholds) out.push_back(BedSurfaces(run, states, t, options.jobs, command));
    return out;
  });
  BubbleResult result;
  result.lattice = LatticeOfRun(run, options.jobs);
  MarkPhase("bubbles: lattice");
  const CellLattice& lattice = result.lattice;
  if (lattice.fluidAt.size() < 2)
    throw Failure(kBadInput, where + ": the run has " + std::to_string(lattice.fluidAt.size()) +
                                 " Fluid cell(s): too few to hold a bubble");
  result.cellWidth = lattice.CellWidth();
  result.reference = ReferenceOf(run, lattice);
  // A negative option asks for the default of two cell widths; 0 is kept as given.
  const double minDiameter = options.minDiameter >= 0 ? options.minDiameter : 2 * result.cellWidth;
  const size_t nt = thresholds.size();
  const int64_t cells = lattice.CellCount();
  // Waits for the surfaces and rethrows a failure from that thread. Indexed by threshold first and
  // state second, the reverse of `measured`.
  const std::vector<std::vector<double>> beds = bedSurfaces.get();
  MarkPhase("bubbles: bed surface");

  // The states read and labelled on `jobs` threads, each with a lattice of
  // values and of labels of its own; of each state only its bubbles and the
  // stretches of their labels are kept. Then the tracks, in order.
  const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(states.size())));
  std::vector<std::vector<float>> values(jobs);
  std::vector<std::vector<std::vector<int32_t>>> labels(jobs, std::vector<std::vector<int32_t>>(nt));
  std::vector<std::vector<StateBubbles>> measured(states.size(), std::vector<StateBubbles>(nt));
  std::vector<std::vector<LabelRuns>> runs(states.size(), std::vector<LabelRuns>(nt));
  Progress progress("bubbles", "states", static_cast<int64_t>(states.size()), true);
  RunTasks(states.size(), jobs, [&](unsigned worker, size_t n) -> int64_t {
    const int state = states[n];
    // One read serves all thresholds of the state.
    ReadLatticeValues(run, lattice, *epg, state, values[worker]);
    for (size_t t = 0; t < nt; ++t) {
      std::vector<int32_t>& l = labels[worker][t];
      l.resize(static_cast<size_t>(cells));
      const int32_t count = LabelComponents(lattice, values[worker].data(), static_cast<float>(thresholds[t]), l.data());
      measured[n][t] = MeasureBubbles(lattice, l.data(), count, beds[t][n], minDiameter);
      measured[n][t].state = state;
      measured[n][t].time = run.times()[static_cast<size_t>(state)];
      // The label lattice is overwritten by this worker's next state, so what tracking needs is
      // stored as runs here.
      runs[n][t] = EncodeRuns(l.data(), cells);
    }
    // Called from the worker threads, so calls may overlap and come out of state order; the labels
    // have to be used or copied before it returns.
    if (options.onLabels) options.onLabels(state, labels[worker][0]);
    return 1;
  }, progress, where);
  // Frees the full lattices before tracking, which needs just the bubbles and runs.
  values.clear();
  labels.clear();
  std::vector<Tracker> trackers;
  for (size_t t = 0; t < nt; ++t) trackers.emplace_back(result.reference.gravity);
  result.byThreshold.resize(nt);
  for (size_t n = 0; n < states.size(); ++n)
    for (size_t t = 0; t < nt; ++t) {
      // States are added in order, the first with no overlaps. This has to precede the move of
      // `measured` below, which empties the entry.
      trackers[t].Add(measured[n][t], n == 0 ? std::map<std::pair<int32_t, int32_t>, int64_t>()
                                             : Overlaps(runs[n - 1][t], runs[n][t]));
      // Both neighbours were needed for the overlap; the older runs can now be released, so memory
      // shrinks as tracking advances.
      if (n > 0) runs[n - 1][t] = LabelRuns();
      result.byThreshold[t].states.push_back(std::move(measured[n][t]));
    }

  MarkPhase("bubbles: labelled and followed");
  // Summaries.
  for (size_t t = 0; t < nt; ++t) {
    ThresholdResult& r = result.byThreshold[t];
    r.threshold = thresholds[t];
    r.minDiameter = minDiameter;
    // Finish comes before the events are read, so that anything it still records is included.
    r.tracks = trackers[t].Finish();
    r.events = trackers[t].events();
    for (const TrackEvent& e : r.events) (e.kind == "split" ? r.splits : r.merges) += 1;
    double bubbles = 0, holdUp = 0, bed = 0, diameters = 0;
    int64_t counted = 0;
    for (const StateBubbles& s : r.states) {
      bubbles += static_cast<double>(s.bubbles.size());
      const double h = s.HoldUp();
      // A state whose hold-up is not finite counts as 0 but stays in the divisor. The mean
      // diameter below is instead taken over bubbles, so states with many bubbles weigh more.
      holdUp += std::isfinite(h) ? h : 0;
      bed += s.bedHeight;
      for (const Bubble& b : s.bubbles) diameters += b.diameter, ++counted;
    }
    const double n = static_cast<double>(r.states.size());
    r.meanBubbles = bubbles / n, r.meanHoldUp = holdUp / n, r.meanBedHeight = bed / n;
    r.meanDiameter = counted > 0 ? diameters / static_cast<double>(counted) : kNaN;
    const double y0 = result.reference.distributorY;
    const int bands = std::max(1, options.bands);
    for (int b = 0; b < bands; ++b) {
      Band band;
      // Equal slices from the distributor to the mean surface. With y0 = 0, a mean height of 0.4
      // and 4 bands, the second runs from 0.1 to 0.2 and Darton is taken at 0.15. The last band
      // includes its upper edge; bubbles above the mean surface fall in none.
      band.lo = y0 + (r.meanBedHeight - y0) * b / bands;
      band.hi = y0 + (r.meanBedHeight - y0) * (b + 1) / bands;
      double sum = 0;
      for (const StateBubbles& s : r.states)
        for (const Bubble& bub : s.bubbles)
          if (bub.centroid[1] >= band.lo && (bub.centroid[1] < band.hi || (b == bands - 1 && bub.centroid[1] <= band.hi)))
            sum += bub.diameter, ++band.bubbles;
      band.meanDiameter = band.bubbles > 0 ? sum / static_cast<double>(band.bubbles) : kNaN;
      band.darton = result.reference.Darton(0.5 * (band.lo + band.hi) - y0);
      r.bands.push_back(band);
    }
    std::vector<double> heights = options.heights;
    if (heights.empty())
      for (double f : {0.25, 0.5, 0.75}) heights.push_back(y0 + f * (r.meanBedHeight - y0));
    const double span = r.states.back().time - r.states.front().time;
    for (double h : heights) {
      // Counts upward passages of tracked bubbles through a height. One that lands exactly on it
      // counts once, on arrival, while a track that sinks back and rises again counts twice.
      Frequency f;
      f.height = h;
      for (const Track& tr : r.tracks)
        for (size_t i = 1; i < tr.heights.size(); ++i)
          if (tr.heights[i - 1] < h && tr.heights[i] >= h) ++f.crossings;
      // 12 crossings in 4 s give 3 per second; without elapsed time the rate is NaN.
      f.perSecond = span > 0 ? static_cast<double>(f.crossings) / span : kNaN;
      r.frequencies.push_back(f);
    }
  }
  return result;
}

}  // namespace mfixdb::analysis
