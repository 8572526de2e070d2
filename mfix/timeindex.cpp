/*
 * Works out where each variable's array for a given time state lies in the SPx files. The number
 * of scalars per file fixes the length of a time record and so every offset, hence
 * IndexScalarsPerFile comes first; CountTimeRecords then finds how many records are usable, and
 * ReadRunTimes reads and checks their times and takes one file's times as the run's states.
 * BuildTimeMaps lines every file up with those states, and RecordOffset follows entry, file, map
 * and record number to a byte. The per-file vectors are indexed by file number, with slot 0
 * standing for no file, and record numbers start at 1, with 0 meaning no record yet.
 */
#include "timeindex.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "records.h"

namespace mfix {

namespace {

// The value a simulation stores for a quantity it never set.
constexpr float kUndefinedMarker = static_cast<float>(9.87654321e31);

// Records of one time record: the header record and S arrays of R records.
int64_t TimeRecordLength(int64_t scalars, int64_t recordsPerVariable) {
  // The parameters are 64-bit so that the product cannot overflow where callers hold 32-bit
  // counts. Two scalars of 5 records each give 2 * 5 + 1 = 11.
  return scalars * recordsPerVariable + 1;
}

// Byte of the time of time record r (1-based).
int64_t TimeOffset(int64_t record, int64_t scalars, int64_t recordsPerVariable) {
  // Three header records precede the first time record. With 11 records per time record, record 2
  // starts 3 + 11 = 14 records into the file.
  return kRecordBytes * (3 + TimeRecordLength(scalars, recordsPerVariable) * (record - 1));
}

// Leaves `time` untouched when fewer than 4 bytes can be read.
bool ReadTime(const InputFile& in, int64_t offset, float& time) {
  unsigned char word[4];
  if (ReadAt(in.fd(), word, 4, offset) != 4) return false;
  DecodeReal32(word, &time, 1);
  return true;
}

// %g keeps six significant digits, so two times that differ by less can read the same in a
// message.
std::string TimeText(float t) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(t));
  return text;
}

}  // namespace

// The temporary InputFile lives until the call returns, so the file is open just for this count.
SpxFileCount CountFileTimeRecords(const std::string& spxPath, int32_t scalars, int32_t recordsPerVariable) {
  return CountFileTimeRecords(spxPath, InputFile(spxPath), scalars, recordsPerVariable);
}

// The checks run from the most telling message to the least, and each stops the count. A problem
// does not imply a count of zero: a file shorter than its header declares still yields its whole
// records along with the message.
SpxFileCount CountFileTimeRecords(const std::string& spxPath, const InputFile& file, int32_t scalars,
                                  int32_t recordsPerVariable) {
  SpxFileCount result;
  if (!file.IsOpen()) {
    // A missing file says nothing; a pipe or a device has had its line from
    // the catalog.
    return result;
  }
  // The version line (record 1) and the header words (record 3) in one read.
  unsigned char head[2 * kRecordBytes + 8];
  const int64_t got = ReadAt(file.fd(), head, sizeof head, 0);
  // Tested before the length check, so that a short file of another kind is named as such rather
  // than called too short. Only the bytes that were really read, at most 63, are looked at.
  if (got > 0) {
    const auto text = std::string_view(reinterpret_cast<const char*>(head), static_cast<size_t>(std::min<int64_t>(got, 63)));
    if (const std::string claim = ClaimedOtherFile(spxPath, text); !claim.empty()) {
      result.problem = spxPath + ": " + claim + "; its variables are left undefined";
      return result;
    }
  }
  const unsigned char* words = head + 2 * kRecordBytes;
  if (got != static_cast<int64_t>(sizeof head)) {
    result.problem = spxPath + ": too short for its header (" + std::to_string(file.SizeBytes()) +
                     " bytes); its variables are left undefined";
    return result;
  }
  int32_t ab[2];
  DecodeInt32(words, ab, 2);
  const int64_t nextRecord = ab[0];
  const int64_t recordsPerTime = ab[1];
  const int64_t expected = TimeRecordLength(scalars, recordsPerVariable);
  // The header must agree with the restart file, because the offsets are computed from the restart
  // file's numbers alone; with another record length they would land inside the wrong array.
  if (recordsPerTime != expected) {
    result.problem = spxPath + ": its header gives " + std::to_string(recordsPerTime) +
                     " records per time record, the restart file gives it " + std::to_string(expected) + " (" +
                     std::to_string(scalars) + (scalars == 1 ? " array of " : " arrays of ") +
                     std::to_string(recordsPerVariable) + " records and the time); its variables are left undefined";
    return result;
  }
  // The next record to write is numbered from 1, so a file with its header and no time records
  // gives 4, which is accepted and counts as zero.
  if (nextRecord < 4) {
    result.problem = spxPath + ": its header gives " + std::to_string(nextRecord) +
                     " as the next record to write, inside the header; its variables are left undefined";
    return result;
  }
  // With 11 records per time record, a next record of 26 means (26 - 4) / 11 = 2 time records. If
  // the file is only 20 records long, (20 - 3) / 11 = 1 is present, and the smaller number wins.
  const int64_t declared = (nextRecord - 4) / recordsPerTime;
  // Only the time records that lie whole in the file count.
  const int64_t afterHeader = file.SizeBytes() / kRecordBytes - 3;
  const int64_t present = afterHeader > 0 ? afterHeader / expected : 0;
  // The INT32_MAX term keeps the cast below in range. Whole records beyond those declared are left
  // out without a message.
  const int64_t count = std::min<int64_t>({declared, present, INT32_MAX});
  result.timeRecords = static_cast<int32_t>(count);
  if (present < declared) {
    result.problem = spxPath + ": holds " + std::to_string(present) + " complete time records of the " +
                     std::to_string(declared) + " its header declares";
    float last = 0.0f;
    if (count > 0 && ReadTime(file, TimeOffset(count, scalars, recordsPerVariable), last))
      result.problem += "; the last is at t = " + TimeText(last);
  }
  return result;
}

