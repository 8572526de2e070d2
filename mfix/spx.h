#pragma once
// Reading the values of chosen cells from one variable array of an SPx file.

#include <cstdint>
#include <string>
#include <vector>

namespace mfix {

// MFIX's marker for a value it never set (9.87654321e31 in single precision).
inline constexpr float kUndefined = 9.87654321e31f;

// A stretch of consecutive cells of an array: cells first .. first+count-1.
struct CellRun {
  int32_t first = 0;
  int32_t count = 0;
};
// Appends `cell` to `runs`; cells must be added in increasing order.
inline void AddCell(std::vector<CellRun>& runs, int32_t cell) {
  if (!runs.empty() && runs.back().first + runs.back().count == cell)
    ++runs.back().count;
  else
    runs.push_back({cell, 1});
}
// The number of cells the stretches hold.
int64_t CellsIn(const std::vector<CellRun>& runs);

// Reads, from the array of big-endian single reals at byte `offset` of
// `path`, the values of the cells given as stretches, in order, into out[0..]
// (one slot per cell of the stretches). Each stretch is byte-swapped straight
// from the read buffer into out, with no test per cell; nothing after the
// last cell is read, nor a wide gap between stretches (one read per group
// of stretches that lie close together). Values equal to kUndefined, and
// values that cannot be read (no file, no offset, a file that ends first),
// are NaN. Returns true when every value was read; otherwise `problem`
// says why.
bool ReadCellValues(const std::string& path, int64_t offset, const std::vector<CellRun>& runs, float* out,
                    std::string* problem);
// The same from a file open as `fd` (negative: a file that did not open).
bool ReadCellValues(int fd, int64_t offset, const std::vector<CellRun>& runs, float* out, std::string* problem);

// Cells whose flag puts them in the Fluid region (below 10).
inline bool IsFluidFlag(int32_t flag) { return flag < 10; }

}  // namespace mfix
