#pragma once
// The input deck of a run (see ReadInputDeck for where it is found): the few
// keywords that place the run in space, name its units and its species. A deck is
// Fortran namelist text: `KEY = value` assignments, any case, `!` and `#`
// comments, Fortran number forms (`-0.1`, `1.d-2`, `2*0.5`). It only adds
// to what the restart file says; a deck that cannot be read is one line,
// never a reason not to open the run.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mfix {

struct InputDeck {
  std::string path;  // the deck read; empty when there is none beside the run
  bool read = false;  // its text was read (else `problem` says why not)
  // The domain's minima, as the deck gives them (X_MIN, Y_MIN, Z_MIN), and
  // the older XMIN, which is the inner radius of a cylinder.
  std::optional<double> xMin, yMin, zMin, oldXMin;
  std::string units;        // "SI", "CGS", or empty when the deck does not say
  bool unitsGiven = false;  // UNITS stands in the deck, readable or not
  std::string coordinates;  // as the deck writes it, upper case, blanks removed
  // The values of the keys the analyses read (gravity, boundary and initial
  // conditions, the phases' properties, RUN_NAME, the species' names:
  // SPECIES_G(n), SPECIES_ALIAS_G(n), SPECIES_S(m,n), ...) as written (quotes removed), by
  // keyword in upper case without blanks ("BC_V_G(1)", "IC_EP_S(2,1)"); a
  // keyword given twice keeps its last value; a bounded number of them.
  std::map<std::string, std::string> values;
  // One line naming the deck and what could not be read of it; empty when
  // all went well.
  std::string problem;
};

// Reads the keywords of deck text. A keyword whose value is not what it
// should be is left out and named in `problem`.
InputDeck ParseInputDeck(std::string_view text, const std::string& path);

// Finds and reads the deck of the run whose restart file is `restartPath`
// and whose restart file records `runName` (RUN_NAME): `given` when it is
// not empty, else NAME.mfx beside the restart file, else the one *.mfx in
// its folder whose RUN_NAME is the run's (case aside), else mfix.dat there.
// No deck is no problem, unless the folder holds *.mfx decks of which
// several or none name the run: one line naming them, and no deck. A deck
// that exists and cannot be read (not a regular file, no permission, too
// large to be a deck) is a problem too.
InputDeck ReadInputDeck(const std::string& restartPath, const std::string& runName = std::string(),
                        const std::string& given = std::string());

// The name the deck gives the species of a mass fraction: for X_g_N its
// SPECIES_ALIAS_g(N), else SPECIES_g(N); for X_s_M_N its SPECIES_ALIAS_s(M,N),
// else SPECIES_s(M,N); blanks around it removed. Empty for any other
// variable, or where the deck names none.
std::string SpeciesName(const InputDeck& deck, const std::string& variable);

// The deck's RUN_NAME without the blanks around it; empty when not given.
std::string DeckRunName(const InputDeck& deck);

// A Fortran real: optional sign, digits with an optional point, an optional
// exponent with E or D (`1.d-2`), and a repeat count in front (`2*0.5`
// gives 0.5). Nothing when the text is not such a number.
std::optional<double> ParseFortranReal(std::string_view text);

// Whether a minimum can stand before cells of these widths: the faces it
// places (the first interior face at `start`, the boundary face one width
// before it, a running sum on) are all finite and each cell keeps its width
// to a millionth. For a radius (`radial`) the faces' squares, which the
// cells' volumes take, must be finite too. A minimum that fails is damage in
// the deck, not a place for the run.
bool MinimumKeepsWidths(double start, std::span<const double> widths, bool radial);

}  // namespace mfix
