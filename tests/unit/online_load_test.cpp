// The matchmaking server under load and attack, on loopback: 500 clients
// connect, introduce themselves, chat, pair off two by two and leave, while
// 100 others send garbage, lines longer than the limit, half a line and then
// nothing, or never read what they are sent. Throughout, the server's memory
// is sampled and a fresh client must still be answered; at the end every
// well-behaved client has been paired. The figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "engineassets/online/wire.h"
#include "support/heavy.h"
#include "tests/unit/online_test_support.h"

namespace vantle {
namespace {

using nlohmann::json;
using test::RawClient;
using test::ServerProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int GOOD = 500;
constexpr int PER_ATTACK = 25;  // of each of the four kinds

// Resident and peak memory of a process, in KiB, from /proc.
std::pair<long, long> memoryOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  long rss = 0, hwm = 0;
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
  }
  return {rss, hwm};
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  return fd;
}

struct Good {
  int fd = -1;
  std::string name;
  wire::LineSplitter lines;
  bool listed = false, chatted = false, requested = false, paired = false;
  Clock::time_point asked_at{};
};

// Drives every well-behaved client from one poll loop.
class Swarm {
 public:
  Swarm(ServerProcess& server, const test::HeavyDeadline& deadline) : server_(server), deadline_(deadline) {}

  std::vector<Good> good;
  std::map<std::string, std::string> key_of;  // name -> server key, as the others see it
  long messages = 0;
  double slowest = 0;  // seconds from a request (or accept) to its answer
  long peak_rss = 0;

  // Reads what has arrived and reacts; returns when cond holds or the bound
  // (cut to what is left of the test's own) passes.
  bool runUntil(const std::function<bool()>& cond, std::chrono::seconds bound) {
    const auto end = Clock::now() + deadline_.cut(bound);
    while (!cond()) {
      if (Clock::now() > end) return false;
      std::vector<pollfd> fds;
      std::vector<size_t> who;
      for (size_t i = 0; i < good.size(); ++i)
        if (good[i].fd >= 0) fds.push_back({good[i].fd, POLLIN, 0}), who.push_back(i);
      if (fds.empty()) return cond();
      ::poll(fds.data(), fds.size(), 50);
      for (size_t k = 0; k < fds.size(); ++k)
        if (fds[k].revents) drain(good[who[k]], who[k]);
      peak_rss = std::max(peak_rss, memoryOf(server_.pid()).first);
    }
    return true;
  }

  void send(Good& g, const json& j) {
    std::string line = j.dump() + "\n";
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::send(g.fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (n > 0) off += size_t(n);
      else if (n < 0 && errno == EAGAIN && !deadline_.passed()) ::poll(nullptr, 0, 1);
      else break;
    }
  }

 private:
  void drain(Good& g, size_t i) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(g.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(g.fd);
          g.fd = -1;
        }
        return;
      }
      for (const auto& line : g.lines.feed(buf, size_t(n))) handle(g, i, json::parse(line));
    }
  }
  void handle(Good& g, size_t i, const json& p) {
    ++messages;
    const std::string t = p["ptype"];
    if (t == "pub_address") {
      send(g, {{"ptype", "intro"}, {"name", g.name}, {"game", "load"}, {"priv_address", {"127.0.0.1", 1}}});
    } else if (t == "user_list") {
      g.listed = true;
      for (const auto& u : p["users"]) key_of[u["name"]] = u["key"];
    } else if (t == "user_join") {
      key_of[p["name"]] = p["key"];
    } else if (t == "connection_requested") {
      // The odd partner answers at once; the time runs from the request.
      const auto& asker = good[i - 1];
      slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - asker.asked_at).count());
      g.asked_at = Clock::now();
      send(g, {{"ptype", "accept_connection"}, {"to", p["from_client"]}});
    } else if (t == "peer_connection") {
      const auto& accepter = good[i % 2 ? i : i + 1];
      slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - accepter.asked_at).count());
      g.paired = true;
    }
  }
  ServerProcess& server_;
  const test::HeavyDeadline& deadline_;
};

// A client that has just connected is answered (its address, then the list).
bool freshClientIsServed(int port, const test::HeavyDeadline& deadline) {
  RawClient probe(port);
  if (!probe.waitFor("pub_address", deadline.cut(10000ms))) return false;
  probe.send({{"ptype", "intro"}, {"name", "probe"}, {"game", "probe"}});
  return probe.waitFor("user_list", deadline.cut(10000ms)).has_value();
}

}  // namespace

