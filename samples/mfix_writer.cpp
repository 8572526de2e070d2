/*
 * Builds synthetic restart files and the numbered result files that belong to them, with
 * big-endian values in chosen fields and position-dependent junk in the rest. Resolve turns the
 * caller's parameters into a Header, and Walk goes through the restart records in file order by
 * that header. Records either fills a buffer or only counts, so asking for the layout and writing
 * the bytes take the same path and agree on record numbers. The result files are sized from the
 * same Header through SpxParamsFor, and WriteRun writes the restart file first and then each
 * requested result file beside it.
 */
#include "mfix_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "byteorder.h"

namespace mfix::samples {
namespace {

// Both counts fill the same 512 bytes: 64 * 8 and 128 * 4. Reals and Ints write their values
// without gaps, so the counts must agree with kRecordBytes or values would run past the records
// added for them.
constexpr int64_t kRealsPerRecord = 64;   // float64
constexpr int64_t kWordsPerRecord = 128;  // int32 / float32

void PutInt(unsigned char* p, int32_t v) { mfix::StoreBigEndian(p, v); }
void PutFloat(unsigned char* p, float v) { mfix::StoreBigEndian(p, v); }
void PutDouble(unsigned char* p, double v) { mfix::StoreBigEndian(p, v); }

// `offset` is the place of p[0] in the file, so a byte's junk depends on where it lies and not on
// how the writing was split up.
void FillJunk(unsigned char* p, int64_t n, uint64_t offset) {
  for (int64_t i = 0; i < n; ++i) p[i] = JunkByte(offset + static_cast<uint64_t>(i));
}

// Junk for text fields a reader ignores: printable, but no letters and no blanks,
// so it can never read as a name or as an empty field.
void FillTextJunk(unsigned char* p, int64_t n, uint64_t offset) {
  static constexpr char kChars[] = "0123456789#$%&*+-=?@";
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t o = offset + static_cast<uint64_t>(i);
    // 20 is the number of characters in kChars without its closing zero. The quotient moves the
    // pattern on by one extra character per record.
    p[i] = static_cast<unsigned char>(kChars[(o + o / kRecordBytes) % 20]);
  }
}

int64_t NonNegative(int64_t x) { return x < 0 ? 0 : x; }

// The version that a version text states, compared with the format's
// thresholds as decimal numbers, exactly: the number is brought to its
// integer digits and fraction digits and compared digit by digit, so that
// "01.04000001" is above 1.04 and "01.0399999999" below it.
class Version {
 public:
  // The number is the third word: "RES = 01.04" gives 01.04. Text from the first NUL on is
  // ignored, and with fewer than three words the number stays zero, below the thresholds used
  // here.
  explicit Version(const std::string& versionText) {
    const std::string text = versionText.substr(0, versionText.find('\0'));
    std::istringstream words(text);
    std::string word;
    for (int i = 0; i < 3 && words >> word; ++i) {
      if (i == 2) number_ = Decimal::Of(word);
    }
  }
  bool AtLeast(const char* x) const { return Compare(x) >= 0; }
  bool Above(const char* x) const { return Compare(x) > 0; }
  bool Below(const char* x) const { return Compare(x) < 0; }

 private:
  // Of keeps the digits in one normal form, and Compare depends on it: without stray zeros, equal
  // numbers have equal strings.
  struct Decimal {
    bool negative = false;
    std::string whole;     // no leading zeros
    std::string fraction;  // no trailing zeros

