#pragma once
// The processes of an mpirun (or srun) that share a command's work, or this
// process alone when it was started without one: then MPI is never
// initialised and nothing here calls it.
//
// A command shares its time states between the processes (ranks): each
// writes its own, and rank 0 writes what is written once after every rank
// has finished its part. The ranks meet at two points of every command,
// after the shared part and after rank 0's part; every way through a
// command passes both (Finish does what is left), so a rank that fails
// early never leaves the others waiting. At a meeting point the failure of
// the lowest rank that failed becomes every rank's failure.
//
// MPI is called from one thread of its own, which initialises it while the
// command does its share (Open MPI's start takes a few tenths of a second):
// the rank and size come from the launcher's environment meanwhile
// (mpirun's, PMI's), and are checked against MPI's at the first meeting.
// Every call into MPI is that thread's, handed to it by the main thread
// (MPI_THREAD_FUNNELED).

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "failure.h"

namespace mfixdb {

class Team {
 public:
  // Joins the mpirun that started this process, if one did (its
  // environment says so); call once, first thing in main. MPI starts at
  // StartMpi, or at the first meeting; when the launcher's environment does
  // not give this process's rank, here, and Start waits for it. The failure
  // every rank ends with when MPI cannot start, or cannot have worker
  // threads beside the one that calls it (below MPI_THREAD_FUNNELED), or
  // gives another rank than the environment did: returned here when Start
  // waited, else the first meeting's (Join throws it; Finish ends with it).
  static std::optional<Failure> Start(int* argc, char*** argv);
  static Team& Get();
  // MPI's start on its thread, from now on beside the command's own work.
  // Open MPI's start loads its components, some of which wait in their
  // initialisers (probing for network hardware) while they hold the
  // dynamic loader's lock, which stops every thread that loads a library
  // meanwhile (the plug-in, or the first use of VTK's thread pool, loads
  // some): call it once the command has loaded what it loads, before its
  // long part.
  void StartMpi();

  int rank() const { return rank_; }
  int size() const { return size_; }
  bool shared() const { return size_ > 1; }
  // Whether time-state slot `slot` of a command's list is this rank's.
  bool Mine(size_t slot) const { return slot % static_cast<size_t>(size_) == static_cast<size_t>(rank_); }

  // The meeting after the shared part: returns when every rank's part
  // succeeded; otherwise throws the failure of the lowest rank that failed.
  void Join();
  // After Join, on every rank: the least `lo` and the greatest `hi` of all
  // ranks, on every rank.
  void ReduceRange(double& lo, double& hi);
  // After Join, on every rank: the least `n` of all ranks (ranks that open
  // a growing run at different moments can see different numbers of time
  // states; only those every rank has are shared).
  size_t Least(size_t n);
  // After Join, on every rank: the values of every rank, by rank, on rank
  // 0; nothing on the others.
  std::vector<std::vector<double>> GatherToRankZero(const std::vector<double>& mine);
  // Between the meetings, on the main thread: `bytes` bytes from this rank
  // to rank 0, which takes them with ReceiveFrom(this rank) in the order
  // they were sent. Sending returns once rank 0 has them (or they are on
  // their way); every send needs its receive, also after a failure.
  void SendToRankZero(const void* data, size_t bytes);
  void ReceiveFrom(int rank, void* data, size_t bytes);

  // The meetings not yet held, with `failure` as this rank's outcome (none:
  // success); returns the outcome every rank agrees on, after `report`
  // has had it and MPI has ended. `report` runs before the end: mpirun ends
  // the job when the first rank exits with a failure, and rank 0's line
  // would be lost if it were said after.
  std::optional<Failure> Finish(std::optional<Failure> failure,
                                const std::function<void(const std::optional<Failure>&)>& report = {});

 private:
  class MpiThread;
  std::optional<Failure> Meet(std::optional<Failure> failure);
  // Waits for MPI's start: the failure of the start, if any.
  std::optional<Failure> Started();
  // Runs `call` on the MPI thread, once MPI has started (nothing without MPI).
  void OnMpiThread(const std::function<void()>& call);
  int rank_ = 0, size_ = 1;
  bool mpi_ = false;
  bool guessed_ = false;  // rank_ and size_ from the launcher's environment, until MPI has started
  bool startChecked_ = false;
  std::optional<Failure> startFailure_;
  MpiThread* thread_ = nullptr;
  int* argc_ = nullptr;
  char*** argv_ = nullptr;
  int meetings_ = 0;     // held so far
  bool failed_ = false;  // a meeting ended in a failure: no further ones
};

}  // namespace mfixdb
