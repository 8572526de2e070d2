/*
 * Names an export's files, writes its .vtm and .pvd texts, and works out from them what an update
 * may keep and what has to be deleted. ExportNames fixes the naming once, and the other functions
 * build their paths from it. The .pvd is the state shared between exports: WriteCollection stores
 * the listed states and the ExportRecord there, and CheckUpdate, CompleteStates and
 * ListedStateFiles read them back. They must run before the .pvd is removed or replaced, and
 * RemoveLeftBehind after the new one is in place.
 */
#include "export_files.h"

#include "export_selection.h"
#include "numbers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>
#include <vtkNew.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLDataParser.h>

namespace mfixdb {

namespace fs = std::filesystem;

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

// Looks at the path itself, not at what a link points to, so a symbolic link does not count as a
// file. With the error code overload a missing path gives false instead of an exception.
bool RegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The file and timestep attributes of the DataSet entries of the
// collection `path`, by file.
std::map<std::string, std::string> CollectionEntries(const fs::path& path) {
  std::map<std::string, std::string> files;
  if (!RegularFile(path)) return files;
  vtkNew<vtkXMLDataParser> parser;
  parser->SetFileName(path.c_str());
  const bool warned = vtkObject::GetGlobalWarningDisplay();
  vtkObject::GlobalWarningDisplayOff();  // an unreadable .pvd only means nothing is complete
  const int parsed = parser->Parse();
  vtkObject::SetGlobalWarningDisplay(warned);
  // A failed parse, a missing root or a missing Collection element leaves a null here; the loop
  // then does not run and the map stays empty.
  vtkXMLDataElement* root = parsed ? parser->GetRootElement() : nullptr;
  vtkXMLDataElement* collection = root ? root->FindNestedElementWithName("Collection") : nullptr;
  for (int i = 0; collection && i < collection->GetNumberOfNestedElements(); ++i) {
    vtkXMLDataElement* entry = collection->GetNestedElement(i);
    const char* file = entry->GetAttribute("file");
    const char* time = entry->GetAttribute("timestep");
    // An entry without a timestep is kept with an empty text, because ListedStateFiles needs only
    // the file name. If a file is listed twice, the later entry wins.
    if (std::string_view(entry->GetName()) == "DataSet" && file != nullptr) files[file] = time ? time : "";
  }
  return files;
}

// Asks for one byte more than `limit`, so that a longer file cannot pass for its own beginning:
// with a limit of 300, a file of 5000 bytes comes back as 301 bytes and differs from a 300-byte
// text. A file that cannot be opened reads as empty.
std::string ReadSmallFile(const fs::path& path, size_t limit) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  text.resize(limit + 1);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  return text;
}

}  // namespace

// WriteCollection writes times with this and CompleteStates compares against its text, so a change
// of format makes states already listed count as incomplete.
std::string TimeAttribute(double time) { return ShortestText(time); }

std::vector<bool> CompleteStates(const ExportNames& names, const std::vector<int>& indices,
                                 const std::vector<double>& times, const std::string& extension) {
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
    // For .vtr and .vts the listing and the file are enough. A .vtm must match byte for byte what
    // WriteMultiBlock would write now, so a state exported with another choice of blocks is
    // written again. The block files are only checked to exist, not read.
    if (extension == ".vtm") {
      const std::string expected = MultiBlockText(names, index);
      whole = ReadSmallFile(names.outdir / file, expected.size()) == expected;
      for (size_t b = 0; whole && b < names.blockFiles.size(); ++b) whole = RegularFile(names.BlockFile(index, b));
    }
    complete[i] = whole;
  }
  return complete;
}

// The number width comes from the last index: 300 states end at 299 and use the minimum of 4
// digits, 20000 end at 19999 and use 5.
ExportNames::ExportNames(fs::path dir, const Run& run, bool walls)
    : outdir(std::move(dir)),
      stem(SafeName(fs::path(run.path()).stem().string())),
      digits(std::max<int>(4, static_cast<int>(std::to_string(std::max(run.timestepCount() - 1, 0)).size()))) {
  std::set<std::string> used;
  for (size_t b = 0; b < run.blocks().size(); ++b) {
    std::string name = SafeName(run.blocks()[b].name);
    // Different block names can give the same safe name; the later one gets its index among the
    // run's blocks, so a second Inlet at index 3 becomes Inlet_3.
    if (!used.insert(name).second) name.append("_").append(std::to_string(b));
    used.insert(name);
    // Recorded before Walls is skipped, so that RemoveLeftBehind can still name the Walls files of
    // an earlier export.
    allBlockFiles.push_back(name);
    if (!walls && run.blocks()[b].name == kWallsBlock) {
      wallsLeftOut = true;
      continue;
    }
    blocks.push_back(b);
    blockNames.push_back(run.blocks()[b].name);
    blockFiles.push_back(name);
  }
}

