/*
 * Opens a run through a database plug-in loaded at run time and offers its blocks, variables,
 * times and facts to the client. Plugin::Load finds the library and its entry points,
 * CreateDatabase opens one restart file, and the Run constructor copies the metadata and makes a
 * BlockSource for each block. Block data is fetched on demand: the auxiliary data is asked for
 * first, and the mesh is built where the plug-in does not give it. BlockSource is the shared cache
 * behind the const Block methods, guarded by once flags and a mutex. It points at the Run's
 * database without owning it, so a Block must not fetch anything after its Run is gone.
 */
#include "run.h"

#include "DBOptionsAttributes.h"

#include <vtkFloatArray.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <vtkCellData.h>
#include <vtkFieldData.h>
#include <vtkIntArray.h>
#include <vtkPoints.h>
#include <vtkPointSet.h>
#include <vtkStringArray.h>

#include <atomic>
#include <map>
#include <optional>
#include <type_traits>

#include "lumConstants.h"
#include "lumPluginContract.h"
#include "lumDatabaseMetaData.h"
#include "points.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// Candidate plug-in files beside the running program.
std::vector<fs::path> PluginCandidates() {
  std::error_code ec;
  // This link names the running executable whatever the working directory or PATH; if it cannot be
  // read, there are no candidates and Load reports that nothing was found.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path dir = exe.parent_path();
  // The order matters: Load takes the first file that exists, so a plug-in in the build tree wins
  // over an installed one.
  return {(dir / MFIXDB_BUILD_PLUGIN_DIR / MFIXDB_PLUGIN_FILE).lexically_normal(),
          (dir / MFIXDB_INSTALL_PLUGIN_DIR / MFIXDB_PLUGIN_FILE).lexically_normal()};
}

// What the plug-in says for the host for a restart file it cannot open.
constexpr std::string_view kCannotOpenLine = "could not open file";

// Why `path` does not open as a regular file for reading.
std::string WhyNotOpen(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; such a path is then
  // refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoText(errno);
  struct stat st {};
  const bool got = ::fstat(fd, &st) == 0;
  // Saved before close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (!got) return ErrnoText(error);
  if (S_ISDIR(st.st_mode)) return ErrnoText(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // The file opens and is regular, so the cause lies with the plug-in and not with the file
  // system.
  return "the plug-in could not open it";
}

// Whether the block's cells come with (K, J, I) never decreasing.
bool InLatticeOrder(const Block& block) {
  const int* at[3] = {};
  const char* const names[3] = {"K", "J", "I"};
  for (int a = 0; a < 3; ++a) {
    auto* ints = vtkIntArray::SafeDownCast(block.CellArray(names[a]));
    if (ints == nullptr) return false;
    // Raw pointers are read up to block.cells below, so the arrays must hold that many values;
    // LatticeOrder checks this with HasCellIndices before it calls here.
    at[a] = ints->GetPointer(0);
  }
  const int *k = at[0], *j = at[1], *i = at[2];
  bool ordered = true;
  // Starting at 1 compares each cell with the one before it; a block of no cells or one cell
  // counts as ordered.
  for (vtkIdType c = 1; c < block.cells; ++c) {
    const bool before = k[c - 1] < k[c] || (k[c - 1] == k[c] && (j[c - 1] < j[c] || (j[c - 1] == j[c] && i[c - 1] <= i[c])));
    ordered = ordered && before;
  }
  return ordered;
}

}  // namespace

