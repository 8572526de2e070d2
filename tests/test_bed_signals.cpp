// mfixdb dp, bed, profile and flux on runs the writer makes with fields
// whose answers are known exactly (a hydrostatic pressure carrying a bed of
// uniform bulk density, a voidage rising linearly up the column, a uniform
// upward solids flux), on the bubbling bed of `synth`, and on bad input.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mfix_writer.h"
#include "mfixdb_runner.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNx = 6, kNy = 12;  // a 2-D column, boundary layers included
constexpr double kDy = 0.5;       // the writer's default width along y
constexpr double kBulk = 600;     // ROP_s_1, kg/m^3
constexpr double kG = 9.80665;    // no deck: the standard gravity
constexpr double kRise = 0.25;    // V_s_1, m/s

// P_g falls by the weight of one layer per layer; EP_g rises by 0.1 a layer
// from 0.4 in the first Fluid layer, 0.02 lower at each later time record.
float ColumnValue(int file, int scalar, int record, int cell) {
  const int j = (cell / kNx) % kNy;  // 0-based lattice layer
  switch (file) {
    case 1: return static_cast<float>(0.4 + 0.1 * (j - 1) - 0.02 * record);
    case 2: return scalar == 0 ? static_cast<float>(1e5 - kG * kBulk * kDy * j) : 0.0f;
    case 4: return scalar == 1 ? static_cast<float>(kRise) : 0.0f;
    case 5: return static_cast<float>(kBulk);
    default: return 0.0f;
  }
}

std::string WriteColumn(const fs::path& dir, std::vector<int> files = {1, 2, 3, 4, 5},
                        std::vector<float> times = {0.0f, 0.25f, 0.5f, 0.75f}, bool cylinder = false) {
  fs::create_directories(dir);
  mfixtest::RunParams run;
  run.restart.cellsX = kNx;
  run.restart.cellsY = kNy;
  run.restart.cellsZ = cylinder ? 8 : 1;
  run.restart.unitsText = "SI";
  if (cylinder) {
    run.restart.coordinateText = "CYLINDRICAL";
    run.restart.widthsZ.assign(8, 0.25);  // a sector of 6 * 0.25 = 1.5 rad inside
  }
  run.files = std::move(files);
  run.times = std::move(times);
  run.value = ColumnValue;
  return mfixtest::WriteRun((dir / "COL").string(), run);
}

nlohmann::json Json(const testsupport::Outcome& o) {
  EXPECT_EQ(o.status, 0) << o.err;
  return nlohmann::json::parse(o.out);
}

// The first Fluid face along y, as the run places it.
double FluidBottom(const std::string& restart) {
  const auto dump = Json(testsupport::Mfixdb({"dump", restart}));
  return dump["lattice"]["axes"]["y"]["fluid"][0].get<double>();
}

// A position inside the 0-based lattice layer j (layer 1 is the first Fluid one).
std::string InLayer(double bottom, int j, double within = 0.5) {
  return "y=" + std::to_string(bottom + (j - 1 + within) * kDy);
}

TEST(BedSignals, HydrostaticDropEqualsTheWeightBetweenThePlanes) {
  testsupport::ScratchDir dir;
  const std::string run = WriteColumn(dir.path());
  const double bottom = FluidBottom(run);
  for (const auto& [a, b] : {std::pair{1, 9}, std::pair{3, 4}, std::pair{8, 2}}) {
    SCOPED_TRACE(std::to_string(a) + " to " + std::to_string(b));
    const auto out = Json(testsupport::Mfixdb({"dp", run, "--from", InLayer(bottom, a), "--to", InLayer(bottom, b),
                                                 "--format", "json", "-q"}));
    const double expected = kG * kBulk * kDy * (b - a);
    for (const auto& row : out["rows"]) EXPECT_NEAR(row["dp"].get<double>(), expected, 1e-6 * 1e5);
    EXPECT_NEAR(out["summary"]["weight"].get<double>(), expected, 1e-9 * std::abs(expected));
    EXPECT_NEAR(out["summary"]["drop_over_weight"].get<double>(), 1.0, 1e-6);
    EXPECT_EQ(out["summary"]["std"].get<double>(), 0.0 * out["summary"]["std"].get<double>());
    EXPECT_EQ(out["summary"]["from"].get<std::string>().rfind("J=" + std::to_string(a + 1) + " ", 0), 0u);
  }
  // A plane on a face takes the layer above it.
  const auto face = Json(testsupport::Mfixdb({"dp", run, "--from", InLayer(bottom, 2, 0.0), "--to",
                                                InLayer(bottom, 5, 0.0), "--format", "json", "-q"}));
  EXPECT_EQ(face["summary"]["from"].get<std::string>().rfind("J=3 ", 0), 0u);
  EXPECT_NEAR(face["rows"][0]["dp"].get<double>(), kG * kBulk * kDy * 3, 0.1);
}

