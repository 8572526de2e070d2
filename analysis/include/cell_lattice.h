#pragma once
// A run's I x J x K lattice as the bubble and mixing analyses see it: which
// lattice cell is a Fluid cell (and which Fluid cell it is), which is an
// Inlet cell, the faces along each axis in the run's frame, whether a
// cylinder's ring closes, and a state's values of a variable spread over the
// lattice (NaN off the Fluid block). Everything comes from the plug-in
// through the client: the Fluid and Inlet blocks' cell arrays I, J, K, the
// run facts FacesX/Y/Z and CoordinateSystem, values through ValuesInto.
//
// Memory: per lattice cell one byte (its kind), per Fluid cell one int32
// (its lattice position); a state's values one float per lattice cell.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "run.h"

namespace mfixdb::analysis {

enum CellKind : uint8_t { kNoCell = 0, kFluidCell = 1, kInletCell = 2, kOtherCell = 3 };
// Set on a Fluid cell's kind when it has a face on an Inlet cell.
inline constexpr uint8_t kNextToInlet = 0x80;
inline constexpr uint8_t kKindBits = 0x7f;

struct CellLattice {
  std::array<int32_t, 3> n{0, 0, 0};  // cells along I, J, K, boundary layers included
  bool planar = false;                // one layer of cells along K: areas per unit depth
  bool cylindrical = false;           // I radial, J axial, K angular (FacesZ are angles)
  bool ringClosed = false;            // a cylinder's interior angular layers make a full turn
  std::array<std::vector<double>, 3> faces;  // n[a] + 1 faces per axis
  std::vector<uint8_t> kind;          // per lattice cell, I fastest
  std::vector<int32_t> fluidAt;       // per Fluid cell (block order), its lattice position
  size_t fluidBlock = 0;              // the Fluid block's index in the run's blocks
  std::string lengthUnit;             // "m", "cm", or empty
  // From the faces, once: the layers' middles and widths along each axis,
  // cos and sin of the angular layers' middles (cylinders), and the Fluid
  // volume of each J layer.
  std::array<std::vector<double>, 3> middle, width;
  std::vector<double> cosK, sinK, layerVolume;
  // Stretches of Fluid cells next to each other on the lattice: from Fluid
  // cell fluidRunStart[r] on, fluidRunLength[r] of them.
  std::vector<int64_t> fluidRunStart;
  std::vector<int32_t> fluidRunLength;
  void Prepare(const std::vector<int64_t>& inlets);  // the Inlet cells' lattice positions

  int64_t CellCount() const { return int64_t{n[0]} * n[1] * n[2]; }
  int64_t At(int32_t i, int32_t j, int32_t k) const { return i + int64_t{n[0]} * (j + int64_t{n[1]} * k); }
  // The cell's volume (area per unit depth in a planar run; an annular
  // sector in a cylinder).
  double Volume(int32_t i, int32_t j, int32_t k) const;
  // The cell's footprint across J (dx dz, dx per unit depth, or the
  // sector's area), the weight of a layer's mean.
  double LayerArea(int32_t i, int32_t k) const;
  // The cell's centre in the run's frame (a cylinder: the mid radius and
  // angle as x = r cos(theta), z = r sin(theta)); a planar run lies in z at
  // its layer's middle.
  std::array<double, 3> Centre(int32_t i, int32_t j, int32_t k) const;
  // The lowest and highest coordinates of the cell's corners along x, y, z.
  void Bounds(int32_t i, int32_t j, int32_t k, std::array<double, 3>& lo, std::array<double, 3>& hi) const;
  // The neighbour across the angular seam of a closed ring (K = 1 and
  // K = n[2] - 2 meet), or -1.
  int32_t SeamNeighbour(int32_t k) const;
  // A typical cell width: the square root of the mean Fluid cell area (2-D)
  // or the cube root of the mean Fluid cell volume (3-D).
  double CellWidth() const;
  // A J layer's centre.
  double LayerCentre(int32_t j) const { return 0.5 * (faces[1][j] + faces[1][j + 1]); }
  bool IsFluid(int64_t c) const { return (kind[c] & kKindBits) == kFluidCell; }
};

// The lattice of a run, the Fluid cells placed on `jobs` threads. Throws
// Failure naming the run when the plug-in gives no cell counts, faces or
// cell indices.
CellLattice LatticeOfRun(const Run& run, unsigned jobs = 1);

// The values of variable `variable` (a scalar) at `state` over the
// lattice: `out` gets CellCount() floats, NaN off the Fluid block (an `out`
// of that size already is taken to hold NaN there, as this leaves it).
// Read in stretches through a small buffer.
void ReadLatticeValues(const Run& run, const CellLattice& lattice, const Variable& variable, int state,
                       std::vector<float>& out);

}  // namespace mfixdb::analysis