TEST(MatchmakerLoad, ServesWellBehavedClientsThroughLoadAndAttacks) {
  // Every wait below is cut to what is left of the test's own bound.
  const test::HeavyDeadline deadline;
  auto late = [&](const char* stage) {
    return std::string(stage) + " (" + std::to_string(long(deadline.elapsedSeconds())) + " s in; the test's bound is " +
           std::to_string(deadline.boundSeconds()) + " s)";
  };
  ServerProcess server({"--quiet"});
  const int port = server.port();
  const auto started = Clock::now();
  Swarm swarm(server, deadline);
  swarm.good.resize(GOOD);

  // The attackers first, so the well-behaved clients meet them at their worst.
  std::vector<int> garbage, oversized, half_open, never_reading;
  for (int i = 0; i < PER_ATTACK; ++i) {
    garbage.push_back(connectTo(port));
    oversized.push_back(connectTo(port));
    half_open.push_back(connectTo(port));
    never_reading.push_back(connectTo(port));
  }
  for (auto* group : {&garbage, &oversized, &half_open, &never_reading})
    for (int fd : *group) ASSERT_GE(fd, 0);
  auto blast = [&](int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n > 0) off += size_t(n);
      else if (n < 0 && errno == EAGAIN && !deadline.passed()) ::poll(nullptr, 0, 1);
      else return false;
    }
    return true;
  };
  std::string junk;
  for (int k = 0; k < 50; ++k)
    junk += "not json at all\n{\"no\": \"ptype\"}\n{\"ptype\": \"request_connection\", \"to\": 5}\n"
            "{\"ptype\": \"accept_connection\"}\n\xff\xfe\n";
  for (int fd : garbage) blast(fd, junk);
  for (int fd : half_open) blast(fd, "{\"ptype\": \"int");
  for (int fd : never_reading)
    blast(fd, json({{"ptype", "intro"}, {"name", "sloth"}, {"game", "load"}}).dump() + "\n");
  // 2 MiB without a line feed: twice the limit. The server drops the sender
  // (the sending may stop early once it has).
  const std::string huge(2u << 20, 'x');
  std::vector<std::thread> big;
  for (int fd : oversized) big.emplace_back([&, fd] { blast(fd, huge); });
  for (auto& t : big) t.join();
  EXPECT_TRUE(freshClientIsServed(port, deadline)) << late("a fresh client was not served");

  // 500 clients connect and introduce themselves.
  for (int i = 0; i < GOOD; ++i) {
    swarm.good[size_t(i)].name = "p" + std::to_string(i);
    swarm.good[size_t(i)].fd = connectTo(port);
    ASSERT_GE(swarm.good[size_t(i)].fd, 0) << i;
  }
  auto all = [&](auto pred) {
    return std::all_of(swarm.good.begin(), swarm.good.end(), pred);
  };
  ASSERT_TRUE(swarm.runUntil([&] { return all([](const Good& g) { return g.listed; }); }, 120s))
      << late("not every client got the list of users");
  ASSERT_TRUE(swarm.runUntil([&] { return swarm.key_of.size() >= size_t(GOOD); }, 120s))
      << late("not every client was announced");
  EXPECT_TRUE(freshClientIsServed(port, deadline)) << late("a fresh client was not served");

  // Everyone says hello once (500 lines to 524 others each).
  for (auto& g : swarm.good) swarm.send(g, {{"ptype", "message"}, {"message", "hello from " + g.name}});
  const long before_chat = swarm.messages;
  ASSERT_TRUE(swarm.runUntil([&] { return swarm.messages - before_chat >= long(GOOD) * (GOOD - 1); }, 300s))
      << late("not every hello reached every other client");
  EXPECT_TRUE(freshClientIsServed(port, deadline)) << late("a fresh client was not served");

  // Pairs: p0 asks p1, p2 asks p3, ... and each partner accepts.
  for (int i = 0; i < GOOD; i += 2) {
    auto& g = swarm.good[size_t(i)];
    g.asked_at = Clock::now();
    swarm.send(g, {{"ptype", "request_connection"}, {"to", swarm.key_of.at("p" + std::to_string(i + 1))}});
  }
  ASSERT_TRUE(swarm.runUntil([&] { return all([](const Good& g) { return g.paired; }); }, 300s))
      << late("not every pair was connected");
  EXPECT_TRUE(freshClientIsServed(port, deadline)) << late("a fresh client was not served");

  // They leave; the server is still up and still answering.
  for (auto& g : swarm.good) ::close(g.fd), g.fd = -1;
  EXPECT_TRUE(server.alive());
  EXPECT_TRUE(freshClientIsServed(port, deadline)) << late("a fresh client was not served");

  // The oversized senders were dropped; the others are held, their memory bounded.
  // What the server said before dropping it is read away first.
  auto closedByServer = [&](int fd) {
    char buf[4096];
    const auto end = Clock::now() + deadline.cut(10s);
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  };
  for (int fd : oversized) EXPECT_TRUE(closedByServer(fd)) << "an oversized sender was kept";
  // Garbage is skipped, not punished: those clients are still connected.
  for (int fd : garbage) {
    char buf[65536];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN) << "a client was dropped for lines it may send";
  }
  const auto [rss, hwm] = memoryOf(server.pid());
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Under AddressSanitizer the server also holds up to 256 MiB of freed
  // blocks in quarantine, and an eighth more for the shadow memory.
#ifdef __SANITIZE_ADDRESS__
  constexpr long kPeakLimit = (256 + 256) * 1024 * 9 / 8;
#else
  constexpr long kPeakLimit = 256 * 1024;
#endif
  EXPECT_LT(hwm, kPeakLimit) << "peak memory in KiB";
  std::cout << "MatchmakerLoad: " << GOOD + 4 * PER_ATTACK << " connections, " << swarm.messages
            << " packets to well-behaved clients in " << seconds << " s (" << long(swarm.messages / seconds)
            << " a second), slowest answer " << swarm.slowest * 1000 << " ms, server memory now " << rss / 1024
            << " MiB, peak " << hwm / 1024 << " MiB\n";
  for (auto* group : {&garbage, &oversized, &half_open, &never_reading})
    for (int fd : *group) ::close(fd);
}

}  // namespace vantle