TEST(BedSignals, BedHeightWhereALinearVoidageCrossesTheThreshold) {
  testsupport::ScratchDir dir;
  const std::string run = WriteColumn(dir.path());
  const double bottom = FluidBottom(run);
  for (double threshold : {0.75, 0.8, 1.02}) {
    SCOPED_TRACE(threshold);
    const auto out = Json(testsupport::Mfixdb(
        {"bed", run, "--threshold", std::to_string(threshold), "--format", "json", "-q"}));
    for (int record = 0; record < 4; ++record) {
      // EP_g = 0.4 + 0.1 (j - 1) - 0.02 record at the centre of layer j.
      const double j = 1 + (threshold - 0.4 + 0.02 * record) / 0.1;
      EXPECT_NEAR(out["rows"][record]["height"].get<double>(), bottom + (j - 0.5) * kDy, 1e-5);
    }
    const double h0 = out["rows"][0]["height"].get<double>(), h3 = out["rows"][3]["height"].get<double>();
    EXPECT_NEAR(out["summary"]["expansion"].get<double>(), 0.5 * (h0 + h3) / h0, 1e-5);
  }
  // No layer below the threshold; every layer below it.
  const auto none = testsupport::Mfixdb({"bed", run, "--threshold", "0.1", "-q"});
  EXPECT_NE(none.err.find("no layer has EP_g below 0.1"), std::string::npos) << none.err;
  const auto full = testsupport::Mfixdb({"bed", run, "--threshold", "5", "-q"});
  EXPECT_NE(full.err.find("the top layer has EP_g below 5"), std::string::npos) << full.err;
}

TEST(BedSignals, ProfileAndFluxOfKnownFields) {
  testsupport::ScratchDir dir;
  const std::string run = WriteColumn(dir.path());
  const double bottom = FluidBottom(run);
  const auto profile = Json(testsupport::Mfixdb({"profile", run, "--var", "EP_g", "--along", "y", "--format", "json", "-q"}));
  ASSERT_EQ(profile["rows"].size(), static_cast<size_t>(kNy - 2));
  for (size_t n = 0; n < profile["rows"].size(); ++n) {
    const auto& row = profile["rows"][n];
    const double j = static_cast<double>(n) + 1;
    EXPECT_EQ(row["J"].get<double>(), j + 1);
    EXPECT_NEAR(row["position"].get<double>(), bottom + (j - 0.5) * kDy, 1e-9);
    // The records' values 0, -0.02, -0.04, -0.06 below 0.4 + 0.1 (j - 1).
    EXPECT_NEAR(row["mean"].get<double>(), 0.4 + 0.1 * (j - 1) - 0.03, 1e-6);
    EXPECT_NEAR(row["std"].get<double>(), 0.02 * std::sqrt(1.25), 1e-6);
    EXPECT_EQ(row["cells"].get<double>(), kNx - 2);
  }
  const auto flux = Json(testsupport::Mfixdb({"flux", run, "--at", InLayer(bottom, 4), "--phase", "s1", "--format", "json", "-q"}));
  for (const auto& row : flux["rows"]) {
    EXPECT_NEAR(row["upward"].get<double>(), kBulk * kRise, 1e-4);
    EXPECT_EQ(row["downward"].get<double>(), 0.0);
  }
  EXPECT_NEAR(flux["summary"]["position"].get<double>(), bottom + 4 * kDy, 1e-9);
}

TEST(BedSignals, SynthBedHeightIsTheSurfaceItWasMadeWith) {
  testsupport::ScratchDir dir;
  const std::string run = (dir.path() / "BED.RES").string();
  ASSERT_EQ(testsupport::Mfixdb({"synth", run, "--quiet"}).status, 0);
  // The bed fills 55 % of a 48-cell column 0.25 m across with square cells;
  // its voidage goes from 0.4 to 1 about that height, through 0.7 there.
  const double height = 0.55 * 48 * 0.25 / 24;
  const auto out = Json(testsupport::Mfixdb({"bed", run, "--threshold", "0.7", "--format", "json", "-q"}));
  for (const auto& row : out["rows"]) EXPECT_NEAR(row["height"].get<double>(), height, 0.25 / 24) << row.dump();
  // Its solids circulate, up in the middle and down by the walls: a batch
  // bed, whose net flux is zero within its standard error (twice, for the
  // 20 states' chance).
  const auto flux = Json(testsupport::Mfixdb({"flux", run, "--at", "y=0.1", "--phase", "s1", "--format", "json", "-q"}));
  EXPECT_GT(flux["summary"]["upward_mean"].get<double>(), 0);
  EXPECT_GT(flux["summary"]["downward_mean"].get<double>(), 0);
  EXPECT_LT(std::abs(flux["summary"]["net_mean"].get<double>()),
            2 * flux["summary"]["net_standard_error"].get<double>());
}

