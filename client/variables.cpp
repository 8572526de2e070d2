/*
 * Turns variable names typed by a user into indices of a run's variable list, and adds species
 * names to labels. FindVariable goes from the strictest match to the loosest and takes a loose one
 * only if it is unique; otherwise it throws a Failure with suggestions. SelectVariables resolves a
 * whole list through it.
 */
#include "variables.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <set>

#include "failure.h"

namespace mfixdb {

namespace {

// The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
// char can hold.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Edits (insert, delete, replace one character) from a to b, ignoring case.
size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table, overwritten for each character of a. The diagonal keeps
  // the value that row[j - 1] had before its update. "EPg" to "EP_g" gives 1.
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Joined(const std::vector<Variable>& variables, const std::vector<size_t>& picked) {
  std::string out;
  for (size_t v : picked) out += (out.empty() ? "" : ", ") + variables[v].name;
  return out;
}

}  // namespace

size_t FindVariable(const Run& run, std::string_view name, const std::string& command) {
  const std::vector<Variable>& all = run.variables();
  // Runs backwards, so the last of several variables with the same exact name is taken.
  for (size_t v = all.size(); v-- > 0;)
    if (all[v].name == name) return v;
  std::vector<size_t> folded;
  for (size_t v = 0; v < all.size(); ++v)
    if (SameIgnoringCase(all[v].name, name)) folded.push_back(v);
  if (folded.size() == 1) return folded.front();
  // A mass fraction by its species: "X_g:SiH4", or "SiH4" alone when one
  // species of the run has that name (case aside).
  std::vector<size_t> bySpecies;
  // Skipped when several names match ignoring case, so that the message lists those instead. For
  // "X_g:SiH4" the base is "X_g", and a variable "X_g_1" fits if its species is SiH4: the name
  // needs the base, an underscore and at least one more character.
  if (folded.empty()) {
    const size_t colon = name.find(':');
    const std::string_view base = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    const std::string_view species = colon == std::string_view::npos ? name : name.substr(colon + 1);
    for (size_t v = 0; v < all.size(); ++v)
      if (!all[v].species.empty() && SameIgnoringCase(all[v].species, species) &&
          (colon == std::string_view::npos ||
           (all[v].name.size() > base.size() + 1 && SameIgnoringCase(std::string_view(all[v].name).substr(0, base.size()), base) &&
            all[v].name[base.size()] == '_')))
        bySpecies.push_back(v);
    if (bySpecies.size() == 1) return bySpecies.front();
  }

  std::string shown(name);
  // Control characters in the name could break up the message or act on the terminal.
  std::replace_if(shown.begin(), shown.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; }, '?');
  std::string message = (command.empty() ? "" : command + ": ") + run.path() + " has no variable \"" + shown + "\"";
  if (all.empty()) {
    message += "; it has none";
  } else if (!folded.empty()) {
    message += "; ignoring case it could be " + Joined(all, folded);
  } else if (!bySpecies.empty()) {
    message += "; its species is that of " + Joined(all, bySpecies) + " (name one as X_g:SPECIES or X_s:SPECIES)";
  } else {
    std::vector<size_t> distance(all.size()), order(all.size());
    for (size_t v = 0; v < all.size(); ++v) distance[v] = Distance(name, all[v].name);
    std::iota(order.begin(), order.end(), size_t{0});
    // Stable, so equally close names keep the order of the run's list.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distance[a] < distance[b]; });
    order.resize(std::min<size_t>(order.size(), 3));
    message += "; closest: " + Joined(all, order);
    if (!command.empty()) message += " (mfixdb info " + run.path() + " lists them all)";
  }
  throw Failure(kBadUsage, message);
}

// Takes the longest variable name that starts the label and ends at a word boundary: "X_g_10" is
// not taken for "X_g_1". With species SiH4, "X_g_1 mean" becomes "X_g_1 (SiH4) mean"; a label
// without a match comes back unchanged.
std::string WithSpecies(const Run& run, const std::string& name) {
  const Variable* best = nullptr;
  for (const Variable& v : run.variables())
    if (!v.species.empty() && name.compare(0, v.name.size(), v.name) == 0 &&
        (name.size() == v.name.size() ||
         !(std::isalnum(static_cast<unsigned char>(name[v.name.size()])) || name[v.name.size()] == '_')) &&
        (best == nullptr || v.name.size() > best->name.size()))
      best = &v;
  if (best == nullptr) return name;
  return best->name + " (" + best->species + ")" + name.substr(best->name.size());
}

std::vector<int> SelectVariables(const Run& run, const std::vector<std::string>& wanted, const std::string& command) {
  std::vector<int> chosen;
  if (wanted.empty()) {
    for (size_t v = 0; v < run.variables().size(); ++v) chosen.push_back(static_cast<int>(v));
    return chosen;
  }
  // The set drops duplicates and sorts: names found at 4, 1 and 4 give 1, 4, whatever order they
  // were asked in.
  std::set<size_t> picked;
  for (const std::string& name : wanted) picked.insert(FindVariable(run, name, command));
  for (size_t v : picked) chosen.push_back(static_cast<int>(v));
  return chosen;
}

}  // namespace mfixdb