    // The number at the start of a word: sign, digits, point, digits,
    // exponent. Zero when the word starts with none.
    static Decimal Of(const std::string& word) {
      Decimal d;
      size_t i = 0;
      const auto digit = [&word](size_t k) { return k < word.size() && word[k] >= '0' && word[k] <= '9'; };
      if (i < word.size() && (word[i] == '+' || word[i] == '-')) d.negative = word[i++] == '-';
      while (digit(i)) d.whole += word[i++];
      if (i < word.size() && word[i] == '.')
        for (++i; digit(i);) d.fraction += word[i++];
      if (d.whole.empty() && d.fraction.empty()) return Decimal{};
      if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        size_t j = i + 1;
        const bool down = j < word.size() && word[j] == '-';
        if (j < word.size() && (word[j] == '+' || word[j] == '-')) ++j;
        // The cap is applied at each digit, so a long exponent can neither overflow `shift` nor
        // ask for more than 100000 padding zeros. An "e" without digits leaves the shift at 0 and
        // changes nothing.
        long shift = 0;
        while (digit(j)) shift = std::min(100000L, shift * 10 + (word[j++] - '0'));
        // Move the decimal point by the exponent.
        if (down) {
          // "12e-3": the whole part is padded to "012", its last three digits go in front of the
          // fraction, and what remains is 0.012 with an empty whole part.
          if (d.whole.size() < static_cast<size_t>(shift)) d.whole.insert(0, shift - d.whole.size(), '0');
          d.fraction = d.whole.substr(d.whole.size() - shift) + d.fraction;
          d.whole.resize(d.whole.size() - shift);
        } else {
          // "1.5e2": the fraction is padded to "50" and moves over to the whole part, giving 150
          // with an empty fraction.
          if (d.fraction.size() < static_cast<size_t>(shift)) d.fraction.append(shift - d.fraction.size(), '0');
          d.whole += d.fraction.substr(0, shift);
          d.fraction.erase(0, shift);
        }
      }
      // When there are only zeros the search finds nothing, and the minimum with the size then
      // erases the whole string.
      d.whole.erase(0, std::min(d.whole.find_first_not_of('0'), d.whole.size()));
      const size_t last = d.fraction.find_last_not_of('0');
      d.fraction.resize(last == std::string::npos ? 0 : last + 1);
      // Without this "-0.0" would compare as below 0 instead of equal to it.
      if (d.whole.empty() && d.fraction.empty()) d.negative = false;
      return d;
    }
  };

  // -1, 0, 1 as the version is below, equal to or above x.
  int Compare(const char* x) const {
    const Decimal t = Decimal::Of(x);
    const Decimal& v = number_;
    if (v.negative != t.negative) return v.negative ? -1 : 1;
    int magnitude = 0;
    // With no leading zeros the longer whole part is the larger number. Fractions can be compared
    // as text because they are aligned at the point: "0399999999" sorts before "04", and "04"
    // before "04000001".
    if (v.whole.size() != t.whole.size())
      magnitude = v.whole.size() < t.whole.size() ? -1 : 1;
    else if (int c = v.whole.compare(t.whole); c != 0)
      magnitude = c < 0 ? -1 : 1;
    else if (int f = v.fraction.compare(t.fraction); f != 0)
      magnitude = f < 0 ? -1 : 1;
    return v.negative ? -magnitude : magnitude;
  }

  Decimal number_;
};

// Padding by blanks or by NULs must not matter, since DimensionLayout compares the result as exact
// text.
std::string TrimmedVersion(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return text.substr(0, end);
}

// The layout goes by the exact text while the Version goes by the number: "RES = 1.01" gets layout
// 6 here, yet still compares as below 1.04.
int DimensionLayout(const std::string& trimmed) {
  if (trimmed == "RES = 01.00") return 1;
  if (trimmed == "RES = 01.01" || trimmed == "RES = 01.02") return 2;
  if (trimmed == "RES = 01.03") return 3;
  if (trimmed == "RES = 01.04") return 4;
  if (trimmed == "RES = 01.05") return 5;
  return 6;
}

// The run parameters as the reader sees them from a given header: counts a
// layout or version does not store take the values the reader assumes.
struct Header {
  std::string trimmed;
  int layout = 6;
  Version v{""};
  int64_t cellTotal = 0;
  int64_t phases = 0;
  // 5 is the size used when the layout carries no count for the table.
  int64_t tableA = 5, tableB = 5, constants = 5, tableC = 5;
  std::vector<int32_t> species;  // phases+1 entries, as stored
  int64_t scalars = 0, reactionRates = 0;
  bool turbulence = false;

  // `phase` runs from 0 to `phases`; nothing checks it. A negative stored count is kept in
  // `species`, but gives no arrays.
  int64_t SpeciesOf(int64_t phase) const { return NonNegative(species[phase]); }
};

