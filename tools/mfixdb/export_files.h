#pragma once
// The names of an export's files, and the two small XML files that tie them
// together, written by hand: a .vtm per time state listing its blocks, and
// the .pvd listing the time states with their times.

#include <filesystem>
#include <string>
#include <vector>

#include "outfiles.h"
#include "run.h"

namespace mfixdb {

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

// NAME_0000.vtm: the blocks of time state `index`. Throws Failure.
void WriteMultiBlock(const StagingFolder& staging, const ExportNames& names, int index);

// NAME.pvd: the file NAME_0000`extension` of each of `indices` at its
// time. Throws Failure.
void WriteCollection(const StagingFolder& staging, const ExportNames& names, const std::vector<int>& indices,
                     const std::vector<double>& times, const std::string& extension = ".vtm");

}  // namespace mfixdb
