#pragma once
// Planes through a run's lattice and means over them.
//
// A plane `y=V` (x=, y=, z=; in a cylinder r=, y=, theta=) picks the layer
// of cells whose extent along that axis holds V, in the run's frame and
// units (theta in radians); a V on a face takes the layer above it. A
// plane mean is the area-weighted mean over the layer's Fluid cells, the
// area being the cell's face across the axis: dx*dz for y in 3-D, dx per
// unit depth in a 2-D run, the annular sector 0.5*dtheta*(r2^2-r1^2) for y
// in a cylinder, r*dtheta*dy (at the cell's mid radius) for r, dr*dy for
// theta. NaN cells are left out and counted.
//
// Everything comes from the plug-in: the lattice's faces and the Fluid
// cells' I, J, K; values are read through it, only the cells asked for.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "run.h"

namespace mfixdb {

class LatticeGeometry {
 public:
  // Throws Failure (bad input) when the plug-in gives no faces or no Fluid
  // cells with indices.
  explicit LatticeGeometry(const Run& run);

  const Run& run() const { return *run_; }
  bool planar() const { return planar_; }
  bool cylinder() const { return cylinder_; }
  // Lattice cells per axis, boundary layers included.
  int64_t cells(int axis) const { return n_[axis]; }
  const std::vector<double>& faces(int axis) const { return faces_[axis]; }
  double centre(int axis, int64_t layer) const { return 0.5 * (faces_[axis][layer] + faces_[axis][layer + 1]); }
  double width(int axis, int64_t layer) const { return faces_[axis][layer + 1] - faces_[axis][layer]; }
  // The Fluid cells' layers along an axis, from lo to hi (0-based lattice
  // layers, both included).
  int64_t fluidLo(int axis) const { return lo_[axis]; }
  int64_t fluidHi(int axis) const { return hi_[axis]; }
  // The axes a plane may name: x, y, z (r, y, theta in a cylinder; no z in
  // a 2-D run).
  std::vector<std::string> AxisNames() const;
  std::string AxisName(int axis) const;
  // "I", "J" or "K".
  static const char* IndexName(int axis) { return axis == 0 ? "I" : axis == 1 ? "J" : "K"; }
  // The unit of positions along an axis ("rad" for theta).
  std::string PositionUnit(int axis) const;
  // The Fluid block's index among the run's blocks.
  size_t fluidBlock() const { return fluid_; }
  // The Fluid cells of one layer across `axis`, by their position in it:
  // cell (u, v) at u + cells(b) * v, b and c the other two axes in order
  // (x, z across y); -1 where no Fluid cell is.
  std::vector<int64_t> LayerGrid(int axis, int64_t layer) const;
  // The lattice position of a Fluid cell.
  std::array<int64_t, 3> PositionOf(int64_t cell) const {
    const size_t c = static_cast<size_t>(cell);
    return {ijk_[0][c] - 1, ijk_[1][c] - 1, ijk_[2][c] - 1};
  }
  int64_t fluidCells() const { return cells_; }
  // The area of a cell's face across `axis` (a plane mean's weight): a
  // factor of its I, AlongI(axis)[i], times one of its J and K,
  // AcrossI(axis, j, k). Its upper face's area across `axis` (where the
  // simulator stores the velocity along it) differs only for r in a
  // cylinder.
  const std::vector<double>& AlongI(int axis) const { return alongI_[axis]; }
  double AcrossI(int axis, int64_t j, int64_t k) const;
  double CrossArea(int axis, const std::array<int64_t, 3>& p) const {
    return alongI_[axis][static_cast<size_t>(p[0])] * AcrossI(axis, p[1], p[2]);
  }
  double UpperFaceArea(int axis, const std::array<int64_t, 3>& p) const;
  // The cell's volume from its widths (as the plug-in computes it).
  double Volume(const std::array<int64_t, 3>& p) const;

  // Rows: the Fluid cells in runs of consecutive cells of the block along
  // I at one J and K (the cells of a block in the lattice's order make few
  // and long ones).
  struct Row {
    int64_t first = 0;  // the block's cell
    int32_t count = 0, i = 0, j = 0, k = 0;  // 0-based lattice position of the first
  };
  const std::vector<Row>& rows() const { return rows_; }

