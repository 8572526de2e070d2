#pragma once
// The head and the arrays of a VTK XML file's appended section, to compare
// our writers' files with VTK's writers'.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <vtkLZ4DataCompressor.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLUtilities.h>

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

// The head of a VTK XML file, its elements before the appended data, as
// VTK's XML parser reads them; nullptr when it does not parse.
inline vtkSmartPointer<vtkXMLDataElement> XmlHead(const std::string& file) {
  const size_t appended = file.find("<AppendedData");
  std::string head = file.substr(0, appended);
  if (appended != std::string::npos) head += "</VTKFile>";
  return vtkSmartPointer<vtkXMLDataElement>::Take(vtkXMLUtilities::ReadElementFromString(head.c_str()));
}

// Whether two numbers as the heads write them are the same: VTK's writer
// gives ranges and norms 11 significant digits, ours as many as the value
// needs to read back exactly, and 9 for the range of a Float32 array
// (`single`), which then needs to agree to a single real's precision only.
// Other text must be the same to the letter.
inline bool SameNumberText(const std::string& a, const std::string& b, bool single) {
  if (a == b) return true;
  char *endA = nullptr, *endB = nullptr;
  const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
  if (a.empty() || b.empty() || *endA != '\0' || *endB != '\0') return false;
  return std::fabs(x - y) <= (single ? 0x1p-24 : 1e-10) * std::max(std::fabs(x), std::fabs(y));
}

// How two heads differ, element by element in order: each element's name,
// its attributes and their values, its text (white space around it aside)
// and its nested elements, the differences one a line, each with the path
// of the element; none when the heads are the same. The values of the
// attributes in `numbers`, and the texts, are compared as numbers
// (SameNumberText).
inline std::vector<std::string> HeadDifferences(vtkXMLDataElement* ours, vtkXMLDataElement* theirs,
                                                const std::set<std::string>& numbers = {"RangeMin", "RangeMax"},
                                                const std::string& path = "") {
  if (ours == nullptr || theirs == nullptr) return {path + ": " + (ours ? "theirs" : "ours") + " does not parse"};
  const auto text = [](const char* characters) {
    const std::string s = characters != nullptr ? characters : "";
    const size_t from = s.find_first_not_of(" \t\r\n"), to = s.find_last_not_of(" \t\r\n");
    return from == std::string::npos ? std::string() : s.substr(from, to + 1 - from);
  };
  // The range of an array without a value is none: VTK's writer writes an
  // empty one (RangeMin above RangeMax, or a RangeMax of NaN for the norms),
  // ours leaves it out.
  const auto attributes = [](vtkXMLDataElement* e) {
    std::map<std::string, std::string> all;
    for (int a = 0; a < e->GetNumberOfAttributes(); ++a) all[e->GetAttributeName(a)] = e->GetAttributeValue(a);
    if (all.count("RangeMin") && all.count("RangeMax") &&
        !(std::strtod(all["RangeMin"].c_str(), nullptr) <= std::strtod(all["RangeMax"].c_str(), nullptr))) {
      all.erase("RangeMin");
      all.erase("RangeMax");
    }
    return all;
  };
  const char* name = ours->GetAttribute("Name");
  const std::string here = path + "/" + ours->GetName() + (name != nullptr ? std::string("[") + name + "]" : "");
  std::vector<std::string> differences;
  if (std::string(ours->GetName()) != theirs->GetName()) {
    differences.push_back(here + ": theirs is " + theirs->GetName());
    return differences;
  }
  const auto mine = attributes(ours), their = attributes(theirs);
  for (const auto& [key, value] : mine) {
    const auto found = their.find(key);
    if (found == their.end())
      differences.push_back(here + ": " + key + "=\"" + value + "\" is only ours");
    else if (numbers.count(key) == 0 ? found->second != value
                                     : !SameNumberText(value, found->second, mine.count("type") && mine.at("type") == "Float32"))
      differences.push_back(here + ": " + key + "=\"" + value + "\", theirs \"" + found->second + "\"");
  }
  for (const auto& [key, value] : their)
    if (mine.count(key) == 0) differences.push_back(here + ": " + key + "=\"" + value + "\" is only theirs");
  if (!SameNumberText(text(ours->GetCharacterData()), text(theirs->GetCharacterData()), false))
    differences.push_back(here + ": text \"" + text(ours->GetCharacterData()) + "\", theirs \"" +
                          text(theirs->GetCharacterData()) + "\"");
  const int n = ours->GetNumberOfNestedElements(), m = theirs->GetNumberOfNestedElements();
  if (n != m) differences.push_back(here + ": " + std::to_string(n) + " nested elements, theirs " + std::to_string(m));
  for (int i = 0; i < std::min(n, m); ++i) {
    const auto nested = HeadDifferences(ours->GetNestedElement(i), theirs->GetNestedElement(i), numbers, here);
    differences.insert(differences.end(), nested.begin(), nested.end());
  }
  return differences;
}

}  // namespace testsupport
