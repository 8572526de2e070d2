#pragma once
// The bubble and mixing commands: each declares its options on the
// command line and runs on a loaded plug-in.

#include <CLI/CLI.hpp>

#include "run.h"

namespace mfixdb {

CLI::App* AddBubblesCommand(CLI::App& app);
void RunBubbles(const Plugin& plugin);

CLI::App* AddMixingCommand(CLI::App& app);
void RunMixing(const Plugin& plugin);

}  // namespace mfixdb
