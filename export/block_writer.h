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
// gigabytes and seconds for nothing. VTK objects are never shared between
// threads: each worker writes through its own grid of a block (block_view.h).

#include <string>
#include <vector>

#include <vtkAbstractArray.h>
#include <vtkDataArray.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLWriter.h>

#include "block_view.h"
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
