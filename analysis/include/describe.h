#pragma once
// What info and dump tell of a run beyond its blocks and variables: its
// lattice, where its fluid lies, its cell widths and its result files, from
// the facts the plug-in gives.

#include <optional>
#include <string>
#include <vector>

#include "run.h"

namespace mfixdb {

struct AxisSummary {
  std::string name;                     // x, y, z; r, y, theta in a cylinder
  std::string unit;                     // the run's length unit, rad for an angle; empty when unknown
  std::optional<double> fluidLo, fluidHi;  // the Fluid cells' extent
  std::optional<double> widthLo, widthHi;  // the interior cells' widths
};

struct LatticeSummary {
  bool known = false;
  std::string coordinates;  // as the restart file names them
  bool planar = false, cylinder = false;
  size_t cells[3] = {}, interior[3] = {};
  std::vector<AxisSummary> axes;  // two in a planar run, else three
};
LatticeSummary SummarizeLattice(const Run& run);

struct ResultFileSummary {
  std::string name;
  long long records = 0;
  double first = 0, last = 0;
  std::optional<double> interval;  // the mean time between records
};
std::vector<ResultFileSummary> SummarizeResultFiles(const Run& run);

}  // namespace mfixdb
