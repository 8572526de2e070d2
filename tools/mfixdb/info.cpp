// mfixdb info: a short summary of a run, for people.

#include <cstdio>
#include <string>

#include "commands.h"

namespace mfixdb {

namespace {

std::string Number(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

}  // namespace

void PrintInfo(const Plugin& plugin, const Run& run) {
  std::printf("%s\n", run.path().c_str());
  std::printf("  plug-in      %s %s (%s) for host %s\n", plugin.name().c_str(), plugin.version().c_str(),
              plugin.id().c_str(), plugin.hostVersion().c_str());
  std::printf("               %s\n", plugin.path().c_str());
  if (const std::string frame = run.Fact("Frame"); !frame.empty()) std::printf("  frame        %s\n", frame.c_str());
  if (run.units().empty())
    std::printf("  units        unknown (%s)\n", run.unitsSource().c_str());
  else
    std::printf("  units        %s, from %s: lengths in %s, times in %s\n", run.units().c_str(),
                run.unitsSource().c_str(), run.lengthUnit().c_str(), run.timeUnit().c_str());
  std::printf("  mesh         %s: %zu blocks, %lld points in all\n", run.meshName().c_str(), run.blocks().size(),
              static_cast<long long>(run.meshPoints()));
  if (!run.blocks().empty()) std::printf("  blocks       cells, and the points they use (as export writes them)\n");
  for (const auto& block : run.blocks())
    std::printf("    %-10s %10lld cells %10lld points\n", block.name.c_str(), static_cast<long long>(block.cells),
                static_cast<long long>(block.UsedPoints()));
  std::printf("  variables    %zu\n", run.variables().size());
  // Each with its unit once the run's are known.
  for (const auto& var : run.variables()) {
    const std::string unit = run.UnitOf(var.name);
    const std::string shown = run.units().empty() ? "" : unit.empty() ? "  (no unit known)" : "  [" + unit + "]";
    std::printf("    %-22s %s%s\n", var.name.c_str(), var.vector ? "vector" : "scalar", shown.c_str());
  }
  const auto& times = run.times();
  const std::string seconds = run.timeUnit().empty() ? "" : " " + run.timeUnit();
  if (run.timestepCount() == 0)
    std::printf("  time states  none\n");
  else if (times.empty())
    std::printf("  time states  %d (times unreadable)\n", run.timestepCount());
  else if (run.timestepCount() == 1)
    std::printf("  time states  1, at t = %s%s\n", Number(times.front()).c_str(), seconds.c_str());
  else
    std::printf("  time states  %d, from t = %s%s to t = %s%s\n", run.timestepCount(), Number(times.front()).c_str(),
                seconds.c_str(), Number(times.back()).c_str(), seconds.c_str());
  if (run.completeStates() < run.timestepCount())
    std::printf("               the first %d reached by every result file (the others are still being written, or "
                "past the last record of a file saved less often)\n",
                run.completeStates());
}

}  // namespace mfixdb
