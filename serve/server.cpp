// mfixdb serve: the page and its answers come from site.h; this file finds
// the runs, makes the token, listens and waits for Ctrl-C.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "canvas.h"
#include "failure.h"
#include "http_server.h"
#include "serve.h"
#include "served_runs.h"
#include "site.h"

namespace mfixdb {

namespace fs = std::filesystem;

namespace {

// Ports tried in turn when none is given: one a forwarding command can name
// ahead of time, yet another free one on a node several people use.
constexpr int kFirstPort = 8050, kPortsTried = 20;

bool IsRestartFile(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
  return ext == ".RES";
}

// The restart files given, and those in the folders given (three levels
// deep at most), each once.
std::vector<std::unique_ptr<serve::ServedRun>> FindRuns(const Plugin& plugin, const ServeOptions& o) {
  std::vector<std::unique_ptr<serve::ServedRun>> runs;
  std::set<fs::path> seen;
  const auto add = [&](const fs::path& path, const std::string& label) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    if (!seen.insert(ec ? path : canonical).second) return;
    runs.push_back(std::make_unique<serve::ServedRun>(plugin, path.string(), label, o.follow));
  };
  for (const std::string& given : o.runs) {
    std::error_code ec;
    const fs::file_status status = fs::status(given, ec);
    if (ec || !fs::exists(status)) throw Failure(kBadInput, given + ": no such file or folder");
    if (!fs::is_directory(status)) {
      add(given, given);
      continue;
    }
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(given, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it.depth() >= 2) it.disable_recursion_pending();
      std::error_code fileEc;
      if (it->is_regular_file(fileEc) && IsRestartFile(it->path())) found.push_back(it->path());
    }
    if (found.empty()) throw Failure(kBadInput, given + ": no restart file (NAME.RES) in this folder");
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) add(p, (fs::path(given).filename() / fs::relative(p, given)).string());
  }
  return runs;
}

bool Loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this-node";
  return name;
}

}  // namespace

void Serve(const Plugin& plugin, const ServeOptions& o) {
  const pictures::DrawingCachesReleaser releaser;  // after the server's last picture
  auto runs = FindRuns(plugin, o);
  // A single run is opened before the URL is printed: a file that cannot be
  // read ends the command with its line.
  if (runs.size() == 1) runs.front()->Get();

  // Ctrl-C and SIGTERM are taken by this thread alone (sigwait below): every
  // thread started from here on has them blocked.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);

  const std::string address = o.bind == "localhost" ? "127.0.0.1" : o.bind;
  serve::Site* site = nullptr;
  const auto handler = [&site](const serve::HttpRequest& request) { return site->Answer(request); };
  std::unique_ptr<serve::HttpServer> server;
  if (o.port >= 0) {
    server = std::make_unique<serve::HttpServer>(address, o.port, serve::HttpLimits{}, handler);
  } else {
    for (int p = kFirstPort; p < kFirstPort + kPortsTried && !server; ++p) {
      try {
        server = std::make_unique<serve::HttpServer>(address, p, serve::HttpLimits{}, handler);
      } catch (const Failure& f) {
        if (f.status() == kBadUsage) throw;  // not the port's fault
        if (p + 1 == kFirstPort + kPortsTried)
          throw Failure(f.status(), std::string(f.what()) + " (and the ports from " + std::to_string(kFirstPort) +
                                        " on are taken: give --port N, or 0 for any free one)");
      }
    }
  }
  const int port = server->port();
  serve::Site served(std::move(runs), {serve::NewToken(), "mfixdb-" + std::to_string(port), o.follow});
  site = &served;

  if (!Loopback(address))
    std::fprintf(stderr,
                 "mfixdb serve: warning: listening on %s, not on the loopback: other machines can reach this port "
                 "(the token still guards it)\n",
                 address.c_str());
  const std::string host = address == "0.0.0.0" || address == "::"  ? HostName()
                           : address.find(':') != std::string::npos ? "[" + address + "]"
                                                                    : address;
  std::fprintf(stderr,
               "mfixdb serve: from your desktop, forward the port:  ssh -N -L %d:127.0.0.1:%d %s\n"
               "mfixdb serve: then open the URL below; Ctrl-C stops the server\n",
               port, port, HostName().c_str());
  std::printf("http://%s:%d/?token=%s\n", host.c_str(), port, served.token().c_str());
  std::fflush(stdout);

  server->Start();
  served.StartFollowing();
  int signal = 0;
  sigwait(&stops, &signal);
  std::fprintf(stderr, "mfixdb serve: stopped\n");
  server->Stop();
  server.reset();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Ended as every command a signal ends: 128 + the signal, no other line.
  throw Failure(128 + signal, "");
}

}  // namespace mfixdb
