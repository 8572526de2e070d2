#pragma once
// Finding cells of a run's blocks: by the simulator's indices I, J, K, by a
// point inside a cell, and by the centres of cells in a box.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace mfixdb {

struct CellRef {
  size_t block = 0;
  int64_t cell = 0;  // in the block's cell order
};

// The cell with the simulator's indices (from 1, the first boundary layer
// being 1) in whichever block holds it; nullopt when no block does (cyclic
// and axis cells, indices beyond the lattice).
std::optional<CellRef> CellAtIndices(const Run& run, const std::array<int, 3>& ijk);

// The cell of block `b` that contains `point` (on a shared face: one of
// them); nullopt when none does. A planar run's cells lie in the plane z = 0.
std::optional<int64_t> CellContaining(const Block& block, const std::array<double, 3>& point);

// The cells of block `b` whose centres (the mean of their corner points)
// lie in the box [lo, hi] (bounds included), in cell order.
std::vector<int64_t> CellsWithCentreIn(const Block& block, const std::array<double, 3>& lo,
                                       const std::array<double, 3>& hi);

// "xmin:xmax, ymin:ymax, zmin:zmax" of a block's cells, for messages.
std::string BoundsText(const Block& block);

}  // namespace mfixdb
