/*
 * Answers the requests of `mfixdb serve`: the token is checked, the path chooses an endpoint, and
 * the endpoint gives a page file, a PNG of a slice or JSON worked out from a run. An endpoint
 * names the parameters it takes, gets the run's opening from RunOf and holds that shared opening
 * until it returns, so the follower thread may put a newer one in its place meanwhile. Slices,
 * pictures and JSON texts are kept in three caches shared by the server's threads; their keys
 * carry the run's index and generation, so an answer made from an older opening is not given for a
 * newer one. Bad input is thrown as a Failure from any depth and becomes a status in Answer.
 */
#include "site.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <vtkDataArray.h>
#include <vtkPoints.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "bed_signals.h"
#include "locate.h"
#include "page.h"
#include "selection.h"
#include "series.h"
#include "slice_drawing.h"
#include "stats_rows.h"

namespace mfixdb::serve {

namespace {

using json = nlohmann::ordered_json;

// The largest picture the page is drawn: it is for a screen.
constexpr int kMaxWidth = 2000, kMaxHeight = 2000;
// The first counts every parameter of a query, the token included; the second is how many
// variables one series request may name. Past either limit the request is answered 400.
constexpr size_t kMaxParameters = 32, kMaxSeriesVariables = 4;

// JSON has no NaN or infinity: such a value goes out as null and so keeps its place in its column.
json Number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Seventeen significant digits read back as the same double, which both the headers and the cache
// keys rely on: 0.1 becomes 0.10000000000000001. The longest such text has 24 characters, within
// the 40 here.
std::string Text(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The failure of a request that is itself wrong: Answer turns kBadUsage into a 400 with this line,
// and a Failure of any other status into a 500.
Failure Bad(const std::string& line) { return Failure(kBadUsage, line); }

// A place among the answers that read much at once, held while it lives.
class Permit {
 public:
  // Waits up to 30 seconds for a place. The constructor does not throw when none comes free, so
  // the caller must ask held() before it starts the work.
  explicit Permit(std::counting_semaphore<8>& places)
      : places_(places), held_(places.try_acquire_for(std::chrono::seconds(30))) {}
  // Gives back only a place that was taken; releasing after a failed wait would add a place that
  // never existed.
  ~Permit() {
    if (held_) places_.release();
  }
  // A copy would release the same place a second time.
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  bool held() const { return held_; }

 private:
  // Only a reference: the semaphore must outlive the permit. Here it is a member of Site and the
  // permit a local of one request.
  std::counting_semaphore<8>& places_;
  bool held_;
};

HttpResponse JsonResponse(const std::string& body) {
  HttpResponse r;
  r.contentType = "application/json";
  r.body = body;
  return r;
}

// The digit's value, or -1 for any other character, which Decoded reports as a broken escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XY and + decoded; throws on a broken escape or a control character.
std::string Decoded(std::string_view text) {
  // One pass, each escape decoded once: "%2B" gives 2 * 16 + 11 = 43, a plus sign, and "%2541"
  // gives the text "%41", not "A".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text. The second is read only when the first was valid,
      // which already implies the bound was checked.
      const int a = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int b = a >= 0 ? HexDigit(text[i + 2]) : -1;
      if (a < 0 || b < 0) throw Bad("a broken %-escape in the query");
      c = static_cast<char>(a * 16 + b);
      i += 2;
    }
    // Tested after decoding, so "%0A" is refused like a raw line feed. The cast matters where char
    // is signed: bytes from 0x80 up, as in UTF-8 names, would otherwise count as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw Bad("a control character in the query");
    out += c;
  }
  return out;
}

// The whole text as a number, or nothing. "12px" fails because the end is not reached, a value too
// large for T because of the error code, and "inf" or "nan", which from_chars accepts for a
// floating-point type, because of the finite test. A leading space or plus sign is refused too.
template <typename T>
std::optional<T> Parsed(const std::string& text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// The parameters of a request's query, decoded; each endpoint names those it
// takes, and any other is refused.
class Site::Query {
 public:
  // Splits at each "&" and decodes name and value after the split, so an escaped "&" or "=" stays
  // part of its text. Empty items are skipped ("a=1&&b=2" has two parameters), and an item without
  // "=" has an empty value.
  explicit Query(std::string_view text) {
    while (!text.empty()) {
      const size_t amp = text.find('&');
      const std::string_view item = text.substr(0, amp);
      text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
      if (item.empty()) continue;
      if (items_.size() == kMaxParameters) throw Bad("more than " + std::to_string(kMaxParameters) + " parameters");
      const size_t eq = item.find('=');
      items_.emplace_back(Decoded(item.substr(0, eq)),
                          eq == std::string_view::npos ? "" : Decoded(item.substr(eq + 1)));
    }
  }
  // Called first by the endpoints, so a misspelt parameter is refused rather than silently
  // replaced by its default. The token passes everywhere, as Answer has already dealt with it.
  void Allow(std::initializer_list<std::string_view> names) const {
    for (const auto& [name, value] : items_)
      if (name != "token" && std::find(names.begin(), names.end(), name) == names.end())
        throw Bad("no parameter " + Printable(name) + " here");
  }
  // Nothing when the parameter is absent, but an empty string when it is there without a value.
  // Given twice it is refused, since either value might be the one meant.
  std::optional<std::string> One(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [n, value] : items_)
      if (n == name) {
        if (found) throw Bad("give " + std::string(name) + " once");
        found = value;
      }
    return found;
  }
  // For a parameter that may be repeated: its values in the order they were sent.
  std::vector<std::string> All(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& [n, value] : items_)
      if (n == name) found.push_back(value);
    return found;
  }
  // A number from lo to hi, both included. The fallback serves only an absent parameter and is not
  // checked against the range; with std::nullopt the parameter is required. An empty value, as in
  // "time=", is refused and does not fall back.
  template <typename T>
  T Get(std::string_view name, T lo, T hi, std::optional<T> fallback) const {
    const auto text = One(name);
    if (!text) {
      if (fallback) return *fallback;
      throw Bad("give " + std::string(name));
    }
    const auto value = Parsed<T>(*text);
    if (!value || *value < lo || *value > hi) {
      if constexpr (std::is_integral_v<T>)
        throw Bad(std::string(name) + " " + Printable(*text) + ": give " + std::to_string(lo) + " to " +
                  std::to_string(hi));
      else
        throw Bad(std::string(name) + " " + Printable(*text) + ": give a number");
    }
    return *value;
  }
  // The fallback is for an absent parameter only: "colormap=" gives the empty string, not the
  // default map.
  std::string Text(std::string_view name, const std::string& fallback = "") const {
    return One(name).value_or(fallback);
  }
  // A value as one short line of printable text, for messages.
  static std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 40)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return "\"" + out + (text.size() > 40 ? "...\"" : "\"");
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Sixteen random bytes as 32 hex digits. Being hex, the token needs no escaping in the URL or the
// cookie, and Answer can compare it undecoded.
std::string NewToken() {
  unsigned char bits[16];
  size_t have = 0;
  while (have < sizeof bits) {
    // May give fewer bytes than asked or be interrupted by a signal, so the loop goes on from what
    // it has; any other error leaves the rest to /dev/urandom.
    const ssize_t got = getrandom(bits + have, sizeof bits - have, 0);
    if (got > 0) {
      have += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (have < sizeof bits) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // Starts over: all sixteen bytes are read from the device, and those getrandom gave are
    // overwritten.
    have = 0;
    while (fd >= 0 && have < sizeof bits) {
      const ssize_t got = ::read(fd, bits + have, sizeof bits - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    if (fd >= 0) ::close(fd);
  }
  // No token, no server: a partly filled buffer is never turned into one.
  if (have < sizeof bits) throw Failure(kBadInput, "mfixdb serve: the system gives no random numbers for a token");
  std::string token;
  static const char kHex[] = "0123456789abcdef";
  // High half first: the byte 0xA7 becomes "a7".
  for (unsigned char b : bits) token += kHex[b >> 4], token += kHex[b & 15];
  return token;
}

// Goes through every character even after a difference, so the time spent in the loop does not
// tell how many leading characters were right. Only the length is given away early.
bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// One slicing mutex for each run. Members are initialised in the order the class declares them, so
// runs_ must be declared before slicing_, which takes its size from it. The caches hold at most 16
// slices in 256 MiB, 256 pictures in 64 MiB and 256 JSON texts in 16 MiB.
Site::Site(std::vector<std::unique_ptr<ServedRun>> runs, SiteOptions options)
    : runs_(std::move(runs)),
      options_(std::move(options)),
      slicing_(runs_.size()),
      slices_(16, size_t{256} << 20),
      pictures_(256, size_t{64} << 20),
      answers_(256, size_t{16} << 20) {}

// Stops the follower before any member is destroyed, for its loop reads runs_. A refresh under way
// is finished first, so this may wait for the opening of a run.
Site::~Site() {
  if (follower_.joinable()) {
    follower_.request_stop();
    follower_.join();
  }
}

// To be called once, after the Site is in its final place: the thread keeps `this`. Without the
// follow option no thread is started.
void Site::StartFollowing() {
  if (!options_.follow) return;
  follower_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      {
        std::unique_lock<std::mutex> lock(m);
        // A sleep of one second that a stop request cuts short. The predicate is always false and
        // nobody notifies; the mutex is there only because the wait needs one. It takes
        // condition_variable_any, as the plain condition_variable has no wait with a stop token.
        wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
      }
      if (stop.stop_requested()) break;
      for (const auto& run : runs_) {
        if (stop.stop_requested()) break;
        // True only when a new opening is now served; a run not yet asked for, or one whose files
        // are unchanged, prints nothing.
        if (run->Refresh()) {
          const auto open = run->Current();
          std::fprintf(stderr, "mfixdb serve: %s: %d time states\n", run->path().c_str(), open ? open->states : 0);
        }
      }
    }
  });
}

