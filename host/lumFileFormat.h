#pragma once
#include <string>
#include <vector>

#include <vtkType.h>

#include "lumConstants.h"
#include "lumPluginContract.h"

class vtkDataArray;
class vtkDataSet;
class lumDatabaseMetaData;
class lumDataSelection;
class lumIOInformation;

using lumDestructorFunction = void (*)(void*);

// The tuples of `whole` for the ids cells[0..count-1] (any order, repeats
// allowed), as a new array of the same type, components and name; the
// caller owns it. An id outside `whole` (or a negative count) gives an
// empty array, a null `whole` nullptr.
vtkDataArray* lumPickTuples(vtkDataArray* whole, const vtkIdType* cells, vtkIdType count);
// The same from an array the caller hands over: `whole` is released.
vtkDataArray* lumPickTuplesAndRelease(vtkDataArray* whole, const vtkIdType* cells, vtkIdType count);

// Base of every reader. The host calls these operations through a format
// interface; each has a default that a reader may keep.
class lumFileFormat {
 public:
  static constexpr int INVALID_CYCLE = -99999;
  static constexpr double INVALID_TIME = -99999.0;

  lumFileFormat();
  virtual ~lumFileFormat();
  lumFileFormat(const lumFileFormat&) = delete;
  lumFileFormat& operator=(const lumFileFormat&) = delete;

  virtual void ActivateTimestep();
  virtual void ReleaseResources();
  virtual void PopulateIOInformation(lumIOInformation& info);
  virtual const char* GetFormatName() const;
  virtual const char* GetFilename() const;
  virtual bool PerformsMaterialSelection() const;
  virtual bool HasVarsDefinedOnSubMeshes() const;
  virtual bool HasInvariantMetaData() const;
  virtual bool HasInvariantSIL() const;
  virtual void TurnMaterialSelectionOff();
  virtual void TurnMaterialSelectionOn(const char* material);
  virtual bool CanCacheVariable(const char* var);
  virtual void RegisterVariableList(const char* primary, const std::vector<std::string>& secondaries);
  virtual void RegisterDataSelections(const std::vector<lumDataSelection*>& selections,
                                      std::vector<bool>* applied);
  virtual void GetCycles(std::vector<int>& cycles);
  virtual int GetCycle(int timestate);
  virtual int GetCycle();
  virtual void GetTimeValues(std::vector<double>& times);
  virtual double GetTime(int timestate);
  virtual double GetTime();
  virtual int GetCycleFromFilename(const char* filename) const;
  virtual double GetTimeFromFilename(const char* filename) const;
  virtual void CloseFile(int index);

  // Append one variable record to the metadata.
  void AddScalarVarToMetaData(lumDatabaseMetaData* md, std::string name, std::string mesh,
                              lumCentering centering, const double* extents = nullptr,
                              bool treatAsASCII = false);
  void AddVectorVarToMetaData(lumDatabaseMetaData* md, std::string name, std::string mesh,
                              lumCentering centering, int dimension = 3,
                              const double* extents = nullptr);

 protected:
  bool materialSelection_ = false;
  std::string selectedMaterial_;
};

// A reader over many time states and many domains.
class lumMTMDFileFormat : public lumFileFormat {
 public:
  explicit lumMTMDFileFormat(const char* filename);
  ~lumMTMDFileFormat() override;

  using lumFileFormat::ActivateTimestep;
  using lumFileFormat::PopulateIOInformation;

  const char* GetFilename() const override;
  virtual void* GetAuxiliaryData(const char* var, int timestate, int domain, const char* type,
                                 void* args, lumDestructorFunction& destructor);
  virtual int GetTimestepCount();
  // The caller owns the returned objects. GetVar and GetVectorVar (and the
  // OnCells forms below) give nullptr when the reader has no variable of
  // that name and kind.
  virtual vtkDataSet* GetMesh(int timestate, int domain, const char* meshname) = 0;
  virtual vtkDataArray* GetVar(int timestate, int domain, const char* varname) = 0;
  virtual vtkDataArray* GetVectorVar(int timestate, int domain, const char* varname);
  virtual void ActivateTimestep(int timestate);
  virtual void PopulateIOInformation(int timestate, lumIOInformation& info);
  virtual void SetDatabaseMetaData(lumDatabaseMetaData* md, int timestate);
  virtual void PopulateDatabaseMetaData(lumDatabaseMetaData* md, int timestate) = 0;
  virtual void PopulateDatabaseMetaData(lumDatabaseMetaData* md);
  // The values of a variable on chosen cells of a block: cells[0..count-1]
  // are ids in the block's mesh, in any order, repeats allowed. The array
  // holds one tuple per id, in that order, the tuple GetVar (GetVectorVar)
  // gives for that cell; a request with an id outside the block gets an
  // empty array. The caller owns it. These defaults read the whole array
  // and pick; a reader that can read fewer values overrides them.
  virtual vtkDataArray* GetVarOnCells(int timestate, int domain, const char* varname, const vtkIdType* cells,
                                      vtkIdType count);
  virtual vtkDataArray* GetVectorVarOnCells(int timestate, int domain, const char* varname,
                                            const vtkIdType* cells, vtkIdType count);

 protected:
  std::string filename_;
  lumDatabaseMetaData* metadata_ = nullptr;
};