// An entry's index is its place among the scalars of the same file, in catalog order, so that
// order must match the order of the arrays in the file. Scalars in files 3, 3 and 5 get indices 0,
// 1 and 0. Skipped entries keep 0 too, so the index alone does not tell them from a file's first
// scalar.
void IndexScalarsPerFile(const Catalog& catalog, std::vector<int32_t>& scalarsPerFile,
                         std::vector<int32_t>& indexInFile) {
  scalarsPerFile.assign(kSpxFileCount + 1, 0);
  indexInFile.assign(catalog.size(), 0);
  for (size_t j = 0; j < catalog.size(); ++j) {
    const int32_t file = catalog.variableFiles[j];
    if (catalog.variableKinds[j] != kScalar || file < 1 || file > kSpxFileCount) continue;
    indexInFile[j] = scalarsPerFile[file]++;
  }
}

// Opens only the files that the catalog names; the overload below skips the same others, so their
// unopened slots are never asked for.
std::vector<int32_t> CountTimeRecords(const std::string& restartPath, const Catalog& catalog,
                                      const std::vector<int32_t>& scalarsPerFile, int32_t recordsPerVariable,
                                      std::vector<std::string>* problems) {
  SpxFiles files;
  for (int n = 1; n <= kSpxFileCount; ++n)
    if (std::find(catalog.variableFiles.begin(), catalog.variableFiles.end(), n) != catalog.variableFiles.end())
      files[n].Open(SpxFileName(restartPath, n));
  return CountTimeRecords(restartPath, catalog, files, scalarsPerFile, recordsPerVariable, problems);
}

std::vector<int32_t> CountTimeRecords(const std::string& restartPath, const Catalog& catalog, const SpxFiles& files,
                                      const std::vector<int32_t>& scalarsPerFile, int32_t recordsPerVariable,
                                      std::vector<std::string>* problems) {
  std::vector<int32_t> counts(kSpxFileCount + 1, 0);
  for (int n = 1; n <= kSpxFileCount; ++n) {
    // A file no variable lives in keeps a count of 0 and causes no message.
    if (std::find(catalog.variableFiles.begin(), catalog.variableFiles.end(), n) == catalog.variableFiles.end())
      continue;
    SpxFileCount file = CountFileTimeRecords(SpxFileName(restartPath, n), files[n], scalarsPerFile[n], recordsPerVariable);
    counts[n] = file.timeRecords;
    if (!file.problem.empty() && problems != nullptr) problems->push_back(std::move(file.problem));
  }
  return counts;
}