// Pads with zeros but never shortens: with 4 digits, 7 gives NAME_0007 and 12345 gives NAME_12345.
std::string ExportNames::StateName(int index) const {
  if (digits <= 0) return stem;
  std::string number = std::to_string(index);
  if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), '0');
  return stem + "_" + number;
}

// `b` counts the written blocks, not the run's. The path is relative to the folder of the .vtm, so
// OUTDIR can be moved as a whole.
std::string ExportNames::BlockRelative(int index, size_t b) const {
  return StateName(index) + "/" + StateName(index) + "_" + blockFiles[b] + ".vtu";
}

// CompleteStates compares existing files with this text, so it must depend on nothing but `names`
// and `index`; changing even a space makes an update write earlier states again.
std::string MultiBlockText(const ExportNames& names, int index) {
  std::string text = XmlHeader("vtkMultiBlockDataSet") + "  <vtkMultiBlockDataSet>\n";
  for (size_t b = 0; b < names.blockFiles.size(); ++b)
    text += "    <DataSet index=\"" + std::to_string(b) + "\" name=\"" + XmlAttribute(names.blockNames[b]) +
            "\" file=\"" + XmlAttribute(names.BlockRelative(index, b)) + "\"/>\n";
  text += "  </vtkMultiBlockDataSet>\n</VTKFile>\n";
  return text;
}

void WriteMultiBlock(const StagingFolder& staging, const ExportNames& names, int index) {
  WriteTextFile(staging, names.MultiBlockFile(index), MultiBlockText(names, index));
}

namespace {

constexpr std::string_view kRecordStart = "<!-- mfixdb export options: ";
constexpr std::string_view kRecordEnd = " -->";

// A comment may not hold "--": every '-' in the JSON text's strings is
// written as \u002d (outside strings there is none: no negative number).
std::string CommentSafe(const std::string& json) {
  std::string out;
  bool inString = false, escaped = false;
  for (char c : json) {
    if (inString && !escaped && c == '-') {
      out += "\\u002d";
      continue;
    }
    out += c;
    if (escaped) escaped = false;
    else if (inString && c == '\\') escaped = true;
    else if (c == '"') inString = !inString;
  }
  return out;
}

// How the record's options read on a command line.
std::string TimesText(const std::string& times) {
  return times == "0:" ? "all time states" : "--times " + times;
}
std::string VariablesText(const std::vector<std::string>& variables, const std::vector<std::string>& all) {
  if (variables == all) return "every variable";
  std::string text = "--var ";
  for (size_t v = 0; v < variables.size(); ++v) text += (v ? "," : "") + variables[v];
  return text;
}
std::string WallsText(const std::string& grid, bool walls) {
  if (walls) return "--show-walls";
  return grid == "structured" ? "Walls hidden" : "Walls left out";
}

}  // namespace

// Equal records must give equal text, since CheckUpdate compares these lines. The JSON library
// sorts object keys, so their order here does not matter. The two optional keys are written only
// when true, matching the default of false in FromCollection.
std::string ExportRecord::Comment() const {
  nlohmann::json j = {
      {"grid", grid}, {"variables", variables}, {"times", times}, {"compress", compress}, {"show_walls", walls}};
  if (cellInfo) j["cell_info"] = true;
  if (pointData) j["point_data"] = true;
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::string(kRecordStart) + CommentSafe(text) + std::string(kRecordEnd);
}

