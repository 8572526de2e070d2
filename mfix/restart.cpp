#include "restart.h"

#include <algorithm>

#include "records.h"

namespace mfix {

bool VersionAtLeast(float version, float threshold) { return version >= threshold; }
bool VersionAbove(float version, float threshold) { return version > threshold; }

int DimensionLayout(const std::string& versionLine) {
  std::string text = versionLine;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  if (text == "RES = 01.00") return 1;
  if (text == "RES = 01.01" || text == "RES = 01.02") return 2;
  if (text == "RES = 01.03") return 3;
  if (text == "RES = 01.04") return 4;
  if (text == "RES = 01.05") return 5;
  return 6;
}

namespace {

struct LayoutShape {
  int integers;
  int reals;
};
// Integers and reals of the dimension record by layout 1..6; the rest of
// the record is filler.
constexpr LayoutShape kLayouts[7] = {{0, 0}, {15, 4}, {17, 4}, {17, 5}, {18, 5}, {19, 5}, {19, 9}};

int32_t WordAt(const unsigned char* record, int index) {
  int32_t value = 0;
  DecodeInt32(record + 4 * index, &value, 1);
  return value;
}

// Whether x * y * z cells (all >= 0) are more than `total`, without
// overflowing.
bool GridExceeds(int64_t x, int64_t y, int64_t z, int64_t total) {
  if (x == 0 || y == 0 || z == 0) return false;
  return x > total / y || x * y > total / z;
}

// The walk over one restart file. Every count is checked before it sizes a
// vector or steps over records; the stream turns the first problem into a
// message and makes every later read a no-op.
class RestartWalk {
 public:
  RestartWalk(RecordStream& in, RestartHeader& h) : in_(in), h_(h) {}

  void Run();

 private:
  bool AtLeast(float threshold) const { return VersionAtLeast(h_.version, threshold); }
  void Records(int64_t n, const char* what) { in_.SkipRecords(n, what); }
  void RealColumns(int64_t columns, int64_t entries, const char* what) {
    in_.SkipRecords(columns * RecordsFor(entries, kRealsPerRecord), what);
  }
  void IntColumns(int64_t columns, int64_t entries, const char* what) {
    in_.SkipRecords(columns * RecordsFor(entries, kIntsPerRecord), what);
  }
  void RealArrays(int64_t arrays, int64_t values, const char* what) { RealColumns(arrays, values, what); }
  void NonNegative(int64_t count, const char* what) {
    if (count < 0) in_.Fail(std::string("has a negative count for ") + what);
  }
  // A count of names in the catalog: it must not claim more than the file
  // could ever describe.
  void Plausible(int64_t count, const char* what) {
    NonNegative(count, what);
    if (in_.ok() && count > in_.TotalRecords())
      in_.Fail("claims " + std::to_string(count) + " " + what + ", more than a file of " +
               std::to_string(in_.TotalRecords()) + " records can hold");
  }
  int32_t FirstWordOfRecord(const char* what) {
    unsigned char record[kRecordBytes];
    in_.ReadRecord(record, what);
    return WordAt(record, 0);
  }

  void VersionRecord();
  void DimensionRecord();
  void SpeciesCounts();
  void TextRecord();
  void TableA();
  void TableB();
  void TableC();

