#pragma once
// What a command (or the page) is asked to look at, checked against the run:
// time states (--times FIRST:LAST), a cell by its indices (I,J,K) and the
// place of a series (--at, --cell, --box). Every command reads them here.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "series.h"

namespace mfixdb {

// The time states "FIRST:LAST" (either may be left out; indices from 0, or
// from -1 for the last; "N" is N:N; empty or "all": every one) of a run with
// `count` of them; {-1} for a run without any (its mesh alone). Throws
// Failure(kBadUsage) naming `command`.
std::vector<int> SelectStates(const std::string& range, int count, const std::string& command = "mfixdb export");

// The same, refusing a run without time states (Failure(kBadUsage) naming
// `command` and the run).
std::vector<int> SelectRunStates(const Run& run, const std::string& range, const std::string& command);

// "I,J,K": three integers separated by commas (spaces before each allowed).
std::optional<std::array<int, 3>> ParseCellIndices(const std::string& text);

// The places of a series: points "X,Y,Z" (`at`) and cells "I,J,K" (`cell`),
// points first, in the order given; or one box "X0:X1,Y0:Y1,Z0:Z1" (`box`)
// alone, as the options --at, --cell, --box give them. Throws
// Failure(kBadUsage) naming `command`.
std::vector<SeriesPlace> ParsePlaces(const std::vector<std::string>& at, const std::vector<std::string>& cell,
                                     const std::string& box, const std::string& command);

}  // namespace mfixdb
