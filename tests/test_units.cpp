// The units of a run: the table of every variable's unit in each system,
// the system a run is in (its restart file's, else its input deck's) as the
// plug-in gives it and as mfixdb info and dump show it, and the names the
// pictures give their axes and colour bars.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mfix_writer.h"
#include "run.h"
#include "series.h"
#include "slice.h"
#include "support.h"
#include "ticks.h"
#include "units.h"
#ifdef MFIXDB_PATH
#include "mfixdb_runner.h"
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ScratchDir;

// Each quantity's unit in SI and in CGS, written out by hand.
struct Units {
  const char* si;
  const char* cgs;
};
const std::map<std::string, Units> kUnits = {
    {"EP_g", {"-", "-"}},
    {"P_g", {"Pa", "dyne/cm^2"}},
    {"P_star", {"Pa", "dyne/cm^2"}},
    {"U_g", {"m/s", "cm/s"}},
    {"V_g", {"m/s", "cm/s"}},
    {"W_g", {"m/s", "cm/s"}},
    {"Gas Velocity", {"m/s", "cm/s"}},
    {"U_s_1", {"m/s", "cm/s"}},
    {"V_s_1", {"m/s", "cm/s"}},
    {"W_s_1", {"m/s", "cm/s"}},
    {"V_s_12", {"m/s", "cm/s"}},
    {"Solids_Velocity_1", {"m/s", "cm/s"}},
    {"Solids_Velocity_2", {"m/s", "cm/s"}},
    {"ROP_s_1", {"kg/m^3", "g/cm^3"}},
    {"T_g", {"K", "K"}},
    {"T_s_1", {"K", "K"}},
    {"T_s_3", {"K", "K"}},
    {"T_s_2_not_used", {"K", "K"}},
    {"X_g_4", {"-", "-"}},
    {"X_s_2_11", {"-", "-"}},
    {"Theta_m_1", {"m^2/s^2", "cm^2/s^2"}},
    {"k_turb_g", {"m^2/s^2", "cm^2/s^2"}},
    {"e_turb_g", {"m^2/s^3", "cm^2/s^3"}},
    // What the user makes them mean: no unit known.
    {"Scalar_1", {"", ""}},
    {"RRates_3", {"", ""}},
    // No variable of the catalog's is named so.
    {"X_s_1", {"", ""}},
    {"U_s_", {"", ""}},
    {"EP_g_1", {"", ""}},
    {"ROP_s_x", {"", ""}},
    {"Gas_Velocity", {"", ""}},
};

std::string Expected(const std::string& name, const std::string& system) {
  const auto found = kUnits.find(name);
  EXPECT_NE(found, kUnits.end()) << name << " is missing from the test's table";
  if (found == kUnits.end() || system.empty()) return "";
  return system == "SI" ? found->second.si : found->second.cgs;
}

TEST(Units, EveryVariableHasItsUnitInEachSystem) {
  for (const auto& [name, units] : kUnits) {
    EXPECT_EQ(mfix::VariableUnit(name, mfix::UnitSystem::SI), units.si) << name;
    EXPECT_EQ(mfix::VariableUnit(name, mfix::UnitSystem::CGS), units.cgs) << name;
    EXPECT_EQ(mfix::VariableUnit(name, mfix::UnitSystem::Unknown), "") << name;
  }
  EXPECT_STREQ(mfix::LengthUnit(mfix::UnitSystem::SI), "m");
  EXPECT_STREQ(mfix::LengthUnit(mfix::UnitSystem::CGS), "cm");
  EXPECT_STREQ(mfix::LengthUnit(mfix::UnitSystem::Unknown), "");
  for (auto system : {mfix::UnitSystem::SI, mfix::UnitSystem::CGS, mfix::UnitSystem::Unknown})
    EXPECT_STREQ(mfix::TimeUnit(system), "s");
  const std::pair<const char*, mfix::UnitSystem> texts[] = {{"SI", mfix::UnitSystem::SI},
                                                            {" cgs  ", mfix::UnitSystem::CGS},
                                                            {"Si", mfix::UnitSystem::SI},
                                                            {"MKS", mfix::UnitSystem::Unknown},
                                                            {"S I", mfix::UnitSystem::Unknown},
                                                            {"", mfix::UnitSystem::Unknown}};
  for (const auto& [text, system] : texts) EXPECT_EQ(mfix::ParseUnitSystem(text), system) << '"' << text << '"';
}

