#pragma once
// Advice for large arrays about to be filled: in 4 KiB pages a 32 MB array
// costs 8000 page faults, in 2 MiB ones 16. Only advice: nothing changes
// where the kernel declines it.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace mfix {

inline void AdviseHugePages(void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (data == nullptr || bytes < 4 * kHuge) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace mfix
