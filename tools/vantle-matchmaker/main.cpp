// vantle-matchmaker: the reference matchmaking server for MatchmakerConnection.
//   vantle-matchmaker [--host=ADDR] [--port=N] [--ping-interval=SECONDS] [--quiet]
//                     [--batch=SECONDS] [--redis=HOST:PORT] [--redis-ttl=SECONDS] [--redis-namespace=NAME]
// Defaults: host 127.0.0.1, port from VANTLE_MATCHMAKER_PORT or 3333. Port 0
// picks a free port; the first line printed names the port in use. With
// --redis, instances sharing one Redis share one player pool.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/vantle-matchmaker/server.h"

namespace {
// The signal handler only stores to this flag; the stop itself happens in ordinary code, in
// Server::run, which is handed the flag.
std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }

// The '=' is part of the match, so "redis" does not catch --redis-ttl=5. An empty value, as in
// --host=, still counts as a match; value is left alone when the result is false.
bool option(const std::string& arg, const char* name, std::string& value) {
  std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

const char* kUsage =
    "usage: vantle-matchmaker [--host=ADDR] [--port=N] [--ping-interval=SECONDS] [--quiet]\n"
    "                         [--batch=SECONDS] [--redis=HOST:PORT] [--redis-ttl=SECONDS] [--redis-namespace=NAME]\n";
}  // namespace

int main(int argc, char** argv) {
  vantle::matchmaker::ServerOptions opts;
  // Read before the arguments so that --port overrides it.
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
      } else if (option(arg, "batch", v)) {
        opts.batch_seconds = std::stod(v);
        // The negated form also refuses NaN, which std::stod accepts and which fails both
        // comparisons.
        if (!(opts.batch_seconds >= 0 && opts.batch_seconds <= 1)) throw std::invalid_argument("batch");
      } else if (option(arg, "redis", v)) {
        // cache:6380 gives host cache and port 6380; without a colon the port keeps its default.
        auto colon = v.rfind(':');
        opts.redis_host = colon == std::string::npos ? v : v.substr(0, colon);
        if (colon != std::string::npos) opts.redis_port = std::stoi(v.substr(colon + 1));
        if (opts.redis_host.empty()) throw std::invalid_argument("host");
      } else if (option(arg, "redis-ttl", v)) {
        opts.redis_ttl = std::stod(v);
      } else if (option(arg, "redis-namespace", v)) {
        opts.redis_namespace = v;
      } else if (arg == "--quiet") {
        opts.verbose = false;
      } else {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } catch (const std::exception&) {
      // std::stoi and std::stod throw when the text does not start with a number or the number is
      // out of range, so those cases end here along with the two throws above.
      std::fprintf(stderr, "vantle-matchmaker: bad value in %s\n", arg.c_str());
      return 2;
    }
  }
  // Checked after the loop because the port may have come from the environment.
  if (opts.port < 0 || opts.port > 65535 || !(opts.ping_interval > 0)) {
    std::fprintf(stderr, "vantle-matchmaker: port must be 0-65535 and the ping interval positive\n");
    return 2;
  }
  if (opts.redis_port <= 0 || opts.redis_port > 65535 || !(opts.redis_ttl >= 0.2) ||
      opts.redis_namespace.empty()) {
    std::fprintf(stderr,
                 "vantle-matchmaker: the Redis port must be 1-65535, its TTL at least 0.2 seconds and its "
                 "namespace not empty\n");
    return 2;
  }
  // Writing to a socket whose peer has gone then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  try {
    vantle::matchmaker::Server server(opts);
    std::printf("vantle-matchmaker port %d\n", server.port());
    // Piped stdout is buffered in blocks, so a program waiting for the port would not see the line
    // without this.
    std::fflush(stdout);
    server.run(g_stop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantle-matchmaker: %s\n", e.what());
    return 1;
  }
  return 0;
}
