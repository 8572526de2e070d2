#pragma once
// Progress of a long job on standard error: a bar redrawn in place when
// standard error is a terminal, a plain line every few seconds otherwise.

#include <chrono>
#include <cstdint>
#include <string>

namespace mfixdb {

class Progress {
 public:
  Progress(std::string label, std::string unit, int64_t total, bool quiet);

  // How long the caller may wait between calls to Update.
  std::chrono::milliseconds Interval() const;
  void Update(int64_t done);
  // Units finished before the next counts given to Update and Finish, which
  // are added to them (a job done in several pools).
  void AddFinished(int64_t units) { base_ += units; }
  // Ends the bar and prints `summary` (when not quiet).
  void Finish(int64_t done, const std::string& summary);
  double ElapsedSeconds() const;

 private:
  std::string Line(int64_t done) const;

  std::string label_, unit_;
  int64_t total_;
  bool quiet_, terminal_;
  std::chrono::steady_clock::time_point start_, lastLine_;
  bool drawn_ = false;
  int64_t base_ = 0;
};

// "0.42 s", "3.5 s", "12 s", "3 min 05 s", "2 h 07 min".
std::string Duration(double seconds);

// "512 B", "3.4 MiB", "12 GiB".
std::string Bytes(uint64_t bytes);

}  // namespace mfixdb
