#pragma once
// The CSV the commands write (stats, series) and read (plot --csv): commas
// separate fields, and a field with a comma, a double quote or a line break
// is put in double quotes, a quote in it doubled ("" is one quote).

#include <string>
#include <string_view>
#include <vector>

namespace mfixdb {

// `text` as one field.
std::string CsvField(std::string_view text);

// The fields of one line, each without the blanks around it.
std::vector<std::string> CsvFields(std::string_view line);

}  // namespace mfixdb
