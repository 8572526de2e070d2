#pragma once
// The MFIX restart file (NAME.RES): format version, grid, coordinate system,
// model counts and one flag per cell, walked record by record from the front.

#include <cstdint>
#include <string>
#include <vector>

namespace mfix {

// What the reader keeps of a restart file.
struct RestartHeader {
  float version = 0.0f;
  std::string versionLine;  // first 100 characters of record 1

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
  std::vector<int32_t> cellFlags;

  int32_t extraRecordCount = 9;
  int32_t scalarCount = 0;
  int32_t reactionRateCount = 0;
  bool turbulenceOn = false;
};

// Version thresholds of the restart format. A version is compared with a
// threshold after both were rounded from their decimal text to single
// precision, so a version equal to a threshold meets an at-least test.
bool VersionAtLeast(float version, float threshold);
bool VersionAbove(float version, float threshold);

// The dimension-record layout (1 to 6) that a version line selects.
// Trailing blanks and zero bytes of the line are not part of the text.
int DimensionLayout(const std::string& versionLine);

enum class RestartStatus {
  Ok,
  CannotOpen,  // nothing was read
  Unreadable,  // the file ended early or a count cannot fit it
};

struct RestartResult {
  RestartStatus status = RestartStatus::Ok;
  std::string message;       // one line naming the file and the problem
  int64_t recordsRead = 0;   // records consumed by the walk
};

// Walks the restart file into `header`, which holds its initial values.
// On CannotOpen the header is left untouched; on Unreadable it is reset to
// an empty run (no cells, no model counts).
RestartResult ReadRestartHeader(const std::string& path, RestartHeader& header);

}  // namespace mfix
