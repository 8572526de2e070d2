// Speed of the reader against floors measured in the same run:
//
//   read:      GetVar(t, 0, "EP_g") against reading the same bytes of the
//              same SPx file with one pread() and byte-swapping them to
//              floats in place.
//   construct: the reader's constructor alone (restart decode, catalog,
//              time index; the grids are built on first use) against
//              filling one vtkUnstructuredGrid with the same hexahedra from
//              prepared arrays through vtkCellArray::SetData + SetCells.
//   open and first mesh: what a user waits for before the first picture,
//              the constructor and then GetMesh of block 0 (Fluid), as the
//              host asks for it (which builds the points and the four
//              grids, and adds the block's cell arrays), against the same
//              floor.
//
// Only the measured call is timed (manual time); releasing its result is
// not. Page cache and allocator are warm: every measured call runs once
// before timing starts. Repetitions run in random order (Google Benchmark's
// random interleaving, on unless the command line says otherwise). The
// summary at the end gives each ratio as the median reader time over the
// median floor time, over every timed call.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkTypeInt32Array.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include "bench_run.h"
#include "byteorder.h"
#include "grid.h"
#include "lumMFIXFileFormat.h"
#include "spx.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeState = 1;
const char* const kVariable = "EP_g";

struct Samples {
  std::vector<double> seconds;
  double Median() const {
    if (seconds.empty()) return 0.0;
    std::vector<double> s = seconds;
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end());
    return s[s.size() / 2];
  }
};
Samples readReader, readFloor, buildReader, buildFloor, firstMesh;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_reader: %s\n", why.c_str());
  std::exit(1);
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Fixture {
  mfixbench::BenchRun run;
  std::unique_ptr<lumMFIXFileFormat> reader;

  // Read floor: the EP_g array of kTimeState.
  int fd = -1;
  int64_t offset = 0;
  int32_t cellTotal = 0;
  std::vector<uint32_t> words;

  // Construct floor: every cell of the four grids, in flag order.
  std::vector<int32_t> offsets, connectivity;
  std::vector<unsigned char> types;
  vtkSmartPointer<vtkPoints> points;
};
Fixture* fixture = nullptr;

void FloorRead(Fixture& f) {
  const int64_t bytes = int64_t{f.cellTotal} * 4;
  if (::pread(f.fd, f.words.data(), static_cast<size_t>(bytes), f.offset) != bytes) Fail("short read in the floor");
  uint32_t* w = f.words.data();
  for (int32_t i = 0; i < f.cellTotal; ++i) w[i] = mfix::BigEndianWord(w[i]);  // big-endian reals to host floats
}

vtkUnstructuredGrid* FloorBuild(const Fixture& f) {
  vtkNew<vtkTypeInt32Array> offsets, connectivity;
  vtkNew<vtkUnsignedCharArray> types;
  offsets->SetNumberOfValues(static_cast<vtkIdType>(f.offsets.size()));
  connectivity->SetNumberOfValues(static_cast<vtkIdType>(f.connectivity.size()));
  types->SetNumberOfValues(static_cast<vtkIdType>(f.types.size()));
  std::memcpy(offsets->GetPointer(0), f.offsets.data(), f.offsets.size() * sizeof(int32_t));
  std::memcpy(connectivity->GetPointer(0), f.connectivity.data(), f.connectivity.size() * sizeof(int32_t));
  std::memcpy(types->GetPointer(0), f.types.data(), f.types.size());
  vtkNew<vtkCellArray> cells;
  cells->SetData(offsets, connectivity);
  vtkUnstructuredGrid* grid = vtkUnstructuredGrid::New();
  grid->SetPoints(f.points);
  grid->SetCells(types, cells);
  return grid;
}