// Called on several of the server's threads at once, so it keeps its own state in locals. The
// order is token, method, path, then the query's parameters, and every answer, refusals included,
// gets the headers at the end.
HttpResponse Site::Answer(const HttpRequest& request) {
  const std::string_view target = request.target;
  const size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view queryText =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // The token first: without it nothing else is looked at.
  bool byQuery = false, allowed = false;
  {
    // token= anywhere in the query, undecoded: the token is hex.
    std::string_view rest = queryText;
    while (!rest.empty()) {
      const size_t amp = rest.find('&');
      const std::string_view item = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      // A wrong token in the query does not refuse the request by itself: the cookie may still
      // carry the right one.
      if (item.substr(0, 6) == "token=" && SameToken(item.substr(6), options_.token)) byQuery = allowed = true;
    }
    std::string_view cookies = request.cookie;
    // The Cookie header is a list such as "a=1; mfixdb-8050=TOKEN": split at ";", the spaces
    // before each name dropped. Skipped when the query already had the token.
    while (!allowed && !cookies.empty()) {
      const size_t semi = cookies.find(';');
      std::string_view item = cookies.substr(0, semi);
      cookies = semi == std::string_view::npos ? std::string_view() : cookies.substr(semi + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      const size_t eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == options_.cookieName &&
          SameToken(item.substr(eq + 1), options_.token))
        allowed = true;
    }
  }
  HttpResponse answer;
  if (!allowed) {
    answer = TextResponse(403, "forbidden: open the URL mfixdb serve printed, with its token");
  } else if (request.method != "GET") {
    answer = TextResponse(405, "only GET is answered here");
    answer.headers.emplace_back("Allow", "GET");
  } else if (path.empty() || path.front() != '/') {
    answer = TextResponse(400, "the request names no path");
  } else {
    try {
      // Inside the try, because the constructor itself throws on a broken escape or too many
      // parameters.
      const Query query(queryText);
      answer = Route(path, query);
    } catch (const Failure& f) {
      answer = TextResponse(f.status() == kBadUsage ? 400 : 500, f.what());
    } catch (const std::exception& e) {
      answer = TextResponse(500, std::string("mfixdb serve: ") + e.what());
    }
    // The page is opened once with the token in its URL; from then on the cookie carries it, and
    // the page's own requests need not name it. The cookie's name includes the port (set in Serve)
    // because browsers do not keep cookies apart by port, and two servers on one host would
    // overwrite each other's.
    if (byQuery)
      answer.headers.emplace_back("Set-Cookie",
                                  options_.cookieName + "=" + options_.token + "; Path=/; HttpOnly; SameSite=Strict");
  }
  // Answers change while a run is followed, so the browser is to keep none. The referrer policy
  // keeps the page's URL, which may hold the token, from being passed on, and the content policy
  // lets the page load only what this server gives it, besides blob: images.
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Referrer-Policy", "no-referrer");
  answer.headers.emplace_back("Content-Security-Policy",
                              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
                              "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  return answer;
}

// Page files first, then the fixed paths. An unknown path is a 404 whatever its parameters; a
// known one with a parameter it does not take is a 400.
HttpResponse Site::Route(std::string_view path, const Query& query) {
  if (const PageFile* file = FindPageFile(path)) {
    query.Allow({});
    HttpResponse r;
    r.contentType = std::string(file->contentType);
    r.body = std::string(file->bytes);
    return r;
  }
  if (path == "/favicon.ico") {  // none: browsers ask
    HttpResponse none;
    none.status = 204;
    return none;
  }
  if (path == "/api/runs") return query.Allow({}), Runs();
  if (path == "/api/run") return RunFacts(query);
  if (path == "/api/slice") return SlicePicture(query);
  if (path == "/api/cell") return CellAt(query);
  if (path == "/api/series") return Series(query);
  if (path == "/api/stats") return Stats(query);
  if (path == "/api/bed") return BedSignals(query);
  return TextResponse(404, "nothing here: the page is at /");
}

// The opening for the request's "run", the first run by default; a run not yet opened is opened
// here, and its Failure passes through. With `states` a run without time states is refused, which
// callers need before they use states - 1 as the last valid index.
std::shared_ptr<const OpenRun> Site::RunOf(const Query& query, size_t& index, bool states) {
  index = query.Get<size_t>("run", 0, runs_.size() - 1, size_t{0});
  auto open = runs_[index]->Get();
  if (states && open->states < 1) throw Bad(open->run->path() + ": the run has no time states");
  return open;
}

// The slice for a plane as written in the request, cut on first use. The key is the text itself,
// so two spellings of one plane are cut and kept separately; the empty text is the default plane.
std::shared_ptr<const Slice> Site::SliceOf(size_t index, const OpenRun& open, const std::string& plane) {
  const std::string key = std::to_string(index) + "#" + std::to_string(open.generation) + "|" + plane;
  if (auto slice = slices_.Find(key)) return slice;
  // Requests that miss at the same moment queue here, and the second look finds what the first of
  // them made. Other planes of the same run wait too; other runs do not.
  const std::lock_guard<std::mutex> one(slicing_[index]);
  if (auto slice = slices_.Find(key)) return slice;  // made while this one waited
  auto slice = std::make_shared<const Slice>(MakeSlice(*open.run, plane.empty() ? SliceRequest{} : ParseSlice(plane)));
  // Counts the large arrays only, which is enough for the cache's limit. A slice above that limit
  // is still returned but not kept, so the next request cuts it again.
  size_t bytes =
      slice->scene.cells.hv.size() * sizeof(double) + slice->scene.cells.offsets.size() * 4 + slice->scene.kinds.size();
  for (const auto& cells : slice->cells) bytes += cells.size() * sizeof(vtkIdType);
  slices_.Put(key, slice, bytes);
  return slice;
}

// Opens nothing: a run not asked for yet has only its index and label, an opened one its
// generation and states as well, a failed one the line of its failure.
HttpResponse Site::Runs() {
  json runs = json::array();
  for (size_t i = 0; i < runs_.size(); ++i) {
    json r = {{"index", i}, {"label", runs_[i]->label()}};
    if (const auto open = runs_[i]->Current()) {
      r["generation"] = open->generation;
      r["states"] = open->states;
    } else if (const std::string problem = runs_[i]->Problem(); !problem.empty()) {
      r["problem"] = problem;
    }
    runs.push_back(r);
  }
  return JsonResponse(json{{"follow", options_.follow}, {"runs", runs}}.dump());
}

HttpResponse Site::RunFacts(const Query& query) {
  query.Allow({"run"});
  size_t index = 0;
  const auto open = RunOf(query, index);
  const Run& run = *open->run;
  json variables = json::array();
  for (const Variable& v : run.variables())
    variables.push_back({{"name", v.name}, {"vector", v.vector}, {"unit", run.UnitOf(v.name)}, {"species", v.species}});
  json blocks = json::array();
  for (const Block& b : run.blocks()) blocks.push_back({{"name", b.name}, {"cells", b.cells}});
  json times = json::array();
  // Times of the states served only. When following, this list can be shorter than timestep_count,
  // which counts what the run holds.
  for (int s = 0; s < open->states; ++s) times.push_back(Number(StateTime(run, s)));
  json out = {{"index", index},
              {"label", runs_[index]->label()},
              {"path", run.path()},
              {"generation", open->generation},
              {"states", open->states},
              {"timestep_count", run.timestepCount()},
              {"complete_states", run.completeStates()},
              {"times", times},
              {"variables", variables},
              {"blocks", blocks},
              {"units", run.Fact("Units")},
              {"info", open->info},
              {"follow", options_.follow}};
  if (!run.blocks().empty())
    if (vtkPoints* points = run.blocks().front().Points(); points != nullptr && points->GetNumberOfPoints() > 0) {
      // Least and greatest x, y and z of the first block's points; the field is left out when
      // there are none.
      double b[6];
      points->GetBounds(b);
      out["bounds"] = {{b[0], b[1]}, {b[2], b[3]}, {b[4], b[5]}};
    }
  // The plane a picture shows when none is asked for; none for a 2-D run.
  try {
    // The empty text is also the key SlicePicture uses when no slice is named, so the cut made
    // here serves that picture too. If it fails, only this part of the answer is replaced by the
    // problem's line.
    const auto slice = SliceOf(index, *open, "");
    out["planar"] = slice->plane.axis == 0;
    if (slice->plane.axis != 0)
      out["plane"] = {{"axis", std::string(1, slice->plane.axis)}, {"value", slice->plane.value}};
  } catch (const Failure& f) {
    out["slice_problem"] = f.what();
  }
  return JsonResponse(out.dump());
}

// Settles the options, finds the width that fits, and only then looks for a kept picture, since
// the key needs the final width. The cell values are read only when none is found.
HttpResponse Site::SlicePicture(const Query& query) {
  query.Allow({"run", "var", "component", "time", "slice", "colormap", "range", "width", "height"});
  size_t index = 0;
  const auto open = RunOf(query, index, true);
  const Run& run = *open->run;
  DrawingOptions o;
  o.variable = query.One("var").value_or("");
  if (o.variable.empty()) throw Bad("give var, a variable of the run");
  o.component = query.Text("component");
  o.colormap = query.Text("colormap", "viridis");
  o.range = query.Text("range");
  o.width = query.Get<int>("width", pictures::kMinimumWidth, kMaxWidth, 800);
  const int height = query.Get<int>("height", pictures::kMinimumWidth, kMaxHeight, kMaxHeight);
  // The last state when none is named. The index is resolved before it enters the key, so a
  // request without "time" and one naming the last state share a picture.
  const int state = query.Get<int>("time", 0, open->states - 1, open->states - 1);
  const std::string plane = query.Text("slice");
  const SliceDrawing drawing = CheckSliceDrawing(run, o, "", "");
  const auto slice = SliceOf(index, *open, plane);
  // The type of the window (its width, unless it is low), also where the
  // picture narrows to fit its height: a tall domain's picture is not
  // small print.
  const double unit = std::max(0.75, std::min(o.width / 800.0, height / 600.0));
  // The widest picture no higher than asked.
  int width = o.width;
  if (pictures::LayOutSlice(slice->scene, width, unit).height > height) {
    // `high` is always a width known to be too tall, and the loop ends when the two are
    // neighbours: from 400 and 800 it tries 600 first. The least width is taken without a test, so
    // the picture can still be higher than asked there; past kMaxHeight it is refused below.
    int fits = pictures::kMinimumWidth, high = width;  // by halves: the height grows with the width
    while (high - fits > 1) {
      const int middle = fits + (high - fits) / 2;
      (pictures::LayOutSlice(slice->scene, middle, unit).height <= height ? fits : high) = middle;
    }
    width = fits;
  }
  const pictures::SliceLayout layout = pictures::LayOutSlice(slice->scene, width, unit);
  if (layout.height > kMaxHeight)
    throw Bad("the picture would be " + std::to_string(layout.height) + " pixels high; ask for a lower one");

  // Everything the picture depends on. The height asked for is not in it, only the width and type
  // size it led to, so requests that differ in height alone may share a picture.
  const std::string key = std::to_string(index) + "#" + std::to_string(open->generation) + "|" + o.variable + "|" +
                          o.component + "|" + std::to_string(state) + "|" + plane + "|" + o.colormap + "|" + o.range +
                          "|" + std::to_string(width) + "|" + Text(unit);
  // No lock is held while drawing: two requests for the same new picture may both draw it, and the
  // later Put replaces the earlier.
  auto picture = pictures_.Find(key);
  if (!picture) {
    const std::vector<double> values = SliceValues(run, *slice, *drawing.variable, drawing.component, state);
    // Without a fixed range, the colours span the values shown, as render's do.
    ValueRanges shown;
    shown.Widen(values, slice->scene.kinds);
    SliceDrawing fitted = drawing;
    fitted.width = width;
    fitted.unit = unit;
    const std::pair<double, double> colours = ColourRange(fitted, shown);
    auto made = std::make_shared<Picture>();
    made->png = DrawSlicePicture(*slice, values, SliceStyleOf(run, *slice, fitted, state, colours), run.path());
    const pictures::SliceFrame& f = layout.frame;
    // Kept with the picture, so a cached one brings the same frame, range and plane as when it was
    // drawn.
    made->headers = {{"X-Slice-Frame",
                      Text(f.left) + " " + Text(f.top) + " " + Text(f.scale) + " " + Text(f.hMin) + " " + Text(f.vMax)},
                     {"X-Slice-Range", Text(colours.first) + " " + Text(colours.second)},
                     {"X-Slice-Plane",
                      slice->plane.axis == 0 ? "" : std::string(1, slice->plane.axis) + "=" + Text(slice->plane.value)},
                     // The axes' letters (the names also carry the unit: "x [m]").
                     {"X-Slice-Axes", slice->scene.hName.substr(0, slice->scene.hName.find(' ')) + " " +
                                          slice->scene.vName.substr(0, slice->scene.vName.find(' '))},
                     {"X-Slice-State", std::to_string(state)},
                     {"X-Slice-Unit", Text(unit)}};
    picture = made;
    // The 512 is a rough allowance for the headers beside the PNG's bytes.
    pictures_.Put(key, picture, made->png.size() + 512);
  }
  HttpResponse r;
  r.contentType = "image/png";
  r.body = picture->png;
  r.headers = picture->headers;
  return r;
}

// Tells which cell lies at a point of the slice and, when a variable is named, its value. States
// are not demanded at the start, as the cell's indices can be told without them; "time" is read
// only together with "var".
HttpResponse Site::CellAt(const Query& query) {
  query.Allow({"run", "slice", "h", "v", "var", "component", "time"});
  size_t index = 0;
  const auto open = RunOf(query, index);
  const Run& run = *open->run;
  const double inf = std::numeric_limits<double>::max();
  // Both are required. The limits admit every finite number, as Parsed has already refused
  // infinities.
  const double h = query.Get<double>("h", -inf, inf, std::nullopt), v = query.Get<double>("v", -inf, inf, std::nullopt);
  const auto slice = SliceOf(index, *open, query.Text("slice"));
  const std::optional<CellRef> hit = SliceCellAt(*slice, h, v);
  // A point outside every cell is an ordinary answer, not an error.
  if (!hit) return JsonResponse(json{{"cell", nullptr}}.dump());
  const Block& block = run.blocks()[hit->block];
  json cell = {{"block", block.name}};
  for (const char* name : {"I", "J", "K", "FLAG"}) {
    vtkDataArray* a = block.CellArray(name);
    // null when the block lacks the array or it is too short to hold this cell.
    cell[name] = a != nullptr && hit->cell < a->GetNumberOfTuples()
                     ? json(static_cast<long long>(a->GetComponent(hit->cell, 0)))
                     : json(nullptr);
  }
  // The point in the run's frame: the plane's two axes and its position.
  double position[3] = {0, 0, 0};
  // The axis letter gives the index: 'x' - 'x' = 0, 'y' 1, 'z' 2. With axes x and z, a plane at y
  // = 0.5 and h = 1, v = 2, the position is {1, 0.5, 2}. A planar run has no plane value, and its
  // third coordinate stays 0.
  position[slice->scene.hName[0] - 'x'] = h;
  position[slice->scene.vName[0] - 'x'] = v;
  if (slice->plane.axis != 0) position[slice->plane.axis - 'x'] = slice->plane.value;
  cell["position"] = {position[0], position[1], position[2]};
  if (const auto var = query.One("var")) {
    DrawingOptions o;
    o.variable = *var;
    o.component = query.Text("component");
    const SliceDrawing drawing = CheckSliceDrawing(run, o, "", "");
    if (open->states < 1) throw Bad(run.path() + ": the run has no time states");  // a value needs a state
    const int state = query.Get<int>("time", 0, open->states - 1, open->states - 1);
    // The one cell's value, read as the picture reads its cells.
    Slice one;
    // The lists are indexed by block: a hit in block 2 needs three of them, the first two empty,
    // so that SliceValues returns just this cell's value.
    one.cells.resize(hit->block + 1);
    one.cells[hit->block] = {hit->cell};
    const std::vector<double> value = SliceValues(run, one, *drawing.variable, drawing.component, state);
    cell["value"] = value.empty() ? json(nullptr) : Number(value.front());
  }
  return JsonResponse(json{{"cell", cell}}.dump());
}

// The values of up to four variables in one cell over all the states served, as columns.
HttpResponse Site::Series(const Query& query) {
  query.Allow({"run", "cell", "var"});
  size_t index = 0;
  const auto open = RunOf(query, index, true);
  const Run& run = *open->run;
  SeriesOptions o;
  const std::string cell = query.One("cell").value_or("");
  o.cell = {cell};
  o.variables = query.All("var");
  if (o.variables.empty() || o.variables.size() > kMaxSeriesVariables)
    throw Bad("give var 1 to " + std::to_string(kMaxSeriesVariables) + " times");
  // The cell must be one a block holds; the rest as `mfixdb series --cell`.
  const std::optional<std::array<int, 3>> parsed = ParseCellIndices(cell);
  if (!parsed) throw Bad("cell " + Query::Printable(cell) + ": give I,J,K (from 1)");
  const std::array<int, 3> ijk = *parsed;
  if (!CellAtIndices(run, ijk)) throw Bad(run.path() + ": no block has the cell I,J,K = " + cell);
  const std::string key =
      std::to_string(index) + "#" + std::to_string(open->generation) + "|series|" + cell + "|" + [&] {
        std::string all;
        for (const auto& v : o.variables) all += v + "|";
        return all;
      }();
  if (auto cached = answers_.Find(key)) return JsonResponse(*cached);
  // Ends at the last state of this opening: with 12 states, "0:11". States the simulator is still
  // writing are thus left out, and the generation in the key is enough to tell a longer series
  // from a shorter one.
  o.times = "0:" + std::to_string(open->states - 1);
  o.jobs = 2;
  o.quiet = true;
  // Taken after the look in the cache, so a kept answer needs no place, and held until the
  // function returns.
  const Permit permit(heavy_);
  if (!permit.held()) return TextResponse(503, "busy: try again");
  const SeriesColumns series = SeriesOf(run, o, "series");
  json columns = json::array();
  for (const auto& column : series.columns) {
    json c = json::array();
    for (double x : column) c.push_back(Number(x));
    columns.push_back(c);
  }
  auto body =
      std::make_shared<const std::string>(json{{"cell", ijk}, {"names", series.names}, {"columns", columns}}.dump());
  answers_.Put(key, body, body->size());
  return JsonResponse(*body);
}

// A row or more of statistics for each variable in one block at one state; the block is "Fluid"
// unless named.
HttpResponse Site::Stats(const Query& query) {
  query.Allow({"run", "time", "block"});
  size_t index = 0;
  const auto open = RunOf(query, index, true);
  const Run& run = *open->run;
  const int state = query.Get<int>("time", 0, open->states - 1, open->states - 1);
  const std::string blockName = query.Text("block", "Fluid");
  const auto it =
      std::find_if(run.blocks().begin(), run.blocks().end(), [&](const Block& b) { return b.name == blockName; });
  if (it == run.blocks().end()) throw Bad(run.path() + ": no block " + Query::Printable(blockName));
  // StateStats takes the block by its position in the list, the answer and the key by its name.
  const size_t b = static_cast<size_t>(it - run.blocks().begin());
  const std::string key = std::to_string(index) + "#" + std::to_string(open->generation) + "|stats|" +
                          std::to_string(state) + "|" + blockName;
  if (auto cached = answers_.Find(key)) return JsonResponse(*cached);
  const Permit permit(heavy_);
  if (!permit.held()) return TextResponse(503, "busy: try again");
  json rows = json::array();
  // One variable at a time: one array in memory, not the whole state.
  for (int v = 0; v < static_cast<int>(run.variables().size()); ++v)
    for (const StatsRow& row : StateStats(run, {v}, state, b)) {
      json r = StatsRowJson(row, JsonDigits::kFull);
      r["unit"] = run.UnitOf(run.variables()[v].name);
      rows.push_back(std::move(r));
    }
  auto body = std::make_shared<const std::string>(
      json{{"state", state}, {"time", Number(StateTime(run, state))}, {"block", blockName}, {"rows", rows}}.dump());
  answers_.Put(key, body, body->size());
  return JsonResponse(*body);
}

// Pressure drop between the heights "from" and "to", both required, and bed height at a threshold,
// over every state served.
HttpResponse Site::BedSignals(const Query& query) {
  query.Allow({"run", "from", "to", "threshold"});
  size_t index = 0;
  const auto open = RunOf(query, index, true);
  const Run& run = *open->run;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double from = query.Get<double>("from", -inf, inf, std::nullopt), to = query.Get<double>("to", -inf, inf, std::nullopt);
  const double threshold = query.Get<double>("threshold", -inf, inf, 0.8);
  char key[160];
  // Made from the parsed numbers, so "0.5" and "5e-1" share an answer. At most 20 digits for each
  // of the two integers and 24 characters for each double: about 120 in all, within the 160.
  std::snprintf(key, sizeof key, "%zu#%llu|bed|%.17g|%.17g|%.17g", index, static_cast<unsigned long long>(open->generation),
                from, to, threshold);
  if (auto cached = answers_.Find(key)) return JsonResponse(*cached);
  const Permit permit(heavy_);
  if (!permit.held()) return TextResponse(503, "busy: try again");
  // The requests take a plane as text; seventeen digits make sure it is read back as the same
  // height.
  const auto plane = [](double y) {
    char text[40];
    std::snprintf(text, sizeof text, "y=%.17g", y);
    return std::string(text);
  };
  // Listed one by one, so that both computations cover exactly the states of this opening.
  std::vector<int> states;
  for (int s = 0; s < open->states; ++s) states.push_back(s);
  DpRequest dp;
  dp.from = plane(from), dp.to = plane(to), dp.states = states, dp.jobs = 2, dp.command = "pressure drop";
  BedRequest bed;
  bed.threshold = threshold, bed.states = states, bed.jobs = 2, bed.command = "bed height";
  // A table's columns and units as objects keyed by column name, in the table's order. The summary
  // passes through its text to become the json type used here.
  const auto table = [](const Table& t) {
    json columns = json::object(), units = json::object();
    for (size_t c = 0; c < t.names.size(); ++c) {
      json values = json::array();
      for (double x : t.columns[c]) values.push_back(Number(x));
      columns[t.names[c]] = values;
      units[t.names[c]] = t.units[c];
    }
    return json{{"columns", columns}, {"units", units}, {"summary", json::parse(t.summary.dump())}, {"notes", t.notes}};
  };
  auto body = std::make_shared<const std::string>(
      json{{"dp", table(PressureDrop(run, dp))}, {"bed", table(BedHeight(run, bed))}}.dump());
  answers_.Put(key, body, body->size());
  return JsonResponse(*body);
}

}  // namespace mfixdb::serve
