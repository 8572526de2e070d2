#pragma once
// A run's whole I x J x K lattice, in the simulator's cell order (I
// fastest), with the plug-in's blocks placed on it: what the structured
// export writes (structured_writer.h).
//
// All of it comes from the plug-in's blocks: the lattice's cell counts from
// the field data "CellCounts", its points from a block's point set (point
// (i, j, k) has id i + (nx+1)*j + (nx+1)*(ny+1)*k), and each block's cells
// placed on the lattice by their cell arrays I, J, K.
//
//   - A lattice whose points lie on axis-aligned planes (Cartesian runs,
//     planar runs) is rectilinear: one coordinate array per axis. A planar
//     run has one z coordinate, its first plane of points.
//   - Any other lattice (cylinders) keeps the plug-in's points, in double
//     precision.
//
// Cell arrays over every lattice cell, as the blocks carry them: "I", "J",
// "K" (Int32, from 1, every lattice cell), "FLAG" (Int16, the plug-in's cell
// flag; -1 in no block, which the plug-in gives no flag for; Int32 should a
// flag not fit) and "CellVolume" (Float64: the plug-in's, or for a cell of
// no block the same formula over the lattice's faces), then "Region" (Int8:
// the index of the cell's block, 0 Fluid, 1 Inlet, 2 Outlet, 3 Walls; -1 in
// no block) and "vtkGhostType" with the HIDDENCELL bit on the cells of no
// block and, unless showWalls, of the Walls block.

#include <cstdint>
#include <vector>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIntArray.h>
#include <vtkPoints.h>
#include <vtkSignedCharArray.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include "run.h"

namespace mfixdb {

// A stretch of lattice cells: `length` cells from `at` on, which are the
// cells from `cell` on of block `block`, or of no block (-1). (Not the
// decoder's mfix::CellRun, a stretch of one array's cells.)
struct LatticePiece {
  int block = -1;
  int64_t cell = 0, at = 0, length = 0;
};

struct Lattice {
  int32_t cells[3] = {0, 0, 0};   // nx, ny, nz from CellCounts
  int pointDims[3] = {0, 0, 0};   // points per axis as written (nz+1, or 1 when planar)
  bool planar = false;            // cells of the plug-in are 2-D: one plane of points
  bool rectilinear = false;       // points on axis-aligned planes
  vtkSmartPointer<vtkDoubleArray> coordinates[3];  // rectilinear
  vtkSmartPointer<vtkPoints> points;               // otherwise
  std::vector<std::vector<LatticePiece>> runs;     // per block: where its cells are
  std::vector<LatticePiece> pieces;                // every lattice cell once, in order
  vtkSmartPointer<vtkIntArray> indices[3];  // I, J, K
  vtkSmartPointer<vtkDoubleArray> volume;   // CellVolume
  vtkSmartPointer<vtkSignedCharArray> region;
  vtkSmartPointer<vtkDataArray> flag;       // Int16, or Int32 should a flag not fit
  vtkSmartPointer<vtkUnsignedCharArray> ghost;

  int64_t CellCount() const { return int64_t{cells[0]} * cells[1] * cells[2]; }
  const char* Extension() const { return rectilinear ? ".vtr" : ".vts"; }
};

// The lattice of a run, from the plug-in's blocks. Throws Failure when the
// blocks do not describe one: no cell counts, a point set of another size,
// cell indices off the lattice or two cells on one position.
Lattice LatticeOf(const Run& run, bool showWalls);

}  // namespace mfixdb
