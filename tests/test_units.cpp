// The units of a run: the table of every variable's unit in each system,
// the system a run is in (its restart file's, else its input deck's) as the
// plug-in gives it and as mfixdb info and dump show it, and the names the
// pictures give their axes and colour bars.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mfix_writer.h"
#include "run.h"
#include "series.h"
#include "statistics.h"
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

// What a quantity measures: the powers of mass, length, time and
// temperature in its unit.
struct Dimension {
  int mass = 0, length = 0, time = 0, temperature = 0;
  bool operator==(const Dimension&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Dimension& d) {
  return out << "M^" << d.mass << " L^" << d.length << " T^" << d.time << " K^" << d.temperature;
}
constexpr Dimension kFraction{}, kPressure{1, -1, -2, 0}, kVelocity{0, 1, -1, 0}, kDensity{1, -3, 0, 0},
    kTemperature{0, 0, 0, 1}, kEnergyPerMass{0, 2, -2, 0}, kDissipation{0, 2, -3, 0};

// The variables of the result files as the simulator names them, '#' for a
// phase or species number from 1, with what they measure; nullopt where
// the user gives the meaning (user scalars, reaction rates).
const std::vector<std::pair<std::string, std::optional<Dimension>>> kQuantities = {
    {"EP_g", kFraction},     // the gas volume fraction
    {"P_g", kPressure},      // the gas pressure
    {"P_star", kPressure},   // the solids pressure
    {"U_g", kVelocity},      // the gas velocity's components and the vector
    {"V_g", kVelocity},
    {"W_g", kVelocity},
    {"Gas Velocity", kVelocity},
    {"U_s_#", kVelocity},    // a solids phase's
    {"V_s_#", kVelocity},
    {"W_s_#", kVelocity},
    {"Solids_Velocity_#", kVelocity},
    {"ROP_s_#", kDensity},   // a solids phase's bulk density
    {"T_g", kTemperature},
    {"T_s_#", kTemperature},
    {"T_s_2_not_used", kTemperature},  // the older files' second solids temperature
    {"X_g_#", kFraction},    // mass fractions of the species
    {"X_s_#_#", kFraction},
    {"Theta_m_#", kEnergyPerMass},     // granular temperature
    {"k_turb_g", kEnergyPerMass},      // turbulent kinetic energy and its dissipation
    {"e_turb_g", kDissipation},
    {"Scalar_#", std::nullopt},
    {"RRates_#", std::nullopt},
};

// The entry of kQuantities that `name` is; nullptr for none.
const std::pair<std::string, std::optional<Dimension>>* QuantityOf(const std::string& name) {
  for (const auto& entry : kQuantities) {
    std::string pattern;
    for (char ch : entry.first) pattern += ch == '#' ? std::string("[1-9][0-9]*") : std::string(1, ch);
    if (std::regex_match(name, std::regex(pattern))) return &entry;
  }
  return nullptr;
}

// What a unit measures, read here: symbols with powers ("m^2"), joined by
// '*', over '/' a divisor. Only the coherent units of `system` count ("SI":
// m, kg, s, K, Pa; "CGS": cm, g, s, K, dyne); "-" is a pure number.
// nullopt for anything else.
std::optional<Dimension> Measures(const std::string& unit, const std::string& system) {
  if (unit == "-") return Dimension{};
  const std::map<std::string, Dimension> si = {{"m", {0, 1, 0, 0}}, {"kg", {1, 0, 0, 0}}, {"s", {0, 0, 1, 0}},
                                               {"K", {0, 0, 0, 1}}, {"Pa", kPressure}};
  const std::map<std::string, Dimension> cgs = {{"cm", {0, 1, 0, 0}}, {"g", {1, 0, 0, 0}}, {"s", {0, 0, 1, 0}},
                                                {"K", {0, 0, 0, 1}}, {"dyne", {1, 1, -2, 0}}};
  const std::map<std::string, Dimension> none;
  const auto& symbols = system == "SI" ? si : system == "CGS" ? cgs : none;
  Dimension d;
  int sign = 1;
  size_t at = 0;
  while (true) {
    const size_t end = unit.find_first_of("*/", at);
    const std::string factor = unit.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t caret = factor.find('^');
    const auto found = symbols.find(factor.substr(0, caret));
    if (found == symbols.end()) return std::nullopt;
    int power = 1;
    if (caret != std::string::npos) {
      const std::string digits = factor.substr(caret + 1);
      if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      power = std::stoi(digits);
    }
    d.mass += sign * power * found->second.mass;
    d.length += sign * power * found->second.length;
    d.time += sign * power * found->second.time;
    d.temperature += sign * power * found->second.temperature;
    if (end == std::string::npos) return d;
    if (unit[end] == '/') {
      if (sign < 0) return std::nullopt;  // one divisor only
      sign = -1;
    }
    at = end + 1;
  }
}

// Whether `unit`, given for `name` in `system` ("SI", "CGS", "" when not
// known), is a unit of what the variable measures; the reason when not.
testing::AssertionResult UnitFits(const std::string& name, const std::string& unit, const std::string& system) {
  const auto* quantity = QuantityOf(name);
  if (quantity == nullptr) return testing::AssertionFailure() << name << " is not a variable the simulator writes";
  if (system.empty() || !quantity->second) {
    if (unit.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << name << " has unit \"" << unit << "\", but none is known";
  }
  const std::optional<Dimension> measured = Measures(unit, system);
  if (!measured) return testing::AssertionFailure() << name << ": \"" << unit << "\" is no " << system << " unit";
  if (*measured != *quantity->second)
    return testing::AssertionFailure() << name << ": \"" << unit << "\" measures " << *measured << ", not "
                                       << *quantity->second;
  return testing::AssertionSuccess();
}

// Runs whose catalogs hold every kind of variable: two solids phases with
// species, user scalars, reaction rates, turbulence; and an older file
// whose second solids temperature is one not used.
std::vector<std::string> EveryKindOfVariable(const ScratchDir& dir) {
  std::vector<std::string> restarts;
  for (const auto& [version, phases] : {std::pair{"RES = 01.8", 2}, std::pair{"RES = 01.15", 1}}) {
    mfix::samples::RunParams run;
    run.restart.versionText = version;
    run.restart.solidsPhaseCount = phases;
    run.restart.speciesCounts = {2, 1, 3};
    run.restart.scalarCount = 2;
    run.restart.reactionRateCount = 2;
    run.restart.turbulence = 1;
    run.times = {0.0f};
    restarts.push_back(mfix::samples::WriteRun(dir / ("KINDS" + std::to_string(phases)), run));
  }
  return restarts;
}

std::unique_ptr<mfixdb::Plugin> LoadPlugin() { return mfixdb::Plugin::Load(MFIX_PLUGIN_PATH); }

TEST(Units, EveryVariableHasAUnitOfWhatItMeasuresInEachSystem) {
  const auto plugin = LoadPlugin();
  ScratchDir dir;
  std::set<std::string> seen;
  for (const std::string& restart : EveryKindOfVariable(dir)) {
    const mfixdb::Run run(*plugin, restart);
    for (const mfixdb::Variable& v : run.variables()) {
      seen.insert(QuantityOf(v.name) != nullptr ? QuantityOf(v.name)->first : v.name);
      EXPECT_TRUE(UnitFits(v.name, mfix::VariableUnit(v.name, mfix::UnitSystem::SI), "SI"));
      EXPECT_TRUE(UnitFits(v.name, mfix::VariableUnit(v.name, mfix::UnitSystem::CGS), "CGS"));
      EXPECT_EQ(mfix::VariableUnit(v.name, mfix::UnitSystem::Unknown), "") << v.name;
    }
  }
  // Every kind of variable was there, and nothing else.
  std::set<std::string> kinds;
  for (const auto& entry : kQuantities) kinds.insert(entry.first);
  EXPECT_EQ(seen, kinds);
  // Names no catalog gives have no unit.
  for (const char* name : {"X_s_1", "U_s_", "EP_g_1", "ROP_s_x", "Gas_Velocity", "T_s_", "e_turb", "p_g"})
    for (auto system : {mfix::UnitSystem::SI, mfix::UnitSystem::CGS})
      EXPECT_EQ(mfix::VariableUnit(name, system), "") << name;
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

// The runs MFIX wrote: the system is the one their deck names, and every
// variable has a unit of what it measures.
TEST(Units, RealRunsAreInTheSystemTheirDeckNames) {
  SKIP_WITHOUT_REAL_RUNS();
  const auto plugin = LoadPlugin();
  for (const testsupport::RealRun& real : testsupport::RealRuns()) {
    SCOPED_TRACE(real.name);
    std::string named;
    std::ifstream deck(real.dir / (real.name + ".mfx"));
    for (std::string line; std::getline(deck, line);) {
      std::istringstream words(line);
      std::string key, equals, value;
      if (words >> key >> equals >> value && equals == "=" && (key == "units" || key == "UNITS"))
        for (char ch : value)
          if (std::isalpha(static_cast<unsigned char>(ch))) named += static_cast<char>(std::toupper(ch));
    }
    const mfixdb::Run run(*plugin, real.restart.string());
    EXPECT_EQ(run.units(), named);
    ASSERT_FALSE(run.variables().empty());
    for (const mfixdb::Variable& v : run.variables()) EXPECT_TRUE(UnitFits(v.name, run.UnitOf(v.name), run.units()));
  }
}

// The superscripts are for display; the unit itself keeps its caret. Each digit of a power is
// raised, so m^10 gets a raised 1 and a raised 0, while a caret without a digit behind it stays as
// it is. An empty unit drops the brackets altogether, whereas "-" keeps them.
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
  // The default shares its stem with the run, which WriteCase names BED; one case uses mfix.dat to
  // show that this name is found too.
  const char* deckName = "BED.mfx";
  const char* version = "RES = 01.8";
};
// A marker rather than deck text: WriteCase creates a folder of the deck's name when it meets it.
constexpr const char* kFolder = "(a folder)";

// The cases follow one order of precedence: a system in the restart file wins, the deck is asked
// next, and otherwise the system is unknown. A deck that is absent or silent about units gives no
// line on opening. One that cannot be read, names another system or contradicts the restart file
// gives exactly one, and in none of the cases does the run fail to open.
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

// Puts the real path where the table says DECK: "the restart file and DECK" becomes "the restart
// file and" with the path behind it. Each search starts again from the front, so the path must not
// contain DECK itself.
std::string Replaced(std::string text, const std::string& deck) {
  for (size_t at; (at = text.find("DECK")) != std::string::npos;) text.replace(at, 4, deck);
  return text;
}

// Writes the case's run (EP_g, pressures, velocities, density,
// temperatures, granular temperature) and its deck; returns the restart path.
std::string WriteCase(const ScratchDir& dir, const RunCase& c, std::string& deck) {
  mfix::samples::RunParams run;
  run.restart.versionText = c.version;
  run.restart.unitsText = c.restartUnits;
  run.files = {1, 2, 3, 4, 5, 6, 8};
  run.times = {0.0f, 0.5f};
  const std::string restart = mfix::samples::WriteRun(dir / "BED", run);
  deck = dir / c.deckName;
  if (c.deck && *c.deck == kFolder)
    fs::create_directory(deck);
  else if (c.deck)
    std::ofstream(deck) << *c.deck;
  return restart;
}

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
    for (const mfixdb::Variable& v : run.variables()) EXPECT_TRUE(UnitFits(v.name, run.UnitOf(v.name), c.system));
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

// The whole line has to agree word by word. Padding may differ, but "P_g scalar" does not match a
// line that goes on with "[Pa]", so a unit shown where none is expected is noticed.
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

    const auto dump = testsupport::Mfixdb({"dump", restart});
    ASSERT_EQ(dump.status, 0) << testsupport::Describe(dump);
    const json j = json::parse(dump.out);
    const auto orNull = [](const std::string& text) { return text.empty() ? json(nullptr) : json(text); };
    EXPECT_EQ(j["units"]["system"], orNull(c.system));
    EXPECT_EQ(j["units"]["source"], source);
    EXPECT_EQ(j["units"]["length"], orNull(c.system.empty() ? "" : length));
    EXPECT_EQ(j["units"]["time"], "s");
    ASSERT_GE(j["variables"].size(), 15u);
    std::map<std::string, std::string> units;  // as dump gives them
    for (const json& v : j["variables"]) {
      const std::string name = v["name"], unit = v["unit"].is_null() ? "" : v["unit"].get<std::string>();
      EXPECT_FALSE(v["unit"] == "") << name << ": no unit is null, not empty";
      EXPECT_TRUE(UnitFits(name, unit, c.system));
      units[name] = unit;
    }

    // info shows the same.
    const auto info = testsupport::Mfixdb({"info", restart});
    ASSERT_EQ(info.status, 0) << testsupport::Describe(info);
    EXPECT_TRUE(HasLine(info.out, c.system.empty() ? "units unknown (" + source + ")"
                                                   : "units " + c.system + ", from " + source + ": lengths in " +
                                                         length + ", times in s"))
        << info.out;
    for (const char* name : {"EP_g", "P_g", "Gas Velocity", "ROP_s_1", "Theta_m_1"}) {
      const std::string type = name == std::string("Gas Velocity") ? " vector" : " scalar";
      EXPECT_TRUE(HasLine(info.out, name + type + (c.system.empty() ? "" : " [" + units[name] + "]")))
          << name << "\n" << info.out;
    }
    EXPECT_TRUE(HasLine(info.out, "time states 2, from t = 0 s to t = 0.5 s")) << info.out;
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
    mfix::samples::RunParams params;
    params.restart.unitsText = c.restartUnits;
    params.restart.cellsZ = 4;
    params.files = {1, 2, 3};
    params.times = {0.0f, 0.5f};
    const mfixdb::Run run(*plugin, mfix::samples::WriteRun(dir / "BED", params));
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
    request.places.resize(1);
    request.places[0].kind = mfixdb::SeriesPlace::Kind::Cell;
    request.places[0].ijk = {2, 2, 2};
    request.variables = {0, 6};
    request.states = {0, 1};
    request.quiet = true;
    const mfixdb::SeriesColumns series = mfixdb::ComputeSeries(run, request);
    ASSERT_EQ(series.units.size(), 6u);
    EXPECT_EQ(series.units[0], "s");
    EXPECT_TRUE(UnitFits("EP_g", series.units[1], c.restartUnits));
    for (size_t column = 2; column < 6; ++column) EXPECT_TRUE(UnitFits("Gas Velocity", series.units[column], c.restartUnits));

    // Volumes in the length unit cubed (this run is 3-D; a planar run's
    // are areas, per unit depth).
    const std::string length = c.restartUnits == std::string("SI") ? "m" : c.restartUnits == std::string("CGS") ? "cm" : "";
    EXPECT_EQ(mfixdb::VolumeUnit(run), length.empty() ? "" : length + "^3");
    const auto stats = testsupport::Mfixdb({"stats", run.path(), "--var", "P_g", "--times", "0", "-q", "--format", "json"});
    ASSERT_EQ(stats.status, 0) << testsupport::Describe(stats);
    const json rows = json::parse(stats.out);
    EXPECT_EQ(rows[0]["units"]["volume"], length.empty() ? "" : length + "^3");
    EXPECT_EQ(rows[0]["units"]["mean"], std::string(c.pressure).find('[') == std::string::npos ? "" : run.UnitOf("P_g"));
  }
}

}  // namespace
