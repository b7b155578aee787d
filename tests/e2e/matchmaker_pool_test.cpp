// Several vantle-matchmaker instances sharing one player pool through a real
// redis-server started here on a free loopback port: lists, requests and
// pairings across instances, an instance killed or stopped, and Redis itself
// restarted under them. Clients are raw sockets that record every packet,
// and real `vantle-tool matchmaker-client` games for the pairings.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "support/capture.h"
#include "tests/unit/online_test_support.h"

namespace matchmaker_pool_test_file {  // apart from the files it shares a unity unit with
namespace {

using nlohmann::json;
using vantle::test::ServerProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Binding to port 0, which the zeroed address gives, makes the kernel pick an unused port;
// getsockname then reads back which one it chose. The socket is closed before returning so that
// another process can bind the number.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A successful connect means something is listening on the port, which is how start() tells that
// the server is up. The connection is dropped at once and nothing is sent over it.
bool canConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A redis-server of our own, nothing saved to disk.
class RedisProcess {
 public:
  // The port is chosen once and kept, so a start() after stop() comes back at the same address the
  // instances were given on their command line.
  RedisProcess() : port_(freePort()) { start(); }
  ~RedisProcess() { stop(SIGKILL); }
  int port() const { return port_; }
  std::string address() const { return "--redis=127.0.0.1:" + std::to_string(port_); }
  // Forks and execs the server, then blocks until it accepts connections, so a caller can launch
  // instances right after. It throws if the server is not up within 10 seconds. A child that
  // cannot exec leaves through _exit, which skips the parent's exit handlers and buffered output.
  void start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string port = std::to_string(port_);
      ::execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
               "--appendonly", "no", "--dir", "/tmp", (char*)nullptr);
      ::_exit(127);
    }
    // Polls every 10 ms. A child that has already exited is noticed by the non-blocking waitpid,
    // which also reaps it, so a missing binary fails at once instead of after the full 10 seconds.
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end && !canConnect(port_)) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // Marks the child as reaped, so that stop() does not signal a process id that may belong
        // to something else by now.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (pid_ < 0 || !canConnect(port_))
      throw std::runtime_error("redis-server did not start (scripts/install-deps.sh installs it)");
  }
  // Waits for the process to end, so its listening port is released before start() binds it again.
  // Does nothing when no child is running, which lets the destructor follow an explicit stop().
  void stop(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// A client socket that keeps every packet it is sent.
class Player {
 public:
  // Connects while the socket is still blocking, so a constructed player is known to be connected,
  // and only then switches to non-blocking, which drain() needs in order to return once the input
  // is used up. Nothing is sent until intro().
  Player(int port, std::string name, std::string game = "vantle") : name_(std::move(name)), game_(std::move(game)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot connect to the matchmaker");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~Player() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Packets are one JSON object per line, and the newline ends the packet. MSG_NOSIGNAL turns a
  // write to a closed connection into an error instead of a SIGPIPE that would kill the test
  // program. A short write counts as a failure too; the assertion then leaves this function but
  // not the test that called it.
  void send(const json& j) {
    std::string s = j.dump() + "\n";
    ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }
  void intro() { send({{"ptype", "intro"}, {"name", name_}, {"game", game_}, {"priv_address", {"127.0.0.1", 1}}}); }
  void ask(const std::string& ptype, const std::string& to) { send({{"ptype", ptype}, {"to", to}}); }
  // Reads what has arrived; false once the server closed the connection.
  bool drain() {
    // A player closed from our side also reports false, so until() can go on draining a list that
    // contains one.
    if (fd_ < 0) return false;
    char buf[65536];
    // Reads until recv has nothing more to give. A result of 0 is the server's orderly close; a
    // negative one, normally just an empty non-blocking socket, ends the loop without marking the
    // player closed.
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        buffer_.append(buf, size_t(n));
        continue;
      }
      if (n == 0) closed_ = true;
      break;
    }
    // Takes out the complete lines and leaves an unfinished one in buffer_ for the next call:
    // after `{"a":1}\n{"b"` one packet is recorded and `{"b"` waits for its rest. This runs after
    // a close as well, so the server's last words are still recorded.
    for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
      got.push_back(json::parse(buffer_.substr(0, nl)));
      buffer_.erase(0, nl + 1);
    }
    return !closed_;
  }
  bool closed() const { return closed_; }
  // Returns copies in order of arrival, so index 0 is the first packet of that type ever received.
  std::vector<json> all(const std::string& ptype) const {
    std::vector<json> r;
    for (const auto& p : got)
      if (p.value("ptype", "") == ptype) r.push_back(p);
    return r;
  }
  // With no field given, counts the packets of the type; otherwise those whose field is present
  // and equals the value. A packet without the field is not counted.
  size_t count(const std::string& ptype, const std::string& field = "", const std::string& value = "") const {
    size_t n = 0;
    for (const auto& p : all(ptype))
      if (field.empty() || (p.contains(field) && p[field] == value)) ++n;
    return n;
  }
  // Everyone this player has been told about and not told gone.
  std::map<std::string, std::string> others() const {
    // Replays the recorded packets in order: a list or a join adds an entry and a departure
    // removes it. Entries are held by key, so two players with the same name stay apart and
    // hearing of the same key twice does not raise the size.
    std::map<std::string, std::string> who;
    for (const auto& p : got) {
      const std::string t = p.value("ptype", "");
      if (t == "user_list")
        for (const auto& u : p["users"]) who[u["key"]] = u["name"];
      else if (t == "user_join")
        who[p["key"]] = p["name"];
      else if (t == "user_left")
        who.erase(p["key"].get<std::string>());
    }
    return who;
  }
  // A reverse lookup that is unambiguous only while names are unique, as they are within each
  // test. Gives an empty string for a name not known or already gone, so a key needed after a
  // departure must be fetched before it.
  std::string keyOf(const std::string& name) const {
    for (const auto& [k, n] : others())
      if (n == name) return k;
    return "";
  }
  // Nothing removes packets from here, so counts run over the player's whole life. A second event
  // of a kind must therefore be awaited as a count of 2, not 1.
  std::vector<json> got;

 private:
  int fd_ = -1;
  std::string name_, game_, buffer_;
  bool closed_ = false;
};

