#include "points.h"

#include <bit>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>

#include "failure.h"

namespace mfixdb {

namespace {

// The points a block's cells use, as one bit per point of the plug-in's
// set, and the number each used point gets: its rank among the used ones,
// so that the points keep their order.
template <typename Id>
class UsedPoints {
 public:
  explicit UsedPoints(vtkIdType pointCount)
      : count_(pointCount), bits_((static_cast<size_t>(pointCount) + 63) / 64, 0) {}

  // Throws Failure when an id is not one of the points.
  void Mark(const Id* ids, size_t n, const std::string& where) {
    for (size_t i = 0; i < n; ++i) {
      const Id id = ids[i];
      if (id < 0 || id >= count_)
        throw Failure(kBadInput, where + ": a cell uses point " + std::to_string(id) + " of " + std::to_string(count_));
      bits_[static_cast<size_t>(id) >> 6] |= uint64_t{1} << (id & 63);
    }
  }
  // After Mark: the number of points used.
  vtkIdType Count() const {
    vtkIdType used = 0;
    for (uint64_t word : bits_) used += std::popcount(word);
    return used;
  }
  // After Mark: the new number of every used point, by its old one.
  std::vector<Id> NewIds() const {
    std::vector<Id> newId(static_cast<size_t>(count_));
    Id next = 0;
    ForEach([&](vtkIdType p) { newId[static_cast<size_t>(p)] = next++; });
    return newId;
  }
  // Calls f(id) for every used point, in increasing id.
  template <typename F>
  void ForEach(F f) const {
    for (size_t w = 0; w < bits_.size(); ++w)
      for (uint64_t word = bits_[w]; word != 0; word &= word - 1)
        f(static_cast<vtkIdType>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
  }

 private:
  vtkIdType count_;
  std::vector<uint64_t> bits_;
};

// `connectivity` renumbered to the used points, in an array of its type.
template <typename Array>
vtkSmartPointer<vtkDataArray> Renumbered(Array* connectivity, const UsedPoints<typename Array::ValueType>& used) {
  using Id = typename Array::ValueType;
  const std::vector<Id> newId = used.NewIds();
  const Id* ids = connectivity->GetPointer(0);
  const vtkIdType n = connectivity->GetNumberOfValues();
  auto renumbered = vtkSmartPointer<Array>::New();
  renumbered->SetNumberOfValues(n);
  Id* out = renumbered->GetPointer(0);
  for (vtkIdType i = 0; i < n; ++i) out[i] = newId[static_cast<size_t>(ids[i])];
  return renumbered;
}

template <typename T, typename Used>
void Gather(const T* all, int components, const Used& used, T* out) {
  used.ForEach([&](vtkIdType p) {
    const T* from = all + p * components;
    for (int c = 0; c < components; ++c) *out++ = from[c];
  });
}

// The used tuples of `all`, in their order, in an array of its type.
template <typename Used>
vtkSmartPointer<vtkDataArray> UsedOf(vtkDataArray* all, const Used& used, vtkIdType usedCount) {
  auto out = vtkSmartPointer<vtkDataArray>::Take(all->NewInstance());
  const int components = all->GetNumberOfComponents();
  out->SetNumberOfComponents(components);
  out->SetNumberOfTuples(usedCount);
  if (auto* d = vtkDoubleArray::FastDownCast(all)) {
    Gather(d->GetPointer(0), components, used, vtkDoubleArray::FastDownCast(out)->GetPointer(0));
  } else if (auto* f = vtkFloatArray::FastDownCast(all)) {
    Gather(f->GetPointer(0), components, used, vtkFloatArray::FastDownCast(out)->GetPointer(0));
  } else {
    auto ids = vtkSmartPointer<vtkIdList>::New();
    ids->Allocate(usedCount);
    used.ForEach([&](vtkIdType p) { ids->InsertNextId(p); });
    all->GetTuples(ids, out);
  }
  return out;
}

// `geometry` made of `cells`, whose connectivity array is `connectivity`,
// and the points they use of `points`.
template <typename Array>
void CompactCells(vtkCellArray* cells, Array* connectivity, vtkPoints* points, const std::string& where,
                  BlockGeometry& geometry) {
  const vtkIdType pointCount = points->GetNumberOfPoints();
  UsedPoints<typename Array::ValueType> used(pointCount);
  used.Mark(connectivity->GetPointer(0), static_cast<size_t>(connectivity->GetNumberOfValues()), where);
  const vtkIdType usedCount = used.Count();
  if (usedCount == pointCount) {  // every point used: nothing to renumber
    geometry.cells->SetData(cells->GetOffsetsArray(), connectivity);
    geometry.points->SetData(points->GetData());
  } else {
    geometry.cells->SetData(cells->GetOffsetsArray(), Renumbered(connectivity, used));
    geometry.points->SetData(UsedOf(points->GetData(), used, usedCount));
  }
}

template <typename Array>
int64_t CountUsed(Array* connectivity, vtkIdType pointCount, const std::string& where) {
  UsedPoints<typename Array::ValueType> used(pointCount);
  used.Mark(connectivity->GetPointer(0), static_cast<size_t>(connectivity->GetNumberOfValues()), where);
  return used.Count();
}

}  // namespace

int64_t UsedPointCount(vtkDataSet* mesh, const std::string& where) {
  auto* grid = vtkUnstructuredGrid::SafeDownCast(mesh);
  if (grid == nullptr) return mesh->GetNumberOfPoints();
  vtkCellArray* cells = grid->GetCells();
  if (cells == nullptr || cells->GetNumberOfCells() == 0) return 0;
  const vtkIdType pointCount = grid->GetNumberOfPoints();
  return cells->IsStorage64Bit() ? CountUsed(cells->GetConnectivityArray64(), pointCount, where)
                                 : CountUsed(cells->GetConnectivityArray32(), pointCount, where);
}

BlockGeometry CompactGeometry(vtkUnstructuredGrid* grid, const std::string& where) {
  BlockGeometry geometry;
  vtkCellData* cellData = grid->GetCellData();
  for (int a = 0; a < cellData->GetNumberOfArrays(); ++a)
    if (vtkAbstractArray* array = cellData->GetAbstractArray(a)) geometry.cellArrays.emplace_back(array);
  geometry.types = vtkSmartPointer<vtkUnsignedCharArray>::New();
  if (vtkUnsignedCharArray* types = grid->GetCellTypesArray()) geometry.types = types;
  geometry.cells = vtkSmartPointer<vtkCellArray>::New();
  geometry.points = vtkSmartPointer<vtkPoints>::New();
  vtkPoints* points = grid->GetPoints();
  vtkCellArray* cells = grid->GetCells();
  if (points != nullptr) geometry.points->SetDataType(points->GetDataType());
  if (cells == nullptr || cells->GetNumberOfCells() == 0) {
    geometry.types = vtkSmartPointer<vtkUnsignedCharArray>::New();
    geometry.points->SetNumberOfPoints(0);
    geometry.points->GetData()->GetRange(geometry.pointRange, -1);
    return geometry;
  }
  if (points == nullptr) throw Failure(kBadInput, where + " has cells but no points");
  if (cells->IsStorage64Bit())
    CompactCells(cells, cells->GetConnectivityArray64(), points, where, geometry);
  else
    CompactCells(cells, cells->GetConnectivityArray32(), points, where, geometry);
  geometry.points->GetData()->GetRange(geometry.pointRange, -1);
  return geometry;
}

std::vector<vtkUnstructuredGrid*> PlainCellGrids(const Run& run) {
  std::vector<vtkUnstructuredGrid*> grids;
  for (const Block& block : run.blocks()) {
    auto* grid = vtkUnstructuredGrid::SafeDownCast(block.mesh);
    if (grid == nullptr || grid->GetFaces() != nullptr)
      throw Failure(kBadInput, run.path() + ": block " + block.name + " is not a grid of plain cells");
    grids.push_back(grid);
  }
  return grids;
}

}  // namespace mfixdb
