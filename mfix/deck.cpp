#include "deck.h"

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
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text without its comments (from `!` or `#` outside quotes to the end
// of the line) and without what follows a THERMO DATA line, which is not
// namelist text.
std::string WithoutComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    char quote = 0;
    size_t cut = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '!' || c == '#') {
        cut = i;
        break;
      }
    }
    line = line.substr(0, cut);
    std::string upper = Upper(line);
    upper.erase(std::remove_if(upper.begin(), upper.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                upper.end());
    if (upper == "THERMODATA") break;
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

struct Token {
  std::string text;
  bool quoted = false;
};

// Names (with an index in parentheses kept as part of them), `=`, and
// values: quoted texts or runs of characters up to a blank, comma or `=`.
std::vector<Token> Tokens(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      ++i;
    } else if (c == '=') {
      tokens.push_back({"=", false});
      ++i;
    } else if (c == '\'' || c == '"') {
      const size_t close = text.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? text.size() : close;
      tokens.push_back({std::string(text.substr(i + 1, end - i - 1)), true});
      i = end + 1;
    } else {
      size_t end = i;
      int depth = 0;
      while (end < text.size()) {
        const char d = text[end];
        if (d == '(') ++depth;
        if (d == ')') --depth;
        if (depth <= 0 && (std::isspace(static_cast<unsigned char>(d)) || d == ',' || d == '=')) break;
        ++end;
      }
      tokens.push_back({std::string(text.substr(i, end - i)), false});
      i = end;
    }
  }
  return tokens;
}

// A keyword as the deck writes it: a name, perhaps with an index.
bool IsKeyword(const Token& t) {
  return !t.quoted && !t.text.empty() && (std::isalpha(static_cast<unsigned char>(t.text[0])) != 0) &&
         std::all_of(t.text.begin(), t.text.end(), [](char c) { return IsNameChar(c) || c == '(' || c == ')' || c == ':' || c == ','; });
}

std::string Shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 40)) out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
  return out;
}

}  // namespace

std::optional<double> ParseFortranReal(std::string_view text) {
  if (const size_t star = text.find('*'); star != std::string_view::npos) {
    const std::string_view count = text.substr(0, star);
    if (count.empty() || !std::all_of(count.begin(), count.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    text = text.substr(star + 1);
  }
  std::string number(text);
  for (char& c : number)
    if (c == 'd' || c == 'D') c = 'e';
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  if (number.empty()) return std::nullopt;
  // from_chars takes neither "inf" nor "nan" as a deck would not write them
  // as numbers; only digits, a point, a sign and an exponent.
  if (!std::all_of(number.begin(), number.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'; }))
    return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

InputDeck ParseInputDeck(std::string_view text, const std::string& path) {
  InputDeck deck;
  deck.path = path;
  deck.read = true;
  const std::vector<Token> tokens = Tokens(WithoutComments(text));
  std::vector<std::string> bad;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!IsKeyword(tokens[i]) || tokens[i + 1].quoted || tokens[i + 1].text != "=") continue;
    const std::string key = Upper(tokens[i].text);
    const Token* value = i + 2 < tokens.size() ? &tokens[i + 2] : nullptr;
    if (value != nullptr && !value->quoted && i + 3 < tokens.size() && tokens[i + 3].text == "=" && !tokens[i + 3].quoted)
      value = nullptr;  // the next token is the next keyword: this one has no value
    if (value != nullptr) {
      std::string name = key;
      name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
      deck.values[name] = value->text;
    }
    std::optional<double>* real = key == "X_MIN"  ? &deck.xMin
                                  : key == "Y_MIN" ? &deck.yMin
                                  : key == "Z_MIN" ? &deck.zMin
                                  : key == "XMIN"  ? &deck.oldXMin
                                                   : nullptr;
    if (real != nullptr) {
      const std::optional<double> number = value != nullptr && !value->quoted ? ParseFortranReal(value->text) : std::nullopt;
      if (number)
        *real = number;
      else
        bad.push_back(key + " = " + (value != nullptr ? Shown(value->text) : std::string("(nothing)")));
    } else if (key == "UNITS") {
      deck.unitsGiven = true;
      const std::string units = value != nullptr ? Upper(value->text) : std::string();
      if (units == "SI" || units == "CGS")
        deck.units = units;
      else
        bad.push_back("UNITS = " + (value != nullptr ? Shown(value->text) : std::string("(nothing)")));
    } else if (key == "COORDINATES" && value != nullptr) {
      std::string coordinates = Upper(value->text);
      coordinates.erase(std::remove(coordinates.begin(), coordinates.end(), ' '), coordinates.end());
      deck.coordinates = coordinates;
    }
  }
  if (!bad.empty()) {
    deck.problem = path + ": cannot read ";
    for (size_t b = 0; b < bad.size(); ++b) deck.problem += (b ? ", " : "") + bad[b];
    deck.problem += " (left out)";
  }
  return deck;
}

InputDeck ReadInputDeck(const std::string& restartPath) {
  namespace fs = std::filesystem;
  const fs::path restart(restartPath);
  const fs::path folder = restart.parent_path();
  fs::path stem = restart.filename();
  if (const std::string ext = Upper(stem.extension().string()); ext == ".RES") stem.replace_extension();
  InputDeck none;
  for (const fs::path& candidate : {folder / (stem.string() + ".mfx"), folder / "mfix.dat"}) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      none.path = candidate.string();
      none.problem = candidate.string() + ": cannot read the input deck: " + std::strerror(errno);
      return none;
    }
    none.path = candidate.string();
    if (!S_ISREG(st.st_mode)) {
      none.problem = candidate.string() + ": cannot read the input deck: not a regular file";
      return none;
    }
    if (st.st_size > kMostDeckBytes) {
      none.problem = candidate.string() + ": cannot read the input deck: " + std::to_string(st.st_size) +
                     " bytes is too large for one";
      return none;
    }
    // O_NONBLOCK: a FIFO put in place after the check must not hang the open.
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      none.problem = candidate.string() + ": cannot read the input deck: " + std::strerror(errno);
      return none;
    }
    std::string text;
    char buffer[65536];
    bool failed = false;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        none.problem = candidate.string() + ": cannot read the input deck: " + std::strerror(errno);
        failed = true;
        break;
      }
      if (got == 0) break;
      text.append(buffer, static_cast<size_t>(got));
      if (static_cast<off_t>(text.size()) > kMostDeckBytes) {
        none.problem = candidate.string() + ": cannot read the input deck: it grew past " +
                       std::to_string(kMostDeckBytes) + " bytes while being read";
        failed = true;
        break;
      }
    }
    ::close(fd);
    if (failed) return none;
    return ParseInputDeck(text, candidate.string());
  }
  return none;
}

}  // namespace mfix
