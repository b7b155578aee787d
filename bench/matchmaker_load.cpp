// Load generator for vantle-matchmaker, over loopback only.
//
//   matchmaker_load [--idle=10000] [--room=100] [--pairs=20000] [--rate=1000] [--inflight=400]
//                   [--sources=8] [--hold=10] [--limit=180] [--instances=1] [--redis]
//                   [--batch=SECONDS] [--server=PATH]
//
// Starts the server(s) itself (with --redis, a redis-server of its own and
// --instances servers sharing it), then:
//  1. connects --idle clients from --sources addresses in 127.0.0.0/8
//     (127.0.0.2, .3, ...: one address has too few ports), each introduced
//     into a room ("game") of --room players, and waits for every list;
//  2. holds them for --hold seconds, answering pings, and samples the
//     server's processor time and memory;
//  3. runs --pairs pairings at up to --rate a second, at most --inflight at
//     once: two fresh clients join one of the idle rooms (so each join and
//     each departure goes to that room's players), one asks, the other
//     accepts, both get their peer's address and hang up.
// Every phase is bounded by --limit seconds in all; the figures are printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Options {
  int idle = 10000, room = 100, pairs = 20000, inflight = 400, sources = 8, instances = 1;
  double rate = 1000, hold = 10, limit = 180;
  bool redis = false;
  std::string batch;  // the servers' --batch, when given
  std::string server = VANTLE_MATCHMAKER_BIN;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- processes ----

struct Proc {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

Proc spawn(std::vector<std::string> args, bool read_stdout) {
  int p[2] = {-1, -1};
  if (read_stdout && ::pipe(p) != 0) std::exit(1);
  Proc r;
  r.pid = ::fork();
  if (r.pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(read_stdout ? p[1] : null, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (read_stdout) {
    ::close(p[1]);
    r.out = p[0];
  }
  return r;
}

std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

struct Usage {
  double cpu = 0;  // seconds of processor time, user and system
  long rss_kib = 0, hwm_kib = 0;
};

Usage usageOf(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  auto close = s.rfind(')');
  if (close != std::string::npos) {
    std::vector<std::string> f;
    size_t at = close + 2;
    while (at < s.size()) {
      auto sp = s.find(' ', at);
      f.push_back(s.substr(at, sp - at));
      if (sp == std::string::npos) break;
      at = sp + 1;
    }
    if (f.size() > 13) u.cpu = double(std::stoll(f[11]) + std::stoll(f[12])) / double(::sysconf(_SC_CLK_TCK));
  }
  std::ifstream st("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(st, line);) {
    if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) u.hwm_kib = std::stol(line.substr(6));
  }
  return u;
}

// ---- clients ----

struct Conn {
  int fd = -1;
  std::string in;
  int pair = -1;       // pairing clients: their pair; idle ones: -1
  bool asker = false;
  bool listed = false, peered = false;
  bool pub = false;  // its address came: the connection is up
  std::string key_of_partner;
};

class Load {
 public:
  explicit Load(const Options& o) : o_(o) { ep_ = ::epoll_create1(EPOLL_CLOEXEC); }

  std::vector<int> ports;
  long packets = 0;

  Conn* open(int n_port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl((127u << 24) | uint32_t(2 + (next_source_++ % o_.sources)));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The port is chosen at connect, by the whole four-tuple: binding to
    // port 0 would scan for one unused on that address, slowly once tens of
    // thousands wait in TIME_WAIT from an earlier run.
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(fd);
      return nullptr;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(ports[size_t(n_port) % ports.size()]));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return nullptr;
    }
    auto* c = new Conn;
    c->fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
    return c;
  }

  void send(Conn& c, const std::string& line) {
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::send(c.fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += size_t(n);
      } else if (n < 0 && (errno == EAGAIN || errno == ENOTCONN)) {
        pollfd p{c.fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
      } else {
        return;
      }
    }
  }

  void close(Conn* c) {
    ::close(c->fd);
    c->fd = -1;
    closed_.push_back(c);
  }

