#pragma once
// What the analyses take from a run's input deck (the one the plug-in
// read: --deck, NAME.mfx, the project's *.mfx, mfix.dat): gravity, the gas inflow, and the solids the
// initial conditions place in the domain.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "deck.h"
#include "planes.h"

namespace mfixdb {

// The deck the plug-in read for the run (its fact InputDeck), read again;
// none (no path) when the plug-in read none.
mfix::InputDeck DeckOf(const Run& run);

struct Gravity {
  std::array<double, 3> vector{};  // along the lattice's axes (x, y, z; in a cylinder r, y, theta)
  std::string source;              // "GRAVITY_X/Y/Z of PATH", "GRAVITY of PATH", "the standard gravity"
};
// GRAVITY_X/Y/Z when the deck gives any of them, else GRAVITY (its
// magnitude, acting along -y), else 9.80665 m/s^2 (980.665 cm/s^2 in a CGS
// run) along -y.
Gravity GravityOf(const mfix::InputDeck& deck, const std::string& units);

struct Inflow {
  int bc = 0;             // the boundary condition's number
  double velocity = 0;    // BC_V_G (or BC_U_G, BC_W_G along x, z)
  double voidage = 1;     // BC_EP_G (1 when not given)
};
// The first mass inflow (BC_TYPE MI) of the deck whose gas velocity along
// `axis` is given; nullopt when there is none.
std::optional<Inflow> InflowOf(const mfix::InputDeck& deck, int axis);

// The bulk density of the solids (all phases) the deck's initial
// conditions put in each Fluid cell (in the Fluid block's order): each cell
// takes the last IC_ region that holds its centre, and that region's
// IC_ROP_S(n,m), else IC_EP_S(n,m)*RO_S0(m), else for one phase
// (1 - IC_EP_G(n))*RO_S0(1); 0 outside every region. nullopt (with `why`)
// when the deck has no regions or a region's solids are not given.
std::optional<std::vector<double>> DeckBulkDensity(const mfix::InputDeck& deck, const LatticeGeometry& geometry,
                                                   int phases, std::string& why);

// A real value of the deck, nullopt when not given or not a number.
std::optional<double> DeckReal(const mfix::InputDeck& deck, const std::string& key);

}  // namespace mfixdb
