// The plug-in's exported entry points, and nothing else.
#include "MFIXPluginInfo.h"
#include "korvo_version.h"

extern "C" {

__attribute__((visibility("default"))) GeneralDatabasePluginInfo* GetGeneralInfo() {
  return new MFIXGeneralPluginInfo;
}

__attribute__((visibility("default"))) MDServerDatabasePluginInfo* GetMDServerInfo() {
  return new MFIXMDServerPluginInfo;
}

// The host version this plug-in was built for: that of the host layer it
// is built against.
__attribute__((visibility("default"))) extern const char* const KorvoPluginVersion;
const char* const KorvoPluginVersion = KORVO_HOST_VERSION;

}
