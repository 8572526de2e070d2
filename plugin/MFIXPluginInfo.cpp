#include "MFIXPluginInfo.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include <cstdlib>
#include <string>

#include "DBOptionsAttributes.h"
#include "lumConstants.h"
#include "lumDatabase.h"
#include "lumMFIXFileFormat.h"
#include "report.h"

const char* MFIXGeneralPluginInfo::GetPluginName() const { return "MFIX"; }
// The project's version (plugin/CMakeLists.txt).
const char* MFIXGeneralPluginInfo::GetPluginVersion() const { return MFIX_PLUGIN_VERSION; }
const char* MFIXGeneralPluginInfo::GetPluginId() const { return "MFIX_" MFIX_PLUGIN_VERSION; }
bool MFIXGeneralPluginInfo::GetFlagOne() const { return true; }
bool MFIXGeneralPluginInfo::GetFlagTwo() const { return false; }

std::vector<std::string>* MFIXGeneralPluginInfo::GetPluginExtensions() {
  try {
    return new std::vector<std::string>{".RES"};
  } catch (...) {
    mfix::ReportOnThread("MFIX plug-in: cannot give its file extensions: not enough memory");
    return nullptr;
  }
}

int MFIXCommonPluginInfo::GetDatabaseKind() { return lum::DB_MTMD; }

namespace {
// The read options are the calling thread's, like its report sink: threads
// that open runs at the same time, each with its own deck, keep their own.
thread_local std::string readDeck;
}  // namespace

DBOptionsAttributes* MFIXCommonPluginInfo::GetReadOptions() const {
  try {
    auto* options = new DBOptionsAttributes;
    options->Set(kInputDeckOption, "");
    return options;
  } catch (...) {
    mfix::ReportOnThread("MFIX plug-in: cannot give its read options: not enough memory");
    return nullptr;
  }
}

void MFIXCommonPluginInfo::SetReadOptions(DBOptionsAttributes* options) {
  try {
    const std::string* deck = options != nullptr ? options->Get(kInputDeckOption) : nullptr;
    readDeck = deck != nullptr ? *deck : std::string();
  } catch (...) {
    readDeck.clear();
    mfix::ReportOnThread("MFIX plug-in: cannot take its read options: not enough memory");
  }
}

lumDatabase* MFIXCommonPluginInfo::CreateDatabase(const char* const* filenames, int, int) {
  // Only the first file names a run; the SPx files are found beside it.
  const char* path = filenames != nullptr && filenames[0] != nullptr ? filenames[0] : "";
  try {
    const char* environment = std::getenv(kInputDeckVariable);
    const std::string deck = !readDeck.empty() ? readDeck : environment != nullptr ? environment : "";
    auto reader = std::make_unique<lumMFIXFileFormat>(path, deck.c_str());
    // A run that did not open has said why in one line; the host gets no
    // database rather than an empty one it could not tell from a real run.
    if (!reader->Opened()) return nullptr;
    auto adapter = std::make_unique<lumMTMDFileFormatInterface>(std::move(reader));
    return std::make_unique<lumGenericDatabase>(std::move(adapter)).release();  // the host's to delete
  } catch (...) {
    // Nothing escapes into the host.
    const char* why = nullptr;
    try {
      throw;
    } catch (const std::bad_alloc&) {
      why = "not enough memory";
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
    }
    char line[4096];
    std::snprintf(line, sizeof line, "%s: cannot open this run%s%s", path, why ? ": " : "", why ? why : "");
    mfix::ReportOnThread(line);
  }
  return nullptr;
}

void MFIXMDServerPluginInfo::ServerInfoHook() {}
