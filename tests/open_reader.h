#pragma once
// The reader of a run made straight from its class, with what its
// construction wrote on standard error.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumMFIXFileFormat.h"

namespace testsupport {

struct OpenedReader {
  std::unique_ptr<lumMFIXFileFormat> reader;
  std::string err;  // the lines the construction wrote
};

inline OpenedReader OpenReader(const std::string& restart) {
  testing::internal::CaptureStderr();
  auto reader = std::make_unique<lumMFIXFileFormat>(restart.c_str());
  return {std::move(reader), testing::internal::GetCapturedStderr()};
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace testsupport
