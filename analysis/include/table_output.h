#pragma once
// A bed analysis's table on standard output: CSV with a header of names
// and units ("dp [Pa]") and its summary and notes as lines on standard
// error; or one JSON object {"summary", "units", "rows", "notes"}.

#include "bed_signals.h"

namespace mfixdb {

void PrintTable(const Table& table, bool json, const std::string& command);

}  // namespace mfixdb
