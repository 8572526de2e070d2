// The HTTP layer of `mfixdb serve` over Boost.Beast: asynchronous reads and
// writes on one io_context run by the server's threads; the handler runs on
// the thread that read the request.

#include "http_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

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

// The connections (sessions) point to it; the io_context owns their
// pending work and ends them when it goes, before the members above it.
struct HttpServer::State {
  HttpLimits limits;
  Handler handler;
  std::atomic<unsigned> open{0};  // connections
  int port = 0;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  explicit State(unsigned threads) : io(static_cast<int>(threads)) {}
  void Accept();
};

namespace {

using Request = http::request<http::string_body>;

// One connection: requests read one after another (keep-alive), each
// answered before the next is read.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::State* server)
      : stream_(std::move(socket)), buffer_(server->limits.headerBytes + server->limits.bodyBytes), server_(server) {
    server_->open.fetch_add(1);
  }
  ~Session() { server_->open.fetch_sub(1); }

  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->limits.headerBytes));
    parser_->body_limit(server_->limits.bodyBytes);
    stream_.expires_after(server_->limits.timeout);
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
    Answer(std::move(answer), request.keep_alive());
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
};

}  // namespace

void HttpServer::State::Accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      // Past the limit a connection is closed at once: the connections open,
      // and with them the requests waiting, stay bounded.
      if (open.load() >= limits.connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(std::move(socket), this)->Read();
      }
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
}

}  // namespace mfixdb::serve
