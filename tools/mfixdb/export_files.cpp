#include "export_files.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <set>
#include <string_view>

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// `text` escaped for a double-quoted XML attribute.
std::string XmlAttribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* ByteOrder() { return std::endian::native == std::endian::little ? "LittleEndian" : "BigEndian"; }

std::string XmlHeader(const char* type) {
  return std::string("<?xml version=\"1.0\"?>\n<VTKFile type=\"") + type + "\" version=\"1.0\" byte_order=\"" +
         ByteOrder() + "\" header_type=\"UInt64\">\n";
}

}  // namespace

ExportNames::ExportNames(fs::path dir, const Run& run)
    : outdir(std::move(dir)),
      stem(SafeName(fs::path(run.path()).stem().string())),
      digits(std::max<int>(4, static_cast<int>(std::to_string(std::max(run.timestepCount() - 1, 0)).size()))) {
  std::set<std::string> used;
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    std::string name = SafeName(run.blocks()[b].name);
    if (!used.insert(name).second) name.append("_").append(std::to_string(b));
    used.insert(name);
    blockNames.push_back(run.blocks()[b].name);
    blockFiles.push_back(name);
  }
}

std::string ExportNames::StateName(int index) const {
  if (digits <= 0) return stem;
  std::string number = std::to_string(index);
  if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), '0');
  return stem + "_" + number;
}

std::string ExportNames::BlockRelative(int index, size_t b) const {
  return StateName(index) + "/" + StateName(index) + "_" + blockFiles[b] + ".vtu";
}

void WriteMultiBlock(const StagingFolder& staging, const ExportNames& names, int index) {
  std::string text = XmlHeader("vtkMultiBlockDataSet") + "  <vtkMultiBlockDataSet>\n";
  for (size_t b = 0; b < names.blockFiles.size(); ++b)
    text += "    <DataSet index=\"" + std::to_string(b) + "\" name=\"" + XmlAttribute(names.blockNames[b]) +
            "\" file=\"" + XmlAttribute(names.BlockRelative(index, b)) + "\"/>\n";
  text += "  </vtkMultiBlockDataSet>\n</VTKFile>\n";
  WriteTextFile(staging, names.MultiBlockFile(index), text);
}

void WriteCollection(const StagingFolder& staging, const ExportNames& names, const std::vector<int>& indices,
                     const std::vector<double>& times, const std::string& extension) {
  std::string text = XmlHeader("Collection") + "  <Collection>\n";
  for (size_t i = 0; i < indices.size(); ++i) {
    char time[40];
    std::snprintf(time, sizeof time, "%.9g", times[i]);
    text += std::string("    <DataSet timestep=\"") + time + "\" group=\"\" part=\"0\" file=\"" +
            XmlAttribute(names.StateName(indices[i]) + extension) + "\"/>\n";
  }
  text += "  </Collection>\n</VTKFile>\n";
  WriteTextFile(staging, names.CollectionFile(), text);
}

}  // namespace mfixdb
