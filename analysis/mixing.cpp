/*
 * Measures how evenly one phase is spread among the others, from two passes over the fluid cells:
 * the first gives each phase's mass and mean height, the second the mass-weighted variance of the
 * chosen phase's share about its overall fraction. Each array in rop is indexed by lattice
 * position, and chosen must be below their number.
 */
#include "mixing.h"

#include <cmath>
#include <limits>

namespace mfixdb::analysis {

MixingState MixingOf(const CellLattice& lattice, const std::vector<const float*>& rop, size_t chosen) {
  const size_t phases = rop.size();
  MixingState out;
  out.mass.assign(phases, 0.0);
  out.height.assign(phases, 0.0);
  // Pass 1: masses and centroids; pass 2: the weighted variance about p.
  double total = 0;
  for (int32_t p : lattice.fluidAt) {
    // The i index runs fastest: with n = 4,3,2, p = 17 gives i,j,k = 1,1,1.
    const int32_t i = p % lattice.n[0], j = (p / lattice.n[0]) % lattice.n[1], k = p / (lattice.n[0] * lattice.n[1]);
    const double v = lattice.Volume(i, j, k), y = lattice.LayerCentre(j);
    double cell = 0;
    bool finite = true;
    for (size_t m = 0; m < phases; ++m) finite = finite && std::isfinite(rop[m][p]);
    // One non-finite phase drops the cell for all phases, so the masses stay comparable.
    if (!finite) continue;
    for (size_t m = 0; m < phases; ++m) {
      const double mass = static_cast<double>(rop[m][p]) * v;
      out.mass[m] += mass;
      out.height[m] += mass * y;
      cell += mass;
    }
    if (cell > 0) ++out.cells;
    total += cell;
  }
  for (size_t m = 0; m < phases; ++m)
    out.height[m] = out.mass[m] > 0 ? out.height[m] / out.mass[m] : std::numeric_limits<double>::quiet_NaN();
  out.fraction = total > 0 ? out.mass[chosen] / total : std::numeric_limits<double>::quiet_NaN();
  double variance = 0;
  for (int32_t p : lattice.fluidAt) {
    const int32_t i = p % lattice.n[0], j = (p / lattice.n[0]) % lattice.n[1], k = p / (lattice.n[0] * lattice.n[1]);
    double cell = 0;
    bool finite = true;
    for (size_t m = 0; m < phases; ++m) finite = finite && std::isfinite(rop[m][p]), cell += rop[m][p];
    // Skipping cells without mass avoids 0/0 in the share.
    if (!finite || !(cell > 0)) continue;
    const double x = rop[chosen][p] / cell, w = cell * lattice.Volume(i, j, k);
    variance += w * (x - out.fraction) * (x - out.fraction);
  }
  variance = total > 0 ? variance / total : std::numeric_limits<double>::quiet_NaN();
  // s0 is the variance when every cell holds either only the chosen phase or none of it, giving
  // index 0; equal shares give 1. Two cells of equal mass with shares 0.25 and 0.75 give 0.75. A
  // fraction of 0, 1 or NaN gives NaN.
  const double s0 = out.fraction * (1 - out.fraction);
  out.index = s0 > 0 ? (s0 - variance) / s0 : std::numeric_limits<double>::quiet_NaN();
  return out;
}

}  // namespace mfixdb::analysis
