#pragma once
// What `mfixdb serve` answers. Every request carries the token of the URL
// the command printed (the query's token=, then a cookie the first answer
// sets), else it gets 403 and nothing else. Then:
//
//   /, /app.js, /style.css        the page
//   /api/runs                     the runs served: index, label, openings
//   /api/run?run=N                a run's facts: what `info` says, variables,
//                                 times, the mesh's bounds, the default plane
//   /api/slice?run&var&component&time&slice&colormap&range&width&height
//                                 the picture `render` draws (PNG); its frame,
//                                 colour range and plane in X-Slice-* fields
//   /api/cell?run&slice&h&v[&var&component&time]
//                                 the cut cell at (h, v) of the plane: block,
//                                 I, J, K, FLAG, position, value
//   /api/series?run&cell=I,J,K&var...
//                                 the cell's time series, as `series` makes it
//   /api/stats?run&time[&block]   the rows `stats` gives for one time state
//
// Runs are named by index, never by a path. A bad parameter gets 400 and one
// line; a run whose files cannot be read 500 and the reader's line.

#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_server.h"
#include "lru_cache.h"
#include "served_runs.h"
#include "slice.h"

namespace mfixdb::serve {

struct SiteOptions {
  std::string token;       // 32 hex digits
  std::string cookieName;  // one per port: browsers share cookies between the ports of a host
  bool follow = false;
};

class Site {
 public:
  Site(std::vector<std::unique_ptr<ServedRun>> runs, SiteOptions options);
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  HttpResponse Answer(const HttpRequest& request);
  const std::string& token() const { return options_.token; }
  // With follow: looks at the runs' files every second, on a thread of its
  // own, until the site goes.
  void StartFollowing();

  struct Picture {
    std::string png;
    std::vector<std::pair<std::string, std::string>> headers;
  };

 private:
  class Query;
  HttpResponse Route(std::string_view path, const Query& query);
  // The run the query names (run=N, default 0), opened; with `states`, one
  // that has time states.
  std::shared_ptr<const OpenRun> RunOf(const Query& query, size_t& index, bool states = false);
  std::shared_ptr<const Slice> SliceOf(size_t index, const OpenRun& open, const std::string& plane);
  HttpResponse Runs();
  HttpResponse RunFacts(const Query& query);
  HttpResponse SlicePicture(const Query& query);
  HttpResponse CellAt(const Query& query);
  HttpResponse Series(const Query& query);
  HttpResponse Stats(const Query& query);
  // The pressure drop between two heights and the bed height, per state.
  HttpResponse BedSignals(const Query& query);

  std::vector<std::unique_ptr<ServedRun>> runs_;
  SiteOptions options_;
  std::vector<std::mutex> slicing_;  // per run: one slice geometry made at a time
  LruCache<Slice> slices_;
  LruCache<Picture> pictures_;
  LruCache<std::string> answers_;  // series and statistics, as JSON
  // Reading every array of a state, or one array of every state, at once:
  // at most this many such answers in the making.
  std::counting_semaphore<8> heavy_{2};
  std::jthread follower_;
};

// 128 random bits from the system's generator as 32 hex digits; throws
// Failure when it gives none.
std::string NewToken();

// a == b, in a time that depends on their lengths only.
bool SameToken(std::string_view a, std::string_view b);

}  // namespace mfixdb::serve
