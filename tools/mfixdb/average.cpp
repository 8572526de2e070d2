// mfixdb average: the time mean, standard deviation, minimum and maximum of
// every cell over the chosen time states, written as one multiblock with the
// export's blocks and geometry, or (--grid structured) as one file over the
// run's lattice, as the structured export writes a time state.
//
// The chosen states go in chunks of kStatesPerChunk consecutive ones. The
// workers of a process read a chunk's states in parallel and apply them to
// the chunk's per-cell statistics in time order (OrderedUpdates); the
// chunks' statistics are then merged in chunk order (Chan's update). Under
// mpirun chunk c is rank c mod N's, and rank 0 merges the others' as they
// send them. The numbers depend on the states alone, so every job count and
// every number of ranks writes the same bits. In memory: one time state's
// array per worker, the statistics of one chunk and the merged ones.
//
// What does not depend on the states is made while the workers read (the
// blocks' geometry, or the lattice and its own arrays), and the rest is
// spread over the cores: the first state of a chunk starts the chunk's
// statistics afresh (no clearing pass over memory that is not used yet),
// rank 0 merges a chunk of its own range by range as the chunk's last
// state goes by, and the output arrays are filled by every core.

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>

#include "block_writer.h"
#include "options.h"
#include "phases.h"
#include "standard_output.h"
#include "parallel.h"
#include "export_files.h"
#include "export_selection.h"
#include "lattice.h"
#include "outfiles.h"
#include "points.h"
#include "pool.h"
#include "progress.h"
#include "selection.h"
#include "series.h"
#include "statistics.h"
#include "structured_writer.h"
#include "team.h"

namespace mfixdb {

namespace fs = std::filesystem;

// What an average writes: per-cell time statistics as OUTDIR/NAME_average.vtm
// with one .vtu per block in OUTDIR/NAME_average/ (Walls left out unless
// showWalls), each with the times and indices of the states averaged as
// field data AveragedTimes and AveragedStates; or, `structured`, as one
// file over the run's lattice, OUTDIR/NAME_average.vtr (.vts for a lattice
// that is not rectilinear) with the structured export's cell arrays and
// the same field data (Walls hidden unless showWalls). The files of an
// earlier average of the other grid in OUTDIR are removed once the new
// ones are in place.
struct AverageOptions {
  std::string outdir;
  std::vector<std::string> variables;
  std::string times;
  unsigned jobs = 1;
  bool lz4 = false;
  bool quiet = false;
  bool showWalls = false;
  bool structured = false;  // --grid structured
};

namespace {

// Cells a worker updates at a time: large enough that waiting is rare, small
// enough that workers overlap.
constexpr size_t kRangeCells = size_t{1} << 16;
// Time states whose statistics are gathered before they are merged: enough
// for the workers of a machine to share, few enough merges.
constexpr size_t kStatesPerChunk = 16;

// The statistics of every variable of every block written (`blocks`, the
// run's indices): [block][variable][part], the part a scalar's one, or X,
// Y, Z and magnitude.
struct Statistics {
  std::vector<std::vector<std::vector<TimeMoments>>> moments;

