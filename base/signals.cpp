#include "signals.h"

#include <unistd.h>

namespace mfixdb {

namespace {

// The flag the handler sets, the signal it saw, and whether a signal that
// finds no flag to set (or a set one) ends the program; lock-free atomics,
// so the handler may touch them.
std::atomic<std::atomic<bool>*> target{nullptr};
std::atomic<int> lastSignal{0};
std::atomic<bool> exitMode{false};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  lastSignal.store(signal);
  std::atomic<bool>* flag = target.load();
  const bool exits = exitMode.load();
  if (flag != nullptr && !(exits && flag->load())) {
    flag->store(true);
    return;
  }
  if (exits) ::_exit(128 + signal);  // nothing in flight to clean up, or a second signal
}

void Install(bool once, struct sigaction* oldInt, struct sigaction* oldTerm) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | (once ? SA_RESETHAND : 0);  // reads and writes go on; the work looks at the flag
  sigaction(SIGINT, &action, oldInt);
  sigaction(SIGTERM, &action, oldTerm);
}

}  // namespace

StopSignals::StopSignals(std::atomic<bool>& flag, bool once, bool ends) : flag_(&flag), ends_(ends) {
  previous_ = target.load();
  flag.store(previous_ != nullptr && previous_->load());
  target.store(&flag);
  if (previous_ != nullptr || exitMode.load()) return;
  Install(once, &oldInt_, &oldTerm_);
  installed_ = true;
}

StopSignals::~StopSignals() {
  if (installed_) {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  target.store(previous_);
  if (!flag_->load()) return;
  if (ends_)
    lastSignal.store(0);  // the normal end, not a stop
  else if (previous_ != nullptr)
    previous_->store(true);
}

void ExitOnStopSignals() {
  exitMode.store(true);
  Install(false, nullptr, nullptr);
}

bool StopRequested() {
  const std::atomic<bool>* flag = target.load();
  return flag != nullptr && flag->load();
}

int LastStopSignal() { return lastSignal.load(); }

}  // namespace mfixdb