// An explicit path is used alone, with no fallback to the candidates; an empty one starts the
// search beside the program. Whatever goes wrong, from a missing file to a missing symbol, ends in
// a Failure that names the path, so a returned Plugin has its server object.
std::unique_ptr<Plugin> Plugin::Load(const std::string& explicitPath) {
  fs::path path;
  if (!explicitPath.empty()) {
    // An absolute path contains a slash, which makes dlopen open this very file instead of
    // searching the library directories for a bare name.
    path = fs::absolute(explicitPath).lexically_normal();
    std::error_code ec;
    if (!fs::exists(path, ec))
      throw Failure(kBadInput, explicitPath + ": cannot load the plug-in: " + ErrnoText(ENOENT));
  } else {
    std::string looked;
    for (const fs::path& candidate : PluginCandidates()) {
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) {
        path = candidate;
        break;
      }
      // The rejected places are collected so that the message can tell the user where the plug-in
      // was expected.
      looked += (looked.empty() ? "" : ", ") + candidate.string();
    }
    if (path.empty())
      throw Failure(kBadInput, std::string("mfixdb: cannot find the plug-in ") + MFIXDB_PLUGIN_FILE +
                                   " (looked at " + looked + "); give its path with --plugin");
  }

  // Never closed: objects the plug-in made may outlive any owner here.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror also clears it, so it is called once and its result kept.
    const char* why = ::dlerror();
    throw Failure(kBadInput, path.string() + ": cannot load the plug-in: " + (why ? why : "unknown error"));
  }
  // Looks up a required entry point and throws if it is absent, so a shared library of another
  // kind is refused before anything in it is called.
  auto symbol = [&](const char* name) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr)
      throw Failure(kBadInput, path.string() + ": not a database plug-in: no symbol " + name);
    return address;
  };
  auto general_entry = reinterpret_cast<GetGeneralInfoFunction>(symbol("GetGeneralInfo"));
  auto server_entry = reinterpret_cast<GetMDServerInfoFunction>(symbol("GetMDServerInfo"));
  // The symbol is a variable that holds a string pointer, not the string itself: dlsym gives the
  // variable's address, and one more step leads to the text.
  auto* version = static_cast<const char* const*>(symbol("KorvoPluginVersion"));
  // Optional: a plug-in without it says its lines on its standard streams.
  auto setSink = reinterpret_cast<lum::SetThreadReportSinkFunction>(::dlsym(handle, lum::SET_THREAD_REPORT_SINK));

  std::unique_ptr<Plugin> plugin(new Plugin);
  plugin->path_ = path.string();
  plugin->hostVersion_ = *version != nullptr ? *version : "";
  plugin->setSink_ = setSink;
  // The general object is needed only for the descriptive fields below and is deleted on return;
  // the server object stays with the Plugin because CreateDatabase calls it later.
  std::unique_ptr<GeneralDatabasePluginInfo> general(general_entry());
  plugin->server_.reset(server_entry());
  if (!general || !plugin->server_)
    throw Failure(kBadInput, path.string() + ": the plug-in gave no information objects");
  plugin->name_ = general->GetPluginName();
  plugin->version_ = general->GetPluginVersion();
  plugin->id_ = general->GetPluginId();
  // The vector is owned here and deleted after the copy; a null one leaves the extension list
  // empty.
  std::unique_ptr<std::vector<std::string>> extensions(general->GetPluginExtensions());
  if (extensions) plugin->extensions_ = *extensions;
  return plugin;
}

// Read options first, then the report sink, then the call that opens the file, all on the calling
// thread, since the plug-in keeps the first two per thread. The caller owns the database returned;
// null means that it did not open.
lumDatabase* Plugin::CreateDatabase(const std::string& restartPath, const lum::ReportSink& sink,
                                     const std::string& deck) const {
  const char* names[] = {restartPath.c_str()};
  // The read options, as the host passes them: taken by the plug-in for
  // this thread's next database.
  DBOptionsAttributes options;
  // A deck given for this run wins over the one set on the Plugin.
  options.Set("Input deck", !deck.empty() ? deck : inputDeck_);
  server_->SetReadOptions(&options);
  // The sink is this thread's for the one call: other threads opening runs
  // at the same time keep their own.
  struct Scope {
    // The destructor takes the sink back on each way out, an exception included; otherwise the
    // thread would keep a pointer to a sink that belongs to the caller and may be gone.
    lum::SetThreadReportSinkFunction set;
    ~Scope() {
      if (set != nullptr) set(nullptr);
    }
  } scope{setSink_};
  if (setSink_ != nullptr) setSink_(&sink);
  return server_->CreateDatabase(names, 1, 0);
}

