/*
 * Computes statistics over cells (min, max, mean, volume-weighted mean) and over time for each
 * cell. SummarizeAll walks the cells in chunks, adds them through AddCells to eight lanes for each
 * input, and joins the lanes at the end. TimeMoments keeps the count, mean, sum of squared
 * deviations, min and max of each cell: Add takes in one state and Merge joins two partial
 * results. OrderedUpdates lets threads work on different cell ranges at once while the updates of
 * one range keep their slot order, which matters because floating-point sums round differently in
 * another order.
 */
#include "statistics.h"

#include "describe.h"

#include <algorithm>
#include <cstring>

#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>

namespace mfixdb {

// A planar lattice has areas in place of volumes: with "m" as length unit it gives "m^2", any
// other lattice "m^3".
std::string VolumeUnit(const Run& run) {
  if (run.lengthUnit().empty()) return "";
  return run.lengthUnit() + (SummarizeLattice(run).planar ? "^2" : "^3");
}

// Type, component count and length are checked before the raw pointer goes out, because the
// summing loops index it by cell without bounds checks. SafeDownCast gives null both for a missing
// array and for one that does not hold doubles.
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
  return variable;
}

// The order here becomes the order of the rows that StateStats makes for a vector.
std::vector<Part> PartsOf(bool vector) {
  if (vector) return {Part::Magnitude, Part::X, Part::Y, Part::Z};
  return {Part::Scalar};
}

namespace {

constexpr size_t kLanes = 8;

// The running sums of one part, lane by lane.
struct LaneSums {
  // `volume` adds up only the cells that have a value, so the weighted mean divides by the same
  // cells that went into `weighted`.
  double sum[kLanes] = {}, weighted[kLanes] = {}, volume[kLanes] = {};
  double lo[kLanes], hi[kLanes];
  int64_t nan[kLanes] = {};
  LaneSums() {
    // Ends the wrong way round let the first value win both comparisons, and a lane that saw no
    // value still has lo above hi.
    std::fill(std::begin(lo), std::end(lo), std::numeric_limits<double>::infinity());
    std::fill(std::begin(hi), std::end(hi), -std::numeric_limits<double>::infinity());
  }

