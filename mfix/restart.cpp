#include "restart.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "records.h"

namespace mfix {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<VersionNumber> VersionNumber::Parse(std::string_view text) {
  VersionNumber v;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) v.negative_ = text[i++] == '-';
  std::string digits;  // integer digits, then fraction digits
  int64_t integerDigits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++integerDigits) digits.push_back(text[i]);
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && IsDigit(text[i]); ++i) digits.push_back(text[i]);
  if (digits.empty()) return std::nullopt;

  // An exponent counts only when a digit follows its letter (and sign).
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    const bool negativeExponent = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      // Far beyond any version; the cap keeps the arithmetic in range.
      constexpr int64_t kCap = int64_t{1} << 40;
      for (; j < text.size() && IsDigit(text[j]); ++j) exponent = std::min(kCap, 10 * exponent + (text[j] - '0'));
      if (negativeExponent) exponent = -exponent;
      i = j;
    }
  }
  v.text_.assign(text.substr(0, i));

  // value = 0.digits x 10^(integerDigits + exponent); leading zeros move the
  // point, trailing zeros change nothing.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    v.negative_ = false;  // -0 is 0
    return v;
  }
  const size_t last = digits.find_last_not_of('0');
  v.digits_ = digits.substr(first, last - first + 1);
  v.exponent_ = integerDigits + exponent - static_cast<int64_t>(first);
  return v;
}

float VersionNumber::ToFloat() const {
  if (digits_.empty()) return 0.0f;
  const std::string scientific = "0." + digits_ + "e" + std::to_string(exponent_);
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(scientific.data(), scientific.data() + scientific.size(), value);
  if (ec == std::errc::result_out_of_range) value = exponent_ > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  return negative_ ? -value : value;
}

std::strong_ordering operator<=>(const VersionNumber& a, const VersionNumber& b) {
  const auto sign = [](const VersionNumber& v) { return v.digits_.empty() ? 0 : v.negative_ ? -1 : 1; };
  if (sign(a) != sign(b) || sign(a) == 0) return sign(a) <=> sign(b);
  // Same sign: the place of the first digit decides, then the digits.
  std::strong_ordering magnitude = a.exponent_ <=> b.exponent_;
  if (magnitude == 0) magnitude = a.digits_.compare(b.digits_) <=> 0;
  return sign(a) > 0 ? magnitude : 0 <=> magnitude;
}

std::optional<VersionNumber> ParseVersionLine(const char* text) {
  const char* p = text;
  for (int word = 0; word < 2; ++word) {
    while (*p != '\0' && IsSpace(*p)) ++p;
    if (*p == '\0') return std::nullopt;
    while (*p != '\0' && !IsSpace(*p)) ++p;
  }
  while (*p != '\0' && IsSpace(*p)) ++p;
  const char* end = p;
  while (*end != '\0' && !IsSpace(*end)) ++end;
  return VersionNumber::Parse(std::string_view(p, static_cast<size_t>(end - p)));
}

namespace {

VersionNumber Threshold(std::string_view text) {
  const std::optional<VersionNumber> v = VersionNumber::Parse(text);
  if (!v || v->Text().size() != text.size())
    throw std::invalid_argument("\"" + std::string(text) + "\" is no version threshold");
  return *v;
}

}  // namespace

bool VersionAtLeast(const VersionNumber& version, std::string_view threshold) {
  return version >= Threshold(threshold);
}
bool VersionAbove(const VersionNumber& version, std::string_view threshold) {
  return version > Threshold(threshold);
}
bool VersionBelow(const VersionNumber& version, std::string_view threshold) {
  return version < Threshold(threshold);
}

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

// The cells of an x by y by z grid (all >= 0), or -1 when there are more
// than any 32-bit cell total could count.
int64_t GridCells(int64_t x, int64_t y, int64_t z) {
  if (x == 0 || y == 0 || z == 0) return 0;
  if (x * y > INT32_MAX) return -1;  // x, y < 2^31: no overflow
  return x * y > INT32_MAX / z ? -1 : x * y * z;
}