void ReportToStandardError(std::string_view line) {
  // A string_view need not end in a zero byte, so its length goes along as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// The plug-in's lines of one run: the host line that says the restart file
// did not open is noted, every other line goes to the caller's ReportLine.
struct Run::Reports {
  ReportLine forward;
  std::atomic<bool> cannotOpen{false};

  // A static function because the plug-in takes a plain function pointer; the context pointer
  // brings the Reports object back.
  static void Receive(void* context, int channel, const char* line, size_t length) {
    auto* reports = static_cast<Reports*>(context);
    const std::string_view text(line, length);
    // Only the exact text on the host channel is swallowed. The same words on another channel, or
    // with more text after them, are forwarded like any other line.
    if (channel == lum::REPORT_HOST && text == kCannotOpenLine) {
      reports->cannotOpen = true;
      return;
    }
    try {
      if (reports->forward) reports->forward(text);
    } catch (...) {
      // Nothing goes back into the plug-in; the line is lost.
    }
  }
};

Run::~Run() = default;

// What has been fetched so far for one block, shared by the copies of that Block. Each once flag
// guards one lazy value; if a fetch throws, its flag stays unset and the next caller tries again.
struct BlockSource {
  lumDatabase* database = nullptr;
  std::string meshName, path, blockName;
  int domain = 0;

  std::once_flag meshOnce, usedOnce, orderOnce, pointsOnce, fieldOnce;
  vtkSmartPointer<vtkPoints> points;
  vtkSmartPointer<vtkFieldData> fieldArrays;
  bool latticeOrder = false;
  vtkSmartPointer<vtkDataSet> mesh;
  // Set as the last step of the mesh fetch, so whoever reads true finds a complete mesh and can
  // skip the auxiliary requests.
  std::atomic<bool> meshFetched{false};
  int64_t usedPoints = 0;
  // Cell arrays the plug-in gave without the mesh, by name (null: none).
  std::mutex arraysMutex;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, vtkSmartPointer<vtkDataArray>, std::less<>> arrays;

  vtkDataSet* Mesh() {
    std::call_once(meshOnce, [&] {
      // Take adopts the reference that GetMesh hands over; a plain assignment would add a second
      // one and leak the mesh.
      mesh = vtkSmartPointer<vtkDataSet>::Take(database->GetMesh(meshName.c_str(), 0, domain));
      if (!mesh) throw Failure(kBadInput, path + ": the plug-in gave no mesh for block " + blockName);
      meshFetched = true;
    });
    return mesh;
  }
  // Looks in the built mesh if there is one, then in the cache, then asks the plug-in for the
  // array alone, and builds the mesh only as the last resort. The pointer returned is borrowed
  // from this object; null means that the mesh has no such array either.
  vtkDataArray* CellArray(const char* name) {
    if (meshFetched) return Mesh()->GetCellData()->GetArray(name);
    {
      // Held across the plug-in call, so two threads that want the same array cause one request.
      // It is released before the fallback to Mesh().
      std::lock_guard<std::mutex> lock(arraysMutex);
      auto it = arrays.find(std::string_view(name));
      if (it == arrays.end()) {
        // The cell indices and flags come together: whoever places cells
        // wants all four, and the plug-in makes them in one pass.
        const std::string_view wanted(name);
        const bool index = wanted == "I" || wanted == "J" || wanted == "K" || wanted == "FLAG";
        // Asking for "J" sends "I,J,K,FLAG" and stores what comes back, so a later "K" is found in
        // the map. "CellVolume" is asked for by itself.
        const std::string ask = index ? "I,J,K,FLAG" : std::string(wanted);
        lumDestructorFunction destructor = nullptr;
        void* data = database->GetAuxiliaryData(nullptr, 0, domain, lum::auxiliary::CellArrays::name,
                                                const_cast<char*>(ask.c_str()), destructor);
        vtkFieldData* given = vtkFieldData::SafeDownCast(static_cast<vtkObjectBase*>(data));
        for (int a = 0; given != nullptr && a < given->GetNumberOfArrays(); ++a)
          if (vtkDataArray* array = given->GetArray(a); array != nullptr && array->GetName() != nullptr)
            arrays.emplace(array->GetName(), array);
        // The map's smart pointers already hold their own references, so the arrays outlive the
        // container released here.
        if (data != nullptr && destructor != nullptr) destructor(data);
        // Keeps the array if the loop stored it, else records a null entry, so a name the plug-in
        // does not give is asked for only once.
        it = arrays.try_emplace(std::string(wanted)).first;  // null: not given without the mesh
      }
      if (it->second) return it->second;
    }
    // A plug-in that gives no cell arrays without its mesh.
    return Mesh()->GetCellData()->GetArray(name);
  }
};

// The first call builds the mesh, which can be costly; fetched() answers without causing that.
vtkDataSet* BlockMesh::get() const { return source_->Mesh(); }
bool BlockMesh::fetched() const { return source_->meshFetched; }

vtkDataArray* Block::CellArray(const char* name) const { return mesh.source_->CellArray(name); }

namespace {
// A VTK object the plug-in gives as auxiliary data without the mesh, if it
// gives one of type T; the reference the plug-in hands over is released.
template <typename Kind>
vtkSmartPointer<typename Kind::Result> GivenObject(lumDatabase& database, int domain) {
  // The request below passes a null argument, so only kinds declared without one may use this
  // template.
  static_assert(std::is_void_v<typename Kind::Argument>);
  using T = typename Kind::Result;
  lumDestructorFunction destructor = nullptr;
  void* data = database.GetAuxiliaryData(nullptr, 0, domain, Kind::name, nullptr, destructor);
  // The smart pointer adds its own reference before the destructor drops the plug-in's; in the
  // other order the object could be freed while still in use. An object of another type gives
  // null.
  vtkSmartPointer<T> object = T::SafeDownCast(static_cast<vtkObjectBase*>(data));
  if (data != nullptr && destructor != nullptr) destructor(data);
  return object;
}
}  // namespace

// Points given without the mesh are preferred as long as no mesh was built; after that the mesh's
// own are used. Null comes back when the mesh is not a point set and so has no explicit points.
vtkPoints* Block::Points() const {
  BlockSource& source = *mesh.source_;
  if (!source.meshFetched) {
    // The result is kept even when it is null, so a plug-in that gives no points is asked once and
    // later calls go straight to the mesh.
    std::call_once(source.pointsOnce, [&] {
      source.points = GivenObject<lum::auxiliary::Points>(*source.database, source.domain);
    });
    if (source.points) return source.points;
  }
  auto* set = vtkPointSet::SafeDownCast(source.Mesh());
  return set != nullptr ? set->GetPoints() : nullptr;
}

// A name missing from the given field arrays is looked up in the mesh too, so asking for one that
// does not exist can build the mesh just to return null.
vtkDataArray* Block::FieldArray(const char* name) const {
  BlockSource& source = *mesh.source_;
  if (!source.meshFetched) {
    std::call_once(source.fieldOnce, [&] {
      source.fieldArrays = GivenObject<lum::auxiliary::FieldArrays>(*source.database, source.domain);
    });
    if (source.fieldArrays)
      if (vtkDataArray* a = source.fieldArrays->GetArray(name)) return a;
  }
  return source.Mesh()->GetFieldData()->GetArray(name);
}

bool Block::HasCellIndices() const {
  for (const char* name : {"I", "J", "K", "FLAG"}) {
    vtkDataArray* a = CellArray(name);
    // One tuple for each cell is what lets callers index these arrays by cell number without a
    // bounds check.
    if (a == nullptr || a->GetNumberOfTuples() != cells) return false;
  }
  return true;
}

namespace {
// A count the plug-in gives as auxiliary data without the mesh, if it does.
template <typename Kind>
std::optional<int64_t> GivenCount(lumDatabase& database, int domain) {
  static_assert(std::is_void_v<typename Kind::Argument> && std::is_same_v<typename Kind::Result, int64_t>);
  lumDestructorFunction destructor = nullptr;
  void* data = database.GetAuxiliaryData(nullptr, 0, domain, Kind::name, nullptr, destructor);
  if (data == nullptr) return std::nullopt;
  // Copied out first, because the destructor may free the memory that the count lies in.
  const int64_t count = *static_cast<const int64_t*>(data);
  if (destructor != nullptr) destructor(data);
  return count;
}
}  // namespace

// The count comes from the plug-in or, failing that, from a pass over the mesh; either way it is
// found once per block and kept for later calls.
int64_t Block::UsedPoints() const {
  BlockSource& source = *mesh.source_;
  std::call_once(source.usedOnce, [&] {
    const std::optional<int64_t> given =
        source.meshFetched ? std::nullopt
                           : GivenCount<lum::auxiliary::UsedPointCount>(*source.database, source.domain);
    source.usedPoints = given ? *given : UsedPointCount(source.Mesh(), source.path + ": block " + source.blockName);
  });
  return source.usedPoints;
}

bool Block::LatticeOrder() const {
  BlockSource& source = *mesh.source_;
  // HasCellIndices must come first: it proves the array lengths that InLatticeOrder relies on. A
  // block without the four arrays counts as not in order.
  std::call_once(source.orderOnce, [&] { source.latticeOrder = HasCellIndices() && InLatticeOrder(*this); });
  return source.latticeOrder;
}

// The number of points the mesh has, as against UsedPoints. It is not cached: until the mesh is
// built, each call asks the plug-in again.
int64_t Block::MeshPoints() const {
  BlockSource& source = *mesh.source_;
  if (!source.meshFetched)
    if (const std::optional<int64_t> given = GivenCount<lum::auxiliary::PointCount>(*source.database, source.domain))
      return *given;
  return mesh->GetNumberOfPoints();
}

// Turns what the user typed into a restart file path. A folder with exactly one restart file
// stands for that file, and a name without its ending is completed. Anything else comes back
// unchanged, so that opening it reports the problem.
std::string ResolveRunPath(const std::string& given) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder named as a restart file is taken as one, and refused as such.
  const bool namedAsRestart = given.size() > 4 && given.compare(given.size() - 4, 4, ".RES") == 0;
  if (!namedAsRestart && fs::is_directory(given, ec)) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(given, ec)) {
      const std::string name = entry.path().filename().string();
      // The length test leaves out a file called just ".RES", which has no run name.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".RES") == 0 && entry.is_regular_file(ec))
        found.push_back(name);
    }
    // Directory order is unspecified; sorting makes the names in the message the same each time.
    std::sort(found.begin(), found.end());
    if (found.size() == 1) return (fs::path(given) / found.front()).string();
    if (found.empty()) throw Failure(kBadInput, given + ": a folder with no restart file (NAME.RES) in it");
    std::string names;
    // With 7 files the message gives the count 7, the first five names and then ", ...".
    for (size_t n = 0; n < found.size() && n < 5; ++n) names += (n ? ", " : "") + found[n];
    if (found.size() > 5) names += ", ...";
    throw Failure(kBadInput, given + ": a folder with " + std::to_string(found.size()) + " restart files (" + names +
                                 "); name the one to open");
  }
  // "RUN1" becomes "RUN1.RES" only if nothing called "RUN1" exists and the longer name is a
  // regular file.
  if (!fs::exists(given, ec) && fs::is_regular_file(given + ".RES", ec)) return given + ".RES";
  return given;
}

