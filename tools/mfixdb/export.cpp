#include "export.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkObject.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include "outfiles.h"
#include "progress.h"

// Threads. The plug-in's reader may not build or hand out meshes from two
// threads at once, so the meshes are fetched once, on the main thread (Run
// does that). Variable values are asked of that one database from every
// worker: its reads are positioned reads of files opened per call, with no
// state shared between calls. A database per worker would be equally correct
// but costs a full decode and a second grid per thread, which on big runs is
// gigabytes and seconds for nothing.
//
// VTK objects are never shared between threads either. Writers cache array
// ranges and bounds in the objects they write, so each worker gets its own
// grid of each block, its own objects around the same memory (ShallowCopy
// of an array of the same type shares its buffer), made here before the
// workers start and reused for every time state. VTK's SMP back end, which
// the writers use (array ranges, cell types), is a singleton made on first
// use: that first use happens here too, on the main thread.
//
// Geometry. The plug-in gives every block the whole point set of the run;
// each block is written with only the points its cells use (see
// CompactGeometry), worked out once before the workers start.

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnStopSignal(int) { interrupted.store(true); }

// SIGINT and SIGTERM ask the export to stop after the blocks being written;
// a second signal has its default effect.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {}, oldTerm_ {};
};

// VTK's own error reports are many lines each; ours are one.
class QuietVtk {
 public:
  QuietVtk() : was_(vtkObject::GetGlobalWarningDisplay() != 0) { vtkObject::GlobalWarningDisplayOff(); }
  ~QuietVtk() { vtkObject::SetGlobalWarningDisplay(was_ ? 1 : 0); }
  QuietVtk(const QuietVtk&) = delete;
  QuietVtk& operator=(const QuietVtk&) = delete;

 private:
  bool was_;
};

