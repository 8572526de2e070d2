/*
 * Prints a table of named columns on standard output, as one JSON document or as CSV. In JSON the
 * summary and the notes are members of the document; with CSV they go to standard error, so that
 * the output holds nothing but the header and the rows.
 */
#include "table_output.h"

#include <cmath>
#include <cstdio>

#include "csv.h"
#include "numbers.h"
#include "standard_output.h"

namespace mfixdb {

namespace {

std::string Shown(const nlohmann::ordered_json& v) {
  // Strings are taken out bare, since dump would put them in quotes.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return ShortestText(v.get<double>());
  if (v.is_null()) return "unknown";
  return v.dump();
}

}  // namespace

void PrintTable(const Table& t, bool json, const std::string& command) {
  // The first column sets the number of rows, so no other may be shorter, and names and units have
  // to match the columns one for one.
  const size_t rows = t.columns.empty() ? 0 : t.columns.front().size();
  if (json) {
    nlohmann::ordered_json out;
    out["summary"] = t.summary;
    nlohmann::ordered_json units = nlohmann::ordered_json::object();
    for (size_t c = 0; c < t.names.size(); ++c) units[t.names[c]] = t.units[c];
    out["units"] = units;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t r = 0; r < rows; ++r) {
      nlohmann::ordered_json row;
      for (size_t c = 0; c < t.names.size(); ++c) {
        const double v = t.columns[c][r];
        row[t.names[c]] = std::isfinite(v) ? nlohmann::ordered_json(ShortestValue(v)) : nlohmann::ordered_json(nullptr);
      }
      list.push_back(row);
    }
    out["rows"] = list;
    out["notes"] = t.notes;
    PrintOut("%s\n", out.dump(2).c_str());
    return;
  }
  std::string line;
  for (size_t c = 0; c < t.names.size(); ++c) {
    if (c > 0) line += ',';
    // Name and unit are joined before quoting, so a comma in either puts the whole field in
    // quotes.
    line += CsvField(t.units[c].empty() ? t.names[c] : t.names[c] + " [" + t.units[c] + "]");
  }
  PrintOut("%s\n", line.c_str());
  for (size_t r = 0; r < rows; ++r) {
    line.clear();
    for (size_t c = 0; c < t.columns.size(); ++c) {
      if (c > 0) line += ',';
      line += ShortestText(t.columns[c][r]);
    }
    PrintOut("%s\n", line.c_str());
  }
  // Sends the rows out before the summary is written to the other stream, so on a shared terminal
  // the summary comes last.
  FlushOut();
  std::string summary;
  for (const auto& [key, value] : t.summary.items()) summary += (summary.empty() ? "" : ", ") + key + " " + Shown(value);
  std::fprintf(stderr, "%s: %s\n", command.c_str(), summary.c_str());
  for (const std::string& note : t.notes) std::fprintf(stderr, "%s\n", note.c_str());
}

}  // namespace mfixdb
