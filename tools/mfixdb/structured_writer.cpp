#include "structured_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <type_traits>

#include <vtkDataSetAttributes.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkGenericCell.h>
#include <vtkLZ4DataCompressor.h>
#include <vtkNew.h>
#include <vtkPointSet.h>
#include <vtkShortArray.h>
#include <vtkType.h>

#include "export_files.h"
#include "export_selection.h"
#include "failure.h"
#include "outfiles.h"
#include "pool.h"
#include "progress.h"
#include "team.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// The values of an integer cell array as int64, by pointer where it is an
// int array, else through the generic interface.
std::vector<int64_t> IntegerValues(vtkDataArray* array) {
  std::vector<int64_t> values(static_cast<size_t>(array->GetNumberOfTuples()));
  if (auto* ints = vtkIntArray::SafeDownCast(array); ints != nullptr && ints->GetNumberOfComponents() == 1) {
    const int* p = ints->GetPointer(0);
    std::copy(p, p + values.size(), values.begin());
  } else {
    for (size_t c = 0; c < values.size(); ++c) values[c] = std::llround(array->GetComponent(vtkIdType(c), 0));
  }
  return values;
}

// An integer cell array of a block as ints: read in place where it is an
// int array, else its values copied (clamped, so that a value out of range
// stays out of range).
class IntegerCells {
 public:
  explicit IntegerCells(vtkDataArray* array) {
    if (auto* ints = vtkIntArray::SafeDownCast(array); ints != nullptr && ints->GetNumberOfComponents() == 1) {
      ints_ = ints->GetPointer(0);
      return;
    }
    for (int64_t v : IntegerValues(array))
      copy_.push_back(static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                                           std::numeric_limits<int>::max())));
    ints_ = copy_.data();
  }
  const int* data() const { return ints_; }

 private:
  const int* ints_ = nullptr;
  std::vector<int> copy_;
};

// The plug-in's lattice points, double precision.
vtkSmartPointer<vtkDoubleArray> PointsOf(const Run& run) {
  for (const Block& block : run.blocks()) {
    vtkPoints* points = block.Points();
    if (points == nullptr) continue;
    vtkDataArray* data = points->GetData();
    if (auto* doubles = vtkDoubleArray::SafeDownCast(data)) return doubles;
    auto converted = vtkSmartPointer<vtkDoubleArray>::New();
    converted->DeepCopy(data);
    return converted;
  }
  return nullptr;
}

// Whether every point (i, j, k) of `p` (dims points per axis, i fastest) is
// (x[i], y[j], z[k]) with x, y, z taken along the three edges through point
// 0; fills `coordinates` with them.
bool Separable(const double* p, const int dims[3], vtkSmartPointer<vtkDoubleArray> coordinates[3]) {
  const int64_t row = dims[0], plane = int64_t{dims[0]} * dims[1];
  const int64_t stride[3] = {1, row, plane};
  for (int a = 0; a < 3; ++a) {
    coordinates[a] = vtkSmartPointer<vtkDoubleArray>::New();
    coordinates[a]->SetName(a == 0 ? "x" : a == 1 ? "y" : "z");
    coordinates[a]->SetNumberOfValues(dims[a]);
    for (int n = 0; n < dims[a]; ++n) coordinates[a]->SetValue(n, p[3 * (stride[a] * n) + a]);
  }
  const double* x = coordinates[0]->GetPointer(0);
  const double* y = coordinates[1]->GetPointer(0);
  const double* z = coordinates[2]->GetPointer(0);
  for (int k = 0; k < dims[2]; ++k)
    for (int j = 0; j < dims[1]; ++j) {
      const double* q = p + 3 * (row * j + plane * k);
      for (int i = 0; i < dims[0]; ++i, q += 3)
        if (q[0] != x[i] || q[1] != y[j] || q[2] != z[k]) return false;
    }
  return true;
}

// Whether the plug-in's cells are 2-D (planar runs); a run without cells is
// planar when it has one cell layer. A lattice of more layers has volume
// cells: no mesh needs to be fetched to know it.
bool PlanarCells(const Run& run, int32_t cellsZ) {
  if (cellsZ > 1) return false;
  for (const Block& block : run.blocks())
    if (block.cells > 0) {
      vtkNew<vtkGenericCell> cell;
      block.mesh->GetCell(0, cell);
      return cell->GetCellDimension() == 2;
    }
  return cellsZ == 1;
}

