#pragma once
// --version of mfixdb.

#include <string>

namespace mfixdb {

// The versions of mfixdb, of the plug-in `pluginPath` (empty: the one found
// beside mfixdb) and of VTK on standard output. Returns the exit status: 0,
// or a Failure's when the plug-in cannot be loaded (its line on standard
// error).
int PrintVersion(const std::string& pluginPath);

}  // namespace mfixdb
