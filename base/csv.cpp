/*
 * Quotes a field for writing and splits a line for reading, so that text from CsvField comes back
 * from CsvFields without the blanks at its ends.
 */
#include "csv.h"

namespace mfixdb {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> CsvFields(std::string_view line) {
  // One field exists from the start, so an empty line gives one empty field and "a," gives two.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Has to be tested before the closing quote, or the first of two quotes would end the field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (std::string& f : fields) {
    // Trimming comes after the quotes are gone, so blanks inside quotes are cut at the ends too.
    const size_t a = f.find_first_not_of(" \t"), b = f.find_last_not_of(" \t\r");
    f = a == std::string::npos ? std::string() : f.substr(a, b - a + 1);
  }
  return fields;
}

}  // namespace mfixdb