std::string Printable(const std::string& text, size_t most) {
  std::string out;
  for (char c : text.substr(0, most)) out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

// The walk over one restart file. Every count is checked before it sizes a
// vector or steps over records; the stream turns the first problem into a
// message and makes every later read a no-op.
class RestartWalk {
 public:
  RestartWalk(RecordStream& in, RestartHeader& h) : in_(in), h_(h) {}

  void Run();
  // Things the run opens with that a user should hear about.
  std::vector<std::string> warnings;

 private:
  bool AtLeast(std::string_view threshold) const { return VersionAtLeast(h_.versionNumber, threshold); }
  bool Below(std::string_view threshold) const { return VersionBelow(h_.versionNumber, threshold); }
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
  void RunNameRecord();
  void DimensionRecord();
  void SpeciesCounts();
  void CellWidths(std::vector<double>& widths, int32_t cells, const char* axis);
  void TextRecord();
  void TableA();
  void TableB();
  void CellFlags();
  void TableC();
  void LaterModelRecords();

  RecordStream& in_;
  RestartHeader& h_;
};

void RestartWalk::VersionRecord() {
  unsigned char record[kRecordBytes + 1] = {};
  if (!in_.ReadRecord(record, "the version record")) return;
  const char* text = reinterpret_cast<const char*>(record);
  h_.versionLine.assign(text, std::min<size_t>(std::strlen(text), 100));
  // A result file opened in the restart file's place: its version line
  // names its extension ("SP1 = 02.00").
  const std::string shown = Printable(h_.versionLine, 40);
  if (shown.size() >= 3 && std::toupper(static_cast<unsigned char>(shown[0])) == 'S' &&
      std::toupper(static_cast<unsigned char>(shown[1])) == 'P' &&
      std::string_view("123456789ABab").find(shown[2]) != std::string_view::npos &&
      shown.find_first_not_of(' ', 3) != std::string::npos && shown[shown.find_first_not_of(' ', 3)] == '=') {
    in_.Fail("is not a restart file (its first record reads \"" + shown + "\"); open the run's .RES file");
    return;
  }
  const std::optional<VersionNumber> number = ParseVersionLine(text);
  if (!number && !shown.empty() && shown.rfind("RES", 0) != 0) {
    in_.Fail("is not a restart file (its first record reads \"" + shown + "\")");
    return;
  }
  if (!number) {
    in_.Fail("states no version number in its first record (\"" + Printable(h_.versionLine, 40) + "\")");
    return;
  }
  h_.versionNumber = *number;
  h_.version = number->ToFloat();
  RunNameRecord();
  Records(1, "records 2 and 3");
}

void RestartWalk::RunNameRecord() {
  unsigned char record[kRecordBytes];
  if (!in_.ReadRecord(record, "records 2 and 3")) return;
  std::string name(reinterpret_cast<const char*>(record), 60);
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return;
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return;
  h_.runName = name.substr(first, name.find_last_not_of(' ') - first + 1);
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
  // Of the reals that follow the integers only XMIN is kept: the inner
  // radius of a cylinder, the second real where there are five or more.
  if (shape.reals >= 5) {
    double xmin = 0.0;
    DecodeReal64(record + 4 * shape.integers + 8, &xmin, 1);
    if (std::isfinite(xmin)) h_.innerRadius = xmin;
  }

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
  if (AtLeast("1.12")) {
    // One record: the gas count, then one per solids phase.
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

// A walk that lost its place reads junk here first: every width must be a
// positive finite length.
void RestartWalk::CellWidths(std::vector<double>& widths, int32_t cells, const char* axis) {
  const std::string what = std::string("the ") + axis + " cell widths";
  if (!in_.ReadReal64Array(widths, cells, what.c_str())) return;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (std::isfinite(widths[i]) && widths[i] > 0) continue;
    in_.Fail("gives cell " + std::to_string(i + 1) + " of " + std::to_string(widths.size()) + " along " + axis +
             " the width " + Number(widths[i]) + ", not a positive length (a damaged or misread file)");
    return;
  }
}

void RestartWalk::TextRecord() {
  unsigned char record[kRecordBytes];
  if (!in_.ReadRecord(record, "the text record")) return;
  // 120 characters (the run's name and description), the units, the run
  // type, then the coordinate system at byte 152: texts of 16.
  const auto text = [&record](int at) {
    const char* chars = reinterpret_cast<const char*>(record + at);
    std::string out;
    for (int i = 0; i < 16 && chars[i] != '\0'; ++i)
      if (chars[i] != ' ') out.push_back(chars[i]);
    return out;
  };
  h_.units = text(120);
  const std::string coordinates = text(152);
  h_.coordinateSystem = coordinates;
  if (coordinates != "CARTESIAN" && coordinates != "CYLINDRICAL")
    warnings.push_back("coordinate system \"" + Printable(coordinates, 16) +
                       "\" is neither CARTESIAN nor CYLINDRICAL: its points are placed as in a "
                       "cylindrical grid, its cells as in a Cartesian one");
}

void RestartWalk::TableA() {
  const int64_t n = h_.tableACount;
  const auto& sc = h_.speciesCounts;
  RealColumns(6, n, "table A");
  IntColumns(6, n, "table A");
  RealColumns(3, n, "table A");
  if (Below("1.15")) RealColumns(2, n, "table A");
  if (AtLeast("1.04")) RealColumns(sc[0], n, "table A gas species");
  RealColumns(3, n, "table A");
  for (int32_t p = 1; p <= h_.solidsPhaseCount && in_.ok(); ++p) {
    RealColumns(4, n, "table A solids");
    if (AtLeast("1.15")) RealColumns(1, n, "table A solids");
    if (AtLeast("1.04")) RealColumns(sc[p], n, "table A solids species");
  }
}

void RestartWalk::TableB() {
  const int64_t n = h_.tableBCount;
  const auto& sc = h_.speciesCounts;
  RealColumns(6, n, "table B");
  IntColumns(6, n, "table B");
  RealColumns(3, n, "table B");
  if (Below("1.15")) RealColumns(2, n, "table B");
  if (AtLeast("1.04")) RealColumns(sc[0], n, "table B gas species");
  RealColumns(7, n, "table B");
  for (int32_t p = 1; p <= h_.solidsPhaseCount && in_.ok(); ++p) {
    RealColumns(3, n, "table B solids");
    if (AtLeast("1.04")) {
      RealColumns(1, n, "table B solids");
      if (AtLeast("1.15")) RealColumns(1, n, "table B solids");
      RealColumns(sc[p], n, "table B solids species");
    }
    RealColumns(2, n, "table B solids");
  }
  // Then one record per entry (ten in the oldest layout).
  Records(DimensionLayout(h_.versionLine) == 1 ? 10 : n, "the table B records");
}

void RestartWalk::CellFlags() {
  if (!in_.ReadInt32Array(h_.cellFlags, h_.cellTotal, "the cell flags")) return;
  // One flag per grid position, in every file the simulator writes: a grid
  // larger than its flags would be unbounded by the file, a smaller one
  // would leave cells out.
  const int64_t cells = GridCells(h_.cellsX, h_.cellsY, h_.cellsZ);
  if (cells != h_.cellTotal) {
    const std::string grid = cells < 0 ? "more than 2^31" : std::to_string(cells);
    in_.Fail("has a grid of " + std::to_string(h_.cellsX) + " x " + std::to_string(h_.cellsY) + " x " +
             std::to_string(h_.cellsZ) + " cells but flags for " +
             (cells < 0 || cells > h_.cellTotal ? "only " : "") + std::to_string(h_.cellTotal) + ", not " + grid);
  }
}

void RestartWalk::TableC() {
  const int64_t n = h_.tableCCount;
  RealColumns(6, n, "table C");
  IntColumns(6, n, "table C");
  RealColumns(2, n, "table C");
  if (AtLeast("1.07")) RealColumns(h_.solidsPhaseCount, n, "table C solids");
  Records(n, "table C records");
}

// The blocks that later versions added after table C, oldest first, up to
// the model counts that decide which SPx variables exist.
void RestartWalk::LaterModelRecords() {
  const int64_t phases = h_.solidsPhaseCount;
  if (AtLeast("1.08")) Records(1, "the 1.08 record");
  if (AtLeast("1.09")) {
    Records(1, "the 1.09 record");
    if (AtLeast("1.5")) {
      h_.extraRecordCount = FirstWordOfRecord("the extra-record count");
      NonNegative(h_.extraRecordCount, "extra records");
    }
    Records(h_.extraRecordCount, "the extra records");
    Records(phases + 1, "the per-phase records");
    RealArrays(7, 5, "the 1.09 arrays");
    Records(5, "the 1.09 records");
    RealArrays(2, h_.tableACount, "the table A arrays");
    Records(h_.tableACount, "the table A records");
    RealArrays(6, h_.tableBCount, "the table B arrays");
  }
  if (AtLeast("1.1")) Records(1, "the 1.10 record");
  if (AtLeast("1.11")) Records(1, "the 1.11 record");
  if (AtLeast("1.12")) {
    Records(2, "the 1.12 records");
    RealArrays(4 + 4 * phases, h_.tableBCount, "the 1.12 arrays");  // 4, then 4 per solids phase
  }
  if (AtLeast("1.13")) Records(1, "the 1.13 record");
  if (AtLeast("1.14")) Records(1, "the 1.14 record");
  if (AtLeast("1.15")) {
    Records(1, "the 1.15 record");
    RealArrays(2 + 2 * phases, h_.tableACount, "the 1.15 arrays");  // 2, then 2 per solids phase
  }
  if (AtLeast("1.2")) Records(1, "the 1.20 record");
  if (AtLeast("1.3")) {
    // The user-scalar count, then a list of m integers that is not used.
    unsigned char record[kRecordBytes];
    in_.ReadRecord(record, "the user-scalar count");
    h_.scalarCount = WordAt(record, 0);
    const int32_t m = WordAt(record, 3);
    Plausible(h_.scalarCount, "user scalars");
    NonNegative(m, "the scalar phase list");
    in_.SkipRecords(RecordsFor(m, kIntsPerRecord), "the scalar phase list");
  }
  if (AtLeast("1.5")) {
    h_.reactionRateCount = FirstWordOfRecord("the reaction-rate count");
    Plausible(h_.reactionRateCount, "reaction rates");
  }
  if (AtLeast("1.5999")) {
    if (FirstWordOfRecord("the turbulence record") != 0) h_.turbulenceOn = true;
  }
}

void RestartWalk::Run() {
  VersionRecord();  // records 1 to 3: the version line, then two unused records
  DimensionRecord();  // record 4: cell counts, phases, table sizes
  if (!in_.ok()) return;
  h_.valuesPerRecord = kSinglesPerRecord;
  h_.recordsPerVariable = static_cast<int32_t>(RecordsFor(h_.cellTotal, kSinglesPerRecord));
  h_.speciesCounts.assign(static_cast<size_t>(h_.solidsPhaseCount) + 1, 1);
  if (VersionAbove(h_.versionNumber, "1.04")) SpeciesCounts();  // constants, then species per phase
  CellWidths(h_.cellWidthsX, h_.cellsX, "x");
  CellWidths(h_.cellWidthsY, h_.cellsY, "y");
  CellWidths(h_.cellWidthsZ, h_.cellsZ, "z");
  TextRecord();  // the coordinate system
  if (!in_.ok()) return;
  if (AtLeast("1.04")) {
    RealArrays(1, h_.speciesCounts[0], "the gas species");  // one value per gas species
    Records(h_.solidsPhaseCount, "the solids species records");  // one record per solids phase
  }
  Records(1, "the record after the species");
  TableA();
  TableB();
  CellFlags();
  if (AtLeast("1.04")) TableC();
  LaterModelRecords();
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
  RestartWalk walk(in, walked);
  walk.Run();
  result.recordsRead = in.RecordIndex();
  if (!in.ok()) {
    result.status = RestartStatus::Unreadable;
    result.message = path + ": " + in.error();
    const std::string generic = "open the run's .RES file";
    if (const size_t at = result.message.rfind(generic); at != std::string::npos)
      result.message.replace(at, generic.size(),
                             "open " + std::filesystem::path(path).replace_extension(".RES").filename().string());
    header = RestartHeader{};
    return result;
  }
  for (const std::string& warning : walk.warnings) result.warnings.push_back(path + ": " + warning);
  header = std::move(walked);
  return result;
}

}  // namespace mfix
