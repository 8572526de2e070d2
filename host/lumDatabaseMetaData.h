#pragma once
#include <memory>
#include <string>
#include <vector>

#include "lumConstants.h"

// One mesh a database offers.
class lumMeshMetaData {
 public:
  std::string name;
  int meshType = lum::MESH_RECTILINEAR;
  int spatialDimension = 3;
  int topologicalDimension = 3;
  int numBlocks = 1;
  std::vector<std::string> blockNames;
  bool hasSpatialExtents = false;
};

class lumScalarMetaData {
 public:
  std::string name;
  std::string meshName;
  lumCentering centering = LUM_ZONECENT;
  bool hasDataExtents = false;
  bool treatAsASCII = false;
};

class lumVectorMetaData {
 public:
  std::string name;
  std::string meshName;
  lumCentering centering = LUM_ZONECENT;
  int varDim = 3;
  bool hasDataExtents = false;
};

// Everything a database says about its contents. Records are kept in the
// order they were added; the container owns them (from the call to Add on,
// even when Add throws).
class lumDatabaseMetaData {
 public:
  enum class VarKind { Scalar, Vector };
  struct VarRef {
    VarKind kind;
    int index;  // into GetScalars() or GetVectors()
  };

  lumDatabaseMetaData();
  ~lumDatabaseMetaData();
  lumDatabaseMetaData(const lumDatabaseMetaData&) = delete;
  lumDatabaseMetaData& operator=(const lumDatabaseMetaData&) = delete;

  void Add(lumMeshMetaData* mesh);
  void Add(lumScalarMetaData* scalar);
  void Add(lumVectorMetaData* vector);
  // Back to describing nothing.
  void Clear() noexcept;

  int GetNumMeshes() const { return static_cast<int>(meshes_.size()); }
  const lumMeshMetaData& GetMesh(int i) const { return *meshes_.at(i); }
  int GetNumScalars() const { return static_cast<int>(scalars_.size()); }
  const lumScalarMetaData& GetScalar(int i) const { return *scalars_.at(i); }
  int GetNumVectors() const { return static_cast<int>(vectors_.size()); }
  const lumVectorMetaData& GetVector(int i) const { return *vectors_.at(i); }
  // Scalars and vectors together, in the order they were added.
  const std::vector<VarRef>& GetVariableOrder() const { return order_; }
  const std::string& GetVariableName(const VarRef& ref) const;

  void SetTimes(std::vector<double> times) { times_ = std::move(times); }
  const std::vector<double>& GetTimes() const { return times_; }
  void SetNumStates(int n) { numStates_ = n; }
  int GetNumStates() const { return numStates_; }
  // The leading time states whose every variable the files hold for that
  // very time. Later states are served too, some of their variables from
  // an earlier time (a file the writer has not reached yet, or one saved
  // less often). A format that does not say gets all its states.
  void SetNumCompleteStates(int n) { numCompleteStates_ = n; }
  int GetNumCompleteStates() const { return numCompleteStates_ < 0 ? numStates_ : numCompleteStates_; }

 private:
  std::vector<std::unique_ptr<lumMeshMetaData>> meshes_;
  std::vector<std::unique_ptr<lumScalarMetaData>> scalars_;
  std::vector<std::unique_ptr<lumVectorMetaData>> vectors_;
  std::vector<VarRef> order_;
  std::vector<double> times_;
  int numStates_ = 0;
  int numCompleteStates_ = -1;
};
