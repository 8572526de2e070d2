// Writes MFIX restart (NAME.RES) and result (NAME.SP1 .. NAME.SPB) files: the
// runs of `mfixdb synth`, test fixtures, fuzz seeds and benchmarks.
//
// Every byte a reader has no business looking at (fillers, skipped records, the
// padding of partly filled records, unused table columns, unused words of the
// dimension record) holds junk: JunkByte(file offset). Junk bytes always have the
// high bit set, so a reader that miscounts records and lands in junk reads a
// negative int32, a negative float and non-ASCII text, never a plausible value.
//
// Record indices in this interface are 0-based; byte offset = record * 512.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mfix::samples {

inline constexpr int64_t kRecordBytes = 512;

// Records taken by a blocked array of n values at perRecord values a record
// (0 for n <= 0).
int64_t RecordsFor(int64_t n, int64_t perRecord);

// The number in a version text: its third whitespace-separated word, parsed as a
// decimal ("RES = 01.05" -> 1.05f). 0 when there is no such number. The layout
// does not follow this float: it compares the word with each version threshold
// as decimal numbers, exactly ("01.04000001" is above 1.04).
float VersionOf(const std::string& versionText);

// The junk byte written at a given file offset. High bit always set.
unsigned char JunkByte(uint64_t offset);

struct RestartParams {
  std::string versionText = "RES = 01.8";  // start of record 1
  bool blankPadded = true;                 // pad record 1 with blanks, else with zero bytes
  // RUN_NAME at the start of record 2, blank padded to 60 characters; empty
  // leaves junk there.
  std::string runName;
  int32_t cellsX = 4, cellsY = 5, cellsZ = 1;  // cell counts incl. boundary layers
  int32_t cellTotal = -1;                  // -1: cellsX*cellsY*cellsZ
  int32_t solidsPhaseCount = 1;
  // Written only by the dimension-record layouts that carry them; a count a
  // layout does not carry is laid out as 5.
  int32_t tableACount = 5, tableBCount = 5, constantCount = 5, tableCCount = 5;
  // Species counts, gas first (solidsPhaseCount+1 entries); missing entries are 1.
  // Ignored (all 1) for versions <= 1.04, whose files carry no species counts.
  std::vector<int32_t> speciesCounts;
  // Cell widths; missing entries default to 1.0 (X), 0.5 (Y), 0.25 (Z).
  std::vector<double> widthsX, widthsY, widthsZ;
  // First 16 bytes are written raw, blank padded when shorter.
  std::string coordinateText = "CARTESIAN";
  // The units text before it ("SI", "CGS"), written the same way; empty
  // leaves junk there, as a run that names no units.
  std::string unitsText;
  // Cell flags, I fastest; missing entries (or all, when empty) come from
  // DefaultFlags. Entries beyond cellTotal are not written.
  std::vector<int32_t> flags;
  int32_t extraRecordCount = 9;    // stored from 1.5 on; older files always have 9
  int32_t scalarCount = 0;         // stored from 1.3 on
  int32_t scalarArrayLength = 2;   // the integer m stored next to scalarCount
  int32_t reactionRateCount = 0;   // stored from 1.5 on
  int32_t turbulence = 0;          // stored from 1.5999 on; nonzero = k-epsilon on
  int32_t trailingRecords = 3;     // junk records after the header (stands for the data section)
  // XMIN, a cylinder's inner radius: written in the dimension-record layouts
  // with five or more reals (from 1.03 on) as their second real.
  double innerRadius = 0.0;
};

// Where things are in a restart file (0-based records, -1 = not in this version).
struct RestartLayoutInfo {
  int layout = 0;                   // dimension-record layout 1..6
  float version = 0;                // VersionOf(versionText)
  int64_t dimensionRecord = 3;
  int64_t speciesRecord = -1;       // species counts (one record, or a blocked array before 1.12)
  int64_t widthsRecord[3] = {-1, -1, -1};  // first record of the X, Y, Z widths
  int64_t textRecord = -1;          // units text at byte 120 of this record, coordinate text at 152
  int64_t flagsRecord = -1;
  int64_t flagsRecordCount = 0;
  int64_t extraCountRecord = -1;    // extraRecordCount
  int64_t scalarRecord = -1;        // scalarCount (bytes 0-3) and m (bytes 12-15)
  int64_t reactionRecord = -1;      // reactionRateCount
  int64_t turbulenceRecord = -1;    // turbulence flag
  int64_t endOfWalkRecord = 0;      // first record after everything a reader walks
  int64_t totalRecords = 0;         // endOfWalkRecord + trailingRecords
};