// The layout decides which table counts are taken from the parameters, and the version number
// decides on species, scalars, reaction rates and turbulence. Walk and ScalarsInFile both start
// from this result, which keeps the restart file and the result files consistent.
Header Resolve(const RestartParams& s) {
  Header h;
  h.trimmed = TrimmedVersion(s.versionText);
  h.layout = DimensionLayout(h.trimmed);
  h.v = Version(s.versionText);
  // -1 asks for the product of the three dimensions, computed in 64 bits because the first factor
  // is widened. Another value is used as given, even if it differs from the product.
  h.cellTotal = s.cellTotal == -1
                    ? int64_t{s.cellsX} * s.cellsY * s.cellsZ
                    : int64_t{s.cellTotal};
  h.phases = NonNegative(s.solidsPhaseCount);
  if (h.layout >= 2) h.tableA = NonNegative(s.tableACount);
  if (h.layout >= 2) h.tableB = NonNegative(s.tableBCount);
  if (h.layout >= 4) h.constants = NonNegative(s.constantCount);
  if (h.layout >= 5) h.tableC = NonNegative(s.tableCCount);
  h.species.assign(static_cast<size_t>(h.phases + 1), 1);
  // Up to and including 1.04 each entry stays 1. Above it, entries the caller left out stay 1 and
  // surplus ones are dropped.
  if (h.v.Above("1.04")) {
    for (size_t i = 0; i < h.species.size() && i < s.speciesCounts.size(); ++i)
      h.species[i] = s.speciesCounts[i];
  }
  if (h.v.AtLeast("1.3")) h.scalars = NonNegative(s.scalarCount);
  if (h.v.AtLeast("1.5")) h.reactionRates = NonNegative(s.reactionRateCount);
  if (h.v.AtLeast("1.5999")) h.turbulence = s.turbulence != 0;
  return h;
}

// Appends whole records to a buffer (or only counts them when there is none).
// New records start out as junk.
class Records {
 public:
  explicit Records(std::vector<unsigned char>* out) : out_(out) {}
  int64_t Count() const { return count_; }
  bool Writing() const { return out_ != nullptr; }

  // Appends n junk records; returns their first byte, nullptr when only counting.
  unsigned char* Add(int64_t n) {
    if (n <= 0) return nullptr;
    // Counting comes before the test for a buffer, so record numbers are the same in both modes.
    count_ += n;
    if (!out_) return nullptr;
    // The buffer starts at the file's first byte, so its old size is also the file offset for the
    // junk. The returned pointer holds only until the next Add, as the resize may move the buffer.
    const size_t old = out_->size();
    out_->resize(old + static_cast<size_t>(n * kRecordBytes));
    FillJunk(out_->data() + old, n * kRecordBytes, old);
    return out_->data() + old;
  }
  // `columns` blocked float64 / int32 arrays of n values each, contents ignored.
  void JunkReals(int64_t n, int64_t columns = 1) {
    // Each column starts on a new record: six columns of 5 values take 6 records, although the 30
    // values would fit in one.
    Add(columns * RecordsFor(n, kRealsPerRecord));
  }
  void JunkInts(int64_t n, int64_t columns = 1) {
    Add(columns * RecordsFor(n, kWordsPerRecord));
  }
  void Reals(const std::vector<double>& values) {
    // The rest of the last record keeps its junk, and an empty vector adds no record.
    unsigned char* p = Add(RecordsFor(static_cast<int64_t>(values.size()), kRealsPerRecord));
    if (p)
      for (size_t i = 0; i < values.size(); ++i) PutDouble(p + 8 * i, values[i]);
  }
  void Ints(const std::vector<int32_t>& values) {
    unsigned char* p = Add(RecordsFor(static_cast<int64_t>(values.size()), kWordsPerRecord));
    if (p)
      for (size_t i = 0; i < values.size(); ++i) PutInt(p + 4 * i, values[i]);
  }

 private:
  std::vector<unsigned char>* out_;
  int64_t count_ = 0;
};

std::vector<double> Widths(const std::vector<double>& given, int32_t count, double fallback) {
  std::vector<double> w(static_cast<size_t>(NonNegative(count)), fallback);
  for (size_t i = 0; i < w.size() && i < given.size(); ++i) w[i] = given[i];
  return w;
}

std::vector<int32_t> Flags(const RestartParams& s, int64_t cellTotal) {
  std::vector<int32_t> flags = s.flags;
  // Missing flags are filled from the default box at the same cell index. A cell total larger than
  // the box gets 1 for the cells beyond it.
  if (static_cast<int64_t>(flags.size()) < cellTotal) {
    const std::vector<int32_t> box = DefaultFlags(s.cellsX, s.cellsY, s.cellsZ);
    for (size_t c = flags.size(); static_cast<int64_t>(c) < cellTotal; ++c)
      flags.push_back(c < box.size() ? box[c] : 1);
  }
  flags.resize(static_cast<size_t>(NonNegative(cellTotal)));
  return flags;
}

