// --version: the program's version, the plug-in's (loaded as any command
// loads it) and VTK's. The program and the plug-in share the project's
// version; the plug-in also says which host version it is built for.

#include <vtkVersion.h>

#include <cstdio>

#include "failure.h"
#include "run.h"
#include "version.h"

namespace mfixdb {

int PrintVersion(const std::string& pluginPath) {
  std::printf("mfixdb %s\n", MFIXDB_VERSION);
  int status = 0;
  try {
    const auto plugin = Plugin::Load(pluginPath);
    std::printf("plug-in %s %s (%s) for host %s: %s\n", plugin->name().c_str(), plugin->version().c_str(),
                plugin->id().c_str(), plugin->hostVersion().c_str(), plugin->path().c_str());
  } catch (const Failure& f) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", f.what());
    status = f.status();
  }
  std::printf("VTK %s\n", vtkVersion::GetVTKVersion());
  std::fflush(stdout);
  return status;
}

}  // namespace mfixdb
