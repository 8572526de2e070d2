#pragma once
// A run's variables by name, as every command and the Python module take
// them: the name as the run has it, else the one variable whose name matches
// ignoring case, else a mass fraction by the species the deck names
// (X_g:SiH4, X_s:C; or SiH4 alone when no other species has that name; case
// aside). A name that matches none is a usage error listing the closest
// names.

#include <string>
#include <string_view>
#include <vector>

#include "run.h"

namespace mfixdb {

// The index in run.variables() of the variable `name` names. Throws
// Failure(kBadUsage) with one line, "COMMAND: RUN has no variable "NAME";
// closest: A, B, C", the three names nearest by edit distance (ignoring
// case), or the names it matches when it matches several ignoring case.
// `command` (with its ": ") is left out when empty.
size_t FindVariable(const Run& run, std::string_view name, const std::string& command = "");

// A column's or a line's name with the species of the variable it starts
// with beside that variable's name ("X_g_1 (SiH4)", "X_g_1 (SiH4)@2"); as
// it is where the variable has none.
std::string WithSpecies(const Run& run, const std::string& name);

// Indices in run.variables() of the variables named (empty: all), each once,
// in the run's order. Throws as FindVariable.
std::vector<int> SelectVariables(const Run& run, const std::vector<std::string>& wanted,
                                 const std::string& command = "mfixdb export");

}  // namespace mfixdb
