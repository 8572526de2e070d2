#include "report.h"

#include <cstdio>

namespace mfix {

namespace {
// This thread's sink, or nullptr for the standard streams: a plain pointer,
// so that the thread's storage needs no construction or destruction.
thread_local const ReportSink* threadSink = nullptr;
// The sink SetThreadReportSink gives, owned by the thread that set it.
thread_local ReportSink* setSink = nullptr;
}  // namespace

void ReportToStandardStreams(Channel channel, std::string_view line) {
  std::FILE* out = channel == Channel::Host ? stdout : stderr;
  std::fprintf(out, "%.*s\n", static_cast<int>(line.size()), line.data());
  if (channel == Channel::Host) std::fflush(out);
}

ReportSink ThreadReportSink() {
  return threadSink != nullptr && *threadSink ? *threadSink : ReportSink(ReportToStandardStreams);
}

void SetThreadReportSink(ReportSink sink) {
  if (threadSink == setSink) threadSink = nullptr;
  delete setSink;
  setSink = nullptr;
  if (!sink) return;
  setSink = new ReportSink(std::move(sink));
  threadSink = setSink;
}

void ReportOnThread(std::string_view line, Channel channel) noexcept {
  try {
    if (threadSink != nullptr && *threadSink)
      (*threadSink)(channel, line);
    else
      ReportToStandardStreams(channel, line);
  } catch (...) {
  }
}

ScopedReportSink::ScopedReportSink(ReportSink sink) : sink_(std::move(sink)), previous_(threadSink) {
  threadSink = &sink_;
}

ScopedReportSink::~ScopedReportSink() { threadSink = previous_; }

void Reporter::Emit(Channel channel, std::string_view line) const noexcept {
  try {
    if (sink_)
      sink_(channel, line);
    else
      ReportToStandardStreams(channel, line);
  } catch (...) {
  }
}

void Reporter::Say(std::string_view line, Channel channel) const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  Emit(channel, line);
}

void Reporter::SayOnce(const std::string& line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (said_.insert(line).second) Emit(Channel::Problem, line);
}

}  // namespace mfix
