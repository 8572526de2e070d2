// mfixdb synth: writes a synthetic run (see bubbling_bed.h).

#include <cstdio>

#include "commands.h"
#include "standard_output.h"

namespace mfixdb {

void Synth(const SynthOptions& options) {
  const std::string said = Synthesize(options);
  if (!options.quiet) PrintOut("%s\n", said.c_str());
}

}  // namespace mfixdb
