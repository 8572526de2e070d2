// A program of its own built against the installed client layer of mfixdb
// (find_package(MMFIXDatabase) in CMakeLists.txt beside this, or pkg-config
// mfixdb-client): opens a run through the plug-in as mfixdb does and prints
// each block's cells and the mean of a variable over them at the last time
// state.
//   run_summary RUN.RES [VARIABLE [PLUGIN]]

#include <cmath>
#include <cstdio>
#include <string>

#include "numbers.h"
#include "run.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: run_summary RUN.RES [VARIABLE [PLUGIN]]\n");
    return 2;
  }
  const std::string wanted = argc > 2 ? argv[2] : "EP_g";
  try {
    // The plug-in this program was built with, unless given.
    const auto plugin = mfixdb::Plugin::Load(argc > 3 ? argv[3] : MFIXDB_PLUGIN);
    const mfixdb::Run run(*plugin, argv[1]);
    std::printf("%s: plug-in %s %s, %d time states\n", run.path().c_str(), plugin->name().c_str(),
                plugin->version().c_str(), run.completeStates());
    const mfixdb::Variable* variable = nullptr;
    for (const mfixdb::Variable& v : run.variables())
      if (v.name == wanted) variable = &v;
    const int last = run.completeStates() - 1;
    for (size_t b = 0; b < run.blocks().size(); ++b) {
      const mfixdb::Block& block = run.blocks()[b];
      std::printf("%s %lld cells", block.name.c_str(), static_cast<long long>(block.cells));
      if (variable != nullptr && !variable->vector && last >= 0 && block.cells > 0) {
        const auto values = mfixdb::FetchValues(run, *variable, last, b);
        double sum = 0;
        long long finite = 0;
        for (vtkIdType c = 0; c < values->GetNumberOfTuples(); ++c) {
          const double v = values->GetComponent(c, 0);
          if (std::isfinite(v)) sum += v, ++finite;
        }
        if (finite > 0)
          std::printf(", mean %s %s over %lld cells", wanted.c_str(), mfixdb::ShortestText(sum / finite).c_str(), finite);
      }
      std::printf("\n");
    }
  } catch (const mfixdb::Failure& f) {
    std::fprintf(stderr, "%s\n", f.what());
    return f.status();
  }
  return 0;
}