  // Min and max keep the defaults of Summary when no lane saw a value. The means are left to
  // SummarizeAll, which knows the number of cells.
  Summary Total() const {
    Summary s;
    double sumAll = 0, weightedAll = 0, volumeAll = 0, lowest = lo[0], highest = hi[0];
    int64_t nanAll = 0;
    for (size_t l = 0; l < kLanes; ++l) {
      sumAll += sum[l];
      weightedAll += weighted[l];
      volumeAll += volume[l];
      lowest = std::min(lowest, lo[l]);
      highest = std::max(highest, hi[l]);
      nanAll += nan[l];
    }
    s.nanCells = nanAll;
    s.volume = volumeAll;
    if (lowest > highest) return s;  // no finite cell
    s.min = lowest;
    s.max = highest;
    return s;
  }
};

// Four lanes of doubles and of their counts, as the compiler's vectors.
typedef double Lanes4 __attribute__((vector_size(32)));
typedef int64_t Counts4 __attribute__((vector_size(32)));

// Reads cells c to c + 3, so the caller makes sure that all four exist. Vector data lies as x, y,
// z cell after cell, so component k of cell c is at 3c + k: Y of cell 5 is values[16]. Magnitudes
// are squared as doubles, where the square of a large float still fits.
template <Part P>
[[gnu::always_inline]] inline void FourValues(const float* values, size_t c, Lanes4& out) {
  if constexpr (P == Part::Scalar) {
    out = Lanes4{values[c], values[c + 1], values[c + 2], values[c + 3]};
  } else if constexpr (P == Part::Magnitude) {
    Lanes4 x, y, z;
    for (int l = 0; l < 4; ++l) {
      x[l] = values[3 * (c + l)];
      y[l] = values[3 * (c + l) + 1];
      z[l] = values[3 * (c + l) + 2];
    }
    const Lanes4 squares = x * x + y * y + z * z;
    for (int l = 0; l < 4; ++l) out[l] = std::sqrt(squares[l]);
  } else {
    constexpr int k = P == Part::X ? 0 : P == Part::Y ? 1 : 2;
    out = Lanes4{values[3 * c + k], values[3 * (c + 1) + k], values[3 * (c + 2) + k], values[3 * (c + 3) + k]};
  }
}

// Adds cells [first, last) to the lanes; `first` is a multiple of kLanes.
// Cell c goes to lane c mod 8, as two vectors of four; the lanes stay in
// registers while the cells go by.
template <Part P>
[[gnu::always_inline]] inline void AddCellsBody(const float* values, const double* volumes, size_t first,
                                                size_t last, LaneSums& a) {
  static_assert(kLanes == 8);
  Lanes4 sum[2], weighted[2], volume[2], lo[2], hi[2];
  Counts4 nan[2];
  // Lane 4h + l is element l of vector h: lanes 0 to 3 are in the first vector and 4 to 7 in the
  // second.
  for (int h = 0; h < 2; ++h)
    for (int l = 0; l < 4; ++l) {
      sum[h][l] = a.sum[4 * h + l], weighted[h][l] = a.weighted[4 * h + l], volume[h][l] = a.volume[4 * h + l];
      lo[h][l] = a.lo[4 * h + l], hi[h][l] = a.hi[4 * h + l], nan[h][l] = a.nan[4 * h + l];
    }
  const Lanes4 zero = {0, 0, 0, 0};
  size_t c = first;
  for (; c + kLanes <= last; c += kLanes)
    for (int h = 0; h < 2; ++h) {
      Lanes4 v;
      FourValues<P>(values, c + 4 * h, v);
      Lanes4 w;
      // memcpy loads from any address, while reading through a Lanes4 pointer would demand 32-byte
      // alignment, which a double array need not have.
      std::memcpy(&w, volumes + c + 4 * h, sizeof w);
      const Counts4 finite = v == v;  // -1 where finite, 0 for NaN
      // A NaN added once would spoil the sum for good. Zeroing both value and weight sends such
      // cells through the same additions without a branch.
      const Lanes4 x = finite ? v : zero;
      w = finite ? w : zero;
      sum[h] += x;
      weighted[h] += x * w;
      volume[h] += w;
      // The mask plus one is 0 for a value and 1 for NaN.
      nan[h] += finite + 1;
      lo[h] = v < lo[h] ? v : lo[h];  // NaN compares false
      hi[h] = v > hi[h] ? v : hi[h];
    }
  for (int h = 0; h < 2; ++h)
    for (int l = 0; l < 4; ++l) {
      a.sum[4 * h + l] = sum[h][l], a.weighted[4 * h + l] = weighted[h][l], a.volume[4 * h + l] = volume[h][l];
      a.lo[4 * h + l] = lo[h][l], a.hi[4 * h + l] = hi[h][l], a.nan[4 * h + l] = nan[h][l];
    }
  // The last cells, one by one, in the same lanes.
  for (size_t l = 0; c < last; ++c, ++l) {
    const double v = PartValue(values, c, P);
    const bool finite = !std::isnan(v);
    const double x = finite ? v : 0.0, w = finite ? volumes[c] : 0.0;
    a.sum[l] += x;
    a.weighted[l] += x * w;
    a.volume[l] += w;
    a.nan[l] += finite ? 0 : 1;
    a.lo[l] = v < a.lo[l] ? v : a.lo[l];
    a.hi[l] = v > a.hi[l] ? v : a.hi[l];
  }
}

// The same loop for processors with AVX2 (vectors of four lanes) and for
// any other; both add the same numbers in the same order (no fused
// multiply-add), so the results do not depend on the processor.
template <Part P>
[[gnu::target("avx2")]] void AddCellsWide(const float* values, const double* volumes, size_t first, size_t last,
                                          LaneSums& a) {
  // The body is forced inline so that it is built for this function's AVX2 target; an ordinary
  // call would run code built for the baseline.
  AddCellsBody<P>(values, volumes, first, last, a);
}
template <Part P>
void AddCellsNarrow(const float* values, const double* volumes, size_t first, size_t last, LaneSums& a) {
  AddCellsBody<P>(values, volumes, first, last, a);
}
template <Part P>
void AddCells(const float* values, const double* volumes, size_t first, size_t last, LaneSums& a) {
  // The processor is asked once for each part, at the first call; C++ makes this initialisation
  // safe when several threads arrive together.
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide)
    AddCellsWide<P>(values, volumes, first, last, a);
  else
    AddCellsNarrow<P>(values, volumes, first, last, a);
}

