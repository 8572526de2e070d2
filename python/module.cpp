// mfixdb._core: a run opened through the MFIX database plug-in, the way the
// command-line host opens it, for Python. Values come as NumPy arrays around
// the plug-in's own VTK arrays (each array holds a reference to its VTK
// array, nothing is copied); the blocks come as objects of VTK's Python
// module, built here from the plug-in's meshes.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkCompositeDataSet.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include "bed_signals.h"
#include "welch.h"
#include "bubble_tables.h"

#include "block_view.h"
#include "capture.h"
#include "failure.h"
#include "points.h"
#include "run.h"
#include "variables.h"

namespace py = pybind11;

namespace mfixdb {
namespace {

// ---- NumPy arrays around VTK arrays ----------------------------------------

py::dtype DtypeOf(vtkDataArray* array) {
  switch (array->GetDataType()) {
    case VTK_FLOAT:
      return py::dtype::of<float>();
    case VTK_DOUBLE:
      return py::dtype::of<double>();
    case VTK_UNSIGNED_CHAR:
      return py::dtype::of<uint8_t>();
    case VTK_INT:
      return py::dtype::of<int32_t>();
    case VTK_ID_TYPE:
      return py::dtype::of<vtkIdType>();
    case VTK_LONG:
      return py::dtype::of<long>();
    case VTK_LONG_LONG:
      return py::dtype::of<long long>();
    default:
      break;
  }
  throw std::runtime_error(std::string("no NumPy type for VTK arrays of ") + array->GetDataTypeAsString());
}

// A NumPy array over the memory of `array`, shape (tuples,) or (tuples,
// components), that keeps `array` alive. Arrays of the plug-in's meshes are
// handed out read-only: the meshes of a run are shared by every call.
py::array Wrap(vtkDataArray* array, bool writable) {
  const py::dtype dtype = DtypeOf(array);
  array->Register(nullptr);
  py::capsule owner(array, [](void* p) { static_cast<vtkObjectBase*>(p)->UnRegister(nullptr); });
  std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(array->GetNumberOfTuples())};
  if (array->GetNumberOfComponents() > 1) shape.push_back(array->GetNumberOfComponents());
  py::array out(dtype, shape, array->GetVoidPointer(0), owner);
  if (!writable) out.attr("setflags")(py::arg("write") = false);
  return out;
}

// ---- VTK objects for VTK's Python module ----------------------------------

// A Python object of VTK's own module for `object`. VTK's Python classes
// take a pointer written as "_HEX_p_CLASS" and wrap the object, with a
// reference of their own.
py::object ToVtkPython(vtkObjectBase* object, const char* module) {
  py::object cls = py::module_::import(module).attr(object->GetClassName());
  char pointer[128];
  std::snprintf(pointer, sizeof pointer, "_%016" PRIxPTR "_p_%s", reinterpret_cast<uintptr_t>(object),
                object->GetClassName());
  return cls(pointer);
}

// ---- Copies off the reading thread ----------------------------------------

// Copies arrays of values into place on a thread of its own, so that the
// copy of one array overlaps the reading of the next: an array handed over
// waits until the one before it is copied and let go, so that at most two
// arrays are held, the one being copied and the one being read. Destroying
// the copier finishes the copy handed over last.
class Copier {
 public:
  explicit Copier(size_t bytes) : bytes_(bytes), thread_([this] { Work(); }) {}
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;
  ~Copier() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Copies the first `bytes` of `values` to `into`.
  void Copy(vtkSmartPointer<vtkDataArray> values, void* into) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !next_ && !copying_; });
    // VTK's smart pointer has no move assignment: this thread's reference
    // goes while the lock is held, so the copier's is the last one.
    next_ = values;
    values = nullptr;
    nextInto_ = into;
    lock.unlock();
    changed_.notify_all();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return next_ || stop_; });
      if (!next_) return;
      vtkSmartPointer<vtkDataArray> values = std::move(next_);
      next_ = nullptr;
      copying_ = true;
      lock.unlock();
      std::memcpy(nextInto_, values->GetVoidPointer(0), bytes_);
      values = nullptr;
      lock.lock();
      copying_ = false;
      changed_.notify_all();
    }
  }

  const size_t bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  vtkSmartPointer<vtkDataArray> next_;
  void* nextInto_ = nullptr;
  bool copying_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is made
};

// ---- The plug-in -----------------------------------------------------------