// Opens the database, turns a failed opening into a Failure, then copies names, times and facts,
// so most later questions need no plug-in call. The failure checks must precede the first use of
// database_, which may be null.
Run::Run(const Plugin& plugin, const std::string& given, ReportLine report, const std::string& deck)
    : path_(ResolveRunPath(given)), reports_(std::make_unique<Reports>()) {
  const std::string& restartPath = path_;
  reports_->forward = std::move(report);
  lum::ReportSink sink;
  sink.report = &Reports::Receive;
  // The Reports object lives on the heap in reports_, so its address stays valid for lines that
  // come after this constructor.
  sink.context = reports_.get();
  database_.reset(plugin.CreateDatabase(restartPath, sink, deck));
  // The plug-in says only that it could not open the file; the reason is
  // found by trying once more.
  if (reports_->cannotOpen) throw Failure(kBadInput, restartPath + ": cannot open: " + WhyNotOpen(restartPath));
  // Without a database the plug-in has named the file and the problem.
  if (!database_) throw Failure(kBadInput, "");
  formatName_ = database_->GetFormatName();

  const lumDatabaseMetaData* md = database_->GetMetaData(0);
  // Only the first mesh is used; a run without one has no blocks but still gets its variables and
  // times.
  if (md->GetNumMeshes() > 0) {
    const lumMeshMetaData& mesh = md->GetMesh(0);
    meshName_ = mesh.name;
    for (int b = 0; b < mesh.numBlocks; ++b) {
      Block block;
      // The plug-in may name fewer blocks than it has: with two names for three blocks, the last
      // is called "block2".
      block.name = b < static_cast<int>(mesh.blockNames.size()) ? mesh.blockNames[b] : "block" + std::to_string(b);
      auto source = std::make_shared<BlockSource>();
      source->database = database_.get();
      source->meshName = meshName_;
      source->path = restartPath;
      source->blockName = block.name;
      // The domain number is also the block's index in blocks_; FetchValues and FetchValuesInto
      // depend on the two being equal.
      source->domain = b;
      block.mesh.source_ = source;
      // The cell count from the plug-in's cell count where it gives one
      // without the mesh, else from the mesh.
      const std::optional<int64_t> count = GivenCount<lum::auxiliary::CellCount>(*database_, b);
      // The arrow operator builds the mesh, so with a plug-in that gives no count, opening a run
      // fetches the mesh of each block.
      block.cells = count ? *count : block.mesh->GetNumberOfCells();
      blocks_.push_back(std::move(block));
    }
  }
  for (const auto& ref : md->GetVariableOrder())
    variables_.push_back({md->GetVariableName(ref), ref.kind == lumDatabaseMetaData::VarKind::Vector, std::string()});
  timestepCount_ = md->GetNumStates();
  // Keeps the complete states within the states there are: 12 reported of 10 becomes 10, and a
  // negative number becomes 0.
  completeStates_ = std::clamp(md->GetNumCompleteStates(), 0, timestepCount_);
  times_ = md->GetTimes();
  // Facts belong to the whole run and are asked for once, under domain 0. If none are given, Fact
  // returns empty strings and the lists below stay empty.
  facts_ = GivenObject<lum::auxiliary::RunFacts>(*database_, 0);
  units_ = Fact("Units");
  unitsSource_ = Fact("UnitsSource");
  if (units_.empty() && unitsSource_.empty()) unitsSource_ = "the plug-in says nothing of them";
  lengthUnit_ = Fact("LengthUnit");
  timeUnit_ = Fact("TimeUnit");
  auto* names = facts_ ? vtkStringArray::SafeDownCast(facts_->GetAbstractArray("VariableNames")) : nullptr;
  auto* units = facts_ ? vtkStringArray::SafeDownCast(facts_->GetAbstractArray("VariableUnits")) : nullptr;
  // Names and units are paired by position, so the shorter array sets the limit. Empty units are
  // not stored, which UnitOf answers in the same way as an unknown name.
  if (names != nullptr && units != nullptr)
    for (vtkIdType v = 0; v < std::min(names->GetNumberOfValues(), units->GetNumberOfValues()); ++v)
      if (!units->GetValue(v).empty()) variableUnits_[names->GetValue(v)] = units->GetValue(v);
  auto* species = facts_ ? vtkStringArray::SafeDownCast(facts_->GetAbstractArray("VariableSpecies")) : nullptr;
  if (names != nullptr && species != nullptr) {
    // Collected by name first because variables_ follows the metadata's order, which need not be
    // that of the facts.
    std::map<std::string, std::string> named;
    for (vtkIdType v = 0; v < std::min(names->GetNumberOfValues(), species->GetNumberOfValues()); ++v)
      if (!species->GetValue(v).empty()) named[names->GetValue(v)] = species->GetValue(v);
    for (Variable& variable : variables_)
      if (const auto found = named.find(variable.name); found != named.end()) variable.species = found->second;
  }
}

