#pragma once
// Standard output whose every write is checked: a command whose output
// cannot be written (a full disk, a pipe's reader gone with SIGPIPE
// ignored) fails with the system's reason instead of ending with status 0
// and part of its output lost.

namespace mfixdb {

// printf to standard output; throws Failure (kBadInput) naming the reason
// when the write, or a flush it causes, fails.
[[gnu::format(printf, 1, 2)]] void PrintOut(const char* format, ...);

// Flushes standard output; throws Failure as PrintOut does.
void FlushOut();

}  // namespace mfixdb