int32_t ComputeTimestepCount(const std::vector<int32_t>& timeRecordCounts) {
  int32_t t = 0;
  for (int32_t c : timeRecordCounts) t = std::max(t, c);
  return t;
}

// Picks the file with the most time records. The comparison is strict, so a tie goes to the lower
// file number: counts {0, 3, 5, 5} give 2. Returns 0 when no file has a record.
int FileForTimes(const std::vector<int32_t>& timeRecordCounts) {
  int32_t best = 0;
  int chosen = 0;
  for (size_t n = 1; n < timeRecordCounts.size(); ++n) {
    if (timeRecordCounts[n] > best) {
      best = timeRecordCounts[n];
      chosen = static_cast<int>(n);
    }
  }
  return chosen;
}

bool ReadFileTimes(const std::string& spxPath, int32_t scalars, int32_t recordsPerVariable, int32_t count,
                   std::vector<double>& times, std::string* problem) {
  return ReadFileTimes(spxPath, InputFile(spxPath), scalars, recordsPerVariable, count, times, problem);
}

// All or nothing: times are gathered in `read` and appended to `times` only once every record has
// passed, so a failure leaves the caller's vector as it was.
bool ReadFileTimes(const std::string& spxPath, const InputFile& in, int32_t scalars, int32_t recordsPerVariable,
                   int32_t count, std::vector<double>& times, std::string* problem) {
  if (!in.IsOpen()) {
    if (problem) *problem = spxPath + ": " + OpenProblem(in.Status()) + " to read the times";
    return false;
  }
  std::vector<double> read;
  read.reserve(static_cast<size_t>(std::max(count, 0)));
  // The header words of consecutive time records, read together while the
  // span they cover stays small.
  constexpr int64_t kSpanBytes = int64_t{1} << 20;
  const int64_t stride = kRecordBytes * TimeRecordLength(scalars, recordsPerVariable);
  std::vector<unsigned char> span;
  int32_t spanFirst = 0, spanRecords = 0;  // the records `span` holds the words of
  // Must be called with r rising, as the loop below does: only the upper end of the span is
  // tested, and an earlier r would index before the buffer.
  const auto readTime = [&](int32_t r, float& time) {
    if (r >= spanFirst + spanRecords) {
      spanFirst = r;
      spanRecords = 1;
      if (stride > 0 && stride < kSpanBytes)
        spanRecords = static_cast<int32_t>(std::min<int64_t>(count - r + 1, kSpanBytes / stride));
      // The span ends with the last record's time word, not with its arrays, so a file cut off
      // after that word still gives the time. A stride of 4096 bytes puts up to 256 records in one
      // span.
      const int64_t bytes = stride * (spanRecords - 1) + 4;
      span.resize(static_cast<size_t>(bytes));
      const int64_t got = ReadAt(in.fd(), span.data(), bytes, TimeOffset(r, scalars, recordsPerVariable));
      // Only the records whose word came whole.
      spanRecords = got < 4 ? 0 : static_cast<int32_t>(std::min<int64_t>(spanRecords, (got - 4) / std::max<int64_t>(stride, 1) + 1));
      if (spanRecords == 0) return false;
    }
    DecodeReal32(span.data() + stride * (r - spanFirst), &time, 1);
    return true;
  };
  // The marker is a finite number and needs its own test after isfinite. Equal times pass, as do
  // steps back within the tolerance of AtOrBefore.
  for (int32_t r = 1; r <= count; ++r) {
    float time = 0.0f;
    std::string bad;
    if (!readTime(r, time))
      bad = "ends before the time of time record " + std::to_string(r);
    else if (!std::isfinite(time))
      bad = "the time of time record " + std::to_string(r) + " is not a number (" + TimeText(time) + ")";
    else if (time == kUndefinedMarker)
      bad = "the time of time record " + std::to_string(r) + " is the undefined marker " + TimeText(time);
    else if (!read.empty() && !AtOrBefore(read.back(), time))
      bad = "the time of time record " + std::to_string(r) + " (" + TimeText(time) + ") comes before that of time record " +
            std::to_string(r - 1) + " (" + TimeText(static_cast<float>(read.back())) + ")";
    if (!bad.empty()) {
      if (problem) *problem = spxPath + ": " + bad + "; its variables are left undefined";
      return false;
    }
    read.push_back(time);
  }
  times.insert(times.end(), read.begin(), read.end());
  return true;
}

