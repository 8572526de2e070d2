// mfixdb info: a short summary of a run, for people.

#include <cstdio>
#include <string>

#include "commands.h"
#include "standard_output.h"

namespace mfixdb {

namespace {

std::string Number(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

}  // namespace

void PrintInfo(const Plugin& plugin, const Run& run) {
  PrintOut("%s\n", run.path().c_str());
  PrintOut("  plug-in      %s %s (%s) for host %s\n", plugin.name().c_str(), plugin.version().c_str(),
              plugin.id().c_str(), plugin.hostVersion().c_str());
  PrintOut("               %s\n", plugin.path().c_str());
  PrintOut("  mesh         %s: %zu blocks, %lld points in all\n", run.meshName().c_str(), run.blocks().size(),
              static_cast<long long>(run.meshPoints()));
  if (!run.blocks().empty()) PrintOut("  blocks       cells, and the points they use (as export writes them)\n");
  for (const auto& block : run.blocks())
    PrintOut("    %-10s %10lld cells %10lld points\n", block.name.c_str(), static_cast<long long>(block.cells),
                static_cast<long long>(block.UsedPoints()));
  PrintOut("  variables    %zu\n", run.variables().size());
  for (const auto& var : run.variables())
    PrintOut("    %-22s %s\n", var.name.c_str(), var.vector ? "vector" : "scalar");
  const auto& times = run.times();
  if (run.timestepCount() == 0)
    PrintOut("  time states  none\n");
  else if (times.empty())
    PrintOut("  time states  %d (times unreadable)\n", run.timestepCount());
  else if (run.timestepCount() == 1)
    PrintOut("  time states  1, at t = %s\n", Number(times.front()).c_str());
  else
    PrintOut("  time states  %d, from t = %s to t = %s\n", run.timestepCount(), Number(times.front()).c_str(),
                Number(times.back()).c_str());
  if (run.completeStates() < run.timestepCount())
    PrintOut("               the first %d held by every result file (the others are still being written, or "
                "saved less often)\n",
                run.completeStates());
}

}  // namespace mfixdb
