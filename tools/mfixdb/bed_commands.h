#pragma once
// The bed analyses' commands (dp, bed, profile, flux), one file each: each
// adds its subcommand with its options (the run's path into `runPath`),
// and runs on the run main.cpp opened when its subcommand was given.

#include <string>

#include <CLI/CLI.hpp>

#include "run.h"

namespace mfixdb {

CLI::App* AddDpCommand(CLI::App& app, std::string& runPath);
void RunDp(const Run& run);
CLI::App* AddBedCommand(CLI::App& app, std::string& runPath);
void RunBed(const Run& run);
CLI::App* AddProfileCommand(CLI::App& app, std::string& runPath);
void RunProfile(const Run& run);
CLI::App* AddFluxCommand(CLI::App& app, std::string& runPath);
void RunFlux(const Run& run);

// What the four share: --times, --format, --jobs, --quiet, and the states
// chosen.
struct BedCommandOptions {
  std::string times;
  std::string format = "csv";
  unsigned jobs = 1;
  bool quiet = false;
};
void AddBedCommonOptions(CLI::App* command, BedCommandOptions& options);
std::vector<int> ChosenStates(const Run& run, const BedCommandOptions& options, const std::string& command);

// The definitions every one of the four prints in its help.
extern const char* const kPlaneHelp;

}  // namespace mfixdb
