#pragma once
// The units of a run's quantities. The simulator works in one system
// throughout a run, SI or CGS, as its input deck's UNITS says (the restart
// file records it too). Every variable of the SPx files, as the catalog
// names it, has one unit in each system, except those whose meaning the
// user gives (user scalars, reaction rates): their unit is not known.
//
// Units are plain ASCII text, as a terminal, a CSV or a JSON file takes
// them: "kg/m^3", "dyne/cm^2", and "-" for a dimensionless quantity (volume
// and mass fractions). Pictures typeset the powers.

#include <string>
#include <string_view>

namespace mfix {

enum class UnitSystem { Unknown, SI, CGS };

// "SI" or "CGS" in any case, with blanks around; anything else is Unknown.
UnitSystem ParseUnitSystem(std::string_view text);
// "SI", "CGS", or "" for Unknown.
const char* UnitSystemName(UnitSystem system);

// The unit of lengths (cell widths, positions): "m", "cm", or "" when the
// system is not known.
const char* LengthUnit(UnitSystem system);
// The unit of times: "s" in both systems, so also when the system is not
// known.
const char* TimeUnit(UnitSystem system);

// The unit of the variable `name` (as the catalog names it: "EP_g",
// "Gas Velocity", "ROP_s_2", "X_s_1_3", ...); "" when the system is not
// known, or the variable's unit is not (user scalars, reaction rates, a
// name this table does not hold).
std::string VariableUnit(std::string_view name, UnitSystem system);

}  // namespace mfix
