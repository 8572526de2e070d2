#include "team.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "phases.h"

#if MFIX_WITH_MPI
#include <signal.h>

#include <mpi.h>
#endif

namespace mfixdb {

namespace {

constexpr int kMeetings = 2;

#if MFIX_WITH_MPI
// Launchers set these in the environment of the processes they start:
// Open MPI's mpirun, and PMIx or PMI-2 launchers such as Slurm's srun.
bool StartedByLauncher() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_SIZE"})
    if (std::getenv(name) != nullptr) return true;
  return false;
}

// The rank and size the launcher gives in the environment, where it gives
// both (Open MPI's mpirun; PMI launchers such as MPICH's and Slurm's with
// PMI-2): what MPI_COMM_WORLD then has. False for others (PMIx alone).
bool LauncherRank(int& rank, int& size) {
  const std::pair<const char*, const char*> names[] = {{"OMPI_COMM_WORLD_RANK", "OMPI_COMM_WORLD_SIZE"},
                                                       {"PMI_RANK", "PMI_SIZE"}};
  for (const auto& [rankName, sizeName] : names) {
    const char* r = std::getenv(rankName);
    const char* s = std::getenv(sizeName);
    if (r == nullptr || s == nullptr) continue;
    char* rEnd = nullptr;
    char* sEnd = nullptr;
    const long rv = std::strtol(r, &rEnd, 10), sv = std::strtol(s, &sEnd, 10);
    if (*r == '\0' || *s == '\0' || *rEnd != '\0' || *sEnd != '\0' || sv < 1 || rv < 0 || rv >= sv || sv > 1 << 24)
      continue;
    rank = static_cast<int>(rv), size = static_cast<int>(sv);
    return true;
  }
  return false;
}
#endif

}  // namespace

#if MFIX_WITH_MPI
// The one thread that calls MPI: it initialises MPI when it starts, runs
// what the main thread hands it, one call at a time, and finalises MPI at
// the end. MPI_THREAD_FUNNELED asks no more: every call comes from the
// thread that initialised MPI. MPI's start (a few tenths of a second with
// Open MPI) thus runs while the command does its work.
class Team::MpiThread {
 public:
  MpiThread(int* argc, char*** argv) : thread_([this, argc, argv] { Main(argc, argv); }) {}
  MpiThread(const MpiThread&) = delete;
  MpiThread& operator=(const MpiThread&) = delete;

  // Waits for MPI's start: whether MPI_Init_thread succeeded, with the
  // thread level it gives and this process's rank and size.
  bool Started(int& provided, int& rank, int& size) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    provided = provided_, rank = rank_, size = size_;
    return initialised_;
  }

  // Runs `call` on the MPI thread; returns when it has returned.
  void Run(const std::function<void()>& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    call_ = &call;
    changed_.notify_all();
    changed_.wait(lock, [this] { return call_ == nullptr; });
  }

  // MPI_Finalize (once MPI has started), and the thread's end.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void Main(int* argc, char*** argv) {
    MarkPhase("mpi begin");
    // Stop signals go to the threads that look at them (signals.h).
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    int provided = MPI_THREAD_SINGLE, rank = 0, size = 1;
    const bool initialised = MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) == MPI_SUCCESS;
    if (initialised) {
      MPI_Comm_rank(MPI_COMM_WORLD, &rank);
      MPI_Comm_size(MPI_COMM_WORLD, &size);
    }
    MarkPhase("mpi ready");  // beside the main thread's marks, not one of its phases
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true, initialised_ = initialised, provided_ = provided, rank_ = rank, size_ = size;
    changed_.notify_all();
    for (;;) {
      changed_.wait(lock, [this] { return call_ != nullptr || stop_; });
      if (call_ == nullptr) break;
      (*call_)();
      call_ = nullptr;
      changed_.notify_all();
    }
    if (initialised_) MPI_Finalize();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, initialised_ = false, stop_ = false;
  int provided_ = MPI_THREAD_SINGLE, rank_ = 0, size_ = 1;
  const std::function<void()>* call_ = nullptr;
  std::thread thread_;  // last: starts once the rest is made
};
#else
class Team::MpiThread {};
#endif

Team& Team::Get() {
  static Team team;
  return team;
}

std::optional<Failure> Team::Start([[maybe_unused]] int* argc, [[maybe_unused]] char*** argv) {
#if MFIX_WITH_MPI
  if (!StartedByLauncher()) return std::nullopt;
  Team& team = Get();
  team.mpi_ = true;
  team.argc_ = argc, team.argv_ = argv;
  team.guessed_ = LauncherRank(team.rank_, team.size_);
  // Without the rank from the launcher, nothing can be shared out before
  // MPI has started.
  if (!team.guessed_) return team.Started();
#endif
  return std::nullopt;
}

void Team::StartMpi() {
#if MFIX_WITH_MPI
  // Never deleted but by Finish: a process that exits without it (a second
  // stop signal) leaves the thread as it is.
  if (mpi_ && thread_ == nullptr) thread_ = new MpiThread(argc_, argv_);
#endif
}

