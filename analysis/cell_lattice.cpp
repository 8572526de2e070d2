/*
 * Turns a run's cells into one regular I, J, K lattice and moves values between the run's Fluid
 * block and that lattice. LatticeOfRun reads the counts, faces and cell indices, marks each
 * position's kind, then calls Prepare, which derives the tables that measuring and reading depend
 * on. ReadLatticeValues uses fluidAt, the lattice position of each Fluid cell, and the runs
 * Prepare built from it to copy a state's values into place. The geometry methods work from the
 * faces and treat planar, Cartesian and cylindrical lattices apart.
 */
#include "cell_lattice.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkIntArray.h>

#include "failure.h"

namespace mfixdb::analysis {

// In a planar lattice the "area" is just dx, so volumes built on it are areas per unit depth. In a
// cylinder dz is an angle and the result is a ring sector: radii 1 to 2 over 0.5 rad give 0.5 *
// 0.5 * (4 - 1) = 0.75.
double CellLattice::LayerArea(int32_t i, int32_t k) const {
  const double dx = faces[0][i + 1] - faces[0][i];
  if (planar) return dx;
  const double dz = faces[2][k + 1] - faces[2][k];
  if (cylindrical) return 0.5 * dz * (faces[0][i + 1] * faces[0][i + 1] - faces[0][i] * faces[0][i]);
  return dx * dz;
}

double CellLattice::Volume(int32_t i, int32_t j, int32_t k) const {
  return LayerArea(i, k) * (faces[1][j + 1] - faces[1][j]);
}

// Cylindrical centres come back as Cartesian x and z. The cosines fall back to direct evaluation
// while Prepare has not yet filled the tables, so this works before and after it.
std::array<double, 3> CellLattice::Centre(int32_t i, int32_t j, int32_t k) const {
  const double a = 0.5 * (faces[0][i] + faces[0][i + 1]);
  const double y = 0.5 * (faces[1][j] + faces[1][j + 1]);
  const double c = 0.5 * (faces[2][k] + faces[2][k + 1]);
  if (cylindrical && !planar) return {a * (cosK.empty() ? std::cos(c) : cosK[k]), y, a * (sinK.empty() ? std::sin(c) : sinK[k])};
  return {a, y, planar ? 0.0 : c};
}

// For a ring sector the x and z extents are taken over its four corners, two radii by two angles;
// starting from infinities lets the first corner set both ends.
void CellLattice::Bounds(int32_t i, int32_t j, int32_t k, std::array<double, 3>& lo, std::array<double, 3>& hi) const {
  lo[1] = faces[1][j];
  hi[1] = faces[1][j + 1];
  if (!cylindrical || planar) {
    lo[0] = faces[0][i], hi[0] = faces[0][i + 1];
    lo[2] = planar ? 0.0 : faces[2][k], hi[2] = planar ? 0.0 : faces[2][k + 1];
    return;
  }
  lo[0] = lo[2] = std::numeric_limits<double>::infinity();
  hi[0] = hi[2] = -std::numeric_limits<double>::infinity();
  for (double r : {faces[0][i], faces[0][i + 1]})
    for (double t : {faces[2][k], faces[2][k + 1]}) {
      const double x = r * std::cos(t), z = r * std::sin(t);
      lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
      lo[2] = std::min(lo[2], z), hi[2] = std::max(hi[2], z);
    }
}

// In a closed ring the first and last K layers lie outside the full turn, so layers 1 and n - 2
// are the ones that touch across the seam. With 10 layers, 1 and 8 are neighbours; every other
// layer gets -1.
int32_t CellLattice::SeamNeighbour(int32_t k) const {
  if (!ringClosed) return -1;
  if (k == 1) return n[2] - 2;
  if (k == n[2] - 2) return 1;
  return -1;
}

// A typical cell size: the root of the mean Fluid cell volume, square for planar lattices and
// cubic otherwise. It needs layerVolume from Prepare and is 0 when there are no Fluid cells.
double CellLattice::CellWidth() const {
  double sum = 0;
  for (double v : layerVolume) sum += v;
  if (fluidAt.empty()) return 0;
  const double mean = sum / static_cast<double>(fluidAt.size());
  return planar ? std::sqrt(mean) : std::cbrt(mean);
}

namespace {

std::vector<double> FaceValues(const Run& run, const char* name) {
  return run.FactValues(name);
}

}  // namespace

// Throws kBadInput when counts, faces or indices are missing or inconsistent, so a returned
// lattice has n + 1 faces per axis and each placed cell within range.
CellLattice LatticeOfRun(const Run& run, unsigned jobs) {
  const std::string& where = run.path();
  CellLattice lattice;
  vtkDataArray* counts = nullptr;
  for (const Block& block : run.blocks())
    if ((counts = block.FieldArray("CellCounts")) != nullptr) break;
  if (counts == nullptr || counts->GetNumberOfValues() != 3)
    throw Failure(kBadInput, where + ": the plug-in gives no lattice cell counts (field data CellCounts) for this run");
  for (int a = 0; a < 3; ++a) {
    // Works whether the three counts are stored as one tuple of three components or as three
    // tuples of one.
    const double v = counts->GetComponent(a / counts->GetNumberOfComponents(), a % counts->GetNumberOfComponents());
    // Written as a negated range so that NaN is refused too. The upper bound keeps the product of
    // the three counts within 2^60, which fits 64 bits.
    if (!(v >= 1 && v <= 1 << 20)) throw Failure(kBadInput, where + ": the lattice has no cells");
    lattice.n[a] = static_cast<int32_t>(v);
  }
  // Positions are stored as int32_t in fluidAt, and the labelling stores position + 1, so the last
  // position must still leave room for that one.
  if (lattice.CellCount() > std::numeric_limits<int32_t>::max())
    throw Failure(kBadInput, where + ": a lattice of more than 2^31 cells is beyond the bubble analysis");
  const char* faceNames[3] = {"FacesX", "FacesY", "FacesZ"};
  for (int a = 0; a < 3; ++a) {
    lattice.faces[a] = FaceValues(run, faceNames[a]);
    if (lattice.faces[a].size() != static_cast<size_t>(lattice.n[a]) + 1)
      throw Failure(kBadInput, where + ": the plug-in gives no faces " + faceNames[a] + " of the lattice");
  }
  std::string coordinates = run.Fact("CoordinateSystem");
  std::transform(coordinates.begin(), coordinates.end(), coordinates.begin(), [](unsigned char c) { return std::toupper(c); });
  lattice.cylindrical = coordinates.find("CYLINDRICAL") != std::string::npos;
  lattice.planar = lattice.n[2] == 1;
  if (lattice.cylindrical && !lattice.planar && lattice.n[2] >= 3) {
    // The turn is measured over layers 1 to n - 2 only, leaving out the outer layer at each end.
    // It may differ from 2 pi by a thousandth of a turn.
    const double turn = lattice.faces[2][lattice.n[2] - 1] - lattice.faces[2][1];
    lattice.ringClosed = std::abs(turn - 2 * std::numbers::pi) <= 2e-3 * std::numbers::pi;
  }
  lattice.lengthUnit = run.lengthUnit();

  lattice.kind.assign(static_cast<size_t>(lattice.CellCount()), kNoCell);
  std::vector<int64_t> inlets;
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    const Block& block = run.blocks()[b];
    if (block.cells == 0) continue;
    vtkDataArray* index[3] = {block.CellArray("I"), block.CellArray("J"), block.CellArray("K")};
    if (index[0] == nullptr || index[1] == nullptr || index[2] == nullptr)
      throw Failure(kBadInput, where + ": the plug-in gives no cell indices I, J, K for block " + block.name);
    const uint8_t kind = block.name == "Fluid" ? kFluidCell : block.name == "Inlet" ? kInletCell : kOtherCell;
    // fluidAt gets its full size before any thread starts, so the pieces only assign elements and
    // never reallocate it.
    if (kind == kFluidCell) lattice.fluidAt.resize(static_cast<size_t>(block.cells)), lattice.fluidBlock = b;
    // The plug-in's indices are Int32 arrays: read them straight where they are.
    const int* direct[3] = {nullptr, nullptr, nullptr};
    for (int a = 0; a < 3; ++a)
      if (auto* ints = vtkIntArray::SafeDownCast(index[a]); ints != nullptr && ints->GetNumberOfComponents() == 1)
        direct[a] = ints->GetPointer(0);
    const int64_t nx = lattice.n[0], ny = lattice.n[1];
    // In pieces on `jobs` threads: every cell has a lattice position of its
    // own (the plug-in gives each one once), so the pieces write apart.
    const auto place = [&](int64_t from, int64_t to) {
      for (int64_t c = from; c < to; ++c) {
        int64_t ijk[3];
        for (int a = 0; a < 3; ++a) {
          if (direct[a] != nullptr) {
            // Indices in the run count from 1, positions from 0. Widening before subtracting keeps
            // even the smallest int from overflowing.
            ijk[a] = int64_t{direct[a][c]} - 1;
          } else {
            const double v = index[a]->GetComponent(c, 0) - 1;
            ijk[a] = v >= 0 && v < lattice.n[a] ? static_cast<int64_t>(v) : -1;
          }
          // As unsigned, a negative index becomes huge, so one comparison catches both ends of the
          // range.
          if (static_cast<uint64_t>(ijk[a]) >= static_cast<uint64_t>(lattice.n[a])) return false;
        }
        const int64_t at = ijk[0] + nx * (ijk[1] + ny * ijk[2]);
        lattice.kind[static_cast<size_t>(at)] = kind;
        if (kind == kFluidCell) lattice.fluidAt[static_cast<size_t>(c)] = static_cast<int32_t>(at);
        if (kind == kInletCell) inlets.push_back(at);
      }
      return true;
    };
    const bool anyGeneric = direct[0] == nullptr || direct[1] == nullptr || direct[2] == nullptr;
    // Only Fluid blocks are split: Inlet cells append to the shared inlets vector, which has no
    // lock. Small blocks and arrays without a direct int pointer also stay on the calling thread.
    const unsigned pieces = kind != kFluidCell || anyGeneric || block.cells < (1 << 16) ? 1u : std::max(1u, jobs);
    // One char per piece, not vector<bool>, whose packed bits could not be written from several
    // threads at once.
    std::vector<char> fine(pieces, 1);
    std::vector<std::thread> threads;
    // Each piece ends where the next begins: 100000 cells in 3 pieces split at 33333 and 66666.
    // The calling thread takes piece 0.
    for (unsigned p = 1; p < pieces; ++p)
      threads.emplace_back([&, p] { fine[p] = place(block.cells * p / pieces, block.cells * (p + 1) / pieces); });
    fine[0] = place(0, block.cells / pieces);
    // All threads are joined before the result is checked, since throwing past a joinable thread
    // would end the program.
    for (std::thread& t : threads) t.join();
    if (std::find(fine.begin(), fine.end(), 0) != fine.end())
      throw Failure(kBadInput, where + ": block " + block.name + " has a cell off the lattice");
  }
  lattice.Prepare(inlets);
  return lattice;
}

