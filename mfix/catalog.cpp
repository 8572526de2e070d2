/*
 * Turns a restart header and the SPx files beside the restart path into a flat list of variables.
 * File names are derived from the path, each file is opened, and the header alone decides which
 * entries an opened file gets; no SPx data is read for this. The entries go into parallel vectors
 * in file-number order, and the lookups by name and by vector component work on positions in that
 * list. Apart from this, the first bytes of an SPx file can be checked for a version line that
 * belongs to another file of the run.
 */
#include "catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "records.h"

namespace mfix {

const char* SpxExtension(int fileNumber) {
  static const char* const kExtensions[kSpxFileCount] = {".SP1", ".SP2", ".SP3", ".SP4", ".SP5", ".SP6",
                                                         ".SP7", ".SP8", ".SP9", ".SPA", ".SPB"};
  // File numbers count from 1, the table from 0. A number out of range gives an empty string, not
  // null, so callers can append the result or compare with it directly.
  if (fileNumber < 1 || fileNumber > kSpxFileCount) return "";
  return kExtensions[fileNumber - 1];
}

std::string SpxFileName(const std::string& restartPath, int fileNumber) {
  // The restart file's extension is assumed to be four characters long.
  size_t keep = restartPath.size() >= 4 ? restartPath.size() - 4 : 0;
  // "RUN.RES" with file 10 becomes "RUN" + ".SPA". A path shorter than four characters leaves just
  // the extension.
  return restartPath.substr(0, keep) + SpxExtension(fileNumber);
}

// Order matters twice: it is the file order, and each vector must directly follow its own x, y and
// z scalars, because VectorComponents finds them by stepping back three positions. A change to a
// case here needs the same change in EntryCountOfFile.
std::vector<CatalogEntry> EntriesOfFile(const RestartHeader& h, int fileNumber) {
  std::vector<CatalogEntry> out;
  auto scalar = [&out](std::string name) { out.push_back({std::move(name), kScalar}); };
  auto vector = [&out](std::string name) { out.push_back({std::move(name), kVector}); };
  const int32_t phases = h.solidsPhaseCount;
  // Index 0 is the gas, 1 and up are the solids phases. A phase beyond the end of the header's
  // list has no species, so a short list is not read past its end.
  auto species = [&h](int32_t phase) {
    return phase < static_cast<int32_t>(h.speciesCounts.size()) ? h.speciesCounts[phase] : 0;
  };
  auto num = [](int32_t n) { return std::to_string(n); };

  switch (fileNumber) {
    case 1:
      scalar("EP_g");
      break;
    case 2:
      scalar("P_g");
      scalar("P_star");
      break;
    case 3:
      scalar("U_g");
      scalar("V_g");
      scalar("W_g");
      vector("Gas Velocity");
      break;
    case 4:
      for (int32_t m = 1; m <= phases; ++m) {
        scalar("U_s_" + num(m));
        scalar("V_s_" + num(m));
        scalar("W_s_" + num(m));
        vector("Solids_Velocity_" + num(m));
      }
      break;
    case 5:
      for (int32_t m = 1; m <= phases; ++m) scalar("ROP_s_" + num(m));
      break;
    case 6:
      scalar("T_g");
      // Up to version 1.15 the file always holds two solids temperatures.
      if (!VersionAbove(h.versionNumber, "1.15")) {
        scalar("T_s_1");
        // With fewer than two phases the second temperature still takes up its place in the file,
        // so it is listed under a name that marks it as unused.
        scalar(phases >= 2 ? "T_s_2" : "T_s_2_not_used");
      } else {
        for (int32_t m = 1; m <= phases; ++m) scalar("T_s_" + num(m));
      }
      break;
    case 7:
      for (int32_t n = 1; n <= species(0); ++n) scalar("X_g_" + num(n));
      for (int32_t m = 1; m <= phases; ++m)
        for (int32_t n = 1; n <= species(m); ++n) scalar("X_s_" + num(m) + "_" + num(n));
      break;
    case 8:
      for (int32_t m = 1; m <= phases; ++m) scalar("Theta_m_" + num(m));
      break;
    case 9:
      for (int32_t n = 1; n <= h.scalarCount; ++n) scalar("Scalar_" + num(n));
      break;
    case 10:
      for (int32_t n = 1; n <= h.reactionRateCount; ++n) scalar("RRates_" + num(n));
      break;
    case 11:
      if (h.turbulenceOn) {
        scalar("k_turb_g");
        scalar("e_turb_g");
      }
      break;
    default:
      break;
  }
  return out;
}

// Has to agree with the length of EntriesOfFile, as BuildVariableCatalog relies on it to refuse a
// file before any names are built. Negative header counts become 0 here, matching the loops there,
// which then do not run.
int64_t EntryCountOfFile(const RestartHeader& h, int fileNumber) {
  const int64_t phases = std::max(h.solidsPhaseCount, 0);
  auto species = [&h](int64_t phase) {
    return phase < static_cast<int64_t>(h.speciesCounts.size()) ? std::max<int64_t>(h.speciesCounts[phase], 0) : 0;
  };
  switch (fileNumber) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 4 * phases;
    case 5:
    case 8:
      return phases;
    case 6:
      return static_cast<int64_t>(EntriesOfFile(h, 6).size());  // at most one per phase
    case 7: {
      int64_t n = 0;
      // Starts at 0 to include the gas: species counts {3, 2} with one solids phase give 3 + 2 =
      // 5.
      for (int64_t m = 0; m <= phases; ++m) n += species(m);
      return n;
    }
    case 9:
      return std::max(h.scalarCount, 0);
    case 10:
      return std::max(h.reactionRateCount, 0);
    case 11:
      return h.turbulenceOn ? 2 : 0;
    default:
      return 0;
  }
}