// Loaded once per file for the life of the process, as the host does.
std::shared_ptr<const Plugin> LoadPlugin(const std::string& path) {
  static std::map<std::string, std::shared_ptr<const Plugin>> loaded;
  auto& slot = loaded[path];
  if (!slot) slot = Plugin::Load(path);
  return slot;
}

py::object NamedTuple(const char* name, const char* fields) {
  return py::module_::import("collections").attr("namedtuple")(name, fields);
}

// ---- A run -----------------------------------------------------------------

struct Types {
  py::object plugin, variable, block, cells, connectivity;
};
Types* types = nullptr;

// A path for the C library, which would end it at its first NUL: refused,
// as Python's own file functions refuse it.
const std::string& NoNul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path " + py::repr(py::str(path)).cast<std::string>());
  return path;
}

// A run as opened, and the geometry made from it for mesh(). Each method of
// PyRun takes its own reference to it, under PyRun's lock with the GIL held,
// before it releases the GIL; close() drops the run's own. So what a thread
// reads without the GIL lives until that thread is done with it, whoever
// closes the run meanwhile.
struct Opened {
  explicit Opened(std::shared_ptr<const Run> r) : run(std::move(r)), geometry(run->blocks().size()) {}
  std::shared_ptr<const Run> run;
  // Made once per block, with the GIL held; read without it.
  std::vector<std::optional<BlockGeometry>> geometry;
};

class PyRun {
 public:
  PyRun(const std::string& restartPath, const std::string& pluginPath, const std::string& deck)
      : plugin_(LoadPlugin(NoNul(pluginPath))), path_(NoNul(restartPath)) {
    NoNul(deck);
    py::module_::import("sys").attr("stderr").attr("flush")();
    std::vector<std::string> lines;
    std::shared_ptr<const Run> run;
    {
      OpeningLines capture;
      try {
        run = std::make_shared<Run>(*plugin_, restartPath, capture.Sink(), deck);
      } catch (const Failure& failure) {
        lines = capture.Finish();
        std::string message = failure.what();
        if (message.empty()) message = lines.empty() ? restartPath + ": the plug-in cannot read it" : lines.front();
        throw Failure(failure.status(), message);
      }
      lines = capture.Finish();
    }
    // An open that gives nothing is the plug-in's report of why, not a run.
    if (run->blocks().empty() && run->variables().empty())
      throw Failure(kBadInput, lines.empty() ? restartPath + ": the plug-in found no mesh and no variables in it"
                                             : lines.front());
    py::object warn = py::module_::import("warnings").attr("warn");
    for (const std::string& line : lines) warn(line, py::handle(PyExc_RuntimeWarning), 2);
    opened_ = std::make_shared<Opened>(std::move(run));
  }

  // Threads inside a read keep what they read until they are done.
  void Close() {
    std::shared_ptr<Opened> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(opened_);
  }
  bool closed() const { return !Peek(); }
  const std::string& path() const { return path_; }
  std::string Repr() const {
    const auto opened = Peek();
    if (!opened) return "<mfixdb.Run, closed>";
    return "<mfixdb.Run " + path() + ": " + std::to_string(opened->run->timestepCount()) + " time states>";
  }

  py::object PluginInfo() const {
    return types->plugin(plugin_->name(), plugin_->version(), plugin_->id(), plugin_->hostVersion(), plugin_->path());
  }

  py::array_t<double> Times() const {
    const auto keep = Keep();
    const auto& times = keep->run->times();
    return py::array_t<double>(static_cast<py::ssize_t>(times.size()), times.data());
  }
  int States() const { return Keep()->run->timestepCount(); }

  // The species the deck names, by mass fraction: {"X_g_1": "SiH4", ...}.
  py::dict Species() const {
    const auto keep = Keep();
    py::dict out;
    for (const Variable& v : keep->run->variables())
      if (!v.species.empty()) out[py::str(v.name)] = v.species;
    return out;
  }
  py::list Variables() const {
    const auto keep = Keep();
    py::list out;
    for (const Variable& v : keep->run->variables()) out.append(types->variable(v.name, v.vector));
    return out;
  }
  // The run's units: None where none is known.
  static py::object TextOrNone(const std::string& text) {
    return text.empty() ? py::none() : py::object(py::str(text));
  }
  py::object Units() const { return TextOrNone(Keep()->run->units()); }
  std::string UnitsSource() const { return Keep()->run->unitsSource(); }
  py::object LengthUnit() const { return TextOrNone(Keep()->run->lengthUnit()); }
  py::object TimeUnit() const { return TextOrNone(Keep()->run->timeUnit()); }
  py::object UnitOf(const std::string& name) const {
    const auto keep = Keep();
    return TextOrNone(keep->run->UnitOf(FindVariable(*keep->run, name).name));
  }

