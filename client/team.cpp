/*
 * Lets the processes of an mpirun succeed or fail together. Start sets up MPI under a launcher;
 * while mpi_ is false the other methods work as for a single process. Meet settles on one failure
 * for all ranks, and Join and Finish keep the number of Meet calls equal on each. Meet, the
 * reductions and the gather are collective, so ranks must reach them in the same order. Finish
 * comes last, as it ends MPI.
 */
#include "team.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#if MFIX_WITH_MPI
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
#endif

}  // namespace

Team& Team::Get() {
  static Team team;
  return team;
}

std::optional<Failure> Team::Start([[maybe_unused]] int* argc, [[maybe_unused]] char*** argv) {
#if MFIX_WITH_MPI
  if (!StartedByLauncher()) return std::nullopt;
  Team& team = Get();
  int provided = MPI_THREAD_SINGLE;
  // Only the main thread talks to MPI; the workers of a rank never do.
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return std::nullopt;
  // Set before the thread level is checked, so that a Failure returned below can still go through
  // Meet and MPI_Finalize in Finish.
  team.mpi_ = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &team.rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &team.size_);
  // The levels are ordered: SINGLE < FUNNELED < SERIALIZED < MULTIPLE.
  if (provided < MPI_THREAD_FUNNELED)
    return Failure(kBadInput, "mfixdb: the MPI library gives only MPI_THREAD_SINGLE; mfixdb needs "
                              "MPI_THREAD_FUNNELED (worker threads beside the one that calls MPI)");
#endif
  return std::nullopt;
}

std::optional<Failure> Team::Meet(std::optional<Failure> failure) {
  ++meetings_;
  if (!mpi_) return failure;
#if MFIX_WITH_MPI
  // A failed rank offers its number, the others size_, and the minimum wins. With ranks 1 and 3 of
  // 4 failed, the offers 4, 1, 4, 3 give 1; a result of 4 means that none failed.
  int first = failure ? rank_ : size_;
  MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == size_) return std::nullopt;
  failed_ = true;
  int status = failure ? failure->status() : 0;
  std::string message = failure ? failure->what() : "";
  int length = static_cast<int>(message.size());
  // The length goes before the text because the other ranks must size their buffers first.
  MPI_Bcast(&status, 1, MPI_INT, first, MPI_COMM_WORLD);
  MPI_Bcast(&length, 1, MPI_INT, first, MPI_COMM_WORLD);
  message.resize(static_cast<size_t>(length));
  MPI_Bcast(message.data(), length, MPI_CHAR, first, MPI_COMM_WORLD);
  return Failure(status, message);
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
  if (!mpi_) return;
  MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
#endif
}

size_t Team::Least(size_t n) {
  // Ranks with 5, 3 and 8 all get 3. Doubles round counts above 2^53, so the min with n keeps the
  // result from exceeding this rank's own count.
  double fewest = static_cast<double>(n), most = fewest;
  ReduceRange(fewest, most);
  return std::min(n, static_cast<size_t>(fewest));
}

std::vector<std::vector<double>> Team::GatherToRankZero(const std::vector<double>& mine) {
  if (!mpi_) return {mine};
  std::vector<std::vector<double>> all;
#if MFIX_WITH_MPI
  int count = static_cast<int>(mine.size());
  std::vector<int> counts(rank_ == 0 ? size_ : 0), offsets(counts.size());
  MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<double> joined;
  if (rank_ == 0) {
    int total = 0;
    for (int r = 0; r < size_; ++r) {
      // Counts 3, 0, 2 give offsets 0, 3, 3 and a total of 5. Ranks other than 0 have no counts
      // and return an empty list.
      offsets[r] = total;
      total += counts[r];
    }
    joined.resize(static_cast<size_t>(total));
  }
  MPI_Gatherv(mine.data(), count, MPI_DOUBLE, joined.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0,
              MPI_COMM_WORLD);
  for (size_t r = 0; r < counts.size(); ++r)
    all.emplace_back(joined.begin() + offsets[r], joined.begin() + offsets[r] + counts[r]);
#endif
  return all;
}

namespace {
// Pieces small enough for MPI's int counts.
constexpr size_t kPieceBytes = size_t{1} << 30;
}  // namespace

void Team::SendToRankZero([[maybe_unused]] const void* data, [[maybe_unused]] size_t bytes) {
  if (!mpi_) return;
#if MFIX_WITH_MPI
  const char* at = static_cast<const char*>(data);
  // Zero bytes still send one empty message, which ReceiveFrom waits for; 2.5 GiB go as pieces of
  // 1, 1 and 0.5 GiB.
  for (size_t sent = 0; sent < bytes || sent == 0; sent += kPieceBytes) {
    const int piece = static_cast<int>(std::min(kPieceBytes, bytes - sent));
    MPI_Send(at + sent, piece, MPI_BYTE, 0, 0, MPI_COMM_WORLD);
    if (bytes == 0) break;
  }
#endif
}

void Team::ReceiveFrom([[maybe_unused]] int rank, [[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
  if (!mpi_) return;
#if MFIX_WITH_MPI
  char* at = static_cast<char*>(data);
  // Must be given the sender's byte count, so that both sides cut the same pieces; MPI keeps their
  // order.
  for (size_t got = 0; got < bytes || got == 0; got += kPieceBytes) {
    const int piece = static_cast<int>(std::min(kPieceBytes, bytes - got));
    MPI_Recv(at + got, piece, MPI_BYTE, rank, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (bytes == 0) break;
  }
#endif
}

std::optional<Failure> Team::Finish(std::optional<Failure> failure,
                                   const std::function<void(const std::optional<Failure>&)>& report) {
  // Makes up the meetings this rank has not held. A rank that failed before Join meets here while
  // the others are in Join, which then throws its failure there.
  while (!failed_ && meetings_ < kMeetings) {
    failure = Meet(failure);
    if (failure) break;
  }
  if (report) report(failure);
#if MFIX_WITH_MPI
  if (mpi_) {
    MPI_Finalize();
    mpi_ = false;
  }
#endif
  return failure;
}

}  // namespace mfixdb