std::optional<ExportRecord> ExportRecord::FromCollection(const std::string& text) {
  const size_t start = text.find(kRecordStart);
  if (start == std::string::npos) return std::nullopt;
  const size_t from = start + kRecordStart.size();
  // The first end mark after the start is the real one, because CommentSafe leaves no dash inside
  // the JSON.
  const size_t end = text.find(kRecordEnd, from);
  if (end == std::string::npos) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value, while a missing key or a wrong
  // type throws below. Both end as no record.
  const nlohmann::json j = nlohmann::json::parse(text.substr(from, end - from), nullptr, false);
  try {
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    ExportRecord record;
    record.grid = j.at("grid").get<std::string>();
    record.variables = j.at("variables").get<std::vector<std::string>>();
    record.times = j.at("times").get<std::string>();
    record.compress = j.at("compress").get<std::string>();
    record.walls = j.at("show_walls").get<bool>();
    record.cellInfo = j.value("cell_info", false);
    record.pointData = j.value("point_data", false);
    return record;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void CheckUpdate(const ExportNames& names, const ExportRecord& asked, const std::vector<std::string>& allVariables,
                 bool say) {
  const fs::path pvd = names.CollectionFile();
  if (!RegularFile(pvd)) return;
  // Reads at most 1 MiB and one byte. WriteCollection puts the record ahead of the state list, so
  // a long list may be cut off without touching it.
  const std::optional<ExportRecord> there = ExportRecord::FromCollection(ReadSmallFile(pvd, size_t{1} << 20));
  if (!there) {
    // Only this note depends on `say`; differing options throw below whatever its value.
    if (say)
      std::fprintf(stderr,
                   "%s: keeps no record of the options it was exported with (an older mfixdb wrote it); updated "
                   "as if they were these (export without --update to write it anew)\n",
                   pvd.c_str());
    return;
  }
  if (there->Comment() == asked.Comment()) return;  // names that are not UTF-8 compare as written
  std::vector<std::string> was, now;
  // The comma puts both pushes under one condition, which keeps `was` and `now` in step.
  if (there->grid != asked.grid) was.push_back("--grid " + there->grid), now.push_back("--grid " + asked.grid);
  if (there->variables != asked.variables)
    was.push_back(VariablesText(there->variables, allVariables)), now.push_back(VariablesText(asked.variables, allVariables));
  if (there->times != asked.times) was.push_back(TimesText(there->times)), now.push_back(TimesText(asked.times));
  if (there->compress != asked.compress)
    was.push_back("--compress " + there->compress), now.push_back("--compress " + asked.compress);
  if (there->walls != asked.walls)
    was.push_back(WallsText(there->grid, there->walls)), now.push_back(WallsText(asked.grid, asked.walls));
  if (there->cellInfo != asked.cellInfo)
    was.push_back(there->cellInfo ? "--cell-info" : "no --cell-info"),
        now.push_back(asked.cellInfo ? "--cell-info" : "no --cell-info");
  if (there->pointData != asked.pointData)
    was.push_back(there->pointData ? "--point-data" : "no --point-data"),
        now.push_back(asked.pointData ? "--point-data" : "no --point-data");
  if (was.empty()) return;
  auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (size_t p = 0; p < parts.size(); ++p) text += (p == 0 ? "" : p + 1 == parts.size() ? " and " : ", ") + parts[p];
    return text;
  };
  throw Failure(kBadUsage, "mfixdb export --update: " + pvd.string() + " was exported with " + join(was) +
                               ", not " + join(now) +
                               "; give the same options, or export without --update to write it anew");
}

void WriteCollection(const StagingFolder& staging, const ExportNames& names, const std::vector<int>& indices,
                     const std::vector<double>& times, const ExportRecord& record, const std::string& extension,
                     OutputKind kind) {
  std::string text = XmlHeader("Collection") + "  " + record.Comment() + "\n  <Collection>\n";
  for (size_t i = 0; i < indices.size(); ++i) {
    text += "    <DataSet timestep=\"" + TimeAttribute(times[i]) + "\" group=\"\" part=\"0\" file=\"" +
            XmlAttribute(names.StateName(indices[i]) + extension) + "\"/>\n";
  }
  text += "  </Collection>\n</VTKFile>\n";
  WriteTextFile(staging, names.CollectionFile(), text, kind);
}

// Returns the Failure for the caller to throw. The .pvd of an update is therefore on disk before
// the exception unwinds, and UnlistedFilesGuard then reads it to see which states to spare.
Failure Interrupted(const StagingFolder& staging, const ExportNames& names, const StatePlan& plan,
                    const std::vector<bool>& complete, const ExportRecord& record, const std::string& extension,
                    bool update, int64_t done, const std::string& runPath) {
  std::string what = " was not written";
  if (update) {
    std::vector<int> indices;
    std::vector<double> times;
    for (size_t slot = 0; slot < plan.indices.size(); ++slot)
      if (complete[slot]) {
        indices.push_back(plan.indices[slot]);
        times.push_back(plan.times[slot]);
      }
    WriteCollection(staging, names, indices, times, record, extension, OutputKind::kStopRecord);
    what = " lists the " + std::to_string(indices.size()) + " complete ones; --update goes on from there";
  }
  return Failure(kInterrupted, runPath + ": export interrupted after " + std::to_string(done) +
                                   " time states; " + names.CollectionFile().string() + what);
}

std::string UpdateNote(bool update, size_t kept) {
  return update ? ", " + std::to_string(kept) + " already there" : std::string();
}

std::string WallsNote(const ExportNames& names) {
  return names.wallsLeftOut ? "; Walls left out, --show-walls writes them" : "";
}

namespace {

// Whether `file` is a state file an export of this run writes:
// NAME_<digits> (NAME alone for one file set) with .vtm, .vtr or .vts, in
// OUTDIR itself.
bool StateFileName(const ExportNames& names, const std::string& file) {
  const fs::path path(file);
  const std::string extension = path.extension().string(), state = path.stem().string();
  // The names come from a .pvd, so one with a folder part, such as ../x.vtm, is refused: what
  // passes here is a name directly in OUTDIR.
  if (path.has_parent_path() || (extension != ".vtm" && extension != ".vtr" && extension != ".vts")) return false;
  if (names.digits <= 0) return state == names.stem;  // one file set, as average writes
  const std::string prefix = names.stem + "_";
  // Demands at least one character after the prefix, as all_of would accept an empty rest. The
  // number of digits is left open because `digits` grows with the run: NAME_0012 and NAME_00012
  // both pass.
  if (state.size() <= prefix.size() || state.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(state.begin() + static_cast<std::ptrdiff_t>(prefix.size()), state.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool RealFolder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes `path` if it is a regular file (what an export writes), not a
// link or anything else put there since.
void RemoveWritten(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) RemoveFile(path);
}

}  // namespace

std::set<std::string> ListedStateFiles(const ExportNames& names) {
  std::set<std::string> files;
  for (const auto& [file, time] : CollectionEntries(names.CollectionFile()))
    if (StateFileName(names, file)) files.insert(file);
  return files;
}

void RemoveLeftBehind(const ExportNames& names, const std::set<std::string>& earlier, const std::set<std::string>& now) {
  const std::set<std::string> written(names.blockFiles.begin(), names.blockFiles.end());
  for (const std::string& file : earlier) {
    if (!StateFileName(names, file)) continue;
    if (now.count(file) == 0) RemoveWritten(names.outdir / file);
    const std::string state = fs::path(file).stem().string();
    const fs::path folder = names.outdir / state;
    // The blocks of a .vtm; a folder that is not one, or a link, is not ours.
    if (fs::path(file).extension() != ".vtm" || !RealFolder(folder)) continue;
    const bool kept = now.count(state + ".vtm") > 0;
    // For a kept state only blocks no longer written go: after an export with Walls, one without
    // them removes NAME_0001_Walls.vtu and leaves the rest. For a dropped state the files of all
    // the run's blocks go.
    for (const std::string& block : names.allBlockFiles)
      if (!kept || written.count(block) == 0) RemoveWritten(folder / (state + "_" + block + ".vtu"));
    // rmdir takes only an empty folder. Other files left in it (ENOTEMPTY or EEXIST, depending on
    // the system) or a folder already gone are no failure.
    if (!kept && ::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
      throw Failure(kBadInput, folder.string() + ": cannot remove: " + ErrnoText(errno));
  }
}

// Keeps a reference to `names`, which must outlive the guard.
UnlistedFilesGuard::UnlistedFilesGuard(const ExportNames& names, std::set<std::string> files, bool active)
    : names_(names), files_(std::move(files)), active_(active), exceptions_(std::uncaught_exceptions()) {}

UnlistedFilesGuard::~UnlistedFilesGuard() {
  // More uncaught exceptions than at construction means that one is leaving this scope: 0 then and
  // 1 now cleans up, 0 and 0 does nothing.
  if (!active_ || std::uncaught_exceptions() <= exceptions_) return;
  try {
    // The .pvd is read at this moment. Without one nothing is listed and all of `files_` is due
    // for removal; after an interrupted update the states that Interrupted listed stay.
    RemoveLeftBehind(names_, files_, ListedStateFiles(names_));
  } catch (...) {  // the export's own failure is the line to print
  }
}

}  // namespace mfixdb
