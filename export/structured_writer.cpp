#include "structured_writer.h"

#include <sys/uio.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <vtkDataSetAttributes.h>
#include <vtkFloatArray.h>
#include <vtkLZ4DataCompressor.h>
#include <vtkNew.h>
#include <vtkShortArray.h>
#include <vtkType.h>

#include "appended_data.h"
#include "failure.h"
#include "outfiles.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// What every file of the export carries alike, encoded once.
struct Constants {
  std::vector<AppendedArray> cellArrays;  // (I, J, K,) FLAG, (CellVolume, Region,) vtkGhostType
  std::vector<AppendedArray> geometry;    // the coordinates, or the points
};

Constants ConstantsOf(const Lattice& lattice, bool lz4, bool cellInfo) {
  Constants constants;
  const int64_t cells = lattice.CellCount();
  if (cellInfo)
    for (const auto& index : lattice.indices)
      constants.cellArrays.push_back(EncodeArray(index->GetName(), index->GetPointer(0), cells, 1, lz4));
  if (auto* narrow = vtkShortArray::SafeDownCast(lattice.flag))
    constants.cellArrays.push_back(EncodeArray("FLAG", narrow->GetPointer(0), cells, 1, lz4));
  else
    constants.cellArrays.push_back(EncodeArray("FLAG", vtkIntArray::SafeDownCast(lattice.flag)->GetPointer(0), cells, 1, lz4));
  if (cellInfo) {
    constants.cellArrays.push_back(EncodeArray("CellVolume", lattice.volume->GetPointer(0), cells, 1, lz4));
    constants.cellArrays.push_back(EncodeArray("Region", lattice.region->GetPointer(0), cells, 1, lz4));
  }
  constants.cellArrays.push_back(
      EncodeArray(vtkDataSetAttributes::GhostArrayName(), lattice.ghost->GetPointer(0), cells, 1, lz4));
  if (lattice.rectilinear) {
    for (int a = 0; a < 3; ++a)
      constants.geometry.push_back(EncodeArray(lattice.coordinates[a]->GetName(),
                                               lattice.coordinates[a]->GetPointer(0), lattice.pointDims[a], 1, lz4));
  } else {
    auto* points = vtkDoubleArray::SafeDownCast(lattice.points->GetData());
    constants.geometry.push_back(
        EncodeArray("Points", points->GetPointer(0), points->GetNumberOfTuples(), 3, lz4));
  }
  return constants;
}

// A worker's lattice arrays, one per chosen variable, reused for every
// time state (where the values are put together, see WriteState): cells
// of no block stay NaN, every block cell is written.
struct WorkerArrays {
  std::vector<std::vector<float>> values;
  std::vector<std::vector<float>> points;  // with point data: each variable at the lattice's points
  // The blocks' values as the plug-in gives them, [variable][block], also
  // reused: fresh memory for every state costs page faults and zeroing.
  std::vector<std::vector<std::vector<float>>> blocks;
};

struct StateJob {
  const Run& run;
  const Lattice& lattice;
  const Constants& constants;
  const ExportNames& names;
  const StagingFolder& staging;
  const std::vector<int>& variables;
  bool lz4;
  const float* nan;  // NaN for the longest run of cells of no block, 3 components
  bool piecewise;    // raw values written in the lattice's pieces
  // With point data: what each lattice cell is, for the means at its
  // points: 0 a Fluid cell, 1 an Inlet or Outlet cell, -1 neither.
  std::vector<signed char> meanKinds;
};

fs::path StateFile(const ExportNames& names, const Lattice& lattice, int index) {
  return names.outdir / (names.StateName(index) + lattice.Extension());
}

// Variable `var` of every block at time state `state`, as the plug-in
// gives it, in `buffers` (one per block, grown as needed), and the range of
// the values (of the norms for a vector) over the block cells.
std::vector<const float*> FetchAll(const StateJob& job, const Variable& var, int state,
                                   std::vector<std::vector<float>>& buffers, Range& range) {
  std::vector<const float*> blocks;
  buffers.resize(job.run.blocks().size());
  for (size_t b = 0; b < job.run.blocks().size(); ++b) {
    const int64_t cells = job.run.blocks()[b].cells;
    const auto size = static_cast<size_t>(cells * (var.vector ? 3 : 1));
    if (buffers[b].size() < size) buffers[b].resize(size);
    float* src = buffers[b].data();
    FetchValuesInto(job.run, var, state, b, 0, cells, src);
    const Range block = var.vector ? RangeOf(src, static_cast<size_t>(cells), 3)
                                   : FloatRange(src, static_cast<size_t>(cells));
    if (block.low <= block.high) range.Add(block);
    blocks.push_back(src);
  }
  return blocks;
}

