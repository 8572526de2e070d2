/*
 * Writes blocks of unstructured cells as VTK XML files with raw appended data, one file per block
 * and time state. The constructor encodes what does not change with time once per block;
 * WriteBlock then streams the variables, fetching a piece of cells at a time so that a worker
 * holds one piece of raw values rather than a whole variable. Offsets and ranges are known only
 * after streaming, so the XML head goes out first with placeholders and is written over at the
 * end, which works only while its length stays the same. Concurrent calls need different workers,
 * since each worker's buffers are reused.
 */
#include "unstructured_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <optional>
#include <string>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

#include "appended_data.h"
#include "failure.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// Room in the XML head, per array, for what is known only once its bytes
// are written (a streamed array's range, and its offset), padded with
// spaces between the attributes so that the head keeps its length.
constexpr size_t kSuffixWidth = 96;

// The type a data array is written as, 0 for one that is not written here.
int WrittenType(vtkAbstractArray* array) {
  auto* data = vtkDataArray::SafeDownCast(array);
  if (data == nullptr) return 0;
  switch (data->GetDataType()) {
    case VTK_SIGNED_CHAR:
    case VTK_UNSIGNED_CHAR:
    case VTK_SHORT:
    case VTK_INT:
    case VTK_FLOAT:
    case VTK_DOUBLE:
      return data->GetDataType();
    case VTK_LONG_LONG:
      return VTK_LONG_LONG;
    // The width of these two depends on the platform and on how VTK was built, so the actual size
    // picks the type: 8 bytes become VTK_LONG_LONG, 4 bytes VTK_INT. EncodeData casts the memory
    // by this answer, so it must match the real width.
    case VTK_LONG:
    case VTK_ID_TYPE:
      return data->GetDataTypeSize() == 8 ? VTK_LONG_LONG : data->GetDataTypeSize() == 4 ? VTK_INT : 0;
    default:
      return 0;
  }
}

// `tuples` tuples of `values` as an appended array of VTK type `type`,
// with their range when `withRange`.
template <typename T>
AppendedArray EncodeTyped(const T* values, int64_t tuples, int components, const std::string& name, bool lz4,
                          bool withRange, int type) {
  const Range range = withRange ? RangeOf(values, static_cast<size_t>(tuples), components) : Range{};
  return Encode(ElementOf(type, name, components, tuples, false, range), values,
                static_cast<size_t>(tuples * components) * sizeof(T), lz4);
}

// Leaves out the first `first` tuples. The cases have to cover every nonzero type WrittenType
// returns; one added there but not here would end in the Failure below.
AppendedArray EncodeData(vtkDataArray* array, const std::string& name, bool lz4, bool withRange, int64_t first = 0) {
  const int type = WrittenType(array);
  const int components = array->GetNumberOfComponents();
  const int64_t tuples = std::max<int64_t>(array->GetNumberOfTuples() - first, 0);
  // GetVoidPointer counts values, not tuples, hence the factor: skipping 1 tuple of 3 components
  // starts at value 3. With no tuples left the pointer is null and the count 0.
  const void* at = tuples > 0 ? array->GetVoidPointer(first * components) : nullptr;
  switch (type) {
    case VTK_SIGNED_CHAR:
      return EncodeTyped(static_cast<const signed char*>(at), tuples, components, name, lz4, withRange, type);
    case VTK_UNSIGNED_CHAR:
      return EncodeTyped(static_cast<const unsigned char*>(at), tuples, components, name, lz4, withRange, type);
    case VTK_SHORT:
      return EncodeTyped(static_cast<const short*>(at), tuples, components, name, lz4, withRange, type);
    case VTK_INT:
      return EncodeTyped(static_cast<const int*>(at), tuples, components, name, lz4, withRange, type);
    case VTK_LONG_LONG:
      return EncodeTyped(static_cast<const long long*>(at), tuples, components, name, lz4, withRange, type);
    case VTK_FLOAT:
      return EncodeTyped(static_cast<const float*>(at), tuples, components, name, lz4, withRange, type);
    case VTK_DOUBLE:
      return EncodeTyped(static_cast<const double*>(at), tuples, components, name, lz4, withRange, type);
    default:
      throw Failure(kBadInput, "cannot write the array " + name + " of type " + array->GetDataTypeAsString());
  }
}

