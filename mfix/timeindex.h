#pragma once
// Where every variable's array lies, for every time state, in its SPx file.
//
// An SPx file: records 1 and 2 unused, record 3 holds A (1-based number of
// the first record not yet written) and B (records per time record), then
// time records of 1 + S*R records each: a header record whose first word is
// the time, then S arrays of R records, one per scalar of the file.

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"
#include "restart.h"

namespace mfix {

// Marks an entry with no time record to serve a time state.
constexpr int64_t kNoOffset = -1;

struct TimeIndex {
  std::vector<int32_t> timeRecordCounts;  // per catalog entry
  int32_t timestepCount = 0;
  std::vector<std::vector<int32_t>> timeMaps;  // entry x state: 1-based time record, 0 for none
  std::vector<int32_t> scalarsPerFile;         // slots 0..11, slot 0 unused
  std::vector<int32_t> indexInFile;            // per entry: array position in a time record
  std::vector<std::vector<int64_t>> recordOffsets;  // entry x state: byte offset or kNoOffset
};

// Complete time records of one SPx file with S scalars of R records each:
// (A - 4) / B, but never more than the file's size holds; 0 for a file too
// short for its header words or with B <= 0.
int32_t CountFileTimeRecords(const std::string& spxPath, int32_t scalars, int32_t recordsPerVariable);

std::vector<int32_t> CountTimeRecords(const std::string& restartPath, const RestartHeader& header,
                                      const Catalog& catalog, const std::vector<int32_t>& scalarsPerFile);
int32_t ComputeTimestepCount(const std::vector<int32_t>& timeRecordCounts);
// Time state t of an entry with c records out of T: min(c, 1 + t / s) with
// s = T / c rounded half up; all zeros when c < 1.
std::vector<std::vector<int32_t>> BuildTimeMaps(const std::vector<int32_t>& timeRecordCounts,
                                                int32_t timestepCount);
void IndexScalarsPerFile(const Catalog& catalog, std::vector<int32_t>& scalarsPerFile,
                         std::vector<int32_t>& indexInFile);
std::vector<std::vector<int64_t>> ComputeRecordOffsets(const Catalog& catalog, const TimeIndex& index,
                                                       int32_t recordsPerVariable);

// Runs the stages above in order.
TimeIndex BuildTimeIndex(const std::string& restartPath, const RestartHeader& header,
                         const Catalog& catalog);

// The entry whose file gives the times: the first with the largest count.
int FileForTimes(const Catalog& catalog, const TimeIndex& index);
// Appends the time of every time state. Returns false (with a message) if
// the file could not be read; times that could not be read are not appended.
bool ReadTimeValues(const std::string& restartPath, const Catalog& catalog, const TimeIndex& index,
                    int32_t recordsPerVariable, std::vector<double>& times, std::string* message);

}  // namespace mfix
