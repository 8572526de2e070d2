// The plug-in never throws into the host, even when memory runs out: every
// operation the host calls is run with each of its allocations failing in
// turn (std::bad_alloc from operator new, which this test program replaces
// with one that can be told to fail), and must answer either in full or as
// for a failure, with one line naming the run, and let no exception out.
// Allocations VTK's own code asks for are let through: VTK's constructors
// do not survive a failing allocation of their own (a vtkUnstructuredGrid
// whose constructor runs out of memory crashes in its destructor).

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkFieldData.h>
#include <vtkCellData.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include "DatabasePluginInfo.h"
#include "lumConstants.h"
#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"
#include "lumMFIXFileFormat.h"
#include "mfix_writer.h"
#include "support.h"

// ---- operator new that fails on request -----------------------------------

namespace {
// The allocations to let through before one fails; negative: none fails.
std::atomic<long> allocationsBeforeFailure{-1};
std::atomic<bool> allocationFailed{false};

bool StartsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether VTK asks for the allocation that operator new, called from
// `caller`, is making: from `caller` on, the innermost caller that is
// neither the C++ library nor one of its templates (which VTK may call in
// this program's copy) is in a VTK library.
bool AskedByVtk(void* caller) {
  void* frames[32];
  const int n = ::backtrace(frames, 32);
  int from = 0;
  while (from < n && frames[from] != caller) ++from;
  if (from == n) {
    frames[0] = caller;
    from = 0;
  }
  for (int f = from; f < std::max(n, from + 1); ++f) {
    Dl_info info{};
    if (::dladdr(frames[f], &info) == 0 || info.dli_fname == nullptr) continue;
    const char* file = std::strrchr(info.dli_fname, '/');
    file = file != nullptr ? file + 1 : info.dli_fname;
    if (StartsWith(file, "libstdc++") || StartsWith(file, "libc.") || StartsWith(file, "libgcc")) continue;
    if (StartsWith(info.dli_sname, "_ZNSt") || StartsWith(info.dli_sname, "_ZNKSt") ||
        StartsWith(info.dli_sname, "_ZSt") || StartsWith(info.dli_sname, "_ZN9__gnu_cxx"))
      continue;
    return StartsWith(file, "libvtk");
  }
  return false;
}

void* Allocate(std::size_t size, void* caller) {
  if (allocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 && !AskedByVtk(caller) &&
      allocationsBeforeFailure.fetch_sub(1) == 0) {
    allocationFailed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return Allocate(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, __builtin_return_address(0));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, __builtin_return_address(0));
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testsupport::LoadedPlugin;
using testsupport::ScratchDir;

struct Attempt {
  bool failed = false;   // an allocation failed during the call
  bool escaped = false;  // an exception came out of it
  std::string err;       // what it wrote on standard error
};

// `call` run once with allocation `n` (from 0) failing.
Attempt WithAllocationFailing(long n, const std::function<void()>& call) {
  void* warmUp[1];
  ::backtrace(warmUp, 1);  // its first call loads what it needs
  Attempt attempt;
  testing::internal::CaptureStderr();
  allocationFailed = false;
  allocationsBeforeFailure = n;
  try {
    call();
  } catch (...) {
    attempt.escaped = true;
  }
  allocationsBeforeFailure = -1;
  attempt.failed = allocationFailed;
  attempt.err = testing::internal::GetCapturedStderr();
  return attempt;
}

// VTK's own log lines (a constructor of VTK's that ran out of memory says
// so in its own words): not the plug-in's.
std::string WithoutVtkLog(const std::string& err) {
  std::string ours;
  for (size_t start = 0; start < err.size();) {
    const size_t end = std::min(err.find('\n', start), err.size());
    const std::string line = err.substr(start, end - start);
    if (line.find(".cxx:") == std::string::npos && line.find_first_not_of(" \t\r") != std::string::npos)
      ours += line + "\n";
    start = end + 1;
  }
  return ours;
}

// Runs `prepare` and then `call` with allocation 0, 1, 2, ... of `call`
// failing, until `call` runs without one, and judges each answer with
// `complete()`: complete answers need no line, others exactly one line of
// the plug-in's, starting with `path`. Returns the allocations swept.
long Sweep(const std::string& what, const std::string& path, const std::function<void()>& prepare,
           const std::function<void()>& call, const std::function<bool()>& complete,
           const std::function<void()>& cleanup) {
  for (long n = 0;; ++n) {
    prepare();
    Attempt attempt = WithAllocationFailing(n, call);
    attempt.err = WithoutVtkLog(attempt.err);
    SCOPED_TRACE(what + ", allocation " + std::to_string(n) + " failing");
    EXPECT_FALSE(attempt.escaped) << "an exception reached the host";
    if (!attempt.escaped && !complete()) {
      EXPECT_EQ(std::count(attempt.err.begin(), attempt.err.end(), '\n'), 1) << attempt.err;
      EXPECT_EQ(attempt.err.rfind(path + ": ", 0), 0u) << attempt.err;
    }
    cleanup();
    if (!attempt.failed || attempt.escaped || testing::Test::HasFailure()) return n;
  }
}

std::string SmallRun(const ScratchDir& dir, bool cylindrical) {
  mfix::samples::RunParams params;
  params.restart.cellsX = 4;
  params.restart.cellsY = 5;
  params.restart.cellsZ = cylindrical ? 5 : 3;
  if (cylindrical) params.restart.coordinateText = "CYLINDRICAL";
  params.files = {1, 3};  // EP_g, and the gas velocity
  params.times = {0.0f, 0.5f};
  return mfix::samples::WriteRun(dir / (cylindrical ? "CYL" : "BOX"), params);
}

TEST(AllocationFailures, TheEntryPointsAnswerNothingWithOneLine) {
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.ok());
  std::unique_ptr<GeneralDatabasePluginInfo> general;
  std::unique_ptr<MDServerDatabasePluginInfo> server;
  std::unique_ptr<std::vector<std::string>> extensions;
  Sweep("GetGeneralInfo", "MFIX plug-in", [] {}, [&] { general.reset(plugin.GeneralInfo()); },
        [&] { return general != nullptr; }, [&] { general.reset(); });
  Sweep("GetMDServerInfo", "MFIX plug-in", [] {}, [&] { server.reset(plugin.MDServerInfo()); },
        [&] { return server != nullptr; }, [&] { server.reset(); });
  std::unique_ptr<GeneralDatabasePluginInfo> info(plugin.GeneralInfo());
  ASSERT_TRUE(info);
  Sweep("GetPluginExtensions", "MFIX plug-in", [] {}, [&] { extensions.reset(info->GetPluginExtensions()); },
        [&] { return extensions && *extensions == std::vector<std::string>{".RES"}; }, [&] { extensions.reset(); });
}

TEST(AllocationFailures, CreateDatabaseGivesNoDatabaseWithOneLine) {
  ScratchDir dir;
  const std::string restart = SmallRun(dir, false);
  LoadedPlugin plugin;
  std::unique_ptr<MDServerDatabasePluginInfo> server(plugin.MDServerInfo());
  ASSERT_TRUE(server);
  const char* names[] = {restart.c_str()};
  std::unique_ptr<lumDatabase> db;
  const long swept = Sweep("CreateDatabase", restart, [] {}, [&] { db.reset(server->CreateDatabase(names, 1, 0)); },
                           [&] { return db != nullptr; }, [&] { db.reset(); });
  EXPECT_GT(swept, 10);
}

TEST(AllocationFailures, EveryReaderOperationAnswersInFullOrAsAFailure) {
  for (const bool cylindrical : {false, true}) {
    SCOPED_TRACE(cylindrical ? "cylinder" : "box");
    ScratchDir dir;
    const std::string restart = SmallRun(dir, cylindrical);
    std::unique_ptr<lumMFIXFileFormat> reader;
    const auto fresh = [&] {
      reader = std::make_unique<lumMFIXFileFormat>(restart.c_str());
      ASSERT_TRUE(reader->Opened());
    };

    // The full answers, from a reader that had all the memory it asked for.
    fresh();
    lumDatabaseMetaData full;
    reader->PopulateDatabaseMetaData(&full, 0);
    ASSERT_EQ(full.GetNumMeshes(), 1);
    ASSERT_GT(full.GetVariableOrder().size(), 2u);
    std::vector<double> allTimes;
    reader->GetTimeValues(allTimes);
    ASSERT_EQ(allTimes.size(), 2u);
    vtkSmartPointer<vtkDataSet> fluid = vtkSmartPointer<vtkDataSet>::Take(reader->GetMesh(0, 0, "Mesh"));
    ASSERT_TRUE(fluid);
    const vtkIdType fluidCells = fluid->GetNumberOfCells();
    ASSERT_GT(fluidCells, 0);
    const std::string scalar = full.GetScalar(0).name, vector = full.GetVector(0).name;

    auto md = std::make_unique<lumDatabaseMetaData>();
    Sweep("PopulateDatabaseMetaData", restart, fresh, [&] { reader->PopulateDatabaseMetaData(md.get(), 0); },
          [&] {
            // In full, or nothing.
            const size_t variables = md->GetVariableOrder().size();
            EXPECT_TRUE((md->GetNumMeshes() == 1 && variables == full.GetVariableOrder().size()) ||
                        (md->GetNumMeshes() == 0 && variables == 0))
                << md->GetNumMeshes() << " meshes, " << variables << " variables";
            return md->GetNumMeshes() == 1;
          },
          [&] { md = std::make_unique<lumDatabaseMetaData>(); });

    std::vector<double> times;
    Sweep("GetTimeValues", restart, fresh, [&] { reader->GetTimeValues(times); },
          [&] {
            EXPECT_TRUE(times.empty() || times == allTimes);
            return times == allTimes;
          },
          [&] { times.clear(); });

    vtkSmartPointer<vtkObject> answer;
    for (int domain = 0; domain < 4; ++domain)
      Sweep("GetMesh of block " + std::to_string(domain), restart, fresh,
            [&] { answer = vtkSmartPointer<vtkObject>::Take(reader->GetMesh(0, domain, "Mesh")); },
            [&] {
              auto* mesh = vtkDataSet::SafeDownCast(answer);
              return mesh != nullptr && mesh->GetNumberOfCells() > 0 && mesh->GetCellData()->GetArray("FLAG") != nullptr;
            },
            [&] { answer = nullptr; });

    const vtkIdType picked[] = {0, fluidCells - 1, 1};
    struct Read {
      const char* what;
      std::function<vtkDataArray*()> call;
      vtkIdType tuples;
    };
    const std::vector<Read> reads = {
        {"GetVar", [&] { return reader->GetVar(1, 0, scalar.c_str()); }, fluidCells},
        {"GetVectorVar", [&] { return reader->GetVectorVar(1, 0, vector.c_str()); }, fluidCells},
        {"GetVarOnCells", [&] { return reader->GetVarOnCells(1, 0, scalar.c_str(), picked, 3); }, 3},
        {"GetVectorVarOnCells", [&] { return reader->GetVectorVarOnCells(1, 0, vector.c_str(), picked, 3); }, 3},
    };
    for (const Read& read : reads)
      Sweep(read.what, restart, fresh, [&] { answer = vtkSmartPointer<vtkObject>::Take(read.call()); },
            [&] {
              auto* values = vtkDataArray::SafeDownCast(answer);
              return values != nullptr && values->GetNumberOfTuples() == read.tuples;
            },
            [&] { answer = nullptr; });

    for (const char* type : {lum::AUXILIARY_DATA_CELL_COUNT, lum::AUXILIARY_DATA_POINT_COUNT,
                             lum::AUXILIARY_DATA_USED_POINT_COUNT, lum::AUXILIARY_DATA_POINTS,
                             lum::AUXILIARY_DATA_FIELD_ARRAYS, lum::AUXILIARY_DATA_CELL_ARRAYS}) {
      void* data = nullptr;
      lumDestructorFunction destructor = nullptr;
      Sweep(std::string("GetAuxiliaryData ") + type, restart, fresh,
            [&] { data = reader->GetAuxiliaryData(nullptr, 0, 0, type, nullptr, destructor); },
            [&] { return data != nullptr; },
            [&] {
              if (data != nullptr && destructor != nullptr) destructor(data);
              data = nullptr;
            });
    }
    reader.reset();
  }
}

}  // namespace
