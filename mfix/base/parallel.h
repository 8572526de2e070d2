#pragma once
// Loops over large arrays in parallel, on as many threads as VTK's own
// parallel tools are set to (vtkSMPTools: all CPUs unless a host or a
// command says otherwise, see SetParallelThreads), so that one choice of
// threads holds for the plug-in, the client and VTK's filters alike.
// Building a grid of tens of millions of cells is mostly first touches of
// fresh memory, which cost far less spread over threads.

#include <cstdint>
#include <functional>

namespace mfix {

// Calls piece(begin, end) over [0, count) in pieces of `grain` consecutive
// indices (the last may be shorter), on up to the threads set; returns when
// every piece is done, and rethrows the first exception a piece threw (the
// pieces not started yet are then skipped). Which thread takes which piece
// is unspecified: results must not depend on it. Called from inside a
// piece, it runs on the calling thread alone.
void ParallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& piece);

// The same with f(n) per index.
template <typename F>
void ParallelForEach(int64_t count, int64_t grain, F&& f) {
  ParallelFor(count, grain, [&f](int64_t begin, int64_t end) {
    for (int64_t n = begin; n < end; ++n) f(n);
  });
}

// Sets the threads of ParallelFor and of VTK's parallel loops in this
// process to `threads` (at least 1).
void SetParallelThreads(int threads);

}  // namespace mfix