  // Serves what has arrived for up to ms; on_line gets every line of a
  // pairing client, idle clients' lines are only counted (and their lists noted).
  template <class F>
  void pump(int ms, F&& on_line) {
    epoll_event events[512];
    int n = ::epoll_wait(ep_, events, 512, ms);
    char buf[65536];
    for (int i = 0; i < n; ++i) {
      Conn* c = static_cast<Conn*>(events[i].data.ptr);
      if (c->fd < 0) continue;
      for (;;) {
        ssize_t r = ::recv(c->fd, buf, sizeof buf, 0);
        if (r <= 0) {
          if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
            if (c->pair < 0) ++lost_idle;
            close(c);
          }
          break;
        }
        if (c->pair < 0) {
          // Idle: count lines; the list is all we wait for.
          for (ssize_t k = 0; k < r; ++k)
            if (buf[k] == '\n') ++packets;
          if (!c->listed && std::string_view(buf, size_t(r)).find("\"user_list\"") != std::string_view::npos) {
            c->listed = true;
            ++idle_listed;
          }
          continue;
        }
        c->in.append(buf, size_t(r));
        size_t start = 0;
        for (size_t nl; (nl = c->in.find('\n', start)) != std::string::npos; start = nl + 1) {
          ++packets;
          on_line(*c, std::string_view(c->in).substr(start, nl - start));
          if (c->fd < 0) break;
        }
        if (c->fd < 0) break;
        c->in.erase(0, start);
      }
    }
    for (Conn* c : closed_) if (c->pair < 0) delete c;
    closed_.clear();
  }

  int idle_listed = 0, lost_idle = 0;

 private:
  const Options& o_;
  int ep_;
  unsigned next_source_ = 0;
  std::vector<Conn*> closed_;
};

