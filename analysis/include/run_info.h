#pragma once
// A short summary of a run for people: what `mfixdb info` prints and the
// page of `serve` shows.

#include <cstdio>

#include "run.h"

namespace mfixdb {

// The summary on standard output (every write checked), or on `out`.
void PrintInfo(const Plugin& plugin, const Run& run, FILE* out = stdout);

}  // namespace mfixdb
