#pragma once
// What the MFIX plug-in and the programs that load it agree on beyond the
// host's own calls: the kinds of auxiliary data the reader gives
// (lumDatabase::GetAuxiliaryData), and where the reader's lines go.
//
// Auxiliary data: a call names its kind by `type` (the kind's `name`); `var`,
// `timestate` and `domain` are those of the call; `args` points to the
// kind's Argument (nullptr where it is void). The answer points to the
// kind's Result, or is nullptr when the reader has none (a domain outside
// the blocks, no memory: said in one line). VTK objects come as their
// vtkObjectBase*. When the call sets `destructor`, the answer is the
// caller's, to be freed with it; otherwise it belongs to the caller
// already (ValuesInto) and there is nothing to free. A reader that does not
// know a kind answers nullptr and sets no destructor.

#include <cstddef>
#include <cstdint>

class vtkFieldData;
class vtkPoints;

namespace lum {

// The values of one variable (the `var` argument: a scalar, or a vector of
// three components) at one time state over a stretch of a block's cells.
struct ValuesInto {
  int64_t firstCell = 0;  // the first cell of the stretch, in the block's mesh's order
  int64_t cells = 0;      // how many
  float* out = nullptr;   // room for cells values, or 3 * cells for a vector (x, y, z of each cell)
};

namespace auxiliary {

// A block's cell arrays, those its mesh carries (I, J, K, FLAG,
// CellVolume), for callers that need them without the mesh. Argument: the
// names of the arrays wanted, separated by commas (nullptr: all).
struct CellArrays {
  static constexpr const char* name = "CellArrays";
  using Argument = const char;
  using Result = vtkFieldData;
};
// The number of cells of a block's mesh.
struct CellCount {
  static constexpr const char* name = "CellCount";
  using Argument = void;
  using Result = int64_t;
};
// The number of points a block's cells use.
struct UsedPointCount {
  static constexpr const char* name = "UsedPointCount";
  using Argument = void;
  using Result = int64_t;
};
// The number of points of a block's mesh (the run's whole point set).
struct PointCount {
  static constexpr const char* name = "PointCount";
  using Argument = void;
  using Result = int64_t;
};
// A block's mesh's field arrays (CellCounts).
struct FieldArrays {
  static constexpr const char* name = "FieldArrays";
  using Argument = void;
  using Result = vtkFieldData;
};
// The points of a block's mesh, shared with the meshes: the caller holds a
// reference until the destructor runs.
struct Points {
  static constexpr const char* name = "Points";
  using Argument = void;
  using Result = vtkPoints;
};
// What the reader knows of the run beyond its meshes and variables, the
// same for every domain, as named arrays: "Frame", a text saying where the
// positions' origin came from; "InputDeck", the deck read or an empty
// text; "Units", "SI", "CGS" or an empty text; "UnitsSource", where the
// units came from or why they are not known; "LengthUnit", "TimeUnit";
// "VariableNames" and "VariableUnits", one text per variable in the
// metadata's order, empty where no unit is known; "VersionLine",
// "CoordinateSystem"; "FacesX", "FacesY", "FacesZ", the lattice's faces;
// "FluidIndexRange"; per result file with time records "ResultFiles",
// "ResultFileRecords", "ResultFileFirstTime", "ResultFileLastTime",
// "ResultFileInterval"; "Minimum", the first interior faces;
// "InnerRadius".
struct RunFacts {
  static constexpr const char* name = "RunFacts";
  using Argument = void;
  using Result = vtkFieldData;
};
// The values of `var` at `timestate` over a stretch of the block's cells,
// written into the caller's memory rather than into a new array: for
// callers that stream a large block through a small buffer. The answer is
// `out` when the values are there (NaN where the run has none, as GetVar
// gives), nullptr when the variable, the block or the stretch is not the
// run's; no destructor.
struct ValuesInto {
  static constexpr const char* name = "ValuesInto";
  using Argument = const lum::ValuesInto;
  using Result = float;
};

}  // namespace auxiliary

// The names as the host's calls take them.
inline constexpr const char* AUXILIARY_DATA_CELL_ARRAYS = auxiliary::CellArrays::name;
inline constexpr const char* AUXILIARY_DATA_CELL_COUNT = auxiliary::CellCount::name;
inline constexpr const char* AUXILIARY_DATA_USED_POINT_COUNT = auxiliary::UsedPointCount::name;
inline constexpr const char* AUXILIARY_DATA_POINT_COUNT = auxiliary::PointCount::name;
inline constexpr const char* AUXILIARY_DATA_FIELD_ARRAYS = auxiliary::FieldArrays::name;
inline constexpr const char* AUXILIARY_DATA_POINTS = auxiliary::Points::name;
inline constexpr const char* AUXILIARY_DATA_RUN_FACTS = auxiliary::RunFacts::name;
inline constexpr const char* AUXILIARY_DATA_VALUES_INTO = auxiliary::ValuesInto::name;

// Where the reader's lines go. Without a sink the reader writes its one
// host line (REPORT_HOST: "could not open file", for a restart file that
// cannot be opened) on standard output and every other line on standard
// error, one line each.
enum ReportChannel : int {
  REPORT_HOST = 0,
  REPORT_PROBLEM = 1,
};
// Gets one line (without its end of line, not NUL-terminated) and the
// context given with it. A reader calls it from one thread at a time.
struct ReportSink {
  void (*report)(void* context, int channel, const char* line, size_t length) = nullptr;
  void* context = nullptr;
};
// The plug-in exports, as SET_THREAD_REPORT_SINK,
//   extern "C" void SetThreadReportSink(const lum::ReportSink* sink);
// From the call on, a reader made on the calling thread (CreateDatabase)
// sends its lines to `sink` (copied) for its whole life, from whatever
// thread it is asked; nullptr: the standard streams again. The context must
// outlive every reader made with it. Other threads are not affected.
inline constexpr const char* SET_THREAD_REPORT_SINK = "SetThreadReportSink";
using SetThreadReportSinkFunction = void (*)(const ReportSink* sink);

}  // namespace lum
