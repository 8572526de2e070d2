#pragma once
// Reading one variable array of an SPx file.

#include <cstdint>
#include <string>
#include <vector>

namespace mfix {

// Reads the array of `cellTotal` big-endian single reals at byte `offset`
// of `path` and writes the values of the cells whose flag is below 10, in
// cell order, to out[0..], which must hold one slot per such cell. Values
// that cannot be read (no file, no offset, a file that ends first) are NaN.
// Returns true when every value was read; otherwise `problem` says why.
bool ReadFluidValues(const std::string& path, int64_t offset, int32_t cellTotal,
                     const std::vector<int32_t>& cellFlags, float* out, std::string* problem);

// A stretch of consecutive Fluid cells: cells first .. first+count-1.
struct FluidRun {
  int32_t first = 0;
  int32_t count = 0;
};
// The stretches of Fluid cells among the first cellTotal flags, in order.
std::vector<FluidRun> FluidRuns(const std::vector<int32_t>& cellFlags, int32_t cellTotal);

// As above, for the Fluid cells given as stretches (from FluidRuns): each
// stretch is byte-swapped straight from the read buffer into out, with no
// test per cell.
bool ReadFluidValues(const std::string& path, int64_t offset, const std::vector<FluidRun>& runs, float* out,
                     std::string* problem);

// Cells whose flag puts them in the Fluid region (below 10).
inline bool IsFluidFlag(int32_t flag) { return flag < 10; }
int64_t CountFluidCells(const std::vector<int32_t>& cellFlags, int32_t cellTotal);

}  // namespace mfix
