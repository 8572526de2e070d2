#include "signals.h"

namespace mfixdb {

namespace {

// The flag the handler sets and the signal it saw; lock-free atomics, so
// the handler may touch them.
std::atomic<std::atomic<bool>*> target{nullptr};
std::atomic<int> lastSignal{0};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  lastSignal.store(signal);
  if (std::atomic<bool>* flag = target.load()) flag->store(true);
}

}  // namespace

StopSignals::StopSignals(std::atomic<bool>& flag, bool once, bool ends) : flag_(&flag), ends_(ends) {
  previous_ = target.load();
  flag.store(previous_ != nullptr && previous_->load());
  target.store(&flag);
  if (previous_ != nullptr) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | (once ? SA_RESETHAND : 0);  // reads and writes go on; the work looks at the flag
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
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

bool StopRequested() {
  const std::atomic<bool>* flag = target.load();
  return flag != nullptr && flag->load();
}

int LastStopSignal() { return lastSignal.load(); }

}  // namespace mfixdb
