/*
 * Turns a count of finished units into a status line on standard error, with rate and estimated
 * time left. A terminal gets one bar redrawn in place; other outputs get a plain line at most
 * every five seconds. Update and Finish both build their text through Line, and a quiet object
 * prints nothing in either.
 */
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <iterator>
#include <cstdio>

namespace mfixdb {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kPlainLineEvery = std::chrono::seconds(5);
constexpr int kBarWidth = 30;
}  // namespace

std::string Bytes(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) value /= 1024, ++unit;
  char text[32];
  // One decimal only for scaled values below 10: 1536 gives "1.5 KiB", 10240 gives "10 KiB", 500
  // gives "500 B".
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string Duration(double seconds) {
  char text[64];
  // The negated comparison also catches NaN, for which every ordered comparison is false.
  if (!(seconds >= 0) || seconds > 1e8) return "?";
  if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  } else if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else if (seconds < 3600) {
    // Rounded before the split, so 119.7 gives "2 min 00 s" and not "1 min 60 s".
    const long s = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  } else {
    const long m = std::lround(seconds / 60);
    std::snprintf(text, sizeof text, "%ld h %02ld min", m / 60, m % 60);
  }
  return text;
}

Progress::Progress(std::string label, std::string unit, int64_t total, bool quiet)
    : label_(std::move(label)),
      unit_(std::move(unit)),
      total_(total),
      quiet_(quiet),
      terminal_(::isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      lastLine_(start_) {}

std::chrono::milliseconds Progress::Interval() const {
  return terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000);
}

double Progress::ElapsedSeconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::string Progress::Line(int64_t done) const {
  // Callers count from zero; base_ shifts that onto the scale of total_.
  done += base_;
  const double elapsed = ElapsedSeconds();
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  char figures[160];
  // Time left needs a rate and remaining work: 25 of 100 after 10 s is 2.5/s, so 75 / 2.5 gives
  // "30 s".
  if (done > 0 && done < total_ && rate > 0) {
    std::snprintf(figures, sizeof figures, "%lld/%lld %s, %.3g/s, about %s left", static_cast<long long>(done),
                  static_cast<long long>(total_), unit_.c_str(), rate,
                  Duration(static_cast<double>(total_ - done) / rate).c_str());
  } else if (done > 0 && rate > 0) {
    std::snprintf(figures, sizeof figures, "%lld/%lld %s, %.3g/s", static_cast<long long>(done),
                  static_cast<long long>(total_), unit_.c_str(), rate);
  } else {
    std::snprintf(figures, sizeof figures, "%lld/%lld %s", static_cast<long long>(done),
                  static_cast<long long>(total_), unit_.c_str());
  }
  if (!terminal_) return label_ + ": " + figures;
  // Integer division rounds down: 25 of 100 fills 30 * 25 / 100 = 7 places. A total of zero shows
  // a full bar and avoids dividing by it.
  const int filled = total_ > 0 ? static_cast<int>(kBarWidth * done / total_) : kBarWidth;
  return label_ + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + figures;
}

void Progress::Update(int64_t done) {
  if (quiet_) return;
  const auto now = Clock::now();
  if (terminal_) {
    // The carriage return goes back to the line's start, and the escape sequence clears what a
    // longer earlier line left.
    std::fprintf(stderr, "\r%s\x1b[K", Line(done).c_str());
    std::fflush(stderr);
    drawn_ = true;
  } else if (now - lastLine_ >= kPlainLineEvery && done + base_ < total_) {
    std::fprintf(stderr, "%s\n", Line(done).c_str());
    lastLine_ = now;
  }
}

void Progress::Finish(int64_t done, const std::string& summary) {
  if (quiet_) return;
  // The newline leaves the finished bar in place, so later output starts on a fresh line.
  if (drawn_) std::fprintf(stderr, "\r%s\x1b[K\n", Line(done).c_str());
  if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
}

}  // namespace mfixdb
