#include "spx.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "records.h"

namespace mfix {

int64_t CellsIn(const std::vector<CellRun>& runs) {
  int64_t n = 0;
  for (const CellRun& r : runs) n += r.count;
  return n;
}

namespace {

// Decodes n big-endian single reals into out, the undefined marker as NaN:
// one pass that swaps and selects on the words, so it vectorises.
void DecodeValues(const unsigned char* bytes, float* out, size_t n) {
  constexpr uint32_t undefined = std::bit_cast<uint32_t>(kUndefined);
  constexpr uint32_t missing = std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* b = bytes + 4 * i;
    uint32_t w = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
    w = w == undefined ? missing : w;
    std::memcpy(out + i, &w, 4);
  }
}

}  // namespace

bool ReadCellValues(const std::string& path, int64_t offset, const std::vector<CellRun>& runs, float* out,
                    std::string* problem) {
  if (offset < 0) return ReadCellValues(-1, offset, runs, out, problem);
  const InputFile in(path);
  return ReadCellValues(in.fd(), offset, runs, out, problem);
}

bool ReadCellValues(int fd, int64_t offset, const std::vector<CellRun>& runs, float* out, std::string* problem) {
  const float missing = std::numeric_limits<float>::quiet_NaN();
  size_t run = 0;   // next stretch to deliver
  size_t done = 0;  // cells of that stretch already delivered
  size_t k = 0;     // next output slot
  auto fail = [&](std::string why) {
    for (; run < runs.size(); ++run, done = 0) {
      const size_t left = static_cast<size_t>(runs[run].count) - done;
      std::fill(out + k, out + k + left, missing);
      k += left;
    }
    if (problem) *problem = std::move(why);
    return false;
  };
  if (offset < 0) return fail("holds no time record for this time state");
  if (fd < 0) return fail("could not open file");

  // Read the array in large pieces from the next cell asked for on, and
  // decode each stretch straight into place.
  constexpr size_t kChunkValues = 1 << 18;  // 1 MiB of values per read
  constexpr size_t kGapValues = 1 << 12;    // cells between stretches read rather than skipped
  std::vector<unsigned char> bytes;
  while (run < runs.size()) {
    // Read from the next undelivered cell: the cells before it are not asked for.
    const size_t start = static_cast<size_t>(runs[run].first) + done;
    // Up to the end of the last stretch that follows the one before it
    // closely: a wide gap between stretches is skipped, not read.
    size_t last = static_cast<size_t>(runs[run].first) + static_cast<size_t>(runs[run].count);
    for (size_t r = run + 1; r < runs.size() && last - start < kChunkValues; ++r) {
      const size_t first = static_cast<size_t>(runs[r].first);
      if (first - last > kGapValues) break;
      last = first + static_cast<size_t>(runs[r].count);
    }
    const size_t n = std::min(last - start, kChunkValues);
    if (bytes.size() < n * 4) bytes.resize(n * 4);
    const int64_t got = ReadAt(fd, bytes.data(), static_cast<int64_t>(n * 4),
                               offset + static_cast<int64_t>(start) * 4);
    const size_t end = start + static_cast<size_t>(std::max<int64_t>(got, 0)) / 4;
    while (run < runs.size()) {
      const size_t from = static_cast<size_t>(runs[run].first) + done;
      const size_t to = std::min(static_cast<size_t>(runs[run].first) + static_cast<size_t>(runs[run].count), end);
      if (from >= to) break;
      DecodeValues(bytes.data() + 4 * (from - start), out + k, to - from);
      k += to - from;
      done += to - from;
      if (done < static_cast<size_t>(runs[run].count)) break;
      ++run;
      done = 0;
    }
    if (end < start + n) return fail("ends inside a variable array");
  }
  return true;
}

}  // namespace mfix
