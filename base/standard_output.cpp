/*
 * Writes to standard output and turns a failed write or flush into a thrown Failure.
 */
#include "standard_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "failure.h"

namespace mfixdb {

namespace {

[[noreturn]] void Fail(int error) {
  throw Failure(kBadInput, "mfixdb: cannot write to standard output: " + ErrnoText(error != 0 ? error : EIO));
}

}  // namespace

void PrintOut(const char* format, ...) {
  if (std::ferror(stdout)) Fail(EIO);
  // Cleared so that Fail can't report a stale error; if it stays 0, Fail uses EIO.
  errno = 0;
  std::va_list args;
  va_start(args, format);
  const int written = std::vfprintf(stdout, format, args);
  va_end(args);
  if (written < 0 || std::ferror(stdout)) Fail(errno);
}

void FlushOut() {
  errno = 0;
  // Buffered text may meet its write error only here.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Fail(errno);
}

}  // namespace mfixdb
