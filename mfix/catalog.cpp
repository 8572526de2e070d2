#include "catalog.h"

#include "records.h"

namespace mfix {

const char* SpxExtension(int fileNumber) {
  static const char* const kExtensions[kSpxFileCount] = {".SP1", ".SP2", ".SP3", ".SP4", ".SP5", ".SP6",
                                                         ".SP7", ".SP8", ".SP9", ".SPA", ".SPB"};
  if (fileNumber < 1 || fileNumber > kSpxFileCount) return "";
  return kExtensions[fileNumber - 1];
}

std::string SpxFileName(const std::string& restartPath, int fileNumber) {
  // The restart file's extension is assumed to be four characters long.
  size_t keep = restartPath.size() >= 4 ? restartPath.size() - 4 : 0;
  return restartPath.substr(0, keep) + SpxExtension(fileNumber);
}

std::vector<CatalogEntry> EntriesOfFile(const RestartHeader& h, int fileNumber) {
  std::vector<CatalogEntry> out;
  auto scalar = [&out](std::string name) { out.push_back({std::move(name), kScalar}); };
  auto vector = [&out](std::string name) { out.push_back({std::move(name), kVector}); };
  const int32_t phases = h.solidsPhaseCount;
  auto species = [&h](int32_t phase) {
    return phase < static_cast<int32_t>(h.speciesCounts.size()) ? h.speciesCounts[phase] : 0;
  };
  auto num = [](int32_t n) { return std::to_string(n); };

  switch (fileNumber) {
    case 1:
      scalar("EP_g");
      break;
    case 2:
      scalar("P_g");
      scalar("P_star");
      break;
    case 3:
      scalar("U_g");
      scalar("V_g");
      scalar("W_g");
      vector("Gas Velocity");
      break;
    case 4:
      for (int32_t m = 1; m <= phases; ++m) {
        scalar("U_s_" + num(m));
        scalar("V_s_" + num(m));
        scalar("W_s_" + num(m));
        vector("Solids_Velocity_" + num(m));
      }
      break;
    case 5:
      for (int32_t m = 1; m <= phases; ++m) scalar("ROP_s_" + num(m));
      break;
    case 6:
      scalar("T_g");
      // Up to version 1.15 the file always holds two solids temperatures.
      if (!VersionAbove(h.versionNumber, "1.15")) {
        scalar("T_s_1");
        scalar(phases >= 2 ? "T_s_2" : "T_s_2_not_used");
      } else {
        for (int32_t m = 1; m <= phases; ++m) scalar("T_s_" + num(m));
      }
      break;
    case 7:
      for (int32_t n = 1; n <= species(0); ++n) scalar("X_g_" + num(n));
      for (int32_t m = 1; m <= phases; ++m)
        for (int32_t n = 1; n <= species(m); ++n) scalar("X_s_" + num(m) + "_" + num(n));
      break;
    case 8:
      for (int32_t m = 1; m <= phases; ++m) scalar("Theta_m_" + num(m));
      break;
    case 9:
      for (int32_t n = 1; n <= h.scalarCount; ++n) scalar("Scalar_" + num(n));
      break;
    case 10:
      for (int32_t n = 1; n <= h.reactionRateCount; ++n) scalar("RRates_" + num(n));
      break;
    case 11:
      if (h.turbulenceOn) {
        scalar("k_turb_g");
        scalar("e_turb_g");
      }
      break;
    default:
      break;
  }
  return out;
}

Catalog BuildVariableCatalog(const std::string& restartPath, const RestartHeader& header) {
  Catalog catalog;
  catalog.spxPresent.assign(12, 0);
  for (int n = 1; n <= kSpxFileCount; ++n) {
    InputFile file(SpxFileName(restartPath, n));
    if (!file.IsOpen()) continue;
    catalog.spxPresent[n - 1] = 1;
    for (auto& entry : EntriesOfFile(header, n)) {
      catalog.variableNames.push_back(std::move(entry.name));
      catalog.variableKinds.push_back(entry.kind);
      catalog.variableFiles.push_back(n);
    }
  }
  return catalog;
}

}  // namespace mfix
