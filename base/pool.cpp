/*
 * Runs numbered tasks on a set of threads and reports how much the machine has to offer them:
 * usable CPUs and memory. Workers draw task numbers from a shared counter, while the calling
 * thread sleeps on a condition variable and redraws the progress. A failure or a stop signal ends
 * the handing out of tasks; those already begun run to their end before RunTasks returns or
 * throws.
 */
#include "pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "failure.h"
#include "signals.h"

namespace mfixdb {

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the CPUs this process may run on, which can be fewer than the machine
  // has.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// StopSignals sets this afresh in each RunTasks, so an earlier interruption doesn't end the next
// run.
std::atomic<bool> interrupted{false};

}  // namespace

// Gives bytes, or 0 when neither source yields a figure.
uint64_t AvailableMemory() {
  uint64_t available = 0;
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) available = static_cast<uint64_t>(kib) << 10;
    std::fclose(f);
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    uint64_t used = 0;  // the address space taken: the first field of statm, in pages
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      unsigned long long pages = 0;
      if (std::fscanf(f, "%llu", &pages) == 1) used = static_cast<uint64_t>(pages) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
      std::fclose(f);
    }
    // At least 1, because 0 stands for unknown below. With 8 GiB available, a 4 GiB limit and 1
    // GiB used, the result is 3 GiB.
    const uint64_t left = limit.rlim_cur > used ? limit.rlim_cur - used : 1;
    available = available == 0 ? left : std::min(available, left);
  }
  return available;
}

PoolOutcome RunTasks(size_t tasks, unsigned jobs, const std::function<int64_t(unsigned, size_t)>& task,
                     Progress& progress, const std::string& where) {
  const StopSignals stopSignals(interrupted, true);
  std::atomic<size_t> nextTask{0};
  std::atomic<int64_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable wake;
  unsigned workersDone = 0;
  std::optional<Failure> failure;

  auto worker = [&](unsigned w) {
    while (!stop.load() && !interrupted.load()) {
      // The atomic step gives each index to one worker; a worker that draws an index past the end
      // leaves.
      const size_t t = nextTask.fetch_add(1);
      if (t >= tasks) break;
      try {
        if (const int64_t units = task(w, t); units > 0) {
          done.fetch_add(units);
          wake.notify_all();
        }
      } catch (const Failure& f) {
        std::lock_guard<std::mutex> lock(mutex);
        // The first failure recorded is the one thrown; later ones are dropped.
        if (!failure) failure = f;
        stop.store(true);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = Failure(kBadInput, where + ": " + e.what());
        stop.store(true);
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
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
      // Released while drawing, so slow terminal output doesn't hold up workers that need the
      // mutex to finish.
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
  return {done.load(), interrupted.load()};
}

}  // namespace mfixdb
