/*
 * Gives a caller VTK objects of its own over arrays that already exist, so that what a writer
 * caches in them stays out of the source objects. GridView builds points, cells and types from one
 * block's geometry through ShareBuffer, then passes the block's cell arrays through ShareArray.
 * Data arrays share their memory; other kinds are copied.
 */
#include "block_view.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

namespace mfixdb {

vtkSmartPointer<vtkDataArray> ShareBuffer(vtkDataArray* source) {
  auto copy = vtkSmartPointer<vtkDataArray>::Take(source->NewInstance());
  copy->ShallowCopy(source);
  return copy;
}

vtkSmartPointer<vtkAbstractArray> ShareArray(vtkAbstractArray* source) {
  if (auto* data = vtkDataArray::SafeDownCast(source)) return ShareBuffer(data);
  auto copy = vtkSmartPointer<vtkAbstractArray>::Take(source->NewInstance());
  copy->DeepCopy(source);
  return copy;
}

BlockView GridView(const BlockGeometry& geometry) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataType(geometry.points->GetDataType());
  points->SetData(ShareBuffer(geometry.points->GetData()));
  // The range the writer puts in the file, known already; cached in every
  // view alike, so that every file says the same whichever worker wrote it.
  points->GetData()->GetInformation()->Set(vtkDataArray::L2_NORM_RANGE(), geometry.pointRange, 2);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(ShareBuffer(geometry.cells->GetOffsetsArray()), ShareBuffer(geometry.cells->GetConnectivityArray()));
  auto types = vtkSmartPointer<vtkUnsignedCharArray>::New();
  // The type is known here, so the array is shared without NewInstance.
  types->ShallowCopy(geometry.types);
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(points);
  grid->SetCells(types, cells);
  // The cell arrays stay beside the grid, not in its cell data: WriteBlock empties that data
  // around every file.
  BlockView view{grid, {}};
  for (const auto& array : geometry.cellArrays) view.cellArrays.push_back(ShareArray(array));
  return view;
}

void WarmUpVtk() {
  auto warmUp = vtkSmartPointer<vtkFloatArray>::New();
  warmUp->SetNumberOfValues(2);
  // Filled first, since GetRange reads both values.
  warmUp->FillValue(0.0f);
  double range[2];
  warmUp->GetRange(range);
}

}  // namespace mfixdb
