// The plug-in's exported entry points, and nothing else. Nothing is thrown
// to the host: an object that cannot be made is nullptr, with one line.
#include <cstdio>
#include <exception>
#include <new>

#include "MFIXPluginInfo.h"
#include "korvo_version.h"

namespace {

template <typename T>
T* Make(const char* what) noexcept {
  try {
    return new T;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "MFIX plug-in: cannot make its %s: %s\n", what,
                 dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "not enough memory" : e.what());
  } catch (...) {
    std::fprintf(stderr, "MFIX plug-in: cannot make its %s\n", what);
  }
  return nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) GeneralDatabasePluginInfo* GetGeneralInfo() {
  return Make<MFIXGeneralPluginInfo>("general information");
}

__attribute__((visibility("default"))) MDServerDatabasePluginInfo* GetMDServerInfo() {
  return Make<MFIXMDServerPluginInfo>("metadata-server information");
}

// The host version this plug-in was built for: that of the host layer it
// is built against.
__attribute__((visibility("default"))) extern const char* const KorvoPluginVersion;
const char* const KorvoPluginVersion = KORVO_HOST_VERSION;

}
