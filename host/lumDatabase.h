#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vtkType.h>

class vtkDataArray;
class vtkDataSet;
class lumDatabaseMetaData;
class lumMTMDFileFormat;

// Frees what GetAuxiliaryData returned.
using lumDestructorFunction = void (*)(void*);

// What the host reaches a reader through.
class lumFileFormatInterface {
 public:
  virtual ~lumFileFormatInterface();
  virtual const char* GetFormatName() const = 0;
  virtual int GetNTimesteps() = 0;
  virtual void GetTimes(std::vector<double>& times) = 0;
  virtual void SetDatabaseMetaData(lumDatabaseMetaData* md, int timestate) = 0;
  virtual vtkDataSet* GetMesh(int timestate, int domain, const char* mesh) = 0;
  virtual vtkDataArray* GetVar(int timestate, int domain, const char* var) = 0;
  virtual vtkDataArray* GetVectorVar(int timestate, int domain, const char* var) = 0;
  virtual void* GetAuxiliaryData(const char* var, int timestate, int domain, const char* type, void* args,
                                 lumDestructorFunction& destructor);
  virtual void FreeUpResources() = 0;
  // A variable's values on chosen cells of a block (see
  // lumMTMDFileFormat::GetVarOnCells); by default the whole array, picked.
  virtual vtkDataArray* GetVarOnCells(int timestate, int domain, const char* var, const vtkIdType* cells,
                                      vtkIdType count);
  virtual vtkDataArray* GetVectorVarOnCells(int timestate, int domain, const char* var, const vtkIdType* cells,
                                            vtkIdType count);
};

// Adapter around one many-time-state, many-domain reader; it owns the reader
// it is given.
class lumMTMDFileFormatInterface : public lumFileFormatInterface {
 public:
  explicit lumMTMDFileFormatInterface(std::unique_ptr<lumMTMDFileFormat> format);
  ~lumMTMDFileFormatInterface() override;
  lumMTMDFileFormatInterface(const lumMTMDFileFormatInterface&) = delete;
  lumMTMDFileFormatInterface& operator=(const lumMTMDFileFormatInterface&) = delete;

  const char* GetFormatName() const override;
  int GetNTimesteps() override;
  void GetTimes(std::vector<double>& times) override;
  void SetDatabaseMetaData(lumDatabaseMetaData* md, int timestate) override;
  vtkDataSet* GetMesh(int timestate, int domain, const char* mesh) override;
  vtkDataArray* GetVar(int timestate, int domain, const char* var) override;
  vtkDataArray* GetVectorVar(int timestate, int domain, const char* var) override;
  void* GetAuxiliaryData(const char* var, int timestate, int domain, const char* type, void* args,
                         lumDestructorFunction& destructor) override;
  void FreeUpResources() override;
  vtkDataArray* GetVarOnCells(int timestate, int domain, const char* var, const vtkIdType* cells,
                              vtkIdType count) override;
  vtkDataArray* GetVectorVarOnCells(int timestate, int domain, const char* var, const vtkIdType* cells,
                                    vtkIdType count) override;

  lumMTMDFileFormat* GetFormat() { return format_.get(); }

 private:
  std::unique_ptr<lumMTMDFileFormat> format_;
};

// A database as the host sees it.
class lumDatabase {
 public:
  virtual ~lumDatabase();
  // Metadata for a time state, built on first request and kept; any number
  // of threads may ask at once.
  virtual const lumDatabaseMetaData* GetMetaData(int timestate) = 0;
  virtual int GetNTimesteps() = 0;
  virtual std::vector<double> GetTimes() = 0;
  // The caller owns the returned objects (one reference each). A variable
  // the reader does not have gives nullptr.
  virtual vtkDataSet* GetMesh(const char* mesh, int timestate, int domain) = 0;
  virtual vtkDataArray* GetVar(const char* var, int timestate, int domain) = 0;
  virtual vtkDataArray* GetVectorVar(const char* var, int timestate, int domain) = 0;
  // Data of a kind the reader names by `type` (nullptr when it has none);
  // the caller frees it with `destructor`.
  virtual void* GetAuxiliaryData(const char* var, int timestate, int domain, const char* type, void* args,
                                 lumDestructorFunction& destructor);
  virtual const char* GetFormatName() const = 0;
  virtual void FreeUpResources() = 0;
  // The values of a variable on chosen cells of a block: one tuple per id
  // of cells[0..count-1] (ids in the block's mesh, any order, repeats
  // allowed), each the tuple GetVar (GetVectorVar) gives for that cell; an
  // empty array when an id lies outside the block. The caller owns it. A
  // database whose reader can read just those values does so; by default
  // the whole array is read and picked.
  virtual vtkDataArray* GetVarOnCells(const char* var, int timestate, int domain, const vtkIdType* cells,
                                      vtkIdType count);
  virtual vtkDataArray* GetVectorVarOnCells(const char* var, int timestate, int domain, const vtkIdType* cells,
                                            vtkIdType count);
};

// The host's database around a format interface; it owns the interface it
// is given.
class lumGenericDatabase : public lumDatabase {
 public:
  explicit lumGenericDatabase(std::unique_ptr<lumFileFormatInterface> interface);
  ~lumGenericDatabase() override;
  lumGenericDatabase(const lumGenericDatabase&) = delete;
  lumGenericDatabase& operator=(const lumGenericDatabase&) = delete;

  const lumDatabaseMetaData* GetMetaData(int timestate) override;
  int GetNTimesteps() override;
  std::vector<double> GetTimes() override;
  vtkDataSet* GetMesh(const char* mesh, int timestate, int domain) override;
  vtkDataArray* GetVar(const char* var, int timestate, int domain) override;
  vtkDataArray* GetVectorVar(const char* var, int timestate, int domain) override;
  void* GetAuxiliaryData(const char* var, int timestate, int domain, const char* type, void* args,
                         lumDestructorFunction& destructor) override;
  const char* GetFormatName() const override;
  void FreeUpResources() override;
  vtkDataArray* GetVarOnCells(const char* var, int timestate, int domain, const vtkIdType* cells,
                              vtkIdType count) override;
  vtkDataArray* GetVectorVarOnCells(const char* var, int timestate, int domain, const vtkIdType* cells,
                                    vtkIdType count) override;

  lumFileFormatInterface* GetFileFormatInterface() { return interface_.get(); }

 private:
  std::unique_ptr<lumFileFormatInterface> interface_;
  std::mutex metadataMutex_;  // guards the making of metadata_
  std::unique_ptr<lumDatabaseMetaData> metadata_;
};
