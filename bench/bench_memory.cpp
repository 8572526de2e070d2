// Memory of a reader: resident bytes per cell at the peak of construction
// and after it, then again once its grids are built (the first mesh
// request builds them), above the process's resident size just before
// construction. Its own process, so nothing else the benchmarks do
// (writing the run, the floors) is counted: the run is made by a child.
//
// Also prints what the reader's arrays hold by themselves, the transient
// peak of one GetVar, and whether the Fluid cells use 32-bit storage.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include "bench_run.h"
#include "lumMFIXFileFormat.h"

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_memory: %s\n", why.c_str());
  std::exit(1);
}

// Writes the run, if needed, in a child process: its buffers never touch
// this process's heap.
void EnsureRunInChild() {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("cannot fork");
  if (pid == 0) {
    try {
      mfixbench::EnsureRun();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_memory: %s\n", e.what());
      std::fflush(stderr);
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("could not make the benchmark run");
}

double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

// VTK gives memory sizes in KiB.
double ArrayBytes(vtkDataArray* a) { return a != nullptr ? 1024.0 * static_cast<double>(a->GetActualMemorySize()) : 0.0; }

}  // namespace

int main() {
  EnsureRunInChild();
  const mfixbench::BenchRun run = mfixbench::LocateRun();
  const double cells = static_cast<double>(run.cells);

  const bool peakReset = mfixbench::ResetPeakResident();
  const int64_t before = mfixbench::StatusBytes("VmRSS");
  const int64_t peakBefore = mfixbench::StatusBytes("VmHWM");
  if (before < 0 || peakBefore < 0) Fail("cannot read /proc/self/status");

  auto* reader = new lumMFIXFileFormat(run.restartPath.c_str());

  const int64_t peak = mfixbench::StatusBytes("VmHWM");
  const int64_t steady = mfixbench::StatusBytes("VmRSS");
  vtkUnstructuredGrid* fluid = reader->StoredGrid(0);
  const int64_t builtPeak = mfixbench::StatusBytes("VmHWM");
  const int64_t builtSteady = mfixbench::StatusBytes("VmRSS");
  if (fluid->GetNumberOfCells() == 0) Fail("the reader found no Fluid cells in " + run.restartPath);
  // Without a reset the peak is the larger of the earlier peak and this one.
  const int64_t base = peakReset ? before : std::max(before, peakBefore);

  // What the arrays themselves take.
  double points = ArrayBytes(fluid->GetPoints()->GetData());
  double gridCells = 0.0;
  for (int d = 0; d < 4; ++d) {
    vtkUnstructuredGrid* g = reader->StoredGrid(d);
    gridCells += ArrayBytes(g->GetCells()->GetOffsetsArray()) + ArrayBytes(g->GetCells()->GetConnectivityArray()) +
                 ArrayBytes(g->GetCellTypesArray());
  }
  const double flags = static_cast<double>(reader->Header().cellFlags.capacity() * sizeof(int32_t));

  // One variable read: its result plus any transient buffers.
  mfixbench::ResetPeakResident();
  const int64_t beforeRead = mfixbench::StatusBytes("VmRSS");
  vtkDataArray* values = reader->GetVar(1, 0, "EP_g");
  const int64_t peakRead = mfixbench::StatusBytes("VmHWM");
  const double resultBytes = ArrayBytes(values);
  if (values != nullptr) values->Delete();

  std::printf("run: %s, %.0f cells, %lld Fluid cells\n", run.restartPath.c_str(), cells,
              static_cast<long long>(fluid->GetNumberOfCells()));
  std::printf("resident before construction: %.1f MiB; peak reset: %s\n", MiB(static_cast<double>(before)),
              peakReset ? "yes" : "no (peak includes what came before)");
  std::printf("arrays: points %.1f MiB, cells of the four grids %.1f MiB, cell flags %.1f MiB: %.1f bytes/cell\n",
              MiB(points), MiB(gridCells), MiB(flags), (points + gridCells + flags) / cells);
  std::printf("GetVar EP_g: %.1f bytes/cell at peak above the built reader (result %.1f MiB)\n",
              static_cast<double>(peakRead - beforeRead) / cells, MiB(resultBytes));
  std::printf("memory, opened: %.1f bytes/cell at peak, %.1f bytes/cell steady (peak +%.1f MiB, steady +%.1f MiB over "
              "%.0f cells)\n",
              static_cast<double>(peak - base) / cells, static_cast<double>(steady - before) / cells,
              MiB(static_cast<double>(peak - base)), MiB(static_cast<double>(steady - before)), cells);
  std::printf("memory, grids built: %.1f bytes/cell at peak, %.1f bytes/cell steady (peak +%.1f MiB, steady +%.1f MiB); "
              "Fluid cells in 32-bit storage: %s\n",
              static_cast<double>(builtPeak - base) / cells, static_cast<double>(builtSteady - before) / cells,
              MiB(static_cast<double>(builtPeak - base)), MiB(static_cast<double>(builtSteady - before)),
              fluid->GetCells()->IsStorage64Bit() ? "no (64-bit)" : "yes");
  delete reader;
  return 0;
}