// Lays out (and, with a buffer, writes) a restart file up to the end of the
// header, followed by the trailing junk records.
RestartLayoutInfo Walk(const RestartParams& s, std::vector<unsigned char>* out) {
  // The order of the Add calls below is the file format, so moving one shifts each record after
  // it. When only counting, Add returns nullptr, which is why direct writes into a record stand
  // under a test of the pointer.
  const Header h = Resolve(s);
  const Version& v = h.v;
  const int64_t n = h.phases;
  RestartLayoutInfo info;
  info.layout = h.layout;
  info.version = VersionOf(s.versionText);
  Records r(out);

  // Record 1: version text; record 2 the run's name (60 characters, blank
  // padded) where one is given, junk otherwise; record 3 is ignored.
  if (unsigned char* p = r.Add(1)) {
    std::memset(p, s.blankPadded ? ' ' : 0, kRecordBytes);
    std::memcpy(p, s.versionText.data(), std::min<size_t>(s.versionText.size(), kRecordBytes));
  }
  if (unsigned char* p = r.Add(1); p != nullptr && !s.runName.empty()) {
    std::memset(p, ' ', 60);
    std::memcpy(p, s.runName.data(), std::min<size_t>(s.runName.size(), 60));
  }
  r.Add(1);

  // Dimension record: integers 10, 11, 12, 14, 15 and the table counts the layout
  // carries; everything else (other integers, the reals, the filler) is junk.
  info.dimensionRecord = r.Count();
  if (unsigned char* p = r.Add(1)) {
    // `word` counts from 1, so integer 10 lands at byte 36.
    auto put = [p](int word, int32_t value) { PutInt(p + 4 * (word - 1), value); };
    put(10, s.cellsX);
    put(11, s.cellsY);
    put(12, s.cellsZ);
    put(14, static_cast<int32_t>(h.cellTotal));
    // The counts are stored as the caller gave them, negative ones included, while the walk goes
    // on with the clamped values in `h`.
    put(15, s.solidsPhaseCount);
    if (h.layout >= 2) put(16, s.tableACount), put(17, s.tableBCount);
    if (h.layout >= 4) put(18, s.constantCount);
    if (h.layout >= 5) put(19, s.tableCCount);
    if (h.layout >= 3) {
      // The radius stands 8 bytes after the last integer, so its place moves with the number of
      // integers: byte 76 for layout 3, 80 for layout 4 and 84 from layout 5 on.
      const int integers = h.layout == 3 ? 17 : h.layout == 4 ? 18 : 19;
      PutDouble(p + 4 * integers + 8, s.innerRadius);
    }
  }

  // Constants and species counts.
  if (v.Above("1.04")) {
    r.JunkReals(h.constants);
    r.Add(h.constants);
    info.speciesRecord = r.Count();
    // From 1.12 on the counts get exactly one record, and those past the 128th are not stored.
    // Before that they take as many records as they need: 201 counts make two records there and
    // one here.
    if (v.AtLeast("1.12")) {
      if (unsigned char* p = r.Add(1)) {
        const size_t count = std::min<size_t>(h.species.size(), kWordsPerRecord);
        for (size_t i = 0; i < count; ++i) PutInt(p + 4 * i, h.species[i]);
      }
    } else {
      r.Ints(h.species);
    }
  }

  // Cell widths.
  info.widthsRecord[0] = r.Count();
  // The three fallback widths differ, so a width taken from the wrong axis shows in its value.
  r.Reals(Widths(s.widthsX, s.cellsX, 1.0));
  info.widthsRecord[1] = r.Count();
  r.Reals(Widths(s.widthsY, s.cellsY, 0.5));
  info.widthsRecord[2] = r.Count();
  r.Reals(Widths(s.widthsZ, s.cellsZ, 0.25));

  // Text record: 120 bytes of names, the units, the run type, the
  // coordinate text, filler.
  info.textRecord = r.Count();
  if (unsigned char* p = r.Add(1)) {
    const uint64_t offset = static_cast<uint64_t>(info.textRecord * kRecordBytes);
    // The 152 bytes cover the names, the units and the coordinate text; bytes from 168 on keep the
    // binary junk from Add. Empty units stay text junk, whereas an empty coordinate text becomes
    // blanks.
    FillTextJunk(p, 152, offset);
    if (!s.unitsText.empty()) {
      std::memset(p + 120, ' ', 16);
      std::memcpy(p + 120, s.unitsText.data(), std::min<size_t>(s.unitsText.size(), 16));
    }
    std::memset(p + 152, ' ', 16);
    std::memcpy(p + 152, s.coordinateText.data(), std::min<size_t>(s.coordinateText.size(), 16));
  }

  // Molecular weights: gas array, one record per solids phase.
  if (v.AtLeast("1.04")) {
    r.JunkReals(h.SpeciesOf(0));
    r.Add(n);
  }
  r.Add(1);

  // Table A.
  const int64_t a = h.tableA;
  r.JunkReals(a, 6);
  r.JunkInts(a, 6);
  r.JunkReals(a, 3);
  // Below 1.15 there are two more columns here; from 1.15 on there is one more in each phase's
  // group below.
  if (v.Below("1.15")) r.JunkReals(a, 2);
  if (v.AtLeast("1.04")) r.JunkReals(a, h.SpeciesOf(0));
  r.JunkReals(a, 3);
  for (int64_t p = 1; p <= n; ++p) {
    r.JunkReals(a, 4);
    if (v.AtLeast("1.15")) r.JunkReals(a, 1);
    if (v.AtLeast("1.04")) r.JunkReals(a, h.SpeciesOf(p));
  }

  // Table B.
  const int64_t b = h.tableB;
  r.JunkReals(b, 6);
  r.JunkInts(b, 6);
  r.JunkReals(b, 3);
  if (v.Below("1.15")) r.JunkReals(b, 2);
  if (v.AtLeast("1.04")) r.JunkReals(b, h.SpeciesOf(0));
  r.JunkReals(b, 7);
  for (int64_t p = 1; p <= n; ++p) {
    r.JunkReals(b, 3);
    if (v.AtLeast("1.04")) {
      r.JunkReals(b, 1);
      if (v.AtLeast("1.15")) r.JunkReals(b, 1);
      r.JunkReals(b, h.SpeciesOf(p));
    }
    r.JunkReals(b, 2);
  }
  // This one is chosen by the exact text: "RES = 01.00" has 10 records although its table B size
  // is 5, and other versions have one record per entry.
  r.Add(h.trimmed == "RES = 01.00" ? 10 : b);

  // Cell flags.
  info.flagsRecord = r.Count();
  info.flagsRecordCount = RecordsFor(h.cellTotal, kWordsPerRecord);
  // Both branches add the same number of records, but counting avoids building an array of the
  // size of the mesh.
  if (r.Writing())
    r.Ints(Flags(s, h.cellTotal));
  else
    r.JunkInts(h.cellTotal);

  // Table C.
  if (v.AtLeast("1.04")) {
    const int64_t c = h.tableC;
    r.JunkReals(c, 6);
    r.JunkInts(c, 6);
    r.JunkReals(c, 2);
    if (v.AtLeast("1.07")) r.JunkReals(c, n);
    r.Add(c);
  }
  if (v.AtLeast("1.08")) r.Add(1);

  if (v.AtLeast("1.09")) {
    r.Add(1);
    // Before 1.5 there are always 9 of these records. From 1.5 on their number is stored in the
    // record just before them, as given, and a negative one adds none.
    int64_t extra = 9;
    if (v.AtLeast("1.5")) {
      info.extraCountRecord = r.Count();
      if (unsigned char* p = r.Add(1)) PutInt(p, s.extraRecordCount);
      extra = NonNegative(s.extraRecordCount);
    }
    r.Add(extra);
    r.Add(n + 1);
    r.JunkReals(5, 7);
    r.Add(5);
    r.JunkReals(a, 2);
    r.Add(a);
    r.JunkReals(b, 6);
  }
  // Versions compare as decimal numbers, so 1.1 means 1.10: it comes after 1.09 and before 1.11,
  // and 1.2 comes after 1.15. The tests are cumulative, each later version keeping the blocks of
  // the earlier ones.
  if (v.AtLeast("1.1")) r.Add(1);
  if (v.AtLeast("1.11")) r.Add(1);
  if (v.AtLeast("1.12")) {
    r.Add(2);
    r.JunkReals(b, 4 + 4 * n);
  }
  if (v.AtLeast("1.13")) r.Add(1);
  if (v.AtLeast("1.14")) r.Add(1);
  if (v.AtLeast("1.15")) {
    r.Add(1);
    r.JunkReals(a, 2 + 2 * n);
  }
  if (v.AtLeast("1.2")) r.Add(1);

  if (v.AtLeast("1.3")) {
    info.scalarRecord = r.Count();
    if (unsigned char* p = r.Add(1)) {
      PutInt(p, s.scalarCount);
      // The length at byte 12, not the scalar count at byte 0, sets the size of the integer array
      // that follows.
      PutInt(p + 12, s.scalarArrayLength);
    }
    r.JunkInts(s.scalarArrayLength);
  }
  if (v.AtLeast("1.5")) {
    info.reactionRecord = r.Count();
    if (unsigned char* p = r.Add(1)) PutInt(p, s.reactionRateCount);
  }
  if (v.AtLeast("1.5999")) {
    info.turbulenceRecord = r.Count();
    if (unsigned char* p = r.Add(1)) PutInt(p, s.turbulence);
  }

  // Taken before the trailing junk is added, so the difference to totalRecords is the number of
  // trailing records.
  info.endOfWalkRecord = r.Count();
  r.Add(s.trailingRecords);
  info.totalRecords = r.Count();
  return info;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// "cannot write PATH: the system's reason".
std::runtime_error Failed(const char* what, const std::string& path) {
  // A failed call may leave errno at the 0 its caller set; EIO then keeps the message from
  // reporting success.
  const int error = errno != 0 ? errno : EIO;
  return std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}

File OpenForWriting(const std::string& path) {
  errno = 0;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) throw Failed("cannot create", path);
  return f;
}

