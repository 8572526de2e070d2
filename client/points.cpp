#include "points.h"

#include <atomic>
#include <bit>

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>

#include "failure.h"
#include "parallel.h"

namespace mfixdb {

namespace {

// Bits, ids and tuples per piece of parallel work.
constexpr int64_t kPieceWords = int64_t{1} << 12;  // 262,144 points
constexpr int64_t kPieceIds = int64_t{1} << 18;

// The points a block's cells use, as one bit per point of the plug-in's
// set, and the number each used point gets: its rank among the used ones,
// so that the points keep their order. Built in parallel pieces; the
// result does not depend on how the pieces fall.
template <typename Id>
class UsedPoints {
 public:
  explicit UsedPoints(vtkIdType pointCount)
      : count_(pointCount), bits_((static_cast<size_t>(pointCount) + 63) / 64, 0) {}

  // Throws Failure when an id is not one of the points.
  void Mark(const Id* ids, size_t n, const std::string& where) {
    std::atomic<bool> bad{false};
    std::atomic<int64_t> badId{0};
    mfix::ParallelFor(static_cast<int64_t>(n), kPieceIds, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) {
        const Id id = ids[i];
        if (id < 0 || id >= count_) {
          if (!bad.exchange(true)) badId = static_cast<int64_t>(id);
          return;
        }
        // Neighbouring cells share points, and so words.
        std::atomic_ref<uint64_t>(bits_[static_cast<size_t>(id) >> 6])
            .fetch_or(uint64_t{1} << (id & 63), std::memory_order_relaxed);
      }
    });
    if (bad)
      throw Failure(kBadInput, where + ": a cell uses point " + std::to_string(badId.load()) + " of " +
                                   std::to_string(count_));
    // The used points before each piece of words.
    const int64_t words = static_cast<int64_t>(bits_.size());
    before_.assign(static_cast<size_t>((words + kPieceWords - 1) / kPieceWords) + 1, 0);
    mfix::ParallelForEach(static_cast<int64_t>(before_.size()) - 1, 1, [&](int64_t piece) {
      vtkIdType used = 0;
      for (int64_t w = piece * kPieceWords; w < std::min(words, (piece + 1) * kPieceWords); ++w)
        used += std::popcount(bits_[static_cast<size_t>(w)]);
      before_[static_cast<size_t>(piece) + 1] = used;
    });
    for (size_t p = 1; p < before_.size(); ++p) before_[p] += before_[p - 1];
  }
  // After Mark: the number of points used.
  vtkIdType Count() const { return before_.empty() ? 0 : before_.back(); }
  // After Mark: the new number of every used point, by its old one.
  std::vector<Id> NewIds() const {
    std::vector<Id> newId(static_cast<size_t>(count_));
    ForEachPiece([&](vtkIdType p, vtkIdType rank) { newId[static_cast<size_t>(p)] = static_cast<Id>(rank); });
    return newId;
  }
  // Calls f(id, rank) for every used point with its rank among the used
  // ones, piece by piece in parallel.
  template <typename F>
  void ForEachPiece(F f) const {
    const int64_t words = static_cast<int64_t>(bits_.size());
    mfix::ParallelForEach(static_cast<int64_t>(before_.size()) - 1, 1, [&](int64_t piece) {
      vtkIdType rank = before_[static_cast<size_t>(piece)];
      for (int64_t w = piece * kPieceWords; w < std::min(words, (piece + 1) * kPieceWords); ++w)
        for (uint64_t word = bits_[static_cast<size_t>(w)]; word != 0; word &= word - 1)
          f(static_cast<vtkIdType>(w * 64 + std::countr_zero(word)), rank++);
    });
  }
  // Calls f(id) for every used point, in increasing id, on this thread.
  template <typename F>
  void ForEach(F f) const {
    for (size_t w = 0; w < bits_.size(); ++w)
      for (uint64_t word = bits_[w]; word != 0; word &= word - 1)
        f(static_cast<vtkIdType>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
  }

 private:
  vtkIdType count_;
  std::vector<uint64_t> bits_;
  std::vector<vtkIdType> before_;  // used points before each piece of words; the last: all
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
  mfix::ParallelFor(n, kPieceIds, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) out[i] = newId[static_cast<size_t>(ids[i])];
  });
  return renumbered;
}

template <typename T, typename Used>
void Gather(const T* all, int components, const Used& used, T* out) {
  used.ForEachPiece([&](vtkIdType p, vtkIdType rank) {
    const T* from = all + p * components;
    T* to = out + rank * components;
    for (int c = 0; c < components; ++c) to[c] = from[c];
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
