#pragma once
#include <string>
#include <utility>
#include <vector>

// Read or write options a plug-in may offer. The host keeps a list of named
// string settings; plug-ins without options never see one.
class DBOptionsAttributes {
 public:
  void Set(const std::string& name, const std::string& value);
  const std::string* Get(const std::string& name) const;
  int Count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};
