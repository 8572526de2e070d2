// mfixdb bubbles: the bubbles of a bed at each time state, followed from
// state to state, with a summary (analysis/bubble_analysis.h).

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "options.h"
#include "bubble_analysis.h"
#include "canvas.h"
#include "failure.h"
#include "outfiles.h"
#include "scatter_plot.h"
#include "standard_output.h"
#include "ticks.h"

namespace mfixdb {

// The analyses' shared options (options.h).
using cli::AddBedCommonOptions;
using cli::BedCommandOptions;
using cli::ChosenStates;
using cli::kPlaneHelp;

namespace fs = std::filesystem;
using analysis::BubbleResult;
using analysis::ThresholdResult;
using nlohmann::json;

namespace {

// Filled by CLI11 through references taken in AddBubblesCommand and read again in RunBubbles, so
// it needs static lifetime. A minDiameter of -1 and empty lists mean the user gave nothing; they
// are passed to the analysis as they stand.
struct BubblesCommand {
  BedCommandOptions common;
  std::string out, tracksOut;
  double threshold = 0.8, minDiameter = -1;
  std::vector<double> thresholds, heights;
  int bands = 5;
} options;

// Nine significant digits, so 0.1 + 0.2 prints as 0.3 and 1234567890.5 as 1.23456789e+09.
// Infinities come out as nan too, which gives readers of the CSV a single spelling for a missing
// value.
std::string Num(double v) {
  if (!std::isfinite(v)) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}
// JSON has no NaN or infinity, so a value that Num would print as nan becomes null here.
json JsonNumber(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Joins the flags with a semicolon, never a comma, so that they stay in one CSV field: a
// distributor bubble with links "x" gives "distributor;x", one with neither gives an empty string.
std::string Flags(const analysis::Bubble& b) {
  std::string f = b.distributor ? "distributor" : "";
  if (!b.links.empty()) f += (f.empty() ? "" : ";") + b.links;
  return f;
}

// Builds the summary of one threshold; RunBubbles calls it for each entry of byThreshold. Of the
// whole result `r` only the reference curves are used, the measured values come from `t`. Means
// that can lack data go through JsonNumber and may be null.
json SummaryJson(const BubbleResult& r, const ThresholdResult& t) {
  json s;
  s["threshold"] = t.threshold;
  s["min_diameter"] = t.minDiameter;
  s["mean_bubbles_per_state"] = t.meanBubbles;
  s["mean_hold_up"] = JsonNumber(t.meanHoldUp);
  s["mean_bed_height"] = t.meanBedHeight;
  s["mean_diameter"] = JsonNumber(t.meanDiameter);
  s["splits"] = t.splits;
  s["merges"] = t.merges;
  s["bands"] = json::array();
  for (const auto& b : t.bands)
    s["bands"].push_back({{"from", b.lo}, {"to", b.hi}, {"bubbles", b.bubbles}, {"mean_diameter", JsonNumber(b.meanDiameter)},
                          {"darton_reference", JsonNumber(b.darton)}});
  s["frequencies"] = json::array();
  for (const auto& f : t.frequencies)
    s["frequencies"].push_back({{"height", f.height}, {"crossings", f.crossings}, {"per_second", JsonNumber(f.perSecond)}});
  s["rise"] = json::array();
  // Tracks without a finite velocity are left out, so this list can be shorter than the number of
  // tracks, or empty. The --tracks-out table keeps them, with nan as the velocity.
  for (const auto& tr : t.tracks)
    if (std::isfinite(tr.velocity))
      s["rise"].push_back({{"track", tr.id}, {"states", tr.states.size()}, {"diameter", tr.MeanDiameter()},
                           {"velocity", tr.velocity}, {"davidson_reference", r.reference.Davidson(tr.MeanDiameter())}});
  return s;
}

// The same figures as SummaryJson in readable lines, except that the rise velocities are condensed
// to one mean. `u` carries its own leading space, so a run without a length unit leaves no stray
// blank after the numbers.
std::string SummaryText(const BubbleResult& r, const ThresholdResult& t, const std::string& unit) {
  std::ostringstream o;
  const std::string u = unit.empty() ? "" : " " + unit;
  o << "threshold " << Num(t.threshold) << ": " << Num(t.meanBubbles) << " bubbles a state, hold-up " << Num(t.meanHoldUp)
    << ", mean diameter " << Num(t.meanDiameter) << u << ", bed surface " << Num(t.meanBedHeight) << u << " (mean), "
    << t.tracks.size() << " tracks, " << t.splits << " splits, " << t.merges << " merges\n";
  for (const auto& b : t.bands) {
    o << "  height " << Num(b.lo) << " to " << Num(b.hi) << u << ": " << b.bubbles << " bubbles, mean diameter "
      << Num(b.meanDiameter) << u;
    // The reference is dropped from the line when it is not finite, rather than printed as nan.
    if (std::isfinite(b.darton)) o << " (Darton's correlation, a reference: " << Num(b.darton) << u << ")";
    o << "\n";
  }
  for (const auto& f : t.frequencies)
    o << "  frequency at " << Num(f.height) << u << ": " << f.crossings << " bubbles, " << Num(f.perSecond) << " per second\n";
  // Count and both sums run over the same tracks, so the two means are comparable. Velocities 0.2,
  // 0.4 and nan give fitted = 2 and a mean of 0.3.
  int64_t fitted = 0;
  double velocity = 0, reference = 0;
  // The comma operators keep all three updates under the one condition. Davidson's velocity is
  // taken per track and then averaged; because it goes with the square root of the diameter,
  // taking it once at the mean diameter would give another number.
  for (const auto& tr : t.tracks)
    if (std::isfinite(tr.velocity)) ++fitted, velocity += tr.velocity, reference += r.reference.Davidson(tr.MeanDiameter());
  // With no fitted track the means would be 0/0, so the line is omitted.
  if (fitted > 0)
    o << "  rise: " << fitted << " tracks of three states or more, mean velocity " << Num(velocity / fitted) << u
      << "/s (Davidson's 0.711 sqrt(g d) at their diameters, a reference: " << Num(reference / fitted)
      << "); each track in --tracks-out or the JSON\n";
  return o.str();
}

// Sends finished text to standard output for an empty path or "-", otherwise to the named file by
// way of a StagingFolder. The table, the JSON and the tracks all leave through here.
void Write(const std::string& path, const std::string& text) {
  if (path.empty() || path == "-") {
    // The text is passed as an argument, not as the format, so a percent sign in a unit or path is
    // printed literally.
    PrintOut("%s", text.c_str());
    return;
  }
  const fs::path out(path);
  // A bare name such as bubbles.csv has an empty parent path, which stands for the current folder.
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  // The output folder is made before the StagingFolder is set up on it; the step is skipped for a
  // path that WrittenThrough accepts.
  if (!WrittenThrough(out)) MakeOutputFolder(folder, folder.string());
  const StagingFolder staging(folder);
  WriteTextFile(staging, out, text, OutputKind::kNamed);
}

}  // namespace

CLI::App* AddBubblesCommand(CLI::App& app, std::string& runPath) {
  auto* c = app.add_subcommand(
      "bubbles", "the bubbles of a bed at each time state (sets of Fluid cells with EP_g above a threshold), followed "
                 "from state to state: sizes, centroids, tracks, rise velocities, hold-up, frequencies");
  c->add_option("RUN", runPath, "the restart file NAME.RES")->required()->type_name("");
  c->add_option("--threshold", options.threshold, "EP_g above this is bubble, in (0, 1)")
      ->type_name("EPG")
      ->capture_default_str();
  // The delimiter splits 0.7,0.85 into two values. Without allow_extra_args(false) a vector option
  // would go on taking the arguments after it, so the RUN in "--thresholds 0.7,0.85 NAME.RES"
  // would be read as a threshold.
  c->add_option("--thresholds", options.thresholds, "more thresholds for the summary's sensitivity (e.g. 0.7,0.85)")
      ->type_name("EPG[,EPG..]")
      ->delimiter(',')
      ->allow_extra_args(false);
  // No capture_default_str here: the help would show the placeholder -1 as the default.
  c->add_option("--min-diameter", options.minDiameter,
                "sets of a smaller equivalent diameter are counted apart (default two cell widths)")
      ->type_name("D");
  c->add_option("--heights", options.heights, "heights for the frequencies (default 1/4, 1/2, 3/4 of the bed)")
      ->type_name("Y[,Y..]")
      ->delimiter(',')
      ->allow_extra_args(false);
  // The check rejects zero and negative counts while parsing, before any run is analysed.
  c->add_option("--bands", options.bands, "height bands of the mean diameter")->type_name("N")->check(CLI::Range(1, 1000))
      ->capture_default_str();
  c->add_option("--out", options.out, "write the bubbles (CSV or JSON) to FILE instead of standard output")
      ->type_name("FILE");
  c->add_option("--tracks-out", options.tracksOut, "write the tracks as CSV to FILE")->type_name("FILE");
  AddBedCommonOptions(c, options.common);
  c->footer(
      "A bubble: Fluid cells with EP_g above the threshold joined through shared faces (4 neighbours in 2-D, 6 in 3-D,\n"
      "across the seam of a closed cylinder ring; never through Walls, obstacles or cyclic copies). A set reaching\n"
      "the bed surface (the height where the layer mean of EP_g crosses the threshold) is the freeboard or an erupting\n"
      "bubble and is left out; a set at the Inlet is kept with the flag distributor. Diameters: sqrt(4A/pi) in 2-D\n"
      "(areas per unit depth), (6V/pi)^(1/3) in 3-D. Tracks by largest overlap, else the nearest centroid; see\n"
      "docs/bubbles.md. CSV: the summary goes to standard error. Reference curves are never measurements.");
  return c;
}

// Copies the parsed options into the analysis's own, analyses once, then writes the tracks if
// asked for and after them either CSV or JSON. Tables, states and events come from the first
// threshold result; the others appear only in the summary.
void RunBubbles(const Run& run) {
  analysis::BubbleOptions o;
  o.threshold = options.threshold;
  o.thresholds = options.thresholds;
  o.minDiameter = options.minDiameter;
  o.heights = options.heights;
  o.bands = options.bands;
  o.jobs = options.common.jobs;
  o.states = ChosenStates(run, options.common, "mfixdb bubbles");
  const BubbleResult r = analysis::AnalyseBubbles(run, o, "mfixdb bubbles");
  const ThresholdResult& main = r.byThreshold.front();
  // `lu` is the suffix for column headings: unit "m" gives " [m]", no unit gives nothing.
  const std::string unit = run.lengthUnit(), lu = unit.empty() ? "" : " [" + unit + "]";
  const bool planar = r.lattice.planar;
  const std::string amount = planar ? "area" : "volume";
  // In 2-D the bubble's amount is an area, so "m" becomes " [m^2]"; otherwise it is a volume, "
  // [m^3]".
  const std::string amountUnit = unit.empty() ? "" : planar ? " [" + unit + "^2]" : " [" + unit + "^3]";
  // Independent of --format, and written first: with "-" for the file, the tracks precede the main
  // output on standard output.
  if (!options.tracksOut.empty()) {
    std::ostringstream t;
    t << "track,first state,last state,states,mean diameter" << lu << ",rise velocity" << (unit.empty() ? "" : " [" + unit + "/s]")
      << ",davidson reference" << (unit.empty() ? "" : " [" + unit + "/s]") << ",split from,merged into\n";
    // A track's states are positions in main.states, not state numbers, hence the second lookup.
    // With states 10, 20 and 30 chosen, a track starting at position 1 is reported from state 20.
    // front() and back() require each track to have at least one state.
    for (const auto& tr : main.tracks)
      t << tr.id << "," << main.states[tr.states.front()].state << "," << main.states[tr.states.back()].state << ","
        << tr.states.size() << "," << Num(tr.MeanDiameter()) << "," << Num(tr.velocity) << ","
        << Num(r.reference.Davidson(tr.MeanDiameter())) << "," << tr.splitFrom << "," << tr.mergedInto << "\n";
    Write(options.tracksOut, t.str());
  }
  if (options.common.format == "csv") {
    std::ostringstream c;
    // The headings must keep the order of the fields in the row below. A state without bubbles
    // adds no row, whereas the JSON still lists it with an empty array.
    c << "state,time" << (run.timeUnit().empty() ? "" : " [" + run.timeUnit() + "]") << ",bubble,track,cells," << amount
      << amountUnit << ",diameter" << lu << ",x" << lu << ",y" << lu << ",z" << lu << ",aspect ratio [-],flags\n";
    for (const auto& s : main.states)
      for (const auto& b : s.bubbles)
        c << s.state << "," << Num(s.time) << "," << b.id << "," << b.track << "," << b.cells << "," << Num(b.volume) << ","
          << Num(b.diameter) << "," << Num(b.centroid[0]) << "," << Num(b.centroid[1]) << "," << Num(b.centroid[2]) << ","
          << Num(b.aspect) << "," << Flags(b) << "\n";
    Write(options.out, c.str());
    // One block per threshold, sent to standard error so that a table piped from standard output
    // holds nothing but CSV.
    std::string summary;
    for (const auto& t : r.byThreshold) summary += SummaryText(r, t, unit);
    // dartonKeys is printed in both cases; the remark on where the correlation holds is added only
    // when the reference is available.
    summary += "reference curves: g = " + Num(r.reference.gravity) + " (" + r.reference.gravitySource + "); Darton: " +
               (r.reference.darton ? r.reference.dartonKeys + " (Geldart B powders, off slugging)" : r.reference.dartonKeys) + "\n";
    std::fputs(summary.c_str(), stderr);
    return;
  }
  json j;
  j["run"] = run.path();
  j["length_unit"] = unit;
  j["time_unit"] = run.timeUnit();
  j["planar"] = planar;
  j["threshold"] = main.threshold;
  j["cell_width"] = r.cellWidth;
  j["states"] = json::array();
  for (const auto& s : main.states) {
    json st = {{"state", s.state}, {"time", s.time}, {"bed_height", s.bedHeight}, {"hold_up", JsonNumber(s.HoldUp())},
               {"freeboard", s.freeboard}, {"small", s.small}, {"bubbles", json::array()}};
    // The key held in `amount` is "area" or "volume", so a reader has to look at "planar" to know
    // which one to expect.
    for (const auto& b : s.bubbles)
      st["bubbles"].push_back({{"bubble", b.id}, {"track", b.track}, {"cells", b.cells}, {amount, b.volume},
                               {"diameter", b.diameter}, {"centroid", {b.centroid[0], b.centroid[1], b.centroid[2]}},
                               {"lower", {b.lo[0], b.lo[1], b.lo[2]}}, {"upper", {b.hi[0], b.hi[1], b.hi[2]}},
                               {"aspect_ratio", JsonNumber(b.aspect)}, {"flags", Flags(b)}});
    j["states"].push_back(st);
  }
  j["events"] = json::array();
  for (const auto& e : main.events) j["events"].push_back({{"state", e.state}, {"kind", e.kind}, {"track", e.track}, {"other", e.other}});
  j["summary"] = json::array();
  // Includes the main threshold as well, since byThreshold starts with it.
  for (const auto& t : r.byThreshold) j["summary"].push_back(SummaryJson(r, t));
  j["reference"] = {{"gravity", r.reference.gravity}, {"gravity_source", r.reference.gravitySource},
                    {"davidson", "0.711 sqrt(g d), a reference, not measured"},
                    {"darton", r.reference.darton}, {"darton_inputs", r.reference.dartonKeys},
                    {"darton_holds_for", "Geldart B powders, off slugging"},
                    {"superficial_velocity", r.reference.superficial},
                    {"minimum_fluidization_velocity", r.reference.minimumFluidization},
                    {"distributor_height", r.reference.distributorY}};
  // The summary is already part of the document, so this branch prints nothing to standard error.
  Write(options.out, j.dump(1) + "\n");
}

}  // namespace mfixdb

namespace mfixdb::cli {

Command AddBubbles(CLI::App& app) {
  // Shared ownership keeps the string alive beyond this call, since the RUN option writes to it
  // only when the command line is parsed.
  const auto path = std::make_shared<std::string>();
  return BedCommand(AddBubblesCommand(app, *path), path, RunBubbles, &options.common.jobs);
}

}  // namespace mfixdb::cli
