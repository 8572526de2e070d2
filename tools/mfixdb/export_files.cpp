/*
 * Names the files of an export, writes the XML that ties them together, and tells which time
 * states an earlier export already finished. ExportNames is built first from the run, and the
 * other functions take their paths from it. MultiBlockText and TimeAttribute serve both the
 * writing and the checking: CompleteStates compares what is on disk with the text they give now.
 * Interrupted uses those results to leave a collection that a later update can continue from.
 */
#include "export_files.h"

#include "export_selection.h"
#include "numbers.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include <vtkNew.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

namespace mfixdb {

namespace fs = std::filesystem;

// Works one character at a time, so an ampersand it has just produced is not escaped again. Text
// that is already escaped would be: "&lt;" becomes "&amp;lt;".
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

namespace {

const char* ByteOrder() { return std::endian::native == std::endian::little ? "LittleEndian" : "BigEndian"; }

std::string XmlHeader(const char* type) {
  return std::string("<?xml version=\"1.0\"?>\n<VTKFile type=\"") + type + "\" version=\"1.0\" byte_order=\"" +
         ByteOrder() + "\" header_type=\"UInt64\">\n";
}

bool RegularFile(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry itself and does not follow links, so a symbolic link to a file does not
  // count. A missing path gives false, and the error code keeps the call from throwing.
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The file and timestep attributes of the DataSet entries of the
// collection `path`, by file.
std::map<std::string, std::string> CollectionEntries(const fs::path& path) {
  std::map<std::string, std::string> files;
  if (!RegularFile(path)) return files;
  vtkNew<vtkXMLDataParser> parser;
  parser->SetFileName(path.c_str());
  // This switch is global to VTK, not to the parser, so the earlier setting is put back right
  // after parsing.
  const bool warned = vtkObject::GetGlobalWarningDisplay();
  vtkObject::GlobalWarningDisplayOff();  // an unreadable .pvd only means nothing is complete
  const int parsed = parser->Parse();
  vtkObject::SetGlobalWarningDisplay(warned);
  vtkXMLDataElement* root = parsed ? parser->GetRootElement() : nullptr;
  vtkXMLDataElement* collection = root ? root->FindNestedElementWithName("Collection") : nullptr;
  for (int i = 0; collection && i < collection->GetNumberOfNestedElements(); ++i) {
    vtkXMLDataElement* entry = collection->GetNestedElement(i);
    const char* file = entry->GetAttribute("file");
    const char* time = entry->GetAttribute("timestep");
    // An entry without a timestep is kept with an empty time. If a file is listed twice, the later
    // entry wins.
    if (std::string_view(entry->GetName()) == "DataSet" && file != nullptr) files[file] = time ? time : "";
  }
  return files;
}

std::string ReadSmallFile(const fs::path& path, size_t limit) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  // Asks for one byte more than the limit, so that a longer file comes back longer than the
  // expected text and compares unequal, instead of matching on its beginning.
  text.resize(limit + 1);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  return text;
}

}  // namespace

std::string TimeAttribute(double time) { return ShortestText(time); }

std::vector<bool> CompleteStates(const ExportNames& names, const std::vector<int>& indices,
                                 const std::vector<double>& times, const std::string& extension) {
  // Read once for all the states; the loop then only looks up names and compares times as text,
  // which works because WriteCollection formats them with the same TimeAttribute.
  const std::map<std::string, std::string> listed = CollectionEntries(names.CollectionFile());
  std::vector<bool> complete(indices.size(), false);
  for (size_t i = 0; i < indices.size(); ++i) {
    const int index = indices[i];
    const std::string file = names.StateName(index) + extension;
    const auto entry = listed.find(file);
    // Listed at another time: the simulator has written the state anew.
    if (entry == listed.end() || i >= times.size() || entry->second != TimeAttribute(times[i]) ||
        !RegularFile(names.outdir / file))
      continue;
    bool whole = true;
    if (extension == ".vtm") {
      const std::string expected = MultiBlockText(names, index);
      // The text must match byte for byte, so a changed block list, or any change to the layout in
      // MultiBlockText, makes existing states count as incomplete. The block files themselves are
      // checked only for being there.
      whole = ReadSmallFile(names.outdir / file, expected.size()) == expected;
      for (size_t b = 0; whole && b < names.blockFiles.size(); ++b) whole = RegularFile(names.BlockFile(index, b));
    }
    complete[i] = whole;
  }
  return complete;
}

// The width of the number comes from the last index of the whole run, not from the selected
// states: 12000 states end at 11999 and need 5 digits, while 300 states, or none, get the minimum
// of 4.
ExportNames::ExportNames(fs::path dir, const Run& run)
    : outdir(std::move(dir)),
      stem(SafeName(fs::path(run.path()).stem().string())),
      digits(std::max<int>(4, static_cast<int>(std::to_string(std::max(run.timestepCount() - 1, 0)).size()))) {
  std::set<std::string> used;
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    std::string name = SafeName(run.blocks()[b].name);
    // A name already taken gets the block's position appended: if the blocks at 0 and 3 both come
    // out as Wall, the second becomes Wall_3.
    if (!used.insert(name).second) name.append("_").append(std::to_string(b));
    used.insert(name);
    blockNames.push_back(run.blocks()[b].name);
    blockFiles.push_back(name);
  }
}

