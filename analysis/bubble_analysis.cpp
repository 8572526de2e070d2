#include "bubble_analysis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>

#include "deck.h"
#include "failure.h"
#include "pool.h"
#include "progress.h"

namespace mfixdb::analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Number(double v) {
  std::ostringstream s;
  s.precision(6);
  s << v;
  return s.str();
}

// KEY or KEY(INDEX) = VALUE assignments of a Fortran namelist deck, keys in
// lower case with their index ("bc_v_g(1)"), values as written.
std::map<std::string, std::string> DeckAssignments(const std::string& path) {
  std::map<std::string, std::string> out;
  if (path.empty()) return out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comment = line.find_first_of("!#");
    if (comment != std::string::npos) line.resize(comment);
    size_t eq = line.find('=');
    while (eq != std::string::npos) {
      size_t end = eq;
      while (end > 0 && line[end - 1] == ' ') --end;
      size_t begin = end;
      int depth = 0;
      while (begin > 0) {
        const char c = line[begin - 1];
        if (c == ')') ++depth;
        else if (c == '(') --depth;
        else if (depth == 0 && !(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) break;
        --begin;
      }
      std::string key;
      for (size_t i = begin; i < end; ++i)
        if (line[i] != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
      size_t v = eq + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      size_t ve = v;
      if (ve < line.size() && line[ve] == '\'') {
        ve = line.find('\'', v + 1);
        ve = ve == std::string::npos ? line.size() : ve + 1;
      } else {
        while (ve < line.size() && line[ve] != ' ' && line[ve] != ',' && line[ve] != '/') ++ve;
      }
      if (!key.empty()) out[key] = line.substr(v, ve - v);
      eq = line.find('=', ve);
    }
  }
  return out;
}

std::optional<double> Real(const std::map<std::string, std::string>& deck, const std::string& key) {
  const auto it = deck.find(key);
  if (it == deck.end()) return std::nullopt;
  return mfix::ParseFortranReal(it->second);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

double Reference::Davidson(double diameter) const { return 0.711 * std::sqrt(gravity * diameter); }

double Reference::Darton(double h) const {
  if (!darton || !(superficial > minimumFluidization) || !(h >= 0)) return kNaN;
  return 0.54 * std::pow(superficial - minimumFluidization, 0.4) * std::pow(h, 0.8) / std::pow(gravity, 0.2);
}

Reference ReferenceOf(const Run& run, const CellLattice& lattice) {
  Reference r;
  const bool cgs = run.units() == "CGS";
  r.gravity = cgs ? 980.665 : 9.80665;
  r.gravitySource = "standard gravity";
  const auto deck = DeckAssignments(run.Fact("InputDeck"));
  if (const auto g = Real(deck, "gravity")) {
    r.gravity = std::abs(*g), r.gravitySource = "GRAVITY";
  } else if (const auto gy = Real(deck, "gravity_y")) {
    const double gx = Real(deck, "gravity_x").value_or(0), gz = Real(deck, "gravity_z").value_or(0);
    r.gravity = std::sqrt(gx * gx + *gy * *gy + gz * gz), r.gravitySource = "GRAVITY_X/Y/Z";
  }
  r.distributorY = std::numeric_limits<double>::infinity();
  for (int32_t p : lattice.fluidAt) r.distributorY = std::min(r.distributorY, lattice.faces[1][(p / lattice.n[0]) % lattice.n[1]]);
  if (lattice.fluidAt.empty()) r.distributorY = 0;
  // Darton's correlation: the inlet's gas velocity (the first mass inlet),
  // the first solids phase's diameter and density, the gas density and
  // viscosity (given, else the ideal gas and air's viscosity).
  if (cgs || deck.empty()) {
    r.dartonKeys = cgs ? "not for a CGS run" : "no input deck beside the run";
    return r;
  }
  std::string inlet;
  for (int bc = 1; bc <= 500 && inlet.empty(); ++bc) {
    const auto it = deck.find("bc_type(" + std::to_string(bc) + ")");
    if (it == deck.end()) continue;
    std::string type = Lower(it->second);
    type.erase(std::remove(type.begin(), type.end(), '\''), type.end());
    if (type == "mi" || type == "mass_inflow") inlet = std::to_string(bc);
  }
  std::optional<double> u;
  if (!inlet.empty()) u = Real(deck, "bc_v_g(" + inlet + ")");
  const auto dp = Real(deck, "d_p0(1)");
  const auto rhos = Real(deck, "ro_s0(1)");
  if (!u || !dp || !rhos) {
    r.dartonKeys = "the deck lacks ";
    r.dartonKeys += !u ? "BC_V_g of a mass inlet (BC_TYPE 'MI')" : !dp ? "D_p0(1)" : "RO_s0(1)";
    return r;
  }
  std::string used = "BC_V_g(" + inlet + ")=" + Number(*u) + ", D_p0(1)=" + Number(*dp) + ", RO_s0(1)=" + Number(*rhos);
  double rhog = 0;
  if (const auto given = Real(deck, "ro_g0")) {
    rhog = *given, used += ", RO_g0=" + Number(rhog);
  } else {
    const auto mw = Real(deck, "mw_avg");
    if (!mw) {
      r.dartonKeys = "the deck gives neither RO_g0 nor MW_AVG";
      return r;
    }
    const double p = Real(deck, "bc_p_g(" + inlet + ")").value_or(101325.0);
    const double t = Real(deck, "bc_t_g(" + inlet + ")").value_or(293.15);
    rhog = p * *mw / (8314.46 * t);
    used += ", ideal gas from MW_AVG=" + Number(*mw) + " at " + Number(p) + " Pa and " + Number(t) + " K";
  }
  double mu = 0;
  if (const auto given = Real(deck, "mu_g0")) {
    mu = *given, used += ", MU_g0=" + Number(mu);
  } else {
    const double t = Real(deck, "bc_t_g(" + inlet + ")").value_or(293.15);
    mu = 1.7e-5 * std::pow(t / 273.0, 1.5) * (383.0 / (t + 110.0));
    used += ", air's viscosity (Sutherland) " + Number(mu) + " Pa s";
  }
  // Minimum fluidization by Wen & Yu (1966).
  const double ar = *dp * *dp * *dp * rhog * (*rhos - rhog) * r.gravity / (mu * mu);
  const double re = std::sqrt(33.7 * 33.7 + 0.0408 * ar) - 33.7;
  r.minimumFluidization = re * mu / (*dp * rhog);
  r.superficial = std::abs(*u);
  r.darton = true;
  r.dartonKeys = used + "; U_mf=" + Number(r.minimumFluidization) + " m/s by Wen & Yu; a porous distributor (A0 = 0)";
  return r;
}

double BedSurface(const CellLattice& lattice, const float* epg, double threshold) {
  const int32_t nx = lattice.n[0], ny = lattice.n[1], nz = lattice.n[2];
  std::vector<double> sum(ny, 0.0), area(ny, 0.0);
  for (int32_t k = 0; k < nz; ++k)
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) {
        const int64_t c = lattice.At(i, j, k);
        if (lattice.kind[c] != kFluidCell || !std::isfinite(epg[c])) continue;
        const double a = lattice.LayerArea(i, k);
        sum[j] += a * epg[c], area[j] += a;
      }
  std::vector<std::pair<double, double>> layers;  // centre, mean
  double top = 0;
  for (int32_t j = 0; j < ny; ++j)
    if (area[j] > 0) layers.emplace_back(lattice.LayerCentre(j), sum[j] / area[j]), top = lattice.faces[1][j + 1];
  if (layers.empty()) return 0;
  if (layers.back().second < threshold) return top;
  for (size_t l = layers.size() - 1; l > 0; --l) {
    const auto [y0, m0] = layers[l - 1];
    const auto [y1, m1] = layers[l];
    if (m0 < threshold && m1 >= threshold) return y0 + (threshold - m0) / (m1 - m0) * (y1 - y0);
  }
  return 0;
}

BubbleResult AnalyseBubbles(const Run& run, const BubbleOptions& options, const std::string& command) {
  const std::string where = command + ": " + run.path();
  std::vector<double> thresholds = {options.threshold};
  for (double t : options.thresholds)
    if (std::find(thresholds.begin(), thresholds.end(), t) == thresholds.end()) thresholds.push_back(t);
  for (double t : thresholds)
    if (!(t > 0 && t < 1))
      throw Failure(kBadUsage, command + ": a threshold of EP_g must lie between 0 and 1 (both left out), not " + Number(t));
  const Variable* epg = nullptr;
  for (const Variable& v : run.variables())
    if (v.name == "EP_g" && !v.vector) epg = &v;
  if (epg == nullptr) throw Failure(kBadInput, where + ": the run has no EP_g (gas voidage): no bubbles to find");
  BubbleResult result;
  result.lattice = LatticeOfRun(run);
  const CellLattice& lattice = result.lattice;
  if (lattice.fluidAt.size() < 2)
    throw Failure(kBadInput, where + ": the run has " + std::to_string(lattice.fluidAt.size()) +
                                 " Fluid cell(s): too few to hold a bubble");
  std::vector<int> states = options.states;
  if (states.empty())
    for (int s = 0; s < run.completeStates(); ++s) states.push_back(s);
  if (states.size() < 2)
    throw Failure(kBadUsage, where + ": following bubbles needs two time states or more; the selection has " +
                                 std::to_string(states.size()));
  result.cellWidth = lattice.CellWidth();
  result.reference = ReferenceOf(run, lattice);
  const double minDiameter = options.minDiameter >= 0 ? options.minDiameter : 2 * result.cellWidth;
  const size_t nt = thresholds.size();
  const int64_t cells = lattice.CellCount();

  // States in batches of `jobs`: each read and labelled on a thread of its
  // own, then the overlaps with the state before, then the tracks in order.
  const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(states.size())));
  std::vector<std::vector<float>> values(jobs);
  std::vector<std::vector<std::vector<int32_t>>> labels(jobs + 1, std::vector<std::vector<int32_t>>(nt));
  std::vector<std::vector<StateBubbles>> measured(jobs, std::vector<StateBubbles>(nt));
  std::vector<std::vector<std::map<std::pair<int32_t, int32_t>, int64_t>>> overlaps(
      jobs, std::vector<std::map<std::pair<int32_t, int32_t>, int64_t>>(nt));
  // Slot `jobs` holds the labels of the state before the batch.
  std::vector<Tracker> trackers;
  for (size_t t = 0; t < nt; ++t) trackers.emplace_back(result.reference.gravity);
  result.byThreshold.resize(nt);
  Progress progress("bubbles", "states", static_cast<int64_t>(states.size()), true);
  for (size_t first = 0; first < states.size(); first += jobs) {
    const size_t batch = std::min<size_t>(jobs, states.size() - first);
    RunTasks(batch, jobs, [&](unsigned, size_t slot) -> int64_t {
      const int state = states[first + slot];
      ReadLatticeValues(run, lattice, *epg, state, values[slot]);
      for (size_t t = 0; t < nt; ++t) {
        std::vector<int32_t>& l = labels[slot][t];
        l.resize(static_cast<size_t>(cells));
        const double bed = BedSurface(lattice, values[slot].data(), thresholds[t]);
        const int32_t count = LabelComponents(lattice, values[slot].data(), static_cast<float>(thresholds[t]), l.data());
        measured[slot][t] = MeasureBubbles(lattice, l.data(), count, bed, minDiameter);
        measured[slot][t].state = state;
        measured[slot][t].time = run.times()[static_cast<size_t>(state)];
      }
      if (options.onLabels) options.onLabels(state, labels[slot][0]);
      return 1;
    }, progress, where);
    RunTasks(batch * nt, jobs, [&](unsigned, size_t task) -> int64_t {
      const size_t slot = task / nt, t = task % nt;
      if (first + slot == 0) return 0;
      const std::vector<int32_t>& before = slot == 0 ? labels[jobs][t] : labels[slot - 1][t];
      overlaps[slot][t] = Overlaps(before.data(), labels[slot][t].data(), cells);
      return 0;
    }, progress, where);
    for (size_t slot = 0; slot < batch; ++slot)
      for (size_t t = 0; t < nt; ++t) {
        trackers[t].Add(measured[slot][t], overlaps[slot][t]);
        result.byThreshold[t].states.push_back(std::move(measured[slot][t]));
        overlaps[slot][t].clear();
      }
    for (size_t t = 0; t < nt; ++t) std::swap(labels[jobs][t], labels[batch - 1][t]);
  }

  // Summaries.
  for (size_t t = 0; t < nt; ++t) {
    ThresholdResult& r = result.byThreshold[t];
    r.threshold = thresholds[t];
    r.minDiameter = minDiameter;
    r.tracks = trackers[t].Finish();
    r.events = trackers[t].events();
    for (const TrackEvent& e : r.events) (e.kind == "split" ? r.splits : r.merges) += 1;
    double bubbles = 0, holdUp = 0, bed = 0, diameters = 0;
    int64_t counted = 0;
    for (const StateBubbles& s : r.states) {
      bubbles += static_cast<double>(s.bubbles.size());
      const double h = s.HoldUp();
      holdUp += std::isfinite(h) ? h : 0;
      bed += s.bedHeight;
      for (const Bubble& b : s.bubbles) diameters += b.diameter, ++counted;
    }
    const double n = static_cast<double>(r.states.size());
    r.meanBubbles = bubbles / n, r.meanHoldUp = holdUp / n, r.meanBedHeight = bed / n;
    r.meanDiameter = counted > 0 ? diameters / static_cast<double>(counted) : kNaN;
    const double y0 = result.reference.distributorY;
    const int bands = std::max(1, options.bands);
    for (int b = 0; b < bands; ++b) {
      Band band;
      band.lo = y0 + (r.meanBedHeight - y0) * b / bands;
      band.hi = y0 + (r.meanBedHeight - y0) * (b + 1) / bands;
      double sum = 0;
      for (const StateBubbles& s : r.states)
        for (const Bubble& bub : s.bubbles)
          if (bub.centroid[1] >= band.lo && (bub.centroid[1] < band.hi || (b == bands - 1 && bub.centroid[1] <= band.hi)))
            sum += bub.diameter, ++band.bubbles;
      band.meanDiameter = band.bubbles > 0 ? sum / static_cast<double>(band.bubbles) : kNaN;
      band.darton = result.reference.Darton(0.5 * (band.lo + band.hi) - y0);
      r.bands.push_back(band);
    }
    std::vector<double> heights = options.heights;
    if (heights.empty())
      for (double f : {0.25, 0.5, 0.75}) heights.push_back(y0 + f * (r.meanBedHeight - y0));
    const double span = r.states.back().time - r.states.front().time;
    for (double h : heights) {
      Frequency f;
      f.height = h;
      for (const Track& tr : r.tracks)
        for (size_t i = 1; i < tr.heights.size(); ++i)
          if (tr.heights[i - 1] < h && tr.heights[i] >= h) ++f.crossings;
      f.perSecond = span > 0 ? static_cast<double>(f.crossings) / span : kNaN;
      r.frequencies.push_back(f);
    }
  }
  return result;
}

}  // namespace mfixdb::analysis