std::optional<int> ParseIndex(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The time states to write; {-1} for a run without any (its mesh alone).
std::vector<int> SelectStates(const std::string& range, int count) {
  int first = 0, last = count - 1;
  if (!range.empty()) {
    const size_t colon = range.find(':');
    const std::string_view text(range);
    const std::string_view a = text.substr(0, colon);
    const std::string_view b = colon == std::string::npos ? a : text.substr(colon + 1);
    const std::optional<int> fa = a.empty() ? std::optional<int>(0) : ParseIndex(a);
    const std::optional<int> lb = b.empty() ? std::optional<int>(count - 1) : ParseIndex(b);
    if (!fa || !lb || (colon == std::string::npos && a.empty()))
      throw Failure(kBadUsage, "mfixdb export: --times \"" + range + "\": expected FIRST:LAST, time-state indices");
    if (count == 0 && (!a.empty() || !b.empty()))
      throw Failure(kBadUsage, "mfixdb export: --times " + range + ": the run has no time states");
    first = *fa;
    last = *lb;
    if (count > 0 && (first > last || last >= count))
      throw Failure(kBadUsage, "mfixdb export: --times " + range + ": the run has time states 0 to " +
                                   std::to_string(count - 1));
  }
  if (count == 0) return {-1};
  std::vector<int> states;
  for (int s = first; s <= last; ++s) states.push_back(s);
  return states;
}

// Catalog indices of the variables to write, in catalog order.
std::vector<int> SelectVariables(const Run& run, const std::vector<std::string>& wanted) {
  const auto& all = run.variables();
  std::vector<int> chosen;
  if (wanted.empty()) {
    for (size_t v = 0; v < all.size(); ++v) chosen.push_back(static_cast<int>(v));
    return chosen;
  }
  std::set<size_t> picked;
  for (const std::string& name : wanted) {
    const auto it = std::find_if(all.begin(), all.end(), [&](const Variable& v) { return v.name == name; });
    if (it == all.end())
      throw Failure(kBadUsage, "mfixdb export: " + run.path() + " has no variable \"" + name + "\" (mfixdb info " +
                                   run.path() + " lists them)");
    picked.insert(static_cast<size_t>(it - all.begin()));
  }
  for (size_t v : picked) chosen.push_back(static_cast<int>(v));
  return chosen;
}

vtkSmartPointer<vtkDataArray> ShareBuffer(vtkDataArray* source) {
  auto copy = vtkSmartPointer<vtkDataArray>::Take(source->NewInstance());
  copy->ShallowCopy(source);
  return copy;
}

// One block's geometry as it is written: only the points its cells use, in
// their original relative order and precision, and its cells, in their
// order and with their types, renumbered to those points. Made once per
// block, on the main thread, and written with every time state.
struct BlockGeometry {
  vtkSmartPointer<vtkPoints> points;
  vtkSmartPointer<vtkCellArray> cells;
  vtkSmartPointer<vtkUnsignedCharArray> types;
  double pointRange[2] = {0.0, 0.0};  // of the point coordinates' L2 norm
};

// The points a block's cells use, as one bit per point of the plug-in's
// set, and the number each used point gets: its rank among the used ones,
// so that the points keep their order.
template <typename Id>
class UsedPoints {
 public:
  explicit UsedPoints(vtkIdType pointCount)
      : count_(pointCount), bits_((static_cast<size_t>(pointCount) + 63) / 64, 0) {}

  // Throws Failure when an id is not one of the points.
  void Mark(const Id* ids, size_t n, const std::string& where) {
    for (size_t i = 0; i < n; ++i) {
      const Id id = ids[i];
      if (id < 0 || id >= count_)
        throw Failure(kBadInput, where + ": a cell uses point " + std::to_string(id) + " of " + std::to_string(count_));
      bits_[static_cast<size_t>(id) >> 6] |= uint64_t{1} << (id & 63);
    }
  }
  // After Mark: the number of points used.
  vtkIdType Count() const {
    vtkIdType used = 0;
    for (uint64_t word : bits_) used += std::popcount(word);
    return used;
  }
  // After Mark: the new number of every used point, by its old one.
  std::vector<Id> NewIds() const {
    std::vector<Id> newId(static_cast<size_t>(count_));
    Id next = 0;
    ForEach([&](vtkIdType p) { newId[static_cast<size_t>(p)] = next++; });
    return newId;
  }
  // Calls f(id) for every used point, in increasing id.
  template <typename F>
  void ForEach(F f) const {
    for (size_t w = 0; w < bits_.size(); ++w)
      for (uint64_t word = bits_[w]; word != 0; word &= word - 1)
        f(static_cast<vtkIdType>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
  }

 private:
  vtkIdType count_;
  std::vector<uint64_t> bits_;
};

// `connectivity` renumbered to the used points, in an array of its type.
template <typename Array>
vtkSmartPointer<vtkDataArray> Renumbered(Array* connectivity, const UsedPoints<typename Array::ValueType>& used) {
  using Id = typename Array::ValueType;
  const std::vector<Id> newId = used.NewIds();
  const Id* ids = connectivity->GetPointer(0);
  const vtkIdType n = connectivity->GetNumberOfValues();
  auto renumbered = vtkSmartPointer<Array>::New();
  renumbered->SetNumberOfValues(n);
  Id* out = renumbered->GetPointer(0);
  for (vtkIdType i = 0; i < n; ++i) out[i] = newId[static_cast<size_t>(ids[i])];
  return renumbered;
}

template <typename T, typename Used>
void Gather(const T* all, int components, const Used& used, T* out) {
  used.ForEach([&](vtkIdType p) {
    const T* from = all + p * components;
    for (int c = 0; c < components; ++c) *out++ = from[c];
  });
}

// The used tuples of `all`, in their order, in an array of its type.
template <typename Used>
vtkSmartPointer<vtkDataArray> UsedOf(vtkDataArray* all, const Used& used, vtkIdType usedCount) {
  auto out = vtkSmartPointer<vtkDataArray>::Take(all->NewInstance());
  const int components = all->GetNumberOfComponents();
  out->SetNumberOfComponents(components);
  out->SetNumberOfTuples(usedCount);
  if (auto* d = vtkDoubleArray::FastDownCast(all)) {
    Gather(d->GetPointer(0), components, used, vtkDoubleArray::FastDownCast(out)->GetPointer(0));
  } else if (auto* f = vtkFloatArray::FastDownCast(all)) {
    Gather(f->GetPointer(0), components, used, vtkFloatArray::FastDownCast(out)->GetPointer(0));
  } else {
    auto ids = vtkSmartPointer<vtkIdList>::New();
    ids->Allocate(usedCount);
    used.ForEach([&](vtkIdType p) { ids->InsertNextId(p); });
    all->GetTuples(ids, out);
  }
  return out;
}

// `geometry` made of `cells`, whose connectivity array is `connectivity`,
// and the points they use of `points`.
template <typename Array>
void CompactCells(vtkCellArray* cells, Array* connectivity, vtkPoints* points, const std::string& where,
                  BlockGeometry& geometry) {
  const vtkIdType pointCount = points->GetNumberOfPoints();
  UsedPoints<typename Array::ValueType> used(pointCount);
  used.Mark(connectivity->GetPointer(0), static_cast<size_t>(connectivity->GetNumberOfValues()), where);
  const vtkIdType usedCount = used.Count();
  if (usedCount == pointCount) {  // every point used: nothing to renumber
    geometry.cells->SetData(cells->GetOffsetsArray(), connectivity);
    geometry.points->SetData(points->GetData());
  } else {
    geometry.cells->SetData(cells->GetOffsetsArray(), Renumbered(connectivity, used));
    geometry.points->SetData(UsedOf(points->GetData(), used, usedCount));
  }
}

// The geometry of `block` as it is written, from the plug-in's grid of it.
// Throws Failure when a cell names a point the grid does not have.
BlockGeometry CompactGeometry(const Run& run, const Block& block, vtkUnstructuredGrid* grid) {
  BlockGeometry geometry;
  geometry.types = vtkSmartPointer<vtkUnsignedCharArray>::New();
  if (vtkUnsignedCharArray* types = grid->GetCellTypesArray()) geometry.types = types;
  geometry.cells = vtkSmartPointer<vtkCellArray>::New();
  geometry.points = vtkSmartPointer<vtkPoints>::New();
  vtkPoints* points = grid->GetPoints();
  vtkCellArray* cells = grid->GetCells();
  if (points != nullptr) geometry.points->SetDataType(points->GetDataType());
  if (cells == nullptr || cells->GetNumberOfCells() == 0) {
    geometry.types = vtkSmartPointer<vtkUnsignedCharArray>::New();
    geometry.points->SetNumberOfPoints(0);
    geometry.points->GetData()->GetRange(geometry.pointRange, -1);
    return geometry;
  }
  const std::string where = run.path() + ": block " + block.name;
  if (points == nullptr) throw Failure(kBadInput, where + " has cells but no points");
  if (cells->IsStorage64Bit())
    CompactCells(cells, cells->GetConnectivityArray64(), points, where, geometry);
  else
    CompactCells(cells, cells->GetConnectivityArray32(), points, where, geometry);
  geometry.points->GetData()->GetRange(geometry.pointRange, -1);
  return geometry;
}

// One worker's grid for one block: its own VTK objects around the memory of
// the block's geometry, reused for every time state it writes.
vtkSmartPointer<vtkUnstructuredGrid> GridView(const BlockGeometry& geometry) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataType(geometry.points->GetDataType());
  points->SetData(ShareBuffer(geometry.points->GetData()));
  // The range the writer puts in the file, known already; cached in every
  // view alike, so that every file says the same whichever worker wrote it.
  points->GetData()->GetInformation()->Set(vtkDataArray::L2_NORM_RANGE(), geometry.pointRange, 2);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(ShareBuffer(geometry.cells->GetOffsetsArray()), ShareBuffer(geometry.cells->GetConnectivityArray()));
  auto types = vtkSmartPointer<vtkUnsignedCharArray>::New();
  types->ShallowCopy(geometry.types);
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->SetPoints(points);
  grid->SetCells(types, cells);
  return grid;
}

// File names of an export.
struct Layout {
  fs::path outdir;
  std::string stem;
  int digits = 4;
  std::vector<std::string> blockNames;  // as the plug-in names them
  std::vector<std::string> blockFiles;  // safe for file names, distinct

  std::string StateName(int index) const {
    std::string number = std::to_string(index);
    if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), '0');
    return stem + "_" + number;
  }
  std::string BlockRelative(int index, size_t b) const {
    return StateName(index) + "/" + StateName(index) + "_" + blockFiles[b] + ".vtu";
  }
  fs::path StateFolder(int index) const { return outdir / StateName(index); }
  fs::path BlockFile(int index, size_t b) const { return outdir / BlockRelative(index, b); }
  fs::path MultiBlockFile(int index) const { return outdir / (StateName(index) + ".vtm"); }
  fs::path CollectionFile() const { return outdir / (stem + ".pvd"); }
};

