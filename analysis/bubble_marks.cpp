// The bubbles over a slice: each bubble's outline and its track id.

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bubble_analysis.h"
#include "bubble_marks.h"

namespace mfixdb {

std::vector<pictures::SliceMarks> BubbleMarks(const Run& run, const Slice& slice, const std::vector<int>& states,
                                              double threshold, unsigned jobs) {
  // The tracks need the run's states around those drawn: follow them all.
  analysis::BubbleOptions options;
  options.threshold = threshold;
  options.jobs = jobs;
  const analysis::CellLattice lattice = analysis::LatticeOfRun(run);
  size_t first = 0;
  for (size_t b = 0; b < lattice.fluidBlock && b < slice.cells.size(); ++b) first += slice.cells[b].size();
  const std::vector<vtkIdType> none;
  const std::vector<vtkIdType>& fluid = lattice.fluidBlock < slice.cells.size() ? slice.cells[lattice.fluidBlock] : none;
  const std::set<int> wanted(states.begin(), states.end());
  std::map<int, std::vector<int32_t>> bubbleOf;  // per state drawn: the bubble of each Fluid polygon
  std::mutex mutex;
  options.onLabels = [&](int state, const std::vector<int32_t>& labels) {
    if (!wanted.count(state)) return;
    std::vector<int32_t> ids(fluid.size());
    for (size_t p = 0; p < fluid.size(); ++p) ids[p] = labels[static_cast<size_t>(lattice.fluidAt[fluid[p]])];
    const std::lock_guard<std::mutex> lock(mutex);
    bubbleOf[state] = std::move(ids);
  };
  const analysis::BubbleResult result = analysis::AnalyseBubbles(run, options, "mfixdb render --bubbles");
  const pictures::Polygons& cells = slice.scene.cells;
  std::vector<pictures::SliceMarks> out;
  for (int state : states) {
    pictures::SliceMarks marks;
    const auto found = bubbleOf.find(state);
    if (found == bubbleOf.end()) {
      out.push_back(marks);
      continue;
    }
    std::map<int32_t, int32_t> trackOf;
    for (const auto& s : result.byThreshold.front().states)
      if (s.state == state)
        for (const auto& b : s.bubbles) trackOf[b.id] = b.track;
    // Edges of the bubbles' polygons: those shared by two polygons of one
    // bubble are inside it, the others its outline.
    std::map<std::array<double, 4>, std::vector<int32_t>> edges;
    std::map<int32_t, std::array<double, 3>> centre;  // sum h, sum v, count
    const std::vector<int32_t>& ids = found->second;
    for (size_t p = 0; p < ids.size(); ++p) {
      if (ids[p] == 0) continue;
      const size_t poly = first + p;
      const uint32_t a = cells.offsets[poly], e = cells.offsets[poly + 1];
      // A polygon of two corners is the rectangle they span.
      std::vector<double> hv(cells.hv.begin() + 2 * a, cells.hv.begin() + 2 * e);
      if (e - a == 2) hv = {hv[0], hv[1], hv[2], hv[1], hv[2], hv[3], hv[0], hv[3]};
      const size_t n = hv.size() / 2;
      double h = 0, v = 0;
      for (size_t c = 0; c < n; ++c) {
        const size_t d = (c + 1) % n;
        std::array<double, 4> key = {hv[2 * c], hv[2 * c + 1], hv[2 * d], hv[2 * d + 1]};
        if (std::make_pair(key[2], key[3]) < std::make_pair(key[0], key[1])) key = {key[2], key[3], key[0], key[1]};
        edges[key].push_back(ids[p]);
        h += hv[2 * c], v += hv[2 * c + 1];
      }
      auto& sum = centre[ids[p]];
      sum[0] += h / static_cast<double>(n), sum[1] += v / static_cast<double>(n), sum[2] += 1;
    }
    for (const auto& [key, owners] : edges) {
      const bool inside = owners.size() == 2 && owners[0] == owners[1];
      if (inside) continue;
      marks.lines.AddCorner(key[0], key[1]);
      marks.lines.AddCorner(key[2], key[3]);
      marks.lines.ClosePolygon();
    }
    for (const auto& [id, sum] : centre)
      marks.labels.push_back({sum[0] / sum[2], sum[1] / sum[2], std::to_string(trackOf.count(id) ? trackOf[id] : 0)});
    out.push_back(std::move(marks));
  }
  return out;
}

}  // namespace mfixdb
