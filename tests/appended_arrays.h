#pragma once
// The arrays of a VTK XML file's appended section, read by the tests' own
// parse of the head, to compare our writers' files with VTK's writers'.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include <vtkLZ4DataCompressor.h>
#include <vtkNew.h>

namespace testsupport {

// The arrays of a VTK XML file's appended section, by name: the bytes as
// stored (the UInt64 byte count or lz4 block header, then the data) and
// decoded (the data itself), read by this test's own parse of the head.
struct StoredArray {
  std::string stored, decoded;
};

inline std::map<std::string, StoredArray> AppendedArrays(const std::string& file, bool lz4) {
  std::map<std::string, StoredArray> arrays;
  const std::string marker = "<AppendedData encoding=\"raw\">";
  const size_t section = file.find(marker);
  if (section == std::string::npos) return arrays;
  const size_t data = file.find('_', section + marker.size()) + 1;
  auto attribute = [](const std::string& tag, const std::string& name) {
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
  };
  auto word = [&](size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, file.data() + at, sizeof v);
    return v;
  };
  for (size_t tag = file.find("<DataArray"); tag < section; tag = file.find("<DataArray", tag + 1)) {
    const std::string element = file.substr(tag, file.find('>', tag) - tag);
    if (attribute(element, "format") != "appended") continue;
    const size_t at = data + std::stoull(attribute(element, "offset"));
    StoredArray& array = arrays[attribute(element, "Name")];
    if (!lz4) {
      const uint64_t size = word(at);
      array.stored = file.substr(at, 8 + size);
      array.decoded = file.substr(at + 8, size);
      continue;
    }
    const uint64_t blocks = word(at), blockSize = word(at + 8), last = word(at + 16);
    size_t from = at + 8 * (3 + blocks);
    vtkNew<vtkLZ4DataCompressor> lz4;
    for (uint64_t b = 0; b < blocks; ++b) {
      const uint64_t size = word(at + 8 * (3 + b));
      std::string block(b + 1 == blocks && last != 0 ? last : blockSize, '\0');
      const size_t got = lz4->Uncompress(reinterpret_cast<const unsigned char*>(file.data() + from), size,
                                         reinterpret_cast<unsigned char*>(block.data()), block.size());
      block.resize(got);
      array.decoded += block;
      from += size;
    }
    array.stored = file.substr(at, from - at);
  }
  return arrays;
}

}  // namespace testsupport
