#pragma once
// Statistics of a run's cell values: cell volumes, the summary of one time
// state's array over a block, and per-cell time statistics accumulated one
// time state at a time (Welford's update, in double), in time order whatever
// the number of workers, so that every job count gives the same bits.

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <vtkDataArray.h>

#include "run.h"

namespace mfixdb {

// The plug-in's "CellVolume" array of a block (the volume of every cell
// from the widths: dx dy dz; a cylinder's annular sector; dx dy per unit
// depth for a planar run), one value per cell. Throws Failure naming
// `where` when the block has none.
const double* CellVolumes(const Block& block, const std::string& where);

// The unit of those volumes: the length unit cubed ("m^3", "cm^3"), squared
// in a planar run (an area per unit depth); empty when lengths have none.
std::string VolumeUnit(const Run& run);

// The magnitude of a 3-component value, or one component of it.
enum class Part { Scalar, Magnitude, X, Y, Z };

// The name of `part` of a variable as columns and rows show it: NAME for a
// scalar, NAME_magnitude, NAME_X, NAME_Y, NAME_Z for a vector.
std::string PartName(const std::string& variable, Part part);
// The parts a variable is shown as: Scalar, or Magnitude, X, Y, Z.
std::vector<Part> PartsOf(bool vector);

// The value of `part` of cell `c` of an array of 1 or 3 float components.
inline double PartValue(const float* values, size_t c, Part part) {
  switch (part) {
    case Part::Scalar: return values[c];
    case Part::Magnitude: {
      const double x = values[3 * c], y = values[3 * c + 1], z = values[3 * c + 2];
      return std::sqrt(x * x + y * y + z * z);
    }
    case Part::X: return values[3 * c];
    case Part::Y: return values[3 * c + 1];
    case Part::Z: return values[3 * c + 2];
  }
  return 0;
}


// One time state of one part of a variable over a set of cells. NaN cells
// are counted and left out of the rest; with no finite cell, min, max and
// the means are NaN.
struct Summary {
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  double mean = std::numeric_limits<double>::quiet_NaN();
  double volumeMean = std::numeric_limits<double>::quiet_NaN();  // volume-weighted
  double volume = 0;      // of the finite cells
  int64_t nanCells = 0;
};
Summary Summarize(const float* values, size_t cells, Part part, const double* volumes);

// The summaries of several parts of arrays over the same cells, in one pass
// over the cells, so that the volumes are read once for all. The sums run
// in eight lanes (cell c in lane c mod 8) added up in lane order at the
// end: the same numbers for any split of the work.
struct SummaryInput {
  const float* values;  // 1 or 3 components per cell
  Part part;
};
std::vector<Summary> SummarizeAll(const std::vector<SummaryInput>& inputs, size_t cells, const double* volumes);

// The volume-weighted mean of one part over the cells `cells` (NaN cells
// left out; NaN when none is finite).
double VolumeMean(const float* values, const std::vector<int64_t>& cells, Part part, const double* volumes);

// Per-cell statistics over time of one part of a variable: count of finite
// values, running mean and sum of squared deviations (Welford), min, max.
class TimeMoments {
 public:
  // Cleared: no values yet. Unset: the memory is only reserved (not
  // touched, so it costs nothing until used), and the first Add to every
  // cell must be a `fresh` one.
  enum class Start { kCleared, kUnset };
  explicit TimeMoments(size_t cells, Start start = Start::kCleared);
  size_t cells() const { return cells_; }
  // Adds the values of cells [first, last) of one time state; `fresh`:
  // as the first state, whatever the cells held (the same bits as Clear,
  // then Add).
  void Add(const float* values, size_t first, size_t last, Part part, bool fresh = false);
  // Merges the statistics of `other` (the same cells, later time states)
  // into these (Chan et al.'s pairwise update), of every cell or of cells
  // [first, last).
  void Merge(const TimeMoments& other) { Merge(other, 0, cells_); }
  void Merge(const TimeMoments& other, size_t first, size_t last);
  // Back to no values.
  void Clear();
  // The per-cell arrays (count, mean, sum of squared deviations, min, max)
  // as bytes, to move partial statistics between processes.
  std::vector<std::pair<void*, size_t>> Buffers();

  // NaN for a cell without a finite value; the standard deviation is the
  // population one (over n, 0 for a single value).
  double Mean(size_t c) const { return count_[c] > 0 ? mean_[c] : std::numeric_limits<double>::quiet_NaN(); }
  double Std(size_t c) const {
    return count_[c] > 0 ? std::sqrt(m2_[c] / count_[c]) : std::numeric_limits<double>::quiet_NaN();
  }
  double Min(size_t c) const { return count_[c] > 0 ? min_[c] : std::numeric_limits<double>::quiet_NaN(); }
  double Max(size_t c) const { return count_[c] > 0 ? max_[c] : std::numeric_limits<double>::quiet_NaN(); }
  uint32_t Count(size_t c) const { return count_[c]; }

 private:
  size_t cells_ = 0;
  std::unique_ptr<uint32_t[]> count_;
  std::unique_ptr<double[]> mean_, m2_;
  std::unique_ptr<float[]> min_, max_;  // of float values: exact in float
};

// Applies time states to shared per-cell accumulators in time order while
// several workers read them: the cells are split into ranges, and a worker
// holding the state of slot s updates a range only after slot s-1 has
// updated it. Workers thus follow one another through the ranges, and every
// cell sees the same updates in the same order as with one worker. Slots
// must be handed out in increasing order (RunTasks does).
class OrderedUpdates {
 public:
  OrderedUpdates(size_t cells, size_t rangeCells);
  // Calls update(first, last) for every range, in turn, as slot `slot`.
  // Throws Failure(where) when another slot failed (Abort).
  template <typename Update>
  void Apply(size_t slot, Update&& update);
  // Wakes every waiting worker, which then throws: a slot failed.
  void Abort();

 private:
  void WaitFor(size_t range, size_t slot);
  void Done(size_t range);

  size_t cells_, rangeCells_;
  std::vector<size_t> next_;  // per range: the slot it waits for
  bool aborted_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};

template <typename Update>
void OrderedUpdates::Apply(size_t slot, Update&& update) {
  for (size_t r = 0; r < next_.size(); ++r) {
    WaitFor(r, slot);
    const size_t first = r * rangeCells_;
    update(first, std::min(cells_, first + rangeCells_));
    Done(r);
  }
}

}  // namespace mfixdb