// I, J, K of every lattice cell, and CellVolume: the plug-in's where a cell
// is in a block, else the volume the plug-in's formula gives from the
// lattice's faces (dx dy dz; dx dy for a plane; on a cylinder, whose
// points are x = r cos a, z = r sin a, the annular sector
// 0.5 da (r2^2 - r1^2) dy).
void AddIndicesAndVolumes(const Run& run, Lattice& lattice) {
  const int64_t nx = lattice.cells[0], ny = lattice.cells[1], nz = lattice.cells[2], cells = lattice.CellCount();
  const char* names[3] = {"I", "J", "K"};
  int* index[3];
  for (int a = 0; a < 3; ++a) {
    lattice.indices[a] = vtkSmartPointer<vtkIntArray>::New();
    lattice.indices[a]->SetName(names[a]);
    lattice.indices[a]->SetNumberOfValues(cells);
    index[a] = lattice.indices[a]->GetPointer(0);
  }
  lattice.volume = vtkSmartPointer<vtkDoubleArray>::New();
  lattice.volume->SetName("CellVolume");
  lattice.volume->SetNumberOfValues(cells);
  double* volume = lattice.volume->GetPointer(0);

  // The widths along each axis: of the coordinates, or on a cylinder the
  // radii, axial widths and angles of its points.
  std::vector<double> w[3];
  std::vector<double> radius;
  if (lattice.rectilinear) {
    for (int a = 0; a < 3; ++a) {
      const double* x = lattice.coordinates[a]->GetPointer(0);
      for (int n = 0; n + 1 < lattice.pointDims[a]; ++n) w[a].push_back(x[n + 1] - x[n]);
    }
  } else {
    const double* p = vtkDoubleArray::SafeDownCast(lattice.points->GetData())->GetPointer(0);
    const int64_t row = nx + 1, plane = row * (ny + 1);
    auto point = [&](int64_t i, int64_t j, int64_t k) { return p + 3 * (i + row * j + plane * k); };
    for (int64_t i = 0; i <= nx; ++i) radius.push_back(std::hypot(point(i, 0, 0)[0], point(i, 0, 0)[2]));
    for (int64_t j = 0; j < ny; ++j) w[1].push_back(point(0, j + 1, 0)[1] - point(0, j, 0)[1]);
    for (int64_t k = 0; k < nz; ++k) {  // the angle between the outermost points of a layer's faces
      const double *a = point(nx, 0, k), *b = point(nx, 0, k + 1);
      double angle = std::atan2(a[0] * b[2] - a[2] * b[0], a[0] * b[0] + a[2] * b[2]);
      if (angle < 0) angle += 2 * std::numbers::pi;
      w[2].push_back(angle);
    }
  }
  for (int64_t k = 0, at = 0; k < nz; ++k)
    for (int64_t j = 0; j < ny; ++j)
      for (int64_t i = 0; i < nx; ++i, ++at) {
        index[0][at] = static_cast<int>(i + 1);
        index[1][at] = static_cast<int>(j + 1);
        index[2][at] = static_cast<int>(k + 1);
        if (!radius.empty())
          volume[at] = 0.5 * w[2][k] * (radius[i + 1] * radius[i + 1] - radius[i] * radius[i]) * w[1][j];
        else
          volume[at] = w[0][i] * w[1][j] * (lattice.planar ? 1.0 : w[2][k]);
      }
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    vtkDataArray* given = run.blocks()[b].CellArray("CellVolume");
    if (given == nullptr || given->GetNumberOfTuples() < run.blocks()[b].cells || given->GetNumberOfComponents() != 1)
      continue;
    auto* doubles = vtkDoubleArray::SafeDownCast(given);
    for (const CellRun& r : lattice.runs[b]) {
      if (doubles != nullptr)
        std::copy(doubles->GetPointer(r.cell), doubles->GetPointer(r.cell + r.length), volume + r.at);
      else
        for (int64_t c = 0; c < r.length; ++c) volume[r.at + c] = given->GetComponent(r.cell + c, 0);
    }
  }
}

}  // namespace

