#pragma once
// Restart files shared by several tests.

#include <string>

#include "mfix_writer.h"

namespace testfixtures {

// Counts that differ from each other and from the defaults, arrays that
// spill over record boundaries, a coordinate text with blanks inside.
inline mfix::samples::RestartParams UnevenRun(const std::string& versionText, bool blankPadded) {
  mfix::samples::RestartParams s;
  s.versionText = versionText;
  s.blankPadded = blankPadded;
  s.cellsX = 66;  // two records of x widths
  s.cellsY = 3;
  s.cellsZ = 2;  // 396 cells: four records of flags
  s.solidsPhaseCount = 2;
  s.tableACount = 70;
  s.tableBCount = 90;
  s.constantCount = 130;
  s.tableCCount = 110;
  s.speciesCounts = {2, 3, 1};
  for (int i = 0; i < s.cellsX; ++i) s.widthsX.push_back(0.01 * (i + 1));
  s.widthsY = {0.5, 0.75, 1.25};
  s.widthsZ = {2.0, 3.5};
  s.coordinateText = " CYLIN DRICAL";
  for (int c = 0; c < 396; ++c) s.flags.push_back(1 + (c * 37) % 200);
  s.extraRecordCount = 4;
  s.scalarCount = 3;
  s.scalarArrayLength = 130;  // two records of scalar phases
  s.reactionRateCount = 4;
  s.turbulence = 1;
  return s;
}

}  // namespace testfixtures
