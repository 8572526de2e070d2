// Speed of `mfixdb serve` on the benchmark run (bench_run.h): slice
// pictures asked for over HTTP on the loopback, against the time `render`
// itself takes for the same picture once the run is open, measured in this
// process with the same client code (bench_render's way):
//
//   render after opening:  the cut cells found (MakeSlice), their values
//                          requested (SliceValues), drawn and encoded
//                          (DrawSlice): one `mfixdb render` less the opening;
//   render per frame:      the values and the drawing: what each further
//                          state of `render --times` costs;
//   serve, a new plane:    a request for a plane the server has not cut yet
//                          (each repetition another k-layer);
//   serve, a new picture:  a plane it has cut, another state or colour range
//                          (the values read and drawn again);
//   serve, a picture seen: the same request again (the cache of pictures);
//   serve, 16 clients:     16 connections asking for new pictures at once,
//                          seconds per answer over the wall time.
//
// Ratios of the first two serve figures over the matching render figure are
// printed; nothing is asserted. Medians of --repetitions N (default 5).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vtkPoints.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "run.h"
#include "slice.h"
#include "slice_picture.h"

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_serve: %s\n", why.c_str());
  std::exit(1);
}

using mfixbench::Median;
using mfixbench::Seconds;

// `mfixdb serve RUN --port 0`, its URL read from its standard output.
struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string token;

  explicit Server(const std::string& run) {
    int out[2];
    if (::pipe(out) != 0) Fail("no pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, 2);  // its hints
      ::close(out[0]);
      ::close(out[1]);
      ::execl(MFIXDB_PATH, MFIXDB_PATH, "serve", run.c_str(), "--port", "0", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t colon = line.rfind(':'), at = line.find("token=");
    if (line.rfind("http://127.0.0.1:", 0) != 0 || at == std::string::npos) Fail("mfixdb serve printed " + line);
    port = std::atoi(line.c_str() + colon + 1);
    token = line.substr(at + 6);
  }
  ~Server() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// One kept-alive connection; Get returns the body's size (throws on any
// answer but 200).
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("cannot connect");
  }
  ~Connection() { ::close(fd_); }
  size_t Get(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      Fail("cannot send");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) Read(head, 1);
    const size_t end = head.find("\r\n\r\n") + 4;
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) Fail(target + ": " + head.substr(0, head.find('\r')));
    const size_t length = head.find("Content-Length: ");
    if (length == std::string::npos) Fail("an answer without its length");
    const size_t bytes = std::strtoull(head.c_str() + length + 16, nullptr, 10);
    std::string body = head.substr(end);
    while (body.size() < bytes) Read(body, bytes - body.size());
    return bytes;
  }

 private:
  void Read(std::string& into, size_t most) {
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, std::min(most, sizeof buffer), 0);
    if (got <= 0) Fail("the server closed the connection");
    into.append(buffer, static_cast<size_t>(got));
  }
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  for (int a = 1; a + 1 < argc; ++a)
    if (std::strcmp(argv[a], "--repetitions") == 0) repetitions = std::max(1, std::atoi(argv[a + 1]));
  const mfixbench::BenchRun bench = mfixbench::EnsureRun();
  const int n = bench.cellsPerAxis;
  double z0 = 0, z1 = 1;
  // The k-layer through the middle, and others for planes not cut before.
  const auto plane = [&](int r) { return z0 + ((n / 2 + 3 * (r + 1)) % n + 0.5) * (z1 - z0) / n; };
  const auto planeText = [&](int r) {
    char text[40];
    std::snprintf(text, sizeof text, "z=%.9g", plane(r));
    return std::string(text);
  };

  // render, in this process.
  double afterOpening = 0, perFrame = 0;
  size_t cut = 0;
  {
    const auto plugin = mfixdb::Plugin::Load(MFIX_PLUGIN_PATH);
    const mfixdb::Run run(*plugin, bench.restartPath);
    if (run.blocks().empty() || run.blocks().front().Points() == nullptr) Fail("the benchmark run has no points");
    double bounds[6];
    run.blocks().front().Points()->GetBounds(bounds);
    z0 = bounds[4], z1 = bounds[5];
    const mfixdb::Variable* ep = nullptr;
    for (const auto& v : run.variables())
      if (v.name == "EP_g") ep = &v;
    if (ep == nullptr || run.timestepCount() < 1) Fail("the benchmark run has no EP_g");
    pictures::SliceStyle style;
    style.map = pictures::FindColorMap("viridis");
    style.lo = 0, style.hi = 1, style.width = 1000;
    style.title = "bench", style.variable = "EP_g";
    std::vector<double> whole, frames;
    for (int r = 0; r <= repetitions; ++r) {
      mfixdb::Slice slice;
      const double s = Seconds([&] { slice = mfixdb::MakeSlice(run, {'z', plane(r)}); });
      const double f = Seconds([&] {
        const std::vector<double> values = mfixdb::SliceValues(run, slice, *ep, -1, r % run.timestepCount());
        pictures::DrawSlice(slice.scene, values, style);
      });
      cut = slice.scene.cells.size();
      if (r > 0) whole.push_back(s + f), frames.push_back(f);  // the first warms up
    }
    afterOpening = Median(whole);
    perFrame = Median(frames);
  }

  const Server server(bench.restartPath);
  const std::string token = "&token=" + server.token;
  Connection connection(server.port);
  const auto slice = [&](int r, int state, const std::string& range) {
    return "/api/slice?run=0&var=EP_g&width=1000&height=2000&time=" + std::to_string(state) + "&slice=" + planeText(r) +
           "&range=" + range + token;
  };
  connection.Get("/api/run?run=0" + token);
  connection.Get(slice(-1, 0, "0:1"));  // a warm-up
  std::vector<double> newPlane, newPicture, seen;
  size_t png = 0;
  for (int r = 0; r < repetitions; ++r) {
    newPlane.push_back(Seconds([&] { png = connection.Get(slice(r + repetitions + 1, 0, "0:1")); }));
    newPicture.push_back(Seconds([&] { connection.Get(slice(r + repetitions + 1, 1, "0:" + std::to_string(2 + r))); }));
    seen.push_back(Seconds([&] { connection.Get(slice(r + repetitions + 1, 1, "0:" + std::to_string(2 + r))); }));
  }
  // 16 clients, each asking for pictures of the middle plane not drawn yet.
  constexpr int kClients = 16, kEach = 4;
  const double wall = Seconds([&] {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        Connection mine(server.port);
        for (int k = 0; k < kEach; ++k) mine.Get(slice(0, k % 3, "0:" + std::to_string(100 + c * kEach + k)));
      });
    for (auto& t : clients) t.join();
  });

  const double p = Median(newPlane), q = Median(newPicture), s = Median(seen);
  std::printf("serve slice (%zu cells of %lld, 1000 px, %zu PNG bytes), medians of %d over HTTP on the loopback:\n",
              cut, static_cast<long long>(bench.cells), png, repetitions);
  std::printf("serve a new plane: %.1f ms over render after opening %.1f ms: ratio %.2f\n", p * 1e3, afterOpening * 1e3,
              p / afterOpening);
  std::printf("serve a new picture of a plane cut before: %.1f ms over render per frame %.1f ms: ratio %.2f\n", q * 1e3,
              perFrame * 1e3, q / perFrame);
  std::printf("serve a picture seen before: %.2f ms\n", s * 1e3);
  std::printf("serve 16 clients, %d new pictures: %.2f s, %.1f ms per answer (%u cores)\n", kClients * kEach, wall,
              wall / (kClients * kEach) * 1e3, std::max(1u, std::thread::hardware_concurrency()));
  return 0;
}