void WriteAll(std::FILE* f, const unsigned char* data, int64_t n, const std::string& path) {
  errno = 0;
  if (n > 0 && std::fwrite(data, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) throw Failed("cannot write", path);
}

void Close(File f, const std::string& path) {
  errno = 0;
  // release() gives up ownership first, or FileCloser would close the file a second time. Buffered
  // data may reach the disk only in fclose, so its result has to be checked as well.
  if (std::fclose(f.release()) != 0) throw Failed("cannot write", path);
}

}  // namespace

int64_t RecordsFor(int64_t n, int64_t perRecord) {
  // Rounds up: 128 values at 128 per record need 1 record, and 129 need 2.
  return n <= 0 ? 0 : (n + perRecord - 1) / perRecord;
}

float VersionOf(const std::string& versionText) {
  const std::string text = versionText.substr(0, versionText.find('\0'));
  std::istringstream words(text);
  std::string word;
  for (int i = 0; i < 3; ++i)
    if (!(words >> word)) return 0.0f;
  float v = 0.0f;
  // Reads the number at the start of the third word and ignores what follows it. The float is only
  // reported in the layout info; Walk decides by the exact decimal in Version.
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  return ec == std::errc() ? v : 0.0f;
}

unsigned char JunkByte(uint64_t offset) {
  // Only the low five bits vary, so junk lies between 0xA0 and 0xBF and is never zero. A record is
  // a multiple of 32 bytes, so without the shifted term each record would hold the same junk.
  return static_cast<unsigned char>(0xA5 ^ ((offset + (offset >> 9)) & 0x1F));
}

