#pragma once
// Where every variable's array lies, for every time state, in its SPx file.
//
// An SPx file: records 1 and 2 unused, record 3 holds A (1-based number of
// the first record not yet written) and B (records per time record), then
// time records of 1 + S*R records each: a header record whose first word is
// the time, then S arrays of R records, one per scalar of the file.
//
// Files may be saved at different intervals, cut short or started late: a
// file serves a time state from its record of the latest time at or before
// the state's time, and nothing before its first record.
//
// The index keeps one time map per SPx file, never one per variable: every
// entry of a file shares its file's map, and an entry's byte offset is
// computed when it is asked for. Its size is bounded by the files' sizes
// (at most 11 maps of one value per time state and 11 lists of one time per
// time record), whatever the catalog holds.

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
  // By file number 0..11: the time of each time record the file serves,
  // read once at open; empty for an absent or damaged file.
  std::vector<std::vector<double>> recordTimes;
  // By file number 0..11: for each time state, the 1-based time record of
  // that file serving it (its latest record at or before the state's time);
  // 0 where none does.
  std::vector<std::vector<int32_t>> timeMaps;
  int timesFile = 0;          // file number the times were read from; 0 for none
  std::vector<double> times;  // one per time state: recordTimes[timesFile]
  // The leading time states that every file with a time record has reached:
  // each holds a record at or after the state's time. Later states take
  // some variables from an older record the simulator has not yet followed
  // with the one of that time.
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
// The same for the file opened already (its version line and header in one
// read).
SpxFileCount CountFileTimeRecords(const std::string& spxPath, const InputFile& file, int32_t scalars,
                                  int32_t recordsPerVariable);

void IndexScalarsPerFile(const Catalog& catalog, std::vector<int32_t>& scalarsPerFile,
                         std::vector<int32_t>& indexInFile);
// Counts of every file that holds catalog entries, by file number 0..11;
// each file's line, if any, is appended to `problems`.
std::vector<int32_t> CountTimeRecords(const std::string& restartPath, const Catalog& catalog,
                                      const std::vector<int32_t>& scalarsPerFile, int32_t recordsPerVariable,
                                      std::vector<std::string>* problems);
std::vector<int32_t> CountTimeRecords(const std::string& restartPath, const Catalog& catalog, const SpxFiles& files,
                                      const std::vector<int32_t>& scalarsPerFile, int32_t recordsPerVariable,
                                      std::vector<std::string>* problems);
int32_t ComputeTimestepCount(const std::vector<int32_t>& timeRecordCounts);
// The file the times come from: the lowest-numbered one with the most time
// records; 0 when none holds a time record.
int FileForTimes(const std::vector<int32_t>& timeRecordCounts);

// The times of the first `count` time records of an SPx file, appended to
// `times`: the header words of the time records that lie within 1 MiB of
// one another in one read, the others one read each. False, with a line in
// `problem`, when one cannot be read, is not finite, is the undefined marker
// or comes before the time of the record in front of it.
bool ReadFileTimes(const std::string& spxPath, int32_t scalars, int32_t recordsPerVariable, int32_t count,
                   std::vector<double>& times, std::string* problem);
bool ReadFileTimes(const std::string& spxPath, const InputFile& file, int32_t scalars, int32_t recordsPerVariable,
                   int32_t count, std::vector<double>& times, std::string* problem);
// Reads the times of every file with a time record into `recordTimes` (by
// file number). A file whose times are damaged serves nothing: its count
// becomes 0 and its line goes to `problems`. The run's times are those of
// the file FileForTimes then chooses; returns it, 0 for none (and no times).
int ReadRunTimes(const std::string& restartPath, const std::vector<int32_t>& scalarsPerFile,
                 int32_t recordsPerVariable, std::vector<int32_t>& timeRecordCounts,
                 std::vector<std::vector<double>>& recordTimes, std::vector<double>& times,
                 std::vector<std::string>* problems);
int ReadRunTimes(const std::string& restartPath, const SpxFiles& files, const std::vector<int32_t>& scalarsPerFile,
                 int32_t recordsPerVariable, std::vector<int32_t>& timeRecordCounts,
                 std::vector<std::vector<double>>& recordTimes, std::vector<double>& times,
                 std::vector<std::string>* problems);

// Whether time a lies at or before time b. The files store their times as
// float32 of one clock, so times within a relative 1e-6 are the same.
bool AtOrBefore(double a, double b);

// For each state time, the 1-based record of the latest time at or before
// it among a file's (ordered) record times; 0 for a state before the first.
// A file saved at exactly the state times serves state t from record t + 1.
std::vector<int32_t> BuildTimeMap(const std::vector<double>& recordTimes, const std::vector<double>& stateTimes);
// One map per file number 0..11.
std::vector<std::vector<int32_t>> BuildTimeMaps(const std::vector<std::vector<double>>& recordTimes,
                                                const std::vector<double>& stateTimes);
// The leading states whose time every file with a time record has reached
// (its last record at or after the state's time); all when none has one.
int32_t StatesHeldByEveryFile(const std::vector<std::vector<double>>& recordTimes,
                              const std::vector<double>& stateTimes);
// One line for each file whose first record comes after the first time
// states: its variables are undefined there.
std::vector<std::string> LateStartLines(const std::string& restartPath, const TimeIndex& index);

// Byte offset of array k of time record r (1-based) in a file with S arrays
// of R records: 512 * (4 + (S*R + 1) * (r - 1) + R * k); kNoOffset for r < 1.
int64_t ArrayOffset(int32_t record, int32_t scalars, int32_t indexInFile, int32_t recordsPerVariable);
// Offset of catalog entry `entry` at time state `state`: kNoOffset when its
// file serves no time record there or the entry or state does not exist.
int64_t RecordOffset(const Catalog& catalog, const TimeIndex& index, int entry, int state,
                     int32_t recordsPerVariable);

}  // namespace mfix
