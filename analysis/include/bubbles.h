#pragma once
// Bubbles of a bed at one time state: the sets of Fluid cells whose gas
// voidage EP_g is above a threshold, joined through shared faces (4
// neighbours in 2-D, 6 in 3-D, across the seam where a closed cylinder
// ring meets itself; never through a Walls or obstacle cell, an inlet or
// outlet, a cyclic copy or the axis). Each set is measured: cells, volume
// (area per unit depth in 2-D), equivalent diameter, volume-weighted
// centroid, extents, aspect ratio. A set whose highest cell centre is at
// or above the bed surface is the freeboard or an erupting bubble and is
// left out (counted); a set smaller than the minimum diameter is counted
// apart; a set with a face on an Inlet cell is kept and flagged.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cell_lattice.h"

namespace mfixdb::analysis {

// Labels the components of {Fluid cells with values[c] > threshold}:
// labels[c] is 0 outside them, else 1..count, numbered in the order of
// their first cell (I fastest, then J, then K). Returns count.
int32_t LabelComponents(const CellLattice& lattice, const float* values, float threshold, int32_t* labels);

struct Bubble {
  int32_t id = 0;          // 1.. in the state, as in the labels
  int64_t cells = 0;
  double volume = 0;       // area per unit depth in a planar run
  double diameter = 0;     // sqrt(4 A / pi) in 2-D, cbrt(6 V / pi) in 3-D
  std::array<double, 3> centroid{0, 0, 0};
  std::array<double, 3> lo{0, 0, 0}, hi{0, 0, 0};  // extents of its cells' corners
  double aspect = 0;       // height (y extent) over width (x extent; 3-D: the mean of x and z)
  bool distributor = false;  // a face on an Inlet cell
  // Filled by the tracking.
  int32_t track = 0;
  std::string links;       // "split", "merged", "nearest", separated by ';'
};

struct StateBubbles {
  int state = 0;
  double time = 0;
  double bedHeight = 0;     // the bed surface used
  double bedVolume = 0;     // Fluid volume below the bed surface (cell centres)
  std::vector<Bubble> bubbles;
  int32_t freeboard = 0;    // sets reaching the bed surface, left out
  int32_t small = 0;        // sets below the minimum diameter, left out
  double HoldUp() const;    // bubbles' volume over bedVolume
};

// Measures the components of `labels` (count of them), keeps the bubbles
// and renumbers `labels` in place so that bubble b (1..) has label b and
// every set left out has 0.
StateBubbles MeasureBubbles(const CellLattice& lattice, int32_t* labels, int32_t count, double bedHeight,
                            double minDiameter);

// The equivalent diameter of a volume (area in a planar run).
double EquivalentDiameter(const CellLattice& lattice, double volume);

}  // namespace mfixdb::analysis