int FindEntry(const Catalog& catalog, std::string_view name) {
  // Runs backwards so that the last of several equal names wins; the test comes before the
  // decrement, so the unsigned index ends cleanly at 0 and an empty catalog gives -1.
  for (size_t i = catalog.size(); i-- > 0;)
    if (catalog.variableNames[i] == name) return static_cast<int>(i);
  return -1;
}

bool VectorComponents(const Catalog& catalog, int entry, int components[3]) {
  // Requiring at least 3 rejects negative positions such as FindEntry's -1 and keeps entry - 3
  // from going below 0.
  if (entry < 3 || static_cast<size_t>(entry) >= catalog.size() || catalog.variableKinds[entry] != kVector)
    return false;
  for (int c = 0; c < 3; ++c) {
    const int p = entry - 3 + c;
    // With files 1 to 3 open, Gas Velocity is entry 6 and yields 3, 4, 5. On false, `components`
    // may already be partly overwritten.
    if (catalog.variableKinds[p] != kScalar || catalog.variableFiles[p] != catalog.variableFiles[entry]) return false;
    components[c] = p;
  }
  return true;
}

std::string ClaimedOtherFile(const std::string& spxPath, int fd) {
  char text[64] = {};
  const int64_t got = ReadAt(fd, text, sizeof text - 1, 0);
  // An empty file or a failed read makes no claim.
  if (got <= 0) return "";
  return ClaimedOtherFile(spxPath, std::string_view(text, static_cast<size_t>(got)));
}

