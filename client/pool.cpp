/*
 * Runs a numbered set of tasks on several threads while the calling thread reports progress.
 * Workers draw task numbers from one shared counter until the numbers run out, a task fails, or
 * SIGINT or SIGTERM sets the flag; a task already begun is not cut short. The caller then joins
 * the workers and either throws the first failure or returns the units done with a mark for an
 * interrupted run.
 */
#include "pool.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "failure.h"

namespace mfixdb {

namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnStopSignal(int) { interrupted.store(true); }

// SIGINT and SIGTERM, while it lives, set `interrupted`; a second signal has
// its default effect.
class StopSignals {
 public:
  StopSignals() {
    interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The reset is per signal number: a SIGINT followed by a SIGTERM still reaches the handler
    // twice.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {}, oldTerm_ {};
};

}  // namespace

PoolOutcome RunTasks(size_t tasks, unsigned jobs, const std::function<int64_t(unsigned, size_t)>& task,
                     Progress& progress, const std::string& where) {
  const StopSignals stopSignals;
  std::atomic<size_t> nextTask{0};
  std::atomic<size_t> finished{0};
  std::atomic<int64_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable wake;
  unsigned workersDone = 0;
  std::optional<Failure> failure;

  auto worker = [&](unsigned w) {
    while (!stop.load() && !interrupted.load()) {
      // Each worker gets a different number; with 3 tasks and 2 workers the counter ends at 5, as
      // both draw once past the end.
      const size_t t = nextTask.fetch_add(1);
      if (t >= tasks) break;
      try {
        if (const int64_t units = task(w, t); units > 0) {
          done.fetch_add(units);
          wake.notify_all();
        }
        finished.fetch_add(1);
      } catch (const Failure& f) {
        std::lock_guard<std::mutex> lock(mutex);
        // The first failure is the one reported; those of other workers still busy are dropped.
        if (!failure) failure = f;
        stop.store(true);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = Failure(kBadInput, where + ": " + e.what());
        stop.store(true);
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Counted under the mutex that the waiting loop holds while it tests the count, so the last
    // worker's wake-up cannot fall between test and wait.
    ++workersDone;
    wake.notify_all();
  };
  std::vector<std::thread> threads;
  if (tasks > 0)
    for (unsigned w = 0; w < std::max(jobs, 1u); ++w) threads.emplace_back(worker, w);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (workersDone < threads.size()) {
      wake.wait_for(lock, progress.Interval());
      // Workers need this mutex to record a failure or sign off, so it is not held while progress
      // is written.
      lock.unlock();
      progress.Update(done.load());
      lock.lock();
    }
  }
  for (std::thread& t : threads) t.join();
  if (failure) {
    progress.Finish(done.load(), "");
    throw *failure;
  }
  // A signal that comes after the last task finished does not count: 8 of 8 done is a complete
  // run.
  return {done.load(), interrupted.load() && finished.load() < tasks};
}

}  // namespace mfixdb
