#pragma once
// How well two or more solids phases mix: Lacey's (1954) index over the
// Fluid cells holding solids, each cell weighted by its solids mass. With
// x the mass fraction of the chosen phase in a cell (ROP_s_m over the sum
// of every phase's ROP_s), p its overall mass fraction, sigma0^2 = p (1 - p)
// the variance of a fully segregated bed and sigma^2 the mass-weighted
// variance of x about p:
//     M = (sigma0^2 - sigma^2) / (sigma0^2 - sigmaR^2),   sigmaR^2 = 0,
// taking the fields as a continuum (a cell holds no countable particles, so
// a random mixture's variance, p (1 - p) / n for n particles a sample, is
// taken as 0). M = 1 is perfectly mixed, 0 fully segregated.

#include <string>
#include <vector>

#include "cell_lattice.h"

namespace mfixdb::analysis {

struct MixingState {
  int state = 0;
  double time = 0;
  double index = 0;                // Lacey's M
  double fraction = 0;             // p
  std::vector<double> mass;        // per phase: sum ROP_s_m V
  std::vector<double> height;      // per phase: the mass centroid's height (y)
  int64_t cells = 0;               // Fluid cells holding solids
  double Segregation(size_t a, size_t b, double bedHeight) const {
    return (height[a] - height[b]) / bedHeight;
  }
};

// Lacey's index and the phases' masses and centroid heights from the
// phases' ROP_s over the lattice (one array each, NaN off the Fluid block),
// phase `chosen` (from 0) against the rest.
MixingState MixingOf(const CellLattice& lattice, const std::vector<const float*>& rop, size_t chosen);

}  // namespace mfixdb::analysis