const char* ByteOrder() { return std::endian::native == std::endian::little ? "LittleEndian" : "BigEndian"; }

std::string XmlHeader(const char* type) {
  return std::string("<?xml version=\"1.0\"?>\n<VTKFile type=\"") + type + "\" version=\"1.0\" byte_order=\"" +
         ByteOrder() + "\" header_type=\"UInt64\">\n";
}

void WriteMultiBlock(const Layout& layout, int index) {
  std::string text = XmlHeader("vtkMultiBlockDataSet") + "  <vtkMultiBlockDataSet>\n";
  for (size_t b = 0; b < layout.blockFiles.size(); ++b)
    text += "    <DataSet index=\"" + std::to_string(b) + "\" name=\"" + XmlAttribute(layout.blockNames[b]) +
            "\" file=\"" + XmlAttribute(layout.BlockRelative(index, b)) + "\"/>\n";
  text += "  </vtkMultiBlockDataSet>\n</VTKFile>\n";
  WriteTextFile(layout.MultiBlockFile(index), text);
}

void WriteCollection(const Layout& layout, const std::vector<int>& indices, const std::vector<double>& times) {
  std::string text = XmlHeader("Collection") + "  <Collection>\n";
  for (size_t i = 0; i < indices.size(); ++i) {
    char time[40];
    std::snprintf(time, sizeof time, "%.9g", times[i]);
    text += std::string("    <DataSet timestep=\"") + time + "\" group=\"\" part=\"0\" file=\"" +
            XmlAttribute(layout.StateName(indices[i]) + ".vtm") + "\"/>\n";
  }
  text += "  </Collection>\n</VTKFile>\n";
  WriteTextFile(layout.CollectionFile(), text);
}