int ReadRunTimes(const std::string& restartPath, const std::vector<int32_t>& scalarsPerFile,
                 int32_t recordsPerVariable, std::vector<int32_t>& timeRecordCounts,
                 std::vector<std::vector<double>>& recordTimes, std::vector<double>& times,
                 std::vector<std::string>* problems) {
  SpxFiles files;
  for (size_t file = 1; file < timeRecordCounts.size() && file < files.size(); ++file)
    if (timeRecordCounts[file] >= 1) files[file].Open(SpxFileName(restartPath, static_cast<int>(file)));
  return ReadRunTimes(restartPath, files, scalarsPerFile, recordsPerVariable, timeRecordCounts, recordTimes, times,
                      problems);
}

// Changes `timeRecordCounts`: a file whose times fail drops to 0, so a maximum taken before this
// call can be larger than one taken after it. `recordTimes` is rebuilt, while `times` is appended
// to.
int ReadRunTimes(const std::string& restartPath, const SpxFiles& files, const std::vector<int32_t>& scalarsPerFile,
                 int32_t recordsPerVariable, std::vector<int32_t>& timeRecordCounts,
                 std::vector<std::vector<double>>& recordTimes, std::vector<double>& times,
                 std::vector<std::string>* problems) {
  recordTimes.assign(timeRecordCounts.size(), {});
  for (size_t file = 1; file < timeRecordCounts.size() && file < files.size(); ++file) {
    if (timeRecordCounts[file] < 1) continue;
    std::string problem;
    if (!ReadFileTimes(SpxFileName(restartPath, static_cast<int>(file)), files[file], scalarsPerFile[file], recordsPerVariable,
                       timeRecordCounts[file], recordTimes[file], &problem)) {
      if (problems != nullptr) problems->push_back(std::move(problem));
      // Has to happen before FileForTimes, or a file with unusable times could be chosen and give
      // the run no states.
      timeRecordCounts[file] = 0;
    }
  }
  const int file = FileForTimes(timeRecordCounts);
  if (file != 0) times.insert(times.end(), recordTimes[file].begin(), recordTimes[file].end());
  return file;
}

// The tolerance is one part in a million of the larger magnitude, so 10.000005 counts as at or
// before 10 but 10.00002 does not. It shrinks to nothing near zero, where the comparison is
// practically exact.
bool AtOrBefore(double a, double b) { return a <= b + 1e-6 * std::max(std::fabs(a), std::fabs(b)); }

// Gives for each state the number of the latest record at or before it. Records at 0, 1, 2 and
// states at 0, 0.5, 1, 1.5, 2 give {1, 1, 2, 2, 3}; a file without records gives zeros throughout.
std::vector<int32_t> BuildTimeMap(const std::vector<double>& recordTimes, const std::vector<double>& stateTimes) {
  std::vector<int32_t> map(stateTimes.size(), 0);
  const size_t count = recordTimes.size();
  bool same = count == stateTimes.size();
  for (size_t t = 0; same && t < count; ++t)
    same = AtOrBefore(recordTimes[t], stateTimes[t]) && AtOrBefore(stateTimes[t], recordTimes[t]);
  // Times {0, 1, 1} on both sides give {1, 2, 3} here; the walk below would give {1, 3, 3} and
  // never show record 2.
  if (same) {
    // Record for state, even where two records share a time.
    for (size_t t = 0; t < count; ++t) map[t] = static_cast<int32_t>(t + 1);
    return map;
  }
  // Both ordered: the records at or before a state are those before it
  // plus those up to its own time.
  size_t held = 0;
  // `held` carries over from state to state, which needs ascending state times and makes this one
  // pass over both lists.
  for (size_t t = 0; t < stateTimes.size(); ++t) {
    while (held < count && AtOrBefore(recordTimes[held], stateTimes[t])) ++held;
    map[t] = static_cast<int32_t>(held);
  }
  return map;
}

