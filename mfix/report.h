#pragma once
// Where a run's readers say what they have to say: one line at a time, to a
// sink the caller chooses. A reader takes the sink of the thread that makes
// it (the innermost ScopedReportSink there, else the standard streams) and
// keeps it for its life, whichever thread it answers on later.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace mfix {

enum class Channel {
  Host,     // the line a host reads on standard output: a restart file that cannot be opened
  Problem,  // every other line: what a file lacks, what a request asks for that the run has not
};

// Gets one line, without its end of line. A reader calls its sink from one
// thread at a time.
using ReportSink = std::function<void(Channel, std::string_view)>;

// Host lines on standard output (flushed), the others on standard error.
void ReportToStandardStreams(Channel channel, std::string_view line);

// The sink a reader made on this thread now takes.
ReportSink ThreadReportSink();
// Sets this thread's sink until it is set again (an empty one: the standard
// streams again); for callers that cannot hold a ScopedReportSink.
void SetThreadReportSink(ReportSink sink);
// One line to this thread's sink, for what is said outside any reader.
void ReportOnThread(std::string_view line, Channel channel = Channel::Problem) noexcept;

// This thread's sink from construction to destruction; the one before
// comes back afterwards.
class ScopedReportSink {
 public:
  explicit ScopedReportSink(ReportSink sink);
  ~ScopedReportSink();
  ScopedReportSink(const ScopedReportSink&) = delete;
  ScopedReportSink& operator=(const ScopedReportSink&) = delete;

 private:
  ReportSink sink_;
  const ReportSink* previous_;
};

// One reader's channel: its sink, and the lines said once already.
class Reporter {
 public:
  explicit Reporter(ReportSink sink = ThreadReportSink()) : sink_(std::move(sink)) {}

  // Every time it is asked; nothing escapes (a sink that throws loses the line).
  void Say(std::string_view line, Channel channel = Channel::Problem) const noexcept;
  // Once per distinct line over the reader's life.
  void SayOnce(const std::string& line) const;

 private:
  void Emit(Channel channel, std::string_view line) const noexcept;

  ReportSink sink_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> said_;
};

}  // namespace mfix
