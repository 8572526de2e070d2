#include "units.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace mfix {

namespace {

// What a variable measures, as far as its unit goes.
enum class Quantity {
  None,           // not known
  Fraction,       // volume or mass fraction
  Pressure,
  Velocity,
  Temperature,
  Density,        // mass per volume
  EnergyPerMass,  // granular temperature, turbulent kinetic energy: length^2 / time^2
  Dissipation,    // the rate of dissipation of the latter: length^2 / time^3
};

struct Units {
  const char* si;
  const char* cgs;
};

Units UnitsOf(Quantity q) {
  switch (q) {
    case Quantity::Fraction:
      return {"-", "-"};
    case Quantity::Pressure:
      return {"Pa", "dyne/cm^2"};
    case Quantity::Velocity:
      return {"m/s", "cm/s"};
    case Quantity::Temperature:
      return {"K", "K"};
    case Quantity::Density:
      return {"kg/m^3", "g/cm^3"};
    case Quantity::EnergyPerMass:
      return {"m^2/s^2", "cm^2/s^2"};
    case Quantity::Dissipation:
      return {"m^2/s^3", "cm^2/s^3"};
    case Quantity::None:
      break;
  }
  return {"", ""};
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// `name` is `prefix` followed by `numbers` numbers joined by "_" (a phase,
// then a species), as the catalog numbers them.
bool Numbered(std::string_view name, std::string_view prefix, int numbers) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = name.substr(prefix.size());
  for (int n = 0; n < numbers; ++n) {
    const size_t end = n + 1 < numbers ? rest.find('_') : rest.size();
    if (end == std::string_view::npos || !AllDigits(rest.substr(0, end))) return false;
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
  }
  return rest.empty();
}

Quantity QuantityOf(std::string_view name) {
  const auto among = [name](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (among({"EP_g"})) return Quantity::Fraction;
  if (among({"P_g", "P_star"})) return Quantity::Pressure;
  if (among({"U_g", "V_g", "W_g", "Gas Velocity"})) return Quantity::Velocity;
  if (Numbered(name, "U_s_", 1) || Numbered(name, "V_s_", 1) || Numbered(name, "W_s_", 1) ||
      Numbered(name, "Solids_Velocity_", 1))
    return Quantity::Velocity;
  if (Numbered(name, "ROP_s_", 1)) return Quantity::Density;
  // The second solids temperature of the older files is one, used or not.
  if (among({"T_g", "T_s_2_not_used"}) || Numbered(name, "T_s_", 1)) return Quantity::Temperature;
  if (Numbered(name, "X_g_", 1) || Numbered(name, "X_s_", 2)) return Quantity::Fraction;
  if (Numbered(name, "Theta_m_", 1) || among({"k_turb_g"})) return Quantity::EnergyPerMass;
  if (among({"e_turb_g"})) return Quantity::Dissipation;
  // User scalars (Scalar_N) and reaction rates (RRates_N) mean what the
  // user makes them mean.
  return Quantity::None;
}

}  // namespace

UnitSystem ParseUnitSystem(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "SI") return UnitSystem::SI;
  if (upper == "CGS") return UnitSystem::CGS;
  return UnitSystem::Unknown;
}

const char* UnitSystemName(UnitSystem system) {
  return system == UnitSystem::SI ? "SI" : system == UnitSystem::CGS ? "CGS" : "";
}

const char* LengthUnit(UnitSystem system) {
  return system == UnitSystem::SI ? "m" : system == UnitSystem::CGS ? "cm" : "";
}

const char* TimeUnit(UnitSystem) { return "s"; }

std::string VariableUnit(std::string_view name, UnitSystem system) {
  if (system == UnitSystem::Unknown) return {};
  const Units units = UnitsOf(QuantityOf(name));
  return system == UnitSystem::SI ? units.si : units.cgs;
}

}  // namespace mfix
