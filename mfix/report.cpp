#include "report.h"

#include <cstdio>

namespace mfix {

namespace {
thread_local ReportSink threadSink;
}  // namespace

void ReportToStandardStreams(Channel channel, std::string_view line) {
  std::FILE* out = channel == Channel::Host ? stdout : stderr;
  std::fprintf(out, "%.*s\n", static_cast<int>(line.size()), line.data());
  if (channel == Channel::Host) std::fflush(out);
}

ReportSink ThreadReportSink() { return threadSink ? threadSink : ReportSink(ReportToStandardStreams); }

void SetThreadReportSink(ReportSink sink) { threadSink = std::move(sink); }

void ReportOnThread(std::string_view line, Channel channel) noexcept {
  try {
    if (threadSink)
      threadSink(channel, line);
    else
      ReportToStandardStreams(channel, line);
  } catch (...) {
  }
}

ScopedReportSink::ScopedReportSink(ReportSink sink) : previous_(std::move(threadSink)) {
  threadSink = std::move(sink);
}

ScopedReportSink::~ScopedReportSink() { threadSink = std::move(previous_); }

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
