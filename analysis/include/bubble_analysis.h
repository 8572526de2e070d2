#pragma once
// The bubbles of a run over its time states, followed from state to state,
// with the figures papers on bubbling beds report: bubbles per state,
// hold-up, mean diameter in height bands, rise velocity against diameter
// beside Davidson's 0.711 sqrt(g d), frequency at chosen heights; and
// Darton's diameter correlation where the input deck has its keys. Values
// come through the plug-in (client/run.h); the states are read and
// labelled on `jobs` threads, each with a lattice of values and one of
// labels of its own, and of each state only its bubbles and the stretches
// of their labels are kept: memory holds two lattices a job whatever the
// number of states. The bed surface is that of mfixdb bed (bed_signals.h).

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bubble_tracks.h"
#include "bubbles.h"
#include "cell_lattice.h"
#include "run.h"

namespace mfixdb::analysis {

struct BubbleOptions {
  double threshold = 0.8;
  std::vector<double> thresholds;       // more thresholds, for the sensitivity
  double minDiameter = -1;              // < 0: two cell widths
  std::vector<int> states;              // empty: all
  std::vector<double> heights;          // for frequencies; empty: 1/4, 1/2, 3/4 of the mean bed height
  int bands = 5;
  unsigned jobs = 1;
  // Called with each state's labels (kept bubbles 1.., 0 elsewhere) at the
  // main threshold, from the thread that labelled it.
  std::function<void(int state, const std::vector<int32_t>& labels)> onLabels;
};

struct Band {
  double lo = 0, hi = 0;
  int64_t bubbles = 0;
  double meanDiameter = 0;   // NaN without bubbles
  double darton = 0;         // NaN without the deck's keys
};

struct Frequency {
  double height = 0;
  int64_t crossings = 0;
  double perSecond = 0;
};

struct Reference {
  double gravity = 9.80665;
  std::string gravitySource;            // the deck key, or "standard"
  bool darton = false;
  std::string dartonKeys;               // what the deck gave and what was assumed
  double superficial = 0, minimumFluidization = 0, distributorY = 0;
  // Darton et al. (1977): 0.54 (U - Umf)^0.4 (h + 4 sqrt(A0))^0.8 / g^0.2, A0 = 0.
  double Darton(double heightAboveDistributor) const;
  double Davidson(double diameter) const;  // 0.711 sqrt(g d)
};

struct ThresholdResult {
  double threshold = 0;
  double minDiameter = 0;
  std::vector<StateBubbles> states;
  std::vector<Track> tracks;
  std::vector<TrackEvent> events;
  std::vector<Band> bands;
  std::vector<Frequency> frequencies;
  double meanBubbles = 0, meanHoldUp = 0, meanBedHeight = 0, meanDiameter = 0;
  int64_t splits = 0, merges = 0;
};

struct BubbleResult {
  CellLattice lattice;
  Reference reference;
  std::vector<ThresholdResult> byThreshold;  // the main threshold first
  double cellWidth = 0;
};

// The bed surface at each of `states` (increasing), as mfixdb bed gives it
// (bed_signals.h) at `threshold` along y.
std::vector<double> BedSurfaces(const Run& run, const std::vector<int>& states, double threshold, unsigned jobs,
                                const std::string& command);

// Throws Failure(kBadUsage) with one line for a run without EP_g, a
// threshold outside (0, 1), fewer than two states, a lattice of one Fluid cell.
BubbleResult AnalyseBubbles(const Run& run, const BubbleOptions& options, const std::string& command);

// The gravity and Darton's inputs from the deck beside the run.
Reference ReferenceOf(const Run& run, const CellLattice& lattice);

}  // namespace mfixdb::analysis