  py::list Blocks() const {
    const auto keep = Keep();
    py::list out;
    for (const Block& b : keep->run->blocks()) out.append(types->block(b.name, b.cells));
    return out;
  }

  // One variable at one time state of one block, as the plug-in gives it.
  py::array Read(const std::string& name, const py::object& state, const std::string& block) const {
    const auto keep = Keep();
    const Run& run = *keep->run;
    const Variable& variable = FindVariable(run, name);
    const size_t b = FindBlock(run, block);
    const int s = StateOf(run, state);
    vtkSmartPointer<vtkDataArray> values;
    {
      py::gil_scoped_release unlocked;
      values = FetchValues(run, variable, s, b);
    }
    return Wrap(values, true);
  }

  // One variable at many time states, (states, cells) or (states, cells, 3),
  // read one state at a time into one array. Each state's values are copied
  // into place on another thread while the plug-in reads the next state.
  py::array ReadAll(const std::string& name, const py::object& states, const std::string& block) const {
    const auto keep = Keep();
    const Run& run = *keep->run;
    const Variable& variable = FindVariable(run, name);
    const size_t b = FindBlock(run, block);
    const std::vector<int> chosen = ChosenStates(run, states);
    const int64_t cells = run.blocks()[b].cells;
    const int components = variable.vector ? 3 : 1;
    std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(chosen.size()), static_cast<py::ssize_t>(cells)};
    if (variable.vector) shape.push_back(3);
    py::array_t<float> out(shape);
    float* into = out.mutable_data();
    {
      py::gil_scoped_release unlocked;
      const size_t stride = static_cast<size_t>(cells) * components;
      if (chosen.size() == 1) {
        vtkSmartPointer<vtkDataArray> values = FetchValues(run, variable, chosen[0], b);
        std::memcpy(into, values->GetVoidPointer(0), stride * sizeof(float));
      } else if (!chosen.empty()) {
        Copier copier(stride * sizeof(float));
        for (size_t n = 0; n < chosen.size(); ++n) copier.Copy(FetchValues(run, variable, chosen[n], b), into + n * stride);
      }
    }
    return out;
  }

  // The plug-in's cell arrays of a block and its cell centres, the mean of
  // each cell's corners.
  py::object Cells(const std::string& block) const {
    const auto keep = Keep();
    const Block& b = keep->run->blocks()[FindBlock(*keep->run, block)];
    auto array = [&](const char* name) {
      vtkDataArray* a = b.CellArray(name);
      if (a == nullptr || a->GetNumberOfTuples() != b.cells)
        throw Failure(kBadInput, path() + ": the plug-in gave no cell array " + name + " for block " + b.name);
      return Wrap(a, false);
    };
    auto* grid = vtkUnstructuredGrid::SafeDownCast(b.mesh);
    if (grid == nullptr) throw Failure(kBadInput, path() + ": block " + b.name + " is not an unstructured grid");
    auto centre = vtkSmartPointer<vtkDoubleArray>::New();
    centre->SetNumberOfComponents(3);
    centre->SetNumberOfTuples(b.cells);
    {
      py::gil_scoped_release unlocked;
      CornerMeans(grid, centre->GetPointer(0));
    }
    return types->cells(array("I"), array("J"), array("K"), array("FLAG"), array("CellVolume"), Wrap(centre, false));
  }

  // The plug-in's points: every block's cells refer to them.
  py::array Points() const {
    const auto keep = Keep();
    const auto& blocks = keep->run->blocks();
    auto* set = blocks.empty() ? nullptr : vtkPointSet::SafeDownCast(blocks.front().mesh);
    if (set == nullptr || set->GetPoints() == nullptr) return py::array_t<double>(std::vector<py::ssize_t>{0, 3});
    vtkSmartPointer<vtkDataArray> xyz = set->GetPoints()->GetData();
    if (xyz->GetDataType() != VTK_DOUBLE) {
      auto converted = vtkSmartPointer<vtkDoubleArray>::New();
      converted->DeepCopy(xyz);
      xyz = converted;
    }
    return Wrap(xyz, false);
  }

  py::object Connectivity(const std::string& block) const {
    const auto keep = Keep();
    const Block& b = keep->run->blocks()[FindBlock(*keep->run, block)];
    auto* grid = vtkUnstructuredGrid::SafeDownCast(b.mesh);
    if (grid == nullptr || grid->GetCells() == nullptr || grid->GetCellTypesArray() == nullptr)
      throw Failure(kBadInput, path() + ": block " + b.name + " is not an unstructured grid");
    return types->connectivity(Wrap(grid->GetCells()->GetOffsetsArray(), false),
                               Wrap(grid->GetCells()->GetConnectivityArray(), false),
                               Wrap(grid->GetCellTypesArray(), false));
  }

  // The four blocks as one vtkMultiBlockDataSet, each with the points its
  // cells use, the plug-in's cell arrays and, at a time state, the chosen
  // variables and the time as field data "TimeValue".
  py::object Mesh(const py::object& state, const py::object& variables) const {
    const auto keep = Keep();
    const Run& run = *keep->run;
    std::optional<int> s;
    if (!state.is_none()) s = StateOf(run, state);
    std::vector<const Variable*> chosen;
    if (!variables.is_none()) {
      if (py::isinstance<py::str>(variables)) {  // one name, or several separated by commas
        const std::string names = variables.cast<std::string>();
        for (size_t start = 0, comma; start <= names.size(); start = comma + 1) {
          comma = std::min(names.find(',', start), names.size());
          chosen.push_back(&FindVariable(run, names.substr(start, comma - start)));
        }
      } else {
        for (const py::handle& name : variables) chosen.push_back(&FindVariable(run, name.cast<std::string>()));
      }
    } else if (s) {
      for (const Variable& v : run.variables()) chosen.push_back(&v);
    }
    if (!chosen.empty() && !s) throw py::value_error("variables need a time state");
    py::module_::import("vtkmodules.vtkCommonDataModel");  // the Python classes of the objects made below

    const auto& blocks = run.blocks();
    for (size_t b = 0; b < blocks.size(); ++b) Geometry(*keep, b);
    auto out = vtkSmartPointer<vtkMultiBlockDataSet>::New();
    {
      py::gil_scoped_release unlocked;
      out->SetNumberOfBlocks(static_cast<unsigned>(blocks.size()));
      for (size_t b = 0; b < blocks.size(); ++b) {
        const BlockGeometry& geometry = *keep->geometry[b];
        const BlockView view = GridView(geometry);
        vtkUnstructuredGrid* grid = view.grid;
        for (const auto& array : view.cellArrays) grid->GetCellData()->AddArray(array);
        for (const Variable* v : chosen) {
          vtkSmartPointer<vtkDataArray> values = FetchValues(run, *v, *s, b);
          values->SetName(v->name.c_str());
          grid->GetCellData()->AddArray(values);
        }
        if (s) {
          auto timeValue = vtkSmartPointer<vtkDoubleArray>::New();
          timeValue->SetName("TimeValue");
          timeValue->SetNumberOfTuples(1);
          const auto& times = run.times();
          timeValue->SetValue(0, static_cast<size_t>(*s) < times.size() ? times[*s] : 0.0);
          grid->GetFieldData()->AddArray(timeValue);
        }
        out->SetBlock(static_cast<unsigned>(b), grid);
        out->GetMetaData(static_cast<unsigned>(b))->Set(vtkCompositeDataSet::NAME(), blocks[b].name.c_str());
      }
    }
    return ToVtkPython(out, "vtkmodules.vtkCommonDataModel");
  }

  // Seconds the plug-in takes to give `name` at each of `states`, the arrays
  // dropped at once: what the benchmarks compare reads from Python with.
  double TimePluginReads(const std::string& name, const py::object& states, const std::string& block) const {
    const auto keep = Keep();
    const Run& run = *keep->run;
    const Variable& variable = FindVariable(run, name);
    const size_t b = FindBlock(run, block);
    const std::vector<int> chosen = ChosenStates(run, states);
    const int domain = static_cast<int>(b);
    py::gil_scoped_release unlocked;
    lumDatabase& db = run.database();
    const auto start = std::chrono::steady_clock::now();
    for (int s : chosen) {
      vtkDataArray* values = variable.vector ? db.GetVectorVar(variable.name.c_str(), s, domain)
                                             : db.GetVar(variable.name.c_str(), s, domain);
      if (values != nullptr) values->Delete();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  py::object VtkArrayOf(const py::array& array) const {
    // The VTK array a NumPy array from this module holds: for checking that
    // nothing was copied.
    py::object base = array.base();
    if (!py::isinstance<py::capsule>(base)) throw py::type_error("not an array around a VTK array");
    auto* object = static_cast<vtkObjectBase*>(base.cast<py::capsule>().get_pointer());
    py::module_::import("vtkmodules.vtkCommonCore");
    return ToVtkPython(object, "vtkmodules.vtkCommonCore");
  }

  // A bed analysis ("dp", "bed", "profile", "flux") with its options by
  // name: (names, units, columns, summary as JSON text, notes).
  py::tuple BedAnalysis(const std::string& kind, const py::dict& o, const py::object& states, unsigned jobs) const {
    const auto keep = Keep();
    const Run& run = *keep->run;
    const auto text = [&](const char* key, std::string fallback) {
      return o.contains(key) && !o[key].is_none() ? py::str(o[key]).cast<std::string>() : fallback;
    };
    BedCommon common;
    common.states = ChosenStates(run, states);
    common.jobs = std::max(1u, jobs);
    common.command = "mfixdb." + kind;
    Table table;
    {
      std::vector<std::string> at;
      if (o.contains("at") && !o["at"].is_none()) {
        if (py::isinstance<py::str>(o["at"])) at.push_back(o["at"].cast<std::string>());
        else for (const py::handle& h : o["at"]) at.push_back(py::str(h).cast<std::string>());
      }
      const double threshold = o.contains("threshold") ? o["threshold"].cast<double>() : 0.8;
      const bool psd = o.contains("psd") && o["psd"].cast<bool>();
      const bool resample = o.contains("resample") && o["resample"].cast<bool>();
      const bool weight = !o.contains("weight") || o["weight"].cast<bool>();
      py::gil_scoped_release unlocked;
      if (kind == "dp") {
        DpRequest r;
        static_cast<BedCommon&>(r) = common;
        r.from = text("from", ""), r.to = text("to", ""), r.variable = text("var", "P_g");
        r.psd = psd, r.resample = resample, r.weight = weight;
        table = PressureDrop(run, r);
      } else if (kind == "bed") {
        BedRequest r;
        static_cast<BedCommon&>(r) = common;
        r.threshold = threshold, r.along = text("along", "y");
        table = BedHeight(run, r);
      } else if (kind == "profile") {
        ProfileRequest r;
        static_cast<BedCommon&>(r) = common;
        r.variable = text("var", ""), r.along = text("along", "y"), r.at = at;
        table = Profile(run, r);
      } else {
        FluxRequest r;
        static_cast<BedCommon&>(r) = common;
        r.at = at.empty() ? std::string() : at.front(), r.phase = text("phase", "g");
        table = SolidsFlux(run, r);
      }
    }
    return py::make_tuple(table.names, table.units, table.columns, table.summary.dump(), table.notes);
  }

  // The lattice's faces along each axis (boundary layers included).
  py::tuple Faces() const {
    const auto keep = Keep();
    return py::make_tuple(keep->run->FactValues("FacesX"), keep->run->FactValues("FacesY"),
                          keep->run->FactValues("FacesZ"), keep->run->Fact("CoordinateSystem"));
  }

 private:
  // The opened run, for the length of a call (see Opened).
  std::shared_ptr<Opened> Keep() const {
    std::shared_ptr<Opened> opened = Peek();
    if (!opened) throw py::value_error("the run is closed");
    return opened;
  }
  // The same, or nullptr once closed.
  std::shared_ptr<Opened> Peek() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

  // By the commands' rules (exactly, else the one match ignoring case); an
  // unknown name is a KeyError listing the closest names.
  const Variable& FindVariable(const Run& run, const std::string& name) const {
    if (name.find('\0') != std::string::npos)
      throw py::key_error(Escaped(name) + ": a name with a NUL character names no variable of " + path());
    try {
      return run.variables()[mfixdb::FindVariable(run, name)];
    } catch (const Failure& unknown) {
      throw py::key_error(unknown.what());
    }
  }
  size_t FindBlock(const Run& run, const std::string& name) const {
    const auto& blocks = run.blocks();
    for (size_t b = 0; b < blocks.size(); ++b)
      if (blocks[b].name == name) return b;
    if (name.find('\0') != std::string::npos)
      throw py::key_error(Escaped(name) + ": a name with a NUL character names no block of " + path());
    throw py::key_error(name + ": no such block in " + path());
  }
  // A name as Python writes it, quoted, what does not print escaped: the
  // message of an exception is cut at its first NUL.
  static std::string Escaped(const std::string& name) {
    std::string out = "'";
    for (const char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '\\' || c == '\'') {
        out += '\\';
        out += c;
      } else if (u < 0x20 || u == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", u);
        out += hex;
      } else {
        out += c;
      }
    }
    return out + "'";
  }
  int NormalState(const Run& run, int64_t state) const {
    const int64_t n = run.timestepCount();
    const int64_t s = state < 0 ? state + n : state;
    if (s < 0 || s >= n)
      throw py::index_error("time state " + std::to_string(state) + " out of range: " + path() + " has " +
                            std::to_string(n));
    return static_cast<int>(s);
  }
  // A time state as Python gives it: any integer (TypeError for what is
  // not one), out of range an IndexError however large.
  int StateOf(const Run& run, const py::handle& state) const {
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(state.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0)
      throw py::index_error("time state " + py::str(index).cast<std::string>() + " out of range: " + path() + " has " +
                            std::to_string(run.timestepCount()));
    return NormalState(run, value);
  }
  // The bubble and mixing analyses (bubble_tables.h).
 public:
  py::dict Bubbles(double threshold, const std::vector<double>& thresholds, double minDiameter, const py::object& states,
                   unsigned jobs) const {
    const auto keep = Keep();
    return mfixdb::python::BubbleTables(*keep->run, threshold, thresholds, minDiameter,
                                        states.is_none() ? std::vector<int>() : ChosenStates(*keep->run, states), jobs);
  }
  py::array_t<int32_t> BubbleLabels(const py::object& state, double threshold, bool components) const {
    const auto keep = Keep();
    return mfixdb::python::BubbleLabels(*keep->run, StateOf(*keep->run, state), threshold, components);
  }
  py::dict Mixing(int phase, const py::object& states) const {
    const auto keep = Keep();
    return mfixdb::python::MixingTable(*keep->run, phase, ChosenStates(*keep->run, states));
  }

 private:

  std::vector<int> ChosenStates(const Run& run, const py::object& states) const {
    std::vector<int> chosen;
    const int n = run.timestepCount();
    if (states.is_none()) {
      for (int s = 0; s < n; ++s) chosen.push_back(s);
    } else if (py::isinstance<py::slice>(states)) {
      size_t start = 0, stop = 0, step = 0, length = 0;
      if (!states.cast<py::slice>().compute(static_cast<size_t>(n), &start, &stop, &step, &length))
        throw py::error_already_set();
      for (size_t i = 0; i < length; ++i) chosen.push_back(static_cast<int>(static_cast<py::ssize_t>(start) +
                                                                            static_cast<py::ssize_t>(i) *
                                                                                static_cast<py::ssize_t>(step)));
    } else {
      for (const py::handle& s : states) chosen.push_back(StateOf(run, s));
    }
    return chosen;
  }

  // The mean of every cell's corners, into `xyz` (3 per cell). VTK's cell
  // centres evaluate a wedge at a parametric centre rounded to six digits.
  static void CornerMeans(vtkUnstructuredGrid* grid, double* xyz) {
    vtkPoints* points = grid->GetPoints();
    auto cells = vtk::TakeSmartPointer(grid->GetCells()->NewIterator());
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell(), xyz += 3) {
      cells->GetCurrentCell(n, ids);
      double sum[3] = {0.0, 0.0, 0.0};
      for (vtkIdType c = 0; c < n; ++c) {
        double p[3];
        points->GetPoint(ids[c], p);
        for (int d = 0; d < 3; ++d) sum[d] += p[d];
      }
      for (int d = 0; d < 3; ++d) xyz[d] = n > 0 ? sum[d] / static_cast<double>(n) : std::nan("");
    }
  }

  // A block's cells with only the points they use, made once (GIL held).
  const BlockGeometry& Geometry(Opened& opened, size_t b) const {
    if (!opened.geometry[b]) {
      const Block& block = opened.run->blocks()[b];
      auto* grid = vtkUnstructuredGrid::SafeDownCast(block.mesh);
      if (grid == nullptr) throw Failure(kBadInput, path() + ": block " + block.name + " is not an unstructured grid");
      opened.geometry[b] = CompactGeometry(grid, path() + ": block " + block.name);
    }
    return *opened.geometry[b];
  }

  std::shared_ptr<const Plugin> plugin_;
  std::string path_;
  mutable std::mutex mutex_;  // guards opened_
  std::shared_ptr<Opened> opened_;
};

}  // namespace
}  // namespace mfixdb

