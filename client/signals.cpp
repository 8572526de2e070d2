#include "signals.h"

namespace mfixdb {

namespace {

// The flag the handler sets; a lock-free atomic, so the handler may touch it.
std::atomic<std::atomic<bool>*> target{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

extern "C" void OnStopSignal(int) {
  if (std::atomic<bool>* flag = target.load()) flag->store(true);
}

}  // namespace

StopSignals::StopSignals(std::atomic<bool>& flag, bool once) {
  flag.store(false);
  previous_ = target.exchange(&flag);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = once ? SA_RESETHAND : 0;
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  target.store(previous_);
}

}  // namespace mfixdb
