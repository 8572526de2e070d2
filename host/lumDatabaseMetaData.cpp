/*
 * Keeps the records of a database in one list per kind, each owned through a unique_ptr. Scalars
 * and vectors also get an entry in order_, which GetVariableName resolves back to a record.
 */
#include "lumDatabaseMetaData.h"

lumDatabaseMetaData::lumDatabaseMetaData() = default;
lumDatabaseMetaData::~lumDatabaseMetaData() = default;

void lumDatabaseMetaData::Add(lumMeshMetaData* mesh) {
  std::unique_ptr<lumMeshMetaData> owned(mesh);
  meshes_.push_back(std::move(owned));
}

void lumDatabaseMetaData::Add(lumScalarMetaData* scalar) {
  std::unique_ptr<lumScalarMetaData> owned(scalar);
  // The size before the push is the slot the record will take: adding scalar, vector, scalar gives
  // indices 0, 0, 1.
  order_.push_back({VarKind::Scalar, static_cast<int>(scalars_.size())});
  try {
    scalars_.push_back(std::move(owned));
  } catch (...) {
    // Otherwise order_ would keep an index with no record behind it.
    order_.pop_back();
    throw;
  }
}

void lumDatabaseMetaData::Add(lumVectorMetaData* vector) {
  std::unique_ptr<lumVectorMetaData> owned(vector);
  order_.push_back({VarKind::Vector, static_cast<int>(vectors_.size())});
  try {
    vectors_.push_back(std::move(owned));
  } catch (...) {
    order_.pop_back();
    throw;
  }
}

void lumDatabaseMetaData::Clear() noexcept {
  meshes_.clear();
  scalars_.clear();
  vectors_.clear();
  order_.clear();
  times_.clear();
  numStates_ = 0;
  // A negative count makes GetNumCompleteStates fall back to numStates_.
  numCompleteStates_ = -1;
}

const std::string& lumDatabaseMetaData::GetVariableName(const VarRef& ref) const {
  return ref.kind == VarKind::Scalar ? scalars_.at(ref.index)->name : vectors_.at(ref.index)->name;
}