std::string ClaimedOtherFile(const std::string& spxPath, std::string_view firstBytes) {
  // The same 63 bytes the descriptor overload reads, so both forms judge the same text.
  const std::string line(firstBytes.substr(0, 63));
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  const size_t end = line.find_first_of(" =", start);
  std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool known = word == "RES";
  // The + 1 skips the extension's dot, as the version line writes "SP2" and not ".SP2".
  for (int n = 1; n <= kSpxFileCount && !known; ++n) known = word == SpxExtension(n) + 1;
  const std::string own = spxPath.size() >= 4 ? spxPath.substr(spxPath.size() - 4) : "";
  if (!known || "." + word == own) return "";
  // The line as it stands, up to its trailing blanks; what does not print shows as '?'.
  std::string shown = line.substr(start);
  // The explicit length 2 puts the NUL into the set of trimmed characters. Trimming has to come
  // before the replacement below, or NUL padding would show up as a row of '?'.
  shown.erase(std::min(shown.find_last_not_of(std::string(" \0", 2)) + 1, shown.size()));
  for (char& c : shown)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  return "its version line \"" + shown + "\" is that of a ." + word + " file";
}

void OpenSpxFiles(const std::string& restartPath, SpxFiles& files, std::vector<std::string>* problems) {
  for (int n = 1; n <= kSpxFileCount; ++n) {
    const std::string path = SpxFileName(restartPath, n);
    InputFile& file = files[n];
    file.Open(path);
    if (file.Status() == OpenStatus::NotRegularFile && problems != nullptr)
      problems->push_back(path + ": " + OpenProblem(file.Status()) + "; its variables are left out");
    // A name that is there (if only as a link) but does not open: not the
    // silence of a file the run does not have.
    struct stat st {};
    // ENOENT alone is also what a plainly missing file gives. lstat looks at the name itself
    // without following it, so its success together with ENOENT means a link whose target is
    // missing.
    if (file.Status() == OpenStatus::CannotOpen && problems != nullptr &&
        (file.Error() != ENOENT || ::lstat(path.c_str(), &st) == 0))
      problems->push_back(path + ": cannot open: " + ErrorText(file.Error()) +
                          (file.Error() == ENOENT ? " (a link to nothing)" : "") + "; its variables are left out");
  }
}

Catalog BuildVariableCatalog(const std::string& restartPath, const RestartHeader& header,
                             std::vector<std::string>* problems) {
  SpxFiles files;
  OpenSpxFiles(restartPath, files, problems);
  return BuildVariableCatalog(restartPath, InputFile(restartPath).SizeBytes() / kRecordBytes, header, files, problems);
}

Catalog BuildVariableCatalog(const std::string& restartPath, int64_t restartRecords, const RestartHeader& header,
                             const SpxFiles& files, std::vector<std::string>* problems) {
  Catalog catalog;
  catalog.spxPresent.assign(12, 0);
  for (int n = 1; n <= kSpxFileCount; ++n) {
    const std::string path = SpxFileName(restartPath, n);
    const InputFile& file = files[n];
    if (!file.IsOpen()) continue;
    // Set before the count is checked: the slot says that the file opened, and stays 1 even if its
    // variables are left out below.
    catalog.spxPresent[n - 1] = 1;
    const int64_t count = EntryCountOfFile(header, n);
    // Each variable takes at least one record of a time record, and real
    // restart files spend records on every species and phase: a file
    // listing far more variables than either file has records describes no
    // run, and listing them would make the catalog outgrow the files.
    const int64_t fileRecords = file.SizeBytes() / kRecordBytes;
    // With 100 records in this file and 50 in the restart file the limit is 100 + 4096 = 4196:
    // that many variables are still listed, 4197 are refused.
    if (count > std::max(fileRecords, restartRecords) + kCatalogAllowance) {
      if (problems != nullptr)
        problems->push_back(path + ": the restart file gives it " + std::to_string(count) +
                            " variables, more than this file (" + std::to_string(fileRecords) +
                            " records) or the restart file (" + std::to_string(restartRecords) +
                            " records) can describe; its variables are left out");
      continue;
    }
    for (auto& entry : EntriesOfFile(header, n)) {
      // The three vectors share one index, so every entry must be added to all of them.
      catalog.variableNames.push_back(std::move(entry.name));
      catalog.variableKinds.push_back(entry.kind);
      catalog.variableFiles.push_back(n);
    }
  }
  return catalog;
}

}  // namespace mfix
