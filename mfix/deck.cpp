#include "deck.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace mfix {

namespace {

// Decks are a few kilobytes; anything this large is not one.
constexpr off_t kMostDeckBytes = 16 << 20;

std::string Upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative arguments other than EOF, and plain char may be signed, so
  // bytes above 127 need the cast.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Tokens longer than this are cut: no keyword or value this reads is near
// it, and a deck of one endless line stays in bounded memory.
constexpr size_t kTokenChars = 256;
// At most this many values of the keys the analyses read (a deck has a few
// dozen): a deck of a million assignments holds no more than this.
constexpr size_t kKeptValues = 4096;
// The problem line names at most this much of what could not be read.
constexpr size_t kProblemChars = 300;

struct Token {
  std::string text;  // at most kTokenChars of it
  bool quoted = false;
  bool cut = false;  // longer than the text kept
};

// A keyword as the deck writes it: a name, perhaps with an index.
bool IsKeyword(const Token& t) {
  return !t.quoted && !t.cut && !t.text.empty() && (std::isalpha(static_cast<unsigned char>(t.text[0])) != 0) &&
         // (a blank stands only inside its parentheses: "X_S(1, 2)")
         std::all_of(t.text.begin(), t.text.end(),
                     [](char c) { return IsNameChar(c) || c == '(' || c == ')' || c == ':' || c == ',' || c == ' '; });
}

std::string Shown(std::string_view text) {
  std::string out;
  // Deck text goes into a one-line message, so it is cut to 40 characters and line breaks or
  // control bytes become '?'.
  for (char c : text.substr(0, 40)) out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
  return out;
}

}  // namespace