// Needs n, faces, kind and fluidAt filled in beforehand. The steps are ordered too: layer volumes
// must be summed before the inlet flags are set.
void CellLattice::Prepare(const std::vector<int64_t>& inlets) {
  for (int a = 0; a < 3; ++a) {
    middle[a].resize(static_cast<size_t>(n[a]));
    width[a].resize(static_cast<size_t>(n[a]));
    for (int32_t l = 0; l < n[a]; ++l)
      middle[a][l] = 0.5 * (faces[a][l] + faces[a][l + 1]), width[a][l] = faces[a][l + 1] - faces[a][l];
  }
  cosK.resize(static_cast<size_t>(n[2]));
  sinK.resize(static_cast<size_t>(n[2]));
  for (int32_t k = 0; k < n[2]; ++k) cosK[k] = std::cos(middle[2][k]), sinK[k] = std::sin(middle[2][k]);
  fluidRunStart.clear();
  fluidRunLength.clear();
  for (size_t c = 0; c < fluidAt.size(); ++c) {
    // Extends the current run while Fluid cells stay adjacent in the lattice. fluidAt {5, 6, 7,
    // 12} gives runs starting at cells 0 and 3 with lengths 3 and 1; the starts index fluidAt and
    // are not lattice positions.
    if (c > 0 && fluidAt[c] == fluidAt[c - 1] + 1 && fluidRunLength.back() < INT32_MAX) {
      ++fluidRunLength.back();
      continue;
    }
    fluidRunStart.push_back(static_cast<int64_t>(c));
    fluidRunLength.push_back(1);
  }
  layerVolume.assign(static_cast<size_t>(n[1]), 0.0);
  // The sum compares the whole kind byte with kFluidCell, so a cell already carrying kNextToInlet
  // would be left out; hence its place before the loop over inlets.
  for (int32_t k = 0; k < n[2]; ++k)
    for (int32_t j = 0; j < n[1]; ++j) {
      const int64_t row = At(0, j, k);
      double sum = 0;
      for (int32_t i = 0; i < n[0]; ++i)
        if (kind[row + i] == kFluidCell) sum += LayerArea(i, k);
      layerVolume[j] += sum * width[1][j];
    }
  // Fluid cells with a face on an Inlet cell: the Inlet cells' neighbours.
  for (int64_t at : inlets) {
    // Undoes i + nx * (j + ny * k): with n = {4, 5, 1}, position 14 is i = 2, j = 3, k = 0.
    const int32_t i = static_cast<int32_t>(at % n[0]), j = static_cast<int32_t>((at / n[0]) % n[1]),
                  k = static_cast<int32_t>(at / (int64_t{n[0]} * n[1]));
    const int32_t near[6][3] = {{i - 1, j, k}, {i + 1, j, k}, {i, j - 1, k}, {i, j + 1, k}, {i, j, k - 1}, {i, j, k + 1}};
    // The two K neighbours come last in the list so that a planar lattice can stop after four.
    for (int q = 0; q < (planar ? 4 : 6); ++q) {
      const auto [a, b, c] = near[q];
      // Without this check i = -1 would land on the last cell of the row before.
      if (a < 0 || b < 0 || c < 0 || a >= n[0] || b >= n[1] || c >= n[2]) continue;
      uint8_t& kd = kind[At(a, b, c)];
      if ((kd & kKindBits) == kFluidCell) kd |= kNextToInlet;
    }
  }
}

