/*
 * Diverts descriptor 2, not just the stderr stream, to a temporary file, so output written
 * straight to the descriptor is caught too.
 */
#include "capture.h"

#include <unistd.h>

namespace mfixdb {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  file_ = std::tmpfile();
  if (file_ == nullptr) return;
  saved_ = ::dup(STDERR_FILENO);
  if (saved_ >= 0) ::dup2(::fileno(file_), STDERR_FILENO);
}

StderrCapture::~StderrCapture() { Finish(); }

std::vector<std::string> StderrCapture::Finish() {
  std::vector<std::string> lines;
  if (file_ == nullptr) return lines;
  // Pushes out buffered text while descriptor 2 still leads to the temporary file.
  std::fflush(stderr);
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::rewind(file_);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
  std::fclose(file_);
  // Marks the capture finished, so the destructor's call after an explicit Finish returns at once.
  file_ = nullptr;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace mfixdb