// The blocks' values over the whole lattice in `dst` (cells of no block
// stay as they are, NaN): copied run by run.
void Scatter(const Lattice& lattice, const std::vector<const float*>& blocks, int components, float* dst) {
  for (size_t b = 0; b < blocks.size(); ++b) {
    const float* src = blocks[b];
    for (const LatticePiece& r : lattice.runs[b])
      std::memcpy(dst + components * r.at, src + components * r.cell,
                  static_cast<size_t>(components * r.length) * sizeof(float));
  }
}

// The blocks' values over the whole lattice as pieces of the blocks'
// own arrays, in lattice order, and of `nan` for cells of no block.
std::vector<iovec> PiecesOf(const Lattice& lattice, const std::vector<const float*>& blocks, int components,
                            const float* nan) {
  std::vector<iovec> pieces;
  pieces.reserve(lattice.pieces.size());
  const size_t cell = static_cast<size_t>(components) * sizeof(float);
  for (const LatticePiece& piece : lattice.pieces) {
    const float* from = piece.block < 0 ? nan : blocks[static_cast<size_t>(piece.block)] + components * piece.cell;
    pieces.push_back({const_cast<float*>(from), cell * static_cast<size_t>(piece.length)});
  }
  return pieces;
}

// A variable at the lattice's points from its values over the lattice's
// cells (`cells`, lattice order): at each point the mean of the Fluid cells
// around it whose values are numbers, or, where it touches none, of such
// Inlet and Outlet cells; NaN where there are neither. A planar lattice's
// points have the four cells of their plane around them.
void PointValues(const StateJob& job, const float* cells, int components, std::vector<float>& out) {
  const Lattice& l = job.lattice;
  const int64_t nx = l.cells[0], ny = l.cells[1], nz = l.cells[2];
  const int64_t px = l.pointDims[0], py = l.pointDims[1], pz = l.pointDims[2];
  out.resize(static_cast<size_t>(px * py * pz * components));
  const signed char* kind = job.meanKinds.data();
  float* to = out.data();
  for (int64_t k = 0; k < pz; ++k)
    for (int64_t j = 0; j < py; ++j)
      for (int64_t i = 0; i < px; ++i, to += components) {
        double sum[2][3] = {{0, 0, 0}, {0, 0, 0}};
        int count[2] = {0, 0};
        for (int64_t kk = pz == 1 ? 0 : k - 1; kk <= k; ++kk) {
          if (kk < 0 || kk >= nz) continue;
          for (int64_t jj = j - 1; jj <= j; ++jj) {
            if (jj < 0 || jj >= ny) continue;
            for (int64_t ii = i - 1; ii <= i; ++ii) {
              if (ii < 0 || ii >= nx) continue;
              const int64_t at = ii + nx * (jj + ny * kk);
              const int which = kind[at];
              if (which < 0) continue;
              const float* v = cells + components * at;
              bool finite = true;
              for (int m = 0; m < components; ++m) finite = finite && std::isfinite(v[m]);
              if (!finite) continue;
              for (int m = 0; m < components; ++m) sum[which][m] += v[m];
              ++count[which];
            }
          }
        }
        const int which = count[0] > 0 ? 0 : 1;
        for (int m = 0; m < components; ++m)
          to[m] = count[which] > 0 ? static_cast<float>(sum[which][m] / count[which])
                                   : std::numeric_limits<float>::quiet_NaN();
      }
}

void WriteFile(const StagingFolder& staging, const fs::path& path, const std::string& head,
               const std::vector<const AppendedArray*>& arrays, const std::string& tail) {
  std::vector<iovec> pieces;
  pieces.reserve(2 + 2 * arrays.size());
  auto add = [&](const void* data, size_t size) {
    if (size > 0) pieces.push_back({const_cast<void*>(data), size});
  };
  add(head.data(), head.size());
  for (const AppendedArray* array : arrays) array->AddTo(pieces);
  add(tail.data(), tail.size());

  PendingFile file(staging, path);
  AppendedFile out(file.temp(), path);
  out.Write(std::move(pieces));
  out.Close();
  file.Commit();
}