RestartLayoutInfo RestartLayout(const RestartParams& params) { return Walk(params, nullptr); }

std::vector<unsigned char> RestartBytes(const RestartParams& params, RestartLayoutInfo* info) {
  std::vector<unsigned char> bytes;
  const RestartLayoutInfo layout = Walk(params, &bytes);
  if (info) *info = layout;
  return bytes;
}

void WriteRestart(const std::string& path, const RestartParams& params, RestartLayoutInfo* info) {
  // The bytes are complete before the file is opened, so a failure while building them leaves an
  // existing file as it was.
  const std::vector<unsigned char> bytes = RestartBytes(params, info);
  File f = OpenForWriting(path);
  WriteAll(f.get(), bytes.data(), static_cast<int64_t>(bytes.size()), path);
  Close(std::move(f), path);
}

std::vector<int32_t> DefaultFlags(int32_t cellsX, int32_t cellsY, int32_t cellsZ) {
  const int64_t nx = NonNegative(cellsX), ny = NonNegative(cellsY), nz = NonNegative(cellsZ);
  const bool threeD = nz > 1;
  std::vector<int32_t> flags(static_cast<size_t>(nx * ny * nz));
  size_t c = 0;
  for (int64_t k = 0; k < nz; ++k)
    for (int64_t j = 0; j < ny; ++j)
      for (int64_t i = 0; i < nx; ++i) {
        int32_t f = 1;
        // The order of the tests decides the corners: the x edges and z ends win over the y edges.
        // For 4 x 3 x 1 cells the rows are 100 20 20 100, then 100 1 1 100, then 100 11 11 100. A
        // single z layer has no z ends, or it would be 100 throughout.
        if (i == 0 || i == nx - 1 || (threeD && (k == 0 || k == nz - 1)))
          f = 100;
        else if (j == 0)
          f = 20;
        else if (j == ny - 1)
          f = 11;
        flags[c++] = f;
      }
  return flags;
}