  // Unset: every chunk's first state starts them (Add, fresh).
  Statistics(const Run& run, const std::vector<size_t>& blocks, const std::vector<int>& variables) {
    for (size_t b : blocks) {
      const Block& block = run.blocks()[b];
      auto& forBlock = moments.emplace_back();
      for (int v : variables) {
        auto& parts = forBlock.emplace_back();
        for (int p = 0; p < (run.variables()[v].vector ? 4 : 1); ++p)
          parts.emplace_back(static_cast<size_t>(block.cells), TimeMoments::Start::kUnset);
      }
    }
  }
  template <typename F>
  void ForEach(F f) {
    for (auto& forBlock : moments)
      for (auto& parts : forBlock)
        for (TimeMoments& m : parts) f(m);
  }
};

// Calls f(first, last) for pieces of [0, count) on up to `threads` threads
// (the one parallel loop), this one among them; f must not throw.
template <typename F>
void InParallel(size_t count, unsigned threads, const F& f) {
  // Pieces of at least this many cells: small runs are split too (the same
  // numbers either way).
  constexpr int64_t kLeast = 64;
  const int64_t n = static_cast<int64_t>(count);
  const int64_t grain = std::max<int64_t>(kLeast, (n + std::max(threads, 1u) - 1) / std::max(threads, 1u));
  mfix::ParallelFor(n, grain, [&](int64_t first, int64_t last) { f(static_cast<size_t>(first), static_cast<size_t>(last)); });
}

// Merges `later` (the statistics of the states that follow) into `s`.
void Merge(Statistics& s, const Statistics& later, unsigned threads) {
  for (size_t b = 0; b < s.moments.size(); ++b)
    for (size_t i = 0; i < s.moments[b].size(); ++i)
      for (size_t p = 0; p < s.moments[b][i].size(); ++p) {
        TimeMoments& m = s.moments[b][i][p];
        InParallel(m.cells(), threads,
                   [&](size_t first, size_t last) { m.Merge(later.moments[b][i][p], first, last); });
      }
}

constexpr Part kVectorParts[] = {Part::X, Part::Y, Part::Z, Part::Magnitude};

vtkSmartPointer<vtkFloatArray> NewArray(const std::string& name, int components, size_t cells) {
  auto a = vtkSmartPointer<vtkFloatArray>::New();
  a->SetName(name.c_str());
  a->SetNumberOfComponents(components);
  a->SetNumberOfTuples(static_cast<vtkIdType>(cells));
  return a;
}

// The names and components of one variable's statistic arrays: a scalar's
// mean, std, min and max; a vector's mean and std of its components and the
// mean of its magnitude.
std::vector<std::pair<std::string, int>> StatisticNames(const std::string& name, bool vector) {
  if (!vector) return {{name + "_mean", 1}, {name + "_std", 1}, {name + "_min", 1}, {name + "_max", 1}};
  return {{name + "_mean", 3}, {name + "_std", 3}, {name + "_magnitude_mean", 1}};
}

// Cells [first, last) of a variable's statistics (`parts`, one or four) as
// floats, as the values are, into the arrays of StatisticNames from `at`
// on; NaN throughout when `parts` is null (cells of no block).
void PutStatistics(const std::vector<TimeMoments>* parts, size_t first, size_t last, float* const* out, size_t at,
                   bool vector) {
  const size_t n = last - first;
  if (parts == nullptr) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int a = 0; a < (vector ? 3 : 4); ++a)
      std::fill(out[a] + (vector && a < 2 ? 3 : 1) * at, out[a] + (vector && a < 2 ? 3 : 1) * (at + n), nan);
    return;
  }
  if (!vector) {
    const TimeMoments& m = parts->front();
    for (size_t c = first, o = at; c < last; ++c, ++o) {
      out[0][o] = static_cast<float>(m.Mean(c));
      out[1][o] = static_cast<float>(m.Std(c));
      out[2][o] = static_cast<float>(m.Min(c));
      out[3][o] = static_cast<float>(m.Max(c));
    }
    return;
  }
  for (size_t c = first, o = at; c < last; ++c, ++o) {
    for (size_t p = 0; p < 3; ++p) {
      out[0][3 * o + p] = static_cast<float>((*parts)[p].Mean(c));
      out[1][3 * o + p] = static_cast<float>((*parts)[p].Std(c));
    }
    out[2][o] = static_cast<float>((*parts)[3].Mean(c));
  }
}

// The arrays of one variable's statistics over a block, float as the values
// are, filled by `threads` threads.
std::vector<vtkSmartPointer<vtkFloatArray>> StatisticArrays(const Variable& var, const std::vector<TimeMoments>& parts,
                                                            unsigned threads) {
  const size_t cells = parts.front().cells();
  std::vector<vtkSmartPointer<vtkFloatArray>> arrays;
  std::vector<float*> out;
  for (const auto& [name, components] : StatisticNames(var.name, var.vector)) {
    arrays.push_back(NewArray(name, components, cells));
    out.push_back(arrays.back()->GetPointer(0));
  }
  InParallel(cells, threads,
             [&](size_t first, size_t last) { PutStatistics(&parts, first, last, out.data(), first, var.vector); });
  return arrays;
}

// The geometry of every block written (`blocks`, the run's indices).
std::vector<BlockGeometry> Geometry(const Run& run, const std::vector<size_t>& blocks) {
  const std::vector<vtkUnstructuredGrid*> grids = PlainCellGrids(run);
  std::vector<BlockGeometry> geometry;
  for (size_t b : blocks)
    geometry.push_back(CompactGeometry(grids[b], run.path() + ": block " + run.blocks()[b].name));
  return geometry;
}

