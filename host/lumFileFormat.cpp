/*
 * Supplies the behaviour a reader gets when it overrides nothing, plus helpers that pick tuples
 * from arrays and append variable records to the metadata. Most defaults do nothing or return a
 * fixed answer such as INVALID_TIME. In the many-domain reader some overloads forward to others,
 * so overriding one can be enough. Its OnCells calls run the reader's own GetVar or GetVectorVar
 * for the whole block, then pick the wanted tuples and release the block array.
 */
#include "lumFileFormat.h"

#include <vtkDataArray.h>

#include "lumDatabaseMetaData.h"
#include "lumIOInformation.h"

vtkDataArray* lumPickTuples(vtkDataArray* whole, const vtkIdType* cells, vtkIdType count) {
  if (whole == nullptr) return nullptr;
  // NewInstance gives an array of the same concrete type, so integer data stays integer and
  // SetTuple can copy between matching types.
  vtkDataArray* out = whole->NewInstance();
  out->SetNumberOfComponents(whole->GetNumberOfComponents());
  out->SetName(whole->GetName());
  const vtkIdType tuples = whole->GetNumberOfTuples();
  if (count < 0) return out;
  // All ids are checked before the array is sized, so one bad id yields no tuples rather than a
  // partly filled result. With 5 tuples, ids {4, 0, 4} give three tuples, while {4, 5} give none.
  for (vtkIdType i = 0; i < count; ++i)
    if (cells == nullptr || cells[i] < 0 || cells[i] >= tuples) return out;
  out->SetNumberOfTuples(count);
  for (vtkIdType i = 0; i < count; ++i) out->SetTuple(i, cells[i], whole);
  return out;
}

vtkDataArray* lumPickTuplesAndRelease(vtkDataArray* whole, const vtkIdType* cells, vtkIdType count) {
  vtkDataArray* out = lumPickTuples(whole, cells, count);
  // The picked tuples are copies, so the caller's reference to the whole array can be dropped
  // here. A null array passes through as a null result.
  if (whole != nullptr) whole->Delete();
  return out;
}

lumFileFormat::lumFileFormat() = default;
lumFileFormat::~lumFileFormat() = default;

void lumFileFormat::ActivateTimestep() {}
void lumFileFormat::ReleaseResources() {}
void lumFileFormat::PopulateIOInformation(lumIOInformation&) {}
const char* lumFileFormat::GetFormatName() const { return ""; }
const char* lumFileFormat::GetFilename() const { return ""; }
bool lumFileFormat::PerformsMaterialSelection() const { return false; }
bool lumFileFormat::HasVarsDefinedOnSubMeshes() const { return false; }
bool lumFileFormat::HasInvariantMetaData() const { return true; }
bool lumFileFormat::HasInvariantSIL() const { return true; }
void lumFileFormat::TurnMaterialSelectionOff() {
  materialSelection_ = false;
  selectedMaterial_.clear();
}
void lumFileFormat::TurnMaterialSelectionOn(const char* material) {
  materialSelection_ = true;
  // Assigning a null pointer to a std::string is undefined, so null becomes an empty name while
  // selection still counts as on.
  selectedMaterial_ = material != nullptr ? material : "";
}
bool lumFileFormat::CanCacheVariable(const char*) { return true; }
void lumFileFormat::RegisterVariableList(const char*, const std::vector<std::string>&) {}
void lumFileFormat::RegisterDataSelections(const std::vector<lumDataSelection*>& selections,
                                           std::vector<bool>* applied) {
  // One false per selection tells the host that none was applied here, whatever the vector held
  // before.
  if (applied != nullptr) applied->assign(selections.size(), false);
}
void lumFileFormat::GetCycles(std::vector<int>&) {}
int lumFileFormat::GetCycle(int) { return INVALID_CYCLE; }
int lumFileFormat::GetCycle() { return INVALID_CYCLE; }
void lumFileFormat::GetTimeValues(std::vector<double>&) {}
double lumFileFormat::GetTime(int) { return INVALID_TIME; }
double lumFileFormat::GetTime() { return INVALID_TIME; }
int lumFileFormat::GetCycleFromFilename(const char*) const { return INVALID_CYCLE; }
double lumFileFormat::GetTimeFromFilename(const char*) const { return INVALID_TIME; }
void lumFileFormat::CloseFile(int) {}

void lumFileFormat::AddScalarVarToMetaData(lumDatabaseMetaData* md, std::string name, std::string mesh,
                                           lumCentering centering, const double* extents,
                                           bool treatAsASCII) {
  auto* scalar = new lumScalarMetaData;
  scalar->name = std::move(name);
  scalar->meshName = std::move(mesh);
  scalar->centering = centering;
  // Only the presence of extents is recorded; the values themselves are not read.
  scalar->hasDataExtents = extents != nullptr;
  scalar->treatAsASCII = treatAsASCII;
  // The strings are moved in, which does not throw, so the raw pointer is certain to reach Add,
  // which owns it from there.
  md->Add(scalar);
}

void lumFileFormat::AddVectorVarToMetaData(lumDatabaseMetaData* md, std::string name, std::string mesh,
                                           lumCentering centering, int dimension,
                                           const double* extents) {
  auto* vector = new lumVectorMetaData;
  vector->name = std::move(name);
  vector->meshName = std::move(mesh);
  vector->centering = centering;
  vector->varDim = dimension;
  vector->hasDataExtents = extents != nullptr;
  md->Add(vector);
}

lumMTMDFileFormat::lumMTMDFileFormat(const char* filename) : filename_(filename != nullptr ? filename : "") {}
lumMTMDFileFormat::~lumMTMDFileFormat() = default;

const char* lumMTMDFileFormat::GetFilename() const { return filename_.c_str(); }
void* lumMTMDFileFormat::GetAuxiliaryData(const char*, int, int, const char*, void*,
                                          lumDestructorFunction& destructor) {
  // Set even though there is no data, so that the caller never sees an uninitialised function
  // pointer.
  destructor = nullptr;
  return nullptr;
}
int lumMTMDFileFormat::GetTimestepCount() { return 1; }
vtkDataArray* lumMTMDFileFormat::GetVectorVar(int, int, const char*) { return nullptr; }
void lumMTMDFileFormat::ActivateTimestep(int) {}
void lumMTMDFileFormat::PopulateIOInformation(int, lumIOInformation& info) { PopulateIOInformation(info); }
void lumMTMDFileFormat::SetDatabaseMetaData(lumDatabaseMetaData* md, int timestate) {
  // The pointer is kept without ownership, so it is valid only as long as the host keeps the
  // metadata alive. It is set before the reader's populate step, which can therefore already use
  // metadata_.
  metadata_ = md;
  PopulateDatabaseMetaData(md, timestate);
}
void lumMTMDFileFormat::PopulateDatabaseMetaData(lumDatabaseMetaData* md) { PopulateDatabaseMetaData(md, 0); }

vtkDataArray* lumMTMDFileFormat::GetVarOnCells(int timestate, int domain, const char* varname,
                                               const vtkIdType* cells, vtkIdType count) {
  // GetVar is virtual, so the reader's own version runs and its new reference is released after
  // picking. The cost is that of the whole block, however few cells are asked for.
  return lumPickTuplesAndRelease(GetVar(timestate, domain, varname), cells, count);
}
vtkDataArray* lumMTMDFileFormat::GetVectorVarOnCells(int timestate, int domain, const char* varname,
                                                     const vtkIdType* cells, vtkIdType count) {
  return lumPickTuplesAndRelease(GetVectorVar(timestate, domain, varname), cells, count);
}
