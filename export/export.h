#pragma once
// A run written as VTK XML for ParaView, as `mfixdb export` writes it: the
// options, and the two kinds of export. The pieces they are made of (the
// files' names, the .vtm and .pvd, a block's .vtu, the lattice and its
// .vtr/.vts) are in the other headers of this folder, for any command that
// writes such files.

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace mfixdb {

// export: a run written as VTK XML for ParaView. OUTDIR/NAME.pvd lists one
// multiblock file per time state, OUTDIR/NAME_0000.vtm, whose blocks are
// OUTDIR/NAME_0000/NAME_0000_<block>.vtu; or, with `structured`, one file
// over the run's whole lattice per time state, OUTDIR/NAME_0000.vtr (or
// .vts for a lattice that is not rectilinear). Once the new .pvd is in
// place, the state files of an earlier export that it does not list are
// removed (RemoveLeftBehind in export_files.h).
struct ExportOptions {
  std::string outdir;
  std::vector<std::string> variables;  // empty: every variable
  std::string times;                   // "FIRST:LAST" of time-state indices; empty: all
  unsigned jobs = 1;
  bool lz4 = false;
  bool quiet = false;
  bool structured = false;  // --grid structured
  // Blocks: the Walls block written (else left out); structured: Walls
  // cells not hidden.
  bool showWalls = false;
  // Structured: the cell arrays I, J, K, CellVolume and Region in every
  // file too (ParaView has the lattice's indices and measures volumes
  // itself); FLAG, vtkGhostType and the variables are always written. The
  // blocks always carry theirs.
  bool cellInfo = false;
  // Structured: every variable also at the lattice's points (the mean of
  // the Fluid cells around a point; see structured_writer.h). Not for the
  // blocks.
  bool pointData = false;
  // Only the time states OUTDIR does not hold complete are written (see
  // CompleteStates in export_files.h), then the .pvd of them all. The .pvd
  // already there stays until then; an interrupted update leaves one of the
  // states complete so far, so the next update goes on from there. An
  // OUTDIR exported with other options is refused (CheckUpdate).
  bool update = false;
};

// The blocks export: NAME_0000.vtm and a .vtu per block of every time state.
// The blocks of every chosen time state are tasks for a pool of workers; a
// time state's .vtm is written by the worker that finishes its last block,
// the .pvd last of all. Under mpirun the time states are shared between the
// ranks, and rank 0 writes the .pvd once all have written theirs. Writes the
// files and returns the path of the .pvd; throws Failure.
std::filesystem::path ExportBlocks(const Run& run, const ExportOptions& options);

// The structured export (`structured`): one .vtr or .vts over the lattice
// per time state (structured_writer.h). Writes the files and returns the
// path of the .pvd; throws Failure.
std::filesystem::path ExportStructured(const Run& run, const ExportOptions& options);

}  // namespace mfixdb
