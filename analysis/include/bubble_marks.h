#pragma once
// render --bubbles and the like: the bubbles of a run drawn over a slice.

#include <vector>

#include "run.h"
#include "slice.h"
#include "slice_picture.h"

namespace mfixdb {

// Per state of `states`, the outlines of the bubbles (at `threshold`,
// followed over all the run's states) on the slice and their track ids.
std::vector<pictures::SliceMarks> BubbleMarks(const Run& run, const Slice& slice, const std::vector<int>& states,
                                              double threshold, unsigned jobs);

}  // namespace mfixdb
