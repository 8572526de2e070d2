#pragma once
// The names of an export's files, and the two small XML files that tie them
// together, written by hand: a .vtm per time state listing its blocks, and
// the .pvd listing the time states with their times and, in a comment, the
// options the export was written with (what --update checks). After a new
// .pvd is in place, the state files the earlier one listed and the new one
// does not are removed.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "outfiles.h"
#include "run.h"

namespace mfixdb {

// `text` escaped for a double-quoted XML attribute.
std::string XmlAttribute(std::string_view text);

// The block the plug-in gives every wall cell: all NaN, it hides the rest
// of a 3-D run in ParaView, so exports leave it out unless asked.
inline constexpr std::string_view kWallsBlock = "Walls";

struct ExportNames {
  // OUTDIR, the run's stem, the digits of a state number, and the blocks
  // written: every block of the run, or all but Walls unless `walls`.
  ExportNames(std::filesystem::path outdir, const Run& run, bool walls = true);

  std::filesystem::path outdir;
  std::string stem;
  int digits = 4;  // 0: one file set, NAME.vtm, without a number
  // Per block written:
  std::vector<size_t> blocks;           // its index among the run's blocks
  std::vector<std::string> blockNames;  // as the plug-in names it
  std::vector<std::string> blockFiles;  // safe for file names, distinct
  // The file name part of every block of the run, written or not.
  std::vector<std::string> allBlockFiles;
  bool wallsLeftOut = false;  // the run has a Walls block, not written

  std::string StateName(int index) const;                // NAME_0000
  std::string BlockRelative(int index, size_t b) const;  // NAME_0000/NAME_0000_Fluid.vtu
  std::filesystem::path StateFolder(int index) const { return outdir / StateName(index); }
  std::filesystem::path BlockFile(int index, size_t b) const { return outdir / BlockRelative(index, b); }
  std::filesystem::path MultiBlockFile(int index) const { return outdir / (StateName(index) + ".vtm"); }
  std::filesystem::path CollectionFile() const { return outdir / (stem + ".pvd"); }
};

// The text of NAME_0000.vtm: the blocks of time state `index`.
std::string MultiBlockText(const ExportNames& names, int index);

// NAME_0000.vtm: the blocks of time state `index`. Throws Failure.
void WriteMultiBlock(const StagingFolder& staging, const ExportNames& names, int index);

// What an export was asked to write, as its .pvd records it: the grid,
// the variables (their names in catalog order), the time states as
// "FIRST:LAST" (LAST empty: to the end, as the run grows), the compression
// and whether Walls are written or shown.
struct ExportRecord {
  std::string grid;
  std::vector<std::string> variables;
  std::string times;
  std::string compress;
  bool walls = false;
  bool cellInfo = false;  // structured: I, J, K, CellVolume and Region written
  bool pointData = false;  // structured: the variables at the points too

  // The .pvd's comment line, and the record a .pvd's text holds (none when
  // it holds none or none that reads).
  std::string Comment() const;
  static std::optional<ExportRecord> FromCollection(const std::string& text);
};

// For `export --update`: refuses (Failure(kBadUsage), one line naming what
// differs) when OUTDIR's .pvd records other options than `asked`. A .pvd
// without a record (written before exports kept one) is updated as if it
// had been written with `asked`, with one line on standard error saying so
// when `say`. `allVariables` is the run's catalog, to name "every
// variable". No .pvd: nothing to check.
void CheckUpdate(const ExportNames& names, const ExportRecord& asked, const std::vector<std::string>& allVariables,
                 bool say);

// NAME.pvd: the file NAME_0000`extension` of each of `indices` at its
// time, and `record` (`kind` kStopRecord: also after a stop signal). Throws
// Failure.
void WriteCollection(const StagingFolder& staging, const ExportNames& names, const std::vector<int>& indices,
                     const std::vector<double>& times, const ExportRecord& record,
                     const std::string& extension = ".vtm", OutputKind kind = OutputKind::kMade);

// The state files (NAME_0000.vtm, .vtr, .vts) that OUTDIR's .pvd lists:
// read before an export replaces it. Only names an export of this run
// writes count.
std::set<std::string> ListedStateFiles(const ExportNames& names);

// Once the new .pvd lists `now` (its state files): removes what an earlier
// export wrote that it does not list. Of every state file in `earlier` not
// in `now`, the file; of every state folder NAME_0000/ of `earlier`, the
// block files NAME_0000_<block>.vtu of the run's blocks that the state's
// .vtm in `now` does not name, then the folder if that leaves it empty.
// Only regular files are removed: nothing else, no link, nor through one.
// Throws Failure.
void RemoveLeftBehind(const ExportNames& names, const std::set<std::string>& earlier,
                      const std::set<std::string>& now);

// While an export writes: should it end by a failure or an interruption
// (an exception leaving the scope), removes the state files in `files` (what
// it was to write, and what the earlier .pvd listed) that OUTDIR's .pvd does
// not list by then, as RemoveLeftBehind does, so that complete but unlisted
// files keep no space from the next try. Inactive (under mpirun, where
// other ranks may still be writing) it does nothing. Never throws.
class UnlistedFilesGuard {
 public:
  UnlistedFilesGuard(const ExportNames& names, std::set<std::string> files, bool active);
  ~UnlistedFilesGuard();
  UnlistedFilesGuard(const UnlistedFilesGuard&) = delete;
  UnlistedFilesGuard& operator=(const UnlistedFilesGuard&) = delete;

 private:
  const ExportNames& names_;
  std::set<std::string> files_;
  bool active_;
  int exceptions_;
};

// A time as the .pvd gives it.
std::string TimeAttribute(double time);

// For `export --update`: whether OUTDIR holds each of the time states
// `indices` complete, in the files NAME_0000`extension` of an export.
// A state is complete when the .pvd there lists its file at its time in
// `times` (a simulator restarted from an earlier time writes a state
// anew, at another time) and that file is there under its final name; a
// .vtm must also be the one this export writes, and every .vtu it names
// must be there. A missing or unreadable .pvd holds nothing.
std::vector<bool> CompleteStates(const ExportNames& names, const std::vector<int>& indices,
                                 const std::vector<double>& times, const std::string& extension);

// The Failure an interrupted export ends with. An update first writes the
// .pvd of the states complete so far (`complete`, per slot of `plan`).
struct StatePlan;
Failure Interrupted(const StagingFolder& staging, const ExportNames& names, const StatePlan& plan,
                    const std::vector<bool>& complete, const ExportRecord& record, const std::string& extension,
                    bool update, int64_t done, const std::string& runPath);

// ", N already there" for an update's summary line; empty otherwise.
std::string UpdateNote(bool update, size_t kept);

// "; Walls left out, --show-walls writes them" for a summary line when
// `names` leaves Walls out; empty otherwise.
std::string WallsNote(const ExportNames& names);

}  // namespace mfixdb