  RecordStream& in_;
  RestartHeader& h_;
};

void RestartWalk::VersionRecord() {
  unsigned char record[kRecordBytes + 1] = {};
  in_.ReadRecord(record, "the version record");
  const char* text = reinterpret_cast<const char*>(record);
  ParseVersionNumber(text, h_.version);
  h_.versionLine.assign(text, std::min<size_t>(std::strlen(text), 100));
  Records(2, "records 2 and 3");
}

void RestartWalk::DimensionRecord() {
  const LayoutShape shape = kLayouts[DimensionLayout(h_.versionLine)];
  unsigned char record[kRecordBytes];
  if (!in_.ReadRecord(record, "the dimension record")) return;
  h_.cellsX = WordAt(record, 9);
  h_.cellsY = WordAt(record, 10);
  h_.cellsZ = WordAt(record, 11);
  h_.cellTotal = WordAt(record, 13);
  h_.solidsPhaseCount = WordAt(record, 14);
  if (shape.integers >= 17) {
    h_.tableACount = WordAt(record, 15);
    h_.tableBCount = WordAt(record, 16);
  }
  if (shape.integers >= 18) h_.constantCount = WordAt(record, 17);
  if (shape.integers >= 19) h_.tableCCount = WordAt(record, 18);
  // The reals that follow the integers are not used.

  NonNegative(h_.cellsX, "cells along x");
  NonNegative(h_.cellsY, "cells along y");
  NonNegative(h_.cellsZ, "cells along z");
  NonNegative(h_.cellTotal, "the cell total");
  Plausible(h_.solidsPhaseCount, "solids phases");
  NonNegative(h_.tableACount, "table A entries");
  NonNegative(h_.tableBCount, "table B entries");
  NonNegative(h_.constantCount, "constants");
  NonNegative(h_.tableCCount, "table C entries");
}

void RestartWalk::SpeciesCounts() {
  const int32_t n = h_.solidsPhaseCount;
  RealArrays(1, h_.constantCount, "the constants");
  Records(h_.constantCount, "the constant records");
  if (!in_.ok()) return;
  std::vector<int32_t> counts;
  if (AtLeast(1.12f)) {
    if (n + 1 > kIntsPerRecord) {
      in_.Fail("has " + std::to_string(n) + " solids phases, more than its species-count record holds");
      return;
    }
    unsigned char record[kRecordBytes];
    in_.ReadRecord(record, "the species counts");
    counts.resize(static_cast<size_t>(n) + 1);
    DecodeInt32(record, counts.data(), counts.size());
  } else {
    in_.ReadInt32Array(counts, int64_t{n} + 1, "the species counts");
  }
  if (!in_.ok()) return;
  for (size_t p = 0; p < counts.size(); ++p) Plausible(counts[p], p == 0 ? "gas species" : "solids species");
  if (in_.ok()) h_.speciesCounts = std::move(counts);
}

void RestartWalk::TextRecord() {
  unsigned char record[kRecordBytes];
  if (!in_.ReadRecord(record, "the text record")) return;
  // 120 characters, two texts of 16, then the coordinate system at byte 152.
  const char* text = reinterpret_cast<const char*>(record + 152);
  std::string coordinates;
  for (int i = 0; i < 16 && text[i] != '\0'; ++i)
    if (text[i] != ' ') coordinates.push_back(text[i]);
  h_.coordinateSystem = coordinates;
}

void RestartWalk::TableA() {
  const int64_t n = h_.tableACount;
  const auto& sc = h_.speciesCounts;
  RealColumns(6, n, "table A");
  IntColumns(6, n, "table A");
  RealColumns(3, n, "table A");
  if (!AtLeast(1.15f)) RealColumns(2, n, "table A");
  if (AtLeast(1.04f)) RealColumns(sc[0], n, "table A gas species");
  RealColumns(3, n, "table A");
  for (int32_t p = 1; p <= h_.solidsPhaseCount && in_.ok(); ++p) {
    RealColumns(4, n, "table A solids");
    if (AtLeast(1.15f)) RealColumns(1, n, "table A solids");
    if (AtLeast(1.04f)) RealColumns(sc[p], n, "table A solids species");
  }
}

void RestartWalk::TableB() {
  const int64_t n = h_.tableBCount;
  const auto& sc = h_.speciesCounts;
  RealColumns(6, n, "table B");
  IntColumns(6, n, "table B");
  RealColumns(3, n, "table B");
  if (!AtLeast(1.15f)) RealColumns(2, n, "table B");
  if (AtLeast(1.04f)) RealColumns(sc[0], n, "table B gas species");
  RealColumns(7, n, "table B");
  for (int32_t p = 1; p <= h_.solidsPhaseCount && in_.ok(); ++p) {
    RealColumns(3, n, "table B solids");
    if (AtLeast(1.04f)) {
      RealColumns(1, n, "table B solids");
      if (AtLeast(1.15f)) RealColumns(1, n, "table B solids");
      RealColumns(sc[p], n, "table B solids species");
    }
    RealColumns(2, n, "table B solids");
  }
}

void RestartWalk::TableC() {
  const int64_t n = h_.tableCCount;
  RealColumns(6, n, "table C");
  IntColumns(6, n, "table C");
  RealColumns(2, n, "table C");
  if (AtLeast(1.07f)) RealColumns(h_.solidsPhaseCount, n, "table C solids");
  Records(n, "table C records");
}

void RestartWalk::Run() {
  const int32_t& phases = h_.solidsPhaseCount;

  VersionRecord();                                                    // records 1 to 3
  DimensionRecord();                                                  // record 4
  if (!in_.ok()) return;
  h_.valuesPerRecord = kSinglesPerRecord;
  h_.recordsPerVariable = static_cast<int32_t>(RecordsFor(h_.cellTotal, kSinglesPerRecord));
  h_.speciesCounts.assign(static_cast<size_t>(phases) + 1, 1);
  if (VersionAbove(h_.version, 1.04f)) SpeciesCounts();              // step 7
  in_.ReadReal64Array(h_.cellWidthsX, h_.cellsX, "the x cell widths"); // step 8
  in_.ReadReal64Array(h_.cellWidthsY, h_.cellsY, "the y cell widths");
  in_.ReadReal64Array(h_.cellWidthsZ, h_.cellsZ, "the z cell widths");
  TextRecord();                                                       // step 9
  if (!in_.ok()) return;
  if (AtLeast(1.04f)) {                                               // step 10
    RealArrays(1, h_.speciesCounts[0], "the gas species");
    Records(phases, "the solids species records");
  }
  Records(1, "the record after the species");                        // step 11
  TableA();                                                           // step 12
  TableB();                                                           // step 13
  if (DimensionLayout(h_.versionLine) == 1)                           // step 14
    Records(10, "the table B records");
  else
    Records(h_.tableBCount, "the table B records");
  in_.ReadInt32Array(h_.cellFlags, h_.cellTotal, "the cell flags");  // step 15
  // Every cell position of the grid needs its flag: a grid larger than its
  // flags would make the lattice unbounded by the file.
  if (in_.ok() && GridExceeds(h_.cellsX, h_.cellsY, h_.cellsZ, h_.cellTotal))
    in_.Fail("has a grid of " + std::to_string(h_.cellsX) + " x " + std::to_string(h_.cellsY) + " x " +
             std::to_string(h_.cellsZ) + " cells but flags for only " + std::to_string(h_.cellTotal));
  if (AtLeast(1.04f)) TableC();                                       // step 16
  if (AtLeast(1.08f)) Records(1, "the 1.08 record");                 // step 17
  if (AtLeast(1.09f)) {                                               // step 18
    Records(1, "the 1.09 record");
    if (AtLeast(1.5f)) {
      h_.extraRecordCount = FirstWordOfRecord("the extra-record count");
      NonNegative(h_.extraRecordCount, "extra records");
    }
    Records(h_.extraRecordCount, "the extra records");
    Records(int64_t{phases} + 1, "the per-phase records");
    RealArrays(7, 5, "the 1.09 arrays");
    Records(5, "the 1.09 records");
    RealArrays(2, h_.tableACount, "the table A arrays");
    Records(h_.tableACount, "the table A records");
    RealArrays(6, h_.tableBCount, "the table B arrays");
  }
  if (AtLeast(1.1f)) Records(1, "the 1.10 record");                  // step 19
  if (AtLeast(1.11f)) Records(1, "the 1.11 record");                 // step 20
  if (AtLeast(1.12f)) {                                               // step 21
    Records(2, "the 1.12 records");
    RealArrays(4 + 4 * int64_t{phases}, h_.tableBCount, "the 1.12 arrays");
  }
  if (AtLeast(1.13f)) Records(1, "the 1.13 record");                 // step 22
  if (AtLeast(1.14f)) Records(1, "the 1.14 record");                 // step 23
  if (AtLeast(1.15f)) {                                               // step 24
    Records(1, "the 1.15 record");
    RealArrays(2 + 2 * int64_t{phases}, h_.tableACount, "the 1.15 arrays");
  }
  if (AtLeast(1.2f)) Records(1, "the 1.20 record");                  // step 25
  if (AtLeast(1.3f)) {                                                // step 26
    unsigned char record[kRecordBytes];
    in_.ReadRecord(record, "the user-scalar count");
    h_.scalarCount = WordAt(record, 0);
    const int32_t m = WordAt(record, 3);
    Plausible(h_.scalarCount, "user scalars");
    NonNegative(m, "the scalar phase list");
    in_.SkipRecords(RecordsFor(m, kIntsPerRecord), "the scalar phase list");
  }
  if (AtLeast(1.5f)) {                                                // step 27
    h_.reactionRateCount = FirstWordOfRecord("the reaction-rate count");
    Plausible(h_.reactionRateCount, "reaction rates");
  }
  if (AtLeast(1.5999f)) {                                             // step 28
    if (FirstWordOfRecord("the turbulence record") != 0) h_.turbulenceOn = true;
  }
}

}  // namespace

RestartResult ReadRestartHeader(const std::string& path, RestartHeader& header) {
  RestartResult result;
  RecordStream in;
  if (!in.Open(path)) {
    // A named pipe or a device is no restart file: refused like a damaged one.
    result.status = in.Status() == OpenStatus::NotRegularFile ? RestartStatus::Unreadable : RestartStatus::CannotOpen;
    result.message = path + ": " + OpenProblem(in.Status());
    if (result.status == RestartStatus::Unreadable) header = RestartHeader{};
    return result;
  }
  RestartHeader walked = header;
  RestartWalk(in, walked).Run();
  result.recordsRead = in.RecordIndex();
  if (!in.ok()) {
    result.status = RestartStatus::Unreadable;
    result.message = path + ": " + in.error();
    header = RestartHeader{};
    return result;
  }
  header = std::move(walked);
  return result;
}

}  // namespace mfix
