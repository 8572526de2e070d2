// mfixdb export: a run as VTK XML for ParaView, as blocks or over the
// lattice (export/export.h).

#include "commands.h"
#include "export.h"

namespace mfixdb {

std::filesystem::path Export(const Run& run, const ExportOptions& options) {
  return options.structured ? ExportStructured(run, options) : ExportBlocks(run, options);
}

}  // namespace mfixdb
