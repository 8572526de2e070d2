#pragma once
// The names of an export's files, and the two small XML files that tie them
// together, written by hand: a .vtm per time state listing its blocks, and
// the .pvd listing the time states with their times.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "outfiles.h"
#include "run.h"

namespace mfixdb {

// `text` escaped for a double-quoted XML attribute.
std::string XmlAttribute(std::string_view text);

struct ExportNames {
  // OUTDIR, the run's stem, the digits of a state number, and the blocks.
  ExportNames(std::filesystem::path outdir, const Run& run);

  std::filesystem::path outdir;
  std::string stem;
  int digits = 4;  // 0: one file set, NAME.vtm, without a number
  std::vector<std::string> blockNames;  // as the plug-in names them
  std::vector<std::string> blockFiles;  // safe for file names, distinct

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

// NAME.pvd: the file NAME_0000`extension` of each of `indices` at its
// time (`kind` kStopRecord: also after a stop signal). Throws Failure.
void WriteCollection(const StagingFolder& staging, const ExportNames& names, const std::vector<int>& indices,
                     const std::vector<double>& times, const std::string& extension = ".vtm",
                     OutputKind kind = OutputKind::kMade);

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
                    const std::vector<bool>& complete, const std::string& extension, bool update, int64_t done,
                    const std::string& runPath);

// ", N already there" for an update's summary line; empty otherwise.
std::string UpdateNote(bool update, size_t kept);

}  // namespace mfixdb