// Turns the part known at run time into a template argument, so the loops have no test of the part
// in each cell.
void AddCells(const SummaryInput& in, const double* volumes, size_t first, size_t last, LaneSums& a) {
  switch (in.part) {
    case Part::Scalar: return AddCells<Part::Scalar>(in.values, volumes, first, last, a);
    case Part::Magnitude: return AddCells<Part::Magnitude>(in.values, volumes, first, last, a);
    case Part::X: return AddCells<Part::X>(in.values, volumes, first, last, a);
    case Part::Y: return AddCells<Part::Y>(in.values, volumes, first, last, a);
    case Part::Z: return AddCells<Part::Z>(in.values, volumes, first, last, a);
  }
}

}  // namespace

// The results come in the order of `inputs`. `volumes` needs one entry for each cell, and so does
// each scalar input; a vector input needs three floats a cell.
std::vector<Summary> SummarizeAll(const std::vector<SummaryInput>& inputs, size_t cells, const double* volumes) {
  std::vector<LaneSums> lanes(inputs.size());
  // Cells in chunks that stay in the cache while every part reads them.
  constexpr size_t kChunk = 8192;
  // 20000 cells make chunks starting at 0, 8192 and 16384. The chunk size has to stay a multiple
  // of kLanes: then a cell meets the same lane as in one long pass, and the sums round the same.
  for (size_t first = 0; first < cells; first += kChunk)
    for (size_t i = 0; i < inputs.size(); ++i)
      AddCells(inputs[i], volumes, first, std::min(cells, first + kChunk), lanes[i]);
  std::vector<Summary> out;
  for (const LaneSums& a : lanes) {
    Summary s = a.Total();
    const int64_t finite = static_cast<int64_t>(cells) - s.nanCells;
    // With no value at all the means keep the defaults of Summary, and nothing is divided by zero.
    if (finite > 0) {
      double sum = 0, weighted = 0;
      for (size_t l = 0; l < kLanes; ++l) sum += a.sum[l], weighted += a.weighted[l];
      s.mean = sum / static_cast<double>(finite);
      s.volumeMean = s.volume > 0 ? weighted / s.volume : std::numeric_limits<double>::quiet_NaN();
    }
    out.push_back(s);
  }
  return out;
}

Summary Summarize(const float* values, size_t cells, Part part, const double* volumes) {
  return SummarizeAll({{values, part}}, cells, volumes).front();
}

// Takes a list of cell numbers and adds in list order, so a cell listed twice counts twice. Values
// 2 and 4 with volumes 1 and 3 give (2 + 12) / 4 = 3.5. An empty list, or one of NaN cells alone,
// gives NaN.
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

// new T[] leaves the values unset: the pages are touched only when written.
TimeMoments::TimeMoments(size_t cells, Start start)
    : cells_(cells),
      count_(new uint32_t[cells]),
      mean_(new double[cells]),
      m2_(new double[cells]),
      min_(new float[cells]),
      max_(new float[cells]) {
  // With any other start the arrays hold unset memory, so the first Add of each cell has to be
  // `fresh`, and no cell may be read or merged before that.
  if (start == Start::kCleared) {
    Clear();
    // Clear does not touch min and max, so a cleared start sets them here; otherwise a cell that
    // never gets a value would hold unset memory.
    std::fill(min_.get(), min_.get() + cells_, 0.0f);
    std::fill(max_.get(), max_.get() + cells_, 0.0f);
  }
}

