#pragma once
// A synthetic MFIX run for demos, tests and benchmarks: a bubbling
// fluidised bed whose bubbles rise with time, written by the MFIX writer.

#include <string>
#include <vector>

namespace mfixdb {

struct SynthOptions {
  std::string out;                     // NAME.RES; the SPx files go beside it
  std::string versionText = "RES = 01.8";
  std::string cells = "24x48x1";       // interior cells IxJxK (or IxJ); K = 1 is 2-D
  bool cylindrical = false;
  int solids = 1;                      // solids phases
  std::vector<int> species;            // gas first, then each solids phase; missing = 1
  int times = 20;                      // time states
  double dt = 0.05;                    // seconds between them
  int scalars = 0;                     // user scalars (SP9), from version 1.3
  int reactions = 0;                   // reaction rates (SPA), from version 1.5
  bool turbulence = false;             // k-epsilon fields (SPB), from version 1.5999
  bool noUnits = false;                // the restart file names no units (else SI, as its values are)
  bool quiet = false;
};

// Writes the run; returns a one-line description. Throws Failure.
std::string Synthesize(const SynthOptions& options);

}  // namespace mfixdb
