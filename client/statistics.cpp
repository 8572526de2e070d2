/*
 * Reduces cell values to a few numbers, either over the cells of one state or over time for each
 * cell. NaN stands for no value: it is left out of the sums, the extremes and the volumes that
 * weigh them. TimeMoments can be filled in separate parts and joined with Merge, while
 * OrderedUpdates makes threads that share ranges of cells take their turns by slot number.
 */
#include "statistics.h"

#include <algorithm>

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>

namespace mfixdb {

// The pointer is borrowed from the block's array and holds one volume for each cell; the checks
// make sure of that before anyone indexes it.
const double* CellVolumes(const Block& block, const std::string& where) {
  auto* volumes = vtkDoubleArray::SafeDownCast(block.CellArray("CellVolume"));
  if (volumes == nullptr || volumes->GetNumberOfComponents() != 1 || volumes->GetNumberOfTuples() != block.cells)
    throw Failure(kBadInput, where + ": block " + block.name + " has no cell volumes (CellVolume)");
  return volumes->GetPointer(0);
}

std::string PartName(const std::string& variable, Part part) {
  switch (part) {
    case Part::Scalar: return variable;
    case Part::Magnitude: return variable + "_magnitude";
    case Part::X: return variable + "_X";
    case Part::Y: return variable + "_Y";
    case Part::Z: return variable + "_Z";
  }
  // Reached only by a value outside the enumeration.
  return variable;
}

std::vector<Part> PartsOf(bool vector) {
  if (vector) return {Part::Magnitude, Part::X, Part::Y, Part::Z};
  return {Part::Scalar};
}

Summary Summarize(const float* values, size_t cells, Part part, const double* volumes) {
  Summary s;
  double sum = 0, weighted = 0, volume = 0, lo = 0, hi = 0;
  int64_t finite = 0;
  for (size_t c = 0; c < cells; ++c) {
    const double v = PartValue(values, c, part);
    if (std::isnan(v)) {
      ++s.nanCells;
      continue;
    }
    // The first value replaces the starting zeros; without this, cells that all hold -3 would
    // report a maximum of 0.
    if (finite == 0) lo = hi = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    sum += v;
    weighted += v * volumes[c];
    volume += volumes[c];
    ++finite;
  }
  s.volume = volume;
  // With no value at all the volume is 0, and the extremes and means keep the defaults of Summary.
  if (finite == 0) return s;
  s.min = lo;
  s.max = hi;
  s.mean = sum / static_cast<double>(finite);
  // Values 1 and 4 with volumes 3 and 1 have the plain mean 2.5 but the volume mean 7 / 4 = 1.75.
  s.volumeMean = volume > 0 ? weighted / volume : std::numeric_limits<double>::quiet_NaN();
  return s;
}

// The list holds cell numbers that index both arrays; one listed twice weighs twice. An empty list
// or one with only NaN gives NaN.
double VolumeMean(const float* values, const std::vector<int64_t>& cells, Part part, const double* volumes) {
  double weighted = 0, volume = 0;
  for (int64_t c : cells) {
    const double v = PartValue(values, static_cast<size_t>(c), part);
    if (std::isnan(v)) continue;
    weighted += v * volumes[c];
    volume += volumes[c];
  }
  return volume > 0 ? weighted / volume : std::numeric_limits<double>::quiet_NaN();
}

TimeMoments::TimeMoments(size_t cells) : count_(cells, 0), mean_(cells, 0.0), m2_(cells, 0.0), min_(cells), max_(cells) {}

// Touches only the entries from first up to but not including last, so threads may add to separate
// ranges of one object at the same time.
void TimeMoments::Add(const float* values, size_t first, size_t last, Part part) {
  for (size_t c = first; c < last; ++c) {
    const double v = PartValue(values, c, part);
    if (std::isnan(v)) continue;
    const uint32_t n = ++count_[c];
    const double delta = v - mean_[c];
    mean_[c] += delta / n;
    // One factor uses the mean before this value and the other the mean after it, which keeps m2_
    // the sum of squared deviations. For 2 then 4 the mean goes from 2 to 3, and m2_ gets 2 * 1 =
    // 2.
    m2_[c] += delta * (v - mean_[c]);
    const float f = static_cast<float>(v);
    if (n == 1) {
      min_[c] = max_[c] = f;
    } else {
      min_[c] = std::min(min_[c], f);
      max_[c] = std::max(max_[c], f);
    }
  }
}

// Joins two sets of moments as if the values had been added to one; both must cover the same
// number of cells.
void TimeMoments::Merge(const TimeMoments& other) {
  for (size_t c = 0; c < count_.size(); ++c) {
    const uint32_t nb = other.count_[c];
    if (nb == 0) continue;
    const uint32_t na = count_[c];
    // Copied whole, because the zeros in this cell's extremes are not values and must not enter
    // the comparison.
    if (na == 0) {
      count_[c] = nb;
      mean_[c] = other.mean_[c];
      m2_[c] = other.m2_[c];
      min_[c] = other.min_[c];
      max_[c] = other.max_[c];
      continue;
    }
    const double n = static_cast<double>(na) + nb;
    const double delta = other.mean_[c] - mean_[c];
    mean_[c] += delta * (nb / n);
    // Joining {2, 4} (mean 3, sum 2) with {6}: delta is 3, the mean becomes 4, and the sum 2 + 0 +
    // 9 * 2 / 3 = 8, the same as from all three values.
    m2_[c] += other.m2_[c] + delta * delta * (static_cast<double>(na) * nb / n);
    count_[c] = na + nb;
    min_[c] = std::min(min_[c], other.min_[c]);
    max_[c] = std::max(max_[c], other.max_[c]);
  }
}

// The number of ranges is rounded up: 10 cells in ranges of 4 make 3, the last with 2 cells. A
// range size of 0 is taken as 1.
OrderedUpdates::OrderedUpdates(size_t cells, size_t rangeCells)
    : cells_(cells), rangeCells_(std::max<size_t>(rangeCells, 1)), next_((cells + rangeCells_ - 1) / rangeCells_, 0) {}

// Blocks until the slots before this one are done with the range. Slots count from 0 without gaps,
// since each Done lets in exactly the next.
void OrderedUpdates::WaitFor(size_t range, size_t slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return aborted_ || next_[range] == slot; });
  if (aborted_) throw Failure(kBadInput, "");
}

void OrderedUpdates::Done(size_t range) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++next_[range];
  }
  // Threads waiting for different ranges and slots share one condition, so all must wake and test
  // their own.
  changed_.notify_all();
}

// Called when a slot will never be done; the threads queued behind it would otherwise wait
// forever. They leave WaitFor with a Failure that has no text.
void OrderedUpdates::Abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
  }
  changed_.notify_all();
}

}  // namespace mfixdb