// What every file of one block carries alike, encoded once.
struct BlockParts {
  int64_t points = 0, cells = 0;
  std::vector<AppendedArray> cellArrays;  // the plug-in's: I, J, K, FLAG, CellVolume
  AppendedArray pointArray;
  Range pointNorms;
  std::vector<AppendedArray> topology;  // connectivity, offsets, types
};

// Relies on Writes having accepted the geometry: the casts and pointers here are used without a
// check of their own.
BlockParts PartsOf(const BlockGeometry& geometry, bool lz4) {
  BlockParts parts;
  parts.points = geometry.points->GetNumberOfPoints();
  parts.cells = geometry.cells->GetNumberOfCells();
  for (const auto& array : geometry.cellArrays)
    parts.cellArrays.push_back(
        EncodeData(vtkDataArray::SafeDownCast(array), array->GetName() ? array->GetName() : "", lz4, true));
  // The points' range is of their norms, as the geometry has it.
  parts.pointArray = EncodeData(geometry.points->GetData(), "Points", lz4, false);
  parts.pointNorms = Range{geometry.pointRange[0], geometry.pointRange[1]};
  if (parts.pointNorms.Any())
    parts.pointArray.element +=
        " RangeMin=\"" + Number(parts.pointNorms.low) + "\" RangeMax=\"" + Number(parts.pointNorms.high) + '"';
  // The offsets without the leading 0: where each cell ends.
  vtkDataArray* offsets = geometry.cells->GetOffsetsArray();
  parts.topology.push_back(EncodeData(geometry.cells->GetConnectivityArray(), "connectivity", lz4, false));
  // VTK keeps one offset more than there are cells, while the file wants one per cell. Two
  // hexahedra have 0, 8, 16 in memory and 8, 16 in the file.
  parts.topology.push_back(EncodeData(offsets, "offsets", lz4, false, offsets->GetNumberOfTuples() > 0 ? 1 : 0));
  parts.topology.push_back(EncodeData(geometry.types, "types", lz4, false));
  return parts;
}

// Nine significant digits are enough to read a float back exactly. The longest text, such as
// -1.17549435e-38, has 15 characters and fits the buffer.
std::string FloatNumber(double v) {
  char text[24];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The end of an element: a streamed array's range, the offset, padding.
std::string Suffix(const Range* range, uint64_t offset, const char* close) {
  // With two 15-character range values and a 20-digit offset the text takes 54 + 30 = 84
  // characters, under kSuffixWidth. Longer text would not be cut but would change the head's
  // length, which WriteBlock refuses.
  std::string s;
  if (range != nullptr && range->Any())
    s += " RangeMin=\"" + FloatNumber(range->low) + "\" RangeMax=\"" + FloatNumber(range->high) + '"';
  s += " offset=\"" + std::to_string(offset) + '"';
  if (s.size() < kSuffixWidth) s.append(kSuffixWidth - s.size(), ' ');
  return s + close;
}

// A worker's buffers, reused for every piece, block and state.
struct Worker {
  // Raw values of the current piece; grows to the largest piece met and is never shrunk.
  std::vector<float> values;
  // Compressed blocks of one whole variable, gathered until its header is complete.
  std::vector<unsigned char> blocks;
  std::vector<uint64_t> header;
};

}  // namespace

// The references are kept, not copied, so what they refer to must outlive the writer. `blocks` is
// only read once the constructor is done; `workers` is what WriteBlock changes, each call its own
// entry.
struct UnstructuredWriter::Parts {
  const Run& run;
  const ExportNames& names;
  const StagingFolder& staging;
  const std::vector<int>& variables;
  bool lz4;
  int64_t pieceCells;  // a whole number of lz4 blocks, but for the last piece
  std::vector<BlockParts> blocks;
  std::vector<Worker> workers;
};

// True only if every block can be written whole: named arrays of known types, points, cells, and
// exactly one type per cell. To be asked before constructing a writer, which does not check this
// again.
bool UnstructuredWriter::Writes(const std::vector<BlockGeometry>& geometry) {
  for (const BlockGeometry& g : geometry) {
    for (const auto& array : g.cellArrays)
      if (WrittenType(array) == 0 || array->GetName() == nullptr) return false;
    if (g.points == nullptr || WrittenType(g.points->GetData()) == 0 || g.cells == nullptr ||
        WrittenType(g.cells->GetConnectivityArray()) == 0 || WrittenType(g.cells->GetOffsetsArray()) == 0 ||
        g.types == nullptr || g.types->GetNumberOfTuples() != g.cells->GetNumberOfCells())
      return false;
  }
  return true;
}

