#include "lattice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include <vtkDataSetAttributes.h>
#include <vtkFieldData.h>
#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkPointSet.h>
#include <vtkShortArray.h>

#include "failure.h"

namespace mfixdb {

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
    for (const LatticePiece& r : lattice.runs[b]) {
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
    std::vector<LatticePiece>& runs = lattice.runs.emplace_back();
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
        runs.push_back({static_cast<int>(b), static_cast<int64_t>(c), at, 1});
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
  for (const std::vector<LatticePiece>& runs : lattice.runs)
    lattice.pieces.insert(lattice.pieces.end(), runs.begin(), runs.end());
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

}  // namespace mfixdb
