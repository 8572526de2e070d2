// The HTTP layer of `mfixdb serve` over Boost.Beast: asynchronous reads and
// writes on one io_context run by the server's threads; the handler runs on
// the thread that read the request.

#include "http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "failure.h"

namespace mfixdb::serve {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

HttpResponse TextResponse(int status, const std::string& line) {
  HttpResponse r;
  r.status = status;
  r.body = line + "\n";
  return r;
}

namespace {
class Session;
}

// The connections (sessions) point to it; the io_context owns their
// pending work and ends them when it goes, before the members above it.
//
// A connection is "waiting" from its accept until its first request head has
// arrived: until then it has shown nothing, and it is the first to go when
// room is needed (the oldest first) and may hold only a share of the
// connections of one address. One whose request was refused (403) is closed
// after its answer, so only a connection that showed the token stays open.
struct HttpServer::State {
  struct Waiting {
    std::weak_ptr<Session> session;
    Session* raw;
    std::string address;
  };

  HttpLimits limits;
  Handler handler;
  int port = 0;
  std::mutex mutex;                // guards what follows, up to the io_context
  unsigned open = 0;               // connections counted against the limit
  std::list<Waiting> waiting;      // oldest first
  std::unordered_map<std::string, unsigned> waitingFrom;
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer pause{io};     // after accept fails for lack of descriptors
  std::vector<std::thread> threads;

  explicit State(unsigned threads) : io(static_cast<int>(threads)) {}
  void Accept();
  // Under `mutex`: lets the oldest waiting connection go (of `address` when
  // not empty) and adds it to `closing`, to be closed once the mutex is
  // released (its last owner may be there); false when there is none.
  bool CloseOldestWaiting(const std::string& address, std::vector<std::shared_ptr<Session>>& closing);
  // Under `mutex`: takes `w` off the list of waiting connections.
  void Forget(std::list<Waiting>::iterator w);
};

namespace {

using Request = http::request<http::string_body>;

// One connection: requests read one after another (keep-alive), each
// answered before the next is read.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::State* server)
      : stream_(std::move(socket)), buffer_(server->limits.headerBytes + server->limits.bodyBytes), server_(server) {}
  ~Session() {
    std::lock_guard lock(server_->mutex);
    if (listed_) server_->Forget(place_);
    if (counted_) --server_->open;
  }

  // Under the server's mutex, once, before the first Read().
  void Enter(std::string address) {
    counted_ = listed_ = true;
    ++server_->open;
    ++server_->waitingFrom[address];
    place_ = server_->waiting.insert(server_->waiting.end(), {weak_from_this(), this, std::move(address)});
  }
  // Under the server's mutex: the server has let the connection go (its
  // close is on its way).
  void Evicted() { counted_ = listed_ = false; }
  // Closes it on its own strand, from any thread.
  void CloseSoon() { net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); }); }

  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->limits.headerBytes));
    parser_->body_limit(server_->limits.bodyBytes);
    stream_.expires_after(Settled() ? server_->limits.timeout : server_->limits.headTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

 private:
  void OnRead(beast::error_code ec, size_t) {
    if (ec) {
      // A request that breaks the rules gets its answer and the connection
      // is closed; a connection that ends or times out is closed.
      if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
          ec == http::error::end_of_stream || ec == http::error::partial_message)
        return Close();
      if (ec == http::error::body_limit) return Answer(TextResponse(413, "the request is too large"), false);
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return Answer(TextResponse(431, "the request's header is too large"), false);
      return Answer(TextResponse(400, "not an HTTP request this server reads"), false);
    }
    Settle();
    const Request& request = parser_->get();
    HttpRequest r;
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    if (const auto it = request.find(http::field::cookie); it != request.end()) r.cookie = std::string(it->value());
    HttpResponse answer;
    try {
      answer = server_->handler(r);
    } catch (const std::exception& e) {
      answer = TextResponse(500, e.what());
    } catch (...) {
      answer = TextResponse(500, "the answer failed");
    }
    // A connection refused is not kept: it would hold a place without the token.
    const bool keepAlive = request.keep_alive() && answer.status != 401 && answer.status != 403;
    Answer(std::move(answer), keepAlive);
  }

  bool Settled() {
    std::lock_guard lock(server_->mutex);
    return !listed_;
  }
  // The request head has arrived: the connection leaves the waiting ones.
  void Settle() {
    std::lock_guard lock(server_->mutex);
    if (listed_) server_->Forget(place_);
    listed_ = false;
  }

  void Answer(HttpResponse answer, bool keepAlive) {
    auto response = std::make_shared<http::response<http::string_body>>();
    try {
      response->result(static_cast<unsigned>(answer.status));
      response->version(11);
      response->set(http::field::server, "mfixdb");
      response->set(http::field::content_type, answer.contentType);
      for (const auto& [name, value] : answer.headers) response->set(name, value);
      response->body() = std::move(answer.body);
      response->keep_alive(keepAlive);
      response->prepare_payload();
    } catch (const std::exception& e) {  // an answer HTTP cannot carry
      response = std::make_shared<http::response<http::string_body>>(http::status::internal_server_error, 11);
      response->set(http::field::content_type, "text/plain; charset=utf-8");
      response->body() = std::string("the answer could not be sent: ") + e.what() + "\n";
      keepAlive = false;
      response->keep_alive(false);
      response->prepare_payload();
    }
    stream_.expires_after(server_->limits.timeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, keepAlive](beast::error_code ec, size_t) {
                        if (ec || !keepAlive) return self->Close();
                        self->Read();
                      });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpServer::State* server_;
  // Under the server's mutex:
  bool counted_ = false;  // in server_->open
  bool listed_ = false;   // in server_->waiting, at place_
  std::list<HttpServer::State::Waiting>::iterator place_;
};

}  // namespace

