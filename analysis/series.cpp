/*
 * Computes how variables change over the time states of a run at chosen points or cells, or as a
 * volume-weighted mean over a box. Locate first resolves each place to cells of one block.
 * ComputeSeries then lays out the columns and runs one task per time state, which fetches the
 * values and fills one slot of every column. SeriesOf is the way in from command options, and
 * PickedText tells the user which cells were taken.
 */
#include "series.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include "locate.h"
#include "pool.h"
#include "progress.h"
#include "selection.h"
#include "statistics.h"
#include "variables.h"

namespace mfixdb {

namespace {

// Points and boxes are looked up in the block at this index; a place given by I, J, K may lie in
// another block.
constexpr size_t kFluid = 0;

// Where the values of a series come from: cells of one block, averaged by
// volume when more than one.
struct Source {
  size_t block = kFluid;
  std::vector<int64_t> cells;
  PickedCell picked;
};

std::string Coordinates(const std::array<double, 3>& p, const char* separator = ",") {
  char text[120];
  std::snprintf(text, sizeof text, "%g%s%g%s%g", p[0], separator, p[1], separator, p[2]);
  return text;
}

std::string Indices(const std::array<int, 3>& ijk, const char* separator = ",") {
  return std::to_string(ijk[0]) + separator + std::to_string(ijk[1]) + separator + std::to_string(ijk[2]);
}

// The corners' mean and bounds of a cell.
void CellGeometry(const Block& block, int64_t cell, std::array<double, 3>& centre, double bounds[6]) {
  vtkNew<vtkIdList> ids;
  block.mesh->GetCellPoints(cell, ids);
  // Each corner adds its share of the mean, so the sum needs no division afterwards.
  centre = {0, 0, 0};
  for (vtkIdType p = 0; p < ids->GetNumberOfIds(); ++p) {
    double x[3];
    block.mesh->GetPoint(ids->GetId(p), x);
    for (int a = 0; a < 3; ++a) centre[a] += x[a] / static_cast<double>(ids->GetNumberOfIds());
  }
  block.mesh->GetCellBounds(cell, bounds);
}

// Without index arrays ijk stays as it was, and PickedText leaves out indices that are all zero.
void Describe(const Block& block, int64_t cell, PickedCell& picked) {
  picked.block = block.name;
  if (block.HasCellIndices()) {
    const char* names[3] = {"I", "J", "K"};
    for (int a = 0; a < 3; ++a) picked.ijk[a] = static_cast<int>(block.CellArray(names[a])->GetTuple1(cell));
  }
  double bounds[6];
  CellGeometry(block, cell, picked.centre, bounds);
}

// The Fluid cell at a point; on a face between two Fluid cells the one on
// the + side, so that the choice does not depend on the locator.
std::optional<int64_t> FluidCellAt(const Block& fluid, std::array<double, 3> point, std::string& face) {
  // Settles one axis after another, starting from whichever cell the locator gives. At each face
  // it probes just beyond, moves to the + side if a Fluid cell is there, and notes the axis in
  // `face` for the user.
  std::optional<int64_t> found = CellContaining(fluid, point);
  if (!found) return found;
  for (int a = 0; a < 3; ++a) {
    std::array<double, 3> centre;
    double bounds[6];
    CellGeometry(fluid, *found, centre, bounds);
    const double width = bounds[2 * a + 1] - bounds[2 * a];
    // A cell without extent along an axis has no two faces to choose between.
    if (!(width > 0)) continue;
    const double tolerance = 1e-5 * width;  // positions are single precision
    const char* axis[3] = {"x", "y", "z"};
    // The other Fluid cell across the face, a hundredth of this cell's width
    // away (beyond the locator's own tolerance of a thousandth).
    const auto across = [&](double sign) -> std::optional<int64_t> {
      std::array<double, 3> beyond = point;
      // For a cell from 0.2 to 0.3 and a point at 0.3, the probe looks at 0.301: far enough to
      // leave the cell, near enough to land in its neighbour.
      beyond[a] += sign * 1e-2 * width;
      const auto other = CellContaining(fluid, beyond);
      return other && *other != *found ? other : std::nullopt;
    };
    // On the lower face the cell is already the + side, so only the note is added. On the upper
    // face the neighbour replaces it. Without a Fluid neighbour the point is on the outside of the
    // Fluid, and neither happens.
    if (std::abs(point[a] - bounds[2 * a]) <= tolerance) {
      if (across(-1)) face += (face.empty() ? "+" : ", +") + std::string(axis[a]);  // this is the + side
    } else if (std::abs(point[a] - bounds[2 * a + 1]) <= tolerance) {
      if (const auto other = across(+1)) {
        found = other;
        face += (face.empty() ? "+" : ", +") + std::string(axis[a]);
      }
    }
    // The later axes look from inside the chosen cell along this one.
    CellGeometry(fluid, *found, centre, bounds);
    // Moving to the centre along this axis keeps the probes along later axes off the face just
    // settled.
    point[a] = centre[a];
  }
  return found;
}

// Yields at least one cell or throws, so the reading code can take the first cell without a test.
Source Locate(const Run& run, const SeriesPlace& place) {
  const std::string where = run.path();
  if (run.blocks().empty()) throw Failure(kBadInput, where + ": the run has no cells");
  const Block& fluid = run.blocks()[kFluid];
  Source source;
  switch (place.kind) {
    case SeriesPlace::Kind::Cell: {
      const auto found = CellAtIndices(run, place.ijk);
      if (!found)
        throw Failure(kBadInput, where + ": no block has the cell I,J,K = " + Indices(place.ijk));
      const Block& block = run.blocks()[found->block];
      // I, J, K may name a wall cell. It exists but has no values, so it is refused as a usage
      // error and not as a missing cell.
      if (block.name == "Walls")
        throw Failure(kBadUsage, where + ": the cell I,J,K = " + Indices(place.ijk) +
                                     " is in Walls, which hold no values (the Fluid cells span " + BoundsText(fluid) + ")");
      source = {found->block, {found->cell}, {}};
      Describe(block, found->cell, source.picked);
      source.picked.place = "--cell " + Indices(place.ijk);
      return source;
    }
    case SeriesPlace::Kind::Point: {
      std::string face;
      const auto found = FluidCellAt(fluid, place.point, face);
      if (!found) {
        bool inWalls = false;
        // Walls are searched only after the Fluid has failed, to choose the message and the kind
        // of failure.
        for (const Block& b : run.blocks()) inWalls = inWalls || (b.name == "Walls" && CellContaining(b, place.point));
        throw Failure(inWalls ? kBadUsage : kBadInput,
                      where + ": the point " + Coordinates(place.point) + " is in no Fluid cell" +
                          (inWalls ? " but in Walls, which hold no values" : "") + " (the Fluid cells span " +
                          BoundsText(fluid) + ")");
      }
      source = {kFluid, {*found}, {}};
      Describe(fluid, *found, source.picked);
      source.picked.place = "--at " + Coordinates(place.point);
      source.picked.face = face;
      return source;
    }
    case SeriesPlace::Kind::Box: {
      // A cell counts as inside by its centre, so a box smaller than a cell can miss them all and
      // end in the failure below.
      std::vector<int64_t> cells = CellsWithCentreIn(fluid, place.lo, place.hi);
      if (cells.empty())
        throw Failure(kBadInput, where + ": no Fluid cell has its centre in the box " + Coordinates(place.lo) +
                                     " to " + Coordinates(place.hi) + " (the Fluid cells span " +
                                     BoundsText(fluid) + ")");
      source.picked.place = "--box " + Coordinates(place.lo) + " to " + Coordinates(place.hi);
      source.picked.block = fluid.name;
      source.picked.cells = static_cast<int64_t>(cells.size());
      source.cells = std::move(cells);
      return source;
    }
  }
  return source;
}

// What a column's name adds for its place when there are several.
std::string PlaceSuffix(const SeriesPlace& place) {
  // Separating by spaces keeps commas out of column names. Boxes have no form of their own here:
  // ParsePlaces gives a box only alone, and the suffix is used only for several places.
  return place.kind == SeriesPlace::Kind::Cell ? " at cell " + Indices(place.ijk, " ")
                                               : " at " + Coordinates(place.point, " ");
}

}  // namespace

// Falls back to the index itself when the run has no time for that state, so the time column still
// has a value.
double StateTime(const Run& run, int s) {
  return s >= 0 && s < static_cast<int>(run.times().size()) ? run.times()[s] : static_cast<double>(s);
}

SeriesColumns ComputeSeries(const Run& run, const SeriesRequest& request) {
  if (request.places.empty()) throw Failure(kBadUsage, run.path() + ": a series needs a place");
  std::vector<Source> sources;
  // All places are resolved before any values are fetched, so a bad one fails at once.
  for (const SeriesPlace& place : request.places) sources.push_back(Locate(run, place));
  std::vector<const double*> volumes;
  // A null entry marks a place of a single cell, whose value is taken directly and needs no
  // volumes.
  for (const Source& source : sources)
    volumes.push_back(source.cells.size() > 1 ? CellVolumes(run.blocks()[source.block], run.path()) : nullptr);

  SeriesColumns out;
  out.names.push_back("time");
  out.units.push_back(run.timeUnit());
  for (const Source& source : sources) out.picked.push_back(source.picked);
  const bool several = request.places.size() > 1;
  // The column order is variable, then place, then part. The tasks below count columns through the
  // same three loops, so a change of order here must be made there too. One scalar at two places
  // gives time and two value columns.
  for (int v : request.variables)
    for (const SeriesPlace& place : request.places)
      for (Part part : PartsOf(run.variables()[v].vector)) {
        out.names.push_back(PartName(run.variables()[v].name, part) + (several ? PlaceSuffix(place) : ""));
        out.units.push_back(run.UnitOf(run.variables()[v].name));
      }
  // Columns get their full size before the tasks start. Each task writes only at its own slot, so
  // tasks running at once share no element and need no lock.
  out.columns.assign(out.names.size(), std::vector<double>(request.states.size(), 0.0));
  for (size_t slot = 0; slot < request.states.size(); ++slot) out.columns[0][slot] = StateTime(run, request.states[slot]);

  // The blocks the places read, each fetched once per state and variable.
  std::vector<size_t> blocks;
  for (const Source& source : sources)
    if (std::find(blocks.begin(), blocks.end(), source.block) == blocks.end()) blocks.push_back(source.block);

  Progress progress(std::filesystem::path(run.path()).filename().string(), "time states",
                    static_cast<int64_t>(request.states.size()), request.quiet);
  const PoolOutcome outcome = RunTasks(
      request.states.size(), std::max(1u, request.jobs),
      [&](unsigned, size_t slot) -> int64_t {
        const int state = request.states[slot];
        size_t column = 1;
        for (int v : request.variables) {
          const Variable& var = run.variables()[v];
          // Indexed by block number, with entries left null for blocks that no place reads. The
          // arrays belong to the task and are released before the next variable is fetched.
          std::vector<vtkSmartPointer<vtkDataArray>> values(run.blocks().size());
          for (size_t b : blocks) values[b] = FetchValues(run, var, state, b);
          for (size_t p = 0; p < sources.size(); ++p) {
            const Source& source = sources[p];
            // The cast relies on the fetched arrays holding single-precision values.
            const float* data = static_cast<const float*>(values[source.block]->GetVoidPointer(0));
            for (Part part : PartsOf(var.vector)) {
              // The column advances once per part, also across places and variables, starting at 1
              // because column 0 is the time.
              out.columns[column++][slot] = volumes[p] == nullptr
                                                ? PartValue(data, static_cast<size_t>(source.cells.front()), part)
                                                : VolumeMean(data, source.cells, part, volumes[p]);
            }
          }
        }
        return 1;
      },
      progress, run.path());
  // An interrupted run throws away the columns filled so far, since some slots would still hold
  // their initial zeros.
  if (outcome.interrupted) {
    progress.Finish(outcome.done, "");
    throw Failure(kInterrupted, run.path() + ": series interrupted after " + std::to_string(outcome.done) +
                                    " time states");
  }
  progress.Finish(outcome.done, "");
  return out;
}

std::string ColumnHeader(const std::string& name, const std::string& unit) {
  return unit.empty() ? name : name + " [" + unit + "]";
}

std::string PickedText(const PickedCell& picked) {
  std::string text = picked.place + ": ";
  if (picked.cells > 1) return text + "the volume-weighted mean of " + std::to_string(picked.cells) + " " + picked.block + " cells";
  text += picked.block + " cell";
  // Indices count from 1, so all zeros can stand for a cell whose block has none.
  if (picked.ijk != std::array<int, 3>{}) text += " I,J,K = " + Indices(picked.ijk);
  text += ", centre " + Coordinates(picked.centre);
  if (!picked.face.empty()) text += " (on a cell face: takes the " + picked.face + " side)";
  return text;
}

std::vector<int> VariablesInOrder(const Run& run, const std::vector<std::string>& names, const std::string& command) {
  // An empty list is left to SelectVariables. Otherwise the order given is kept and repeats are
  // dropped, also when two spellings lead to the same variable: b, a, b gives b, a.
  if (names.empty()) return SelectVariables(run, names, command);
  std::vector<int> chosen;
  for (const std::string& name : names) {
    const int v = static_cast<int>(FindVariable(run, name, command));
    if (std::find(chosen.begin(), chosen.end(), v) == chosen.end()) chosen.push_back(v);
  }
  return chosen;
}

SeriesColumns SeriesOf(const Run& run, const SeriesOptions& options, const std::string& command) {
  SeriesRequest request;
  // The options are all parsed before ComputeSeries looks for cells, so a mistake in one of them
  // is reported before any search of the mesh.
  request.places = ParsePlaces(options.at, options.cell, options.box, command);
  request.variables = VariablesInOrder(run, options.variables, command);
  request.states = SelectRunStates(run, options.times, command);
  request.jobs = options.jobs;
  request.quiet = options.quiet;
  return ComputeSeries(run, request);
}

}  // namespace mfixdb