RestartLayoutInfo RestartLayout(const RestartParams&);  // cheap, writes nothing
std::vector<unsigned char> RestartBytes(const RestartParams&, RestartLayoutInfo* info = nullptr);
void WriteRestart(const std::string& path, const RestartParams&, RestartLayoutInfo* info = nullptr);

// Flags of a box of cells, I fastest: the I=first/last (and, in 3-D, K=first/last)
// faces are walls (100), the rest of J=first is inlet (20), of J=last outlet (11),
// everything else fluid (1). cellsZ == 1 means 2-D (no K faces).
std::vector<int32_t> DefaultFlags(int32_t cellsX, int32_t cellsY, int32_t cellsZ);

// Arrays per time record in result file 1..11 for the run described by the restart
// header (only what that version stores counts: e.g. scalarCount is 0 before 1.3).
int32_t ScalarsInFile(const RestartParams&, int fileNumber);

// Default cell value: 1000*file + 100*scalar + timeRecord + cell/1024, rounded to
// float. Exact and distinct across files for scalar <= 9, timeRecord <= 99,
// cell < 1024 (beyond that it is still deterministic).
float DefaultValue(int fileNumber, int scalarIndex, int timeRecord, int cell);

struct SpxParams {
  int fileNumber = 1;             // 1..11 -> "SP1".."SP9", "SPA", "SPB"
  int32_t scalars = 1;            // S: arrays per time record
  int32_t recordsPerVariable = -1;  // R; -1: ceil(cellTotal/128)
  int32_t cellTotal = 0;          // values written per array (at most R*128)
  std::vector<float> times;       // one per time record
  std::vector<int32_t> steps;     // step numbers; missing entries are 10*timeRecord
  // Cell values; empty: DefaultValue(fileNumber, ...).
  std::function<float(int scalarIndex, int timeRecord, int cell)> value;
  int32_t overrideA = INT32_MIN, overrideB = INT32_MIN;  // bogus record-3 words
  int32_t trailingRecords = 0;    // junk records after the last time record
  int64_t truncateToBytes = -1;   // cut the file to this size afterwards (if shorter)
};

char SpxLetter(int fileNumber);  // '1'..'9', 'A', 'B'
// Restart path minus its last 4 characters, plus ".SP1" .. ".SPB".
std::string SpxPath(const std::string& restartPath, int fileNumber);
// S, R and cell count of file `fileNumber` for the run described by `restart`.
SpxParams SpxParamsFor(const RestartParams& restart, int fileNumber, std::vector<float> times);
void WriteSpx(const std::string& path, const SpxParams&);
// Grows the result file `path`, as the simulator does while it runs, to the
// file WriteSpx would write for `params`: the bytes past its present size go
// after what is there, then record 3 (the record count) is rewritten. With
// stopAtBytes >= 0 the file ends at that size, inside a time record still
// being written; the next call goes on from there. The file keeps its inode.
void AppendSpx(const std::string& path, const SpxParams& params, int64_t stopAtBytes = -1);

struct RunParams {
  RestartParams restart;
  std::vector<int> files = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<float> times = {0.0f, 0.5f, 1.0f};
  std::map<int, std::vector<float>> timesPerFile;  // per-file override of `times`
  // Cell values; empty: DefaultValue.
  std::function<float(int fileNumber, int scalarIndex, int timeRecord, int cell)> value;
};

// Writes basePath + ".RES" and the result files of run.files; returns the restart path.
std::string WriteRun(const std::string& basePath, const RunParams& run);

}  // namespace mfix::samples
