#include "timeindex.h"

#include <algorithm>
#include <array>

#include "records.h"

namespace mfix {

namespace {

// Records of one time record: the header record and S arrays of R records.
int64_t TimeRecordLength(int64_t scalars, int64_t recordsPerVariable) {
  return scalars * recordsPerVariable + 1;
}

}  // namespace

int32_t CountFileTimeRecords(const std::string& spxPath, int32_t scalars, int32_t recordsPerVariable) {
  InputFile file(spxPath);
  if (!file.IsOpen()) return 0;
  unsigned char words[8];
  if (ReadAt(file.fd(), words, 8, 2 * kRecordBytes) != 8) return 0;
  int32_t ab[2];
  DecodeInt32(words, ab, 2);
  const int64_t nextRecord = ab[0];
  const int64_t recordsPerTime = ab[1];
  if (recordsPerTime <= 0) return 0;
  const int64_t declared = (nextRecord - 4) / recordsPerTime;
  // A partly written or cut file: only the time records that lie whole in
  // the file count.
  const int64_t afterHeader = file.SizeBytes() / kRecordBytes - 3;
  const int64_t present = afterHeader > 0 ? afterHeader / TimeRecordLength(scalars, recordsPerVariable) : 0;
  return static_cast<int32_t>(std::clamp<int64_t>(std::min(declared, present), 0, INT32_MAX));
}

std::vector<int32_t> CountTimeRecords(const std::string& restartPath, const RestartHeader& header,
                                      const Catalog& catalog, const std::vector<int32_t>& scalarsPerFile) {
  std::array<int32_t, kSpxFileCount + 1> perFile{};
  for (int n = 1; n <= kSpxFileCount; ++n) {
    bool used = std::find(catalog.variableFiles.begin(), catalog.variableFiles.end(), n) !=
                catalog.variableFiles.end();
    if (used)
      perFile[n] = CountFileTimeRecords(SpxFileName(restartPath, n), scalarsPerFile[n], header.recordsPerVariable);
  }
  std::vector<int32_t> counts;
  counts.reserve(catalog.size());
  for (int32_t file : catalog.variableFiles) counts.push_back(perFile[file]);
  return counts;
}

int32_t ComputeTimestepCount(const std::vector<int32_t>& timeRecordCounts) {
  int32_t t = 0;
  for (int32_t c : timeRecordCounts) t = std::max(t, c);
  return t;
}

std::vector<std::vector<int32_t>> BuildTimeMaps(const std::vector<int32_t>& timeRecordCounts,
                                                int32_t timestepCount) {
  std::vector<std::vector<int32_t>> maps(timeRecordCounts.size(),
                                         std::vector<int32_t>(static_cast<size_t>(timestepCount), 0));
  for (size_t i = 0; i < timeRecordCounts.size(); ++i) {
    const int32_t c = timeRecordCounts[i];
    if (c < 1) continue;  // no time record: every state stays unserved
    const auto step = static_cast<int32_t>(static_cast<double>(timestepCount) / c + 0.5);
    int32_t record = 1;
    int32_t left = step;
    for (int32_t t = 0; t < timestepCount; ++t) {
      maps[i][t] = record;
      if (--left <= 0) {
        left = step;
        ++record;
      }
      record = std::min(record, c);
    }
  }
  return maps;
}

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

std::vector<std::vector<int64_t>> ComputeRecordOffsets(const Catalog& catalog, const TimeIndex& index,
                                                       int32_t recordsPerVariable) {
  const int64_t r = recordsPerVariable;
  std::vector<std::vector<int64_t>> offsets(catalog.size());
  for (size_t i = 0; i < catalog.size(); ++i) {
    const int64_t s = index.scalarsPerFile[catalog.variableFiles[i]];
    const int64_t k = index.indexInFile[i];
    offsets[i].resize(index.timeMaps[i].size());
    for (size_t t = 0; t < index.timeMaps[i].size(); ++t) {
      const int64_t record = index.timeMaps[i][t];
      offsets[i][t] = record < 1 ? kNoOffset
                                 : kRecordBytes * (4 + TimeRecordLength(s, r) * (record - 1) + r * k);
    }
  }
  return offsets;
}

TimeIndex BuildTimeIndex(const std::string& restartPath, const RestartHeader& header, const Catalog& catalog) {
  TimeIndex index;
  IndexScalarsPerFile(catalog, index.scalarsPerFile, index.indexInFile);
  index.timeRecordCounts = CountTimeRecords(restartPath, header, catalog, index.scalarsPerFile);
  index.timestepCount = ComputeTimestepCount(index.timeRecordCounts);
  index.timeMaps = BuildTimeMaps(index.timeRecordCounts, index.timestepCount);
  index.recordOffsets = ComputeRecordOffsets(catalog, index, header.recordsPerVariable);
  return index;
}

int FileForTimes(const Catalog& catalog, const TimeIndex& index) {
  int32_t best = 0;
  int chosen = -1;
  for (size_t i = 0; i < catalog.size() && i < index.timeRecordCounts.size(); ++i) {
    if (index.timeRecordCounts[i] > best) {
      best = index.timeRecordCounts[i];
      chosen = static_cast<int>(i);
    }
  }
  return chosen;
}

bool ReadTimeValues(const std::string& restartPath, const Catalog& catalog, const TimeIndex& index,
                    int32_t recordsPerVariable, std::vector<double>& times, std::string* message) {
  if (index.timestepCount <= 0) return true;
  const int entry = FileForTimes(catalog, index);
  if (entry < 0) return true;
  const int file = catalog.variableFiles[entry];
  const std::string path = SpxFileName(restartPath, file);
  InputFile in(path);
  if (!in.IsOpen()) {
    if (message) *message = path + ": could not open file to read the times";
    return false;
  }
  const int64_t length = TimeRecordLength(index.scalarsPerFile[file], recordsPerVariable) * kRecordBytes;
  for (int32_t t = 0; t < index.timestepCount; ++t) {
    unsigned char word[4];
    if (ReadAt(in.fd(), word, 4, 3 * kRecordBytes + length * t) != 4) {
      if (message) *message = path + ": ends before the time of time record " + std::to_string(t + 1);
      return false;
    }
    float time = 0.0f;
    DecodeReal32(word, &time, 1);
    times.push_back(time);
  }
  return true;
}

}  // namespace mfix