void PrepareFloors(Fixture& f) {
  lumMFIXFileFormat& r = *f.reader;
  const mfix::RestartHeader& h = r.Header();
  const mfix::Catalog& catalog = r.VariableCatalog();
  int entry = -1;
  for (size_t i = 0; i < catalog.size(); ++i)
    if (catalog.variableNames[i] == kVariable) entry = static_cast<int>(i);
  if (entry < 0 || r.GetTimestepCount() <= kTimeState) Fail("the run has no " + std::string(kVariable) + " at time state 1");
  f.offset = r.OffsetOf(entry, kTimeState);
  f.cellTotal = h.cellTotal;
  const std::string spx = mfix::SpxFileName(r.RestartPath(), catalog.variableFiles[entry]);
  f.fd = ::open(spx.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0 || f.offset < 0) Fail("cannot open " + spx);
  f.words.assign(static_cast<size_t>(f.cellTotal), 0);

  // Cells of every flagged position, as the reader's grids hold them.
  grid::GridInput in;
  in.cellsX = h.cellsX;
  in.cellsY = h.cellsY;
  in.cellsZ = h.cellsZ;
  in.coordinateSystem = h.coordinateSystem;
  in.cellFlags = h.cellFlags;
  in.widthsZ = h.cellWidthsZ;
  const grid::Layouts layout = grid::ChooseLayouts(in);
  const grid::RegionRule rule = grid::ChooseRegionRule(in);
  const int64_t positions = int64_t{h.cellsX} * h.cellsY * h.cellsZ;
  f.offsets.reserve(static_cast<size_t>(positions) + 1);
  f.connectivity.reserve(static_cast<size_t>(positions) * 8);
  f.types.reserve(static_cast<size_t>(positions));
  f.offsets.push_back(0);
  int64_t index = 0;
  for (int32_t k = 0; k < h.cellsZ; ++k)
    for (int32_t j = 0; j < h.cellsY; ++j)
      for (int32_t i = 0; i < h.cellsX; ++i, ++index) {
        if (grid::RegionOfCell(h.cellFlags[static_cast<size_t>(index)], i, k, rule) == grid::kNoRegion) continue;
        const grid::CellIds c = grid::CellAt(in, layout, i, j, k);
        for (int q = 0; q < c.count; ++q) f.connectivity.push_back(static_cast<int32_t>(c.ids[q]));
        f.types.push_back(static_cast<unsigned char>(c.type));
        f.offsets.push_back(static_cast<int32_t>(f.connectivity.size()));
      }
  f.points = r.StoredGrid(0)->GetPoints();
}

// The mesh of block 0 as the host asks for it.
vtkDataSet* FirstMesh(lumMFIXFileFormat& reader) { return reader.GetMesh(0, 0, "Mesh"); }

// Checks the answers once, warming page cache and allocator on the way.
void CheckAndWarm(Fixture& f) {
  lumMFIXFileFormat& r = *f.reader;
  int64_t readerCells = 0, readerIds = 0;
  for (int d = 0; d < 4; ++d) {
    readerCells += r.StoredGrid(d)->GetNumberOfCells();
    readerIds += r.StoredGrid(d)->GetCells()->GetNumberOfConnectivityIds();
  }
  if (readerCells != static_cast<int64_t>(f.types.size()) || readerIds != static_cast<int64_t>(f.connectivity.size()))
    Fail("the reader's grids and the floor's grid do not hold the same cells");

  FloorRead(f);
  vtkDataArray* values = r.GetVar(kTimeState, 0, kVariable);
  if (values == nullptr) Fail(std::string("the reader has no variable ") + kVariable);
  const std::vector<int32_t>& flags = r.Header().cellFlags;
  vtkIdType k = 0;
  bool same = values->GetNumberOfTuples() == r.StoredGrid(0)->GetNumberOfCells();
  for (int32_t c = 0; same && c < f.cellTotal; ++c) {
    if (!mfix::IsFluidFlag(flags[static_cast<size_t>(c)])) continue;
    float expected;
    std::memcpy(&expected, &f.words[static_cast<size_t>(c)], 4);
    same = k < values->GetNumberOfTuples() && values->GetComponent(k++, 0) == expected;
  }
  values->Delete();
  if (!same) Fail("GetVar and the floor read different values");

  FloorBuild(f)->Delete();
  delete new lumMFIXFileFormat(f.run.restartPath.c_str());
  {
    lumMFIXFileFormat reader(f.run.restartPath.c_str());
    vtkDataSet* mesh = FirstMesh(reader);
    if (mesh == nullptr) Fail("GetMesh of block 0 gave nothing");
    mesh->Delete();
  }
}

// The median of this repetition's samples (from `first` on) over the
// median of every floor sample.
void SetRatio(benchmark::State& state, const Samples& mine, size_t first, const Samples& floor) {
  if (floor.seconds.empty() || mine.seconds.size() <= first) return;
  Samples these;
  these.seconds.assign(mine.seconds.begin() + static_cast<std::ptrdiff_t>(first), mine.seconds.end());
  state.counters["x_floor"] = these.Median() / floor.Median();
}

void BM_ReadFloor(benchmark::State& state) {
  for (auto _ : state) {
    const auto a = Clock::now();
    FloorRead(*fixture);
    const auto b = Clock::now();
    benchmark::DoNotOptimize(fixture->words.data());
    state.SetIterationTime(Seconds(a, b));
    readFloor.seconds.push_back(Seconds(a, b));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{fixture->cellTotal} * 4);
}

