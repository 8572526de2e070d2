// Runs written by MFIX itself, decoded without the reader object: the restart
// header, the catalog's files and the time records against the facts in each
// run's truth.json.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog.h"
#include "restart.h"
#include "support.h"
#include "timeindex.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using testsupport::ReadTruth;
using testsupport::RealRun;

// Reads each restart file with the header function alone and holds the fields against the truth
// one by one. The comparisons are exact, widths included, because both sides should come from the
// same stored numbers.
TEST(RealRunsDecode, RestartHeaderMatchesTheTruth) {
  SKIP_WITHOUT_REAL_RUNS();
  for (const RealRun& run : testsupport::RealRuns("truth.json")) {
    SCOPED_TRACE(run.name);
    const fs::path& dir = run.dir;
    const json truth = ReadTruth(dir);
    const json& res = truth.at("RES");
    const std::string path = run.restart.string();

    mfix::RestartHeader h;
    const mfix::RestartResult result = mfix::ReadRestartHeader(path, h);
    // Asserted, since after a failed read the fields below would only add failures that hide the
    // message.
    ASSERT_EQ(result.status, mfix::RestartStatus::Ok) << result.message;
    // The walk ends right after the turbulence record.
    EXPECT_EQ(result.recordsRead, res.at("record_numbers_used (1-based)").at("K_Epsilon").get<int64_t>());

    // Ties the test to runs with restart version 1.8; a run of another version would fail here.
    EXPECT_EQ(h.version, 1.8f);
    // The truth is compared with the first ten characters; what follows them in the line is left
    // unchecked.
    EXPECT_EQ(h.versionLine.substr(0, 10), res.at("version_string_record1").get<std::string>());
    EXPECT_EQ(h.cellsX, res.at("IMAX2").get<int32_t>());
    EXPECT_EQ(h.cellsY, res.at("JMAX2").get<int32_t>());
    EXPECT_EQ(h.cellsZ, res.at("KMAX2").get<int32_t>());
    EXPECT_EQ(h.cellTotal, res.at("IJKMAX2").get<int32_t>());
    // A record of 512 bytes holds 128 single reals, and the count is rounded up: 128 cells take
    // one record, 129 take two.
    EXPECT_EQ(h.recordsPerVariable, (h.cellTotal + 127) / 128);
    EXPECT_EQ(h.cellWidthsX, res.at("DX").get<std::vector<double>>());
    EXPECT_EQ(h.cellWidthsY, res.at("DY").get<std::vector<double>>());
    EXPECT_EQ(h.cellWidthsZ, res.at("DZ").get<std::vector<double>>());
    EXPECT_EQ(h.coordinateSystem, res.at("COORDINATES").get<std::string>());
    EXPECT_EQ(h.units, res.at("UNITS").get<std::string>());

    EXPECT_EQ(h.solidsPhaseCount, res.at("MMAX").get<int32_t>());
    // The list starts with the gas and goes on with the solids phases in order. Gas 2 and solids
    // {3, 1} give {2, 3, 1}.
    std::vector<int32_t> species = {res.at("NMAX").at("gas_NMAX(0)").get<int32_t>()};
    for (int32_t n : res.at("NMAX").at("solids_NMAX(1..MMAX)").get<std::vector<int32_t>>())
      species.push_back(n);
    EXPECT_EQ(h.speciesCounts, species);
    EXPECT_EQ(h.scalarCount, res.at("NScalar").get<int32_t>());
    EXPECT_EQ(h.reactionRateCount, res.at("nRR").get<int32_t>());
    EXPECT_EQ(h.turbulenceOn, res.at("K_Epsilon").get<bool>());

    // The keys are text because JSON object keys are. Comparing whole maps catches a flag that
    // appears on one side alone as well as a wrong count.
    std::map<std::string, int> flagCounts;
    for (int32_t f : h.cellFlags) ++flagCounts[std::to_string(f)];
    const auto truthFlags = res.at("FLAG_counts").get<std::map<std::string, int>>();
    EXPECT_EQ(flagCounts, truthFlags);
  }
}

