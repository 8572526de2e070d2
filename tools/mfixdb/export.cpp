// mfixdb export: a run as VTK XML for ParaView, as blocks or over the
// lattice (export/export.h).

#include "commands.h"
#include "export.h"
#include "failure.h"

namespace mfixdb {

std::filesystem::path Export(const Run& run, const ExportOptions& options) {
  if (options.pointData && !options.structured)
    throw Failure(kBadUsage, "mfixdb export: --point-data is for --grid structured");
  return options.structured ? ExportStructured(run, options) : ExportBlocks(run, options);
}

}  // namespace mfixdb