std::optional<double> ParseFortranReal(std::string_view text) {
  // In "2*0.5" the count "2" is checked and dropped, leaving "0.5". "*0.5" and "x*0.5" are
  // refused.
  if (const size_t star = text.find('*'); star != std::string_view::npos) {
    const std::string_view count = text.substr(0, star);
    if (count.empty() || !std::all_of(count.begin(), count.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    text = text.substr(star + 1);
  }
  std::string number(text);
  // from_chars knows only e as the exponent letter: "1.d-2" becomes "1.e-2", which is 0.01.
  for (char& c : number)
    if (c == 'd' || c == 'D') c = 'e';
  // from_chars does not accept a leading plus. Only one is removed, so "++5" still fails.
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  if (number.empty()) return std::nullopt;
  // from_chars takes neither "inf" nor "nan" as a deck would not write them
  // as numbers; only digits, a point, a sign and an exponent.
  if (!std::all_of(number.begin(), number.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'; }))
    return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars stops quietly at the first character that does not fit, hence the check that it
  // reached the end: "1.5-2" would otherwise pass as 1.5. A value out of range, such as "1e999",
  // comes back as an error.
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

// Reads deck text as it comes, in pieces of any size, holding only a few
// tokens: comments (from `!` or `#` outside quotes to the end of the line)
// are dropped, and a THERMO DATA line ends the namelist text. Tokens are
// names (with an index in parentheses kept as part of them), `=`, and
// values: quoted texts (to the closing quote or the end of the line) or runs
// of characters up to a blank, comma or `=`.
class DeckReader {
 public:
  DeckReader(InputDeck& deck, const std::string& path) : deck_(deck) {
    deck_.path = path;
    deck_.read = true;
  }

  // False once the namelist text has ended (THERMO DATA).
  bool Feed(std::string_view text) {
    for (const char c : text) {
      if (ended_) return false;
      Take(c);
    }
    return !ended_;
  }

  void Finish() {
    if (!ended_) EndLine();
    ended_ = true;
    while (!window_.empty()) {
      Consider();
      window_.erase(window_.begin());
    }
    if (!bad_.empty() || badMore_ > 0) {
      deck_.problem = deck_.path + ": cannot read " + bad_;
      if (badMore_ > 0) deck_.problem += (bad_.empty() ? "" : ", ") + std::string("and ") + std::to_string(badMore_) + " more";
      deck_.problem += " (left out)";
    }
  }

 private:
  void Take(char c) {
    if (c == '\n') return EndLine();
    if (comment_) return;
    if (!std::isspace(static_cast<unsigned char>(c)) && (quote_ != 0 || (c != '!' && c != '#'))) Sign(c);
    if (quote_ != 0) {
      if (c == quote_) {
        quote_ = 0;
        EndToken();
      } else {
        Append(c);
      }
      return;
    }
    if (c == '!' || c == '#') {
      EndToken();
      comment_ = true;
      return;
    }
    if (inToken_) {
      if (c == '(') ++depth_;
      if (c == ')') --depth_;
      if (depth_ > 0 || (!std::isspace(static_cast<unsigned char>(c)) && c != ',' && c != '=')) return Append(c);
      EndToken();
    }
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') return;
    if (c == '=') return Emit({"=", false, false});
    if (c == '\'' || c == '"') {
      quote_ = c;
      inToken_ = true;
      token_ = {std::string(), true, false};
      return;
    }
    inToken_ = true;
    depth_ = 0;
    token_ = {std::string(), false, false};
    if (c == '(') ++depth_;
    if (c == ')') --depth_;
    Append(c);
  }

  void Append(char c) {
    if (token_.text.size() < kTokenChars)
      token_.text.push_back(c);
    else
      token_.cut = true;
  }

  void EndToken() {
    if (!inToken_) return;
    inToken_ = false;
    quote_ = 0;
    Emit(std::move(token_));
    token_ = {};
  }

  // The line's text so far, upper case without blanks, while it may still
  // be THERMO DATA; its tokens wait until it cannot.
  void Sign(char c) {
    if (!maybeThermo_) return;
    static constexpr std::string_view kThermo = "THERMODATA";
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (signed_ < kThermo.size() && kThermo[signed_] == u) {
      ++signed_;
      return;
    }
    maybeThermo_ = false;
    for (Token& t : held_) Process(std::move(t));
    held_.clear();
  }

  void EndLine() {
    EndToken();
    comment_ = false;
    if (maybeThermo_ && signed_ == 10) {
      held_.clear();
      ended_ = true;
      return;
    }
    for (Token& t : held_) Process(std::move(t));
    held_.clear();
    maybeThermo_ = true;
    signed_ = 0;
  }

  void Emit(Token t) {
    if (maybeThermo_)
      held_.push_back(std::move(t));
    else
      Process(std::move(t));
  }

  // A keyword is judged once the three tokens after it are known.
  void Process(Token t) {
    window_.push_back(std::move(t));
    if (window_.size() < 4) return;
    Consider();
    window_.erase(window_.begin());
  }

  // The keys the analyses read (gravity, the boundary and initial
  // conditions, the phases' properties): their first value as written, at
  // most kKeptValues of them, each cut at kTokenChars like every token.
  static bool IsAnalysisKey(const std::string& key) {
    static constexpr std::string_view kPrefixes[] = {
        "GRAVITY", "BC_TYPE(", "BC_U_G(", "BC_V_G(", "BC_W_G(", "BC_EP_G(", "BC_P_G(", "BC_T_G(", "IC_X_W(",
        "IC_X_E(", "IC_Y_S(", "IC_Y_N(", "IC_Z_B(", "IC_Z_T(", "IC_EP_G(", "IC_EP_S(", "IC_ROP_S(", "RO_S0(",
        "RO_S0", "D_P0(", "RO_G0", "MW_AVG", "MU_G0",
        // The run's name and the species' names.
        "RUN_NAME", "SPECIES_ALIAS_G(", "SPECIES_G(", "SPECIES_ALIAS_S(", "SPECIES_S("};
    for (std::string_view prefix : kPrefixes)
      if (key.size() >= prefix.size() && std::string_view(key).substr(0, prefix.size()) == prefix &&
          (prefix.back() == '(' || key.size() == prefix.size() || prefix == "GRAVITY"))
        return true;
    return false;
  }

  void KeepValue(const std::string& key) {
    const size_t n = window_.size();
    const Token* value = n > 2 ? &window_[2] : nullptr;
    if (value != nullptr && !value->quoted && n > 3 && window_[3].text == "=" && !window_[3].quoted) return;
    if (value == nullptr || value->cut) return;
    std::string name = key;
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    if (deck_.values.size() >= kKeptValues && !deck_.values.count(name)) return;
    deck_.values[name] = value->text;
  }

  void Consider() {
    const size_t n = window_.size();
    if (n < 2 || !IsKeyword(window_[0]) || window_[1].quoted || window_[1].text != "=") return;
    const std::string key = Upper(window_[0].text);
    if (IsAnalysisKey(key)) return KeepValue(key);
    std::optional<double>* real = key == "X_MIN"  ? &deck_.xMin
                                  : key == "Y_MIN" ? &deck_.yMin
                                  : key == "Z_MIN" ? &deck_.zMin
                                  : key == "XMIN"  ? &deck_.oldXMin
                                                   : nullptr;
    if (real == nullptr && key != "UNITS" && key != "COORDINATES") return;
    const Token* value = n > 2 ? &window_[2] : nullptr;
    if (value != nullptr && !value->quoted && n > 3 && window_[3].text == "=" && !window_[3].quoted)
      value = nullptr;  // the next token is the next keyword: this one has no value
    if (real != nullptr) {
      const std::optional<double> number =
          value != nullptr && !value->quoted && !value->cut ? ParseFortranReal(value->text) : std::nullopt;
      if (number)
        *real = number;
      else
        Bad(key + " = " + (value != nullptr ? Shown(value->text) : std::string("(nothing)")));
    } else if (key == "UNITS") {
      deck_.unitsGiven = true;
      const std::string units = value != nullptr ? Upper(value->text) : std::string();
      if (units == "SI" || units == "CGS")
        deck_.units = units;
      else
        Bad("UNITS = " + (value != nullptr ? Shown(value->text) : std::string("(nothing)")));
    } else if (value != nullptr) {
      std::string coordinates = Upper(value->text);
      coordinates.erase(std::remove(coordinates.begin(), coordinates.end(), ' '), coordinates.end());
      deck_.coordinates = coordinates;
    }
  }

  void Bad(const std::string& what) {
    if (badMore_ == 0 && bad_.size() + what.size() <= kProblemChars)
      bad_ += (bad_.empty() ? "" : ", ") + what;
    else
      ++badMore_;
  }

  InputDeck& deck_;
  bool ended_ = false;
  bool comment_ = false;
  char quote_ = 0;
  bool inToken_ = false;
  int depth_ = 0;
  Token token_;
  bool maybeThermo_ = true;
  size_t signed_ = 0;
  std::vector<Token> held_;    // at most ten: the tokens of a line that may be THERMO DATA
  std::vector<Token> window_;  // at most four
  std::string bad_;            // what could not be read, at most kProblemChars
  size_t badMore_ = 0;         // and how much more
};

}  // namespace

bool MinimumKeepsWidths(double start, std::span<const double> widths, bool radial) {
  if (!std::isfinite(start)) return false;
  const auto fits = [radial](double face) { return std::isfinite(face) && (!radial || std::isfinite(face * face)); };
  double face = widths.empty() ? start : start - widths[0];
  if (!fits(face) || !fits(start)) return false;
  for (size_t l = 0; l < widths.size(); ++l) {
    const double width = widths[l];
    const double next = l == 0 ? start : face + width;
    if (!fits(next)) return false;
    if (std::isfinite(width) && std::fabs((next - face) - width) > 1e-6 * std::fabs(width)) return false;
    face = next;
  }
  return true;
}

InputDeck ParseInputDeck(std::string_view text, const std::string& path) {
  InputDeck deck;
  DeckReader reader(deck, path);
  reader.Feed(text);
  reader.Finish();
  return deck;
}

namespace {

// Reads the deck at `path` into `deck`; false when there is no file there
// (which is no problem).
bool ReadDeckFile(const std::filesystem::path& candidate, InputDeck& deck) {
  deck = InputDeck();
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    deck.path = candidate.string();
    deck.problem = candidate.string() + ": cannot read the input deck: " + std::strerror(errno);
    return true;
  }
  deck.path = candidate.string();
  if (!S_ISREG(st.st_mode)) {
    deck.problem = candidate.string() + ": cannot read the input deck: not a regular file";
    return true;
  }
  if (st.st_size > kMostDeckBytes) {
    deck.problem = candidate.string() + ": cannot read the input deck: " + std::to_string(st.st_size) +
                   " bytes is too large for one";
    return true;
  }
  // O_NONBLOCK: a FIFO put in place after the check must not hang the open.
  const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    deck.problem = candidate.string() + ": cannot read the input deck: " + std::strerror(errno);
    return true;
  }
  InputDeck read;
  DeckReader reader(read, candidate.string());
  std::vector<char> buffer(65536);
  off_t total = 0;
  std::string failure;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = candidate.string() + ": cannot read the input deck: " + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    total += got;
    if (total > kMostDeckBytes) {
      failure = candidate.string() + ": cannot read the input deck: it grew past " + std::to_string(kMostDeckBytes) +
                " bytes while being read";
      break;
    }
    if (!reader.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)))) break;
  }
  ::close(fd);
  if (!failure.empty()) {
    deck.problem = failure;
    return true;
  }
  reader.Finish();
  deck = std::move(read);
  return true;
}

