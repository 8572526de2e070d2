#pragma once
// SIGINT and SIGTERM turned into a flag that long work looks at, so that it
// stops between two pieces of work and leaves nothing half-written.

#include <signal.h>

#include <atomic>

namespace mfixdb {

class StopSignals {
 public:
  // While this lives, SIGINT and SIGTERM set `flag` (cleared here) instead of
  // ending the program; with `once`, a second signal has its default effect.
  // Nested instances each restore what was there before them.
  StopSignals(std::atomic<bool>& flag, bool once);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::atomic<bool>* previous_;
  struct sigaction oldInt_ {}, oldTerm_ {};
};

}  // namespace mfixdb