std::string ExportNames::StateName(int index) const {
  if (digits <= 0) return stem;
  std::string number = std::to_string(index);
  // With 4 digits, 7 becomes 0007. The comparison also guards the subtraction, which is unsigned
  // and would wrap for a number longer than digits.
  if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), '0');
  return stem + "_" + number;
}

std::string ExportNames::BlockRelative(int index, size_t b) const {
  return StateName(index) + "/" + StateName(index) + "_" + blockFiles[b] + ".vtu";
}

std::string MultiBlockText(const ExportNames& names, int index) {
  std::string text = XmlHeader("vtkMultiBlockDataSet") + "  <vtkMultiBlockDataSet>\n";
  // The name attribute carries the plug-in's own block name, the path its file-safe form; both
  // lists share the index b.
  for (size_t b = 0; b < names.blockFiles.size(); ++b)
    text += "    <DataSet index=\"" + std::to_string(b) + "\" name=\"" + XmlAttribute(names.blockNames[b]) +
            "\" file=\"" + XmlAttribute(names.BlockRelative(index, b)) + "\"/>\n";
  text += "  </vtkMultiBlockDataSet>\n</VTKFile>\n";
  return text;
}

void WriteMultiBlock(const StagingFolder& staging, const ExportNames& names, int index) {
  WriteTextFile(staging, names.MultiBlockFile(index), MultiBlockText(names, index));
}

// Needs a time for each index, as the two lists are read side by side. The file entries are
// relative to the folder of the collection.
void WriteCollection(const StagingFolder& staging, const ExportNames& names, const std::vector<int>& indices,
                     const std::vector<double>& times, const std::string& extension, OutputKind kind) {
  std::string text = XmlHeader("Collection") + "  <Collection>\n";
  for (size_t i = 0; i < indices.size(); ++i) {
    text += "    <DataSet timestep=\"" + TimeAttribute(times[i]) + "\" group=\"\" part=\"0\" file=\"" +
            XmlAttribute(names.StateName(indices[i]) + extension) + "\"/>\n";
  }
  text += "  </Collection>\n</VTKFile>\n";
  WriteTextFile(staging, names.CollectionFile(), text, kind);
}

// Both the complete flags and the plan go by slot, so they must have the same length. Without
// update nothing is written here and the message says so; the Failure is returned for the caller
// to throw.
Failure Interrupted(const StagingFolder& staging, const ExportNames& names, const StatePlan& plan,
                    const std::vector<bool>& complete, const std::string& extension, bool update, int64_t done,
                    const std::string& runPath) {
  std::string what = " was not written";
  if (update) {
    std::vector<int> indices;
    std::vector<double> times;
    for (size_t slot = 0; slot < plan.indices.size(); ++slot)
      if (complete[slot]) {
        indices.push_back(plan.indices[slot]);
        times.push_back(plan.times[slot]);
      }
    // Written with kStopRecord because the stop signal has already come by now.
    WriteCollection(staging, names, indices, times, extension, OutputKind::kStopRecord);
    what = " lists the " + std::to_string(indices.size()) + " complete ones; --update goes on from there";
  }
  return Failure(kInterrupted, runPath + ": export interrupted after " + std::to_string(done) +
                                   " time states; " + names.CollectionFile().string() + what);
}

std::string UpdateNote(bool update, size_t kept) {
  return update ? ", " + std::to_string(kept) + " already there" : std::string();
}

}  // namespace mfixdb
