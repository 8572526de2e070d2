#pragma once
// The rows of `stats`: per time state, each part of each variable over a
// block summarised in one pass over its cells; as JSON the same row for
// `stats --format json` and the page's /api/stats.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run.h"
#include "statistics.h"

namespace mfixdb {

struct StatsRow {
  std::string name;  // NAME, or NAME_magnitude, NAME_X, ... of a vector
  Summary summary;
};

// The rows of time state `state` over block `block`: each part of each
// variable (catalog indices).
std::vector<StatsRow> StateStats(const Run& run, const std::vector<int>& variables, int state, size_t block);

// The index of the block named `name`; throws Failure(kBadUsage) naming
// `command` and the run when it has none.
size_t BlockNamed(const Run& run, const std::string& name, const std::string& command);

// How numbers are written: the shortest text that gives back the float the
// files hold (`stats`), or the double computed (the page, whose other
// numbers are doubles too); null where not finite either way.
enum class JsonDigits { kStored, kFull };
nlohmann::ordered_json JsonNumber(double v, JsonDigits digits = JsonDigits::kStored);
// A row as JSON: variable, min, max, mean, volume_mean, volume, nan_cells.
nlohmann::ordered_json StatsRowJson(const StatsRow& row, JsonDigits digits = JsonDigits::kStored);

}  // namespace mfixdb
