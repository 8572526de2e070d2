#pragma once
// The points a block's cells use. The plug-in gives every block the whole
// point set of the run; a block is written and counted with only the points
// its cells use, in their original order and precision.

#include <cstdint>
#include <string>
#include <vector>

#include <vtkAbstractArray.h>
#include <vtkCellArray.h>
#include <vtkDataSet.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include "run.h"

namespace mfixdb {

// One block as it is written: the points its cells use, and its cells, in
// their order and with their types, renumbered to those points, and the
// plug-in's cell arrays of the block (I, J, K, FLAG, ...). Shares memory
// with the plug-in's grid where nothing changes.
struct BlockGeometry {
  vtkSmartPointer<vtkPoints> points;
  vtkSmartPointer<vtkCellArray> cells;
  vtkSmartPointer<vtkUnsignedCharArray> types;
  std::vector<vtkSmartPointer<vtkAbstractArray>> cellArrays;
  double pointRange[2] = {0.0, 0.0};  // of the point coordinates' L2 norm
};

// The number of points the cells of `mesh` use. Throws Failure naming
// `where` when a cell names a point the mesh does not have.
int64_t UsedPointCount(vtkDataSet* mesh, const std::string& where);

// The geometry of a plug-in's grid of plain cells as it is written. Throws
// Failure naming `where` when a cell names a point the grid does not have.
BlockGeometry CompactGeometry(vtkUnstructuredGrid* grid, const std::string& where);

// The plug-in's grid of every block, each checked to be an unstructured grid
// of plain cells (no polyhedra); throws Failure naming the block.
std::vector<vtkUnstructuredGrid*> PlainCellGrids(const Run& run);

}  // namespace mfixdb
