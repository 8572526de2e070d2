#pragma once
// A small HTTP/1.1 server for `mfixdb serve`: GET requests answered by one
// handler, on a fixed number of threads, with every size and wait bounded
// (the request's header, its body, the connections open at once, the time a
// request may take to arrive and an answer to leave). The rest of the
// command sees plain requests and answers, not the library underneath.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mfixdb::serve {

struct HttpRequest {
  std::string method;  // "GET", ...
  std::string target;  // as sent: "/api/slice?run=0&var=EP_g"
  std::string cookie;  // the Cookie header, empty when none
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An answer of one line of text (a newline added).
HttpResponse TextResponse(int status, const std::string& line);

struct HttpLimits {
  unsigned threads = 8;              // requests answered at once
  unsigned connections = 64;         // open at once (see below for who gives way)
  size_t headerBytes = 8192;         // the request line and the header fields
  size_t bodyBytes = 1024;           // a GET has none; more is answered 413
  std::chrono::seconds timeout{15};  // for a request to arrive (idle keep-alive included), an answer to leave
  std::chrono::seconds headTimeout{4};  // for a new connection's first request head to arrive
};
// Who gives way: a connection that has not yet sent a whole request head is
// the first to be closed when a new one needs its place (the oldest first),
// and one address holds at most three quarters of the places with such
// connections; a request answered 401 or 403 closes its connection. When the
// system has no descriptor for a new connection, the oldest such connection
// is closed and accepting pauses a moment. So a client that only opens
// connections cannot keep out one that sends its request at once.

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on `address` (an IPv4 or IPv6 literal) and `port` (0: one the
  // system chooses). The handler is called on the server's threads, several
  // at once; what it throws becomes a 500 of one line. Throws Failure when
  // the address cannot be used.
  HttpServer(const std::string& address, int port, const HttpLimits& limits, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // Answers on the server's threads until Stop().
  void Start();
  // Closes the listening socket and every connection; waits for the threads.
  void Stop();

  struct State;  // the server's insides, in http_server.cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace mfixdb::serve