Lattice LatticeOf(const Run& run, bool showWalls) {
  const std::string& where = run.path();
  Lattice lattice;
  vtkDataArray* counts = nullptr;
  for (const Block& block : run.blocks())
    if ((counts = block.FieldArray("CellCounts")) != nullptr) break;
  if (counts == nullptr || counts->GetNumberOfValues() != 3)
    throw Failure(kBadInput, where + ": the plug-in gives no lattice cell counts (field data CellCounts) for this "
                                     "run; --grid blocks exports it");
  for (int a = 0; a < 3; ++a) {
    const double n = counts->GetComponent(a / counts->GetNumberOfComponents(), a % counts->GetNumberOfComponents());
    if (!(n >= 1 && n <= std::numeric_limits<int32_t>::max() - 1))
      throw Failure(kBadInput, where + ": the lattice has no cells (cell counts " +
                                   std::to_string(counts->GetComponent(0, 0)) + " ...); --grid blocks exports it");
    lattice.cells[a] = static_cast<int32_t>(n);
  }
  const int32_t nx = lattice.cells[0], ny = lattice.cells[1], nz = lattice.cells[2];
  const std::string shape = std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);

  // Points.
  const vtkSmartPointer<vtkDoubleArray> all = PointsOf(run);
  const int64_t latticePoints = (int64_t{nx} + 1) * (ny + 1) * (nz + 1);
  if (all == nullptr || all->GetNumberOfTuples() != latticePoints || all->GetNumberOfComponents() != 3)
    throw Failure(kBadInput, where + ": the plug-in's mesh has " +
                                 std::to_string(all ? all->GetNumberOfTuples() : 0) + " points, not the " +
                                 std::to_string(latticePoints) + " of a lattice of " + shape + " cells");
  lattice.planar = PlanarCells(run, nz);
  lattice.pointDims[0] = nx + 1;
  lattice.pointDims[1] = ny + 1;
  lattice.pointDims[2] = lattice.planar ? 1 : nz + 1;
  lattice.rectilinear = Separable(all->GetPointer(0), lattice.pointDims, lattice.coordinates);
  if (!lattice.rectilinear) {
    for (auto& c : lattice.coordinates) c = nullptr;
    const int64_t used = int64_t{lattice.pointDims[0]} * lattice.pointDims[1] * lattice.pointDims[2];
    vtkSmartPointer<vtkDoubleArray> data = all;
    if (used != latticePoints) {  // the first plane
      data = vtkSmartPointer<vtkDoubleArray>::New();
      data->SetNumberOfComponents(3);
      data->SetNumberOfTuples(used);
      std::copy(all->GetPointer(0), all->GetPointer(0) + 3 * used, data->GetPointer(0));
    }
    lattice.points = vtkSmartPointer<vtkPoints>::New();
    lattice.points->SetData(data);
  }

  // Cells: each block's cells on the lattice, with region, flag and ghost.
  const int64_t cells = lattice.CellCount();
  lattice.region = vtkSmartPointer<vtkSignedCharArray>::New();
  lattice.region->SetName("Region");
  lattice.region->SetNumberOfValues(cells);
  lattice.region->FillValue(-1);
  auto wideFlag = vtkSmartPointer<vtkIntArray>::New();
  wideFlag->SetName("FLAG");
  wideFlag->SetNumberOfValues(cells);
  wideFlag->FillValue(-1);
  lattice.flag = wideFlag;
  lattice.ghost = vtkSmartPointer<vtkUnsignedCharArray>::New();
  lattice.ghost->SetName(vtkDataSetAttributes::GhostArrayName());
  lattice.ghost->SetNumberOfValues(cells);
  lattice.ghost->FillValue(vtkDataSetAttributes::HIDDENCELL);
  if (run.blocks().size() > 127) throw Failure(kBadInput, where + ": too many blocks for the Region array");
  signed char* region = lattice.region->GetPointer(0);
  int* flag = wideFlag->GetPointer(0);
  unsigned char* ghost = lattice.ghost->GetPointer(0);
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    const Block& block = run.blocks()[b];
    const std::string blockWhere = where + ": block " + block.name;
    if (!block.HasCellIndices())
      throw Failure(kBadInput, blockWhere + " has no cell arrays I, J, K and FLAG to place its cells on the lattice");
    const IntegerCells cellI(block.CellArray("I")), cellJ(block.CellArray("J")), cellK(block.CellArray("K")),
        cellFlag(block.CellArray("FLAG"));
    const int *I = cellI.data(), *J = cellJ.data(), *K = cellK.data(), *F = cellFlag.data();
    const bool hidden = block.name == "Walls" && !showWalls;
    std::vector<CellRun>& runs = lattice.runs.emplace_back();
    for (size_t c = 0; c < static_cast<size_t>(block.cells); ++c) {
      if (I[c] < 1 || I[c] > nx || J[c] < 1 || J[c] > ny || K[c] < 1 || K[c] > nz)
        throw Failure(kBadInput, blockWhere + ": cell " + std::to_string(c) + " has indices (" + std::to_string(I[c]) +
                                     ", " + std::to_string(J[c]) + ", " + std::to_string(K[c]) +
                                     "), off the lattice of " + shape + " cells");
      const int64_t at = (I[c] - 1) + int64_t{nx} * ((J[c] - 1) + int64_t{ny} * (K[c] - 1));
      if (region[at] != -1)
        throw Failure(kBadInput, blockWhere + ": cell " + std::to_string(c) + " is at (" + std::to_string(I[c]) +
                                     ", " + std::to_string(J[c]) + ", " + std::to_string(K[c]) +
                                     "), where a cell of block " + run.blocks()[region[at]].name + " is already");
      if (!runs.empty() && runs.back().at + runs.back().length == at)
        ++runs.back().length;
      else
        runs.push_back({static_cast<int64_t>(c), at, 1});
      region[at] = static_cast<signed char>(b);
      flag[at] = F[c];
      ghost[at] = hidden ? vtkDataSetAttributes::HIDDENCELL : 0;
    }
  }
  // FLAG as Int16 when every flag fits, as MFIX's do.
  if (std::all_of(flag, flag + cells, [](int f) {
        return f >= std::numeric_limits<int16_t>::min() && f <= std::numeric_limits<int16_t>::max();
      })) {
    auto narrow = vtkSmartPointer<vtkShortArray>::New();
    narrow->SetName("FLAG");
    narrow->SetNumberOfValues(cells);
    std::copy(flag, flag + cells, narrow->GetPointer(0));
    lattice.flag = narrow;
  }
  AddIndicesAndVolumes(run, lattice);
  // The whole lattice in order: the blocks' runs, and the cells between them.
  for (size_t b = 0; b < lattice.runs.size(); ++b)
    for (const CellRun& r : lattice.runs[b]) lattice.pieces.push_back({static_cast<int>(b), r.cell, r.at, r.length});
  std::sort(lattice.pieces.begin(), lattice.pieces.end(),
            [](const LatticePiece& a, const LatticePiece& b) { return a.at < b.at; });
  std::vector<LatticePiece> ordered;
  ordered.reserve(2 * lattice.pieces.size() + 1);
  int64_t next = 0;
  for (const LatticePiece& piece : lattice.pieces) {
    if (piece.at > next) ordered.push_back({-1, 0, next, piece.at - next});
    ordered.push_back(piece);
    next = piece.at + piece.length;
  }
  if (next < cells) ordered.push_back({-1, 0, next, cells - next});
  lattice.pieces = std::move(ordered);
  return lattice;
}

