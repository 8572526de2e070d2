#pragma once
#include <string>
#include <vector>

// Hints a reader may give about how its domains should be split or grouped.
class lumIOInformation {
 public:
  int GetNDomains() const { return nDomains_; }
  void SetNDomains(int n) { nDomains_ = n; }
  std::vector<std::vector<int>>& GetGroups() { return groups_; }

 private:
  int nDomains_ = 0;
  std::vector<std::vector<int>> groups_;
};

// One request of the host pipeline: a variable and how it is to be served.
class lumDataSelection {
 public:
  lumDataSelection() = default;
  explicit lumDataSelection(std::string var) : variable_(std::move(var)) {}
  const std::string& GetVariable() const { return variable_; }

 private:
  std::string variable_;
};
