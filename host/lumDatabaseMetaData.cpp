#include "lumDatabaseMetaData.h"

lumDatabaseMetaData::lumDatabaseMetaData() = default;
lumDatabaseMetaData::~lumDatabaseMetaData() = default;

void lumDatabaseMetaData::Add(lumMeshMetaData* mesh) { meshes_.emplace_back(mesh); }

void lumDatabaseMetaData::Add(lumScalarMetaData* scalar) {
  order_.push_back({VarKind::Scalar, static_cast<int>(scalars_.size())});
  scalars_.emplace_back(scalar);
}

void lumDatabaseMetaData::Add(lumVectorMetaData* vector) {
  order_.push_back({VarKind::Vector, static_cast<int>(vectors_.size())});
  vectors_.emplace_back(vector);
}

const std::string& lumDatabaseMetaData::GetVariableName(const VarRef& ref) const {
  return ref.kind == VarKind::Scalar ? scalars_.at(ref.index)->name : vectors_.at(ref.index)->name;
}
