#pragma once
// mfixdb serve: runs looked at in a browser, from a node without a desktop.

#include <string>
#include <vector>

#include "run.h"

namespace mfixdb {

// The runs (restart files, or folders of them) in a browser: an HTTP server
// on `bind`, its URL with a random token on standard output, until SIGINT or
// SIGTERM. Throws Failure.
struct ServeOptions {
  std::vector<std::string> runs;
  int port = -1;  // -1: the first free one from 8050; 0: any free one
  std::string bind = "127.0.0.1";
  bool follow = false;  // new time states served as the simulator writes them
};
void Serve(const Plugin& plugin, const ServeOptions& options);

}  // namespace mfixdb
