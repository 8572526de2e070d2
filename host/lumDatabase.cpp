/*
 * Carries each host request down to a reader: the generic database forwards to its format
 * interface, and the adapter forwards to the many-time-state reader it owns. Before it asks the
 * reader for a mesh, values or auxiliary data, the adapter activates the time state. Metadata is
 * the one result kept here, built once under a lock. The base classes supply fallbacks for calls
 * that a database or interface does not override.
 */
#include "lumDatabase.h"

#include <vtkDataArray.h>

#include "lumDatabaseMetaData.h"
#include "lumFileFormat.h"

lumFileFormatInterface::~lumFileFormatInterface() = default;
// Fallback that fetches the whole array through the virtual GetVar, copies out the chosen tuples
// and releases the whole array. With cells {4, 0, 4} and count 3 the result holds tuples 4, 0 and
// 4.
vtkDataArray* lumFileFormatInterface::GetVarOnCells(int timestate, int domain, const char* var,
                                                    const vtkIdType* cells, vtkIdType count) {
  return lumPickTuplesAndRelease(GetVar(timestate, domain, var), cells, count);
}
vtkDataArray* lumFileFormatInterface::GetVectorVarOnCells(int timestate, int domain, const char* var,
                                                          const vtkIdType* cells, vtkIdType count) {
  return lumPickTuplesAndRelease(GetVectorVar(timestate, domain, var), cells, count);
}
void* lumFileFormatInterface::GetAuxiliaryData(const char*, int, int, const char*, void*,
                                               lumDestructorFunction& destructor) {
  // Cleared so that a caller never runs a leftover function pointer on an answer that does not
  // exist.
  destructor = nullptr;
  return nullptr;
}

// The format must not be null, since every forwarding method dereferences it unchecked.
lumMTMDFileFormatInterface::lumMTMDFileFormatInterface(std::unique_ptr<lumMTMDFileFormat> format)
    : format_(std::move(format)) {}
// Defaulted here rather than in the header, where lumMTMDFileFormat is only forward declared and
// the unique_ptr could not delete it.
lumMTMDFileFormatInterface::~lumMTMDFileFormatInterface() = default;

const char* lumMTMDFileFormatInterface::GetFormatName() const { return format_->GetFormatName(); }
int lumMTMDFileFormatInterface::GetNTimesteps() { return format_->GetTimestepCount(); }
void lumMTMDFileFormatInterface::GetTimes(std::vector<double>& times) { format_->GetTimeValues(times); }
// Passes the time state along without activating it first, unlike the data calls below.
void lumMTMDFileFormatInterface::SetDatabaseMetaData(lumDatabaseMetaData* md, int timestate) {
  format_->SetDatabaseMetaData(md, timestate);
}
vtkDataSet* lumMTMDFileFormatInterface::GetMesh(int timestate, int domain, const char* mesh) {
  // Activation comes first, so the reader has been told of the time state by the time it is asked
  // for data.
  format_->ActivateTimestep(timestate);
  return format_->GetMesh(timestate, domain, mesh);
}
vtkDataArray* lumMTMDFileFormatInterface::GetVar(int timestate, int domain, const char* var) {
  format_->ActivateTimestep(timestate);
  return format_->GetVar(timestate, domain, var);
}
vtkDataArray* lumMTMDFileFormatInterface::GetVectorVar(int timestate, int domain, const char* var) {
  format_->ActivateTimestep(timestate);
  return format_->GetVectorVar(timestate, domain, var);
}
void* lumMTMDFileFormatInterface::GetAuxiliaryData(const char* var, int timestate, int domain, const char* type,
                                                   void* args, lumDestructorFunction& destructor) {
  format_->ActivateTimestep(timestate);
  return format_->GetAuxiliaryData(var, timestate, domain, type, args, destructor);
}
void lumMTMDFileFormatInterface::FreeUpResources() { format_->ReleaseResources(); }
// Goes to the reader's own method instead of the inherited fallback, so a reader that can read
// just the chosen cells gets to do so.
vtkDataArray* lumMTMDFileFormatInterface::GetVarOnCells(int timestate, int domain, const char* var,
                                                        const vtkIdType* cells, vtkIdType count) {
  format_->ActivateTimestep(timestate);
  return format_->GetVarOnCells(timestate, domain, var, cells, count);
}
vtkDataArray* lumMTMDFileFormatInterface::GetVectorVarOnCells(int timestate, int domain, const char* var,
                                                              const vtkIdType* cells, vtkIdType count) {
  format_->ActivateTimestep(timestate);
  return format_->GetVectorVarOnCells(timestate, domain, var, cells, count);
}

