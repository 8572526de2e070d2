// mfixdb mixing: Lacey's index of two or more solids phases and their mass
// centroids over time (analysis/mixing.h).

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "bubble_analysis.h"
#include "cell_lattice.h"
#include "options.h"
#include "failure.h"
#include "mixing.h"
#include "pool.h"
#include "progress.h"
#include "standard_output.h"

namespace mfixdb {

// The analyses' shared options (options.h).
using cli::AddBedCommonOptions;
using cli::BedCommandOptions;
using cli::ChosenStates;
using cli::kPlaneHelp;

using nlohmann::json;

namespace {

// The one instance, options, lives as long as the program: AddMixingCommand binds the command line
// to its members, RunMixing reads them after the parse, and main.cpp reads common.jobs through a
// pointer.
struct MixingCommand {
  BedCommandOptions common;
  // Counts from 1, as the names ROP_s_1, ROP_s_2 do, so code that indexes a vector of phases has
  // to subtract 1.
  int phase = 1;
} options;

// Nine significant digits, so 0.12345678949 is printed as 0.123456789. An infinity comes out as
// "nan" too, which leaves readers of the CSV one word for a value that is not finite.
std::string Num(double v) {
  if (!std::isfinite(v)) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

}  // namespace

// CLI11 writes the parsed argument into runPath by reference, so the string has to outlive this
// call; AddMixing holds it in a shared_ptr for that.
CLI::App* AddMixingCommand(CLI::App& app, std::string& runPath) {
  auto* c = app.add_subcommand("mixing", "how well two or more solids phases mix: Lacey's index and each phase's mass "
                                         "and mass-centroid height at each time state");
  c->add_option("RUN", runPath, "the restart file NAME.RES")->required()->type_name("");
  // The parse can check only a fixed range, since no run is open yet. RunMixing compares the
  // number with the phases the run really has.
  c->add_option("--phase", options.phase, "the solids phase whose fraction is mixed against the rest")
      ->type_name("M")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  AddBedCommonOptions(c, options.common);
  c->footer(
      "In each Fluid cell holding solids x = ROP_s_M / sum over m of ROP_s_m, each cell weighted by its solids mass;\n"
      "M = (s0^2 - s^2) / (s0^2 - sR^2) with p the overall mass fraction, s0^2 = p (1 - p), s^2 the weighted variance\n"
      "of x, and sR^2 = 0: the fields are a continuum, a cell holds no countable particles (Lacey 1954).\n"
      "CSV columns: time, M, then each phase's mass and centroid height; the summary goes to standard error.");
  return c;
}

// Finds the phases, chooses the states, computes one row per state in parallel, then writes all
// rows as CSV or JSON. Nothing is output before the last state is done.
void RunMixing(const Run& run) {
  const std::string where = "mfixdb mixing: " + run.path();
  std::vector<const Variable*> rop;
  // Stops at the first number without a scalar variable, so the phases must be numbered without a
  // gap: with ROP_s_1 and ROP_s_3 alone, only phase 1 is found. Phase m ends up at rop[m - 1].
  for (int m = 1;; ++m) {
    const Variable* found = nullptr;
    for (const Variable& v : run.variables())
      if (v.name == "ROP_s_" + std::to_string(m) && !v.vector) found = &v;
    if (found == nullptr) break;
    rop.push_back(found);
  }
  if (rop.size() < 2)
    throw Failure(kBadUsage, where + ": mixing needs two solids phases or more (ROP_s_1, ROP_s_2, ..); the run has " +
                                 std::to_string(rop.size()));
  // The parse has already refused values below 1, so the cast cannot wrap. With two phases,
  // --phase 3 fails here, before it could index past the last lattice.
  if (static_cast<size_t>(options.phase) > rop.size())
    throw Failure(kBadUsage, where + ": --phase " + std::to_string(options.phase) + ": the run has " +
                                 std::to_string(rop.size()) + " solids phases");
  // Never empty, since ChosenStates throws instead; the front() and back() calls on the rows below
  // rely on that.
  const std::vector<int> states = ChosenStates(run, options.common, "mfixdb mixing");
  const analysis::CellLattice lattice = analysis::LatticeOfRun(run);
  // Stays empty when the run has no scalar EP_g, and both output formats then leave segregation
  // out. Otherwise it is indexed by position in states, not by state number.
  std::vector<double> beds;
  for (const Variable& v : run.variables())
    if (v.name == "EP_g" && !v.vector) beds = analysis::BedSurfaces(run, states, 0.8, options.common.jobs, "mfixdb mixing");
  // The states on `jobs` threads, each with the phases' lattices of its own.
  const unsigned jobs = std::max(1u, std::min<unsigned>(options.common.jobs, static_cast<unsigned>(states.size())));
  // Indexed by worker, then phase. A worker uses its buffers again for its next state, so memory
  // grows with the threads and not with the states.
  std::vector<std::vector<std::vector<float>>> values(jobs, std::vector<std::vector<float>>(rop.size()));
  // Sized beforehand so that each task writes only its own slot: no lock is needed, and the rows
  // stay in the order of states whichever task ends first.
  std::vector<analysis::MixingState> rows(states.size());
  Progress progress("mixing", "states", static_cast<int64_t>(states.size()), options.common.quiet);
  const PoolOutcome outcome = RunTasks(states.size(), jobs, [&](unsigned worker, size_t n) -> int64_t {
    std::vector<const float*> pointers;
    for (size_t m = 0; m < rop.size(); ++m) {
      analysis::ReadLatticeValues(run, lattice, *rop[m], states[n], values[worker][m]);
      // The address is taken after the read, because a read that resized the vector could move its
      // data.
      pointers.push_back(values[worker][m].data());
    }
    // This assignment replaces the whole row, so state and time must be filled in after it.
    rows[n] = analysis::MixingOf(lattice, pointers, static_cast<size_t>(options.phase - 1));
    rows[n].state = states[n];
    // Indexed by the state's number, not by n: with --times 5:9, task 0 takes times()[5].
    rows[n].time = run.times()[static_cast<size_t>(states[n])];
    return 1;
  }, progress, "mfixdb mixing");
  // Must come before any output, as an interrupted pool can leave rows that were never computed.
  if (outcome.interrupted) throw Failure(kInterrupted, "mfixdb mixing: interrupted");
  progress.Finish(outcome.done, "");
  const std::string unit = run.lengthUnit();
  const std::string massUnit = run.units() == "SI" ? "kg" : run.units() == "CGS" ? "g" : "";
  // A planar run's masses are per unit depth, so an SI run is labelled kg/m. Without a known mass
  // unit the label is empty, and the header drops its brackets.
  const std::string massLabel = lattice.planar ? (massUnit.empty() ? "" : massUnit + "/" + unit) : massUnit;
  if (options.common.format == "csv") {
    std::ostringstream c;
    c << "time" << (run.timeUnit().empty() ? "" : " [" + run.timeUnit() + "]") << ",M [-]";
    for (size_t m = 0; m < rop.size(); ++m)
      c << ",mass " << m + 1 << (massLabel.empty() ? "" : " [" + massLabel + "]") << ",centroid height " << m + 1
        << (unit.empty() ? "" : " [" + unit + "]");
    c << "\n";
    for (const auto& r : rows) {
      c << Num(r.time) << "," << Num(r.index);
      for (size_t m = 0; m < rop.size(); ++m) c << "," << Num(r.mass[m]) << "," << Num(r.height[m]);
      c << "\n";
    }
    PrintOut("%s", c.str().c_str());
    std::string s = "Lacey's index of phase " + std::to_string(options.phase) + " (sigma_R^2 = 0, a continuum): " +
                    Num(rows.front().index) + " at the first state, " + Num(rows.back().index) + " at the last\n";
    // The relative change is (last - first) / first: 2 then 1.9 gives -0.05. A phase with no mass
    // at the first state divides by zero, which Num prints as "nan".
    for (size_t m = 0; m < rop.size(); ++m)
      s += "phase " + std::to_string(m + 1) + ": mass " + Num(rows.front().mass[m]) + " first, " + Num(rows.back().mass[m]) +
           " last (relative change " + Num((rows.back().mass[m] - rows.front().mass[m]) / rows.front().mass[m]) +
           "); centroid height " + Num(rows.front().height[m]) + " to " + Num(rows.back().height[m]) + "\n";
    // Compares phases 1 and 2 whatever --phase says. The first and last bed heights belong to the
    // first and last rows because both follow the order of states.
    if (!beds.empty())
      s += "segregation (centroid height of phase 1 less that of phase 2, over the bed height at EP_g 0.8): " +
           Num(rows.front().Segregation(0, 1, beds.front())) + " first, " + Num(rows.back().Segregation(0, 1, beds.back())) +
           " last\n";
    std::fputs(s.c_str(), stderr);
    return;
  }
  json j;
  j["run"] = run.path();
  j["phase"] = options.phase;
  j["random_mixture_variance"] = "0 (a continuum)";
  j["states"] = json::array();
  for (const auto& r : rows) {
    // JSON has no NaN, so an index that is not finite is written as null.
    json st = {{"state", r.state}, {"time", r.time}, {"M", std::isfinite(r.index) ? json(r.index) : json(nullptr)},
               {"p", r.fraction}, {"mass", r.mass}, {"centroid_height", r.height}};
    if (!beds.empty()) {
      // The states already appended number the same as this row's position, so the size has to be
      // read before the push_back below.
      const size_t i = j["states"].size();
      st["bed_height"] = beds[i];
      st["segregation"] = r.Segregation(0, 1, beds[i]);
    }
    j["states"].push_back(st);
  }
  j["summary"] = {{"first_mass", rows.front().mass}, {"last_mass", rows.back().mass},
                  {"first_M", rows.front().index}, {"last_M", rows.back().index}};
  PrintOut("%s\n", j.dump(1).c_str());
}

}  // namespace mfixdb

namespace mfixdb::cli {

// The path is shared with the closures BedCommand makes, which keeps it alive from the parse to
// the run.
Command AddMixing(CLI::App& app) {
  const auto path = std::make_shared<std::string>();
  return BedCommand(AddMixingCommand(app, *path), path, RunMixing, &options.common.jobs);
}

}  // namespace mfixdb::cli