struct Pair {
  Conn* a = nullptr;  // asks
  Conn* b = nullptr;  // accepts
  Clock::time_point started;
  std::string room;
  int done = 0;  // clients that got their peer
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto val = [&](const char* name) -> const char* {
      std::string p = std::string("--") + name + "=";
      return a.rfind(p, 0) == 0 ? argv[i] + p.size() : nullptr;
    };
    if (auto v = val("idle")) o.idle = std::atoi(v);
    else if (auto v = val("room")) o.room = std::max(1, std::atoi(v));
    else if (auto v = val("pairs")) o.pairs = std::atoi(v);
    else if (auto v = val("rate")) o.rate = std::atof(v);
    else if (auto v = val("inflight")) o.inflight = std::max(1, std::atoi(v));
    else if (auto v = val("sources")) o.sources = std::clamp(std::atoi(v), 1, 250);
    else if (auto v = val("hold")) o.hold = std::atof(v);
    else if (auto v = val("limit")) o.limit = std::atof(v);
    else if (auto v = val("instances")) o.instances = std::clamp(std::atoi(v), 1, 8);
    else if (auto v = val("server")) o.server = v;
    else if (auto v = val("batch")) o.batch = v;
    else if (a == "--redis") o.redis = true;
    else {
      std::fprintf(stderr, "usage: see the top of bench/matchmaker_load.cpp\n");
      return 2;
    }
  }
  if (o.instances > 1) o.redis = true;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ::signal(SIGPIPE, SIG_IGN);
  const auto t0 = Clock::now();
  const auto deadline = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.limit));

  // The servers.
  std::vector<Proc> servers;
  Proc redis;
  std::vector<std::string> extra = {"--quiet"};
  if (!o.batch.empty()) extra.push_back("--batch=" + o.batch);
  if (o.redis) {
    const int rport = 20000 + int(::getpid() % 20000);
    redis = spawn({"redis-server", "--port", std::to_string(rport), "--bind", "127.0.0.1", "--save", "",
                   "--appendonly", "no", "--dir", "/tmp"}, false);
    for (int tries = 0; tries < 200; ++tries) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(rport));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) break;
      ::usleep(20000);
    }
    extra.push_back("--redis=127.0.0.1:" + std::to_string(rport));
  }
  // The idle crowd is read on a thread of its own, so reading it does not
  // slow the pairings down.
  Load load(o), crowd(o);
  for (int i = 0; i < o.instances; ++i) {
    std::vector<std::string> args = {o.server, "--port=0", "--host=127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    servers.push_back(spawn(args, true));
    int port = 0;
    if (std::sscanf(readLine(servers.back().out).c_str(), "vantle-matchmaker port %d", &port) != 1) {
      std::fprintf(stderr, "the server did not start\n");
      return 1;
    }
    load.ports.push_back(port);
    crowd.ports.push_back(port);
  }
  auto usage = [&] {
    Usage total;
    for (auto& s : servers) {
      Usage u = usageOf(s.pid);
      total.cpu += u.cpu, total.rss_kib += u.rss_kib, total.hwm_kib += u.hwm_kib;
    }
    return total;
  };
  auto stopAll = [&] {
    for (auto& s : servers) ::kill(s.pid, SIGTERM), ::waitpid(s.pid, nullptr, 0);
    if (redis.pid > 0) ::kill(redis.pid, SIGKILL), ::waitpid(redis.pid, nullptr, 0);
  };
  std::printf("matchmaker_load: %d instance(s)%s, %d idle clients in rooms of %d, %d pairings at up to %.0f/s, "
              "sources 127.0.0.2-%d\n",
              o.instances, o.redis ? " sharing one Redis" : "", o.idle, o.room, o.pairs, o.rate, 1 + o.sources);
  auto noop = [](Conn&, std::string_view) {};

  // 1. The idle crowd.
  const auto c0 = Clock::now();
  std::vector<Conn*> idle;
  for (int i = 0; i < o.idle && Clock::now() < deadline; ++i) {
    Conn* c = crowd.open(i);
    if (!c) {
      std::fprintf(stderr, "could not open client %d: %s\n", i, std::strerror(errno));
      break;
    }
    idle.push_back(c);
    std::string intro = json({{"ptype", "intro"}, {"name", "idle" + std::to_string(i)},
                              {"game", "room" + std::to_string(i / o.room)}, {"priv_address", {"127.0.0.1", 1}}})
                            .dump() + "\n";
    crowd.send(*c, intro);
    if (i % 64 == 0) crowd.pump(0, noop);
  }
  while (crowd.idle_listed < int(idle.size()) && Clock::now() < deadline) crowd.pump(50, noop);
  const double connect_s = seconds(Clock::now() - c0);
  Usage after_connect = usage();
  std::printf("  idle: %d of %d connected and listed in %.1f s; servers' memory %.1f MiB (peak %.1f MiB)\n",
              crowd.idle_listed, o.idle, connect_s, after_connect.rss_kib / 1024.0, after_connect.hwm_kib / 1024.0);

  // 2. Holding them.
  const auto h0 = Clock::now();
  const Usage hold0 = usage();
  const auto hold_end = std::min(deadline, h0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.hold)));
  while (Clock::now() < hold_end) crowd.pump(100, noop);
  const Usage hold1 = usage();
  const double hold_s = seconds(Clock::now() - h0);
  std::printf("  hold: %.1f s with %d idle clients: servers' processor %.2f%%, memory %.1f MiB; %d lost\n", hold_s,
              crowd.idle_listed - crowd.lost_idle, 100.0 * (hold1.cpu - hold0.cpu) / std::max(hold_s, 1e-9),
              hold1.rss_kib / 1024.0, crowd.lost_idle);

  // 3. Pairings.
  const int rooms = std::max(1, (o.idle + o.room - 1) / o.room);
  std::vector<Pair> pairs(size_t(std::max(0, o.pairs)));
  int started = 0, finished = 0, failed = 0, inflight = 0;
  std::vector<double> latency, done_at;
  latency.reserve(pairs.size());
  done_at.reserve(pairs.size());
  const long packets0 = crowd.packets + load.packets;
  std::atomic<bool> pairing_done{false};
  std::thread crowd_reader([&] {
    while (!pairing_done) crowd.pump(50, noop);
  });
  const Usage pair0 = usage();
  const Usage self0 = usageOf(::getpid());
  const auto p0 = Clock::now();
  auto on_line = [&](Conn& c, std::string_view line) {
    Pair& p = pairs[size_t(c.pair)];
    // Only the few packets the flow needs are parsed: lists and the
    // others' news are large and many.
    static const std::pair<std::string, std::string> kinds[] = {
        {"\"ptype\":\"pub_address\"", "pub_address"}, {"\"ptype\":\"user_list\"", "user_list"},
        {"\"ptype\":\"user_join\"", "user_join"}, {"\"ptype\":\"connection_requested\"", "connection_requested"},
        {"\"ptype\":\"peer_connection\"", "peer_connection"}};
    const std::string* kind = nullptr;
    for (const auto& [needle, name] : kinds)
      if (line.find(needle) != line.npos) kind = &name;
    if (!kind) return;
    const std::string& t = *kind;
    // The partner joins once the asker is listed (its join then tells the
    // asker its key) and its own connection is up: nothing is ever sent on
    // a connection still being made.
    auto partnerJoins = [&] {
      if (p.a->listed && p.b->pub)
        load.send(*p.b, json({{"ptype", "intro"}, {"name", "b" + std::to_string(c.pair)}, {"game", p.room}}).dump() + "\n");
    };
    if (t == "user_list") {
      if (c.asker) c.listed = true, partnerJoins();
      return;
    }
    if (t == "pub_address") {
      c.pub = true;
      if (c.asker)
        load.send(c, json({{"ptype", "intro"}, {"name", "a" + std::to_string(c.pair)}, {"game", p.room}}).dump() + "\n");
      else
        partnerJoins();
      return;
    }
    if (t == "user_join" && (!c.asker || line.find("\"b" + std::to_string(c.pair) + "\"") == line.npos)) return;
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    if (t == "user_join" && c.asker && j.value("name", "") == "b" + std::to_string(c.pair)) {
      load.send(c, json({{"ptype", "request_connection"}, {"to", j["key"]}}).dump() + "\n");
    } else if (t == "connection_requested" && !c.asker) {
      load.send(c, json({{"ptype", "accept_connection"}, {"to", j["from_client"]}}).dump() + "\n");
    } else if (t == "peer_connection") {
      c.peered = true;
      if (++p.done == 2) {
        latency.push_back(seconds(Clock::now() - p.started));
        done_at.push_back(seconds(Clock::now() - p0));
        ++finished;
        --inflight;
        load.close(p.a);
        load.close(p.b);
      }
    }
  };
  while (finished + failed < o.pairs && Clock::now() < deadline) {
    // Start what the rate allows.
    const double due = o.rate > 0 ? seconds(Clock::now() - p0) * o.rate : 1e18;
    while (started < o.pairs && started < due && inflight < o.inflight) {
      Pair& p = pairs[size_t(started)];
      p.room = "room" + std::to_string(started % rooms);
      p.started = Clock::now();
      // Both on one instance's port, or on two different ones.
      p.a = load.open(2 * started);
      p.b = load.open(2 * started + 1);
      if (!p.a || !p.b) {
        ++failed;
        ++started;
        continue;
      }
      p.a->pair = p.b->pair = started;
      p.a->asker = true;
      ++started;
      ++inflight;
    }
    load.pump(1, on_line);
  }
  const double pair_s = seconds(Clock::now() - p0);
  const Usage pair1 = usage();
  const Usage self1 = usageOf(::getpid());
  pairing_done = true;
  crowd_reader.join();
  const long packets1 = crowd.packets + load.packets;
  std::sort(latency.begin(), latency.end());
  // The sustained rate: between the tenth and the ninetieth percent of the
  // pairings done, leaving out the start and the last ones draining.
  double sustained = 0;
  if (done_at.size() >= 20) {
    const size_t lo = done_at.size() / 10, hi = done_at.size() * 9 / 10;
    sustained = double(hi - lo) / std::max(done_at[hi] - done_at[lo], 1e-9);
  }
  auto pct = [&](double q) { return latency.empty() ? 0.0 : latency[size_t(q * double(latency.size() - 1))] * 1000; };
  std::printf("  pairings: %d of %d in %.1f s = %.0f a second, sustained %.0f a second (%d failed to connect); "
              "from connect to both paired: median %.1f ms, 99th percentile %.1f ms, slowest %.1f ms\n",
              finished, o.pairs, pair_s, finished / std::max(pair_s, 1e-9), sustained, failed, pct(0.5), pct(0.99),
              latency.empty() ? 0.0 : latency.back() * 1000);
  std::printf("  while pairing: servers' processor %.1f%% of one core, %ld packets received by clients (%.0f a "
              "second), memory %.1f MiB, peak %.1f MiB; idle clients lost: %d\n",
              100.0 * (pair1.cpu - pair0.cpu) / std::max(pair_s, 1e-9), packets1 - packets0,
              double(packets1 - packets0) / std::max(pair_s, 1e-9), pair1.rss_kib / 1024.0,
              pair1.hwm_kib / 1024.0, crowd.lost_idle);
  std::printf("  this load generator's processor while pairing (two threads): %.1f%% of one core\n",
              100.0 * (self1.cpu - self0.cpu) / std::max(pair_s, 1e-9));
  double load1 = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load1) != 1) load1 = 0;
    std::fclose(f);
  }
  std::printf("  in all %.1f s; the machine's load average at the end %.1f on %ld cores\n", seconds(Clock::now() - t0),
              load1, ::sysconf(_SC_NPROCESSORS_ONLN));
  const bool ok = crowd.idle_listed == o.idle && finished == o.pairs && crowd.lost_idle == 0;
  stopAll();
  return ok ? 0 : 1;
}