lumDatabase::~lumDatabase() = default;
// Works as the interface's fallback does, but here the name comes first, then time state and
// domain.
vtkDataArray* lumDatabase::GetVarOnCells(const char* var, int timestate, int domain, const vtkIdType* cells,
                                         vtkIdType count) {
  return lumPickTuplesAndRelease(GetVar(var, timestate, domain), cells, count);
}
vtkDataArray* lumDatabase::GetVectorVarOnCells(const char* var, int timestate, int domain, const vtkIdType* cells,
                                               vtkIdType count) {
  return lumPickTuplesAndRelease(GetVectorVar(var, timestate, domain), cells, count);
}
void* lumDatabase::GetAuxiliaryData(const char*, int, int, const char*, void*, lumDestructorFunction& destructor) {
  destructor = nullptr;
  return nullptr;
}

lumGenericDatabase::lumGenericDatabase(std::unique_ptr<lumFileFormatInterface> interface)
    : interface_(std::move(interface)) {}
lumGenericDatabase::~lumGenericDatabase() = default;

// The time state counts only on the call that builds the metadata; later calls return the same
// object whatever they pass.
const lumDatabaseMetaData* lumGenericDatabase::GetMetaData(int timestate) {
  // Held for the whole build, so a second thread waits and then finds the finished object.
  std::lock_guard<std::mutex> lock(metadataMutex_);
  if (!metadata_) {
    metadata_ = std::make_unique<lumDatabaseMetaData>();
    interface_->SetDatabaseMetaData(metadata_.get(), timestate);
    // Set after the reader has filled the record, so the interface's count and times replace any
    // the reader put there. If the reader gave no complete-state count, GetNumCompleteStates
    // returns this number too.
    metadata_->SetNumStates(interface_->GetNTimesteps());
    std::vector<double> times;
    interface_->GetTimes(times);
    metadata_->SetTimes(std::move(times));
  }
  // The database keeps ownership; the pointer is good for as long as the database lives.
  return metadata_.get();
}
int lumGenericDatabase::GetNTimesteps() { return interface_->GetNTimesteps(); }
std::vector<double> lumGenericDatabase::GetTimes() {
  std::vector<double> times;
  interface_->GetTimes(times);
  return times;
}
vtkDataSet* lumGenericDatabase::GetMesh(const char* mesh, int timestate, int domain) {
  // The argument order changes here from name first to name last; time state and domain are both
  // ints, so the compiler would not notice them swapped.
  return interface_->GetMesh(timestate, domain, mesh);
}
vtkDataArray* lumGenericDatabase::GetVar(const char* var, int timestate, int domain) {
  return interface_->GetVar(timestate, domain, var);
}
vtkDataArray* lumGenericDatabase::GetVectorVar(const char* var, int timestate, int domain) {
  return interface_->GetVectorVar(timestate, domain, var);
}
void* lumGenericDatabase::GetAuxiliaryData(const char* var, int timestate, int domain, const char* type, void* args,
                                           lumDestructorFunction& destructor) {
  return interface_->GetAuxiliaryData(var, timestate, domain, type, args, destructor);
}
const char* lumGenericDatabase::GetFormatName() const { return interface_->GetFormatName(); }
// Reaches only the reader's resources; the metadata stays, and pointers to it remain valid.
void lumGenericDatabase::FreeUpResources() { interface_->FreeUpResources(); }
vtkDataArray* lumGenericDatabase::GetVarOnCells(const char* var, int timestate, int domain, const vtkIdType* cells,
                                                vtkIdType count) {
  return interface_->GetVarOnCells(timestate, domain, var, cells, count);
}
vtkDataArray* lumGenericDatabase::GetVectorVarOnCells(const char* var, int timestate, int domain,
                                                      const vtkIdType* cells, vtkIdType count) {
  return interface_->GetVectorVarOnCells(timestate, domain, var, cells, count);
}
