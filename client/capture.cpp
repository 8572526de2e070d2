/*
 * Gathers reported lines in a mutex-guarded state shared by sink and owner, until Finish() hands
 * them over and sends later ones to standard error.
 */
#include "capture.h"

#include <mutex>

namespace mfixdb {

struct OpeningLines::State {
  std::mutex mutex;
  bool keeping = true;
  std::vector<std::string> lines;
};

OpeningLines::OpeningLines() : state_(std::make_shared<State>()) {}

ReportLine OpeningLines::Sink() const {
  return [state = state_](std::string_view line) {
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      // Tested under the lock Finish() takes, so no line joins the list after it is moved out.
      if (state->keeping) {
        if (!line.empty()) state->lines.emplace_back(line);
        return;
      }
    }
    ReportToStandardError(line);
  };
}

std::vector<std::string> OpeningLines::Finish() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->keeping = false;
  return std::move(state_->lines);
}

}  // namespace mfixdb
