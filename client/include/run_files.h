#pragma once
// A run's files on disk, looked at without opening them: what changes when
// the simulator writes (export --follow, serve --follow).

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace mfixdb {

// Name, size and change time of a run's files (those beside the
// restart file with its stem: NAME.RES, NAME.SP1 ..), sorted by name.
using RunFiles = std::vector<std::tuple<std::string, int64_t, int64_t>>;
RunFiles RunFilesOf(const std::filesystem::path& restart);

}  // namespace mfixdb
