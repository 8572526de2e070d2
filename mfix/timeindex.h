#pragma once
// Where every variable's array lies, for every time state, in its SPx file.
//
// An SPx file: records 1 and 2 unused, record 3 holds A (1-based number of
// the first record not yet written) and B (records per time record), then
// time records of 1 + S*R records each: a header record whose first word is
// the time, then S arrays of R records, one per scalar of the file.
//
// The index keeps one time map per SPx file, never one per variable: every
// entry of a file shares its file's map, and an entry's byte offset is
// computed when it is asked for. Its size is bounded by the files' sizes
// (at most 11 maps of one value per time state), whatever the catalog holds.

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"
#include "restart.h"

namespace mfix {

// Marks a time state that an entry's file holds no time record for.
constexpr int64_t kNoOffset = -1;

struct TimeIndex {
  std::vector<int32_t> scalarsPerFile;  // by file number 0..11 (0 unused): S, arrays per time record
  std::vector<int32_t> indexInFile;     // per catalog entry: its array's place in a time record
  // By file number 0..11: the time records the file serves; 0 for an absent
  // or damaged file.
  std::vector<int32_t> timeRecordCounts;
  // By file number 0..11: for each time state, the 1-based time record of
  // that file serving it; 0 where none does.
  std::vector<std::vector<int32_t>> timeMaps;
  int timesFile = 0;          // file number the times were read from; 0 for none
  std::vector<double> times;  // one per time state, read once at open
  // The leading time states that every file with a time record holds a
  // record of its own for. Later states take some variables from an older
  // record: the last one a file has, while the simulator is still writing
  // the others, or a coarser file's last record once the run has ended.
  int32_t statesHeldByEveryFile = 0;
};

// Time records of one SPx file whose time records hold S arrays of R
// records, and the one line to report about it (empty for a sound file).
struct SpxFileCount {
  int32_t timeRecords = 0;
  std::string problem;
};

// (A - 4) / B complete time records, but never more than the file's size
// holds. A header whose B is not S*R + 1 describes other arrays than the
// restart file gives this file, and a version line that names another file
// (ClaimedOtherFile) is that file's bytes: either serves nothing. A file that holds fewer
// time records than its header declares is served as far as it goes, with
// a line giving both counts and its last time. A missing file gives 0 and
// no line.
SpxFileCount CountFileTimeRecords(const std::string& spxPath, int32_t scalars, int32_t recordsPerVariable);

void IndexScalarsPerFile(const Catalog& catalog, std::vector<int32_t>& scalarsPerFile,
                         std::vector<int32_t>& indexInFile);
// Counts of every file that holds catalog entries, by file number 0..11;
// each file's line, if any, is appended to `problems`.
std::vector<int32_t> CountTimeRecords(const std::string& restartPath, const Catalog& catalog,
                                      const std::vector<int32_t>& scalarsPerFile, int32_t recordsPerVariable,
                                      std::vector<std::string>* problems);
int32_t ComputeTimestepCount(const std::vector<int32_t>& timeRecordCounts);
// The file the times come from: the lowest-numbered one with the most time
// records; 0 when none holds a time record.
int FileForTimes(const std::vector<int32_t>& timeRecordCounts);

// The times of the first `count` time records of an SPx file. False, with a
// line in `problem`, when one cannot be read, is not finite or is the
// undefined marker.
bool ReadFileTimes(const std::string& spxPath, int32_t scalars, int32_t recordsPerVariable, int32_t count,
                   std::vector<double>& times, std::string* problem);
// Reads the run's times from the file FileForTimes chooses. A file whose
// times are damaged serves nothing (its count becomes 0, with its line) and
// the next file by the same rule gives them. Returns the file read, 0 for
// none (and no times).
int ReadRunTimes(const std::string& restartPath, const std::vector<int32_t>& scalarsPerFile,
                 int32_t recordsPerVariable, std::vector<int32_t>& timeRecordCounts, std::vector<double>& times,
                 std::vector<std::string>* problems);

// Time state t of a file with c records out of T: min(c, 1 + t / s) with
// s = T / c rounded half up; all zeros when c < 1.
std::vector<int32_t> BuildTimeMap(int32_t count, int32_t timestepCount);
// The leading time states whose record in that map is a record of their
// own rather than the file's last one held over: min(T, c * s).
int32_t HeldStates(int32_t count, int32_t timestepCount);
// The least HeldStates over the files with a time record; T when none has one.
int32_t StatesHeldByEveryFile(const std::vector<int32_t>& timeRecordCounts, int32_t timestepCount);
// One map per file number 0..11.
std::vector<std::vector<int32_t>> BuildTimeMaps(const std::vector<int32_t>& timeRecordCounts,
                                                int32_t timestepCount);

// Byte offset of array k of time record r (1-based) in a file with S arrays
// of R records: 512 * (4 + (S*R + 1) * (r - 1) + R * k); kNoOffset for r < 1.
int64_t ArrayOffset(int32_t record, int32_t scalars, int32_t indexInFile, int32_t recordsPerVariable);
// Offset of catalog entry `entry` at time state `state`: kNoOffset when its
// file serves no time record there or the entry or state does not exist.
int64_t RecordOffset(const Catalog& catalog, const TimeIndex& index, int entry, int state,
                     int32_t recordsPerVariable);

}  // namespace mfix
