#pragma once
// Following bubbles from one time state to the next, by overlap, as clouds
// are followed in simulations of the atmosphere (Dawe & Austin 2012; Heus &
// Seifert 2013): a bubble continues the track of the bubble of the state
// before that shares the most cells with it, when it is also that bubble's
// largest successor. A bubble that shares cells with several of the state
// before is a merge (it carries on the largest one's track; the others
// end, "merged into" it); a bubble of the state before that shares cells
// with several of the next is a split (its largest successor carries on the
// track; the others start tracks "split from" it). A bubble that shares
// cells with none takes the nearest unclaimed bubble of the state before
// (one that shares cells with no bubble now) whose centroid lies within
// the maximum step and whose volume is within a factor of two of its own
// (flag "nearest"); else it starts a track. The maximum step is twice the
// rise Davidson's law gives the bubble over the interval, 2 (0.711
// sqrt(g d)) dt, and at least its diameter d. No
// bubble ever joins a track silently: every split and merge is recorded.
//
// A track's rise velocity is the least-squares slope of its centroid's
// height against time over its states, for tracks of three states or more.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bubbles.h"

namespace mfixdb::analysis {

// A state's bubble labels as stretches of equal nonzero labels in the
// lattice's order: what following needs of a state, a few bytes a stretch
// instead of a lattice.
struct LabelRuns {
  std::vector<int64_t> start;
  std::vector<int32_t> length, label;
};
LabelRuns EncodeRuns(const int32_t* labels, int64_t cells);

// Cells shared by bubble a of one state and bubble b of the next:
// (a, b) -> cells.
std::map<std::pair<int32_t, int32_t>, int64_t> Overlaps(const LabelRuns& before, const LabelRuns& after);

struct TrackEvent {
  int state = 0;        // the state where it happened
  std::string kind;     // "split" or "merge"
  int32_t track = 0;    // the track that split, or that merged into `other`
  int32_t other = 0;    // the new track of a split, or the track merged into
};

struct Track {
  int32_t id = 0;
  std::vector<int> states;          // indices into the analysed states, in order
  std::vector<double> times, heights, diameters;
  int32_t splitFrom = 0, mergedInto = 0;  // tracks, 0 for none
  double velocity = 0;              // NaN for fewer than three states
  double MeanDiameter() const;
};

class Tracker {
 public:
  // gravity: in the run's units, for the nearest-centroid rule's step.
  explicit Tracker(double gravity) : gravity_(gravity) {}
  // The next state's bubbles (their track and links are filled in) with
  // the overlaps against the state added before (ignored for the first).
  void Add(StateBubbles& now, const std::map<std::pair<int32_t, int32_t>, int64_t>& overlaps);
  // The tracks with their rise velocities, in the order they started.
  std::vector<Track> Finish() const;
  const std::vector<TrackEvent>& events() const { return events_; }

 private:
  double gravity_;
  int added_ = 0;
  StateBubbles previous_;
  std::vector<Track> tracks_;
  std::vector<TrackEvent> events_;
};

// The least-squares slope of y against t; NaN for fewer than three points
// or no spread of t.
double FittedSlope(const std::vector<double>& t, const std::vector<double>& y);

}  // namespace mfixdb::analysis