// The times and indices of the states averaged, as field data of every
// block written.
void AddAveragedStates(const Run& run, const std::vector<int>& states, vtkFieldData* fieldData) {
  auto times = vtkSmartPointer<vtkDoubleArray>::New();
  times->SetName("AveragedTimes");
  auto indices = vtkSmartPointer<vtkIntArray>::New();
  indices->SetName("AveragedStates");
  for (int s : states) {
    times->InsertNextValue(StateTime(run, s));
    indices->InsertNextValue(s);
  }
  fieldData->AddArray(times);
  fieldData->AddArray(indices);
}

// The lattice of a structured average, and the writer of its file (which
// encodes the lattice's own arrays once made).
struct LatticeSide {
  Lattice lattice;
  std::vector<int> noVariables;
  std::unique_ptr<StructuredWriter> writer;
};

std::unique_ptr<LatticeSide> MakeLatticeSide(const Run& run, const ExportNames& names, const StagingFolder& staging,
                                             bool showWalls, bool lz4) {
  auto side = std::make_unique<LatticeSide>();
  side->lattice = LatticeOf(run, showWalls);
  side->writer = std::make_unique<StructuredWriter>(run, side->lattice, names, staging, side->noVariables, lz4, 1);
  return side;
}

// The structured average's file: the statistics of `total` (over every
// block of the run, `names.blocks`) placed on the lattice, NaN in cells of
// no block; its arrays filled by `threads` threads.
void WriteLatticeAverage(const Run& run, const ExportNames& names, const LatticeSide& side,
                         const std::vector<int>& variables, const std::vector<int>& states, const Statistics& total,
                         unsigned threads, const fs::path& path) {
  const Lattice& lattice = side.lattice;
  const size_t cells = static_cast<size_t>(lattice.CellCount());
  std::vector<int> slot(run.blocks().size(), -1);  // a run block's place among those averaged
  for (size_t b = 0; b < names.blocks.size(); ++b) slot[names.blocks[b]] = static_cast<int>(b);

  // new float[]: the pages are first touched by the threads that fill them.
  std::vector<std::unique_ptr<float[]>> storage;
  std::vector<LatticeCellArray> arrays;
  std::vector<std::vector<float*>> out(variables.size());
  for (size_t i = 0; i < variables.size(); ++i) {
    const Variable& var = run.variables()[variables[i]];
    for (const auto& [name, components] : StatisticNames(var.name, var.vector)) {
      storage.emplace_back(new float[cells * static_cast<size_t>(components)]);
      out[i].push_back(storage.back().get());
      arrays.push_back({name, components, storage.back().get()});
    }
  }
  // Lattice cells in pieces; a piece is a stretch of one block's cells or
  // of no block's (lattice.pieces, in order).
  const std::vector<LatticePiece>& pieces = lattice.pieces;
  InParallel(cells, threads, [&](size_t from, size_t to) {
    auto piece = std::upper_bound(pieces.begin(), pieces.end(), static_cast<int64_t>(from),
                                  [](int64_t at, const LatticePiece& p) { return at < p.at; });
    if (piece != pieces.begin()) --piece;
    for (; piece != pieces.end() && static_cast<size_t>(piece->at) < to; ++piece) {
      const size_t first = std::max<size_t>(from, static_cast<size_t>(piece->at));
      const size_t last = std::min<size_t>(to, static_cast<size_t>(piece->at + piece->length));
      if (first >= last) continue;
      const int b = piece->block < 0 ? -1 : slot[static_cast<size_t>(piece->block)];
      const size_t cell = static_cast<size_t>(piece->cell) + (first - static_cast<size_t>(piece->at));
      for (size_t i = 0; i < variables.size(); ++i)
        PutStatistics(b < 0 ? nullptr : &total.moments[static_cast<size_t>(b)][i], cell, cell + (last - first),
                      out[i].data(), first, run.variables()[variables[i]].vector);
    }
  });

  LatticeFieldArray times{"AveragedTimes", {}, {}}, indices{"AveragedStates", {}, {}};
  for (int s : states) {
    times.doubles.push_back(StateTime(run, s));
    indices.ints.push_back(s);
  }
  side.writer->WriteFile(path, {times, indices}, arrays);
}

