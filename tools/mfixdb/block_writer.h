#pragma once
// One block of one time state written as a .vtu: the block's geometry and
// cell arrays, the chosen variables, and the time as field data.
//
// Threads. The plug-in's reader may not build or hand out meshes from two
// threads at once, so the meshes are fetched once, on the main thread (Run
// does that). Variable values are asked of that one database from every
// worker: its reads are positioned reads of files opened per call, with no
// state shared between calls. A database per worker would be equally correct
// but costs a full decode and a second grid per thread, which on big runs is
// gigabytes and seconds for nothing.
//
// VTK objects are never shared between threads either. Writers cache array
// ranges and bounds in the objects they write, so each worker gets its own
// grid of each block (GridView), its own objects around the same memory
// (ShallowCopy of an array of the same type shares its buffer), made before
// the workers start and reused for every time state. VTK's SMP back end,
// which the writers use (array ranges, cell types), is a singleton made on
// first use: WarmUpVtk makes that first use on the main thread.

#include <string>
#include <vector>

#include <vtkAbstractArray.h>
#include <vtkDataArray.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLWriter.h>

#include "export_files.h"
#include "outfiles.h"
#include "points.h"
#include "run.h"

namespace mfixdb {

// VTK's own error reports are many lines each, with colour codes; ours are
// one. Quiet while any instance lives, on any thread (every XML file we
// write is written under one: see WriteXmlFile).
class QuietVtk {
 public:
  QuietVtk();
  ~QuietVtk();
  QuietVtk(const QuietVtk&) = delete;
  QuietVtk& operator=(const QuietVtk&) = delete;
};

// A worker's own grid of a block, with its own VTK objects around the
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

// What a VTK XML writer's error code means, for a one-line message.
std::string WriterProblem(unsigned long code);

// Writes `data` to `path` through a file of `staging` with `writer`, as
// every export file is written: raw appended data, 64-bit headers, lz4
// compression when asked. Throws Failure.
void WriteXmlFile(vtkXMLWriter* writer, vtkDataObject* data, const StagingFolder& staging,
                  const std::filesystem::path& path, bool lz4);

// Uncompressed, the block size only sets how much goes to the file at a
// time; the default 32 KiB makes a system call per 32 KiB.
inline constexpr size_t kRawBlockSize = size_t{4} << 20;

struct BlockJob {
  const Run& run;
  const ExportNames& names;
  const StagingFolder& staging;
  const std::vector<int>& variables;  // catalog indices
  bool lz4;
};

// Writes the block written `slot`-th (job.names.blocks[slot] of the run) of
// time state `state` (-1: the mesh alone) as file number `index` at `time`,
// with a worker's grid of that block. Throws Failure.
void WriteBlock(const BlockJob& job, const BlockView& view, size_t slot, int state, int index, double time);

// Writes `grid` as the .vtu `path` through a pending file of `staging`
// (raw binary, or LZ4-compressed). Throws Failure.
void WriteGridFile(vtkUnstructuredGrid* grid, const StagingFolder& staging, const std::filesystem::path& path,
                   bool lz4);

}  // namespace mfixdb
