#pragma once
// The reader of one MFIX run, as the host sees it: an adapter over the run
// model (mfix::RunModel), which decodes the run in the constructor and reads
// variable values on request. The reader adds the host's objects: the
// metadata, the VTK arrays, and the grids, built on the first request for a
// mesh. A domain outside the blocks (0 Fluid, 1 Inlet, 2 Outlet, 3 Walls)
// is refused everywhere with one line.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <vtkSmartPointer.h>

#include "grid.h"
#include "lumFileFormat.h"
#include "run_model.h"

class vtkPoints;
class vtkUnstructuredGrid;

class lumMFIXFileFormat : public lumMTMDFileFormat {
 public:
  // Lines go to the sink of the thread that makes the reader
  // (mfix::ScopedReportSink; the plug-in's SetThreadReportSink).
  // `deck`: the run's input deck; null or empty, the one found beside the
  // restart file.
  explicit lumMFIXFileFormat(const char* filename, const char* deck = nullptr);
  ~lumMFIXFileFormat() override;

  using lumMTMDFileFormat::PopulateDatabaseMetaData;

  const char* GetFormatName() const override;
  void GetTimeValues(std::vector<double>& times) override;
  int GetTimestepCount() override;
  vtkDataSet* GetMesh(int timestate, int domain, const char* meshname) override;
  // nullptr, with one line naming the variable and the run, for a name the
  // catalog does not hold (exactly, case included) or holds as the other
  // kind: a scalar asked for as a vector, or a vector as a scalar; and for
  // a domain outside the blocks.
  vtkDataArray* GetVar(int timestate, int domain, const char* varname) override;
  vtkDataArray* GetVectorVar(int timestate, int domain, const char* varname) override;
  void PopulateDatabaseMetaData(lumDatabaseMetaData* md, int timestate) override;
  // Only the stretches of the SPx arrays the chosen cells occupy are read.
  vtkDataArray* GetVarOnCells(int timestate, int domain, const char* varname, const vtkIdType* cells,
                              vtkIdType count) override;
  vtkDataArray* GetVectorVarOnCells(int timestate, int domain, const char* varname, const vtkIdType* cells,
                                    vtkIdType count) override;
  // The kinds of lumPluginContract.h, through one table.
  void* GetAuxiliaryData(const char* var, int timestate, int domain, const char* type, void* args,
                         lumDestructorFunction& destructor) override;

  // Whether the constructor opened a run: false when the restart file could
  // not be opened or read, or a later stage ran out of memory (the reader
  // then holds an empty run and has said why in one line).
  bool Opened() const { return model.Opened(); }

  // What the construction stages decoded, for tools and tests.
  const mfix::RunModel& Model() const { return model; }
  const mfix::RestartHeader& Header() const { return model.Header(); }
  const mfix::InputDeck& Deck() const { return model.Deck(); }
  const mfix::Catalog& VariableCatalog() const { return model.VariableCatalog(); }
  const mfix::TimeIndex& Index() const { return model.Index(); }
  const std::string& RestartPath() const { return model.RestartPath(); }
  // Byte offset in its SPx file of catalog entry `entry`'s array at time
  // state `state`; mfix::kNoOffset when its file serves none there.
  int64_t OffsetOf(int entry, int state) const { return model.OffsetOf(entry, state); }
  // The reader's grid of a block, built on first use; nullptr, with one
  // line, for a domain outside the blocks.
  vtkUnstructuredGrid* StoredGrid(int domain);

 private:
  void CreateGridObjects();
  void EnsureGrids();
  // False when the points could not be built (said in one line).
  bool EnsurePoints();

  // A new array of the values of catalog entry `entry` over a block's
  // cells, or over the chosen cells of a block (ids in its grid).
  vtkDataArray* Values(int entry, int timestate, int domain, const char* varname);
  vtkDataArray* ValuesOnCells(int entry, int timestate, int domain, const char* varname, const vtkIdType* cells,
                              vtkIdType count);
  // True when every id lies in the block; otherwise reports the request.
  bool CellsInside(int domain, const vtkIdType* cells, vtkIdType count, const char* varname) const;
  // Chosen cells of a block with values by id: the distinct SPx positions
  // as stretches, and for every chosen cell its position and its slot among
  // the distinct ones. The ids must lie in the block (CellsInside).
  struct CellPick {
    std::vector<mfix::CellRun> runs;
    int64_t distinct = 0;
    std::vector<int32_t> position, slot;
  };
  void PickCells(int block, const vtkIdType* cells, vtkIdType count, CellPick& pick) const;
  // The values of variable `varname` at `timestate` over a stretch of a
  // block's cells, into the caller's memory. False, with a line, when the
  // variable or the stretch is not the block's.
  bool ValuesInto(const char* varname, int timestate, int domain, const lum::ValuesInto& request) const;

  // The auxiliary data kinds, one function each (the domain is checked).
  struct AuxiliaryCall {
    const char* var;
    int timestate;
    int domain;
    void* args;
    lumDestructorFunction& destructor;
  };
  void* CellArrays(const AuxiliaryCall& call);
  void* CellCount(const AuxiliaryCall& call);
  void* UsedPointCount(const AuxiliaryCall& call);
  void* PointCount(const AuxiliaryCall& call);
  void* FieldArrays(const AuxiliaryCall& call);
  void* Points(const AuxiliaryCall& call);
  void* RunFacts(const AuxiliaryCall& call);
  void* ValuesIntoCall(const AuxiliaryCall& call);
  using AuxiliaryFunction = void* (lumMFIXFileFormat::*)(const AuxiliaryCall&);
  struct AuxiliaryKind {
    const char* name;
    AuxiliaryFunction give;
  };
  static const AuxiliaryKind kAuxiliaryKinds[];

  void ReportOnce(const std::string& message) const { model.Report().SayOnce(message); }
  // In the handler of an exception that would reach the host: one line,
  // "RUN: WHAT NAME: why", that allocates nothing.
  void ReportFailure(const char* what, const char* name = nullptr) const noexcept;

  mfix::RunModel model;
  vtkSmartPointer<vtkPoints> points;
  vtkSmartPointer<vtkUnstructuredGrid> grids[mfix::RunModel::kBlocks];
  std::mutex gridMutex;
  bool gridsBuilt = false;
  bool pointsBuilt = false, pointsOk = false;
  std::once_flag usedPointsOnce;
  int64_t usedPoints[mfix::RunModel::kBlocks] = {};  // the points each block's cells use
};
