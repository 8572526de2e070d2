#pragma once
// A pool of worker threads for a command's tasks, with its progress on
// standard error, stopped by the first failure or by SIGINT / SIGTERM.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "progress.h"

namespace mfixdb {

// The CPUs this process may run on (its affinity mask, which Slurm, cgroups
// and taskset set), at least 1; the machine's cores where the mask cannot
// be read.
unsigned UsableCpus();

struct PoolOutcome {
  int64_t done = 0;          // progress units the tasks reported
  bool interrupted = false;  // a stop signal came (before, or while the tasks ran)
};

// Runs task(worker, t) for every t in [0, tasks) on `jobs` threads (worker
// in [0, jobs)), in increasing t as workers come free. A task returns the
// progress units it finished (Progress counts them). The calling thread
// draws the progress while it waits. The first exception a task throws stops
// the pool (tasks already started finish) and is rethrown here, a Failure as
// it is, anything else as a Failure naming `where`. SIGINT and SIGTERM ask
// the pool to stop the same way while it runs (a signal caught before, by
// an enclosing StopSignals, starts no task); a second signal ends the
// program (see StopSignals).
// The memory this process may still take, in bytes: the system's available
// memory, or less when a limit on the address space leaves less; 0 when
// neither can be read.
uint64_t AvailableMemory();

PoolOutcome RunTasks(size_t tasks, unsigned jobs, const std::function<int64_t(unsigned worker, size_t task)>& task,
                     Progress& progress, const std::string& where);

}  // namespace mfixdb
