#include "bubble_tracks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mfixdb::analysis {

LabelRuns EncodeRuns(const int32_t* labels, int64_t cells) {
  LabelRuns out;
  for (int64_t c = 0; c < cells;) {
    if (labels[c] == 0) {
      ++c;
      continue;
    }
    int64_t e = c + 1;
    while (e < cells && labels[e] == labels[c]) ++e;
    out.start.push_back(c);
    out.length.push_back(static_cast<int32_t>(e - c));
    out.label.push_back(labels[c]);
    c = e;
  }
  return out;
}

std::map<std::pair<int32_t, int32_t>, int64_t> Overlaps(const LabelRuns& before, const LabelRuns& after) {
  // Both in the lattice's order: walk them together.
  std::map<std::pair<int32_t, int32_t>, int64_t> out;
  size_t a = 0, b = 0;
  while (a < before.start.size() && b < after.start.size()) {
    const int64_t a0 = before.start[a], a1 = a0 + before.length[a];
    const int64_t b0 = after.start[b], b1 = b0 + after.length[b];
    const int64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
    if (lo < hi) out[{before.label[a], after.label[b]}] += hi - lo;
    if (a1 <= b1) ++a;
    else ++b;
  }
  return out;
}

double Track::MeanDiameter() const {
  double s = 0;
  for (double d : diameters) s += d;
  return diameters.empty() ? std::numeric_limits<double>::quiet_NaN() : s / static_cast<double>(diameters.size());
}

double FittedSlope(const std::vector<double>& t, const std::vector<double>& y) {
  const size_t n = std::min(t.size(), y.size());
  if (n < 3) return std::numeric_limits<double>::quiet_NaN();
  double mt = 0, my = 0;
  for (size_t i = 0; i < n; ++i) mt += t[i], my += y[i];
  mt /= static_cast<double>(n), my /= static_cast<double>(n);
  double stt = 0, sty = 0;
  for (size_t i = 0; i < n; ++i) stt += (t[i] - mt) * (t[i] - mt), sty += (t[i] - mt) * (y[i] - my);
  return stt > 0 ? sty / stt : std::numeric_limits<double>::quiet_NaN();
}

namespace {

void AddLink(std::string& links, const char* word) {
  if (links.find(word) != std::string::npos) return;
  if (!links.empty()) links += ';';
  links += word;
}

}  // namespace

void Tracker::Add(StateBubbles& now, const std::map<std::pair<int32_t, int32_t>, int64_t>& overlaps) {
  const int index = added_++;
  const size_t na = previous_.bubbles.size(), nb = now.bubbles.size();
  const auto start = [&](Bubble& b) {
    Track t;
    t.id = static_cast<int32_t>(tracks_.size()) + 1;
    tracks_.push_back(t);
    b.track = t.id;
  };
  const auto extend = [&](Bubble& b) {
    Track& t = tracks_[static_cast<size_t>(b.track) - 1];
    t.states.push_back(index);
    t.times.push_back(now.time);
    t.heights.push_back(b.centroid[1]);
    t.diameters.push_back(b.diameter);
  };
  if (index == 0 || na == 0) {
    for (Bubble& b : now.bubbles) start(b), extend(b);
    previous_ = now;
    return;
  }
  // Largest successor of each bubble before, largest predecessor of each
  // bubble now (ties: the lower id).
  std::vector<int32_t> heir(na + 1, 0), successors(na + 1, 0), predecessors(nb + 1, 0);
  std::vector<int64_t> bestOverlap(na + 1, 0);
  for (const auto& [ab, cells] : overlaps) {
    const auto [a, b] = ab;
    if (a < 1 || b < 1 || static_cast<size_t>(a) > na || static_cast<size_t>(b) > nb) continue;
    ++successors[a], ++predecessors[b];
    if (cells > bestOverlap[a]) bestOverlap[a] = cells, heir[a] = b;
  }
  std::vector<bool> claimed(na + 1, false);
  for (Bubble& b : now.bubbles) {
    // Of the bubbles before whose heir b is, the one sharing most cells.
    int32_t from = 0, largest = 0;
    int64_t most = 0, mostAny = 0;
    for (const auto& [ab, cells] : overlaps) {
      if (ab.second != b.id || ab.first < 1 || static_cast<size_t>(ab.first) > na) continue;
      if (cells > mostAny) mostAny = cells, largest = ab.first;
      if (heir[ab.first] == b.id && cells > most) most = cells, from = ab.first;
    }
    if (from != 0) {
      b.track = previous_.bubbles[from - 1].track;
      claimed[from] = true;
      if (predecessors[b.id] > 1) AddLink(b.links, "merged");
    } else if (largest != 0) {
      // A part split off a bubble before that carries on elsewhere.
      start(b);
      AddLink(b.links, "split");
      const int32_t parent = previous_.bubbles[largest - 1].track;
      tracks_[static_cast<size_t>(b.track) - 1].splitFrom = parent;
      if (predecessors[b.id] > 1) AddLink(b.links, "merged");
    }
    if (b.track != 0) extend(b);
  }
  // Every split and merge: a bubble before sharing cells with several now
  // split (its heir is marked too); a bubble now sharing cells with several
  // before is a merge of their tracks, and a track whose heir it is but
  // that it does not carry on ends there.
  for (const auto& [ab, cells] : overlaps) {
    const auto [a, b] = ab;
    if (a < 1 || b < 1 || static_cast<size_t>(a) > na || static_cast<size_t>(b) > nb) continue;
    const int32_t before = previous_.bubbles[a - 1].track, after = now.bubbles[b - 1].track;
    if (successors[a] > 1) {
      AddLink(now.bubbles[b - 1].links, "split");
      if (b != heir[a]) events_.push_back({now.state, "split", before, after});
    }
    if (predecessors[b] > 1 && before != after) {
      events_.push_back({now.state, "merge", before, after});
      if (heir[a] == b) tracks_[static_cast<size_t>(before) - 1].mergedInto = after;
    }
  }
  // Bubbles sharing no cells with the state before: the nearest unclaimed
  // one within the step and the size bound, else a new track.
  for (Bubble& b : now.bubbles) {
    if (b.track != 0) continue;
    int32_t best = 0;
    const double dt = std::abs(now.time - previous_.time);
    double bestDistance = std::max(b.diameter, 2 * 0.711 * std::sqrt(gravity_ * b.diameter) * dt);
    for (size_t a = 1; a <= na; ++a) {
      if (claimed[a] || successors[a] > 0) continue;
      const Bubble& p = previous_.bubbles[a - 1];
      const double ratio = b.volume / p.volume;
      if (!(ratio <= 2.0 && ratio >= 0.5)) continue;
      double d2 = 0;
      for (int c = 0; c < 3; ++c) d2 += (b.centroid[c] - p.centroid[c]) * (b.centroid[c] - p.centroid[c]);
      const double d = std::sqrt(d2);
      if (d <= bestDistance) bestDistance = d, best = static_cast<int32_t>(a);
    }
    if (best != 0) {
      claimed[best] = true;
      b.track = previous_.bubbles[best - 1].track;
      AddLink(b.links, "nearest");
    } else {
      start(b);
    }
    extend(b);
  }
  previous_ = now;
}

std::vector<Track> Tracker::Finish() const {
  std::vector<Track> out = tracks_;
  for (Track& t : out) t.velocity = FittedSlope(t.times, t.heights);
  return out;
}

}  // namespace mfixdb::analysis