namespace {

// Companions of Lanes4 with four bytes an element: floats for min and max, signed integers for
// comparison masks, unsigned ones for the counts.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef uint32_t Unsigned4 __attribute__((vector_size(16)));

// Welford's update of cells [first, last), four cells at a time: the same
// operations, in the same order, as one cell at a time (no fused
// multiply-add), so every cell gets the same bits either way. `Fresh`:
// the cells are taken as cleared, not read (min and max NaN where there is
// no finite value).
template <Part P, bool Fresh>
[[gnu::always_inline]] inline void AddMomentsBody(const float* values, size_t first, size_t last, uint32_t* count,
                                                  double* mean, double* m2, float* min, float* max) {
  size_t c = first;
  // Groups of four may start at any cell. Cells share no state here, so how a range is split does
  // not change a result, unlike the lanes of AddCellsBody.
  for (; c + 4 <= last; c += 4) {
    Lanes4 v, mu, s2;
    FourValues<P>(values, c, v);
    Unsigned4 n4;
    Floats4 lo, hi;
    if constexpr (Fresh) {
      n4 = Unsigned4{0, 0, 0, 0};
      mu = s2 = Lanes4{0, 0, 0, 0};
      lo = hi = Floats4{} + std::numeric_limits<float>::quiet_NaN();
    } else {
      std::memcpy(&n4, count + c, sizeof n4);
      std::memcpy(&mu, mean + c, sizeof mu);
      std::memcpy(&s2, m2 + c, sizeof s2);
      std::memcpy(&lo, min + c, sizeof lo);
      std::memcpy(&hi, max + c, sizeof hi);
    }
    const Counts4 finite = v == v;  // -1 where finite
    // Narrowing keeps -1 and 0 as they are, so the same mask can steer the 32-bit elements.
    const Ints4 finite32 = __builtin_convertvector(finite, Ints4);
    // Subtracting -1 adds one to the count of each cell that has a value.
    n4 -= reinterpret_cast<const Unsigned4&>(finite32);
    // The counts are converted as signed numbers, so they have to stay below 2^31.
    const Lanes4 n = __builtin_convertvector(reinterpret_cast<const Ints4&>(n4), Lanes4);
    // For the values 2, 4, 9 the mean goes 2, 3, 5 and the sum of squared deviations 0, 2, 26; the
    // last step adds (9 - 3) * (9 - 5) = 24.
    const Lanes4 delta = v - mu;
    // The count can be 0 here only where v is NaN; the selections below then drop the result and
    // keep the old values.
    const Lanes4 muNew = mu + delta / n;
    const Lanes4 s2New = s2 + delta * (v - muNew);
    mu = finite ? muNew : mu;
    s2 = finite ? s2New : s2;
    const Floats4 f = __builtin_convertvector(v, Floats4);
    const Ints4 only = n4 == 1;  // the first finite value of the cell
    // A first value replaces min and max without a comparison, because until then they may hold
    // NaN or what was left from before a Clear.
    lo = finite32 ? (only ? f : (f < lo ? f : lo)) : lo;
    hi = finite32 ? (only ? f : (hi < f ? f : hi)) : hi;
    std::memcpy(count + c, &n4, sizeof n4);
    std::memcpy(mean + c, &mu, sizeof mu);
    std::memcpy(m2 + c, &s2, sizeof s2);
    std::memcpy(min + c, &lo, sizeof lo);
    std::memcpy(max + c, &hi, sizeof hi);
  }
  for (; c < last; ++c) {
    const double v = PartValue(values, c, P);
    if constexpr (Fresh) {
      count[c] = 0;
      mean[c] = m2[c] = 0.0;
      min[c] = max[c] = std::numeric_limits<float>::quiet_NaN();
    }
    if (std::isnan(v)) continue;
    const uint32_t n = ++count[c];
    const double delta = v - mean[c];
    mean[c] += delta / n;
    // `delta` was taken from the old mean and `mean[c]` is the new one by now; Welford's update
    // needs both, so these lines cannot change places.
    m2[c] += delta * (v - mean[c]);
    const float f = static_cast<float>(v);
    if (n == 1) {
      min[c] = max[c] = f;
    } else {
      min[c] = std::min(min[c], f);
      max[c] = std::max(max[c], f);
    }
  }
}

template <Part P, bool Fresh>
[[gnu::target("avx2")]] void AddMomentsWide(const float* values, size_t first, size_t last, uint32_t* count,
                                            double* mean, double* m2, float* min, float* max) {
  AddMomentsBody<P, Fresh>(values, first, last, count, mean, m2, min, max);
}
template <Part P, bool Fresh>
void AddMomentsNarrow(const float* values, size_t first, size_t last, uint32_t* count, double* mean, double* m2,
                      float* min, float* max) {
  AddMomentsBody<P, Fresh>(values, first, last, count, mean, m2, min, max);
}
template <Part P>
void AddMoments(const float* values, size_t first, size_t last, uint32_t* count, double* mean, double* m2,
                float* min, float* max, bool fresh) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide)
    (fresh ? AddMomentsWide<P, true> : AddMomentsWide<P, false>)(values, first, last, count, mean, m2, min, max);
  else
    (fresh ? AddMomentsNarrow<P, true> : AddMomentsNarrow<P, false>)(values, first, last, count, mean, m2, min, max);
}

}  // namespace