// At most this many *.mfx files of a folder are read for their RUN_NAME.
constexpr size_t kMostProjectDecks = 64;

std::string NamesOf(const std::vector<std::string>& names) {
  std::string out;
  for (size_t n = 0; n < names.size() && n < 5; ++n) out += (n ? ", " : "") + names[n];
  if (names.size() > 5) out += ", and " + std::to_string(names.size() - 5) + " more";
  return out;
}

}  // namespace

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string DeckText(const InputDeck& deck, const std::string& key) {
  const auto found = deck.values.find(key);
  return found == deck.values.end() ? std::string() : Trimmed(found->second);
}

// Digits without a sign or leading zeros, as in the variables' names.
bool IsIndex(std::string_view text) {
  return !text.empty() && text[0] != '0' &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string SpeciesName(const InputDeck& deck, const std::string& variable) {
  const std::string_view name(variable);
  std::string index;  // "N" of a gas species, "M,N" of a solids one
  std::string phase;
  if (name.substr(0, 4) == "X_g_" && IsIndex(name.substr(4))) {
    index = name.substr(4);
    phase = "G";
  } else if (name.substr(0, 4) == "X_s_") {
    const std::string_view rest = name.substr(4);
    const size_t cut = rest.find('_');
    if (cut == std::string_view::npos || !IsIndex(rest.substr(0, cut)) || !IsIndex(rest.substr(cut + 1)))
      return std::string();
    index = std::string(rest.substr(0, cut)) + "," + std::string(rest.substr(cut + 1));
    phase = "S";
  } else {
    return std::string();
  }
  const std::string alias = DeckText(deck, "SPECIES_ALIAS_" + phase + "(" + index + ")");
  return !alias.empty() ? alias : DeckText(deck, "SPECIES_" + phase + "(" + index + ")");
}

std::string DeckRunName(const InputDeck& deck) { return DeckText(deck, "RUN_NAME"); }

InputDeck ReadInputDeck(const std::string& restartPath, const std::string& runName, const std::string& given) {
  namespace fs = std::filesystem;
  InputDeck deck;
  if (!given.empty()) {
    if (!ReadDeckFile(given, deck)) {
      deck.path = given;
      deck.problem = given + ": cannot read the input deck: " + std::strerror(ENOENT);
    }
    return deck;
  }
  const fs::path restart(restartPath);
  const fs::path folder = restart.parent_path();
  fs::path stem = restart.filename();
  if (const std::string ext = Upper(stem.extension().string()); ext == ".RES") stem.replace_extension();
  if (ReadDeckFile(folder / (stem.string() + ".mfx"), deck)) return deck;

  // A deck named after the project: the one *.mfx whose RUN_NAME is the run's.
  // opendir, not std::filesystem's iterator: that one ends the program when
  // memory runs out (its error-code form is noexcept).
  std::vector<std::string> decks;
  if (DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str())) {
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{listing};
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name.size() > 4 && name.substr(name.size() - 4) == ".mfx" && decks.size() < kMostProjectDecks)
        decks.emplace_back(name);
    }
  }
  std::sort(decks.begin(), decks.end());
  std::vector<std::string> matching;
  InputDeck match;
  for (const std::string& name : decks) {
    InputDeck candidate;
    if (!ReadDeckFile(folder / name, candidate) || runName.empty()) continue;
    const std::string named = DeckRunName(candidate);
    if (named.empty() || Upper(named) != Upper(runName)) continue;
    matching.push_back(name);
    if (matching.size() == 1) match = std::move(candidate);
  }
  const std::string where = folder.empty() ? std::string(".") : folder.string();
  if (matching.size() == 1) return match;
  if (matching.size() > 1) {
    deck.problem = where + ": " + std::to_string(matching.size()) + " input decks name RUN_NAME " + runName + " (" +
                   NamesOf(matching) + "); give the one to use (--deck, or MFIX_DECK for the plug-in)";
    return deck;
  }
  if (ReadDeckFile(folder / "mfix.dat", deck)) return deck;
  if (!decks.empty()) {
    deck.problem = where + ": no input deck for the run " + (runName.empty() ? std::string("(its restart file names no RUN_NAME)") : runName) +
                   ": no " + stem.string() + ".mfx or mfix.dat, and " +
                   (decks.size() == 1 ? "the deck " : "none of the decks ") + NamesOf(decks) +
                   (runName.empty() ? " can be told to be its" : " names it as RUN_NAME") +
                   "; give the one to use (--deck, or MFIX_DECK for the plug-in)";
  }
  return deck;
}

}  // namespace mfix