PYBIND11_MODULE(_core, m) {
  using mfixdb::PyRun;
  m.doc() = "MFIX runs read through the MFIX database plug-in (the compiled part of the package mfixdb).";

  // A file the plug-in cannot read: the plug-in's one line.
  py::register_exception<mfixdb::Failure>(m, "Error", PyExc_OSError);

  // Kept for the life of the process: never destroyed after the interpreter.
  auto* types = new mfixdb::Types;
  auto named = [&](py::object& slot, const char* name, const char* fields) {
    slot = mfixdb::NamedTuple(name, fields);
    slot.attr("__module__") = "mfixdb";
    m.attr(name) = slot;
  };
  named(types->plugin, "Plugin", "name version id host_version path");
  named(types->variable, "Variable", "name is_vector");
  named(types->block, "Block", "name cells");
  named(types->cells, "Cells", "i j k flag volume centre");
  named(types->connectivity, "Connectivity", "offsets connectivity types");
  mfixdb::types = types;

  // Welch's density of a series, as dp --psd computes it: (frequency, density, dominant).
  m.def("_welch_density", [](const std::vector<double>& samples, double fs) {
    const mfixdb::Spectrum s = mfixdb::WelchDensity(samples, fs);
    return py::make_tuple(s.frequency, s.density, s.dominant);
  });

  py::class_<PyRun>(m, "Run")
      .def(py::init<const std::string&, const std::string&, const std::string&>(), py::arg("path"), py::arg("plugin"),
           py::arg("deck") = std::string())
      .def_property_readonly("path", &PyRun::path)
      .def_property_readonly("plugin", &PyRun::PluginInfo)
      .def_property_readonly("times", &PyRun::Times)
      .def_property_readonly("variables", &PyRun::Variables)
      .def_property_readonly("species", &PyRun::Species)
      .def_property_readonly("blocks", &PyRun::Blocks)
      .def_property_readonly("units", &PyRun::Units)
      .def_property_readonly("units_source", &PyRun::UnitsSource)
      .def_property_readonly("length_unit", &PyRun::LengthUnit)
      .def_property_readonly("time_unit", &PyRun::TimeUnit)
      .def("unit_of", &PyRun::UnitOf, py::arg("name"))
      .def_property_readonly("closed", &PyRun::closed)
      .def("__len__", &PyRun::States)
      .def("read", &PyRun::Read, py::arg("name"), py::arg("state"), py::arg("block") = "Fluid")
      .def("read_all", &PyRun::ReadAll, py::arg("name"), py::arg("states") = py::none(), py::arg("block") = "Fluid")
      .def("cells", &PyRun::Cells, py::arg("block") = "Fluid")
      .def("points", &PyRun::Points)
      .def("connectivity", &PyRun::Connectivity, py::arg("block") = "Fluid")
      .def("mesh", &PyRun::Mesh, py::arg("state") = py::none(), py::arg("variables") = py::none())
      .def("_bubbles", &PyRun::Bubbles, py::arg("threshold"), py::arg("thresholds"), py::arg("min_diameter"),
           py::arg("states"), py::arg("jobs"))
      .def("bubble_labels", &PyRun::BubbleLabels, py::arg("state"), py::arg("threshold") = 0.8,
           py::arg("components") = false)
      .def("_mixing", &PyRun::Mixing, py::arg("phase"), py::arg("states"))
      .def("close", &PyRun::Close)
      .def("__enter__", [](PyRun& run) -> PyRun& { return run; }, py::return_value_policy::reference)
      .def("__exit__", [](PyRun& run, const py::args&) { run.Close(); })
      .def("_vtk_array_of", &PyRun::VtkArrayOf)
      .def("_time_plugin_reads", &PyRun::TimePluginReads, py::arg("name"), py::arg("states"),
           py::arg("block") = "Fluid")
      .def("_bed_analysis", &PyRun::BedAnalysis, py::arg("kind"), py::arg("options"), py::arg("states") = py::none(),
           py::arg("jobs") = 1)
      .def("_faces", &PyRun::Faces)
      .def("__repr__", &PyRun::Repr);
}