namespace {

// The files are VTK's XML format for structured data sets (RectilinearGrid,
// StructuredGrid) as VTK's XML readers read it, written here directly: the
// XML head, then every array in the appended section, raw binary with a
// 64-bit byte count before each array, or with lz4 in VTK's block layout (a
// header of the block count, the uncompressed block size, the size of a
// shorter last block or 0, and each block's compressed size; then the
// blocks). The arrays that are the same in every time state (the geometry,
// I, J, K, FLAG, CellVolume, Region, vtkGhostType) are encoded once for
// the whole export. A
// file is written with writev(): its head, those bytes, the state's own
// arrays (raw, straight from the plug-in's arrays, in the lattice's
// pieces) and the tail, in as few calls as the kernel's limit on pieces
// per call allows (about 80 for a 200^3 lattice).

// VTK's lz4 block size and compression level (its XML writers' defaults).
constexpr size_t kLz4BlockSize = 32768;
constexpr int kLz4Level = 5;

// One array of a file: its element in the XML head (without the offset)
// and its bytes in the appended section.
struct AppendedArray {
  std::string element;                     // <DataArray ... format="appended"
  std::vector<uint64_t> header;            // the byte count, or the lz4 block header
  std::vector<unsigned char> compressed;   // lz4: the blocks
  const void* data = nullptr;              // raw: the values
  size_t size = 0;                         // raw: their bytes
  std::vector<iovec> pieces;               // raw, instead of data: the values in pieces
  bool lz4 = false;

