#pragma once
// The bubble and mixing analyses for the Python module: their results as
// dictionaries of NumPy columns (the package makes pandas DataFrames of
// them), and a state's labelled lattice.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "run.h"

namespace mfixdb::python {

namespace py = pybind11;

// {"bubbles": {column: array}, "tracks": {column: array}, "summary": dict}.
py::dict BubbleTables(const Run& run, double threshold, const std::vector<double>& thresholds, double minDiameter,
                      const std::vector<int>& states, unsigned jobs);
// The labels of state `state` over the lattice, shape (K, J, I): kept
// bubbles 1.. (as BubbleTables numbers them), 0 elsewhere; with
// `components`, every set above the threshold numbered 1.. in lattice
// order, nothing left out.
py::array_t<int32_t> BubbleLabels(const Run& run, int state, double threshold, bool components);
// {"time", "M", "mass_1", "height_1", ...} over the states.
py::dict MixingTable(const Run& run, int phase, const std::vector<int>& states);

}  // namespace mfixdb::python
