#pragma once
// The SPx files beside a restart file and the variables they hold.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "restart.h"

namespace mfix {

constexpr int kSpxFileCount = 11;
enum VariableKind : int32_t { kScalar = 1, kVector = 3 };

// ".SP1" .. ".SP9", ".SPA", ".SPB" for file numbers 1..11.
const char* SpxExtension(int fileNumber);
// The restart path without its last four characters, plus the extension.
std::string SpxFileName(const std::string& restartPath, int fileNumber);

// What the version line (the first record) of the SPx file `spxPath`, open
// as `fd`, says when it names another of a run's files: "SP2 = 02.00" in
// NAME.SP6 (SP2's bytes under SP6's name), "RES = 01.8" (a restart file).
// The line names the extension of its own file; the file is NAME plus
// SpxExtension(n). Returns the words for the file's one line (its version
// line "SP2 = 02.00" is that of a .SP2 file), or "" when the line names
// this file or none.
std::string ClaimedOtherFile(const std::string& spxPath, int fd);
// The same for the file's first bytes as read.
std::string ClaimedOtherFile(const std::string& spxPath, std::string_view firstBytes);

struct CatalogEntry {
  std::string name;
  int32_t kind;
};
// The entries file `fileNumber` holds for a restart header, in file order.
std::vector<CatalogEntry> EntriesOfFile(const RestartHeader& header, int fileNumber);
// How many there are, counted without listing them.
int64_t EntryCountOfFile(const RestartHeader& header, int fileNumber);

struct Catalog {
  std::vector<int32_t> spxPresent;  // 12 slots, 1 where file n opened (slot n-1)
  std::vector<std::string> variableNames;
  std::vector<int32_t> variableKinds;  // kScalar or kVector
  std::vector<int32_t> variableFiles;  // SPx file number 1..11

  size_t size() const { return variableNames.size(); }
};

// The entry called `name`, byte for byte (the last, should two share it),
// or -1.
int FindEntry(const Catalog& catalog, std::string_view name);
// A vector entry holds no array of its own: its x, y and z components are
// the three scalar entries of its file in front of it (U_g, V_g, W_g before
// Gas Velocity). Their positions, or false when `entry` is no vector entry
// or they are not there.
bool VectorComponents(const Catalog& catalog, int entry, int components[3]);

// Variables a file may list beyond the records of the larger of itself and
// the restart file.
constexpr int64_t kCatalogAllowance = 4096;

// Lists every variable of the SPx files that open, in file-number order. A
// name that is not a regular file (a named pipe, a device, a folder), or
// that is there but cannot be opened (a link to nothing, a loop of links,
// no permission), counts as absent, and so does a file given more variables
// than the larger of it and the restart file has records (plus
// kCatalogAllowance): the catalog stays bounded by the files. Each such
// file adds one line naming it (and the system's reason) to `problems`.
Catalog BuildVariableCatalog(const std::string& restartPath, const RestartHeader& header,
                             std::vector<std::string>* problems = nullptr);

// A run's SPx files, opened once, by file number 1..11 (slot 0 unused).
using SpxFiles = std::array<InputFile, kSpxFileCount + 1>;
// Opens every SPx file beside the restart file; one that is not a regular
// file, or is there but cannot be opened, adds its line to `problems` (as
// BuildVariableCatalog says it) and stays closed.
void OpenSpxFiles(const std::string& restartPath, SpxFiles& files, std::vector<std::string>* problems);
// BuildVariableCatalog over files opened already, for a restart file of
// `restartRecords` records.
Catalog BuildVariableCatalog(const std::string& restartPath, int64_t restartRecords, const RestartHeader& header,
                             const SpxFiles& files, std::vector<std::string>* problems);

}  // namespace mfix
