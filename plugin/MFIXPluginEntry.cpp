// The plug-in's exported entry points, and nothing else.
#include "MFIXPluginInfo.h"

extern "C" {

__attribute__((visibility("default"))) GeneralDatabasePluginInfo* GetGeneralInfo() {
  return new MFIXGeneralPluginInfo;
}

__attribute__((visibility("default"))) MDServerDatabasePluginInfo* GetMDServerInfo() {
  return new MFIXMDServerPluginInfo;
}

// The host version this plug-in was built for.
__attribute__((visibility("default"))) extern const char* const KorvoPluginVersion;
const char* const KorvoPluginVersion = "1.10.1";

}
