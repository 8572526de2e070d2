/*
 * Holds the plug-in options as a small ordered list of name and value pairs searched from the
 * front, and the default behaviour that concrete plug-in descriptions inherit.
 */
#include "DatabasePluginInfo.h"

#include "DBOptionsAttributes.h"

// Overwriting in place keeps names unique and in order of first use: setting "a", "b", then "a"
// again leaves Count() at 2.
void DBOptionsAttributes::Set(const std::string& name, const std::string& value) {
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  entries_.emplace_back(name, value);
}

// The pointer refers into the list itself, so a later Set that adds a name can invalidate it;
// nullptr means the name was not set.
const std::string* DBOptionsAttributes::Get(const std::string& name) const {
  for (const auto& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

GeneralDatabasePluginInfo::~GeneralDatabasePluginInfo() = default;

std::vector<std::string> GeneralDatabasePluginInfo::GetFilenamesFromGen() const {
  return filenamesFromGen_;
}

void GeneralDatabasePluginInfo::SetFilenamesFromGen(std::vector<std::string> names) {
  filenamesFromGen_ = std::move(names);
}

CommonDatabasePluginInfo::~CommonDatabasePluginInfo() = default;

// Takes ownership of the vector, so GetPluginExtensions must return one made with new on every
// call, or nullptr for no extensions.
std::vector<std::string> CommonDatabasePluginInfo::GetDefaultExtensions() {
  std::vector<std::string>* extensions = GetPluginExtensions();
  std::vector<std::string> result;
  if (extensions != nullptr) {
    result = *extensions;
    delete extensions;
  }
  return result;
}

std::vector<std::string> CommonDatabasePluginInfo::GetFilenames() { return GetFilenamesFromGen(); }

DBOptionsAttributes* CommonDatabasePluginInfo::GetReadOptions() const { return readOptions_; }
DBOptionsAttributes* CommonDatabasePluginInfo::GetWriteOptions() const { return writeOptions_; }
void CommonDatabasePluginInfo::SetReadOptions(DBOptionsAttributes* options) { readOptions_ = options; }
void CommonDatabasePluginInfo::SetWriteOptions(DBOptionsAttributes* options) { writeOptions_ = options; }

MDServerDatabasePluginInfo::~MDServerDatabasePluginInfo() = default;