  uint64_t Bytes() const { return 8 * header.size() + (lz4 ? compressed.size() : size); }
};

const char* TypeName(int vtkType) {
  switch (vtkType) {
    case VTK_SIGNED_CHAR: return "Int8";
    case VTK_UNSIGNED_CHAR: return "UInt8";
    case VTK_SHORT: return "Int16";
    case VTK_INT: return "Int32";
    case VTK_FLOAT: return "Float32";
    case VTK_DOUBLE: return "Float64";
    default: return nullptr;
  }
}

// A value range (of one component, or of the tuples' L2 norms) as the
// XML readers take it; none when there is no finite value.
struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    low = v < low ? v : low;
    high = v > high ? v : high;
  }
  void Add(const Range& other) {
    Add(other.low);
    Add(other.high);
  }
};

template <typename T>
Range RangeOf(const T* values, size_t count, int components) {
  Range range;
  for (size_t t = 0; t < count; ++t) {
    double sum = 0;
    for (int c = 0; c < components; ++c) {
      const double v = static_cast<double>(values[components * t + c]);
      sum += v * v;
    }
    range.Add(components == 1 ? static_cast<double>(values[t]) : std::sqrt(sum));
  }
  return range;
}

std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string ElementOf(int vtkType, const std::string& name, int components, int64_t tuples, bool tupleCount,
                      const Range& range) {
  std::string e = std::string("<DataArray type=\"") + TypeName(vtkType) + "\" Name=\"" + XmlAttribute(name) + '"';
  if (components != 1) e += " NumberOfComponents=\"" + std::to_string(components) + '"';
  if (tupleCount) e += " NumberOfTuples=\"" + std::to_string(tuples) + '"';
  e += " format=\"appended\"";
  if (range.low <= range.high) e += " RangeMin=\"" + Number(range.low) + "\" RangeMax=\"" + Number(range.high) + '"';
  return e;
}

// The appended bytes of `size` bytes at `data`, which must outlive the
// array unless lz4 (the blocks are a copy).
AppendedArray Encode(std::string element, const void* data, size_t size, bool lz4) {
  AppendedArray array;
  array.element = std::move(element);
  array.lz4 = lz4;
  if (!lz4) {
    array.header = {size};
    array.data = data;
    array.size = size;
    return array;
  }
  const size_t blocks = (size + kLz4BlockSize - 1) / kLz4BlockSize;
  array.header.reserve(3 + blocks);
  array.header = {blocks, kLz4BlockSize, size % kLz4BlockSize};
  vtkNew<vtkLZ4DataCompressor> compressor;
  compressor->SetCompressionLevel(kLz4Level);
  const size_t space = compressor->GetMaximumCompressionSpace(kLz4BlockSize);
  array.compressed.resize(blocks * space);
  const auto* in = static_cast<const unsigned char*>(data);
  size_t used = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t n = std::min(kLz4BlockSize, size - b * kLz4BlockSize);
    const size_t got = compressor->Compress(in + b * kLz4BlockSize, n, array.compressed.data() + used, space);
    if (got == 0) throw Failure(kBadInput, "lz4 cannot compress the array " + array.element);
    array.header.push_back(got);
    used += got;
  }
  array.compressed.resize(used);
  return array;
}

template <typename T>
AppendedArray EncodeArray(const char* name, const T* values, int64_t tuples, int components, bool lz4,
                          bool tupleCount = false) {
  const Range shown = RangeOf(values, static_cast<size_t>(tuples), components);
  int type = VTK_DOUBLE;
  if constexpr (std::is_same_v<T, signed char>) type = VTK_SIGNED_CHAR;
  if constexpr (std::is_same_v<T, unsigned char>) type = VTK_UNSIGNED_CHAR;
  if constexpr (std::is_same_v<T, short>) type = VTK_SHORT;
  if constexpr (std::is_same_v<T, int>) type = VTK_INT;
  if constexpr (std::is_same_v<T, float>) type = VTK_FLOAT;
  return Encode(ElementOf(type, name, components, tuples, tupleCount, shown), values,
                static_cast<size_t>(tuples * components) * sizeof(T), lz4);
}

// What every file of the export carries alike, encoded once.
struct Constants {
  std::vector<AppendedArray> cellArrays;  // I, J, K, FLAG, CellVolume, Region, vtkGhostType
  std::vector<AppendedArray> geometry;    // the coordinates, or the points
};

