#pragma once
// What the plug-in writes on standard error while a run opens: its one-line
// reports of a file it cannot read. Captured so that Python gets them as the
// message of an exception or as warnings, not as text on the terminal, and
// so that export --follow can say in one line that a reopening failed.

#include <cstdio>
#include <string>
#include <vector>

namespace mfixdb {

// Standard error goes to a temporary file from construction to Finish().
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and returns the non-empty lines written.
  std::vector<std::string> Finish();

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace mfixdb
