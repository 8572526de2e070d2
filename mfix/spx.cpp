#include "spx.h"

#include <algorithm>
#include <limits>

#include "records.h"

namespace mfix {

int64_t CountFluidCells(const std::vector<int32_t>& cellFlags, int32_t cellTotal) {
  const size_t n = std::min(cellFlags.size(), static_cast<size_t>(std::max(cellTotal, 0)));
  return std::count_if(cellFlags.begin(), cellFlags.begin() + static_cast<std::ptrdiff_t>(n), IsFluidFlag);
}

bool ReadFluidValues(const std::string& path, int64_t offset, int32_t cellTotal,
                     const std::vector<int32_t>& cellFlags, float* out, std::string* problem) {
  const size_t cells = std::min(cellFlags.size(), static_cast<size_t>(std::max(cellTotal, 0)));
  const int32_t* flags = cellFlags.data();
  const float missing = std::numeric_limits<float>::quiet_NaN();
  size_t cell = 0;  // next cell to deliver
  size_t k = 0;     // next output slot
  auto fail = [&](std::string why) {
    for (; cell < cells; ++cell)
      if (IsFluidFlag(flags[cell])) out[k++] = missing;
    if (problem) *problem = std::move(why);
    return false;
  };
  if (offset < 0) return fail("holds no time record for this time state");
  InputFile in(path);
  if (!in.IsOpen()) return fail("could not open file");

  // Read the array in large pieces and keep the Fluid values as they pass.
  constexpr size_t kChunkValues = 1 << 18;  // 1 MiB of values per read
  std::vector<unsigned char> bytes(std::min(cells, kChunkValues) * 4);
  std::vector<float> values(std::min(cells, kChunkValues));
  while (cell < cells) {
    const size_t n = std::min(cells - cell, kChunkValues);
    const int64_t got = ReadAt(in.fd(), bytes.data(), static_cast<int64_t>(n * 4),
                               offset + static_cast<int64_t>(cell) * 4);
    const size_t whole = static_cast<size_t>(std::max<int64_t>(got, 0)) / 4;
    DecodeReal32(bytes.data(), values.data(), whole);
    for (size_t j = 0; j < whole; ++j)
      if (IsFluidFlag(flags[cell + j])) out[k++] = values[j];
    cell += whole;
    if (whole < n) return fail("ends inside a variable array");
  }
  return true;
}

}  // namespace mfix