Constants ConstantsOf(const Lattice& lattice, bool lz4) {
  Constants constants;
  const int64_t cells = lattice.CellCount();
  for (const auto& index : lattice.indices)
    constants.cellArrays.push_back(EncodeArray(index->GetName(), index->GetPointer(0), cells, 1, lz4));
  if (auto* narrow = vtkShortArray::SafeDownCast(lattice.flag))
    constants.cellArrays.push_back(EncodeArray("FLAG", narrow->GetPointer(0), cells, 1, lz4));
  else
    constants.cellArrays.push_back(EncodeArray("FLAG", vtkIntArray::SafeDownCast(lattice.flag)->GetPointer(0), cells, 1, lz4));
  constants.cellArrays.push_back(EncodeArray("CellVolume", lattice.volume->GetPointer(0), cells, 1, lz4));
  constants.cellArrays.push_back(EncodeArray("Region", lattice.region->GetPointer(0), cells, 1, lz4));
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
};

fs::path StateFile(const ExportNames& names, const Lattice& lattice, int index) {
  return names.outdir / (names.StateName(index) + lattice.Extension());
}

// The range of `count` floats, NaN left out; in lanes that the compiler
// can keep in vector registers.
Range FloatRange(const float* values, size_t count) {
  constexpr size_t kLanes = 16;
  float low[kLanes], high[kLanes];
  for (size_t l = 0; l < kLanes; ++l) low[l] = std::numeric_limits<float>::infinity(), high[l] = -low[l];
  size_t n = 0;
  for (; n + kLanes <= count; n += kLanes)
    for (size_t l = 0; l < kLanes; ++l) {
      const float v = values[n + l];
      low[l] = v < low[l] ? v : low[l];  // NaN leaves both as they are
      high[l] = v > high[l] ? v : high[l];
    }
  Range range;
  for (; n < count; ++n)
    if (!std::isnan(values[n])) range.Add(values[n]);
  for (size_t l = 0; l < kLanes; ++l)
    if (low[l] <= high[l]) range.Add(Range{low[l], high[l]});
  return range;
}

// Variable `var` of every block at time state `state`, as the plug-in
// gives it, and the range of the values (of the norms for a vector) over
// the block cells.
std::vector<vtkSmartPointer<vtkDataArray>> FetchAll(const StateJob& job, const Variable& var, int state,
                                                    Range& range) {
  std::vector<vtkSmartPointer<vtkDataArray>> blocks;
  for (size_t b = 0; b < job.run.blocks().size(); ++b) {
    vtkSmartPointer<vtkDataArray> values = FetchValues(job.run, var, state, b);
    const float* src = vtkFloatArray::SafeDownCast(values)->GetPointer(0);
    const size_t cells = static_cast<size_t>(job.run.blocks()[b].cells);
    const Range block = var.vector ? RangeOf(src, cells, 3) : FloatRange(src, cells);
    if (block.low <= block.high) range.Add(block);
    blocks.push_back(std::move(values));
  }
  return blocks;
}

const float* FloatsOf(vtkDataArray* values) { return vtkFloatArray::SafeDownCast(values)->GetPointer(0); }

// The blocks' values over the whole lattice in `dst` (cells of no block
// stay as they are, NaN): copied run by run.
void Scatter(const Lattice& lattice, const std::vector<vtkSmartPointer<vtkDataArray>>& blocks, int components,
             float* dst) {
  for (size_t b = 0; b < blocks.size(); ++b) {
    const float* src = FloatsOf(blocks[b]);
    for (const CellRun& r : lattice.runs[b])
      std::memcpy(dst + components * r.at, src + components * r.cell,
                  static_cast<size_t>(components * r.length) * sizeof(float));
  }
}

// The blocks' values over the whole lattice as pieces of the blocks'
// own arrays, in lattice order, and of `nan` for cells of no block.
std::vector<iovec> PiecesOf(const Lattice& lattice, const std::vector<vtkSmartPointer<vtkDataArray>>& blocks,
                            int components, const float* nan) {
  std::vector<iovec> pieces;
  pieces.reserve(lattice.pieces.size());
  const size_t cell = static_cast<size_t>(components) * sizeof(float);
  for (const LatticePiece& piece : lattice.pieces) {
    const float* from = piece.block < 0 ? nan : FloatsOf(blocks[static_cast<size_t>(piece.block)]) + components * piece.cell;
    pieces.push_back({const_cast<float*>(from), cell * static_cast<size_t>(piece.length)});
  }
  return pieces;
}

