// A short summary of a run, for people (info, and the page of serve).

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "run_info.h"
#include "describe.h"
#include "failure.h"
#include "numbers.h"
#include "standard_output.h"

namespace mfixdb {

namespace {

// The shortest text of the value in single precision, the files' own,
// unless that cannot hold it (past its range, or too small): then the double's.
std::string Number(double x) {
  const float f = static_cast<float>(x);
  if (std::isfinite(x) && (!std::isfinite(f) || (f == 0.0f && x != 0.0))) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, x);
    return std::string(text, result.ptr);
  }
  return ShortestText(x);
}

// Where this thread's summary goes: standard output, every write checked,
// or another stream (serve's page).
thread_local FILE* summaryOut = stdout;
struct Target {
  explicit Target(FILE* out) { summaryOut = out; }
  ~Target() { summaryOut = stdout; }
};

[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  if (summaryOut == stdout) {
    char* text = nullptr;
    const int length = ::vasprintf(&text, format, args);
    va_end(args);
    if (length < 0) throw Failure(kBadInput, "mfixdb: out of memory");
    const std::string line(text, static_cast<size_t>(length));
    std::free(text);
    PrintOut("%s", line.c_str());
    return;
  }
  std::vfprintf(summaryOut, format, args);
  va_end(args);
}

// What a user asks first of a run: its lattice, where its fluid lies and
// how fine its cells are.
void PrintLattice(const Run& run) {
  const LatticeSummary s = SummarizeLattice(run);
  if (!s.known) return;
  Say("  lattice      %zu x %zu x %zu cells inside (%zu x %zu x %zu with the boundary layers), %s%s\n",
              s.interior[0], s.interior[1], s.interior[2], s.cells[0], s.cells[1], s.cells[2],
              s.coordinates.empty() ? "coordinates not named" : s.coordinates.c_str(), s.planar ? ", planar (2-D)" : "");
  std::string extents, widths;
  for (const AxisSummary& a : s.axes) {
    const std::string unit = a.unit.empty() ? "" : " " + a.unit;
    if (a.fluidLo)
      extents += (extents.empty() ? "" : ", ") + a.name + " " + Number(*a.fluidLo) + " to " + Number(*a.fluidHi) + unit;
    // Widths from differences of faces carry their rounding: equal in the
    // precision the files hold counts as one width.
    if (a.widthLo)
      widths += (widths.empty() ? "" : ", ") + ("d" + a.name) + " " + Number(*a.widthLo) +
                (static_cast<float>(*a.widthLo) == static_cast<float>(*a.widthHi) ? "" : " to " + Number(*a.widthHi)) +
                unit;
  }
  if (!extents.empty()) Say("  fluid        %s\n", extents.c_str());
  if (!widths.empty()) Say("  cell widths  %s\n", widths.c_str());
}

// Every result file with time records: its records, first and last time,
// and how often it was saved; files saved alike share a line.
void PrintResultFiles(const Run& run) {
  const std::vector<ResultFileSummary> files = SummarizeResultFiles(run);
  if (files.empty()) return;
  const std::string seconds = run.timeUnit().empty() ? "" : " " + run.timeUnit();
  Say("  result files records, first and last time, mean interval\n");
  std::vector<std::string> lines;
  for (const ResultFileSummary& f : files)
    lines.push_back(f.records == 1 ? "1 record, t = " + Number(f.first) + seconds
                                   : std::to_string(f.records) + " records, t = " + Number(f.first) + " to " +
                                         Number(f.last) + seconds +
                                         (f.interval ? ", every " + Number(*f.interval) + seconds : ""));
  for (size_t f = 0; f < files.size();) {
    size_t end = f + 1;
    while (end < files.size() && lines[end] == lines[f]) ++end;
    std::string name = files[f].name;
    if (end - f > 1) {
      const std::string& lastName = files[end - 1].name;
      name += " to " + lastName.substr(std::min(lastName.rfind('.') + 1, lastName.size()));
    }
    Say("    %-19s %s\n", name.c_str(), lines[f].c_str());
    f = end;
  }
}

}  // namespace

void PrintInfo(const Plugin& plugin, const Run& run, FILE* out) {
  const Target target(out);
  Say("%s\n", run.path().c_str());
  if (const std::string version = run.Fact("VersionLine"); !version.empty())
    Say("  restart file \"%s\"\n", version.c_str());
  Say("  plug-in      %s %s (%s) for host %s\n", plugin.name().c_str(), plugin.version().c_str(),
              plugin.id().c_str(), plugin.hostVersion().c_str());
  Say("               %s\n", plugin.path().c_str());
  PrintLattice(run);
  if (const std::string frame = run.Fact("Frame"); !frame.empty()) Say("  frame        %s\n", frame.c_str());
  if (run.units().empty())
    Say("  units        unknown (%s)\n", run.unitsSource().c_str());
  else
    Say("  units        %s, from %s: lengths in %s, times in %s\n", run.units().c_str(),
                run.unitsSource().c_str(), run.lengthUnit().c_str(), run.timeUnit().c_str());
  Say("  mesh         %s: %zu blocks, %lld points in all\n", run.meshName().c_str(), run.blocks().size(),
              static_cast<long long>(run.meshPoints()));
  if (!run.blocks().empty()) Say("  blocks       cells, and the points they use (as export writes them)\n");
  for (const auto& block : run.blocks())
    Say("    %-10s %10lld cells %10lld points\n", block.name.c_str(), static_cast<long long>(block.cells),
                static_cast<long long>(block.UsedPoints()));
  Say("  variables    %zu\n", run.variables().size());
  // Each with its unit once the run's are known.
  for (const auto& var : run.variables()) {
    const std::string unit = run.UnitOf(var.name);
    const std::string shown = run.units().empty() ? "" : unit.empty() ? "  (no unit known)" : "  [" + unit + "]";
    Say("    %-22s %s%s\n", var.Shown().c_str(), var.vector ? "vector" : "scalar", shown.c_str());
  }
  const auto& times = run.times();
  const std::string seconds = run.timeUnit().empty() ? "" : " " + run.timeUnit();
  if (run.timestepCount() == 0)
    Say("  time states  none\n");
  else if (times.empty())
    Say("  time states  %d (times unreadable)\n", run.timestepCount());
  else if (run.timestepCount() == 1)
    Say("  time states  1, at t = %s%s\n", Number(times.front()).c_str(), seconds.c_str());
  else
    Say("  time states  %d, from t = %s%s to t = %s%s\n", run.timestepCount(), Number(times.front()).c_str(),
                seconds.c_str(), Number(times.back()).c_str(), seconds.c_str());
  PrintResultFiles(run);
  if (run.completeStates() < run.timestepCount())
    Say("               the first %d reached by every result file (the others are still being written, or "
                "past the last record of a file saved less often)\n",
                run.completeStates());
}

}  // namespace mfixdb