UnstructuredWriter::UnstructuredWriter(const Run& run, const ExportNames& names,
                                       const std::vector<BlockGeometry>& geometry, const StagingFolder& staging,
                                       const std::vector<int>& variables, bool lz4, unsigned workers,
                                       int64_t pieceCells)
    : parts_(new Parts{run, names, staging, variables, lz4, std::max<int64_t>(pieceCells, 1), {},
                       std::vector<Worker>(std::max(workers, 1u))}) {
  // Compressed, every piece but the last must fill whole lz4 blocks, of
  // a scalar's and a vector's values alike.
  if (lz4) {
    // Rounds up to a multiple of the values in one lz4 block. Were that 8192, 10000 cells would
    // become 18191 / 8192 * 8192 = 16384: two blocks of a scalar, six of a vector. The header has
    // room for one short block, the last, so a piece ending mid-block would break the layout.
    const int64_t block = static_cast<int64_t>(kLz4BlockSize / sizeof(float));
    parts_->pieceCells = (parts_->pieceCells + block - 1) / block * block;
  }
  for (const BlockGeometry& g : geometry) parts_->blocks.push_back(PartsOf(g, lz4));
}

UnstructuredWriter::~UnstructuredWriter() = default;

void UnstructuredWriter::WriteBlock(unsigned w, size_t slot, int state, int index, double time) const {
  const Parts& p = *parts_;
  const BlockParts& block = p.blocks[slot];
  Worker& worker = parts_->workers[w];
  // `slot` counts the exported blocks, `b` is the block's index in the run; fetching values needs
  // the latter.
  const size_t b = p.names.blocks[slot];
  const bool timed = state >= 0;
  const std::vector<int> none;
  // Without a time state the file holds the geometry and the constant cell arrays alone.
  const std::vector<int>& variables = timed ? p.variables : none;
  const std::optional<AppendedArray> timeArray =
      timed ? std::optional<AppendedArray>(EncodeArray("TimeValue", &time, 1, 1, p.lz4, true)) : std::nullopt;

  // The head, for the offsets of the arrays in order and the ranges of the
  // variables: first with none known, at the end with all.
  std::vector<std::string> variableElements;
  for (int v : variables) {
    const Variable& var = p.run.variables()[v];
    variableElements.push_back(ElementOf(VTK_FLOAT, var.name, var.vector ? 3 : 1, block.cells, false, Range{}));
  }
  // Takes offsets in the order its elements appear: time, cell arrays, variables, points,
  // topology. The writes below must push them in that same order, or the elements would point at
  // each other's data.
  const auto head = [&](const std::vector<uint64_t>& offsets, const std::vector<Range>& ranges) {
    size_t n = 0;  // the next array's offset, 0 until known
    const auto at = [&] { return n < offsets.size() ? offsets[n++] : uint64_t{0}; };
    std::string h = "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"";
    h += std::endian::native == std::endian::little ? "LittleEndian" : "BigEndian";
    h += "\" header_type=\"UInt64\"";
    if (p.lz4) h += " compressor=\"vtkLZ4DataCompressor\"";
    h += ">\n  <UnstructuredGrid>\n";
    if (timeArray) h += "    <FieldData>\n      " + timeArray->element + Suffix(nullptr, at(), "/>\n") + "    </FieldData>\n";
    h += "    <Piece NumberOfPoints=\"" + std::to_string(block.points) + "\" NumberOfCells=\"" +
         std::to_string(block.cells) + "\">\n      <PointData>\n      </PointData>\n      <CellData>\n";
    for (const AppendedArray& a : block.cellArrays) h += "        " + a.element + Suffix(nullptr, at(), "/>\n");
    for (size_t v = 0; v < variableElements.size(); ++v)
      h += "        " + variableElements[v] + Suffix(v < ranges.size() ? &ranges[v] : nullptr, at(), "/>\n");
    h += "      </CellData>\n      <Points>\n        " + block.pointArray.element + Suffix(nullptr, at(), ">\n");
    if (block.pointNorms.Any())
      h += "          <InformationKey name=\"L2_NORM_RANGE\" location=\"vtkDataArray\" length=\"2\">\n"
           "            <Value index=\"0\">\n              " + Number(block.pointNorms.low) +
           "\n            </Value>\n            <Value index=\"1\">\n              " + Number(block.pointNorms.high) +
           "\n            </Value>\n          </InformationKey>\n";
    h += "        </DataArray>\n      </Points>\n      <Cells>\n";
    for (const AppendedArray& a : block.topology) h += "        " + a.element + Suffix(nullptr, at(), "/>\n");
    // Offsets count from the byte after the underscore, which is why `written` starts at 0 and
    // leaves out the head.
    h += "      </Cells>\n    </Piece>\n  </UnstructuredGrid>\n  <AppendedData encoding=\"raw\">\n   _";
    return h;
  };

  MakeSubfolder(p.names.StateFolder(index));
  const fs::path path = p.names.BlockFile(index, slot);
  PendingFile pending(p.staging, path);
  AppendedFile file(pending.temp(), path);
  const std::string first = head({}, {});
  file.Write(first.data(), first.size());

  std::vector<uint64_t> offsets;
  uint64_t written = 0;
  // Notes where the array starts before counting its bytes. Only pointers are gathered, so the
  // array must stay alive until the pieces are written.
  const auto constant = [&](const AppendedArray& a, std::vector<iovec>& pieces) {
    offsets.push_back(written);
    written += a.Bytes();
    a.AddTo(pieces);
  };
  std::vector<iovec> pieces;
  if (timeArray) constant(*timeArray, pieces);
  for (const AppendedArray& a : block.cellArrays) constant(a, pieces);
  // Has to go out before the loop, which writes the variables straight to the file.
  file.Write(std::move(pieces));
  pieces.clear();

  // The variables, a piece of cells at a time.
  std::vector<Range> ranges;
  for (int v : variables) {
    const Variable& var = p.run.variables()[v];
    const int components = var.vector ? 3 : 1;
    Range range;
    offsets.push_back(written);
    const uint64_t bytes = static_cast<uint64_t>(block.cells) * static_cast<uint64_t>(components) * sizeof(float);
    const size_t room = static_cast<size_t>(std::min(block.cells, p.pieceCells) * components);
    if (worker.values.size() < room) worker.values.resize(room);
    worker.blocks.clear();
    worker.header.clear();
    // Raw, the byte count is known up front and precedes the values. Compressed, the header needs
    // every block's compressed size, so it waits until after the loop. For 2.5 blocks of bytes it
    // starts with 3, the block size and half of it; for whole blocks the third word is 0.
    if (p.lz4)
      worker.header = {(bytes + kLz4BlockSize - 1) / kLz4BlockSize, kLz4BlockSize, bytes % kLz4BlockSize};
    else
      file.Write(&bytes, sizeof bytes);
    // With 250 cells and pieces of 100 this fetches 100, 100 and 50; a block of no cells fetches
    // nothing.
    for (int64_t from = 0; from < block.cells; from += p.pieceCells) {
      const int64_t n = std::min(p.pieceCells, block.cells - from);
      float* values = worker.values.data();
      FetchValuesInto(p.run, var, state, b, from, n, values);
      range.Add(components == 1 ? FloatRange(values, static_cast<size_t>(n))
                                : RangeOf(values, static_cast<size_t>(n), 3));
      const size_t size = static_cast<size_t>(n * components) * sizeof(float);
      if (p.lz4)
        CompressBlocks(values, size, worker.blocks, worker.header, var.name);
      else
        file.Write(values, size);
    }
    if (p.lz4) {
      file.Write({{worker.header.data(), 8 * worker.header.size()}, {worker.blocks.data(), worker.blocks.size()}});
      written += 8 * worker.header.size() + worker.blocks.size();
    } else {
      written += sizeof bytes + bytes;
    }
    ranges.push_back(range);
  }

  constant(block.pointArray, pieces);
  for (const AppendedArray& a : block.topology) constant(a, pieces);
  static const std::string tail = "\n  </AppendedData>\n</VTKFile>\n";
  pieces.push_back({const_cast<char*>(tail.data()), tail.size()});
  file.Write(std::move(pieces));

  const std::string last = head(offsets, ranges);
  // Writing a longer head over the first would run into the data, a shorter one would leave old
  // bytes behind. Throwing here comes before the commit.
  if (last.size() != first.size())
    throw Failure(kBadInput, path.string() + ": cannot write: the XML head changed its length");
  file.WriteAtStart(last);
  file.Close();
  pending.Commit();
}

}  // namespace mfixdb
