#pragma once
// Integer codes shared between the host and its database plug-ins.

#include <cstdint>

namespace lum {

// What kind of database a plug-in creates.
enum DatabaseKind : int {
  DB_STMD = 0,  // single time state, many domains
  DB_MTSD = 1,  // many time states, single domain
  DB_STSD = 2,  // single time state, single domain
  DB_MTMD = 3,  // many time states, many domains
};

// How a mesh reaches the host.
enum MeshKind : int {
  MESH_RECTILINEAR = 0,
  MESH_CURVILINEAR = 1,
  MESH_UNSTRUCTURED = 2,
  MESH_POINT = 3,
};

// Auxiliary data a reader may give (lumDatabase::GetAuxiliaryData):
// a block's cell arrays, those its mesh carries, as a vtkFieldData, for
// callers that need them without the mesh (args: a const char* naming the
// arrays wanted, separated by commas, or nullptr for all).
inline constexpr const char* AUXILIARY_DATA_CELL_ARRAYS = "CellArrays";
// The number of cells of a block's mesh, of the points its cells use, and
// of the points of the mesh, each as an int64_t.
inline constexpr const char* AUXILIARY_DATA_CELL_COUNT = "CellCount";
inline constexpr const char* AUXILIARY_DATA_USED_POINT_COUNT = "UsedPointCount";
inline constexpr const char* AUXILIARY_DATA_POINT_COUNT = "PointCount";
// A block's mesh's field arrays, as a vtkFieldData; the points of its mesh,
// as a vtkPoints the caller holds a reference to until the destructor runs.
inline constexpr const char* AUXILIARY_DATA_FIELD_ARRAYS = "FieldArrays";
inline constexpr const char* AUXILIARY_DATA_POINTS = "Points";
// What a reader knows of the run beyond its meshes and variables, as a
// vtkFieldData of named arrays (the MFIX reader: "Frame", a text saying
// where the positions' origin came from; "InputDeck", the deck read or an
// empty text; "Units", "SI", "CGS" or an empty text; "UnitsSource", where
// the units came from or why they are not known; "LengthUnit", "TimeUnit";
// "VariableNames" and "VariableUnits", one text per variable in the
// metadata's order, empty where no unit is known; "Minimum", the first
// interior faces; "InnerRadius"). The same for every domain.
inline constexpr const char* AUXILIARY_DATA_RUN_FACTS = "RunFacts";
// The values of one variable (the var argument: a scalar, or a vector of
// three components) at one time state over a stretch of a block's cells,
// written into the caller's memory (args: a ValuesInto) rather than into a
// new array: for callers that stream a large block through a small
// buffer. The answer is `out` when the values are there (NaN where the run
// has none, as GetVar gives), nullptr when the variable or the stretch is
// not the block's; the caller owns everything, and there is no destructor.
inline constexpr const char* AUXILIARY_DATA_VALUES_INTO = "ValuesInto";
struct ValuesInto {
  int64_t firstCell = 0;  // the first cell of the stretch, in the block's mesh's order
  int64_t cells = 0;      // how many
  float* out = nullptr;   // room for cells values, or 3 * cells for a vector (x, y, z of each cell)
};

}  // namespace lum

// Where a variable's values live on its mesh.
enum lumCentering : int {
  LUM_NODECENT = 0,  // one value per point
  LUM_ZONECENT = 1,  // one value per cell
};