TEST(Units, AxisLabelsSetPowersAsSuperscripts) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"x", "m"}, "x [m]"},
      {{"P_g", "dyne/cm^2"}, "P_g [dyne/cm\u00b2]"},
      {{"e_turb_g", "m^2/s^3"}, "e_turb_g [m\u00b2/s\u00b3]"},
      {{"a", "m^10"}, "a [m\u00b9\u2070]"},
      {{"EP_g", "-"}, "EP_g [-]"},
      {{"b", "^x"}, "b [^x]"},
      {{"Scalar_1", ""}, "Scalar_1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pictures::AxisLabel(in.first, in.second), out) << in.second;
}

// --- a run's units -----------------------------------------------------------

// Where a run takes its units from: the units text of its restart file, and
// the deck beside it.
struct RunCase {
  const char* label;
  const char* restartUnits;  // "" leaves junk there, as a file naming none
  std::optional<std::string> deck;  // its text; nullopt: no deck
  std::string system;  // what the run is in
  // Where the units came from (DECK stands for the deck's path), and the
  // line the opening says, or "".
  std::string source, line;
  const char* deckName = "BED.mfx";
  const char* version = "RES = 01.8";
};
constexpr const char* kFolder = "(a folder)";

std::vector<RunCase> RunCases() {
  const std::string none = ", and the restart file records none";
  return {
      {"nothing names them", "", std::nullopt, "", "no input deck" + none, ""},
      {"the deck says CGS", "", "  RUN_NAME = 'BED'\n  units = 'CGS'  ! as the simulator still runs\n", "CGS", "DECK",
       ""},
      {"mfix.dat says SI in lower case", "", "UNITS=\"si\", X_MIN = 0.0\n", "SI", "DECK", "", "mfix.dat"},
      {"the deck says nothing of them", "", "x_min = 0.5\n", "", "DECK gives no UNITS" + none, ""},
      {"the deck names other units", "", "units = 'MKS'\n", "", "DECK gives UNITS neither SI nor CGS" + none,
       "DECK: cannot read UNITS = MKS (left out)"},
      {"the deck is a folder", "", kFolder, "", "DECK cannot be read" + none,
       "DECK: cannot read the input deck: not a regular file"},
      {"the restart file says SI", "SI", std::nullopt, "SI", "the restart file", ""},
      {"both say CGS", "CGS", "units = 'CGS'\n", "CGS", "the restart file and DECK", ""},
      {"the restart file outweighs the deck", "CGS", "units = 'SI'\n", "CGS", "the restart file (DECK says SI)",
       "DECK: UNITS = 'SI', but the restart file records CGS; taking CGS"},
      {"an early file says CGS", " CGS", std::nullopt, "CGS", "the restart file", "", "BED.mfx", "RES = 01.00"},
  };
}

std::string Replaced(std::string text, const std::string& deck) {
  for (size_t at; (at = text.find("DECK")) != std::string::npos;) text.replace(at, 4, deck);
  return text;
}

// Writes the case's run (EP_g, pressures, velocities, density,
// temperatures, granular temperature) and its deck; returns the restart path.
std::string WriteCase(const ScratchDir& dir, const RunCase& c, std::string& deck) {
  mfixtest::RunParams run;
  run.restart.versionText = c.version;
  run.restart.unitsText = c.restartUnits;
  run.files = {1, 2, 3, 4, 5, 6, 8};
  run.times = {0.0f, 0.5f};
  const std::string restart = mfixtest::WriteRun(dir / "BED", run);
  deck = dir / c.deckName;
  if (c.deck && *c.deck == kFolder)
    fs::create_directory(deck);
  else if (c.deck)
    std::ofstream(deck) << *c.deck;
  return restart;
}

std::unique_ptr<mfixdb::Plugin> LoadPlugin() { return mfixdb::Plugin::Load(MFIX_PLUGIN_PATH); }

TEST(RunUnits, ThePluginGivesTheSystemItsSourceAndEachVariablesUnit) {
  const auto plugin = LoadPlugin();
  for (const RunCase& c : RunCases()) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    std::string deck;
    const std::string restart = WriteCase(dir, c, deck);
    testing::internal::CaptureStderr();
    const mfixdb::Run run(*plugin, restart);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, c.line.empty() ? "" : Replaced(c.line, deck) + "\n");
    EXPECT_EQ(run.units(), c.system);
    EXPECT_EQ(run.unitsSource(), Replaced(c.source, deck));
    EXPECT_EQ(run.lengthUnit(), c.system == "SI" ? "m" : c.system == "CGS" ? "cm" : "");
    EXPECT_EQ(run.timeUnit(), "s");
    ASSERT_GE(run.variables().size(), 15u);
    for (const mfixdb::Variable& v : run.variables())
      EXPECT_EQ(run.UnitOf(v.name), Expected(v.name, c.system)) << v.name;
    EXPECT_EQ(run.UnitOf("NoSuch"), "");
  }
}

#ifdef MFIXDB_PATH
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (Words(l) == Words(line)) return true;
  return false;
}

