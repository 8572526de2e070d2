/*
 * Answers physical questions from a run's input deck: the gravity vector, the gas inflow and the
 * initial bulk density of solids in each fluid cell. DeckOf supplies the deck, and the other
 * functions look up its keywords through DeckReal, where an absent keyword is an empty optional.
 * Each caller then decides whether that means a default, a skipped entry or no answer.
 */
#include "deck_facts.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace mfixdb {

mfix::InputDeck DeckOf(const Run& run) {
  const std::string path = run.Fact("InputDeck");
  if (path.empty()) return mfix::InputDeck();
  return mfix::ReadInputDeck(run.path(), std::string(), path);
}

// The key must match the deck's spelling exactly, index included, as in "IC_EP_S(1,2)".
std::optional<double> DeckReal(const mfix::InputDeck& deck, const std::string& key) {
  const auto found = deck.values.find(key);
  if (found == deck.values.end()) return std::nullopt;
  return mfix::ParseFortranReal(found->second);
}

// Any component present, even one set to zero, overrides GRAVITY, and the absent ones count as 0.
// GRAVITY alone is a magnitude pointing down Y: 9.81 becomes {0, -9.81, 0}. Units other than
// exactly "CGS" get the SI value.
Gravity GravityOf(const mfix::InputDeck& deck, const std::string& units) {
  Gravity g;
  const std::optional<double> parts[3] = {DeckReal(deck, "GRAVITY_X"), DeckReal(deck, "GRAVITY_Y"),
                                          DeckReal(deck, "GRAVITY_Z")};
  if (parts[0] || parts[1] || parts[2]) {
    for (int a = 0; a < 3; ++a) g.vector[a] = parts[a].value_or(0.0);
    g.source = "GRAVITY_X/Y/Z of " + deck.path;
  } else if (const auto magnitude = DeckReal(deck, "GRAVITY")) {
    g.vector = {0, -*magnitude, 0};
    g.source = "GRAVITY of " + deck.path;
  } else {
    g.vector = {0, units == "CGS" ? -980.665 : -9.80665, 0};
    g.source = "the standard gravity";
  }
  return g;
}

namespace {

// Drops whitespace inside the text as well as at its ends, and turns it to upper case.
std::string Trimmed(std::string text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Picks the lowest-numbered mass inflow that gives a velocity along the axis; one without it is
// passed over. The gas fraction defaults to 1.
std::optional<Inflow> InflowOf(const mfix::InputDeck& deck, int axis) {
  const char* component = axis == 0 ? "BC_U_G(" : axis == 1 ? "BC_V_G(" : "BC_W_G(";
  std::optional<Inflow> best;
  for (const auto& [key, value] : deck.values) {
    if (key.rfind("BC_TYPE(", 0) != 0) continue;
    const std::string type = Trimmed(value);
    if (type != "MI" && type != "MASS_INFLOW") continue;
    // Cuts out what lies between "BC_TYPE(" and the closing bracket: "BC_TYPE(12)" has 11
    // characters, so 2 are taken from position 8.
    const std::string index = key.substr(8, key.size() - 9);
    const int n = std::atoi(index.c_str());
    const auto velocity = DeckReal(deck, component + index + ")");
    // Compared as numbers, since as text "10" sorts before "2".
    if (!velocity || (best && best->bc < n)) continue;
    best = Inflow{n, *velocity, DeckReal(deck, "BC_EP_G(" + index + ")").value_or(1.0)};
  }
  return best;
}

// Returns nothing, with the reason in why, if the deck was not read, has no regions, or leaves the
// solids of any region unknown. Cells outside all regions get 0.
std::optional<std::vector<double>> DeckBulkDensity(const mfix::InputDeck& deck, const LatticeGeometry& g, int phases,
                                                   std::string& why) {
  if (!deck.read) {
    why = deck.problem.empty() ? "no input deck beside the run" : deck.problem;
    return std::nullopt;
  }
  struct Region {
    double lo[3], hi[3];
    double rop = 0;
  };
  std::vector<Region> regions;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (int n = 1; n <= 500; ++n) {
    const std::string i = std::to_string(n);
    const char* const lows[3] = {"IC_X_W(", "IC_Y_S(", "IC_Z_B("};
    const char* const highs[3] = {"IC_X_E(", "IC_Y_N(", "IC_Z_T("};
    Region r{};
    bool any = false;
    for (int a = 0; a < 3; ++a) {
      const auto lo = DeckReal(deck, lows[a] + i + ")"), hi = DeckReal(deck, highs[a] + i + ")");
      any = any || lo || hi;
      // An absent bound leaves the region open on that side.
      r.lo[a] = lo.value_or(-kInf);
      r.hi[a] = hi.value_or(kInf);
    }
    // Numbers may have gaps, so an unused one is skipped and does not end the search.
    if (!any) continue;
    bool known = true;
    for (int m = 1; m <= phases; ++m) {
      const std::string im = i + "," + std::to_string(m) + ")";
      const auto density = DeckReal(deck, "RO_S0(" + std::to_string(m) + ")");
      // A bulk density given directly wins; otherwise fraction times density, so 0.4 * 2500 =
      // 1000. The gas fraction serves only with a single phase, because its remainder cannot be
      // shared out among several.
      if (const auto rop = DeckReal(deck, "IC_ROP_S(" + im)) {
        r.rop += *rop;
      } else if (const auto eps = DeckReal(deck, "IC_EP_S(" + im); eps && density) {
        r.rop += *eps * *density;
      } else if (const auto epg = DeckReal(deck, "IC_EP_G(" + i + ")"); phases == 1 && epg && density) {
        r.rop += (1 - *epg) * *density;
      } else {
        known = false;
      }
    }
    if (!known) {
      why = deck.path + ": the solids of initial condition " + i + " are not given (IC_EP_S or IC_ROP_S, RO_S0)";
      return std::nullopt;
    }
    regions.push_back(r);
  }
  if (regions.empty()) {
    why = deck.path + ": no initial-condition regions";
    return std::nullopt;
  }
  std::vector<double> density(static_cast<size_t>(g.fluidCells()), 0.0);
  for (int64_t c = 0; c < g.fluidCells(); ++c) {
    const std::array<int64_t, 3> p = g.PositionOf(c);
    const double centre[3] = {g.centre(0, p[0]), g.centre(1, p[1]), g.planar() ? 0.0 : g.centre(2, p[2])};
    // Searched from the last region down, so where regions overlap the higher number wins. Both
    // bounds are inclusive, and a centre on a shared face therefore also goes to the later region.
    for (size_t r = regions.size(); r-- > 0;) {
      const Region& region = regions[r];
      bool inside = true;
      for (int a = 0; a < (g.planar() ? 2 : 3); ++a) inside = inside && centre[a] >= region.lo[a] && centre[a] <= region.hi[a];
      if (!inside) continue;
      density[static_cast<size_t>(c)] = region.rop;
      break;
    }
  }
  return density;
}

}  // namespace mfixdb
