// The plug-in's exported entry points, and nothing else. Nothing is thrown
// to the host: an object that cannot be made is nullptr, with one line.
#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>
#include <string_view>

#include "MFIXPluginInfo.h"
#include "korvo_version.h"
#include "lumPluginContract.h"
#include "report.h"

namespace {

template <typename T>
T* Make(const char* what) noexcept {
  try {
    return new T;
  } catch (const std::exception& e) {
    char line[512];
    std::snprintf(line, sizeof line, "MFIX plug-in: cannot make its %s: %s", what,
                  dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "not enough memory" : e.what());
    mfix::ReportOnThread(line);
  } catch (...) {
    char line[512];
    std::snprintf(line, sizeof line, "MFIX plug-in: cannot make its %s", what);
    mfix::ReportOnThread(line);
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

// Where the readers made on the calling thread send their lines
// (lumPluginContract.h).
__attribute__((visibility("default"))) void SetThreadReportSink(const lum::ReportSink* sink) noexcept {
  try {
    if (sink == nullptr || sink->report == nullptr) {
      mfix::SetThreadReportSink(nullptr);
      return;
    }
    const lum::ReportSink given = *sink;
    mfix::SetThreadReportSink([given](mfix::Channel channel, std::string_view line) {
      given.report(given.context, channel == mfix::Channel::Host ? lum::REPORT_HOST : lum::REPORT_PROBLEM,
                   line.data(), line.size());
    });
  } catch (...) {
    mfix::SetThreadReportSink(nullptr);  // the standard streams, rather than nothing
  }
}
static_assert(std::is_same_v<decltype(&SetThreadReportSink), void (*)(const lum::ReportSink*) noexcept>);

// The host version this plug-in was built for: that of the host layer it
// is built against.
__attribute__((visibility("default"))) extern const char* const KorvoPluginVersion;
const char* const KorvoPluginVersion = KORVO_HOST_VERSION;

}
