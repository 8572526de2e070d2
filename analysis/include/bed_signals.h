#pragma once
// What a fluidized-bed engineer measures first, from a run's result files
// afterwards: the pressure drop between two planes and its spectrum, the
// bed height, time-averaged profiles along an axis, and the mass flux of a
// phase through a plane. Each reads through the plug-in only the cells it
// needs, one time state per task, the states shared out over `jobs`.
//
// Planes and plane means: planes.h. Each result is a table of columns with
// units, a summary (JSON) and notes, lines for the user (standard error).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run.h"

namespace mfixdb {

struct Table {
  std::vector<std::string> names;            // column names
  std::vector<std::string> units;            // of each column; empty where none is known
  std::vector<std::vector<double>> columns;  // one value per row each
  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  std::vector<std::string> notes;
};

struct BedCommon {
  std::vector<int> states;  // time-state indices, increasing
  unsigned jobs = 1;
  bool quiet = true;        // no progress on standard error
  std::string command;      // names the command in messages ("mfixdb dp")
};

// dp: per state mean(from) - mean(to) of the variable's plane means; the
// summary: states, mean, std (population), min, max; the weight of the
// solids between the two layers' centres per unit area, g * sum(ROP_s_m *
// V) / A over the Fluid cells between them (the two end layers half, all
// solids phases, A the mean Fluid area of the two layers, g the component
// of gravity from `to` towards `from`), the mean drop over it, and the same
// weight of the solids the deck's initial conditions put there. With psd:
// columns frequency, density (WelchDensity of the drop), the dominant
// frequency, Nyquist frequency and resolution in the summary; the states
// must be evenly spaced (to 1e-6 relative) unless `resample`, which puts
// the drop, linearly interpolated, on as many evenly spaced times over the
// same span.
struct DpRequest : BedCommon {
  std::string from, to;
  std::string variable = "P_g";
  bool psd = false;
  bool resample = false;
  bool weight = true;  // false: no weight (the two layers are all that is read)
};
Table PressureDrop(const Run& run, const DpRequest& request);

// bed: per state the highest position along the axis where the plane mean
// of EP_g crosses the threshold from below to above, linearly interpolated
// between the two layer centres. No layer below the threshold: the Fluid's
// lower face, with a note; the top layer below it: the Fluid's upper face,
// with a note. Summary: mean, std, min, max, the first state's height and
// the expansion mean / first.
struct BedRequest : BedCommon {
  double threshold = 0.8;
  std::string along = "y";
};
Table BedHeight(const Run& run, const BedRequest& request);

// profile: for each Fluid layer along the axis, the mean over the states of
// the variable's plane mean over the layer (with `at`, over the layer's
// cells on the line or sheet the planes AXIS2=V pick), the population
// standard deviation over the states, and the cells used.
struct ProfileRequest : BedCommon {
  std::string variable;
  std::string along = "y";
  std::vector<std::string> at;
};
Table Profile(const Run& run, const ProfileRequest& request);

// flux: the mass flux of a phase through the upper face of the layer that
// holds the plane, where the simulator stores the layer's velocity along
// the axis: sum(rho * v * A) over the columns whose cells on both sides
// are Fluid, per unit area of those faces, split into upward (along the
// axis) and downward parts (both >= 0; net = upward - downward). rho is
// ROP_s_m for solids phase m, the mean of the two cells beside the face;
// for the gas, whose density the result files do not hold, EP_g likewise:
// a volume flux. Summary: time means and standard deviations, the standard
// error of the net mean; for the gas, the deck's inflow (BC_EP_G *
// BC_V_G of its first mass inflow).
struct FluxRequest : BedCommon {
  std::string at;
  std::string phase = "g";  // g, s1, s2, ...
};
Table SolidsFlux(const Run& run, const FluxRequest& request);

}  // namespace mfixdb
