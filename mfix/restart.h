#pragma once
// The MFIX restart file (NAME.RES): format version, grid, coordinate system,
// model counts and one flag per cell, walked record by record from the front.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mfix {

// A version number as the restart file writes it ("01.05", "1.8"), kept as
// its decimal digits: it compares with the format's thresholds exactly, so
// "01.04000001" is above 1.04 although both round to the same float.
class VersionNumber {
 public:
  VersionNumber() = default;  // zero

  // The number that starts `text`: an optional sign, digits with an optional
  // point, an optional exponent ("01.05", "+1.3", "0.105E1"). Nothing when
  // no digit stands there.
  static std::optional<VersionNumber> Parse(std::string_view text);

  // The nearest single-precision value.
  float ToFloat() const;
  // The number as written in the file.
  const std::string& Text() const { return text_; }

  friend std::strong_ordering operator<=>(const VersionNumber& a, const VersionNumber& b);
  friend bool operator==(const VersionNumber& a, const VersionNumber& b) { return (a <=> b) == 0; }

 private:
  // value = (negative ? -1 : 1) x 0.digits x 10^exponent; digits has neither
  // leading nor trailing zeros and is empty for zero.
  bool negative_ = false;
  std::string digits_;
  int64_t exponent_ = 0;
  std::string text_ = "0";
};

// The version that the first record's text states: the number that starts
// its third word ("RES = 01.05" gives 1.05). Nothing when there is none.
std::optional<VersionNumber> ParseVersionLine(const char* text);

// Version tests against a threshold written as a decimal ("1.04"), exact:
// a version equal to the threshold is at least it, neither above nor below.
bool VersionAtLeast(const VersionNumber& version, std::string_view threshold);
bool VersionAbove(const VersionNumber& version, std::string_view threshold);
bool VersionBelow(const VersionNumber& version, std::string_view threshold);

// What the reader keeps of a restart file.
struct RestartHeader {
  VersionNumber versionNumber;  // what the version tests compare
  float version = 0.0f;         // the same number in single precision
  std::string versionLine;  // first 100 characters of record 1
  // RUN_NAME, the first 60 characters of record 2 without the blanks
  // around it; empty when they are not printable text.
  std::string runName;

  int32_t cellsX = 0;
  int32_t cellsY = 0;
  int32_t cellsZ = 0;
  int32_t cellTotal = 0;
  int32_t solidsPhaseCount = 0;
  // Entry counts of the three per-entry tables and of the constants array;
  // versions that do not store them use 5.
  int32_t tableACount = 5;
  int32_t tableBCount = 5;
  int32_t constantCount = 5;
  int32_t tableCCount = 5;

  int32_t valuesPerRecord = 0;     // single reals per SPx record once read: 128
  int32_t recordsPerVariable = 0;  // records of one SPx variable array

  std::vector<int32_t> speciesCounts;  // index 0 gas, 1..N solids phases
  std::vector<double> cellWidthsX;
  std::vector<double> cellWidthsY;
  std::vector<double> cellWidthsZ;
  std::string coordinateSystem;  // blanks removed: "CARTESIAN", "CYLINDRICAL"
  // The run's units as the text record names them, blanks removed ("SI",
  // "CGS"); whatever else stands there is kept too, for the caller to judge.
  std::string units;
  // XMIN, the second real of the dimension record in the layouts that carry
  // it (those with five or more reals): a cylinder's inner radius.
  std::optional<double> innerRadius;
  std::vector<int32_t> cellFlags;

  int32_t extraRecordCount = 9;
  int32_t scalarCount = 0;
  int32_t reactionRateCount = 0;
  bool turbulenceOn = false;
};

// The dimension-record layout (1 to 6) that a version line selects.
// Trailing blanks and zero bytes of the line are not part of the text.
int DimensionLayout(const std::string& versionLine);

enum class RestartStatus {
  Ok,
  CannotOpen,  // nothing was read
  Unreadable,  // the file ended early, a count cannot fit it, or it makes no
               // run: no version number, a width that is no positive length,
               // a cell total other than the grid's cells
};

struct RestartResult {
  RestartStatus status = RestartStatus::Ok;
  std::string message;       // one line naming the file and the problem
  // Lines naming the file and something odd that the run still opens with.
  std::vector<std::string> warnings;
  int64_t recordsRead = 0;   // records consumed by the walk
};

// Walks the restart file into `header`, which holds its initial values.
// On CannotOpen the header is left untouched; on Unreadable it is reset to
// an empty run (no cells, no model counts).
RestartResult ReadRestartHeader(const std::string& path, RestartHeader& header);

}  // namespace mfix
