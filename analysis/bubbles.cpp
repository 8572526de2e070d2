#include "bubbles.h"

#include <algorithm>
#include <climits>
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
  const int64_t cells = lattice.CellCount(), plane = int64_t{nx} * ny;
  // One pass: each cell of the sets its own root, joined to its neighbours
  // before it along I, J and K (and across a closed ring's seam). A parent
  // always comes before its child in the lattice's order, so a set's root
  // is its first cell.
  for (int32_t k = 0; k < nz; ++k) {
    const bool seam = k == nz - 2 && lattice.SeamNeighbour(k) == 1;
    for (int32_t j = 0; j < ny; ++j) {
      const int64_t row = lattice.At(0, j, k);
      for (int32_t i = 0; i < nx; ++i) {
        const int64_t c = row + i;
        if (!(lattice.IsFluid(c) && values[c] > threshold)) {
          labels[c] = 0;
          continue;
        }
        const int32_t ci = static_cast<int32_t>(c);
        // Its own root as yet: hang it under its neighbour along I at once.
        // A neighbour along J (K) next to that of the cell before, which is
        // in the set already, needs no join.
        const bool left = i > 0 && labels[c - 1] != 0;
        labels[c] = left ? ci : ci + 1;
        if (j > 0 && labels[c - nx] != 0 && !(left && labels[c - 1 - nx] != 0)) Join(labels, ci, ci - nx);
        if (k > 0 && labels[c - plane] != 0 && !(left && labels[c - 1 - plane] != 0))
          Join(labels, ci, static_cast<int32_t>(c - plane));
        if (seam) {
          const int64_t other = lattice.At(i, j, 1);
          if (labels[other] != 0) Join(labels, ci, static_cast<int32_t>(other));
        }
      }
    }
  }
  // The roots numbered in order; every other cell takes the number of its
  // parent, which comes before it and so has its number already (kept
  // negative while the pass runs).
  int32_t count = 0;
  for (int64_t c = 0; c < cells; ++c) {
    if (labels[c] == 0) continue;
    const int64_t parent = labels[c] - 1;
    labels[c] = parent == c ? -(++count) : labels[parent];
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
  const bool curved = lattice.cylindrical && !lattice.planar;
  struct Sum {
    int64_t cells = 0;
    double volume = 0, m[3] = {0, 0, 0};
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {-1, -1, -1};
    std::array<double, 3> clo{}, chi{};  // corner extents (cylinders)
    bool distributor = false;
  };
  std::vector<Sum> sums(static_cast<size_t>(count) + 1);
  for (Sum& s : sums)
    for (int a = 0; a < 3; ++a) s.clo[a] = std::numeric_limits<double>::infinity(), s.chi[a] = -s.clo[a];
  StateBubbles out;
  out.bedHeight = bedHeight;
  for (int32_t j = 0; j < ny; ++j)
    if (lattice.middle[1][j] < bedHeight) out.bedVolume += lattice.layerVolume[j];
  const auto& w = lattice.width;
  const auto& mid = lattice.middle;
  // Along a row, a stretch of cells of one set is summed at once: prefix
  // sums along I of each cell's footprint factor (dx, or a sector's
  // (r2^2 - r1^2) / 2) and of that times the cell's middle.
  std::vector<double> pa(static_cast<size_t>(nx) + 1, 0.0), pm(static_cast<size_t>(nx) + 1, 0.0);
  for (int32_t i = 0; i < nx; ++i) {
    const double f = curved ? 0.5 * (lattice.faces[0][i + 1] * lattice.faces[0][i + 1] - lattice.faces[0][i] * lattice.faces[0][i])
                            : w[0][i];
    pa[i + 1] = pa[i] + f, pm[i + 1] = pm[i] + f * mid[0][i];
  }
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j) {
      const int64_t row = lattice.At(0, j, k);
      const double base = w[1][j] * (lattice.planar ? 1.0 : w[2][k]);
      for (int32_t i = 0; i < nx;) {
        const int32_t l = labels[row + i];
        if (l == 0) {
          ++i;
          continue;
        }
        int32_t e = i;
        bool inlet = false;
        while (e < nx && labels[row + e] == l) inlet = inlet || (lattice.kind[row + e] & kNextToInlet) != 0, ++e;
        Sum& s = sums[l];
        const double v = (pa[e] - pa[i]) * base, m = (pm[e] - pm[i]) * base;
        s.cells += e - i;
        s.volume += v;
        if (curved) {
          s.m[0] += m * lattice.cosK[k], s.m[2] += m * lattice.sinK[k];
          std::array<double, 3> lo, hi, lo2, hi2;
          lattice.Bounds(i, j, k, lo, hi);
          lattice.Bounds(e - 1, j, k, lo2, hi2);
          for (int a = 0; a < 3; a += 2)
            s.clo[a] = std::min({s.clo[a], lo[a], lo2[a]}), s.chi[a] = std::max({s.chi[a], hi[a], hi2[a]});
        } else {
          s.m[0] += m, s.m[2] += v * (lattice.planar ? 0.0 : mid[2][k]);
        }
        s.m[1] += v * mid[1][j];
        s.lo[0] = std::min(s.lo[0], i), s.hi[0] = std::max(s.hi[0], e - 1);
        s.lo[1] = std::min(s.lo[1], j), s.hi[1] = std::max(s.hi[1], j);
        s.lo[2] = std::min(s.lo[2], k), s.hi[2] = std::max(s.hi[2], k);
        s.distributor = s.distributor || inlet;
        i = e;
      }
    }
  std::vector<int32_t> renumber(static_cast<size_t>(count) + 1, 0);
  for (int32_t l = 1; l <= count; ++l) {
    const Sum& s = sums[l];
    if (mid[1][s.hi[1]] >= bedHeight) {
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
    for (int a = 0; a < 3; ++a) b.lo[a] = lattice.faces[a][s.lo[a]], b.hi[a] = lattice.faces[a][s.hi[a] + 1];
    if (lattice.planar) b.lo[2] = b.hi[2] = 0;
    if (curved) b.lo[0] = s.clo[0], b.hi[0] = s.chi[0], b.lo[2] = s.clo[2], b.hi[2] = s.chi[2];
    const double width = lattice.planar ? b.hi[0] - b.lo[0] : 0.5 * ((b.hi[0] - b.lo[0]) + (b.hi[2] - b.lo[2]));
    b.aspect = width > 0 ? (b.hi[1] - b.lo[1]) / width : std::numeric_limits<double>::quiet_NaN();
    b.distributor = s.distributor;
    renumber[l] = b.id;
    out.bubbles.push_back(b);
  }
  const int64_t cells = lattice.CellCount();
  for (int64_t c = 0; c < cells; ++c)
    if (labels[c] != 0) labels[c] = renumber[labels[c]];
  return out;
}

}  // namespace mfixdb::analysis