int32_t ScalarsInFile(const RestartParams& params, int fileNumber) {
  const Header h = Resolve(params);
  const int64_t n = h.phases;
  int64_t count = 0;
  switch (fileNumber) {
    case 1: count = 1; break;
    case 2: count = 2; break;
    case 3: count = 3; break;
    case 4: count = 3 * n; break;
    case 5: count = n; break;
    // Exactly 1.15 still has 3, whatever the number of phases.
    case 6: count = h.v.Above("1.15") ? n + 1 : 3; break;
    case 7:
      for (int64_t p = 0; p <= n; ++p) count += h.SpeciesOf(p);
      break;
    case 8: count = n; break;
    case 9: count = h.scalars; break;
    case 10: count = h.reactionRates; break;
    case 11: count = h.turbulence ? 2 : 0; break;
    default: throw std::invalid_argument("result file number out of 1..11");
  }
  return static_cast<int32_t>(count);
}

float DefaultValue(int fileNumber, int scalarIndex, int timeRecord, int cell) {
  // The value tells where it belongs: file 3, scalar 2, time 5, cell 512 gives 3205.5. Below 16384
  // a float holds steps of 1/1024 exactly, so neighbouring cells stay distinct.
  return static_cast<float>(1000.0 * fileNumber + 100.0 * scalarIndex + timeRecord + cell / 1024.0);
}

char SpxLetter(int fileNumber) {
  if (fileNumber >= 1 && fileNumber <= 9) return static_cast<char>('0' + fileNumber);
  if (fileNumber == 10) return 'A';
  if (fileNumber == 11) return 'B';
  throw std::invalid_argument("result file number out of 1..11");
}

std::string SpxPath(const std::string& restartPath, int fileNumber) {
  // Like the reader: the last four characters go, however many there are.
  const std::string stem = restartPath.substr(0, restartPath.size() >= 4 ? restartPath.size() - 4 : 0);
  // "out/run.RES" with file 10 gives "out/run.SPA".
  return stem + ".SP" + SpxLetter(fileNumber);
}

SpxParams SpxParamsFor(const RestartParams& restart, int fileNumber, std::vector<float> times) {
  const Header h = Resolve(restart);
  SpxParams params;
  params.fileNumber = fileNumber;
  // Throws for a file number outside 1 to 11, before anything is written.
  params.scalars = ScalarsInFile(restart, fileNumber);
  params.cellTotal = static_cast<int32_t>(NonNegative(h.cellTotal));
  params.recordsPerVariable = static_cast<int32_t>(RecordsFor(h.cellTotal, kWordsPerRecord));
  params.times = std::move(times);
  return params;
}

void WriteSpx(const std::string& path, const SpxParams& s) {
  // A negative recordsPerVariable asks for the size that fits the cells. A given one is used as it
  // is, and `cells` is cut below so that the values stay inside the array.
  const int64_t perArray = s.recordsPerVariable >= 0
                               ? int64_t{s.recordsPerVariable}
                               : RecordsFor(s.cellTotal, kWordsPerRecord);
  const int64_t arrays = NonNegative(s.scalars);
  // One record for the time and step, then the arrays: 3 arrays of 8 records make 25.
  const int64_t perTime = arrays * perArray + 1;
  const int64_t timeRecords = static_cast<int64_t>(s.times.size());
  const int64_t cells = std::min(NonNegative(s.cellTotal), perArray * kWordsPerRecord);

  File f = OpenForWriting(path);
  // Bytes emitted so far. The junk pattern and the truncation at the end rely on it, so all output
  // has to go through `emit`.
  uint64_t offset = 0;
  std::vector<unsigned char> rec(kRecordBytes);
  auto emit = [&](const unsigned char* data, int64_t n) {
    WriteAll(f.get(), data, n, path);
    offset += static_cast<uint64_t>(n);
  };
  // The record buffer is shared, so a junk record must be filled in and emitted before the next
  // one is asked for.
  auto junkRecord = [&] {
    FillJunk(rec.data(), kRecordBytes, offset);
    return rec.data();
  };

  std::memset(rec.data(), ' ', kRecordBytes);
  const std::string version = std::string("SP") + SpxLetter(s.fileNumber) + " = 02.00";
  std::memcpy(rec.data(), version.data(), version.size());
  emit(rec.data(), kRecordBytes);
  emit(junkRecord(), kRecordBytes);

  unsigned char* p = junkRecord();
  // Three header records and the data come before the record numbered here, counting from 1: 2
  // times of 25 records give 4 + 50 = 54, just past the last of 53. INT32_MIN means that no
  // override is set.
  PutInt(p, s.overrideA != INT32_MIN ? s.overrideA : static_cast<int32_t>(4 + timeRecords * perTime));
  PutInt(p + 4, s.overrideB != INT32_MIN ? s.overrideB : static_cast<int32_t>(perTime));
  emit(p, kRecordBytes);

  std::vector<unsigned char> array(static_cast<size_t>(perArray * kRecordBytes));
  for (int64_t t = 0; t < timeRecords; ++t) {
    p = junkRecord();
    PutFloat(p, s.times[static_cast<size_t>(t)]);
    PutInt(p + 4, static_cast<size_t>(t) < s.steps.size() ? s.steps[static_cast<size_t>(t)]
                                                           : static_cast<int32_t>(10 * t));
    emit(p, kRecordBytes);
    for (int64_t a = 0; a < arrays; ++a) {
      unsigned char* out = array.data();
      const int ai = static_cast<int>(a), ti = static_cast<int>(t);
      if (s.value) {
        for (int64_t c = 0; c < cells; ++c) PutFloat(out + 4 * c, s.value(ai, ti, static_cast<int>(c)));
      } else {
        // Must give the same numbers as DefaultValue; only the part common to the array is taken
        // out of the loop.
        const double base = 1000.0 * s.fileNumber + 100.0 * ai + ti;
        for (int64_t c = 0; c < cells; ++c)
          PutFloat(out + 4 * c, static_cast<float>(base + static_cast<double>(c) / 1024.0));
      }
      // `offset` still points at the start of this array, as the array is emitted only afterwards;
      // hence the added bytes of the cells.
      FillJunk(out + 4 * cells, static_cast<int64_t>(array.size()) - 4 * cells,
               offset + static_cast<uint64_t>(4 * cells));
      emit(out, static_cast<int64_t>(array.size()));
    }
  }
  for (int32_t i = 0; i < s.trailingRecords; ++i) emit(junkRecord(), kRecordBytes);
  Close(std::move(f), path);

  // Done after Close, when the buffered bytes are in the file. A negative size or one not below
  // the written length leaves the file whole.
  if (s.truncateToBytes >= 0 && static_cast<uint64_t>(s.truncateToBytes) < offset)
    std::filesystem::resize_file(path, static_cast<uintmax_t>(s.truncateToBytes));
}