void BM_ReadReader(benchmark::State& state) {
  const size_t first = readReader.seconds.size();
  for (auto _ : state) {
    const auto a = Clock::now();
    vtkDataArray* values = fixture->reader->GetVar(kTimeState, 0, kVariable);
    const auto b = Clock::now();
    benchmark::DoNotOptimize(values->GetVoidPointer(0));
    values->Delete();
    state.SetIterationTime(Seconds(a, b));
    readReader.seconds.push_back(Seconds(a, b));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{fixture->cellTotal} * 4);
  SetRatio(state, readReader, first, readFloor);
}

void BM_ConstructFloor(benchmark::State& state) {
  for (auto _ : state) {
    const auto a = Clock::now();
    vtkUnstructuredGrid* grid = FloorBuild(*fixture);
    const auto b = Clock::now();
    grid->Delete();
    state.SetIterationTime(Seconds(a, b));
    buildFloor.seconds.push_back(Seconds(a, b));
  }
  state.counters["cells"] = static_cast<double>(fixture->types.size());
}

void BM_ConstructReader(benchmark::State& state) {
  const size_t first = buildReader.seconds.size();
  for (auto _ : state) {
    const auto a = Clock::now();
    auto* reader = new lumMFIXFileFormat(fixture->run.restartPath.c_str());
    const auto b = Clock::now();
    benchmark::DoNotOptimize(reader);
    delete reader;
    state.SetIterationTime(Seconds(a, b));
    buildReader.seconds.push_back(Seconds(a, b));
  }
  state.counters["cells"] = static_cast<double>(fixture->types.size());
  SetRatio(state, buildReader, first, buildFloor);
}

void BM_OpenAndFirstMesh(benchmark::State& state) {
  const size_t first = firstMesh.seconds.size();
  for (auto _ : state) {
    const auto a = Clock::now();
    auto* reader = new lumMFIXFileFormat(fixture->run.restartPath.c_str());
    vtkDataSet* mesh = FirstMesh(*reader);
    const auto b = Clock::now();
    if (mesh == nullptr || mesh->GetNumberOfCells() != fixture->reader->StoredGrid(0)->GetNumberOfCells())
      Fail("GetMesh of block 0 did not give the Fluid cells");
    mesh->Delete();
    delete reader;
    state.SetIterationTime(Seconds(a, b));
    firstMesh.seconds.push_back(Seconds(a, b));
  }
  state.counters["cells"] = static_cast<double>(fixture->types.size());
  SetRatio(state, firstMesh, first, buildFloor);
}

// target <= 0: none.
void Summary(const char* what, const Samples& mine, const Samples& floor, double target) {
  if (mine.seconds.empty() || floor.seconds.empty()) return;
  const double ratio = mine.Median() / floor.Median();
  std::printf("%s: %.2fx the floor (reader %.3g ms, floor %.3g ms", what, ratio, 1e3 * mine.Median(),
              1e3 * floor.Median());
  if (target > 0) std::printf("; target %.1fx: %s", target, ratio <= target ? "met" : "missed");
  std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Repetitions run in random order unless asked otherwise, so that a change
  // in machine load during the run falls on reader and floor alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(args.begin(), args.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
      }))
    args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  argc = count;
  argv = args.data();
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  Fixture f;
  try {
    f.run = mfixbench::EnsureRun();
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  f.reader = std::make_unique<lumMFIXFileFormat>(f.run.restartPath.c_str());
  if (f.reader->StoredGrid(0)->GetNumberOfCells() == 0) Fail("the reader found no Fluid cells in " + f.run.restartPath);
  PrepareFloors(f);
  CheckAndWarm(f);
  fixture = &f;

  benchmark::AddCustomContext("run", f.run.restartPath);
  benchmark::AddCustomContext("cells", std::to_string(f.run.cells));
  benchmark::AddCustomContext("fluid cells", std::to_string(f.reader->StoredGrid(0)->GetNumberOfCells()));

  // A reader repetition's x_floor counter uses the floor samples taken
  // before it; the summary uses all of them.
  benchmark::RegisterBenchmark("read_EP_g/floor_one_pread", BM_ReadFloor)
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(8);
  benchmark::RegisterBenchmark("read_EP_g/reader_GetVar", BM_ReadReader)
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(8);
  benchmark::RegisterBenchmark("construct/floor_bulk_SetCells", BM_ConstructFloor)
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(6);
  benchmark::RegisterBenchmark("construct/reader", BM_ConstructReader)
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(6);
  benchmark::RegisterBenchmark("construct/reader_and_GetMesh_Fluid", BM_OpenAndFirstMesh)
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(6);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::fflush(stdout);
  Summary("read EP_g", readReader, readFloor, 1.5);
  Summary("construct", buildReader, buildFloor, 2.0);
  Summary("open and first mesh", firstMesh, buildFloor, 0);
  ::close(f.fd);
  return 0;
}
