#pragma once
// How a client command fails: one line for standard error and an exit status.

#include <stdexcept>
#include <string>

namespace mfixdb {

// Exit statuses.
inline constexpr int kBadInput = 1;   // a file that cannot be read or written
inline constexpr int kBadUsage = 2;   // options the command or the run cannot meet
inline constexpr int kInterrupted = 130;  // stopped by SIGINT or SIGTERM

// An error that ends the command: its one-line message goes to standard
// error and the program exits with `status`.
class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The text of an errno value (every message about a system call uses it).
std::string ErrnoText(int error);

}  // namespace mfixdb
