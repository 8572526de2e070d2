#pragma once
// Running mfixdb as a child process, the plug-in in this process beside it,
// and reading back what an export wrote: shared by the tests of mfixdb's
// commands.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>
#include <vtkXMLMultiBlockDataReader.h>

#include "lumDatabase.h"
#include "support.h"

namespace testsupport {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program words[0] with the rest as its arguments, standard input
// from /dev/null, and collects both output streams; `inChild` runs in the
// child before the program starts.
inline Outcome RunProgram(std::vector<std::string> words, void (*inChild)() = nullptr) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (inChild != nullptr) inChild();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs mfixdb with `args` (see RunProgram).
inline Outcome Mfixdb(const std::vector<std::string>& args, void (*inChild)() = nullptr) {
  std::vector<std::string> words = {MFIXDB_PATH};
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram(std::move(words), inChild);
}

// Runs mfixdb with `args` in the background, its standard input from
// /dev/null and its output streams to the files `out` and `err`.
inline pid_t StartMfixdb(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                         const std::string& err = "/dev/null") {
  std::vector<std::string> words = {MFIXDB_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

inline std::string Describe(const Outcome& o) { return "exit " + std::to_string(o.status) + "\nstdout:\n" + o.out + "\nstderr:\n" + o.err; }

// Cells per block (Fluid, Inlet, Outlet, Walls) that the cell flags of a
// box make (no cylinder axis); 106 and 107 are cyclic copies in no block.
inline std::array<int64_t, 4> BlockCells(const std::vector<int32_t>& flags) {
  std::array<int64_t, 4> n{};
  for (int32_t f : flags) {
    if (f < 10) ++n[0];
    else if (f == 10 || f == 20) ++n[1];
    else if (f == 11 || f == 21 || f == 31) ++n[2];
    else if (f >= 100 && f != 106 && f != 107) ++n[3];
  }
  return n;
}

// Every entry under `dir` whose name starts with a dot: temporary files.
inline std::vector<std::string> HiddenEntries(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().front() == '.') found.push_back(it->path().string());
  return found;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The plug-in loaded in this process, with a database on one run.
struct PluginRun {
  explicit PluginRun(const std::string& restart) : db(testsupport::OpenThroughPlugin(restart)) {}
  vtkSmartPointer<vtkUnstructuredGrid> Mesh(int block) const {
    return vtkSmartPointer<vtkUnstructuredGrid>::Take(vtkUnstructuredGrid::SafeDownCast(db->GetMesh("Mesh", 0, block)));
  }
  vtkSmartPointer<vtkDataArray> Values(const std::string& name, bool vector, int state, int block) const {
    return vtkSmartPointer<vtkDataArray>::Take(vector ? db->GetVectorVar(name.c_str(), state, block)
                                                      : db->GetVar(name.c_str(), state, block));
  }
  std::unique_ptr<lumDatabase> db;
};

struct CollectionEntry {
  std::string timestep, file;
};

// The DataSet entries of a .pvd, parsed by VTK's XML parser.
inline std::vector<CollectionEntry> ReadCollection(const fs::path& pvd) {
  auto parser = vtkSmartPointer<vtkXMLDataParser>::New();
  parser->SetFileName(pvd.c_str());
  std::vector<CollectionEntry> entries;
  if (!parser->Parse()) {
    ADD_FAILURE() << pvd << " does not parse";
    return entries;
  }
  vtkXMLDataElement* root = parser->GetRootElement();
  EXPECT_STREQ(root->GetName(), "VTKFile");
  EXPECT_STREQ(root->GetAttribute("type"), "Collection");
  vtkXMLDataElement* collection = root->FindNestedElementWithName("Collection");
  if (collection == nullptr) return entries;
  for (int i = 0; i < collection->GetNumberOfNestedElements(); ++i) {
    vtkXMLDataElement* e = collection->GetNestedElement(i);
    EXPECT_STREQ(e->GetName(), "DataSet");
    entries.push_back({e->GetAttribute("timestep") ? e->GetAttribute("timestep") : "",
                       e->GetAttribute("file") ? e->GetAttribute("file") : ""});
  }
  return entries;
}

inline vtkSmartPointer<vtkMultiBlockDataSet> ReadMultiBlock(const fs::path& vtm) {
  auto reader = vtkSmartPointer<vtkXMLMultiBlockDataReader>::New();
  reader->SetFileName(vtm.c_str());
  reader->Update();
  return vtkMultiBlockDataSet::SafeDownCast(reader->GetOutputDataObject(0));
}

inline bool SameBits(vtkDataArray* a, vtkDataArray* b) {
  const size_t n = static_cast<size_t>(a->GetNumberOfValues());
  return a->GetDataType() == b->GetDataType() && n == static_cast<size_t>(b->GetNumberOfValues()) &&
         (n == 0 || std::memcmp(a->GetVoidPointer(0), b->GetVoidPointer(0), n * a->GetDataTypeSize()) == 0);
}

}  // namespace testsupport