void ReadLatticeValues(const Run& run, const CellLattice& lattice, const Variable& variable, int state,
                       std::vector<float>& out) {
  // Only Fluid positions are written below. A buffer of the right size is reused as it is, so its
  // other positions keep their NaN only if it was last filled for the same lattice.
  if (out.size() != static_cast<size_t>(lattice.CellCount()))
    out.assign(static_cast<size_t>(lattice.CellCount()), std::numeric_limits<float>::quiet_NaN());
  constexpr int64_t kStretch = 1 << 18;
  const int64_t cells = static_cast<int64_t>(lattice.fluidAt.size());
  std::vector<float> buffer(static_cast<size_t>(std::min(cells, kStretch)));
  size_t r = 0;  // the first stretch of neighbours not yet wholly copied
  for (int64_t first = 0; first < cells; first += kStretch) {
    const int64_t count = std::min(kStretch, cells - first), end = first + count;
    FetchValuesInto(run, variable, state, lattice.fluidBlock, first, count, buffer.data());
    // The buffer's cells, stretch by stretch of lattice neighbours.
    for (; r < lattice.fluidRunStart.size() && lattice.fluidRunStart[r] < end; ++r) {
      // A run may straddle buffers. One starting at 262000 with length 1000 gives 144 cells to the
      // buffer ending at 262144; the break leaves r on it, and the next buffer supplies the other
      // 856.
      const int64_t s = std::max(lattice.fluidRunStart[r], first);
      const int64_t e = std::min(lattice.fluidRunStart[r] + lattice.fluidRunLength[r], end);
      std::copy(buffer.begin() + (s - first), buffer.begin() + (e - first), out.begin() + lattice.fluidAt[s]);
      if (lattice.fluidRunStart[r] + lattice.fluidRunLength[r] > end) break;  // goes on in the next buffer
    }
  }
}

}  // namespace mfixdb::analysis
