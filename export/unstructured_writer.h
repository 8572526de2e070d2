#pragma once
// The .vtu files of the blocks export, written directly in VTK's XML format
// for unstructured grids as VTK's XML readers read it (the arrays in the
// appended section, raw or lz4: appended_data.h), without building a VTK
// object per file.
//
// What every file of a block carries alike (the points, the cells, the cell
// arrays of the plug-in) is encoded once for the whole export: raw, the
// files take those bytes straight from the compacted geometry; lz4, they
// are compressed once. A time state's variables are streamed: read from
// the plug-in a piece of cells at a time into a buffer of the worker's,
// reused for every piece, state and block, and written (or compressed)
// piece by piece; the XML head, written first with room for what only the
// values tell (their ranges, and the offsets that follow compressed
// arrays), is written again at the end. A worker thus holds a few MiB,
// not a state's arrays, and the memory of a large export stays that of
// its geometry.

#include <cstdint>
#include <memory>
#include <vector>

#include "export_files.h"
#include "outfiles.h"
#include "points.h"
#include "run.h"

namespace mfixdb {

class UnstructuredWriter {
 public:
  // The blocks written (names.blocks) with their compacted `geometry`, one
  // per block written; the chosen `variables` (catalog indices); raw or
  // lz4; `workers` threads writing at once; `pieceCells` cells of a
  // variable read and written at a time. Everything given must outlive the
  // writer. Throws Failure.
  static constexpr int64_t kPieceCells = int64_t{1} << 20;
  UnstructuredWriter(const Run& run, const ExportNames& names, const std::vector<BlockGeometry>& geometry,
                     const StagingFolder& staging, const std::vector<int>& variables, bool lz4, unsigned workers,
                     int64_t pieceCells = kPieceCells);
  ~UnstructuredWriter();
  UnstructuredWriter(const UnstructuredWriter&) = delete;
  UnstructuredWriter& operator=(const UnstructuredWriter&) = delete;

  // Whether the writer can write this geometry (cell arrays of plain
  // numeric types); the export writes through VTK's writer otherwise.
  static bool Writes(const std::vector<BlockGeometry>& geometry);

  // The block written `slot`-th of time state `state` (-1: the mesh alone)
  // as file number `index` at `time`, by worker `worker` (below `workers`).
  // Throws Failure.
  void WriteBlock(unsigned worker, size_t slot, int state, int index, double time) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace mfixdb
