/*
 * Keeps named time marks in memory and appends them to a file as text when asked, so a mark costs
 * a clock read and a push, not a file write. MarkPhase and WritePhases share one process-wide
 * record, whose list a mutex guards; with no file named in the environment both return at once.
 */
#include "phases.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mfixdb {

namespace {

struct Marks {
  const char* file = nullptr;  // MFIXDB_PHASES, or null: no marks
  std::mutex mutex;
  // Only the pointer to a name is kept, so the string must live until WritePhases has printed it,
  // as a literal does.
  std::vector<std::pair<const char*, double>> marks;
};

Marks& TheMarks() {
  static Marks* marks = [] {
    auto* m = new Marks;  // never freed: marks can come during exit
    const char* file = std::getenv("MFIXDB_PHASES");
    if (file != nullptr && *file != '\0') m->file = file;
    return m;
  }();
  return *marks;
}

double MonotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

void MarkPhase(const char* name) {
  Marks& m = TheMarks();
  if (m.file == nullptr) return;
  const double now = MonotonicSeconds();
  const std::lock_guard<std::mutex> lock(m.mutex);
  m.marks.emplace_back(name, now);
}

void WritePhases(int rank) {
  Marks& m = TheMarks();
  if (m.file == nullptr) return;
  std::string lines;
  {
    const std::lock_guard<std::mutex> lock(m.mutex);
    for (const auto& [name, seconds] : m.marks) {
      char line[160];
      std::snprintf(line, sizeof line, "phase %d %s %.6f\n", rank, name, seconds);
      lines += line;
    }
    // Emptied under the same lock, so a later call writes only newer marks.
    m.marks.clear();
  }
  if (lines.empty()) return;
  const int fd = ::open(m.file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // a benchmark's aid: the command goes on without it
  [[maybe_unused]] const ssize_t n = ::write(fd, lines.data(), lines.size());
  ::close(fd);
}

}  // namespace mfixdb