// A file over the whole lattice at `path`: field data `fields`, then the
// lattice's own cell arrays and `cells`, then its geometry.
void WriteLattice(const StateJob& job, const fs::path& path, const std::vector<const AppendedArray*>& fields,
                  const std::vector<const AppendedArray*>& cells,
                  const std::vector<const AppendedArray*>& points = {}) {
  const Lattice& lattice = job.lattice;
  const char* type = lattice.rectilinear ? "RectilinearGrid" : "StructuredGrid";
  std::string extent;
  for (int a = 0; a < 3; ++a) extent += std::string(a ? " " : "") + "0 " + std::to_string(lattice.pointDims[a] - 1);
  std::string head = std::string("<VTKFile type=\"") + type + "\" version=\"2.2\" byte_order=\"" +
                     (std::endian::native == std::endian::little ? "LittleEndian" : "BigEndian") +
                     "\" header_type=\"UInt64\"" + (job.lz4 ? " compressor=\"vtkLZ4DataCompressor\"" : "") + ">\n";
  head += std::string("  <") + type + " WholeExtent=\"" + extent + "\">\n";
  std::vector<const AppendedArray*> arrays;
  uint64_t offset = 0;
  auto element = [&](const AppendedArray& array, const char* indent) {
    head += indent + array.element + " offset=\"" + std::to_string(offset) + "\"/>\n";
    offset += array.Bytes();
    arrays.push_back(&array);
  };
  if (!fields.empty()) {
    head += "    <FieldData>\n";
    for (const AppendedArray* array : fields) element(*array, "      ");
    head += "    </FieldData>\n";
  }
  head += "    <Piece Extent=\"" + extent + "\">\n      <PointData>\n";
  for (const AppendedArray* array : points) element(*array, "        ");
  head += "      </PointData>\n      <CellData>\n";
  for (const AppendedArray& array : job.constants.cellArrays) element(array, "        ");
  for (const AppendedArray* array : cells) element(*array, "        ");
  head += "      </CellData>\n";
  head += lattice.rectilinear ? "      <Coordinates>\n" : "      <Points>\n";
  for (const AppendedArray& array : job.constants.geometry) element(array, "        ");
  head += lattice.rectilinear ? "      </Coordinates>\n" : "      </Points>\n";
  head += std::string("    </Piece>\n  </") + type + ">\n  <AppendedData encoding=\"raw\">\n   _";
  const std::string tail = "\n  </AppendedData>\n</VTKFile>\n";
  WriteFile(job.staging, path, head, arrays, tail);
}

// Time state `state` (-1: the lattice alone) as file number `index`.
void WriteState(const StateJob& job, WorkerArrays& worker, int state, int index, double time) {
  const Lattice& lattice = job.lattice;
  const int64_t cells = lattice.CellCount();
  std::vector<AppendedArray> own;  // this state's: TimeValue, the variables
  std::vector<AppendedArray> atPoints;  // with point data: the variables at the points
  own.reserve(1 + job.variables.size());
  atPoints.reserve(job.variables.size());
  const bool pointData = !job.meanKinds.empty();
  if (pointData && worker.points.size() < job.variables.size()) worker.points.resize(job.variables.size());
  if (worker.blocks.size() < job.variables.size()) worker.blocks.resize(job.variables.size());
  if (state >= 0) {
    own.push_back(EncodeArray("TimeValue", &time, 1, 1, job.lz4, true));
    for (size_t v = 0; v < job.variables.size(); ++v) {
      const Variable& var = job.run.variables()[job.variables[v]];
      const int components = var.vector ? 3 : 1;
      Range range;
      // Raw pieces point into the blocks' values until the file is written:
      // every variable keeps its own; put together first, they share one set.
      const bool pieces = !job.lz4 && job.piecewise && !pointData;
      const std::vector<const float*> fetched = FetchAll(job, var, state, worker.blocks[pieces ? v : 0], range);
      std::string element = ElementOf(VTK_FLOAT, var.name, components, cells, false, range);
      const size_t bytes = static_cast<size_t>(cells * components) * sizeof(float);
      // Raw, the file takes the values straight from the plug-in's arrays,
      // unless the lattice is so mixed that the pieces would be many and
      // short. lz4 compresses the lattice array whole, so it is put
      // together first.
      // The point values are made from the lattice array too.
      if (job.lz4 || !job.piecewise || pointData) {
        std::vector<float>& values = worker.values[v];
        if (values.empty()) values.assign(bytes / sizeof(float), std::numeric_limits<float>::quiet_NaN());
        Scatter(lattice, fetched, components, values.data());
        own.push_back(Encode(std::move(element), values.data(), bytes, job.lz4));
        if (pointData) {
          std::vector<float>& at = worker.points[v];
          PointValues(job, values.data(), components, at);
          const size_t count = at.size() / static_cast<size_t>(components);
          const Range shown = components == 1 ? FloatRange(at.data(), count) : RangeOf(at.data(), count, components);
          atPoints.push_back(Encode(ElementOf(VTK_FLOAT, var.name, components, static_cast<int64_t>(count), false, shown),
                                    at.data(), at.size() * sizeof(float), job.lz4));
        }
      } else {
        AppendedArray array;
        array.element = std::move(element);
        array.header = {bytes};
        array.size = bytes;
        array.pieces = PiecesOf(lattice, fetched, components, job.nan);
        own.push_back(std::move(array));
      }
    }
  }

  std::vector<const AppendedArray*> fields, variables, points;
  if (state >= 0) fields.push_back(&own[0]);
  for (size_t v = 1; v < own.size(); ++v) variables.push_back(&own[v]);
  for (const AppendedArray& array : atPoints) points.push_back(&array);
  WriteLattice(job, StateFile(job.names, lattice, index), fields, variables, points);
}

}  // namespace