// All of `pieces` to `fd`, in as few writev() calls as the kernel allows.
void WriteAll(int fd, std::vector<iovec> pieces, const fs::path& path) {
  size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, pieces.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(errno));
    }
    if (n == 0) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(EIO));
    size_t left = static_cast<size_t>(n);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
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
  for (const AppendedArray* array : arrays) {
    add(array->header.data(), 8 * array->header.size());
    if (array->lz4)
      add(array->compressed.data(), array->compressed.size());
    else if (!array->pieces.empty())
      pieces.insert(pieces.end(), array->pieces.begin(), array->pieces.end());
    else
      add(array->data, array->size);
  }
  add(tail.data(), tail.size());

  PendingFile file(staging, path);
  const int fd = ::open(file.temp().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(errno));
  try {
    WriteAll(fd, std::move(pieces), path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(errno));
  file.Commit();
}

// Time state `state` (-1: the lattice alone) as file number `index`.
void WriteState(const StateJob& job, WorkerArrays& worker, int state, int index, double time) {
  const Lattice& lattice = job.lattice;
  const int64_t cells = lattice.CellCount();
  std::vector<AppendedArray> own;  // this state's: TimeValue, the variables
  own.reserve(1 + job.variables.size());
  std::vector<std::vector<vtkSmartPointer<vtkDataArray>>> fetched;  // what the raw pieces point into
  if (state >= 0) {
    own.push_back(EncodeArray("TimeValue", &time, 1, 1, job.lz4, true));
    for (size_t v = 0; v < job.variables.size(); ++v) {
      const Variable& var = job.run.variables()[job.variables[v]];
      const int components = var.vector ? 3 : 1;
      Range range;
      fetched.push_back(FetchAll(job, var, state, range));
      std::string element = ElementOf(VTK_FLOAT, var.name, components, cells, false, range);
      const size_t bytes = static_cast<size_t>(cells * components) * sizeof(float);
      // Raw, the file takes the values straight from the plug-in's arrays,
      // unless the lattice is so mixed that the pieces would be many and
      // short. lz4 compresses the lattice array whole, so it is put
      // together first.
      if (job.lz4 || !job.piecewise) {
        std::vector<float>& values = worker.values[v];
        if (values.empty()) values.assign(bytes / sizeof(float), std::numeric_limits<float>::quiet_NaN());
        Scatter(lattice, fetched.back(), components, values.data());
        own.push_back(Encode(std::move(element), values.data(), bytes, job.lz4));
        fetched.back().clear();
      } else {
        AppendedArray array;
        array.element = std::move(element);
        array.header = {bytes};
        array.size = bytes;
        array.pieces = PiecesOf(lattice, fetched.back(), components, job.nan);
        own.push_back(std::move(array));
      }
    }
  }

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
  if (state >= 0) {
    head += "    <FieldData>\n";
    element(own[0], "      ");
    head += "    </FieldData>\n";
  }
  head += "    <Piece Extent=\"" + extent + "\">\n      <PointData>\n      </PointData>\n      <CellData>\n";
  for (const AppendedArray& array : job.constants.cellArrays) element(array, "        ");
  for (size_t v = 1; v < own.size(); ++v) element(own[v], "        ");
  head += "      </CellData>\n";
  head += lattice.rectilinear ? "      <Coordinates>\n" : "      <Points>\n";
  for (const AppendedArray& array : job.constants.geometry) element(array, "        ");
  head += lattice.rectilinear ? "      </Coordinates>\n" : "      </Points>\n";
  head += std::string("    </Piece>\n  </") + type + ">\n  <AppendedData encoding=\"raw\">\n   _";
  const std::string tail = "\n  </AppendedData>\n</VTKFile>\n";
  WriteFile(job.staging, StateFile(job.names, lattice, index), head, arrays, tail);
}

}  // namespace