std::string WriterProblem(unsigned long code) {
  if (code == vtkErrorCode::OutOfDiskSpaceError) return "no space left on the device";
  if (code == vtkErrorCode::CannotOpenFileError) return "cannot open the file";
  return "the VTK writer failed (error code " + std::to_string(code) + ")";
}

constexpr size_t kRawBlockSize = size_t{4} << 20;

struct Job {
  const Run& run;
  const Layout& layout;
  const std::vector<int>& variables;
  bool lz4;
};

// Drops the cell arrays of a worker's grid when one block has been written
// (or has failed), so that they do not outlive it.
class CellArraysOf {
 public:
  explicit CellArraysOf(vtkUnstructuredGrid* grid) : grid_(grid) {}
  ~CellArraysOf() { grid_->GetCellData()->Initialize(); }
  CellArraysOf(const CellArraysOf&) = delete;
  CellArraysOf& operator=(const CellArraysOf&) = delete;

 private:
  vtkUnstructuredGrid* grid_;
};

// Writes one block of one time state (state -1: the mesh alone) with a
// worker's grid of that block.
void WriteBlock(const Job& job, vtkUnstructuredGrid* grid, size_t b, int state, int index) {
  const Block& block = job.run.blocks()[b];
  const CellArraysOf dropLater(grid);

  if (state >= 0) {
    lumDatabase& db = job.run.database();
    const int domain = static_cast<int>(b);
    for (int v : job.variables) {
      const Variable& var = job.run.variables()[v];
      auto values = vtkSmartPointer<vtkDataArray>::Take(var.vector ? db.GetVectorVar(var.name.c_str(), state, domain)
                                                                   : db.GetVar(var.name.c_str(), state, domain));
      const int components = var.vector ? 3 : 1;
      if (!values || values->GetNumberOfComponents() != components || values->GetNumberOfTuples() != block.cells)
        throw Failure(kBadInput,
                      job.run.path() + ": variable " + var.name + " of block " + block.name + " at time state " +
                          std::to_string(state) + " has " +
                          (values ? std::to_string(values->GetNumberOfTuples()) + " values of " +
                                        std::to_string(values->GetNumberOfComponents()) + " components"
                                  : std::string("no values")) +
                          " for " + std::to_string(block.cells) + " cells");
      if (values->GetDataType() != VTK_FLOAT) {
        auto converted = vtkSmartPointer<vtkFloatArray>::New();
        converted->DeepCopy(values);
        values = converted;
      }
      values->SetName(var.name.c_str());
      grid->GetCellData()->AddArray(values);
    }
  }

  MakeSubfolder(job.layout.StateFolder(index));
  const fs::path path = job.layout.BlockFile(index, b);
  PendingFile file(path);
  auto writer = vtkSmartPointer<vtkXMLUnstructuredGridWriter>::New();
  writer->SetInputData(grid);
  writer->SetFileName(file.temp().c_str());
  writer->SetDataModeToAppended();
  writer->EncodeAppendedDataOff();
  writer->SetHeaderTypeToUInt64();
  if (job.lz4) {
    writer->SetCompressorTypeToLZ4();
  } else {
    // Uncompressed, the block size only sets how much goes to the file at a
    // time; the default 32 KiB makes a system call per 32 KiB.
    writer->SetCompressorTypeToNone();
    writer->SetBlockSize(kRawBlockSize);
  }
  if (writer->Write() != 1 || writer->GetErrorCode() != vtkErrorCode::NoError)
    throw Failure(kBadInput, path.string() + ": cannot write: " + WriterProblem(writer->GetErrorCode()));
  file.Commit();
}

}  // namespace

