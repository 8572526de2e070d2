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

void PrintInfo(const Plugin& plugin, const Run& run, FILE* out) {
  std::fprintf(out, "%s\n", run.path().c_str());
  std::fprintf(out, "  plug-in      %s %s (%s) for host %s\n", plugin.name().c_str(), plugin.version().c_str(),
               plugin.id().c_str(), plugin.hostVersion().c_str());
  std::fprintf(out, "               %s\n", plugin.path().c_str());
  if (const std::string frame = run.Fact("Frame"); !frame.empty())
    std::fprintf(out, "  frame        %s\n", frame.c_str());
  std::fprintf(out, "  mesh         %s: %zu blocks, %lld points in all\n", run.meshName().c_str(), run.blocks().size(),
               static_cast<long long>(run.meshPoints()));
  if (!run.blocks().empty())
    std::fprintf(out, "  blocks       cells, and the points they use (as export writes them)\n");
  for (const auto& block : run.blocks())
    std::fprintf(out, "    %-10s %10lld cells %10lld points\n", block.name.c_str(), static_cast<long long>(block.cells),
                 static_cast<long long>(block.UsedPoints()));
  std::fprintf(out, "  variables    %zu\n", run.variables().size());
  for (const auto& var : run.variables())
    std::fprintf(out, "    %-22s %s\n", var.name.c_str(), var.vector ? "vector" : "scalar");
  const auto& times = run.times();
  if (run.timestepCount() == 0)
    std::fprintf(out, "  time states  none\n");
  else if (times.empty())
    std::fprintf(out, "  time states  %d (times unreadable)\n", run.timestepCount());
  else if (run.timestepCount() == 1)
    std::fprintf(out, "  time states  1, at t = %s\n", Number(times.front()).c_str());
  else
    std::fprintf(out, "  time states  %d, from t = %s to t = %s\n", run.timestepCount(), Number(times.front()).c_str(),
                 Number(times.back()).c_str());
  if (run.completeStates() < run.timestepCount())
    std::fprintf(out,
                 "               the first %d held by every result file (the others are still being written, or "
                 "saved less often)\n",
                 run.completeStates());
}

}  // namespace mfixdb