 private:
  const Run* run_;
  bool planar_ = false, cylinder_ = false;
  int64_t n_[3] = {1, 1, 1};
  std::vector<double> faces_[3];
  int64_t lo_[3] = {0, 0, 0}, hi_[3] = {0, 0, 0};
  size_t fluid_ = 0;
  const int* ijk_[3] = {};  // the plug-in's I, J, K (from 1) of the Fluid cells
  std::vector<int> copies_[3];  // where those are not int arrays
  int64_t cells_ = 0;
  std::vector<double> alongI_[3];
  std::vector<Row> rows_;
};

// A plane as given, and the layer it picks.
struct Plane {
  int axis = 1;
  double value = 0;
  int64_t layer = 0;  // 0-based lattice layer
  // "J=12 (y 0.275 to 0.3 m)": the layer in the simulator's indices (from
  // 1, boundary layer included) and its extent.
  std::string label;
};

// Parses "AXIS=V". Throws Failure (bad usage) for another form, an axis the
// run lacks, or a V outside the Fluid (theta beyond the sector), naming
// the extent.
Plane ParsePlane(const LatticeGeometry& geometry, const std::string& text, const std::string& command);

// Only the named axis ("y"): the axis index. Throws as ParsePlane.
int ParseAxis(const LatticeGeometry& geometry, const std::string& name, const std::string& command);

// A set of Fluid cells, sorted, each with a weight, read through the
// plug-in in stretches: cells close together are read as one stretch (the
// cells between them too), no stretch longer than a bound, so that a
// sparse set costs few requests and a large one little memory.
class CellSet {
 public:
  CellSet() = default;
  CellSet(std::vector<int64_t> cells, std::vector<double> weights);
  size_t size() const { return cells_.size(); }
  const std::vector<int64_t>& cells() const { return cells_; }
  const std::vector<double>& weights() const { return weights_; }
  // Calls f(n, value) for every cell n of the set (in order) with its value
  // of the scalar `variable` at `state`. `buffer` is the caller's, reused.
  template <typename F>
  void Read(const Run& run, const Variable& variable, int state, size_t block, std::vector<float>& buffer, F&& f) const;

 private:
  struct Stretch {
    int64_t first = 0, count = 0;
    size_t from = 0, to = 0;  // the set's cells inside it
  };
  void Sort(const std::vector<int64_t>& cells);
  void Stretches();
  std::vector<int64_t> cells_;
  std::vector<double> weights_;
  std::vector<Stretch> stretches_;
};

template <typename F>
void CellSet::Read(const Run& run, const Variable& variable, int state, size_t block, std::vector<float>& buffer,
                   F&& f) const {
  for (const Stretch& s : stretches_) {
    if (buffer.size() < static_cast<size_t>(s.count)) buffer.resize(static_cast<size_t>(s.count));
    FetchValuesInto(run, variable, state, block, s.first, s.count, buffer.data());
    for (size_t n = s.from; n < s.to; ++n) f(n, buffer[static_cast<size_t>(cells_[n] - s.first)]);
  }
}

// Pieces of rows of Fluid cells (all of them, or those that planes across
// other axes pick), read in stretches as a CellSet is; for one pass that
// sums a variable over every layer along an axis.
class RowSet {
 public:
  // The rows of `g` restricted to the layers of `at` (plane axis, layer).
  RowSet(const LatticeGeometry& g, const std::vector<std::pair<int, int64_t>>& at);
  int64_t cells() const { return cells_; }
  // Cells per layer along `axis`.
  std::vector<int64_t> CellsPerLayer(int axis) const;
  // The area-weighted sums of the finite values of every layer along
  // `axis`, and the areas they cover: sum[l], area[l] (sized to the
  // lattice's layers; cleared here).
  void LayerSums(const Run& run, const Variable& variable, int state, int axis, std::vector<float>& buffer,
                 std::vector<double>& sum, std::vector<double>& area) const;

 private:
  struct Stretch {
    int64_t first = 0, count = 0;
    size_t from = 0, to = 0;  // its pieces
  };
  const LatticeGeometry* g_;
  std::vector<LatticeGeometry::Row> pieces_;
  std::vector<Stretch> stretches_;
  int64_t cells_ = 0;
};

// The Fluid cells of a layer, weighted by their cross areas (CrossArea).
CellSet LayerCells(const LatticeGeometry& geometry, int axis, int64_t layer);

// The area-weighted mean of the finite values of a set, and the NaN cells.
struct PlaneMean {
  double mean = 0;
  double area = 0;  // of the finite cells
  int64_t nanCells = 0;
};
PlaneMean MeanOver(const Run& run, const Variable& variable, int state, size_t block, const CellSet& set,
                   std::vector<float>& buffer);

// The run's variable of this name (exactly, or in another case), or
// nullptr.
const Variable* VariableNamed(const Run& run, const std::string& name);

}  // namespace mfixdb
