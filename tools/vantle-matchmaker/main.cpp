// vantle-matchmaker: the reference matchmaking server for MatchmakerConnection.
//   vantle-matchmaker [--host=ADDR] [--port=N] [--ping-interval=SECONDS] [--quiet]
// Defaults: host 127.0.0.1, port from VANTLE_MATCHMAKER_PORT or 3333. Port 0
// picks a free port; the first line printed names the port in use.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/vantle-matchmaker/server.h"

namespace {
std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

bool option(const std::string& arg, const char* name, std::string& value) {
  std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  vantle::matchmaker::ServerOptions opts;
  if (const char* p = std::getenv("VANTLE_MATCHMAKER_PORT"); p && *p) opts.port = std::atoi(p);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], v;
    try {
      if (option(arg, "host", v)) {
        opts.host = v;
      } else if (option(arg, "port", v)) {
        opts.port = std::stoi(v);
      } else if (option(arg, "ping-interval", v)) {
        opts.ping_interval = std::stod(v);
      } else if (arg == "--quiet") {
        opts.verbose = false;
      } else {
        std::fprintf(stderr,
                     "usage: vantle-matchmaker [--host=ADDR] [--port=N] [--ping-interval=SECONDS] "
                     "[--quiet]\n");
        return 2;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "vantle-matchmaker: bad value in %s\n", arg.c_str());
      return 2;
    }
  }
  if (opts.port < 0 || opts.port > 65535 || !(opts.ping_interval > 0)) {
    std::fprintf(stderr, "vantle-matchmaker: port must be 0-65535 and the ping interval positive\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  try {
    vantle::matchmaker::Server server(opts);
    std::printf("vantle-matchmaker port %d\n", server.port());
    std::fflush(stdout);
    server.run(g_stop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantle-matchmaker: %s\n", e.what());
    return 1;
  }
  return 0;
}
