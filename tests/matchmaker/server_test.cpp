// The server in-process, with clients on socket pairs: the bytes it writes
// are exactly the engine's wire form, and relaying packets in the steady
// state allocates nothing (this binary counts every operator new).
#include <gtest/gtest.h>
#include <sys/socket.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>

#include "engineassets/online/wire.h"
#include "tools/vantle-matchmaker/server.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using nlohmann::json;
using vantle::matchmaker::Server;
using vantle::matchmaker::ServerOptions;

// One end of a socket pair, the other end served by the server.
struct Peer {
  int fd = -1;
  std::string pending;
  std::vector<std::string> lines;  // complete lines, as sent
  void send(const std::string& s) const { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads what is there, keeping the lines when asked (keeping allocates).
  size_t drain(bool keep) {
    static char buf[1 << 16];
    size_t total = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      total += size_t(n);
      if (!keep) continue;
      pending.append(buf, size_t(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    return total;
  }
};

struct Rig {
  Server server;
  std::vector<Peer> peers;
  explicit Rig(ServerOptions o) : server(std::move(o)) {}
  static ServerOptions quiet(double ping = 10) {
    ServerOptions o;
    o.port = 0;
    o.verbose = false;
    o.ping_interval = ping;
    o.batch_seconds = 0;  // room news at the end of each round, as answers
    return o;
  }
  Peer& connect(int port) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    server.adopt(sv[0], {"203.0.113.7", port});
    peers.push_back({sv[1], {}, {}});
    return peers.back();
  }
  // Serves until a round has nothing to do.
  void settle(bool keep = true) {
    for (int quiet = 0; quiet < 3;) {
      server.step(0);
      size_t got = 0;
      for (auto& p : peers) got += p.drain(keep);
      quiet = got ? 0 : quiet + 1;
    }
  }
  ~Rig() {
    for (auto& p : peers) ::close(p.fd);
  }
};

std::string line(const json& j) { return j.dump() + "\n"; }

TEST(MatchmakerServerInProcess, WritesEveryPacketExactlyAsTheWireCodeWould) {
  Rig rig(Rig::quiet(0.05));
  rig.peers.reserve(3);
  Peer& a = rig.connect(4000);
  Peer& b = rig.connect(4001);
  Peer& c = rig.connect(4002);
  a.send(line({{"ptype", "intro"}, {"name", "\xc3\xa5sa \"the\" \\ one"}, {"game", "g"}}));
  rig.settle();
  b.send(line({{"ptype", "intro"}, {"name", "bob\xf0\x9f\x98\x80"}, {"game", "g"}}));
  c.send(line({{"ptype", "intro"}, {"game", "g"}}));  // no name: "velbot"
  rig.settle();
  const std::string akey = json::parse(b.lines[1])["users"][0]["key"];
  std::string bkey;
  for (const auto& l : a.lines)
    if (json j = json::parse(l); j["ptype"] == "user_join" && j["name"] == "bob\xf0\x9f\x98\x80") bkey = j["key"];
  ASSERT_FALSE(bkey.empty());
  a.send(line({{"ptype", "message"}, {"message", "tab\there \xe2\x82\xac"}}));
  a.send(line({{"ptype", "request_connection"}, {"to", bkey}}));
  a.send(line({{"ptype", "request_connection"}, {"to", "nobody"}}));
  a.send(line({{"ptype", "request_connection"}}));
  rig.settle();
  b.send(line({{"ptype", "accept_connection"}, {"to", akey}}));
  rig.settle();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  rig.settle();  // a ping
  std::set<std::string> types;
  for (Peer* p : {&a, &b, &c})
    for (const auto& l : p->lines) {
      SCOPED_TRACE(l);
      const json j = json::parse(l);
      EXPECT_EQ(l + "\n", vantle::wire::encodeLine(j));
      types.insert(j["ptype"]);
    }
  EXPECT_EQ(types, (std::set<std::string>{"pub_address", "user_list", "user_join", "user_left", "server_message",
                                          "connection_requested", "peer_connection", "ping"}));
  // The texts themselves.
  EXPECT_EQ(json::parse(a.lines[0]), json({{"ptype", "pub_address"}, {"pub_address", {"203.0.113.7", 4000}}}));
  auto has = [](const Peer& p, const json& j) {
    for (const auto& l : p.lines)
      if (json::parse(l) == j) return true;
    return false;
  };
  EXPECT_TRUE(has(c, {{"ptype", "server_message"}, {"message", "\xc3\xa5sa \"the\" \\ one: tab\there \xe2\x82\xac"}}));
  EXPECT_TRUE(has(c, {{"ptype", "server_message"}, {"message", "Welcome, velbot."}}));
  EXPECT_TRUE(has(a, {{"ptype", "server_message"}, {"message", "No such user: nobody"}}));
  EXPECT_TRUE(has(a, {{"ptype", "server_message"}, {"message", "A request a connection needs the key of a user in \"to\"."}}));
  EXPECT_TRUE(has(a, {{"ptype", "peer_connection"}, {"to", {"203.0.113.7", 4001}}, {"authority", true}}));
  EXPECT_TRUE(has(b, {{"ptype", "peer_connection"}, {"to", {"203.0.113.7", 4000}}, {"authority", false}}));
  EXPECT_TRUE(has(c, {{"ptype", "user_left"}, {"key", akey}, {"reason", "matched"}}));
  EXPECT_TRUE(has(c, {{"ptype", "user_left"}, {"key", bkey}, {"reason", "matched"}}));
}

TEST(MatchmakerServerInProcess, RelayingPacketsAllocatesNothingOnceWarm) {
  constexpr int kPeers = 40;
  Rig rig(Rig::quiet(0.001));  // a ping to everyone nearly every round
  rig.peers.reserve(kPeers);
  for (int i = 0; i < kPeers; ++i) rig.connect(5000 + i);
  for (int i = 0; i < kPeers; ++i) {
    rig.peers[size_t(i)].send(line({{"ptype", "intro"}, {"name", "p" + std::to_string(i)}, {"game", "room"}}));
    rig.settle();
  }
  // Everyone's key, from the last one's list.
  std::map<std::string, std::string> key;
  for (const auto& l : rig.peers[0].lines)
    if (json j = json::parse(l); j["ptype"] == "user_join") key[j["name"]] = j["key"];
  ASSERT_EQ(key.size(), size_t(kPeers - 1));
  // What each sends every round: p(2i) asks p(2i+1), withdraws, asks again
  // and is refused; everyone pongs, chats, and sends a blank line, a line
  // that is not JSON and a packet of the game's own.
  std::vector<std::string> script(kPeers);
  for (int i = 0; i < kPeers; ++i) {
    const std::string me = "p" + std::to_string(i);
    std::string& s = script[size_t(i)];
    s = line({{"ptype", "pong"}, {"sent_at", 1.5}, {"received_at", 2.5}}) +
        line({{"ptype", "message"}, {"message", "hello from " + me}}) + "\n  \n" + "not json\n" +
        line({{"ptype", "move"}, {"x", 3}});
    if (i == 0) {
      // p0 is not in its own list: it chats and pongs only.
    } else if (i % 2 == 0) {
      const std::string partner = key.at("p" + std::to_string(i + 1));
      s += line({{"ptype", "request_connection"}, {"to", partner}}) +
           line({{"ptype", "cancel_connection"}, {"to", partner}}) +
           line({{"ptype", "request_connection"}, {"to", partner}});
    } else if (i > 1) {
      s += line({{"ptype", "reject_connection"}, {"to", key.at("p" + std::to_string(i - 1))}});
    }
  }
  auto round = [&] {
    for (int i = 0; i < kPeers; ++i) {
      const std::string& s = script[size_t(i)];
      ::send(rig.peers[size_t(i)].fd, s.data(), s.size(), MSG_NOSIGNAL);
    }
    rig.settle(false);
  };
  for (int i = 0; i < 30; ++i) round();  // buffers grow to their working size
  const long before = g_allocations.load();
  for (int i = 0; i < 300; ++i) round();
  const long during = g_allocations.load() - before;
  EXPECT_EQ(during, 0) << "allocations while relaying " << 300 * kPeers * 8 << " packets";
  // And the packets did flow: everyone still connected and served.
  for (auto& p : rig.peers) p.lines.clear();
  rig.peers[0].send(line({{"ptype", "message"}, {"message", "still here"}}));
  rig.settle();
  EXPECT_TRUE(std::any_of(rig.peers[1].lines.begin(), rig.peers[1].lines.end(),
                          [](const std::string& l) { return l.find("p0: still here") != std::string::npos; }));
  EXPECT_EQ(rig.server.clientCount(), size_t(kPeers));
}

}  // namespace
