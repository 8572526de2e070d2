/*
 * Turns a run's bubble and mixing analyses into NumPy arrays and Python dicts. The functions share
 * one pattern: the input is resolved or checked first, the heavy reading and analysis runs with
 * the interpreter lock released, and Python objects are built once the lock is held again. No
 * state is kept between calls, so each call reads what it needs from the run. Bad requests leave
 * as Failure exceptions whose text names the run or the function.
 */
#include "bubble_tables.h"

#include <cmath>
#include <string>

#include <pybind11/stl.h>

#include "bubble_analysis.h"
#include "failure.h"
#include "mixing.h"

namespace mfixdb::python {

namespace {

// Without a base object the array constructor copies the data, so the vector may go out of scope
// while Python still holds the column.
template <typename T>
py::array_t<T> Column(const std::vector<T>& v) {
  return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Takes the first scalar variable whose name matches exactly; a vector variable of the same name
// is passed over. `what` only explains the name in the error text.
const Variable& NamedVariable(const Run& run, const std::string& name, const char* what) {
  for (const Variable& v : run.variables())
    if (v.name == name && !v.vector) return v;
  throw Failure(kBadInput, run.path() + ": the run has no " + name + " (" + what + ")");
}

}  // namespace

py::dict BubbleTables(const Run& run, double threshold, const std::vector<double>& thresholds, double minDiameter,
                      const std::vector<int>& states, unsigned jobs) {
  analysis::BubbleOptions o;
  o.threshold = threshold;
  o.thresholds = thresholds;
  o.minDiameter = minDiameter;
  o.states = states;
  o.jobs = jobs;
  analysis::BubbleResult r;
  {
    // Other Python threads run during the analysis, so nothing in this block may touch a Python
    // object. The lock is taken again when the block ends, also when an exception leaves it. The
    // result is declared outside the block so that it survives it.
    py::gil_scoped_release unlocked;
    r = analysis::AnalyseBubbles(run, o, "bubbles");
  }
  // The bubble and track tables describe the first threshold's result alone; the summary below
  // goes through all of them.
  const analysis::ThresholdResult& main = r.byThreshold.front();
  // One entry is pushed to every column for each bubble, so row i means the same bubble in all of
  // them. A new column must be filled in the same loop.
  std::vector<int32_t> state, bubble, track;
  std::vector<int64_t> cells;
  std::vector<double> time, volume, diameter, x, y, z, aspect;
  std::vector<bool> distributor;
  py::list flags;
  for (const auto& s : main.states)
    for (const auto& b : s.bubbles) {
      state.push_back(s.state), time.push_back(s.time), bubble.push_back(b.id), track.push_back(b.track);
      cells.push_back(b.cells), volume.push_back(b.volume), diameter.push_back(b.diameter);
      x.push_back(b.centroid[0]), y.push_back(b.centroid[1]), z.push_back(b.centroid[2]), aspect.push_back(b.aspect);
      std::string f = b.distributor ? "distributor" : "";
      // The parts are joined by a semicolon only when both exist: a distributor bubble with links
      // "a" gives "distributor;a", one without the distributor mark gives "a", and one with
      // neither gives an empty string.
      if (!b.links.empty()) f += (f.empty() ? "" : ";") + b.links;
      flags.append(f);
    }
  py::dict bubbles;
  bubbles["state"] = Column(state);
  bubbles["time"] = Column(time);
  bubbles["bubble"] = Column(bubble);
  bubbles["track"] = Column(track);
  bubbles["cells"] = Column(cells);
  // The column's key depends on the lattice, so a caller has to look for "area" on a planar one
  // and "volume" otherwise.
  bubbles[r.lattice.planar ? "area" : "volume"] = Column(volume);
  bubbles["diameter"] = Column(diameter);
  bubbles["x"] = Column(x);
  bubbles["y"] = Column(y);
  bubbles["z"] = Column(z);
  bubbles["aspect_ratio"] = Column(aspect);
  bubbles["flags"] = flags;
  std::vector<int32_t> id, first, last, count, splitFrom, mergedInto;
  std::vector<double> meanDiameter, velocity, davidson;
  for (const auto& t : main.tracks) {
    id.push_back(t.id);
    // A track holds positions in main.states, not state numbers. With states 10, 20 and 30
    // analysed, a track at positions 1 and 2 gets first 20 and last 30. A track must hold at least
    // one position.
    first.push_back(main.states[t.states.front()].state), last.push_back(main.states[t.states.back()].state);
    count.push_back(static_cast<int32_t>(t.states.size()));
    meanDiameter.push_back(t.MeanDiameter()), velocity.push_back(t.velocity);
    davidson.push_back(r.reference.Davidson(t.MeanDiameter()));
    splitFrom.push_back(t.splitFrom), mergedInto.push_back(t.mergedInto);
  }
  py::dict tracks;
  tracks["track"] = Column(id);
  tracks["first_state"] = Column(first);
  tracks["last_state"] = Column(last);
  tracks["states"] = Column(count);
  tracks["diameter"] = Column(meanDiameter);
  tracks["velocity"] = Column(velocity);
  tracks["davidson_reference"] = Column(davidson);
  tracks["split_from"] = Column(splitFrom);
  tracks["merged_into"] = Column(mergedInto);
  py::dict summary;
  py::list perThreshold;
  for (const auto& t : r.byThreshold) {
    py::dict s;
    s["threshold"] = t.threshold;
    s["mean_bubbles"] = t.meanBubbles;
    s["mean_hold_up"] = t.meanHoldUp;
    s["mean_bed_height"] = t.meanBedHeight;
    s["mean_diameter"] = t.meanDiameter;
    s["splits"] = t.splits;
    s["merges"] = t.merges;
    py::list events;
    for (const auto& e : t.events) events.append(py::make_tuple(e.state, e.kind, e.track, e.other));
    s["events"] = events;
    // These four lists run parallel to the threshold's states, one entry for each.
    py::list freeboard, small, bed, holdUp;
    for (const auto& st : t.states) {
      freeboard.append(st.freeboard), small.append(st.small), bed.append(st.bedHeight), holdUp.append(st.HoldUp());
    }
    s["freeboard"] = freeboard;
    s["small"] = small;
    s["bed_height"] = bed;
    s["hold_up"] = holdUp;
    perThreshold.append(s);
  }
  summary["thresholds"] = perThreshold;
  summary["gravity"] = r.reference.gravity;
  summary["min_diameter"] = main.minDiameter;
  summary["cell_width"] = r.cellWidth;
  py::dict out;
  out["bubbles"] = bubbles;
  out["tracks"] = tracks;
  out["summary"] = summary;
  return out;
}

py::array_t<int32_t> BubbleLabels(const Run& run, int state, double threshold, bool components) {
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  if (!(threshold > 0 && threshold < 1))
    throw Failure(kBadUsage, "bubble_labels: a threshold of EP_g must lie between 0 and 1 (both left out)");
  const Variable& epg = NamedVariable(run, "EP_g", "gas voidage");
  const analysis::CellLattice lattice = analysis::LatticeOfRun(run);
  // The shape is reversed so that n[0] varies fastest in the array's row-major memory. With n = 4,
  // 3, 2 the shape is (2, 3, 4), and element (1, 2, 3) lies at (1 * 3 + 2) * 4 + 3 = 23, the last
  // of 24.
  py::array_t<int32_t> out({static_cast<py::ssize_t>(lattice.n[2]), static_cast<py::ssize_t>(lattice.n[1]),
                            static_cast<py::ssize_t>(lattice.n[0])});
  // Fetched while the lock is still held; the block below then writes through the plain pointer
  // only.
  int32_t* labels = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    std::vector<float> values;
    analysis::ReadLatticeValues(run, lattice, epg, state, values);
    const int32_t count = analysis::LabelComponents(lattice, values.data(), static_cast<float>(threshold), labels);
    // With `components` the labels stay as LabelComponents numbered them. Otherwise they are
    // passed on together with the bed surface of this one state; the call's return value is not
    // used.
    if (!components)
      analysis::MeasureBubbles(lattice, labels, count,
                               analysis::BedSurfaces(run, {state}, threshold, 1, "bubble_labels").front(),
                               2 * lattice.CellWidth());
  }
  return out;
}

py::dict MixingTable(const Run& run, int phase, const std::vector<int>& states) {
  std::vector<const Variable*> rop;
  // Phases are counted from 1 up to the first missing number, so a run with ROP_s_1 and ROP_s_3
  // counts as having one phase.
  for (int m = 1;; ++m) {
    const Variable* found = nullptr;
    for (const Variable& v : run.variables())
      if (v.name == "ROP_s_" + std::to_string(m) && !v.vector) found = &v;
    if (found == nullptr) break;
    rop.push_back(found);
  }
  if (rop.size() < 2)
    throw Failure(kBadUsage, run.path() + ": mixing needs two solids phases or more; the run has " + std::to_string(rop.size()));
  // The test against 1 comes first, so a negative phase never reaches the cast to an unsigned
  // type.
  if (phase < 1 || static_cast<size_t>(phase) > rop.size())
    throw Failure(kBadUsage, run.path() + ": phase " + std::to_string(phase) + ": the run has " + std::to_string(rop.size()) +
                                 " solids phases");
  std::vector<double> time, index;
  std::vector<std::vector<double>> mass(rop.size()), height(rop.size());
  {
    py::gil_scoped_release unlocked;
    const analysis::CellLattice lattice = analysis::LatticeOfRun(run);
    // One buffer per phase, reused from state to state.
    std::vector<std::vector<float>> values(rop.size());
    for (int s : states) {
      std::vector<const float*> pointers;
      for (size_t m = 0; m < rop.size(); ++m) {
        analysis::ReadLatticeValues(run, lattice, *rop[m], s, values[m]);
        // Taken after the read, which may move the buffer; that is why the pointers are gathered
        // anew for each state.
        pointers.push_back(values[m].data());
      }
      // Callers count phases from 1, the vectors from 0.
      const analysis::MixingState row = analysis::MixingOf(lattice, pointers, static_cast<size_t>(phase - 1));
      time.push_back(run.times()[static_cast<size_t>(s)]);
      index.push_back(row.index);
      for (size_t m = 0; m < rop.size(); ++m) mass[m].push_back(row.mass[m]), height[m].push_back(row.height[m]);
    }
  }
  py::dict out;
  out["time"] = Column(time);
  out["M"] = Column(index);
  for (size_t m = 0; m < rop.size(); ++m) {
    // The keys count from 1 again, so "mass_1" belongs to ROP_s_1.
    out[("mass_" + std::to_string(m + 1)).c_str()] = Column(mass[m]);
    out[("height_" + std::to_string(m + 1)).c_str()] = Column(height[m]);
  }
  return out;
}

}  // namespace mfixdb::python
