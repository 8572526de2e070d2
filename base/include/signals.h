#pragma once
// SIGINT and SIGTERM turned into a flag that long work looks at, so that it
// stops between two pieces of work and leaves nothing half-written.

#include <signal.h>

#include <atomic>

namespace mfixdb {

class StopSignals {
 public:
  // While this lives, SIGINT and SIGTERM set `flag` instead of ending the
  // program. The flag starts as the enclosing instance's (a signal that came
  // before is not forgotten); when this one ends, a signal it caught is
  // passed on to the enclosing instance's flag, unless `ends` (the signal
  // is the normal end of what this instance guards, as for --follow). Only
  // the outermost instance installs the handlers: with its `once`, a second
  // signal has its default effect. Instances nest on one thread.
  StopSignals(std::atomic<bool>& flag, bool once, bool ends = false);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::atomic<bool>* flag_;
  std::atomic<bool>* previous_;
  bool ends_;
  bool installed_ = false;
  struct sigaction oldInt_ {}, oldTerm_ {};
};

// From here on, for the rest of the program: a SIGINT or SIGTERM that comes
// while no StopSignals lives ends the program at once with status 128 + the
// signal (it has nothing in flight to clean up), and so does a second one
// while one lives; a StopSignals then installs nothing. For programs whose
// every piece of work that leaves files guards itself with StopSignals
// (mfixdb: its staging folders and pools).
void ExitOnStopSignals();

// Whether a stop signal came to the innermost StopSignals alive (false when
// none lives).
bool StopRequested();

// The last stop signal caught (SIGINT or SIGTERM), 0 for none or for one
// that was the normal end of what it came to (`ends`): a command that
// stops for it exits with 128 + the signal.
int LastStopSignal();

}  // namespace mfixdb
