#pragma once
// The bubble and mixing commands, one file each: each adds its subcommand
// with its options (the run's path into `runPath`) and runs on the run
// main.cpp opened.

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "pictures_commands.h"
#include "run.h"
#include "slice.h"

namespace mfixdb {

CLI::App* AddBubblesCommand(CLI::App& app, std::string& runPath);
void RunBubbles(const Run& run);
CLI::App* AddMixingCommand(CLI::App& app, std::string& runPath);
void RunMixing(const Run& run);

// plot --bubbles FILE.json: the scatters of a bubbles JSON.
void PlotBubbles(const PlotOptions& options);

// For render --bubbles: per state of `states`, the outlines of the bubbles
// (at `threshold`, followed over all the run's states) on the slice and
// their track ids.
std::vector<pictures::SliceMarks> BubbleMarks(const Run& run, const Slice& slice, const std::vector<int>& states,
                                              double threshold, unsigned jobs);

}  // namespace mfixdb
