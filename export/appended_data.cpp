/*
 * Prepares arrays for the appended section of a VTK XML file and writes them to disk. Encoding
 * gives each array a header of 64-bit counts and either points at the caller's values or holds LZ4
 * blocks of them. The array then lists its memory as iovecs, which the writing loop hands to the
 * kernel without first joining them in one buffer. Uncompressed values are borrowed, so they must
 * stay alive and unchanged until they are written. Failures are thrown with the output path or the
 * array's element text in the message.
 */
#include "appended_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>

#include <vtkLZ4DataCompressor.h>
#include <vtkNew.h>

#include "export_files.h"
#include "failure.h"
#include "outfiles.h"

namespace mfixdb {

namespace fs = std::filesystem;

// Appends pointers, not copies, so this array must outlive the write. The header goes first, then
// one source of bytes: the compressed blocks, else the listed pieces, else the single span at
// data. Empty spans are left out.
void AppendedArray::AddTo(std::vector<iovec>& out) const {
  auto add = [&](const void* bytes, size_t n) {
    if (n > 0) out.push_back({const_cast<void*>(bytes), n});
  };
  add(header.data(), 8 * header.size());
  if (lz4)
    add(compressed.data(), compressed.size());
  else if (!pieces.empty())
    out.insert(out.end(), pieces.begin(), pieces.end());
  else
    add(data, size);
}

// Null for a type not listed here, VTK_LONG among them.
const char* TypeName(int vtkType) {
  switch (vtkType) {
    case VTK_SIGNED_CHAR: return "Int8";
    case VTK_UNSIGNED_CHAR: return "UInt8";
    case VTK_SHORT: return "Int16";
    case VTK_INT: return "Int32";
    case VTK_LONG_LONG: return "Int64";
    case VTK_FLOAT: return "Float32";
    case VTK_DOUBLE: return "Float64";
    default: return nullptr;
  }
}

template <typename T>
Range RangeOf(const T* values, size_t count, int components) {
  Range range;
  for (size_t t = 0; t < count; ++t) {
    double sum = 0;
    for (int c = 0; c < components; ++c) {
      const double v = static_cast<double>(values[components * t + c]);
      sum += v * v;
    }
    range.Add(components == 1 ? static_cast<double>(values[t]) : std::sqrt(sum));
  }
  return range;
}
// The template's body is in this source file, so other files can link only against the types
// instantiated here. long and long long are distinct types even where both have 64 bits.
template Range RangeOf(const signed char*, size_t, int);
template Range RangeOf(const unsigned char*, size_t, int);
template Range RangeOf(const short*, size_t, int);
template Range RangeOf(const int*, size_t, int);
template Range RangeOf(const long long*, size_t, int);
template Range RangeOf(const long*, size_t, int);
template Range RangeOf(const float*, size_t, int);
template Range RangeOf(const double*, size_t, int);

// Keeps 16 independent minima and maxima so that the compiler can vectorise the inner loop. With
// 35 values, two rounds take 32 and the tail loop takes the last 3.
Range FloatRange(const float* values, size_t count) {
  constexpr size_t kLanes = 16;
  float low[kLanes], high[kLanes];
  for (size_t l = 0; l < kLanes; ++l) low[l] = std::numeric_limits<float>::infinity(), high[l] = -low[l];
  size_t n = 0;
  for (; n + kLanes <= count; n += kLanes)
    for (size_t l = 0; l < kLanes; ++l) {
      const float v = values[n + l];
      low[l] = v < low[l] ? v : low[l];  // NaN leaves both as they are
      high[l] = v > high[l] ? v : high[l];
    }
  Range range;
  for (; n < count; ++n)
    if (!std::isnan(values[n])) range.Add(values[n]);
  // A lane that saw only NaN, or nothing, still has low at +infinity and high at -infinity, and is
  // skipped.
  for (size_t l = 0; l < kLanes; ++l)
    if (low[l] <= high[l]) range.Add(Range{low[l], high[l]});
  return range;
}

// 17 significant digits let a finite double be read back exactly; the longest such text has 24
// characters, well within the buffer.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The tag is left open, without its closing bracket, so that more attributes can follow. vtkType
// must be one that TypeName knows, since its null cannot be appended to a string.
std::string ElementOf(int vtkType, const std::string& name, int components, int64_t tuples, bool tupleCount,
                      const Range& range) {
  std::string e = std::string("<DataArray type=\"") + TypeName(vtkType) + "\" Name=\"" + XmlAttribute(name) + '"';
  if (components != 1) e += " NumberOfComponents=\"" + std::to_string(components) + '"';
  if (tupleCount) e += " NumberOfTuples=\"" + std::to_string(tuples) + '"';
  e += " format=\"appended\"";
  if (range.Any()) e += " RangeMin=\"" + Number(range.low) + "\" RangeMax=\"" + Number(range.high) + '"';
  return e;
}

// Appends to both vectors and keeps what they hold, which lets Encode pass a header that already
// has its first three entries. Blocks are compressed independently, and the last may be shorter.
void CompressBlocks(const void* data, size_t size, std::vector<unsigned char>& blocks, std::vector<uint64_t>& sizes,
                    const std::string& what) {
  vtkNew<vtkLZ4DataCompressor> compressor;
  compressor->SetCompressionLevel(kLz4Level);
  const size_t space = compressor->GetMaximumCompressionSpace(kLz4BlockSize);
  const auto* in = static_cast<const unsigned char*>(data);
  for (size_t at = 0; at < size; at += kLz4BlockSize) {
    const size_t n = std::min(kLz4BlockSize, size - at);
    const size_t used = blocks.size();
    // Grown to the compressor's worst case first, then cut back to the bytes it used, so the
    // blocks lie end to end.
    blocks.resize(used + space);
    const size_t got = compressor->Compress(in + at, n, blocks.data() + used, space);
    if (got == 0) throw Failure(kBadInput, "lz4 cannot compress the array " + what);
    blocks.resize(used + got);
    sizes.push_back(got);
  }
}

AppendedArray Encode(std::string element, const void* data, size_t size, bool lz4) {
  AppendedArray array;
  array.element = std::move(element);
  array.lz4 = lz4;
  if (!lz4) {
    // Without compression the header is just the byte count.
    array.header = {size};
    array.data = data;
    array.size = size;
    return array;
  }
  const size_t blocks = (size + kLz4BlockSize - 1) / kLz4BlockSize;
  array.header.reserve(3 + blocks);
  // Block count, full block size, and the size of a partial last block, which is 0 when the data
  // fills its blocks exactly. Data of two and a half blocks gives 3 and half a block; empty data
  // gives 0 blocks. CompressBlocks then adds each block's compressed size.
  array.header = {blocks, kLz4BlockSize, size % kLz4BlockSize};
  CompressBlocks(data, size, array.compressed, array.header, array.element);
  return array;
}

void WriteAll(int fd, std::vector<iovec> pieces, const fs::path& path) {
  // At most kWriteBytes a call: the kernel takes its page cache in pieces
  // of the size of the write, and large pieces cost it more.
  constexpr size_t kWriteBytes = size_t{4} << 20;
  // A 10 MiB piece becomes 4, 4 and 2 MiB. Empty pieces vanish here, so a write never consists of
  // nothing but empty ones.
  std::vector<iovec> split;
  for (const iovec& piece : pieces)
    for (size_t at = 0; at < piece.iov_len; at += kWriteBytes)
      split.push_back({static_cast<char*>(piece.iov_base) + at, std::min(kWriteBytes, piece.iov_len - at)});
  pieces = std::move(split);
  size_t first = 0;
  while (first < pieces.size()) {
    size_t bytes = 0;
    int count = 0;
    while (first + static_cast<size_t>(count) < pieces.size() && count < IOV_MAX &&
           (count == 0 || bytes + pieces[first + static_cast<size_t>(count)].iov_len <= kWriteBytes))
      bytes += pieces[first + static_cast<size_t>(count++)].iov_len;
    const ssize_t n = ::writev(fd, pieces.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(errno));
    }
    // Treated as an error because retrying a write that makes no progress could loop forever.
    if (n == 0) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(EIO));
    // writev may stop partway. After 120 bytes of pieces of 100 and 50, the first is passed over
    // and the second resumes 20 bytes in, with 30 left.
    size_t left = static_cast<size_t>(n);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
}

// Opens temp, but messages name path, the file the user asked for.
AppendedFile::AppendedFile(const std::string& temp, const fs::path& path) : path_(path) {
  fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw Failure(kBadInput, path.string() + ": cannot write: " + ErrnoText(errno));
}

// Reached with the file still open only when Close was not called; an error from close is ignored
// here, as a destructor should not throw.
AppendedFile::~AppendedFile() {
  if (fd_ >= 0) ::close(fd_);
}

void AppendedFile::Write(const void* data, size_t size) {
  if (size > 0) Write(std::vector<iovec>{{const_cast<void*>(data), size}});
}

// pwrite leaves the file position alone, so later appends continue where they were. The text
// replaces the bytes already there instead of pushing them back.
void AppendedFile::WriteAtStart(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(kBadInput, path_.string() + ": cannot write: " + ErrnoText(n < 0 ? errno : EIO));
    done += static_cast<size_t>(n);
  }
}

void AppendedFile::Close() {
  const int fd = fd_;
  // Cleared before closing, so that the destructor does not close the descriptor a second time
  // when this throws.
  fd_ = -1;
  if (::close(fd) != 0) throw Failure(kBadInput, path_.string() + ": cannot write: " + ErrnoText(errno));
}

}  // namespace mfixdb