// Follows the chain in the order it needs: header, catalog, arrays per file, record counts, times,
// and last the maps from states to records. Each step takes the results of those before it.
TEST(RealRunsDecode, TimeRecordsAndTimesMatchTheTruth) {
  SKIP_WITHOUT_REAL_RUNS();
  for (const RealRun& run : testsupport::RealRuns("truth.json")) {
    SCOPED_TRACE(run.name);
    const fs::path& dir = run.dir;
    const json truth = ReadTruth(dir);
    const std::string path = run.restart.string();
    mfix::RestartHeader h;
    ASSERT_EQ(mfix::ReadRestartHeader(path, h).status, mfix::RestartStatus::Ok);
    const mfix::Catalog c = mfix::BuildVariableCatalog(path, h);
    EXPECT_EQ(c.spxPresent, (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    // Entries are used by file number from 1 in the loops below, so scalarsPerFile[1] belongs to
    // SP1.
    std::vector<int32_t> scalarsPerFile, indexInFile;
    mfix::IndexScalarsPerFile(c, scalarsPerFile, indexInFile);
    std::vector<std::string> problems;
    std::vector<int32_t> counts = mfix::CountTimeRecords(path, c, scalarsPerFile, h.recordsPerVariable, &problems);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);

    // Every file, including those whose time records hold no arrays.
    int32_t most = 0;
    for (int n = 1; n <= mfix::kSpxFileCount; ++n) {
      // Files past the ninth go on with letters: 9 gives SP9, 10 gives SPA and 11 gives SPB.
      const std::string key = std::string("SP") + (n <= 9 ? char('0' + n) : char('A' + n - 10));
      const json& spx = truth.at("SPx").at(key);
      const int32_t expected = spx.at("n_time_records_(A-4)/B").get<int32_t>();
      // The header's records per time record are those the restart file gives.
      EXPECT_EQ(1 + scalarsPerFile[n] * h.recordsPerVariable, spx.at("record3_B_records_per_time").get<int32_t>())
          << key;
      // Counts this one file directly, so a file without arrays is covered too. Its time record is
      // then a single header record, as 1 + 0 * recordsPerVariable.
      const mfix::SpxFileCount file =
          mfix::CountFileTimeRecords(mfix::SpxFileName(path, n), scalarsPerFile[n], h.recordsPerVariable);
      EXPECT_EQ(file.timeRecords, expected) << key;
      EXPECT_EQ(file.problem, "") << key;
      // The run-wide counts are compared just for files that hold arrays; the others are judged by
      // the direct count above.
      if (scalarsPerFile[n] > 0) {
        EXPECT_EQ(counts[n], expected) << key;
      }
      most = std::max(most, expected);
    }
    // The number of time steps is that of the longest file, not of the first or the shortest.
    EXPECT_EQ(mfix::ComputeTimestepCount(counts), most);

    std::vector<double> times;
    std::vector<std::vector<double>> recordTimes;
    // The same problems list is passed on from the counting step, so it must still be empty after
    // the times are read.
    EXPECT_EQ(mfix::ReadRunTimes(path, scalarsPerFile, h.recordsPerVariable, counts, recordTimes, times, &problems), 1);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    const auto expected = truth.at("SPx").at("SP1").at("times_float32").get<std::vector<double>>();
    ASSERT_EQ(times.size(), expected.size());
    for (size_t t = 0; t < times.size(); ++t)
      EXPECT_EQ(static_cast<float>(times[t]), static_cast<float>(expected[t])) << "time " << t;

    // The simulator saved every file at the same times: each serves state t
    // from its own record t + 1, and every state is complete.
    std::vector<int32_t> ownRecords;
    // For three states this is {1, 2, 3}: states count from 0, records from 1.
    for (size_t t = 0; t < times.size(); ++t) ownRecords.push_back(static_cast<int32_t>(t + 1));
    const auto maps = mfix::BuildTimeMaps(recordTimes, times);
    for (int n = 1; n <= mfix::kSpxFileCount; ++n) {
      // A file with a count of zero has no times of its own to compare.
      if (counts[n] == 0) continue;
      EXPECT_EQ(recordTimes[n], times) << "file " << n;
      EXPECT_EQ(maps[n], ownRecords) << "file " << n;
    }
    // With equal times in every file, the states held by all of them are all the states of the
    // run.
    EXPECT_EQ(mfix::StatesHeldByEveryFile(recordTimes, times), static_cast<int32_t>(times.size()));
  }
}

}  // namespace
