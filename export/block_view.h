#pragma once
// A block's grid around the memory of its compacted geometry (points.h):
// VTK objects of its own over shared buffers, for a worker of an export or
// for a block handed to Python.
//
// VTK objects are never shared between threads. Writers cache array
// ranges and bounds in the objects they write, so each worker gets its own
// grid of each block (GridView), its own objects around the same memory
// (ShallowCopy of an array of the same type shares its buffer), made before
// the workers start and reused for every time state. VTK's SMP back end,
// which the writers use (array ranges, cell types), is a singleton made on
// first use: WarmUpVtk makes that first use on the main thread.

#include <vector>

#include <vtkAbstractArray.h>
#include <vtkDataArray.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "points.h"

namespace mfixdb {

// A grid of a block (a worker's own, or one handed to Python), with its own VTK objects around the
// memory of `geometry`, and its own objects around the plug-in's cell
// arrays of the block, which every file of the block carries.
struct BlockView {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  std::vector<vtkSmartPointer<vtkAbstractArray>> cellArrays;
};
BlockView GridView(const BlockGeometry& geometry);

// Makes VTK's shared state on the calling thread, before workers start.
void WarmUpVtk();

// A new array of the same type around the buffer of `source`.
vtkSmartPointer<vtkDataArray> ShareBuffer(vtkDataArray* source);

// The same for any array: a data array shares its buffer; any other kind
// is copied.
vtkSmartPointer<vtkAbstractArray> ShareArray(vtkAbstractArray* source);

}  // namespace mfixdb