// Reads every player's packets until the condition holds or the limit passes.
bool until(std::vector<Player*> players, const std::function<bool()>& cond, std::chrono::milliseconds limit = 15000ms) {
  // Each round drains, then tests the condition, then the clock, so packets that arrive during the
  // last wait still count and the condition is tested at least once even with a zero limit.
  const auto end = Clock::now() + limit;
  for (;;) {
    for (Player* p : players) p->drain();
    if (cond()) return true;
    if (Clock::now() >= end) return false;
    // Rebuilt each round because players may close meanwhile. A connection the server has ended
    // stays readable, so leaving it in would make poll return at once and the loop spin. The 20 ms
    // cap on the wait has the condition tested again even when no packet comes.
    std::vector<pollfd> fds;
    for (Player* p : players)
      if (p->fd() >= 0 && !p->closed()) fds.push_back({p->fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 20);
  }
}

std::string tool() { return VANTLE_TOOL_BIN; }

// Picks the client's event lines out of its other output: a line such as `message
// {"mtype":"handshake"}` is cut after the 8 characters of its prefix and the rest is parsed as
// JSON.
std::vector<json> messages(const std::string& out) {
  std::vector<json> r;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("message ", 0) == 0) r.push_back(json::parse(line.substr(8)));
  return r;
}

// The result points into the given vector, so that vector must outlive it. Null when there is no
// such message, which callers check before use.
const json* firstOf(const std::vector<json>& ms, const std::string& mtype) {
  for (const auto& m : ms)
    if (m.value("mtype", "") == mtype) return &m;
  return nullptr;
}

