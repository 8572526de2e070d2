/*
 * Makes the rows of statistics for one state of one block and writes a row as JSON. StateStats
 * fetches the variables, splits vectors into parts and has them all summed together, taking the
 * block index that BlockNamed finds. StatsRowJson then turns each of its rows into an object, with
 * JsonNumber deciding how a number appears.
 */
#include "stats_rows.h"

#include <algorithm>
#include <cmath>

#include <vtkDataArray.h>
#include <vtkSmartPointer.h>

#include "failure.h"
#include "numbers.h"

namespace mfixdb {

std::vector<StatsRow> StateStats(const Run& run, const std::vector<int>& variables, int state, size_t b) {
  const Block& block = run.blocks()[b];
  const double* volumes = CellVolumes(block, run.path());
  // Every variable of the state, then one pass over the cells for all.
  std::vector<StatsRow> rows;
  // Holds the fetched arrays until the sums are done, because `inputs` has only bare pointers into
  // them.
  std::vector<vtkSmartPointer<vtkDataArray>> arrays;
  std::vector<SummaryInput> inputs;
  for (int v : variables) {
    const Variable& var = run.variables()[v];
    arrays.push_back(FetchValues(run, var, state, b));
    // Relies on FetchValues giving an array of floats; the cast does not check it.
    const float* data = static_cast<const float*>(arrays.back()->GetVoidPointer(0));
    for (Part part : PartsOf(var.vector)) {
      // Rows and inputs grow in step, so summary i belongs to row i.
      rows.push_back({PartName(var.name, part), {}});
      inputs.push_back({data, part});
    }
  }
  const std::vector<Summary> summaries = SummarizeAll(inputs, static_cast<size_t>(block.cells), volumes);
  for (size_t i = 0; i < summaries.size(); ++i) rows[i].summary = summaries[i];
  return rows;
}

size_t BlockNamed(const Run& run, const std::string& name, const std::string& command) {
  const auto it = std::find_if(run.blocks().begin(), run.blocks().end(), [&](const Block& b) { return b.name == name; });
  if (it == run.blocks().end()) throw Failure(kBadUsage, command + ": " + run.path() + " has no block " + name);
  return static_cast<size_t>(it - run.blocks().begin());
}

nlohmann::ordered_json JsonNumber(double v, JsonDigits digits) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(v)) return nullptr;
  return digits == JsonDigits::kStored ? ShortestValue(v) : v;
}

nlohmann::ordered_json StatsRowJson(const StatsRow& row, JsonDigits digits) {
  return {{"variable", row.name},
          {"min", JsonNumber(row.summary.min, digits)},
          {"max", JsonNumber(row.summary.max, digits)},
          {"mean", JsonNumber(row.summary.mean, digits)},
          {"volume_mean", JsonNumber(row.summary.volumeMean, digits)},
          {"volume", JsonNumber(row.summary.volume, digits)},
          {"nan_cells", row.summary.nanCells}};
}

}  // namespace mfixdb