std::string Run::UnitOf(const std::string& variable) const {
  const auto found = variableUnits_.find(variable);
  return found != variableUnits_.end() ? found->second : std::string();
}

// Numeric facts only: GetArray does not return string arrays, so a text fact gives an empty list
// here, just as an absent one does.
std::vector<double> Run::FactValues(const char* name) const {
  std::vector<double> values;
  if (facts_)
    if (vtkDataArray* a = facts_->GetArray(name))
      for (vtkIdType v = 0; v < a->GetNumberOfTuples(); ++v) values.push_back(a->GetTuple1(v));
  return values;
}

std::vector<std::string> Run::FactTexts(const char* name) const {
  std::vector<std::string> texts;
  // A vtkStringArray is not a vtkDataArray, hence GetAbstractArray where FactValues uses GetArray.
  if (facts_)
    if (auto* a = vtkStringArray::SafeDownCast(facts_->GetAbstractArray(name)))
      for (vtkIdType v = 0; v < a->GetNumberOfValues(); ++v) texts.push_back(a->GetValue(v));
  return texts;
}

// The first value of a text fact; absent, non-text and empty facts all give an empty string.
std::string Run::Fact(const char* name) const {
  if (!facts_) return {};
  auto* text = vtkStringArray::SafeDownCast(facts_->GetAbstractArray(name));
  return text != nullptr && text->GetNumberOfValues() > 0 ? text->GetValue(0) : std::string();
}