// `values` is indexed by the cell's number in the whole block, not from `first`. With `fresh` the
// earlier contents of these cells are dropped, which suits the first state. Threads may add to
// ranges that do not overlap, as each cell has its own entries.
void TimeMoments::Add(const float* values, size_t first, size_t last, Part part, bool fresh) {
  uint32_t* n = count_.get();
  double *mu = mean_.get(), *s2 = m2_.get();
  float *lo = min_.get(), *hi = max_.get();
  switch (part) {
    case Part::Scalar: return AddMoments<Part::Scalar>(values, first, last, n, mu, s2, lo, hi, fresh);
    case Part::Magnitude: return AddMoments<Part::Magnitude>(values, first, last, n, mu, s2, lo, hi, fresh);
    case Part::X: return AddMoments<Part::X>(values, first, last, n, mu, s2, lo, hi, fresh);
    case Part::Y: return AddMoments<Part::Y>(values, first, last, n, mu, s2, lo, hi, fresh);
    case Part::Z: return AddMoments<Part::Z>(values, first, last, n, mu, s2, lo, hi, fresh);
  }
}

// Min and max keep their old contents; a count of 0 tells Add and Merge to replace them at the
// next value.
void TimeMoments::Clear() {
  std::fill(count_.get(), count_.get() + cells_, 0u);
  std::fill(mean_.get(), mean_.get() + cells_, 0.0);
  std::fill(m2_.get(), m2_.get() + cells_, 0.0);
}

// Sizes are in bytes, 4 + 8 + 8 + 4 + 4 = 28 for each cell in all. The arrays still belong to this
// object, so the pointers must not be freed or outlive it.
std::vector<std::pair<void*, size_t>> TimeMoments::Buffers() {
  return {{count_.get(), cells_ * sizeof(uint32_t)},
          {mean_.get(), cells_ * sizeof(double)},
          {m2_.get(), cells_ * sizeof(double)},
          {min_.get(), cells_ * sizeof(float)},
          {max_.get(), cells_ * sizeof(float)}};
}

// Joins the moments of two separate sets of states, as if all values had gone into one object,
// though the last bits may differ from that. `other` needs at least `last` cells.
void TimeMoments::Merge(const TimeMoments& other, size_t first, size_t last) {
  for (size_t c = first; c < last; ++c) {
    const uint32_t nb = other.count_[c];
    if (nb == 0) continue;
    const uint32_t na = count_[c];
    // Copying keeps this side's min and max, which mean nothing at a count of 0, out of the
    // comparison below.
    if (na == 0) {
      count_[c] = nb;
      mean_[c] = other.mean_[c];
      m2_[c] = other.m2_[c];
      min_[c] = other.min_[c];
      max_[c] = other.max_[c];
      continue;
    }
    const double n = static_cast<double>(na) + nb;
    // Values {2, 4} (mean 3, squares 2) joined with {9} (mean 9, squares 0) give delta 6, mean 3 +
    // 6 / 3 = 5 and squares 2 + 36 * 2 / 3 = 26, as Add gets one by one. The products are formed
    // as doubles, so large counts do not overflow.
    const double delta = other.mean_[c] - mean_[c];
    mean_[c] += delta * (nb / n);
    m2_[c] += other.m2_[c] + delta * delta * (static_cast<double>(na) * nb / n);
    count_[c] = na + nb;
    min_[c] = std::min(min_[c], other.min_[c]);
    max_[c] = std::max(max_[c], other.max_[c]);
  }
}

// The number of ranges is rounded up: 10 cells in ranges of 4 make 3. A range size of 0 is raised
// to 1 to avoid dividing by zero. `next_` holds the slot whose turn it is in each range; its size
// uses rangeCells_, which therefore has to be declared before it.
OrderedUpdates::OrderedUpdates(size_t cells, size_t rangeCells)
    : cells_(cells), rangeCells_(std::max<size_t>(rangeCells, 1)), next_((cells + rangeCells_ - 1) / rangeCells_, 0) {}

// Returns once Done has been called `slot` times for this range, so each slot has to call Done
// after its work or the later ones wait on. The lock covers only the counters, not the work, so
// other ranges go on meanwhile. After an Abort it throws even if the turn has come.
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
  // Waiters for different ranges and slots share one condition, so all are woken; a single wake-up
  // could reach a thread whose turn it is not.
  changed_.notify_all();
}

// Meant for when a slot will not reach its Done: it frees the threads that would wait for that
// turn. The flag is not reset here, so later waits throw as well.
void OrderedUpdates::Abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
  }
  changed_.notify_all();
}

}  // namespace mfixdb
