// mfixdb bubbles and mixing on runs the writer makes with answers known in
// closed form: round bubbles of known radius rising at a known speed (one
// of them splitting in two and merging again), perfectly mixed and fully
// layered solids; and bad input, one line each.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mfix_writer.h"
#include "mfixdb_runner.h"
#include "support.h"

namespace {

using nlohmann::json;
using testsupport::Mfixdb;
using testsupport::ScratchDir;

// A 2-D bed of 96 x 192 square cells 1 cm wide (98 x 194 with the boundary
// layers), voidage 0.4 up to y = 1.5 m and gas above. Bubbles (EP_g 0.95):
//   A: radius 8 cm, centre x = 0.30 m, y = 0.30 m + 0.5 m/s t;
//   B: two discs of radius 5 cm at x = 0.66 m -+ s, y = 0.35 m + 0.5 m/s t,
//      s = 3 cm (one bubble) at states 0-3 and 7-10, 8 cm (two) at 4-6.
// Eleven states, 0.1 s apart.
constexpr int kNx = 98, kNy = 194, kStates = 11;
constexpr double kWidth = 0.01, kRise = 0.5, kRadiusA = 0.08, kRadiusB = 0.05;

double Separation(int t) { return t >= 4 && t <= 6 ? 0.08 : 0.03; }

float RoundBubblesVoidage(int t, int cell) {
  const int i = cell % kNx, j = cell / kNx;
  const double x = (i - 0.5) * kWidth, y = (j - 0.5) * kWidth, time = 0.1 * t;
  const auto inside = [&](double cx, double cy, double r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
  const double yb = 0.35 + kRise * time, s = Separation(t);
  if (inside(0.30, 0.30 + kRise * time, kRadiusA) || inside(0.66 - s, yb, kRadiusB) || inside(0.66 + s, yb, kRadiusB))
    return 0.95f;
  return y < 1.5 ? 0.4f : 1.0f;
}

std::string WriteRoundBubbles(const ScratchDir& dir) {
  mfix::samples::RunParams run;
  run.restart.cellsX = kNx;
  run.restart.cellsY = kNy;
  run.restart.cellsZ = 1;
  run.restart.widthsX.assign(kNx, kWidth);
  run.restart.widthsY.assign(kNy, kWidth);
  run.restart.unitsText = "SI";
  run.files = {1};
  run.times.clear();
  for (int t = 0; t < kStates; ++t) run.times.push_back(static_cast<float>(0.1 * t));
  run.value = [](int, int, int t, int cell) { return RoundBubblesVoidage(t, cell); };
  return mfix::samples::WriteRun(dir / "ROUND", run);
}

json BubblesJson(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"bubbles"};
  words.insert(words.end(), args.begin(), args.end());
  words.insert(words.end(), {"--format", "json", "--quiet"});
  const auto outcome = Mfixdb(words);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return outcome.status == 0 ? json::parse(outcome.out) : json();
}

TEST(Bubbles, RoundBubblesHaveTheirSizeRiseAtTheirSpeedAndSplitAndMergeOnRecord) {
  ScratchDir dir;
  const json r = BubblesJson({WriteRoundBubbles(dir)});
  ASSERT_EQ(r["states"].size(), static_cast<size_t>(kStates));
  // Per state: A, then B whole or in two; the freeboard is one set left out.
  const double dA = 2 * kRadiusA, dB = 2 * kRadiusB;
  for (int t = 0; t < kStates; ++t) {
    const json& s = r["states"][t];
    const bool apart = Separation(t) > 0.05;
    ASSERT_EQ(s["bubbles"].size(), apart ? 3u : 2u) << "state " << t;
    EXPECT_EQ(s["freeboard"], 1);
    EXPECT_EQ(s["small"], 0);
    // A has the lowest centroid x.
    const json& a = s["bubbles"][0];
    EXPECT_NEAR(a["diameter"].get<double>(), dA, kWidth) << "state " << t;
    EXPECT_NEAR(a["centroid"][0].get<double>(), 0.30, 1e-9);
    EXPECT_NEAR(a["centroid"][1].get<double>(), 0.30 + kRise * 0.1 * t, kWidth / 2);
    EXPECT_NEAR(a["aspect_ratio"].get<double>(), 1.0, 2 * kWidth / dA);
    if (apart)
      for (int b = 1; b <= 2; ++b) EXPECT_NEAR(s["bubbles"][b]["diameter"].get<double>(), dB, kWidth) << "state " << t;
    else  // two overlapping discs: the area of their union, by the lens formula
    {
      const double d = 2 * Separation(t), r2 = kRadiusB * kRadiusB;
      const double lens = 2 * r2 * std::acos(d / (2 * kRadiusB)) - 0.5 * d * std::sqrt(4 * r2 - d * d);
      const double area = 2 * std::numbers::pi * r2 - lens;
      EXPECT_NEAR(s["bubbles"][1]["diameter"].get<double>(), std::sqrt(4 * area / std::numbers::pi), kWidth);
    }
  }
  // A keeps one track over every state; its rise velocity within 5 %.
  const json& summary = r["summary"][0];
  const int trackA = r["states"][0]["bubbles"][0]["track"];
  for (int t = 0; t < kStates; ++t) EXPECT_EQ(r["states"][t]["bubbles"][0]["track"], trackA);
  bool seen = false;
  for (const json& rise : summary["rise"])
    if (rise["track"] == trackA) {
      seen = true;
      EXPECT_EQ(rise["states"], kStates);
      EXPECT_NEAR(rise["velocity"].get<double>(), kRise, 0.05 * kRise);
      // The reference is Davidson's law at the track's diameter, not a measurement.
      EXPECT_NEAR(rise["davidson_reference"].get<double>(),
                  0.711 * std::sqrt(9.80665 * rise["diameter"].get<double>()), 1e-9);
    }
  EXPECT_TRUE(seen);
  // B splits at state 4 and merges again at state 7, both recorded.
  int splits = 0, merges = 0;
  for (const json& e : r["events"]) {
    if (e["kind"] == "split") {
      EXPECT_EQ(e["state"], 4);
      ++splits;
    }
    if (e["kind"] == "merge") {
      EXPECT_EQ(e["state"], 7);
      ++merges;
    }
  }
  EXPECT_EQ(splits, 1);
  EXPECT_EQ(merges, 1);
  for (int t : {4, 7}) {
    const json& s = r["states"][t];
    for (size_t b = 1; b < s["bubbles"].size(); ++b)
      EXPECT_NE(s["bubbles"][b]["flags"].get<std::string>().find(t == 4 ? "split" : "merged"), std::string::npos);
  }
  // Hold-up: the bubbles' area over the bed's below the surface (1.5 m,
  // where the layer means cross 0.8 between the layer centres).
  const json& s0 = r["states"][0];
  double area = 0;
  for (const json& b : s0["bubbles"]) area += b["area"].get<double>();
  EXPECT_NEAR(s0["bed_height"].get<double>(), 1.5 - kWidth / 2 + kWidth * (0.8 - 0.4) / 0.6, 1e-6);
  EXPECT_NEAR(s0["hold_up"].get<double>(), area / (0.96 * 1.5), 1e-9);
}

TEST(Bubbles, ThresholdsChangeWhatCountsAsBubble) {
  // At 0.96 no cell is bubble but the freeboard; at 0.3 the whole bed is one
  // set below the surface of that threshold... which reaches it: left out.
  ScratchDir dir;
  const std::string run = WriteRoundBubbles(dir);
  const json r = BubblesJson({run, "--threshold", "0.8", "--thresholds", "0.9,0.96", "--times", "0:2"});
  ASSERT_EQ(r["summary"].size(), 3u);
  EXPECT_EQ(r["summary"][0]["threshold"], 0.8);
  EXPECT_DOUBLE_EQ(r["summary"][1]["mean_bubbles_per_state"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(r["summary"][2]["mean_bubbles_per_state"].get<double>(), 0.0);
  // A minimum diameter above A's and B's leaves them out, counted.
  const json big = BubblesJson({run, "--min-diameter", "0.2", "--times", "0:1"});
  EXPECT_EQ(big["states"][0]["bubbles"].size(), 0u);
  EXPECT_EQ(big["states"][0]["small"], 2);
}

// Two solids phases over a 2-D box of 10 x 20 cells (12 x 22 with the
// boundary layers), cells 2 cm x 1 cm, two states.
std::string WriteTwoSolids(const ScratchDir& dir, const std::string& name,
                           std::function<std::pair<float, float>(int i, int j, int t)> rop) {
  mfix::samples::RunParams run;
  run.restart.cellsX = 12;
  run.restart.cellsY = 22;
  run.restart.cellsZ = 1;
  run.restart.widthsX.assign(12, 0.02);
  run.restart.widthsY.assign(22, 0.01);
  run.restart.solidsPhaseCount = 2;
  run.restart.unitsText = "SI";
  run.files = {1, 5};
  run.times = {0.0f, 0.5f};
  run.value = [rop](int file, int scalar, int t, int cell) -> float {
    const int i = cell % 12, j = cell / 12;
    if (file == 1) return j < 15 ? 0.45f : 1.0f;
    const auto [a, b] = rop(i, j, t);
    return scalar == 0 ? a : b;
  };
  return mfix::samples::WriteRun(dir / name, run);
}

TEST(Mixing, PerfectlyMixedIsOneAndLayeredIsZero) {
  ScratchDir dir;
  // The same fraction 1/3 everywhere, the total varying from cell to cell.
  const std::string mixed = WriteTwoSolids(dir, "MIXED", [](int i, int j, int t) {
    const float total = 300.0f + 10.0f * i + 5.0f * j + 20.0f * t;
    return std::pair{total / 3, 2 * total / 3};
  });
  // Phase 1 below y = 0.1 m (J 2..11), phase 2 above.
  const std::string layered = WriteTwoSolids(dir, "LAYERED", [](int, int j, int) {
    return j <= 10 ? std::pair{600.0f, 0.0f} : std::pair{0.0f, 600.0f};
  });
  for (const auto& [run, index] : {std::pair{mixed, 1.0}, std::pair{layered, 0.0}}) {
    const auto outcome = Mfixdb({"mixing", run, "--format", "json"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const json j = json::parse(outcome.out);
    for (const json& s : j["states"]) EXPECT_NEAR(s["M"].get<double>(), index, 1e-6) << run;
  }
  // The layered bed: each phase's mass per unit depth, 600 kg/m^3 over
  // 0.2 m x 0.1 m, and its centroid in the middle of its layer.
  const auto outcome = Mfixdb({"mixing", layered});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string second = outcome.out.substr(outcome.out.find('\n') + 1);
  double t = 0, m = 0, mass1 = 0, h1 = 0, mass2 = 0, h2 = 0;
  ASSERT_EQ(std::sscanf(second.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf", &t, &m, &mass1, &h1, &mass2, &h2), 6);
  EXPECT_NEAR(mass1, 600 * 0.2 * 0.1, 1e-9);
  EXPECT_NEAR(h1, 0.05, 1e-9);
  EXPECT_NEAR(mass2, 600 * 0.2 * 0.1, 1e-9);
  EXPECT_NEAR(h2, 0.15, 1e-9);
}

TEST(BubblesBadInput, OneLineEach) {
  ScratchDir dir;
  const std::string round = WriteRoundBubbles(dir);
  mfix::samples::RunParams noVoidage;
  noVoidage.restart.cellsX = 8, noVoidage.restart.cellsY = 8;
  noVoidage.files = {3};
  const std::string withoutEpg = mfix::samples::WriteRun(dir / "NOEPG", noVoidage);
  mfix::samples::RunParams tiny;
  tiny.restart.cellsX = 3, tiny.restart.cellsY = 3;
  tiny.files = {1};
  const std::string oneCell = mfix::samples::WriteRun(dir / "ONECELL", tiny);
  mfix::samples::RunParams single;
  single.restart.cellsX = 8, single.restart.cellsY = 8;
  single.files = {1, 5};
  const std::string oneSolid = mfix::samples::WriteRun(dir / "ONESOLID", single);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"bubbles", withoutEpg}, 1, "has no EP_g"},
      {{"bubbles", round, "--threshold", "0"}, 2, "between 0 and 1"},
      {{"bubbles", round, "--threshold", "1"}, 2, "between 0 and 1"},
      {{"bubbles", round, "--thresholds", "0.7,1.5"}, 2, "not 1.5"},
      {{"bubbles", round, "--threshold", "nan"}, 2, "between 0 and 1"},
      {{"bubbles", round, "--times", "3:3"}, 2, "two time states or more"},
      {{"bubbles", oneCell}, 1, "too few to hold a bubble"},
      {{"mixing", oneSolid}, 2, "two solids phases or more"},
      {{"mixing", withoutEpg}, 2, "the run has 0"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const auto outcome = Mfixdb(c.args);
    EXPECT_EQ(outcome.status, c.status) << shown << outcome.err;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << shown << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << shown << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << shown;
  }
}

}  // namespace

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BubblePictures, RenderOutlinesThemAndPlotDrawsTheScatters) {
  ScratchDir dir;
  const std::string run = WriteRoundBubbles(dir);
  const std::string plain = dir / "plain.png", marked = dir / "marked.png", json = dir / "b.json", plot = dir / "p.png";
  for (const auto& args : {std::vector<std::string>{"render", run, plain, "--var", "EP_g", "--time", "4", "-q"},
                           std::vector<std::string>{"render", run, marked, "--var", "EP_g", "--time", "4", "--bubbles", "-q"},
                           std::vector<std::string>{"bubbles", run, "--format", "json", "--out", json, "-q"},
                           std::vector<std::string>{"plot", plot, "--bubbles", json}}) {
    const auto outcome = Mfixdb(args);
    ASSERT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
  }
  const std::string a = ReadFile(plain), b = ReadFile(marked), p = ReadFile(plot);
  for (const std::string* png : {&a, &b, &p}) EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_NE(a, b);
  // Not the JSON of bubbles: one line.
  const auto wrong = Mfixdb({"plot", dir / "q.png", "--bubbles", run});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("not the JSON of mfixdb bubbles"), std::string::npos) << wrong.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "q.png"));
}

}  // namespace