// Fetches one variable of one block as a new array that the caller shares in owning. On return it
// is a float array with exactly one tuple for each cell, three components for a vector and one for
// a scalar, so callers can read it through a raw pointer.
vtkSmartPointer<vtkDataArray> FetchValues(const Run& run, const Variable& var, int state, size_t b) {
  const Block& block = run.blocks()[b];
  lumDatabase& db = run.database();
  const int domain = static_cast<int>(b);
  auto values = vtkSmartPointer<vtkDataArray>::Take(var.vector ? db.GetVectorVar(var.name.c_str(), state, domain)
                                                               : db.GetVar(var.name.c_str(), state, domain));
  const int components = var.vector ? 3 : 1;
  // A vector on 100 cells must come as 100 tuples of 3. A different shape would make later loops
  // over block.cells read past the end or mix up components.
  if (!values || values->GetNumberOfComponents() != components || values->GetNumberOfTuples() != block.cells)
    throw Failure(kBadInput, run.path() + ": variable " + var.name + " of block " + block.name + " at time state " +
                                 std::to_string(state) + " has " +
                                 (values ? std::to_string(values->GetNumberOfTuples()) + " values of " +
                                               std::to_string(values->GetNumberOfComponents()) + " components"
                                         : std::string("no values")) +
                                 " for " + std::to_string(block.cells) + " cells");
  if (values->GetDataType() != VTK_FLOAT) {
    auto converted = vtkSmartPointer<vtkFloatArray>::New();
    // DeepCopy into an array of another type converts each value, so doubles are rounded to float
    // here.
    converted->DeepCopy(values);
    values = converted;
  }
  return values;
}

// Has the plug-in write a range of cells straight into the caller's buffer, which avoids the
// whole-block array that FetchValues makes. The buffer must have room for the range and stay valid
// during the call.
void FetchValuesInto(const Run& run, const Variable& var, int state, size_t b, int64_t first, int64_t cells,
                     float* out) {
  lum::ValuesInto request;
  request.firstCell = first;
  request.cells = cells;
  request.out = out;
  lumDestructorFunction destructor = nullptr;
  void* given = run.database().GetAuxiliaryData(var.name.c_str(), state, static_cast<int>(b),
                                                lum::auxiliary::ValuesInto::name, &request, destructor);
  // The plug-in answers with the buffer's own address once it has filled it. Null or another
  // pointer means that the request was not met, and an object given instead is released before the
  // throw.
  if (given != out) {
    if (given != nullptr && destructor != nullptr) destructor(given);
    throw Failure(kBadInput, run.path() + ": variable " + var.name + " of block " + run.blocks()[b].name +
                                 " at time state " + std::to_string(state) + ": the plug-in gives no values for cells " +
                                 std::to_string(first) + " to " + std::to_string(first + cells));
  }
}

}  // namespace mfixdb