// Sends (rank != 0) or receives (rank 0) the statistics of one chunk: a
// status word (1: done, 0: failed), then, when done, every array.
void SendChunk(Team& team, Statistics& s, bool done) {
  const int32_t status = done ? 1 : 0;
  team.SendToRankZero(&status, sizeof status);
  if (done)
    s.ForEach([&](TimeMoments& m) {
      for (auto [data, bytes] : m.Buffers()) team.SendToRankZero(data, bytes);
    });
}
bool ReceiveChunk(Team& team, int rank, Statistics& s) {
  int32_t status = 0;
  team.ReceiveFrom(rank, &status, sizeof status);
  if (status == 1)
    s.ForEach([&](TimeMoments& m) {
      for (auto [data, bytes] : m.Buffers()) team.ReceiveFrom(rank, data, bytes);
    });
  return status == 1;
}

}  // namespace

// Returns the path of the .vtm, .vtr or .vts (empty on ranks other than 0);
// throws Failure.
fs::path Average(const Run& run, const AverageOptions& options) {
  const std::string command = "mfixdb average";
  const std::vector<int> variables = SelectVariables(run, options.variables, command);
  std::vector<int> states = SelectStates(options.times, run.timestepCount(), command);
  if (states.front() < 0) throw Failure(kBadUsage, command + ": " + run.path() + " has no time states");
  Team& team = Team::Get();
  const bool writer = team.rank() == 0;
  const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(options.jobs, 1, std::min(states.size(), kStatesPerChunk)));
  const unsigned cores = std::max(1u, options.jobs);  // for the fixed part: every core asked for
  const bool structured = options.structured;

  // Structured: the statistics of every block, as the structured export
  // puts every block's values on the lattice (Walls hidden unless
  // showWalls).
  ExportNames names(fs::path(options.outdir), run, structured || options.showWalls);
  names.stem += "_average";
  names.digits = 0;
  const size_t blockCount = names.blocks.size();
  std::optional<StagingFolder> staging;
  if (writer) {
    MakeOutputFolder(names.outdir, options.outdir);
    staging.emplace(names.outdir);
  }
  // The geometry or the lattice is made while the workers read, when there
  // are several.
  WarmUpVtk();
  const std::launch launch = jobs > 1 ? std::launch::async : std::launch::deferred;
  std::future<std::vector<BlockGeometry>> geometry;
  std::future<std::unique_ptr<LatticeSide>> latticeSide;
  if (writer && structured)
    latticeSide = std::async(launch, [&] { return MakeLatticeSide(run, names, *staging, options.showWalls, options.lz4); });
  else if (writer)
    geometry = std::async(launch, [&] { return Geometry(run, names.blocks); });
  Statistics total(run, names.blocks, variables), chunk(run, names.blocks, variables);
  team.Join();  // every rank is ready to share the chunks
  // Only the states every rank has (all, unless the run grew between the
  // ranks' openings): a chunk some rank lacks would be waited for forever.
  states.resize(team.Least(states.size()));

  const size_t chunks = (states.size() + kStatesPerChunk - 1) / kStatesPerChunk;
  size_t mine = 0;
  for (size_t c = 0; c < chunks; ++c)
    if (team.Mine(c)) mine += std::min(kStatesPerChunk, states.size() - c * kStatesPerChunk);
  const std::string label = fs::path(run.path()).filename().string();
  Progress progress(label, "time states", static_cast<int64_t>(mine), options.quiet || !writer);

  bool merged = false;   // total holds the chunks so far
  std::optional<Failure> failure;  // this rank's first
  bool othersFailed = false;
  int64_t done = 0;
  // Each worker reads a state's values into memory of its own, reused for
  // every state: fresh memory costs page faults and zeroing on every state.
  std::vector<std::vector<float>> buffers(jobs);
  for (size_t c = 0; c < chunks; ++c) {
    const size_t first = c * kStatesPerChunk, count = std::min(kStatesPerChunk, states.size() - first);
    // Rank 0 merges a later chunk of its own as the chunk's last state
    // goes by, range by range.
    const bool mergeAlong = writer && merged && !othersFailed;
    if (!team.Mine(c)) {
      // Rank 0 merges every chunk in order; the others send theirs.
      if (writer && !ReceiveChunk(team, static_cast<int>(c % static_cast<size_t>(team.size())), chunk))
        othersFailed = true;
    } else if (!failure) {
      try {
        std::vector<std::vector<std::unique_ptr<OrderedUpdates>>> updates(blockCount);
        for (size_t b = 0; b < blockCount; ++b)
          for (size_t i = 0; i < variables.size(); ++i)
            updates[b].push_back(
                std::make_unique<OrderedUpdates>(static_cast<size_t>(run.blocks()[names.blocks[b]].cells), kRangeCells));
        std::mutex failureMutex;
        std::optional<Failure> first_failure;  // the first, not a waiting worker's abort
        PoolOutcome outcome;
        try {
          outcome = RunTasks(
              count, jobs,
              [&](unsigned w, size_t slot) -> int64_t {
                try {
                  const bool fresh = slot == 0, last = slot + 1 == count;
                  for (size_t b = 0; b < blockCount; ++b)
                    for (size_t i = 0; i < variables.size(); ++i) {
                      const Variable& var = run.variables()[variables[i]];
                      const int64_t cells = run.blocks()[names.blocks[b]].cells;
                      std::vector<float>& buffer = buffers[w];
                      const auto size = static_cast<size_t>(cells * (var.vector ? 3 : 1));
                      if (buffer.size() < size) buffer.resize(size);
                      FetchValuesInto(run, var, states[first + slot], names.blocks[b], 0, cells, buffer.data());
                      const float* data = buffer.data();
                      std::vector<TimeMoments>& parts = chunk.moments[b][i];
                      updates[b][i]->Apply(slot, [&](size_t from, size_t to) {
                        if (!var.vector)
                          parts.front().Add(data, from, to, Part::Scalar, fresh);
                        else
                          for (int p = 0; p < 4; ++p) parts[p].Add(data, from, to, kVectorParts[p], fresh);
                        if (mergeAlong && last)
                          for (size_t p = 0; p < parts.size(); ++p) total.moments[b][i][p].Merge(parts[p], from, to);
                      });
                    }
                } catch (const Failure& f) {
                  {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    if (!first_failure && *f.what() != '\0') first_failure = f;
                  }
                  for (auto& forBlock : updates)
                    for (auto& u : forBlock) u->Abort();
                  throw;
                }
                return 1;
              },
              progress, run.path());
        } catch (const Failure&) {
          if (first_failure) throw *first_failure;
          throw;
        }
        done += outcome.done;
        progress.AddFinished(outcome.done);
        if (outcome.interrupted)
          throw Failure(kInterrupted, run.path() + ": average interrupted after " + std::to_string(done) +
                                          " time states; nothing was written");
      } catch (const Failure& f) {
        failure = f;
      } catch (const std::exception& e) {
        failure = Failure(kBadInput, run.path() + ": " + e.what());
      }
      if (!writer) SendChunk(team, chunk, !failure);
    } else if (!writer) {
      SendChunk(team, chunk, false);
    }
    if (writer && !failure && !othersFailed) {
      if (!merged)
        std::swap(total, chunk);
      else if (!(mergeAlong && team.Mine(c)))
        Merge(total, chunk, cores);
      merged = true;
    }
  }
  if (failure || othersFailed || !writer) progress.Finish(0, "");
  if (failure) throw *failure;
  // Another rank failed: it says why at the next meeting.
  if (!writer || othersFailed) return {};

  // An earlier average's files of the other grid go once the new ones are
  // in place; of the blocks' own .vtm, see below.
  const std::string vtm = names.stem + ".vtm", vtr = names.stem + ".vtr", vts = names.stem + ".vts";
  std::string file, shape;
  if (structured) {
    const std::unique_ptr<LatticeSide> side = latticeSide.get();
    const Lattice& lattice = side->lattice;
    file = names.stem + lattice.Extension();
    WriteLatticeAverage(run, names, *side, variables, states, total, cores, names.outdir / file);
    RemoveLeftBehind(names, {vtm, vtr, vts}, {file});
    const bool anyWalls = std::any_of(run.blocks().begin(), run.blocks().end(),
                                      [](const Block& block) { return block.name == kWallsBlock; });
    shape = "lattice " + std::to_string(lattice.cells[0]) + " x " + std::to_string(lattice.cells[1]) + " x " +
            std::to_string(lattice.cells[2]) +
            (anyWalls && !options.showWalls ? "; Walls hidden, --show-walls shows them" : "");
  } else {
    // An earlier average's .vtm would describe a mix of its blocks and ours
    // as soon as the first is replaced: it goes first, the new one comes
    // last, and then the block files of the earlier one that it does not
    // name, and an earlier structured average's file.
    const std::vector<BlockGeometry> blocks = geometry.get();
    const bool earlier = fs::is_regular_file(fs::symlink_status(names.MultiBlockFile(0)));
    RemoveFile(names.MultiBlockFile(0));
    MakeSubfolder(names.StateFolder(0));
    for (size_t b = 0; b < blockCount; ++b) {
      const BlockView view = GridView(blocks[b]);
      vtkCellData* cellData = view.grid->GetCellData();
      for (const auto& array : view.cellArrays) cellData->AddArray(array);
      for (size_t i = 0; i < variables.size(); ++i)
        for (const auto& array : StatisticArrays(run.variables()[variables[i]], total.moments[b][i], cores))
          cellData->AddArray(array);
      AddAveragedStates(run, states, view.grid->GetFieldData());
      WriteGridFile(view.grid, *staging, names.BlockFile(0, b), options.lz4);
    }
    WriteMultiBlock(*staging, names, 0);
    file = vtm;
    std::set<std::string> before = {vtr, vts};
    if (earlier) before.insert(vtm);
    RemoveLeftBehind(names, before, {file});
    shape = std::to_string(blockCount) + " blocks" + WallsNote(names);
  }

  char span[96];
  if (states.size() == 1)
    std::snprintf(span, sizeof span, "t = %g s", StateTime(run, states.front()));
  else
    std::snprintf(span, sizeof span, "t = %g to %g s", StateTime(run, states.front()), StateTime(run, states.back()));
  char summary[384];
  std::snprintf(summary, sizeof summary, "%s: mean of %zu time state%s, %s (%zu variable%s, %s) in %s", label.c_str(),
                states.size(), states.size() == 1 ? "" : "s", span, variables.size(),
                variables.size() == 1 ? "" : "s", shape.c_str(), Duration(progress.ElapsedSeconds()).c_str());
  progress.Finish(0, summary);
  return fs::absolute(names.outdir / file).lexically_normal();
}