void AppendSpx(const std::string& path, const SpxParams& s, int64_t stopAtBytes) {
  // `s` describes the file after growing, including the times already there. It is written in full
  // to a side file, and the part beyond the present size is appended; existing data is not
  // compared.
  const std::string whole = path + ".grown";
  WriteSpx(whole, s);
  std::vector<unsigned char> bytes;
  {
    // The inner block closes the side file before it is removed.
    File in(std::fopen(whole.c_str(), "rb"));
    if (!in) throw std::runtime_error("cannot read " + whole);
    unsigned char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  }
  std::remove(whole.c_str());
  File f(std::fopen(path.c_str(), "r+b"));
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) throw std::runtime_error("cannot open " + path);
  const int64_t size = std::ftell(f.get());
  const int64_t end = stopAtBytes >= 0 ? std::min<int64_t>(stopAtBytes, static_cast<int64_t>(bytes.size()))
                                       : static_cast<int64_t>(bytes.size());
  // The three header records must be there already, and the file can only grow: a stop before its
  // present end is an error.
  if (size < 3 * kRecordBytes || size > end) throw std::runtime_error("cannot grow " + path + " to that size");
  WriteAll(f.get(), bytes.data() + size, end - size, path);
  // The third record is replaced last, after the new data is written. Its numbers are those for
  // all the times in `s`, even when stopAtBytes ended the data earlier.
  if (std::fseek(f.get(), 2 * kRecordBytes, SEEK_SET) != 0) throw std::runtime_error("cannot write " + path);
  WriteAll(f.get(), bytes.data() + 2 * kRecordBytes, kRecordBytes, path);
}

std::string WriteRun(const std::string& basePath, const RunParams& run) {
  const std::string restartPath = basePath + ".RES";
  WriteRestart(restartPath, run.restart);
  for (int file : run.files) {
    const auto own = run.timesPerFile.find(file);
    // A file with its own entry in timesPerFile uses those times in place of the common ones, so
    // result files of one run can differ in length.
    SpxParams params = SpxParamsFor(run.restart, file, own != run.timesPerFile.end() ? own->second : run.times);
    if (run.value) {
      const auto& value = run.value;
      // `value` is held by reference, which works because `params` is gone before `run` is; `file`
      // is copied to fix the first argument.
      params.value = [&value, file](int a, int t, int c) { return value(file, a, t, c); };
    }
    WriteSpx(SpxPath(restartPath, file), params);
  }
  return restartPath;
}

}  // namespace mfix::samples