fs::path ExportStructured(const Run& run, const ExportOptions& options) {
  const std::vector<int> variables = SelectVariables(run, options.variables);
  const StatePlan plan = PlanStates(run, options.times, options.update);
  const Lattice lattice = LatticeOf(run, options.showWalls);
  const ExportNames names(fs::path(options.outdir), run);
  const ExportRecord record = RecordOf(run, options, variables);
  Team& team = Team::Get();  // under mpirun: this rank's share of the states
  if (options.update) CheckUpdate(names, record, VariableNames(run), team.rank() == 0);

  MakeOutputFolder(names.outdir, options.outdir);
  const StagingFolder staging(names.outdir);
  const std::set<std::string> earlier = team.rank() == 0 ? ListedStateFiles(names) : std::set<std::string>();

  std::vector<bool> there(plan.states.size(), false);
  if (options.update) there = CompleteStates(names, plan.indices, plan.times, lattice.Extension());
  std::vector<size_t> todo;
  size_t missing = 0;
  for (size_t slot = 0; slot < plan.states.size(); ++slot) {
    missing += there[slot] ? 0 : 1;
    if (!there[slot] && team.Mine(slot)) todo.push_back(slot);
  }

  const size_t states = todo.size();
  const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(options.jobs, 1, std::max<size_t>(states, 1)));
  const std::string label = fs::path(run.path()).filename().string();
  Progress progress(label, "time states", static_cast<int64_t>(states), options.quiet || team.rank() != 0);
  const Constants constants = ConstantsOf(lattice, options.lz4);
  std::vector<WorkerArrays> workers(jobs);
  for (WorkerArrays& worker : workers) worker.values.resize(variables.size());

  // An earlier export's .pvd goes first, unless this is an update (see export.cpp).
  if (!options.update && team.rank() == 0) RemoveFile(names.CollectionFile());

  int64_t longestGap = 1;
  for (const LatticePiece& piece : lattice.pieces)
    if (piece.block < 0) longestGap = std::max(longestGap, piece.length);
  const std::vector<float> nan(static_cast<size_t>(3 * longestGap), std::numeric_limits<float>::quiet_NaN());
  // Rows of cells cost the kernel less as pieces than copying them together
  // does (a lattice of MFIX has runs as long as a row); pieces of a cell or
  // two, more, and an iovec each.
  const bool piecewise = static_cast<int64_t>(lattice.pieces.size()) * 2 <= lattice.CellCount();
  const StateJob job{run, lattice, constants, names, staging, variables, options.lz4, nan.data(), piecewise};
  std::vector<std::atomic<bool>> written(states);
  const PoolOutcome outcome = RunTasks(
      states, jobs,
      [&](unsigned w, size_t task) -> int64_t {
        const size_t slot = todo[task];
        WriteState(job, workers[w], plan.states[slot], plan.indices[slot], plan.times[slot]);
        written[task].store(true);
        return 1;
      },
      progress, run.path());
  if (outcome.interrupted) {
    progress.Finish(outcome.done, "");
    for (size_t task = 0; task < states; ++task) there[todo[task]] = written[task].load();
    throw Interrupted(staging, names, plan, there, record, lattice.Extension(), options.update && !team.shared(),
                      outcome.done, run.path());
  }
  team.Join();  // every rank has written its states
  // The .pvd lists the states every rank planned (all, unless the run grew
  // between the ranks' openings): none that nobody wrote.
  const size_t listed = team.Least(plan.states.size());
  if (team.rank() == 0) {
    const std::vector<int> listedIndices(plan.indices.begin(), plan.indices.begin() + listed);
    WriteCollection(staging, names, listedIndices,
                    std::vector<double>(plan.times.begin(), plan.times.begin() + listed), record, lattice.Extension());
    std::set<std::string> now;
    for (int index : listedIndices) now.insert(names.StateName(index) + lattice.Extension());
    RemoveLeftBehind(names, earlier, now);
  }

  const bool anyWalls = std::any_of(run.blocks().begin(), run.blocks().end(),
                                    [](const Block& block) { return block.name == kWallsBlock; });
  const size_t arrays = !plan.states.empty() && plan.states.front() < 0 ? size_t{0} : variables.size();
  char summary[320];
  std::snprintf(summary, sizeof summary, "%s: exported %zu time state%s%s (lattice %d x %d x %d, %zu variable%s%s) in %s",
                label.c_str(), missing, missing == 1 ? "" : "s",
                UpdateNote(options.update, plan.states.size() - missing).c_str(), lattice.cells[0], lattice.cells[1],
                lattice.cells[2], arrays, arrays == 1 ? "" : "s",
                anyWalls && !options.showWalls ? "; Walls hidden, --show-walls shows them" : "",
                Duration(progress.ElapsedSeconds()).c_str());
  progress.Finish(outcome.done, summary);
  return fs::absolute(names.CollectionFile()).lexically_normal();
}

}  // namespace mfixdb