struct StructuredWriter::Parts {
  Constants constants;
  std::vector<float> nan;
  std::vector<WorkerArrays> workers;
  std::optional<StateJob> job;  // over the three above
};

StructuredWriter::StructuredWriter(const Run& run, const Lattice& lattice, const ExportNames& names,
                                   const StagingFolder& staging, const std::vector<int>& variables, bool lz4,
                                   unsigned workers, bool cellInfo, bool pointData)
    : parts_(std::make_unique<Parts>()) {
  parts_->constants = ConstantsOf(lattice, lz4, cellInfo);
  parts_->workers.resize(workers);
  for (WorkerArrays& worker : parts_->workers) worker.values.resize(variables.size());
  int64_t longestGap = 1;
  for (const LatticePiece& piece : lattice.pieces)
    if (piece.block < 0) longestGap = std::max(longestGap, piece.length);
  parts_->nan.assign(static_cast<size_t>(3 * longestGap), std::numeric_limits<float>::quiet_NaN());
  // Rows of cells cost the kernel less as pieces than copying them together
  // does (a lattice of MFIX has runs as long as a row); pieces of a cell or
  // two, more, and an iovec each.
  const bool piecewise = static_cast<int64_t>(lattice.pieces.size()) * 2 <= lattice.CellCount();
  parts_->job.emplace(StateJob{run, lattice, parts_->constants, names, staging, variables, lz4, parts_->nan.data(),
                               piecewise, {}});
  if (pointData) {
    std::vector<signed char>& kinds = parts_->job->meanKinds;
    kinds.assign(static_cast<size_t>(lattice.CellCount()), -1);
    for (size_t b = 0; b < run.blocks().size() && b < lattice.runs.size(); ++b) {
      const std::string& name = run.blocks()[b].name;
      const signed char kind = name == "Fluid" ? 0 : name == "Inlet" || name == "Outlet" ? 1 : -1;
      for (const LatticePiece& r : lattice.runs[b]) std::fill_n(kinds.begin() + r.at, r.length, kind);
    }
  }
}

StructuredWriter::~StructuredWriter() = default;

void StructuredWriter::WriteState(unsigned worker, int state, int index, double time) const {
  mfixdb::WriteState(*parts_->job, parts_->workers[worker], state, index, time);
}

void StructuredWriter::WriteFile(const fs::path& path, const std::vector<LatticeFieldArray>& fields,
                                 const std::vector<LatticeCellArray>& cells) const {
  const StateJob& job = *parts_->job;
  const int64_t count = job.lattice.CellCount();
  std::vector<AppendedArray> encoded;
  encoded.reserve(fields.size() + cells.size());
  for (const LatticeFieldArray& f : fields)
    encoded.push_back(f.ints.empty()
                          ? EncodeArray(f.name.c_str(), f.doubles.data(), static_cast<int64_t>(f.doubles.size()), 1,
                                        job.lz4, true)
                          : EncodeArray(f.name.c_str(), f.ints.data(), static_cast<int64_t>(f.ints.size()), 1, job.lz4,
                                        true));
  for (const LatticeCellArray& c : cells) {
    const Range range = c.components == 1 ? FloatRange(c.values, static_cast<size_t>(count))
                                          : RangeOf(c.values, static_cast<size_t>(count), c.components);
    encoded.push_back(Encode(ElementOf(VTK_FLOAT, c.name, c.components, count, false, range), c.values,
                             static_cast<size_t>(count * c.components) * sizeof(float), job.lz4));
  }
  std::vector<const AppendedArray*> fieldArrays, cellArrays;
  for (size_t a = 0; a < encoded.size(); ++a) (a < fields.size() ? fieldArrays : cellArrays).push_back(&encoded[a]);
  WriteLattice(job, path, fieldArrays, cellArrays);
}

}  // namespace mfixdb
