#include "series.h"

#include <cstdio>
#include <filesystem>

#include "locate.h"
#include "pool.h"
#include "progress.h"
#include "selection.h"
#include "statistics.h"
#include "variables.h"

namespace mfixdb {

namespace {

constexpr size_t kFluid = 0;

// Where the values of a series come from: cells of one block, averaged by
// volume when more than one.
struct Source {
  size_t block = kFluid;
  std::vector<int64_t> cells;
};

std::string Coordinates(const std::array<double, 3>& p) {
  char text[120];
  std::snprintf(text, sizeof text, "%g,%g,%g", p[0], p[1], p[2]);
  return text;
}

Source Locate(const Run& run, const SeriesPlace& place) {
  const std::string where = run.path();
  if (run.blocks().empty()) throw Failure(kBadInput, where + ": the run has no cells");
  const Block& fluid = run.blocks()[kFluid];
  switch (place.kind) {
    case SeriesPlace::Kind::Cell: {
      const auto found = CellAtIndices(run, place.ijk);
      if (!found)
        throw Failure(kBadInput, where + ": no block has the cell I,J,K = " + std::to_string(place.ijk[0]) + "," +
                                     std::to_string(place.ijk[1]) + "," + std::to_string(place.ijk[2]));
      return {found->block, {found->cell}};
    }
    case SeriesPlace::Kind::Point: {
      const auto found = CellContaining(fluid, place.point);
      if (!found)
        throw Failure(kBadInput, where + ": the point " + Coordinates(place.point) +
                                     " is in no Fluid cell (the Fluid cells span " + BoundsText(fluid) + ")");
      return {kFluid, {*found}};
    }
    case SeriesPlace::Kind::Box: {
      std::vector<int64_t> cells = CellsWithCentreIn(fluid, place.lo, place.hi);
      if (cells.empty())
        throw Failure(kBadInput, where + ": no Fluid cell has its centre in the box " + Coordinates(place.lo) +
                                     " to " + Coordinates(place.hi) + " (the Fluid cells span " +
                                     BoundsText(fluid) + ")");
      return {kFluid, std::move(cells)};
    }
  }
  return {};
}

}  // namespace

double StateTime(const Run& run, int s) {
  return s >= 0 && s < static_cast<int>(run.times().size()) ? run.times()[s] : static_cast<double>(s);
}

SeriesColumns ComputeSeries(const Run& run, const SeriesRequest& request) {
  const Source source = Locate(run, request.place);
  const Block& block = run.blocks()[source.block];
  const double* volumes = source.cells.size() > 1 ? CellVolumes(block, run.path()) : nullptr;

  SeriesColumns out;
  out.names.push_back("time");
  out.units.push_back(run.timeUnit());
  std::vector<std::pair<int, Part>> parts;  // variable, part: a column each
  for (int v : request.variables)
    for (Part part : PartsOf(run.variables()[v].vector)) {
      parts.emplace_back(v, part);
      out.names.push_back(PartName(run.variables()[v].name, part));
      out.units.push_back(run.UnitOf(run.variables()[v].name));
    }
  out.columns.assign(out.names.size(), std::vector<double>(request.states.size(), 0.0));
  for (size_t slot = 0; slot < request.states.size(); ++slot) out.columns[0][slot] = StateTime(run, request.states[slot]);

  Progress progress(std::filesystem::path(run.path()).filename().string(), "time states",
                    static_cast<int64_t>(request.states.size()), request.quiet);
  const PoolOutcome outcome = RunTasks(
      request.states.size(), std::max(1u, request.jobs),
      [&](unsigned, size_t slot) -> int64_t {
        const int state = request.states[slot];
        size_t column = 1;
        for (int v : request.variables) {
          const Variable& var = run.variables()[v];
          const auto values = FetchValues(run, var, state, source.block);
          const float* data = static_cast<const float*>(values->GetVoidPointer(0));
          for (Part part : PartsOf(var.vector)) {
            out.columns[column++][slot] = volumes == nullptr
                                              ? PartValue(data, static_cast<size_t>(source.cells.front()), part)
                                              : VolumeMean(data, source.cells, part, volumes);
          }
        }
        return 1;
      },
      progress, run.path());
  if (outcome.interrupted) {
    progress.Finish(outcome.done, "");
    throw Failure(kInterrupted, run.path() + ": series interrupted after " + std::to_string(outcome.done) +
                                    " time states");
  }
  progress.Finish(outcome.done, "");
  return out;
}

SeriesColumns SeriesOf(const Run& run, const SeriesOptions& options, const std::string& command) {
  SeriesRequest request;
  request.place = ParsePlace(options.at, options.cell, options.box, command);
  request.variables = SelectVariables(run, options.variables, command);
  request.states = SelectRunStates(run, options.times, command);
  request.jobs = options.jobs;
  request.quiet = options.quiet;
  return ComputeSeries(run, request);
}

}  // namespace mfixdb