std::optional<Failure> Team::Started() {
#if MFIX_WITH_MPI
  if (!mpi_ || startChecked_) return startFailure_;
  startChecked_ = true;
  StartMpi();
  int provided = MPI_THREAD_SINGLE, rank = 0, size = 1;
  if (!thread_->Started(provided, rank, size)) {
    startFailure_ = Failure(kBadInput, "mfixdb: MPI_Init_thread failed");
    mpi_ = false;  // no meetings: every rank ends on its own
    return startFailure_;
  }
  if (guessed_ && (rank != rank_ || size != size_)) {
    startFailure_ = Failure(kBadInput, "mfixdb: the launcher's environment gives rank " + std::to_string(rank_) + " of " +
                                           std::to_string(size_) + ", MPI rank " + std::to_string(rank) + " of " +
                                           std::to_string(size));
  }
  rank_ = rank, size_ = size;
  // The levels are ordered: SINGLE < FUNNELED < SERIALIZED < MULTIPLE.
  if (provided < MPI_THREAD_FUNNELED && !startFailure_)
    startFailure_ = Failure(kBadInput, "mfixdb: the MPI library gives only MPI_THREAD_SINGLE; mfixdb needs "
                                       "MPI_THREAD_FUNNELED (worker threads beside the one that calls MPI)");
  return startFailure_;
#else
  return std::nullopt;
#endif
}

void Team::OnMpiThread([[maybe_unused]] const std::function<void()>& call) {
#if MFIX_WITH_MPI
  Started();
  if (mpi_) thread_->Run(call);
#endif
}

std::optional<Failure> Team::Meet(std::optional<Failure> failure) {
  ++meetings_;
  if (!mpi_) return failure;
  // A start that failed is every rank's failure, at the first meeting.
  if (const std::optional<Failure> start = Started(); start && !failure) failure = start;
  if (!mpi_) return failure;
#if MFIX_WITH_MPI
  std::optional<Failure> agreed;
  OnMpiThread([&] {
    int first = failure ? rank_ : size_;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == size_) return;
    int status = failure ? failure->status() : 0;
    std::string message = failure ? failure->what() : "";
    int length = static_cast<int>(message.size());
    MPI_Bcast(&status, 1, MPI_INT, first, MPI_COMM_WORLD);
    MPI_Bcast(&length, 1, MPI_INT, first, MPI_COMM_WORLD);
    message.resize(static_cast<size_t>(length));
    MPI_Bcast(message.data(), length, MPI_CHAR, first, MPI_COMM_WORLD);
    agreed = Failure(status, message);
  });
  if (agreed) failed_ = true;
  return agreed;
#else
  return failure;
#endif
}

void Team::Join() {
  if (failed_ || meetings_ >= kMeetings) return;
  if (std::optional<Failure> failure = Meet(std::nullopt)) throw *failure;
}

void Team::ReduceRange([[maybe_unused]] double& lo, [[maybe_unused]] double& hi) {
#if MFIX_WITH_MPI
  OnMpiThread([&] {
    MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  });
#endif
}

size_t Team::Least(size_t n) {
  double fewest = static_cast<double>(n), most = fewest;
  ReduceRange(fewest, most);
  return std::min(n, static_cast<size_t>(fewest));
}

std::vector<std::vector<double>> Team::GatherToRankZero(const std::vector<double>& mine) {
  if (!mpi_) return {mine};
  std::vector<std::vector<double>> all;
#if MFIX_WITH_MPI
  OnMpiThread([&] {
    int count = static_cast<int>(mine.size());
    std::vector<int> counts(rank_ == 0 ? size_ : 0), offsets(counts.size());
    MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<double> joined;
    if (rank_ == 0) {
      int total = 0;
      for (int r = 0; r < size_; ++r) {
        offsets[r] = total;
        total += counts[r];
      }
      joined.resize(static_cast<size_t>(total));
    }
    MPI_Gatherv(mine.data(), count, MPI_DOUBLE, joined.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0,
                MPI_COMM_WORLD);
    for (size_t r = 0; r < counts.size(); ++r)
      all.emplace_back(joined.begin() + offsets[r], joined.begin() + offsets[r] + counts[r]);
  });
#endif
  return all;
}

namespace {
// Pieces small enough for MPI's int counts.
constexpr size_t kPieceBytes = size_t{1} << 30;
}  // namespace

void Team::SendToRankZero([[maybe_unused]] const void* data, [[maybe_unused]] size_t bytes) {
#if MFIX_WITH_MPI
  OnMpiThread([&] {
    const char* at = static_cast<const char*>(data);
    for (size_t sent = 0; sent < bytes || sent == 0; sent += kPieceBytes) {
      const int piece = static_cast<int>(std::min(kPieceBytes, bytes - sent));
      MPI_Send(at + sent, piece, MPI_BYTE, 0, 0, MPI_COMM_WORLD);
      if (bytes == 0) break;
    }
  });
#endif
}

void Team::ReceiveFrom([[maybe_unused]] int rank, [[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
#if MFIX_WITH_MPI
  OnMpiThread([&] {
    char* at = static_cast<char*>(data);
    for (size_t got = 0; got < bytes || got == 0; got += kPieceBytes) {
      const int piece = static_cast<int>(std::min(kPieceBytes, bytes - got));
      MPI_Recv(at + got, piece, MPI_BYTE, rank, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      if (bytes == 0) break;
    }
  });
#endif
}

std::optional<Failure> Team::Finish(std::optional<Failure> failure,
                                   const std::function<void(const std::optional<Failure>&)>& report) {
  while (!failed_ && meetings_ < kMeetings) {
    failure = Meet(failure);
    if (failure) break;
  }
  if (report) report(failure);
#if MFIX_WITH_MPI
  if (thread_ != nullptr) {
    thread_->Stop();  // MPI_Finalize
    delete thread_;
    thread_ = nullptr;
    mpi_ = false;
  }
#endif
  return failure;
}

}  // namespace mfixdb
