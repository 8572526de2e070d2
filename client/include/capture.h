#pragma once
// The plug-in's lines while a run opens, kept rather than printed: Python
// turns them into the message of an exception or into warnings, and export
// --follow says in one line that a reopening failed. Nothing of the
// process is redirected: the lines come through the run's ReportLine.

#include <memory>
#include <string>
#include <vector>

#include "run.h"

namespace mfixdb {

class OpeningLines {
 public:
  OpeningLines();

  // For Run's `report`: keeps the lines until Finish(), and afterwards
  // writes them on standard error (the reader goes on saying what it finds
  // wrong as values are read). It may outlive this object.
  ReportLine Sink() const;
  // The non-empty lines said so far; later ones go to standard error.
  std::vector<std::string> Finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace mfixdb