// Looks once more after the limit, so text written during the last sleep is not missed.
bool outputHas(ServerProcess& s, const std::string& text, std::chrono::milliseconds limit = 15000ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (s.output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return s.output().find(text) != std::string::npos;
}

TEST(MatchmakerPool, TwoInstancesShareOnePoolAndPairAcrossIt) {
  RedisProcess redis;
  ServerProcess a({redis.address()}), b({redis.address()});
  Player ann(a.port(), "ann"), dan(a.port(), "dan"), bob(b.port(), "bob"), cat(b.port(), "cat");
  std::vector<Player*> all = {&ann, &dan, &bob, &cat};
  for (Player* p : all) {
    // With ann and dan introduced first, bob as the third gets a list of exactly two, which is
    // checked below.
    p->intro();
    // One at a time, so each list is known.
    ASSERT_TRUE(until(all, [&] { return p->count("user_list") == 1; })) << p->name();
  }
  ASSERT_TRUE(until(all, [&] {
    return std::all_of(all.begin(), all.end(), [](Player* p) { return p->others().size() == 3; });
  }));
  // Whichever instance a player is on, it sees the same pool as on one.
  EXPECT_EQ(bob.all("user_list")[0]["users"].size(), 2u);  // ann and dan were there before
  for (Player* p : all) {
    std::set<std::string> names;
    for (const auto& [k, n] : p->others()) names.insert(n);
    names.insert(p->name());
    EXPECT_EQ(names, (std::set<std::string>{"ann", "bob", "cat", "dan"})) << p->name();
    EXPECT_EQ(p->count("server_message", "message", "Welcome, " + p->name() + "."), 1u);
  }
  // A player's key is learned from what the others were told about it, so each side of the pair is
  // asked for the other's.
  const std::string akey = bob.keyOf("ann"), bkey = ann.keyOf("bob");
  ASSERT_FALSE(akey.empty());
  ASSERT_FALSE(bkey.empty());
  EXPECT_EQ(cat.keyOf("ann"), akey) << "one key for ann on every instance";

  // Chat crosses, and not back to the sender.
  ann.send({{"ptype", "message"}, {"message", "hello all"}});
  ASSERT_TRUE(until(all, [&] {
    return bob.count("server_message", "message", "ann: hello all") == 1 &&
           cat.count("server_message", "message", "ann: hello all") == 1 &&
           dan.count("server_message", "message", "ann: hello all") == 1;
  }));

  // Request, cancel, a refused accept, request, reject: across the instances.
  ann.ask("request_connection", bkey);
  // Each step is awaited before the next is sent. The two sides talk to different instances, so
  // without the wait bob's accept could overtake ann's cancel and pair them.
  ASSERT_TRUE(until(all, [&] { return bob.count("connection_requested", "from_client", akey) == 1; }));
  ann.ask("cancel_connection", bkey);
  ASSERT_TRUE(until(all, [&] { return bob.count("connection_cancelled", "from_client", akey) == 1; }));
  bob.ask("accept_connection", akey);
  ASSERT_TRUE(until(all, [&] {
    return bob.count("server_message", "message", "There is no request from " + akey + " to accept.") == 1;
  }));
  ann.ask("request_connection", bkey);
  // The cancelled request is still in bob's record, so the new one brings the count to 2.
  ASSERT_TRUE(until(all, [&] { return bob.count("connection_requested", "from_client", akey) == 2; }));
  bob.ask("reject_connection", akey);
  ASSERT_TRUE(until(all, [&] { return ann.count("connection_rejected", "from_client", bkey) == 1; }));
  // Asking someone of another game, or nobody, is refused as on one server.
  Player eve(b.port(), "eve", "othergame");
  // ann's key is valid, but eve introduced herself with another game, so the same request that
  // works for bob is answered as if ann did not exist.
  eve.intro();
  ASSERT_TRUE(until({&eve}, [&] { return eve.count("user_list") == 1; }));
  EXPECT_TRUE(eve.all("user_list")[0]["users"].empty()) << "games are apart";
  eve.ask("request_connection", akey);
  ASSERT_TRUE(until({&eve}, [&] { return eve.count("server_message", "message", "No such user: " + akey) == 1; }));

  // dan leaves: everyone else hears it once.
  const std::string dkey = bob.keyOf("dan");
  // The key had to be read before this, since others() drops dan once his departure arrives.
  dan.close();
  all = {&ann, &bob, &cat};
  ASSERT_TRUE(until(all, [&] {
    return ann.count("user_left", "key", dkey) == 1 && bob.count("user_left", "key", dkey) == 1 &&
           cat.count("user_left", "key", dkey) == 1;
  }));
  EXPECT_EQ(bob.all("user_left")[0]["reason"], "disconnected");

  // Two real games, one on each instance, meet and talk directly.
  auto run = [](const std::string& args) { return vantle::test::runCommand(tool() + " matchmaker-client " + args); };
  // The command runs until the client exits, so each game gets a thread of its own and both can be
  // running at the same time.
  auto accepter = std::async(std::launch::async, run,
                             "--name=bea --port=" + std::to_string(b.port()) + " --accept --say=hi --timeout=30");
  // ava will join ann's instance and ask for bea by name, so bea must be known there first.
  ASSERT_TRUE(until(all, [&] { return !ann.keyOf("bea").empty(); }));
  auto requester = std::async(std::launch::async, run,
                              "--name=ava --port=" + std::to_string(a.port()) +
                                  " --request=bea --say=hello --send='{\"ptype\":\"move\",\"x\":3}' --expect=1 --timeout=30");
  const auto ra = requester.get(), rb = accepter.get();
  ASSERT_EQ(ra.status, 0) << ra.output;
  ASSERT_EQ(rb.status, 0) << rb.output;
  const auto ma = messages(ra.output), mb = messages(rb.output);
  const json *sa = firstOf(ma, "start_peer_connection"), *sb = firstOf(mb, "start_peer_connection");
  const json *pa = firstOf(ma, "pub_address"), *pb = firstOf(mb, "pub_address");
  ASSERT_TRUE(sa && sb && pa && pb) << ra.output << rb.output;
  // The side that asked gets the authority, and the side that accepted does not.
  EXPECT_EQ((*sa)["authority"], true);
  EXPECT_EQ((*sb)["authority"], false);
  EXPECT_EQ((*sa)["to"], (*pb)["pub_address"]) << "ava was sent to where bea's server link came from";
  EXPECT_EQ((*sb)["to"], (*pa)["pub_address"]);
  const json* heard = firstOf(mb, "peer_packet");
  ASSERT_NE(heard, nullptr) << rb.output;
  EXPECT_EQ((*heard)["message"], "hello");
  // The watchers saw both leave the pool, matched.
  ASSERT_TRUE(until(all, [&] {
    // The two are ava and bea. dan's departure had the reason "disconnected" and does not count
    // here.
    return cat.count("user_left", "reason", "matched") == 2 && ann.count("user_left", "reason", "matched") == 2;
  }));
  EXPECT_TRUE(a.alive());
  EXPECT_TRUE(b.alive());
}

// SIGKILL gives the instance no chance to say goodbye, so the other one can learn of the loss only
// from keys running out. The short lifetime of 2 seconds keeps that well within the 15 seconds
// allowed.
TEST(MatchmakerPool, AKilledInstancesPlayersVanishOnceAfterTheirKeysExpire) {
  RedisProcess redis;
  ServerProcess a({redis.address(), "--redis-ttl=2"}), b({redis.address(), "--redis-ttl=2"});
  Player ann(a.port(), "ann"), dan(a.port(), "dan");
  Player bob(b.port(), "bob"), cat(b.port(), "cat"), eve(b.port(), "eve");
  std::vector<Player*> all = {&ann, &dan, &bob, &cat, &eve};
  // Introductions are not awaited one by one here, so the order of joining is open and only the
  // final state, four others for each, is relied on.
  for (Player* p : all) p->intro();
  ASSERT_TRUE(until(all, [&] {
    return std::all_of(all.begin(), all.end(), [](Player* p) { return p->others().size() == 4; });
  }));
  // All keys are collected while everyone is still listed; ann's and dan's could not be looked up
  // by name once they are reported gone.
  const std::string akey = bob.keyOf("ann"), dkey = bob.keyOf("dan"), bkey = ann.keyOf("bob"),
                    ckey = dan.keyOf("cat"), ekey = bob.keyOf("eve");
  // Mid-pairing: requests both ways between the instances, and one between
  // two players who will survive.
  ann.ask("request_connection", bkey);
  cat.ask("request_connection", dkey);
  eve.ask("request_connection", bkey);
  ASSERT_TRUE(until(all, [&] {
    return bob.count("connection_requested", "from_client", akey) == 1 &&
           dan.count("connection_requested", "from_client", ckey) == 1 &&
           bob.count("connection_requested", "from_client", ekey) == 1;
  }));

  ::kill(a.pid(), SIGKILL);
  // ann and dan lose their connections with the killed instance, so from here only the players on
  // the other one are read.
  std::vector<Player*> survivors = {&bob, &cat, &eve};
  ASSERT_TRUE(until(survivors, [&] {
    return std::all_of(survivors.begin(), survivors.end(), [&](Player* p) {
      return p->count("user_left", "key", akey) == 1 && p->count("user_left", "key", dkey) == 1;
    });
  }, 15000ms)) << b.output();
  // What was asked of or by the vanished is withdrawn.
  ASSERT_TRUE(until(survivors, [&] {
    // Which packet comes depends on who asked: ann had asked bob, so bob sees a cancellation; cat
    // had asked dan, so cat sees a rejection.
    return bob.count("connection_cancelled", "from_client", akey) == 1 &&
           cat.count("connection_rejected", "from_client", dkey) == 1;
  }));
  EXPECT_EQ(bob.all("user_left")[0]["reason"], "disconnected");

  // A newcomer sees no ghost, and everyone hears of it: after that, still
  // exactly one departure each.
  Player fay(b.port(), "fay");
  fay.intro();
  survivors.push_back(&fay);
  ASSERT_TRUE(until(survivors, [&] { return fay.count("user_list") == 1 && eve.keyOf("fay") != ""; }));
  std::set<std::string> listed;
  // Copied into a variable because all() returns a temporary; looping over a reference into it
  // could outlive the vector it points into.
  const json list = fay.all("user_list")[0];
  for (const auto& u : list["users"]) listed.insert(u["name"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{"bob", "cat", "eve"}));
  for (Player* p : {&bob, &cat, &eve}) {
    EXPECT_EQ(p->count("user_left", "key", akey), 1u) << p->name();
    EXPECT_EQ(p->count("user_left", "key", dkey), 1u) << p->name();
    // ann and dan make two, so a total of 2 also shows that no survivor was wrongly reported as
    // gone.
    EXPECT_EQ(p->count("user_left"), 2u) << p->name();
  }
  // The survivors' own request is still pending and pairs them.
  bob.ask("accept_connection", ekey);
  ASSERT_TRUE(until(survivors, [&] { return bob.count("peer_connection") == 1 && eve.count("peer_connection") == 1; }));
  // eve made the request before the kill and still gets the asking side's authority.
  EXPECT_EQ(eve.all("peer_connection")[0]["authority"], true);
  EXPECT_EQ(bob.all("peer_connection")[0]["authority"], false);
  EXPECT_NE(b.output().find("is gone; withdrawing its 2 players"), std::string::npos) << b.output();
}

TEST(MatchmakerPool, AStoppedInstanceSaysGoodbyeAndWithdrawsItsPlayersAtOnce) {
  RedisProcess redis;
  // Keys that would outlive the test: only the goodbye can explain a quick departure.
  ServerProcess a({redis.address(), "--redis-ttl=60"}), b({redis.address(), "--redis-ttl=60"});
  Player ann(a.port(), "ann"), bob(b.port(), "bob");
  std::vector<Player*> all = {&ann, &bob};
  for (Player* p : all) p->intro();
  ASSERT_TRUE(until(all, [&] { return ann.others().size() == 1 && bob.others().size() == 1; }));
  const std::string akey = bob.keyOf("ann"), bkey = ann.keyOf("bob");
  // bob is the one asking, so when ann's instance stops he must get a rejection as well as her
  // departure.
  bob.ask("request_connection", akey);
  ASSERT_TRUE(until(all, [&] { return ann.count("connection_requested") == 1; }));

  ::kill(a.pid(), SIGTERM);
  // The farewell and the close may arrive in the same read. drain() records the lines before it
  // reports the close, so the last server message is in place once this holds.
  ASSERT_TRUE(until(all, [&] { return ann.closed(); }, 10000ms));
  ASSERT_FALSE(ann.all("server_message").empty());
  EXPECT_NE(ann.all("server_message").back()["message"].get<std::string>().find("shutting down"), std::string::npos);
  // The limit of 10 seconds is far below the 60-second key lifetime, so expiry cannot make this
  // pass.
  ASSERT_TRUE(until(all, [&] {
    return bob.count("user_left", "key", akey) == 1 && bob.count("connection_rejected", "from_client", akey) == 1;
  }, 10000ms));
  EXPECT_EQ(bob.all("user_left")[0]["reason"], "server stopped");
  int status = 0;
  // Reaps the process here to get at its exit status: SIGTERM has to lead to a normal exit with
  // status 0, not to death by the signal.
  ASSERT_EQ(::waitpid(a.pid(), &status, 0), a.pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(bob.closed()) << "only the stopped instance's clients lose their connection";
}

TEST(MatchmakerPool, InstancesRejoinAfterRedisRestarts) {
  RedisProcess redis;
  // Keys long-lived enough that no instance is judged gone by a slow machine.
  ServerProcess a({redis.address(), "--redis-ttl=10"}), b({redis.address(), "--redis-ttl=10"});
  Player ann(a.port(), "ann"), bob(b.port(), "bob");
  std::vector<Player*> all = {&ann, &bob};
  for (Player* p : all) p->intro();
  ASSERT_TRUE(until(all, [&] { return ann.others().size() == 1 && bob.others().size() == 1; }));

  // Saving is turned off, so the server that starts next is empty and the instances have to put
  // their own players back.
  redis.stop(SIGKILL);  // everything it held is gone
  // Both instances must have noticed the loss before the server returns; otherwise the wait for
  // the reconnection below might have nothing to wait for.
  ASSERT_TRUE(outputHas(a, "redis: lost the connection")) << a.output();
  ASSERT_TRUE(outputHas(b, "redis: lost the connection")) << b.output();
  redis.start();
  ASSERT_TRUE(outputHas(a, "redis: reconnected")) << a.output();
  ASSERT_TRUE(outputHas(b, "redis: reconnected")) << b.output();
  // ann is the only client of this instance, hence one player.
  EXPECT_NE(a.output().find("resynchronised 1 players of ours"), std::string::npos) << a.output();

  // The pool is whole again: a newcomer sees both, and they can pair.
  Player cat(b.port(), "cat");
  cat.intro();
  all.push_back(&cat);
  // One of the two is on the other instance, so a full list shows that both instances have put
  // their players back and see each other's.
  ASSERT_TRUE(until(all, [&] { return cat.others().size() == 2; })) << cat.got.size();
  // Nobody was told of a departure that did not happen.
  EXPECT_EQ(ann.count("user_left"), 0u);
  EXPECT_EQ(bob.count("user_left"), 0u);
  EXPECT_FALSE(ann.closed() || bob.closed());
  const std::string akey = bob.keyOf("ann"), bkey = ann.keyOf("bob");
  ann.ask("request_connection", bkey);
  ASSERT_TRUE(until(all, [&] { return bob.count("connection_requested", "from_client", akey) == 1; }));
  bob.ask("accept_connection", akey);
  ASSERT_TRUE(until(all, [&] { return ann.count("peer_connection") == 1 && bob.count("peer_connection") == 1; }));
  EXPECT_EQ(ann.all("peer_connection")[0]["authority"], true);
}

// Players are dealt out in turn, so number i sits on instance i % 3 and neighbours are always on
// different ones: p0 and p1 on 0 and 1, p2 and p3 on 2 and 0. Pairing each even player with the
// next odd one therefore makes all 120 pairs cross instances.
TEST(MatchmakerPool, HundredsOfPlayersOnThreeInstancesAllPairAcrossThem) {
  constexpr int kPlayers = 240;
  RedisProcess redis;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int i = 0; i < 3; ++i) servers.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{redis.address(), "--quiet"}));
  // Held by pointer so that the raw pointers in `all` stay valid while the vector grows, and so
  // that no Player is copied, which would close the same socket twice.
  std::vector<std::unique_ptr<Player>> players;
  std::vector<Player*> all;
  for (int i = 0; i < kPlayers; ++i) {
    players.push_back(std::make_unique<Player>(servers[size_t(i % 3)]->port(), "p" + std::to_string(i)));
    all.push_back(players.back().get());
  }
  for (Player* p : all) p->intro();
  ASSERT_TRUE(until(all, [&] {
    return std::all_of(all.begin(), all.end(), [&](Player* p) { return p->others().size() == kPlayers - 1; });
  }, 60000ms));
  // Neighbours are on different instances: p0 asks p1, p2 asks p3, ...
  std::vector<std::string> keys(kPlayers);
  // A player's list leaves out the player itself, so each key is read from the next player along,
  // wrapping at the end: p239's key comes from p0.
  for (int i = 0; i < kPlayers; ++i) keys[size_t(i)] = all[size_t((i + 1) % kPlayers)]->keyOf("p" + std::to_string(i));
  for (int i = 0; i < kPlayers; i += 2) all[size_t(i)]->ask("request_connection", keys[size_t(i + 1)]);
  ASSERT_TRUE(until(all, [&] {
    for (int i = 1; i < kPlayers; i += 2)
      if (all[size_t(i)]->count("connection_requested") < 1) return false;
    return true;
  }, 60000ms));
  for (int i = 1; i < kPlayers; i += 2) {
    // Checks that the request came from the intended neighbour before accepting it: p1 must have
    // been asked by p0, p3 by p2.
    ASSERT_EQ(all[size_t(i)]->all("connection_requested")[0]["from_client"], keys[size_t(i - 1)]);
    all[size_t(i)]->ask("accept_connection", keys[size_t(i - 1)]);
  }
  ASSERT_TRUE(until(all, [&] {
    return std::all_of(all.begin(), all.end(), [](Player* p) { return p->count("peer_connection") == 1; });
  }, 60000ms));
  for (int i = 0; i < kPlayers; i += 2) {
    const json pa = all[size_t(i)]->all("peer_connection")[0], pb = all[size_t(i + 1)]->all("peer_connection")[0];
    EXPECT_EQ(pa["authority"], true);
    EXPECT_EQ(pb["authority"], false);
    // Each side must be sent to the address the server reported to its partner, so a mix-up
    // between pairs running at the same time would show here.
    EXPECT_EQ(pa["to"], all[size_t(i + 1)]->all("pub_address")[0]["pub_address"]);
    EXPECT_EQ(pb["to"], all[size_t(i)]->all("pub_address")[0]["pub_address"]);
  }
  // Everyone left the pool matched: a newcomer finds it empty. Nobody was
  // paired twice.
  Player late(servers[0]->port(), "late");
  late.intro();
  ASSERT_TRUE(until({&late}, [&] { return late.count("user_list") == 1; }));
  EXPECT_TRUE(late.all("user_list")[0]["users"].empty()) << late.all("user_list")[0].dump();
  // Takes in whatever arrived since the pairings were awaited, so that a second pairing packet
  // would be counted by the next check.
  for (Player* p : all) p->drain();
  for (Player* p : all) EXPECT_EQ(p->count("peer_connection"), 1u);
  for (auto& s : servers) EXPECT_TRUE(s->alive());
}

}  // namespace
}  // namespace matchmaker_pool_test_file