fs::path Export(const Run& run, const ExportOptions& options) {
  const std::vector<int> variables = SelectVariables(run, options.variables);
  const std::vector<int> states = SelectStates(options.times, run.timestepCount());

  std::vector<vtkUnstructuredGrid*> grids;
  for (const Block& block : run.blocks()) {
    auto* grid = vtkUnstructuredGrid::SafeDownCast(block.mesh);
    if (grid == nullptr || grid->GetFaces() != nullptr)
      throw Failure(kBadInput, run.path() + ": block " + block.name + " is not a grid of plain cells");
    grids.push_back(grid);
  }

  Layout layout;
  layout.outdir = fs::path(options.outdir);
  layout.stem = SafeName(fs::path(run.path()).stem().string());
  layout.digits = std::max<int>(4, static_cast<int>(std::to_string(std::max(run.timestepCount() - 1, 0)).size()));
  std::set<std::string> used;
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    std::string name = SafeName(run.blocks()[b].name);
    if (!used.insert(name).second) name.append("_").append(std::to_string(b));
    used.insert(name);
    layout.blockNames.push_back(run.blocks()[b].name);
    layout.blockFiles.push_back(name);
  }

  // Indices and times of the entries of the collection.
  std::vector<int> indices;
  std::vector<double> times;
  for (int s : states) {
    indices.push_back(std::max(s, 0));
    times.push_back(s < 0 ? 0.0 : s < static_cast<int>(run.times().size()) ? run.times()[s] : double(s));
  }
  if (states.front() >= 0 && states.back() >= static_cast<int>(run.times().size()))
    std::fprintf(stderr, "%s: no time value for time states from %zu on; using the state index\n",
                 run.path().c_str(), run.times().size());

  MakeOutputFolder(layout.outdir, options.outdir);

  const size_t blockCount = run.blocks().size();
  const size_t tasks = states.size() * blockCount;
  const unsigned jobs = static_cast<unsigned>(std::clamp<size_t>(options.jobs, 1, std::max<size_t>(tasks, 1)));
  const std::string label = fs::path(run.path()).filename().string();
  Progress progress(label, "time states", static_cast<int64_t>(states.size()), options.quiet);

  // The geometry of every block, compacted once; a grid of each per worker.
  std::vector<BlockGeometry> geometry;
  for (size_t b = 0; b < blockCount; ++b) geometry.push_back(CompactGeometry(run, run.blocks()[b], grids[b]));
  std::vector<std::vector<vtkSmartPointer<vtkUnstructuredGrid>>> views(jobs);
  for (unsigned w = 0; w < jobs; ++w)
    for (const BlockGeometry& g : geometry) views[w].push_back(GridView(g));
  {
    auto warmUp = vtkSmartPointer<vtkFloatArray>::New();
    warmUp->SetNumberOfValues(2);
    warmUp->FillValue(0.0f);
    double range[2];
    warmUp->GetRange(range);
  }

  StopSignals stopSignals;
  QuietVtk quietVtk;
  interrupted.store(false);
  const Job job{run, layout, variables, options.lz4};

  std::atomic<size_t> nextTask{0};
  std::atomic<int64_t> statesDone{0};
  std::atomic<bool> stop{false};
  std::vector<std::atomic<size_t>> blocksLeft(states.size());
  for (auto& left : blocksLeft) left.store(blockCount);
  std::mutex mutex;
  std::condition_variable wake;
  unsigned workersDone = 0;
  std::optional<Failure> failure;

  auto worker = [&](unsigned w) {
    while (!stop.load() && !interrupted.load()) {
      const size_t task = nextTask.fetch_add(1);
      if (task >= tasks) break;
      const size_t slot = task / blockCount, b = task % blockCount;
      try {
        WriteBlock(job, views[w][b], b, states[slot], indices[slot]);
        if (blocksLeft[slot].fetch_sub(1) == 1) {
          WriteMultiBlock(layout, indices[slot]);
          statesDone.fetch_add(1);
          wake.notify_all();
        }
      } catch (const Failure& f) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = f;
        stop.store(true);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = Failure(kBadInput, run.path() + ": " + e.what());
        stop.store(true);
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++workersDone;
    wake.notify_all();
  };
  // A run without blocks still gets its (empty) collection.
  std::vector<std::thread> threads;
  if (tasks > 0)
    for (unsigned w = 0; w < jobs; ++w) threads.emplace_back(worker, w);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (workersDone < threads.size()) {
      wake.wait_for(lock, progress.Interval());
      lock.unlock();
      progress.Update(statesDone.load());
      lock.lock();
    }
  }
  for (std::thread& t : threads) t.join();

  if (failure) {
    progress.Finish(statesDone.load(), "");
    throw *failure;
  }
  if (interrupted.load()) {
    progress.Finish(statesDone.load(), "");
    throw Failure(kInterrupted, run.path() + ": export interrupted after " + std::to_string(statesDone.load()) +
                                    " time states; " + layout.CollectionFile().string() + " was not written");
  }
  if (blockCount == 0)
    for (int index : indices) WriteMultiBlock(layout, index);
  WriteCollection(layout, indices, times);

  char summary[256];
  std::snprintf(summary, sizeof summary, "%s: exported %zu time state%s (%zu blocks, %zu variables) in %s",
                label.c_str(), states.size(), states.size() == 1 ? "" : "s", blockCount,
                states.front() < 0 ? size_t{0} : variables.size(), Duration(progress.ElapsedSeconds()).c_str());
  progress.Finish(statesDone.load(), summary);
  return fs::absolute(layout.CollectionFile()).lexically_normal();
}

}  // namespace mfixdb