TEST(RunUnits, InfoAndDumpShowThem) {
  for (const RunCase& c : RunCases()) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    std::string deck;
    const std::string restart = WriteCase(dir, c, deck);
    const std::string source = Replaced(c.source, deck);
    const std::string length = c.system == "SI" ? "m" : "cm";

    const auto info = testsupport::Mfixdb({"info", restart});
    ASSERT_EQ(info.status, 0) << testsupport::Describe(info);
    EXPECT_TRUE(HasLine(info.out, c.system.empty() ? "units unknown (" + source + ")"
                                                   : "units " + c.system + ", from " + source + ": lengths in " +
                                                         length + ", times in s"))
        << info.out;
    for (const char* name : {"EP_g", "P_g", "Gas Velocity", "ROP_s_1", "Theta_m_1"}) {
      const std::string type = name == std::string("Gas Velocity") ? " vector" : " scalar";
      EXPECT_TRUE(HasLine(info.out, name + type + (c.system.empty() ? "" : " [" + Expected(name, c.system) + "]")))
          << name << "\n" << info.out;
    }
    EXPECT_TRUE(HasLine(info.out, "time states 2, from t = 0 s to t = 0.5 s")) << info.out;

    const auto dump = testsupport::Mfixdb({"dump", restart});
    ASSERT_EQ(dump.status, 0) << testsupport::Describe(dump);
    const json j = json::parse(dump.out);
    const auto orNull = [](const std::string& text) { return text.empty() ? json(nullptr) : json(text); };
    EXPECT_EQ(j["units"]["system"], orNull(c.system));
    EXPECT_EQ(j["units"]["source"], source);
    EXPECT_EQ(j["units"]["length"], orNull(c.system.empty() ? "" : length));
    EXPECT_EQ(j["units"]["time"], "s");
    ASSERT_GE(j["variables"].size(), 15u);
    for (const json& v : j["variables"])
      EXPECT_EQ(v["unit"], orNull(Expected(v["name"].get<std::string>(), c.system))) << v["name"];
  }
}
#endif

// The names the pictures give their axes and colour bar, and the units of
// a series' columns.
TEST(RunUnits, PicturesNameTheirAxesWithTheUnits) {
  const auto plugin = LoadPlugin();
  struct Case {
    const char* restartUnits;
    const char *h, *v, *pressure, *velocity, *velocityY, *place;
  };
  const Case cases[] = {
      {"SI", "x [m]", "z [m]", "P_g [Pa]", "Gas Velocity magnitude [m/s]", "Gas Velocity y [m/s]",
       "y = 1 m, on a face: the cells from 1 to 1.5 m"},
      {"CGS", "x [cm]", "z [cm]", "P_g [dyne/cm\u00b2]", "Gas Velocity magnitude [cm/s]", "Gas Velocity y [cm/s]",
       "y = 1 cm, on a face: the cells from 1 to 1.5 cm"},
      {"", "x", "z", "P_g", "Gas Velocity magnitude", "Gas Velocity y", "y = 1, on a face: the cells from 1 to 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restartUnits);
    ScratchDir dir;
    mfixtest::RunParams params;
    params.restart.unitsText = c.restartUnits;
    params.restart.cellsZ = 4;
    params.files = {1, 2, 3};
    params.times = {0.0f, 0.5f};
    const mfixdb::Run run(*plugin, mfixtest::WriteRun(dir / "BED", params));
    const mfixdb::Slice slice = mfixdb::MakeSlice(run, mfixdb::ParseSlice("y=1"));
    EXPECT_EQ(slice.scene.hName, c.h);
    EXPECT_EQ(slice.scene.vName, c.v);
    EXPECT_EQ(slice.description, c.place);
    const auto& vars = run.variables();
    ASSERT_EQ(vars.size(), 7u);
    EXPECT_EQ(mfixdb::ValueLabel(run, vars[1], -1), c.pressure);
    EXPECT_EQ(mfixdb::ValueLabel(run, vars[6], -1), c.velocity);
    EXPECT_EQ(mfixdb::ValueLabel(run, vars[6], 1), c.velocityY);

    mfixdb::SeriesRequest request;
    request.place.kind = mfixdb::SeriesPlace::Kind::Cell;
    request.place.ijk = {2, 2, 2};
    request.variables = {0, 6};
    request.states = {0, 1};
    request.quiet = true;
    const mfixdb::SeriesColumns series = mfixdb::ComputeSeries(run, request);
    const std::string speed = Expected("Gas Velocity", c.restartUnits);
    EXPECT_EQ(series.units,
              (std::vector<std::string>{"s", Expected("EP_g", c.restartUnits), speed, speed, speed, speed}));
  }
}

}  // namespace
