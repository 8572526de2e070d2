#include "bubbles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace mfixdb::analysis {

namespace {

// Union-find over lattice positions, kept in the labels themselves:
// labels[c] = parent + 1 while labelling.
int32_t Root(int32_t* parent, int32_t c) {
  while (parent[c] - 1 != c) {
    parent[c] = parent[parent[c] - 1];  // halving
    c = parent[c] - 1;
  }
  return c;
}

void Join(int32_t* parent, int32_t a, int32_t b) {
  a = Root(parent, a), b = Root(parent, b);
  if (a == b) return;
  if (a < b) parent[b] = a + 1;
  else parent[a] = b + 1;
}

}  // namespace

int32_t LabelComponents(const CellLattice& lattice, const float* values, float threshold, int32_t* labels) {
  const int32_t nx = lattice.n[0], ny = lattice.n[1], nz = lattice.n[2];
  const int64_t cells = lattice.CellCount();
  const auto in = [&](int64_t c) { return lattice.kind[c] == kFluidCell && values[c] > threshold; };
  for (int64_t c = 0; c < cells; ++c) labels[c] = in(c) ? static_cast<int32_t>(c) + 1 : 0;
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        const int64_t c = lattice.At(i, j, k);
        if (labels[c] == 0) continue;
        const int32_t ci = static_cast<int32_t>(c);
        if (i > 0 && labels[c - 1] != 0) Join(labels, ci, ci - 1);
        if (j > 0 && labels[c - nx] != 0) Join(labels, ci, ci - nx);
        if (k > 0 && labels[c - int64_t{nx} * ny] != 0) Join(labels, ci, static_cast<int32_t>(c - int64_t{nx} * ny));
        if (k == nz - 2 && lattice.SeamNeighbour(k) == 1) {
          const int64_t other = lattice.At(i, j, 1);
          if (labels[other] != 0) Join(labels, ci, static_cast<int32_t>(other));
        }
      }
  // Every cell to its root (the set's first cell, before it), then the
  // roots numbered in order and each cell given its root's number.
  for (int64_t c = 0; c < cells; ++c)
    if (labels[c] != 0) labels[c] = Root(labels, static_cast<int32_t>(c)) + 1;
  int32_t count = 0;
  for (int64_t c = 0; c < cells; ++c) {
    if (labels[c] == 0) continue;
    const int64_t root = labels[c] - 1;
    labels[c] = root == c ? -(++count) : labels[root];
  }
  for (int64_t c = 0; c < cells; ++c) labels[c] = -labels[c];
  return count;
}

double EquivalentDiameter(const CellLattice& lattice, double volume) {
  return lattice.planar ? std::sqrt(4 * volume / std::numbers::pi) : std::cbrt(6 * volume / std::numbers::pi);
}

double StateBubbles::HoldUp() const {
  double v = 0;
  for (const Bubble& b : bubbles) v += b.volume;
  return bedVolume > 0 ? v / bedVolume : std::numeric_limits<double>::quiet_NaN();
}

StateBubbles MeasureBubbles(const CellLattice& lattice, int32_t* labels, int32_t count, double bedHeight,
                            double minDiameter) {
  const int32_t nx = lattice.n[0], ny = lattice.n[1], nz = lattice.n[2];
  struct Sum {
    int64_t cells = 0;
    double volume = 0, m[3] = {0, 0, 0}, topCentre = -std::numeric_limits<double>::infinity();
    std::array<double, 3> lo{}, hi{};
    bool distributor = false;
  };
  std::vector<Sum> sums(static_cast<size_t>(count) + 1);
  for (Sum& s : sums)
    for (int a = 0; a < 3; ++a) s.lo[a] = std::numeric_limits<double>::infinity(), s.hi[a] = -s.lo[a];
  StateBubbles out;
  out.bedHeight = bedHeight;
  const auto inlet = [&](int32_t i, int32_t j, int32_t k) {
    return i >= 0 && j >= 0 && k >= 0 && i < nx && j < ny && k < nz && lattice.kind[lattice.At(i, j, k)] == kInletCell;
  };
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        const int64_t c = lattice.At(i, j, k);
        if (lattice.kind[c] != kFluidCell) continue;
        const double v = lattice.Volume(i, j, k);
        const std::array<double, 3> centre = lattice.Centre(i, j, k);
        if (centre[1] < bedHeight) out.bedVolume += v;
        const int32_t l = labels[c];
        if (l == 0) continue;
        Sum& s = sums[l];
        ++s.cells;
        s.volume += v;
        for (int a = 0; a < 3; ++a) s.m[a] += v * centre[a];
        s.topCentre = std::max(s.topCentre, centre[1]);
        std::array<double, 3> lo, hi;
        lattice.Bounds(i, j, k, lo, hi);
        for (int a = 0; a < 3; ++a) s.lo[a] = std::min(s.lo[a], lo[a]), s.hi[a] = std::max(s.hi[a], hi[a]);
        if (!s.distributor)
          s.distributor = inlet(i - 1, j, k) || inlet(i + 1, j, k) || inlet(i, j - 1, k) || inlet(i, j + 1, k) ||
                          (!lattice.planar && (inlet(i, j, k - 1) || inlet(i, j, k + 1)));
      }
  std::vector<int32_t> renumber(static_cast<size_t>(count) + 1, 0);
  for (int32_t l = 1; l <= count; ++l) {
    const Sum& s = sums[l];
    if (s.topCentre >= bedHeight) {
      ++out.freeboard;
      continue;
    }
    const double d = EquivalentDiameter(lattice, s.volume);
    if (d < minDiameter) {
      ++out.small;
      continue;
    }
    Bubble b;
    b.id = static_cast<int32_t>(out.bubbles.size()) + 1;
    b.cells = s.cells;
    b.volume = s.volume;
    b.diameter = d;
    for (int a = 0; a < 3; ++a) b.centroid[a] = s.m[a] / s.volume;
    b.lo = s.lo, b.hi = s.hi;
    const double width = lattice.planar ? s.hi[0] - s.lo[0] : 0.5 * ((s.hi[0] - s.lo[0]) + (s.hi[2] - s.lo[2]));
    b.aspect = width > 0 ? (s.hi[1] - s.lo[1]) / width : std::numeric_limits<double>::quiet_NaN();
    b.distributor = s.distributor;
    renumber[l] = b.id;
    out.bubbles.push_back(b);
  }
  const int64_t cells = lattice.CellCount();
  for (int64_t c = 0; c < cells; ++c) labels[c] = renumber[labels[c]];
  return out;
}

}  // namespace mfixdb::analysis
