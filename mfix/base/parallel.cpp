#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Only the two plain functions of VTK's parallel tools are used (how many
// threads, and setting it): the setting is VTK's, shared by every library
// of the process that loads VTK.
#include <vtkSMPTools.h>

namespace mfix {

namespace {
// Initial-exec: the plug-in, loaded with dlopen, then keeps this flag in
// the static TLS block instead of asking __tls_get_addr for it on every
// thread; LeakSanitizer's tracking of dynamic TLS (GCC 12) crashes on the
// latter in some layouts ("Tracer caught signal 11").
[[gnu::tls_model("initial-exec")]] thread_local bool insidePiece = false;
}  // namespace

void ParallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& piece) {
  if (count <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  const int64_t pieces = (count + grain - 1) / grain;
  const int64_t threads =
      insidePiece ? 1 : std::min<int64_t>(pieces, std::max(1, vtkSMPTools::GetEstimatedNumberOfThreads()));
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex firstMutex;
  const auto work = [&] {
    const bool was = insidePiece;
    insidePiece = true;
    for (int64_t p; !failed.load(std::memory_order_relaxed) && (p = next.fetch_add(1)) < pieces;) {
      try {
        piece(p * grain, std::min(count, (p + 1) * grain));
      } catch (...) {
        const std::lock_guard<std::mutex> lock(firstMutex);
        if (!first) first = std::current_exception();
        failed = true;
      }
    }
    insidePiece = was;
  };
  std::vector<std::thread> helpers;
  try {
    for (int64_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one do the work.
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (first) std::rethrow_exception(first);
}

void SetParallelThreads(int threads) { vtkSMPTools::Initialize(std::max(threads, 1)); }

}  // namespace mfix