// plot draws the tables: a spectrum (its 0 Hz row left off the log axes),
// a profile, a time series; the pictures are PNG files.
TEST(BedSignals, PlotDrawsTheTables) {
  testsupport::ScratchDir dir;
  const std::string run = (dir.path() / "BED.RES").string();
  ASSERT_EQ(testsupport::Mfixdb({"synth", run, "--quiet", "--times", "24", "--dt", "0.0625"}).status, 0);
  const std::vector<std::vector<std::string>> tables = {
      {"dp", run, "--from", "y=0.02", "--to", "y=0.4", "--psd"},
      {"dp", run, "--from", "y=0.02", "--to", "y=0.4"},
      {"profile", run, "--var", "EP_g", "--along", "y"},
      {"flux", run, "--at", "y=0.1", "--phase", "s1"},
  };
  for (const auto& args : tables) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> quiet = args;
    quiet.push_back("-q");
    const auto table = testsupport::Mfixdb(quiet);
    ASSERT_EQ(table.status, 0) << table.err;
    const fs::path csv = dir.path() / (args[0] + ".csv"), png = dir.path() / (args[0] + ".png");
    std::ofstream(csv) << table.out;
    const auto plot = testsupport::Mfixdb({"plot", png.string(), "--csv", csv.string()});
    ASSERT_EQ(plot.status, 0) << plot.err;
    std::ifstream in(png, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  }
}

TEST(BedSignals, BadInputIsOneLine) {
  testsupport::ScratchDir dir;
  const std::string run = WriteColumn(dir.path() / "a");
  const std::string bare = WriteColumn(dir.path() / "b", {1, 2, 3});  // no ROP_s
  const std::string uneven = WriteColumn(dir.path() / "c", {1, 2, 3}, {0.0f, 0.25f, 0.6f, 0.75f});
  const std::string cylinder = WriteColumn(dir.path() / "d", {1, 2, 3}, {0.0f, 0.25f}, true);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"dp", run, "--from", "y=-40", "--to", "y=1"}, 2, "y=-40 is outside the Fluid"},
      {{"dp", run, "--from", "y=1", "--to", "y=1.1"}, 2, "in the same layer"},
      {{"dp", run, "--from", "x=0.5", "--to", "y=1"}, 2, "across different axes"},
      {{"dp", run, "--from", "z=0", "--to", "z=1"}, 2, "has no axis \"z\""},
      {{"dp", run, "--from", "y=1", "--to", "y=3", "--psd", "--times", "2:2"}, 2, "at least 2 time states"},
      {{"dp", uneven, "--from", "y=1", "--to", "y=3", "--psd"}, 2, "evenly spaced time states: state 1 to 2"},
      {{"dp", run, "--from", "y=1", "--to", "y=3", "--var", "P_h"}, 2, "has no variable P_h"},
      {{"dp", cylinder, "--from", "theta=1.6", "--to", "theta=0.1", "--var", "P_g"}, 2, "theta=1.6 is beyond the sector"},
      {{"bed", bare, "--along", "q"}, 2, "has no axis \"q\""},
      {{"profile", run, "--var", "Gas Velocity", "--along", "y"}, 2, "is a vector"},
      {{"profile", run, "--var", "EP_g", "--along", "y", "--at", "y=1"}, 2, "along the profile's own axis"},
      {{"flux", run, "--at", "y=1", "--phase", "liquid"}, 2, "give g (the gas) or s1"},
      {{"flux", bare, "--at", "y=1", "--phase", "s1"}, 2, "has no variable V_s_1"},
      {{"flux", run, "--at", "y=4.9"}, 2, "no Fluid cells on both sides"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-q");
    const auto o = testsupport::Mfixdb(args);
    SCOPED_TRACE(c.args[0] + " " + c.says);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
  // A run without ROP_s: the weight is unknown, not 0.
  const auto unknown = Json(testsupport::Mfixdb({"dp", bare, "--from", "y=1", "--to", "y=3", "--format", "json", "-q"}));
  EXPECT_TRUE(unknown["summary"]["weight"].is_null());
  EXPECT_NE(unknown["summary"]["weight_note"].get<std::string>().find("no ROP_s"), std::string::npos);
}

}  // namespace
