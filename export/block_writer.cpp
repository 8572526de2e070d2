#include "block_writer.h"

#include <cstdint>
#include <mutex>

#include <vtkAbstractArray.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkObject.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include "failure.h"
#include "statistics.h"

namespace mfixdb {

namespace fs = std::filesystem;

// What the VTK writer's error code means. VTK 9.1 keeps the errno of a
// failed write there; its own codes start at FirstVTKErrorCode.
std::string WriterProblem(unsigned long code) {
  if (code > 0 && code < vtkErrorCode::FirstVTKErrorCode) return ErrnoText(static_cast<int>(code));
  if (code == vtkErrorCode::OutOfDiskSpaceError) return ErrnoText(ENOSPC);
  if (code == vtkErrorCode::CannotOpenFileError) return "cannot open the file";
  return "the VTK writer failed (error code " + std::to_string(code) + ")";
}

namespace {

// Empties a worker's grid of its cell and field data when one block has
// been written (or has failed), so that no values outlive it.
class EmptiedAfter {
 public:
  explicit EmptiedAfter(vtkUnstructuredGrid* grid) : grid_(grid) {}
  ~EmptiedAfter() {
    grid_->GetCellData()->Initialize();
    grid_->GetFieldData()->Initialize();
  }
  EmptiedAfter(const EmptiedAfter&) = delete;
  EmptiedAfter& operator=(const EmptiedAfter&) = delete;

 private:
  vtkUnstructuredGrid* grid_;
};

}  // namespace

namespace {

// The instances alive, and whether VTK's reports were on before the first.
std::mutex quietMutex;
int quietCount = 0;
bool quietWas = true;

}  // namespace

QuietVtk::QuietVtk() {
  std::lock_guard<std::mutex> lock(quietMutex);
  if (quietCount++ == 0) {
    quietWas = vtkObject::GetGlobalWarningDisplay() != 0;
    vtkObject::GlobalWarningDisplayOff();
  }
}

QuietVtk::~QuietVtk() {
  std::lock_guard<std::mutex> lock(quietMutex);
  if (--quietCount == 0) vtkObject::SetGlobalWarningDisplay(quietWas ? 1 : 0);
}

void WriteBlock(const BlockJob& job, const BlockView& view, size_t slot, int state, int index, double time) {
  const size_t b = job.names.blocks[slot];
  vtkUnstructuredGrid* grid = view.grid;
  const EmptiedAfter emptied(grid);

  vtkCellData* cellData = grid->GetCellData();
  cellData->Initialize();
  // Fresh array objects around the shared buffers for every file: the writer
  // caches ranges in an array it writes, and a cached range changes how the
  // next file describes the array.
  for (const auto& array : view.cellArrays) cellData->AddArray(ShareArray(array));
  if (state >= 0) {
    for (int v : job.variables) {
      const Variable& var = job.run.variables()[v];
      vtkSmartPointer<vtkDataArray> values = FetchValues(job.run, var, state, b);
      values->SetName(var.name.c_str());
      cellData->AddArray(values);
    }
    // The time of the state, so that a .vtu or .vtm opened alone shows it.
    auto timeValue = vtkSmartPointer<vtkDoubleArray>::New();
    timeValue->SetName("TimeValue");
    timeValue->SetNumberOfTuples(1);
    timeValue->SetValue(0, time);
    grid->GetFieldData()->AddArray(timeValue);
  }

  MakeSubfolder(job.names.StateFolder(index));
  WriteGridFile(grid, job.staging, job.names.BlockFile(index, slot), job.lz4);
}

void WriteGridFile(vtkUnstructuredGrid* grid, const StagingFolder& staging, const fs::path& path, bool lz4) {
  auto writer = vtkSmartPointer<vtkXMLUnstructuredGridWriter>::New();
  WriteXmlFile(writer, grid, staging, path, lz4);
}

void WriteXmlFile(vtkXMLWriter* writer, vtkDataObject* data, const StagingFolder& staging, const fs::path& path,
                  bool lz4) {
  PendingFile file(staging, path);
  const QuietVtk quiet;  // a failed write is our one line below, not VTK's report
  writer->SetInputData(data);
  writer->SetFileName(file.temp().c_str());
  writer->SetDataModeToAppended();
  writer->EncodeAppendedDataOff();
  writer->SetHeaderTypeToUInt64();
  if (lz4) {
    writer->SetCompressorTypeToLZ4();
  } else {
    writer->SetCompressorTypeToNone();
    writer->SetBlockSize(kRawBlockSize);
  }
  if (writer->Write() != 1 || writer->GetErrorCode() != vtkErrorCode::NoError)
    throw Failure(kBadInput, path.string() + ": cannot write: " + WriterProblem(writer->GetErrorCode()));
  file.Commit();
}

}  // namespace mfixdb
