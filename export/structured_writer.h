#pragma once
// The files of the structured export: a time state over a run's whole
// lattice (lattice.h) as one file, NAME_0000.vtr for a rectilinear lattice
// (a vtkRectilinearGrid; a planar run's is a 2-D grid of one z coordinate,
// which VTK and ParaView treat as a plane), NAME_0000.vts otherwise (a
// vtkStructuredGrid, with the plug-in's points in double precision).
//
// Cell arrays: the lattice's own arrays (FLAG and vtkGhostType; with
// `cellInfo` also I, J, K, CellVolume and Region), then every chosen variable over every lattice cell (a cell of the
// Fluid, Inlet or Outlet block carries the value the plug-in gives it;
// Walls cells, as the plug-in gives them, and cells of no block are NaN).
// The time is the field value "TimeValue". With `pointData` every variable
// is also a point array of its name: at each lattice point the mean of the
// Fluid cells around it that have a value, or where none touches it, of
// the Inlet and Outlet cells around it (NaN where neither is), so that
// contours and stream lines need no filter that spreads Walls' NaN and the
// inlets' stored values into the fluid's points.
//
// The files are VTK's XML format for structured data sets (RectilinearGrid,
// StructuredGrid) as VTK's XML readers read it, written here directly: the
// XML head, then every array in the appended section, raw binary with a
// 64-bit byte count before each array, or with lz4 in VTK's block layout (a
// header of the block count, the uncompressed block size, the size of a
// shorter last block or 0, and each block's compressed size; then the
// blocks). The arrays that are the same in every time state (the geometry,
// I, J, K, FLAG, CellVolume, Region, vtkGhostType) are encoded once for
// the whole export. A file is written with writev(): its head, those bytes,
// the state's own arrays (raw, straight from the plug-in's arrays, in the
// lattice's pieces) and the tail, in as few calls as the kernel's limit on
// pieces per call allows (about 80 for a 200^3 lattice).
//
// Besides time states, the writer writes one file of other arrays over the
// lattice (WriteFile, what `mfixdb average --grid structured` writes): the
// same head, the lattice's own arrays, then those arrays.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export_files.h"
#include "lattice.h"
#include "outfiles.h"
#include "run.h"

namespace mfixdb {

// Arrays of a lattice file that is not a time state (StructuredWriter::
// WriteFile): field data of Float64 values (`ints` empty) or Int32 values,
// and float cell arrays of every lattice cell in the lattice's order, which
// must outlive the call.
struct LatticeFieldArray {
  std::string name;
  std::vector<double> doubles;
  std::vector<int> ints;
};
struct LatticeCellArray {
  std::string name;
  int components = 1;
  const float* values = nullptr;
};

// Writes the time states of a run over `lattice` as files of `names` in
// OUTDIR, through pending files of `staging`, with the chosen `variables`
// (catalog indices), raw or lz4-compressed, from `workers` threads at
// once: each with its own arrays, reused for every time state it writes.
// Everything given must outlive the writer. Throws Failure.
class StructuredWriter {
 public:
  StructuredWriter(const Run& run, const Lattice& lattice, const ExportNames& names, const StagingFolder& staging,
                   const std::vector<int>& variables, bool lz4, unsigned workers, bool cellInfo = true,
                   bool pointData = false);
  ~StructuredWriter();
  StructuredWriter(const StructuredWriter&) = delete;
  StructuredWriter& operator=(const StructuredWriter&) = delete;

  // Time state `state` (-1: the lattice alone) as file number `index` at
  // `time`, by worker `worker` (below `workers`). Throws Failure.
  void WriteState(unsigned worker, int state, int index, double time) const;
  // The file `path` (committed through the staging folder) over the
  // lattice: field data `fields`, the lattice's own cell arrays, then
  // `cells`. Throws Failure.
  void WriteFile(const std::filesystem::path& path, const std::vector<LatticeFieldArray>& fields,
                 const std::vector<LatticeCellArray>& cells) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace mfixdb