// Keeps one map per slot, empty ones included, so that a file number indexes the maps as it does
// `recordTimes`.
std::vector<std::vector<int32_t>> BuildTimeMaps(const std::vector<std::vector<double>>& recordTimes,
                                                const std::vector<double>& stateTimes) {
  std::vector<std::vector<int32_t>> maps;
  maps.reserve(recordTimes.size());
  for (const std::vector<double>& times : recordTimes) maps.push_back(BuildTimeMap(times, stateTimes));
  return maps;
}

// Counts the leading states that no file with records ends before. For states 0, 1, 2, 3, a file
// ending at 1.5 limits the result to 2. Files without times are passed over, and a late start does
// not lower the count; LateStartLines reports that.
int32_t StatesHeldByEveryFile(const std::vector<std::vector<double>>& recordTimes,
                              const std::vector<double>& stateTimes) {
  size_t held = stateTimes.size();
  for (const std::vector<double>& times : recordTimes) {
    if (times.empty()) continue;
    size_t reached = 0;
    while (reached < held && AtOrBefore(stateTimes[reached], times.back())) ++reached;
    held = reached;
  }
  return static_cast<int32_t>(std::min<size_t>(held, INT32_MAX));
}

std::vector<std::string> LateStartLines(const std::string& restartPath, const TimeIndex& index) {
  std::vector<std::string> lines;
  for (size_t file = 1; file < index.timeMaps.size() && file < index.recordTimes.size(); ++file) {
    const std::vector<int32_t>& map = index.timeMaps[file];
    const std::vector<double>& own = index.recordTimes[file];
    // A first entry other than 0 means the file already serves state 0.
    if (own.empty() || map.empty() || map.front() != 0) continue;
    // A map {0, 0, 1, 1} gives 2, worded as states 0 to 1. When the file starts after the last
    // state, every entry is 0 and this is the map's size, so `index.times` must be as long as the
    // map.
    const size_t before = static_cast<size_t>(std::find_if(map.begin(), map.end(), [](int32_t r) { return r != 0; }) -
                                              map.begin());
    const auto at = [&index](size_t t) { return TimeText(static_cast<float>(index.times[t])); };
    std::string states = before == 1 ? "time state 0 (t = " + at(0) + ")"
                                     : "time states 0 to " + std::to_string(before - 1) + " (t = " + at(0) + " to " +
                                           at(before - 1) + ")";
    lines.push_back(SpxFileName(restartPath, static_cast<int>(file)) + ": its first time record is at t = " +
                    TimeText(static_cast<float>(own.front())) + ", after " + states +
                    "; its variables are left undefined there");
  }
  return lines;
}

// One record more than TimeOffset, to step over the record that holds the time. With 2 scalars of
// 5 records, time record 2 and index 1 give 4 + 11 + 5 = 20 records before the array.
int64_t ArrayOffset(int32_t record, int32_t scalars, int32_t indexInFile, int32_t recordsPerVariable) {
  if (record < 1) return kNoOffset;
  const int64_t r = recordsPerVariable;
  return kRecordBytes * (4 + TimeRecordLength(scalars, r) * (record - 1) + r * int64_t{indexInFile});
}

// Each index is checked before it is used, and a request out of range gives kNoOffset. A state
// before the file's first record maps to 0, which ArrayOffset turns into kNoOffset as well.
// `scalarsPerFile` must reach as far as `timeMaps`, since the file number is checked against the
// latter.
int64_t RecordOffset(const Catalog& catalog, const TimeIndex& index, int entry, int state,
                     int32_t recordsPerVariable) {
  if (entry < 0 || static_cast<size_t>(entry) >= catalog.size() ||
      static_cast<size_t>(entry) >= index.indexInFile.size())
    return kNoOffset;
  const int32_t file = catalog.variableFiles[entry];
  if (file < 1 || static_cast<size_t>(file) >= index.timeMaps.size()) return kNoOffset;
  const std::vector<int32_t>& map = index.timeMaps[file];
  if (state < 0 || static_cast<size_t>(state) >= map.size()) return kNoOffset;
  return ArrayOffset(map[state], index.scalarsPerFile[file], index.indexInFile[entry], recordsPerVariable);
}

}  // namespace mfix
