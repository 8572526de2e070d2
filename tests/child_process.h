#pragma once
// Runs part of a test in a child process of its own: with a watchdog, so that
// an open that never returns fails the test instead of blocking the suite, and
// within a memory limit where one can be set.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace testsupport {

// AddressSanitizer reserves terabytes of shadow address space up front: no
// address-space limit can be set under it, and its quarantine keeps freed
// memory resident. Under it the children run without a limit and their peak
// is not compared; the sanitizer still checks every access.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The promise for opening a run: memory grows by at most four times the
// bytes of its files plus 64 MiB, whatever the files claim.
inline int64_t OpeningBudget(int64_t fileBytes) { return 4 * fileBytes + (int64_t{64} << 20); }

struct ChildOutcome {
  bool exited = false;        // ended by exiting, not by a signal
  int exitCode = -1;
  int signal = 0;             // the signal that ended it (SIGALRM: the watchdog)
  bool limited = false;       // ran under the address-space limit
  int64_t peakGrowth = -1;    // resident bytes at its peak above those at the start; -1 unknown
  std::string err;            // what it wrote on standard error

  bool Succeeded() const { return exited && exitCode == 0; }
  std::string Describe() const {
    std::string what = exited ? "exit code " + std::to_string(exitCode)
                              : signal == SIGALRM ? std::string("still running when the watchdog fired")
                                                  : "killed by signal " + std::to_string(signal);
    return what + (err.empty() ? "" : "; standard error: " + err);
  }
};

namespace detail {

inline int64_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  return -1;
}

}  // namespace detail

// Runs body() in a forked child and returns how it ended; body's result is
// the child's exit code. The child's address space is limited to what it
// maps at the start plus `budgetBytes` (none when negative, or under
// AddressSanitizer), and it is killed after `seconds`.
inline ChildOutcome RunInChild(const std::function<int()>& body, int64_t budgetBytes, unsigned seconds) {
  ChildOutcome outcome;
  outcome.limited = budgetBytes >= 0 && !kAddressSanitizer;
  char errPath[] = "/tmp/mfixtest-child-XXXXXX";
  const int errFd = ::mkstemp(errPath);
  int report[2] = {-1, -1};
  if (errFd < 0 || ::pipe(report) != 0) {
    outcome.err = "cannot set up the child process";
    return outcome;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::dup2(errFd, 2);
    ::alarm(seconds);
    if (outcome.limited) {
      rlimit limit{};
      ::getrlimit(RLIMIT_AS, &limit);
      limit.rlim_cur = static_cast<rlim_t>(detail::StatusBytes("VmSize") + budgetBytes);
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(120);
    }
    // Start the peak count afresh (writing 5 to clear_refs resets VmHWM).
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const int64_t start = detail::StatusBytes("VmRSS");
    const int code = body();
    std::fflush(nullptr);
    const int64_t peak = detail::StatusBytes("VmHWM");
    const int64_t growth = start >= 0 && peak >= 0 ? peak - start : -1;
    if (::write(report[1], &growth, sizeof growth) != sizeof growth) ::_exit(121);
    ::_exit(code);
  }
  ::close(report[1]);
  if (child > 0) {
    int64_t growth = -1;
    if (::read(report[0], &growth, sizeof growth) == sizeof growth) outcome.peakGrowth = growth;
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  } else {
    outcome.err = "cannot fork";
  }
  ::close(report[0]);
  std::ifstream errors(errPath);
  outcome.err += std::string((std::istreambuf_iterator<char>(errors)), {});
  ::close(errFd);
  ::unlink(errPath);
  return outcome;
}

}  // namespace testsupport
