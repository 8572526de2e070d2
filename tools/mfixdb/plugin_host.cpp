/*
 * Loads a database plug-in as a shared library and presents one run read through it. Plugin::Load
 * picks the file, looks up its entry symbols and keeps the server object that makes databases.
 * Run's constructor tests the restart file itself, asks the plug-in for a database, then copies
 * names, mesh blocks, variables and times into its own fields, which its accessors hand out. While
 * the database is created, standard output is redirected for the whole process. Problems surface
 * as Failure from Load or from the constructor, so a Run that exists has cells or variables.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "lumDatabaseMetaData.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Candidate plug-in files beside the running program.
std::vector<fs::path> PluginCandidates() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // With no candidates, Load falls through to its "cannot find" message with an empty list of
  // places.
  if (ec) return {};
  const fs::path dir = exe.parent_path();
  return {(dir / MFIXDB_BUILD_PLUGIN_DIR / MFIXDB_PLUGIN_FILE).lexically_normal(),
          (dir / MFIXDB_INSTALL_PLUGIN_DIR / MFIXDB_PLUGIN_FILE).lexically_normal()};
}

// Runs `fn` with standard output sent to standard error.
template <typename Fn>
auto WithStdoutOnStderr(Fn&& fn) {
  // Text already buffered belongs to the real standard output, so it is flushed before the
  // descriptor changes underneath it.
  std::fflush(stdout);
  // If dup fails, saved is -1 and fn runs without redirection, since the original could not be
  // restored afterwards.
  const int saved = ::dup(STDOUT_FILENO);
  if (saved >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  // A destructor restores the descriptor even when fn throws. It flushes first, so what fn printed
  // still goes to standard error.
  struct Restore {
    int saved;
    ~Restore() {
      std::fflush(stdout);
      if (saved >= 0) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
      }
    }
  } restore{saved};
  return fn();
}

}  // namespace

std::unique_ptr<Plugin> Plugin::Load(const std::string& explicitPath) {
  fs::path path;
  if (!explicitPath.empty()) {
    // dlopen searches the library path for a name without a slash; an absolute path makes it open
    // exactly this file.
    path = fs::absolute(explicitPath).lexically_normal();
    std::error_code ec;
    if (!fs::exists(path, ec))
      throw Failure(kBadInput, explicitPath + ": cannot load the plug-in: " + ErrnoText(ENOENT));
  } else {
    std::string looked;
    for (const fs::path& candidate : PluginCandidates()) {
      std::error_code ec;
      // The first file found wins, so the build tree comes before the installed layout. Misses are
      // collected for the message below.
      if (fs::is_regular_file(candidate, ec)) {
        path = candidate;
        break;
      }
      looked += (looked.empty() ? "" : ", ") + candidate.string();
    }
    if (path.empty())
      throw Failure(kBadInput, std::string("mfixdb: cannot find the plug-in ") + MFIXDB_PLUGIN_FILE +
                                   " (looked at " + looked + "); give its path with --plugin");
  }

  // Never closed: objects the plug-in made may outlive any owner here.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves the plug-in's undefined symbols during loading, so a missing one is reported
  // here and not at some later call.
  if (handle == nullptr) {
    const char* why = ::dlerror();
    throw Failure(kBadInput, path.string() + ": cannot load the plug-in: " + (why ? why : "unknown error"));
  }
  auto symbol = [&](const char* name) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr)
      throw Failure(kBadInput, path.string() + ": not a database plug-in: no symbol " + name);
    return address;
  };
  auto general_entry = reinterpret_cast<GetGeneralInfoFunction>(symbol("GetGeneralInfo"));
  auto server_entry = reinterpret_cast<GetMDServerInfoFunction>(symbol("GetMDServerInfo"));
  // dlsym gives the address of the variable, which itself holds a pointer to the text, hence the
  // extra level and the dereference below.
  auto* version = static_cast<const char* const*>(symbol("KorvoPluginVersion"));

  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Plugin> plugin(new Plugin);
  plugin->path_ = path.string();
  plugin->hostVersion_ = *version != nullptr ? *version : "";
  // This object only supplies the strings copied below and is deleted on return; server_ stays
  // because CreateDatabase calls it later.
  std::unique_ptr<GeneralDatabasePluginInfo> general(general_entry());
  plugin->server_.reset(server_entry());
  if (!general || !plugin->server_)
    throw Failure(kBadInput, path.string() + ": the plug-in gave no information objects");
  plugin->name_ = general->GetPluginName();
  plugin->version_ = general->GetPluginVersion();
  plugin->id_ = general->GetPluginId();
  std::unique_ptr<std::vector<std::string>> extensions(general->GetPluginExtensions());
  if (extensions) plugin->extensions_ = *extensions;
  return plugin;
}

lumDatabase* Plugin::CreateDatabase(const std::string& restartPath) const {
  const char* names[] = {restartPath.c_str()};
  return WithStdoutOnStderr([&] { return server_->CreateDatabase(names, 1, 0); });
}

Run::Run(const Plugin& plugin, const std::string& restartPath) : path_(restartPath) {
  // The plug-in cannot say why a file does not open; find out first.
  struct stat st {};
  if (::stat(restartPath.c_str(), &st) != 0)
    throw Failure(kBadInput, restartPath + ": cannot open: " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) throw Failure(kBadInput, restartPath + ": cannot open: " + ErrnoText(EISDIR));
  // Opened only to learn whether reading is permitted, and closed at once; stat succeeds on files
  // that cannot be read.
  const int fd = ::open(restartPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(kBadInput, restartPath + ": cannot open: " + ErrnoText(errno));
  ::close(fd);

  database_.reset(plugin.CreateDatabase(restartPath));
  if (!database_) throw Failure(kBadInput, restartPath + ": the run could not be read");
  formatName_ = database_->GetFormatName();

  const lumDatabaseMetaData* md = database_->GetMetaData(0);
  // Only the first mesh is used. Without one, blocks_ stays empty and the run can still open if it
  // has variables.
  if (md->GetNumMeshes() > 0) {
    const lumMeshMetaData& mesh = md->GetMesh(0);
    meshName_ = mesh.name;
    for (int b = 0; b < mesh.numBlocks; ++b) {
      Block block;
      // A block beyond the list of names gets one from its index, such as "block3".
      block.name = b < static_cast<int>(mesh.blockNames.size()) ? mesh.blockNames[b] : "block" + std::to_string(b);
      // Take adopts the reference it is given without adding another, so the smart pointer's
      // release balances it.
      block.mesh = vtkSmartPointer<vtkDataSet>::Take(database_->GetMesh(meshName_.c_str(), 0, b));
      if (!block.mesh) throw Failure(kBadInput, restartPath + ": the plug-in gave no mesh for block " + block.name);
      block.cells = block.mesh->GetNumberOfCells();
      block.points = block.mesh->GetNumberOfPoints();
      blocks_.push_back(std::move(block));
    }
  }
  for (const auto& ref : md->GetVariableOrder())
    variables_.push_back({md->GetVariableName(ref), ref.kind == lumDatabaseMetaData::VarKind::Vector});
  timestepCount_ = md->GetNumStates();
  times_ = md->GetTimes();

  // A run the plug-in could not read opens empty; it has said why.
  int64_t cells = 0;
  for (const Block& block : blocks_) cells += block.cells;
  // Both must be missing: a run with cells but no variables opens, and so does the reverse.
  if (cells == 0 && variables_.empty())
    throw Failure(kBadInput, restartPath + ": the run could not be read (no cells, no variables)");
}

}  // namespace mfixdb
