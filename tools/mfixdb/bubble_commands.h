#pragma once
// The bubble and mixing commands, one file each: each adds its subcommand
// with its options (the run's path into `runPath`) and runs on the run
// main.cpp opened.

#include <string>

#include <CLI/CLI.hpp>

#include "run.h"

namespace mfixdb {

CLI::App* AddBubblesCommand(CLI::App& app, std::string& runPath);
void RunBubbles(const Run& run);
CLI::App* AddMixingCommand(CLI::App& app, std::string& runPath);
void RunMixing(const Run& run);

}  // namespace mfixdb