namespace cli {

Command AddAverage(CLI::App& app) {
  struct Options {
    std::string run;
    AverageOptions o;
    std::string grid = "blocks";
  };
  const auto o = std::make_shared<Options>();
  auto* c = app.add_subcommand(
      "average", "per-cell time mean, standard deviation, min and max, as OUTDIR/NAME_average.vtm (or, --grid "
      "structured, .vtr/.vts) for ParaView");
  AddRun(c, o->run);
  c->add_option("OUTDIR", o->o.outdir, "the folder to write to; made if missing")->required()->type_name("");
  AddVariables(c, o->o.variables, kVariablesHelp);
  AddTimes(c, o->o.times);
  c->add_option("--grid", o->grid,
                "blocks: OUTDIR/NAME_average.vtm of the plug-in's blocks as unstructured grids, each a .vtu in "
                "OUTDIR/NAME_average/; structured: one file over the run's whole I x J x K lattice, "
                "OUTDIR/NAME_average.vtr (Cartesian and planar runs) or .vts (cylinders), with the cell arrays "
                "of export --grid structured (I, J, K, FLAG, CellVolume, Region, vtkGhostType hiding Walls and "
                "cells of no block; statistics NaN there)")
      ->type_name("KIND")
      ->check(CLI::IsMember({"blocks", "structured"}))
      ->capture_default_str();
  c->add_flag("--show-walls", o->o.showWalls,
              "write the Walls block too (its statistics are NaN; in a 3-D run it hides the rest in "
              "ParaView); with --grid structured: Walls cells not hidden");
  AddJobs(c, o->o.jobs, "threads reading time states");
  AddQuiet(c, o->o.quiet);
  c->footer(
      "Arrays per variable: NAME_mean, NAME_std, NAME_min, NAME_max (float); a vector gets NAME_mean and NAME_std of "
      "its components and NAME_magnitude_mean. The standard deviation is over n (0 for one state). NaN values are left "
      "out of a cell's statistics; a cell with no finite value is NaN. Every job count writes the same bits.\n"
      "Every block carries the states averaged as field data: AveragedTimes (Float64) and AveragedStates (Int32, "
      "indices from 0).\n"
      "The blocks are in OUTDIR/NAME_average/, written under hidden names and renamed when complete; the .vtm comes "
      "last. Once the new files are in place, an earlier average's files of the other grid are removed. Standard "
      "output gets the path of the .vtm (or .vtr, .vts).");
  Command command;
  command.app = c;
  command.everyRank = true;
  command.jobs = &o->o.jobs;
  command.before = [o] {
    ResolveRun(o->run);
    o->o.structured = o->grid == "structured";
    return false;
  };
  command.run = [o](const Plugin& plugin) {
    const Run run(plugin, o->run);
    MarkPhase("open");
    const auto average = Average(run, o->o);  // empty on ranks other than 0
    if (!average.empty()) PrintOut("%s\n", average.c_str());
  };
  return command;
}

}  // namespace cli

}  // namespace mfixdb
