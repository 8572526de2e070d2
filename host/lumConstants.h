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

// The auxiliary data kinds and the report sink: lumPluginContract.h.

}  // namespace lum

// Where a variable's values live on its mesh.
enum lumCentering : int {
  LUM_NODECENT = 0,  // one value per point
  LUM_ZONECENT = 1,  // one value per cell
};