void HttpServer::State::Forget(std::list<Waiting>::iterator w) {
  if (const auto from = waitingFrom.find(w->address); from != waitingFrom.end() && --from->second == 0)
    waitingFrom.erase(from);
  waiting.erase(w);
}

bool HttpServer::State::CloseOldestWaiting(const std::string& address,
                                           std::vector<std::shared_ptr<Session>>& closing) {
  for (auto w = waiting.begin(); w != waiting.end(); ++w) {
    if (!address.empty() && w->address != address) continue;
    // A session whose last owner is gone waits on the mutex in its
    // destructor: its flags are still there to clear.
    std::shared_ptr<Session> session = w->session.lock();
    w->raw->Evicted();
    --open;
    Forget(w);
    if (session) closing.push_back(std::move(session));
    return true;
  }
  return false;
}

void HttpServer::State::Accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
        ec == net::error::no_buffer_space || ec == net::error::no_memory) {
      // Out of descriptors: make room by closing the oldest connection that
      // has shown nothing, and try again after a pause rather than at once
      // (the connection waiting stays in the system's queue).
      std::vector<std::shared_ptr<Session>> closing;
      bool room;
      {
        std::lock_guard lock(mutex);
        room = CloseOldestWaiting("", closing);
      }
      for (const auto& c : closing) c->CloseSoon();
      pause.expires_after(room ? std::chrono::milliseconds(5) : std::chrono::milliseconds(100));
      pause.async_wait([this](beast::error_code e) {
        if (!e) Accept();
      });
      return;
    }
    if (!ec) {
      beast::error_code bad;
      const tcp::endpoint peer = socket.remote_endpoint(bad);
      const std::string address = bad ? std::string() : peer.address().to_string();
      const auto session = std::make_shared<Session>(std::move(socket), this);
      std::vector<std::shared_ptr<Session>> closing;
      bool keep = true;
      {
        // The connections open, and with them the requests waiting, stay
        // bounded: past its share an address loses its oldest connection that
        // has shown nothing; past the limit the oldest such connection of any
        // address goes, and when there is none the new one is closed.
        std::lock_guard lock(mutex);
        const unsigned share = std::max(1u, limits.connections - limits.connections / 4);
        if (const auto from = waitingFrom.find(address); from != waitingFrom.end() && from->second >= share)
          CloseOldestWaiting(address, closing);
        if (open >= limits.connections && !CloseOldestWaiting("", closing)) keep = false;
        if (keep) session->Enter(address);
      }
      for (const auto& c : closing) c->CloseSoon();
      closing.clear();
      if (keep) session->Read();
    }
    Accept();
  });
}

HttpServer::HttpServer(const std::string& address, int port, const HttpLimits& limits, Handler handler)
    : state_(std::make_unique<State>(std::max(1u, limits.threads))) {
  state_->limits = limits;
  state_->handler = std::move(handler);
  const std::string where = "mfixdb serve: " + address + " port " + std::to_string(port);
  beast::error_code ec;
  const net::ip::address ip = net::ip::make_address(address, ec);
  if (ec) throw Failure(kBadUsage, "mfixdb serve: --bind " + address + ": not an IP address (as 127.0.0.1 or ::1)");
  if (port < 0 || port > 65535)
    throw Failure(kBadUsage, "mfixdb serve: --port " + std::to_string(port) + ": give 0 to 65535");
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  tcp::acceptor& a = state_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw Failure(kBadInput, where + ": " + ec.message());
  state_->port = a.local_endpoint().port();
}

HttpServer::~HttpServer() { Stop(); }

int HttpServer::port() const { return state_->port; }

void HttpServer::Start() {
  state_->Accept();
  for (unsigned t = 0; t < std::max(1u, state_->limits.threads); ++t)
    state_->threads.emplace_back([state = state_.get()] {
      for (;;) {
        try {
          state->io.run();
          return;
        } catch (const std::exception& e) {  // one connection's trouble: the others go on
          std::fprintf(stderr, "mfixdb serve: %s\n", e.what());
        }
      }
    });
}

void HttpServer::Stop() {
  state_->io.stop();
  for (std::thread& t : state_->threads)
    if (t.joinable()) t.join();
  state_->threads.clear();
  beast::error_code ignored;
  state_->acceptor.close(ignored);
  state_->pause.cancel();
}

}  // namespace mfixdb::serve
