// Fuzzes a whole run: the input is split into a restart file and SPx files
// in a private folder, opened through the plug-in's database creation, and
// asked for everything a host asks for.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <vtkDataArray.h>
#include <vtkDataSet.h>

#include "DatabasePluginInfo.h"
#include "fuzz_input.h"
#include "lumDatabase.h"
#include "lumDatabaseMetaData.h"

extern "C" MDServerDatabasePluginInfo* GetMDServerInfo();

namespace {

// Made once and kept for the life of the process (removed at exit).
const std::string& Folder() {
  static const std::string& folder = *new std::string([] {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/mfixfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return pattern;
  }());
  return folder;
}

void Ask(lumDatabase& db) {
  const lumDatabaseMetaData* md = db.GetMetaData(0);
  const int states = db.GetNTimesteps();
  (void)db.GetTimes();
  for (int block = 0; block < 4; ++block) {
    if (vtkDataSet* mesh = db.GetMesh("Mesh", 0, block)) mesh->Delete();
    for (int t : {0, states - 1}) {
      for (const auto& ref : md->GetVariableOrder()) {
        const std::string& name = md->GetVariableName(ref);
        vtkDataArray* values = ref.kind == lumDatabaseMetaData::VarKind::Scalar
                                   ? db.GetVar(name.c_str(), t, block)
                                   : db.GetVectorVar(name.c_str(), t, block);
        if (values) values->Delete();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base = Folder() + "/RUN";
  for (int tag = 0; tag < 12; ++tag) ::unlink((base + fuzzinput::Extension(tag)).c_str());
  for (const auto& file : fuzzinput::Split(data, size)) {
    FILE* f = std::fopen((base + fuzzinput::Extension(file.tag)).c_str(), "wb");
    if (!f) std::abort();
    if (!file.bytes.empty()) std::fwrite(file.bytes.data(), 1, file.bytes.size(), f);
    std::fclose(f);
  }
  static std::unique_ptr<MDServerDatabasePluginInfo> info(GetMDServerInfo());
  const std::string restart = base + ".RES";
  const char* names[] = {restart.c_str()};
  std::unique_ptr<lumDatabase> db(info->CreateDatabase(names, 1, 0));
  if (db) Ask(*db);
  return 0;
}
