#pragma once
// A plane through a run's mesh and the cells it cuts, as the mesh has them:
// a Cartesian cell cut by an axis plane is a rectangle, a cylinder cut
// across its axis is a disc of annular sectors, and a plane along the axis
// cuts each cell it meets in a polygon. Then the values of those cells at a
// time state, through the database's variable requests.

#include <optional>
#include <string>
#include <vector>

#include <vtkType.h>

#include "locate.h"
#include "run.h"
#include "slice_picture.h"

namespace mfixdb {

struct SliceRequest {
  char axis = 0;  // 'x', 'y' or 'z'; 0 for the default plane
  double value = 0;
};

// "x=0.1", "y=-2", "z=3e-2"; throws Failure (bad usage).
SliceRequest ParseSlice(const std::string& text);

struct Slice {
  // The cut cells (polygons, and which are fluid, wall, inlet or outlet
  // cells), outline, extent, and the axis names with the run's unit of
  // length where it is known ("x [m]").
  pictures::SliceScene scene;
  // "z = 0.05 m" ("z = 0.05" without a unit), to a tenth of a cell, or "" for
  // the plane of a 2-D run.
  std::string description;
  // Where the plane lies on cell faces, which side's cells it shows ("on a
  // face: the cells from 0.06 to 0.07 m"), also at the end of the
  // description; else "".
  std::string face;
  SliceRequest plane;  // the plane cut (the default one chosen); axis 0 for a 2-D run's
  // The cells cut in each block (ids in the block's mesh), in the order of
  // the scene's polygons, blocks one after another.
  std::vector<std::vector<vtkIdType>> cells;
};

// Throws Failure: bad usage for a plane outside the mesh or a slice of a
// 2-D run, bad input for a mesh without the lattice's cell indices.
Slice MakeSlice(const Run& run, const SliceRequest& request);

// The cut cell whose polygon contains the point (h, v) of the slice's
// plane (on a shared edge: one of them), as its block and its id there;
// nullopt where the slice has no cell.
std::optional<CellRef> SliceCellAt(const Slice& slice, double h, double v);

// The cut cells' values of a variable at a time state, in the scene's
// order: a scalar, a vector's magnitude (component -1) or one of its
// components (0, 1, 2). Wall cells get NaN without a request. Throws
// Failure when the plug-in gives no values or too few.
std::vector<double> SliceValues(const Run& run, const Slice& slice, const Variable& variable, int component,
                                int state);

// What a picture names those values: the variable, the part of a vector
// shown, and the unit ("EP_g [-]", "Gas Velocity magnitude [m/s]").
std::string ValueLabel(const Run& run, const Variable& variable, int component);

}  // namespace mfixdb
