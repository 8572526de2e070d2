#pragma once
// One fuzz input holds a whole run: a sequence of chunks, each a tag byte
// (0 the restart file, 1..11 the SPx files .SP1 .. .SPB; taken modulo 12), a
// 4-byte little-endian length (cut to what is left) and that many bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzinput {

struct File {
  int tag;  // 0 restart, 1..11 SPx
  std::vector<unsigned char> bytes;
};

inline std::vector<File> Split(const uint8_t* data, size_t size) {
  std::vector<File> files;
  size_t pos = 0;
  while (pos + 5 <= size) {
    const int tag = data[pos] % 12;
    uint32_t length = uint32_t(data[pos + 1]) | uint32_t(data[pos + 2]) << 8 | uint32_t(data[pos + 3]) << 16 |
                      uint32_t(data[pos + 4]) << 24;
    pos += 5;
    if (length > size - pos) length = static_cast<uint32_t>(size - pos);
    files.push_back({tag, std::vector<unsigned char>(data + pos, data + pos + length)});
    pos += length;
  }
  return files;
}

inline void Append(std::vector<unsigned char>& out, int tag, const std::vector<unsigned char>& bytes) {
  out.push_back(static_cast<unsigned char>(tag));
  const auto n = static_cast<uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

inline std::string Extension(int tag) {
  static const char* const kExt[12] = {".RES", ".SP1", ".SP2", ".SP3", ".SP4", ".SP5",
                                       ".SP6", ".SP7", ".SP8", ".SP9", ".SPA", ".SPB"};
  return kExt[tag % 12];
}

}  // namespace fuzzinput
