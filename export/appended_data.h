#pragma once
// The pieces of VTK's XML files that our writers write directly: an array's
// <DataArray> element and its bytes in the appended section, raw binary
// with a 64-bit byte count before them, or lz4 in VTK's block layout (a
// header of the block count, the uncompressed block size, the size of a
// shorter last block or 0, and each block's compressed size; then the
// blocks), as VTK's XML readers read them.

#include <sys/uio.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <vtkType.h>

namespace mfixdb {

// VTK's lz4 block size and compression level (its XML writers' defaults).
inline constexpr size_t kLz4BlockSize = 32768;
inline constexpr int kLz4Level = 5;

// One array of a file: its element in the XML head (without the offset)
// and its bytes in the appended section.
struct AppendedArray {
  std::string element;                     // <DataArray ... format="appended"
  std::vector<uint64_t> header;            // the byte count, or the lz4 block header
  std::vector<unsigned char> compressed;   // lz4: the blocks
  const void* data = nullptr;              // raw: the values
  size_t size = 0;                         // raw: their bytes
  std::vector<iovec> pieces;               // raw, instead of data: the values in pieces
  bool lz4 = false;

  uint64_t Bytes() const { return 8 * header.size() + (lz4 ? compressed.size() : size); }
  // Its bytes as pieces of memory, appended to `out`.
  void AddTo(std::vector<iovec>& out) const;
};

// VTK's XML name of a VTK type, nullptr for one our files do not use.
const char* TypeName(int vtkType);
template <typename T>
constexpr int VtkTypeOf() {
  if constexpr (std::is_same_v<T, signed char>) return VTK_SIGNED_CHAR;
  if constexpr (std::is_same_v<T, unsigned char>) return VTK_UNSIGNED_CHAR;
  if constexpr (std::is_same_v<T, short>) return VTK_SHORT;
  if constexpr (std::is_same_v<T, int>) return VTK_INT;
  if constexpr (std::is_same_v<T, long long> || std::is_same_v<T, long>) return VTK_LONG_LONG;
  if constexpr (std::is_same_v<T, float>) return VTK_FLOAT;
  return VTK_DOUBLE;
}

// A value range (of one component, or of the tuples' L2 norms) as the
// XML readers take it; none when there is no finite value.
struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    low = v < low ? v : low;
    high = v > high ? v : high;
  }
  void Add(const Range& other) {  // a range of no value adds nothing
    if (!other.Any()) return;
    Add(other.low);
    Add(other.high);
  }
  bool Any() const { return low <= high; }
};

// The range of `count` tuples of `components` values: of the values, or of
// the tuples' L2 norms; NaN left out.
template <typename T>
Range RangeOf(const T* values, size_t count, int components);
// The same for floats alone, in lanes the compiler keeps in vector registers.
Range FloatRange(const float* values, size_t count);

// A number as the XML head gives it: every digit its type needs.
std::string Number(double v);

// <DataArray type=... Name=... [NumberOfComponents] [NumberOfTuples]
// format="appended" [RangeMin RangeMax], without the offset and the end.
std::string ElementOf(int vtkType, const std::string& name, int components, int64_t tuples, bool tupleCount,
                      const Range& range);

// The appended bytes of `size` bytes at `data`, which must outlive the
// array unless lz4 (the blocks are a copy). Throws Failure.
AppendedArray Encode(std::string element, const void* data, size_t size, bool lz4);

// `tuples` tuples of `values` with their range as an appended array.
template <typename T>
AppendedArray EncodeArray(const char* name, const T* values, int64_t tuples, int components, bool lz4,
                          bool tupleCount = false) {
  const Range shown = RangeOf(values, static_cast<size_t>(tuples), components);
  return Encode(ElementOf(VtkTypeOf<T>(), name, components, tuples, tupleCount, shown), values,
                static_cast<size_t>(tuples * components) * sizeof(T), lz4);
}

// Appends the lz4 blocks of `size` bytes at `data` (a whole number of
// blocks unless it is the array's last piece) to `blocks` and their
// compressed sizes to `sizes`. Throws Failure naming `what`.
void CompressBlocks(const void* data, size_t size, std::vector<unsigned char>& blocks, std::vector<uint64_t>& sizes,
                    const std::string& what);

// All of `pieces` to `fd` at its position, 4 MiB a call at most. Throws
// Failure naming `path`.
void WriteAll(int fd, std::vector<iovec> pieces, const std::filesystem::path& path);

// A file made at `temp` (a pending file's temporary name) for the final
// file `path`, written in order; closed when left. Failures name `path`.
class AppendedFile {
 public:
  AppendedFile(const std::string& temp, const std::filesystem::path& path);
  ~AppendedFile();
  AppendedFile(const AppendedFile&) = delete;
  AppendedFile& operator=(const AppendedFile&) = delete;
  void Write(std::vector<iovec> pieces) { WriteAll(fd_, std::move(pieces), path_); }
  void Write(const void* data, size_t size);
  // `text` over the start of the file (a head written again).
  void WriteAtStart(const std::string& text);
  // Closes the file; throws Failure when the close reports a failed write.
  void Close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace mfixdb
