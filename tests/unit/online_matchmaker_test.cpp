// MatchmakerConnection against a scripted server end on loopback.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/unit/online_test_support.h"

namespace vantle {
namespace {

using nlohmann::json;
using test::eventually;
using test::FakeServer;
using test::MessageLog;
using namespace std::chrono_literals;

// Runs a real MatchmakerConnection against a scripted FakeServer on loopback and checks both the
// packets on the wire and the messages given to the callbacks. Incoming packets are queued as
// messages without the test's help, but callbacks run only when the test calls check(), which
// plays the part of a game frame. The tests therefore send from the server end, then pump check()
// until the log shows the expected message. Tests that need other options, or a fresh connection
// for each case, build their own instead of calling open(). The later tests hand the link over
// from the server to a second FakeServer that acts as the peer.
class MatchmakerClient : public ::testing::Test {
 protected:
  void open(const std::string& name = "velbot", bool record = true) {
    MatchmakerConnection::Options o;
    o.key = "k1";
    o.host = "127.0.0.1";
    o.port = server.port();
    o.name = name;
    if (record) log.attach(o);
    conn = std::make_unique<MatchmakerConnection>(std::move(o));
    // The constructor has already connected by now, on this same thread. That works because the
    // kernel completes a connection to a listening socket before anyone accepts it.
    ASSERT_TRUE(server.accept());
  }
  // Runs frames until the condition holds.
  template <class F>
  bool pumpUntil(F&& cond, std::chrono::milliseconds limit = 10000ms) {
    // check() runs before the condition is tested, so the condition sees whatever the callbacks
    // recorded in that same frame. An exception from a callback passes through here to the test.
    return eventually([&] {
      conn->check();
      return cond();
    }, limit);
  }
  // Runs frames until the server packets sent so far have all been handled:
  // a marker message is sent last and awaited.
  void settle() {
    // Static, so the number keeps rising across all tests of the process and no marker is used
    // twice: mark1, mark2 and so on. An earlier settle() in the same log can't satisfy a later
    // one.
    static int n = 0;
    std::string mark = "mark" + std::to_string(++n);
    server.sendPacket({{"ptype", "server_message"}, {"message", mark}});
    ASSERT_TRUE(pumpUntil([&] {
      for (const auto& m : log.ofType("server_message"))
        if (m.at("message") == Value(mark)) return true;
      return false;
    }));
  }
  std::vector<Map> withoutMarks() const {
    std::vector<Map> out;
    for (const auto& m : log.all()) {
      const Value* msg = m.find("message");
      // A prefix test: "mark7" is left out, "remark" would stay. Messages without a text in
      // "message" are kept. A test that uses this must not send texts of its own that begin with
      // "mark".
      if (msg && msg->isText() && msg->asText().rfind("mark", 0) == 0) continue;
      out.push_back(m);
    }
    return out;
  }

  // Members are destroyed in reverse order, so conn goes first, while the log its callbacks write
  // into and the server it talks to still exist. Keep conn last.
  FakeServer server;
  MessageLog log;
  std::unique_ptr<MatchmakerConnection> conn;
};

TEST_F(MatchmakerClient, IntroducesItselfOnTheFirstCheck) {
  open("ann");
  // Nothing goes out before the game's first frame.
  EXPECT_FALSE(server.readPacket(200ms).has_value());
  conn->check();
  auto intro = server.readPacket();
  ASSERT_TRUE(intro.has_value());
  EXPECT_EQ((*intro)["ptype"], "intro");
  EXPECT_EQ((*intro)["name"], "ann");
  EXPECT_EQ((*intro)["game"], "vantle");
  ASSERT_TRUE((*intro)["priv_address"].is_array());
  EXPECT_EQ((*intro)["priv_address"][0], "127.0.0.1");
  // priv_address is a pair of host and port. The port that the server is told must be the one the
  // connection itself reports, since a peer would be sent there.
  EXPECT_EQ(Value(int64_t((*intro)["priv_address"][1].get<int>())), conn->priv_address.asList()[1]);

  auto connected = log.ofType("server_connected");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].at("priv_address"), conn->priv_address);
  // keys() holds the second argument of each callback, the key from the options, by which a game
  // can tell its connections apart.
  EXPECT_EQ(log.keys().at(0), Key("k1"));
}

TEST_F(MatchmakerClient, ServerPacketsBecomeMessagesInOrder) {
  open();
  struct Case {
    json packet;
    Map message;  // nothing expected when empty
  };
  const std::vector<Case> cases = {
      {{{"ptype", "pub_address"}, {"pub_address", {"203.0.113.7", 40001}}},
       {{"mtype", "pub_address"}, {"pub_address", List{"203.0.113.7", 40001}}}},
      {{{"ptype", "server_message"}, {"message", "hello"}},
       {{"mtype", "server_message"}, {"message", "hello"}}},
      {{{"ptype", "user_list"}, {"users", {{{"key", "a1"}, {"name", "Ann"}}}}},
       {{"mtype", "server_user_list"}, {"users", List{Map{{"key", "a1"}, {"name", "Ann"}}}}}},
      {{{"ptype", "whatever_new"}, {"x", 1}}, {}},  // unknown types are ignored
      {{{"ptype", "user_join"}, {"key", "b2"}, {"name", "Bob"}},
       {{"mtype", "server_user_join"}, {"key", "b2"}, {"name", "Bob"}}},
      {{{"ptype", "user_left"}, {"key", "b2"}, {"reason", "gone"}},
       {{"mtype", "server_user_left"}, {"key", "b2"}, {"reason", "gone"}}},
      {{{"ptype", "connection_requested"}, {"from_client", "c3"}},
       {{"mtype", "peer_request"}, {"key", "c3"}}},
      {{{"ptype", "connection_cancelled"}, {"from_client", "c3"}},
       {{"mtype", "peer_request_cancel"}, {"key", "c3"}}},
      {{{"ptype", "connection_rejected"}, {"from_client", "c4"}},
       {{"mtype", "peer_request_reject"}, {"key", "c4"}}},
  };
  // All packets go out before the first check(), so they pile up in the queue and the order of
  // delivery is tested along with the translation.
  for (const auto& c : cases) server.sendPacket(c.packet);
  settle();
  // server_connected comes first because it is queued on connecting, before any packet. With the
  // nine cases, of which one yields nothing, the list ends up with 1 + 8 = 9 messages.
  std::vector<Map> expected = {Map{{"mtype", "server_connected"}, {"priv_address", conn->priv_address}}};
  for (const auto& c : cases)
    if (!c.message.empty()) expected.push_back(c.message);
  // Comparing the whole list also catches a message too many, such as one made from the unknown
  // type, and any change of order.
  EXPECT_EQ(withoutMarks(), expected);
  for (const auto& k : log.keys()) EXPECT_EQ(k, Key("k1"));
  // The pub_address packet does two things: it becomes a message and it is remembered on the
  // connection.
  EXPECT_EQ(conn->pub_address, Value(List{"203.0.113.7", 40001}));
}

TEST_F(MatchmakerClient, PingIsAnsweredWithoutWaitingForAFrame) {
  open();
  const double before = wire::wallClock();
  server.sendPacket({{"ptype", "ping"}, {"sent_at", 12.5}});
  auto pong = server.readPacket();  // check() is never called
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ((*pong)["ptype"], "pong");
  EXPECT_TRUE((*pong)["sent_at"].is_number_float());
  EXPECT_EQ((*pong)["sent_at"].get<double>(), 12.5);
  ASSERT_TRUE((*pong)["received_at"].is_number_float());
  // A second of slack is allowed on both sides. If the clock read 100.0 before the ping and 100.2
  // now, anything from 99.0 to 101.2 passes.
  EXPECT_GE((*pong)["received_at"].get<double>(), before - 1);
  EXPECT_LE((*pong)["received_at"].get<double>(), wire::wallClock() + 1);
  EXPECT_EQ(conn->pendingMessages(), 1u);  // only server_connected: a ping makes no message
}

TEST_F(MatchmakerClient, PacketsSplitAcrossReadsArriveWholeAndInOrder) {
  open();
  // One whole packet and the beginning of a second in a single write: the first must be delivered
  // without waiting for the rest of the other.
  server.sendRaw("{\"ptype\":\"server_message\",\"message\":\"one\"}\n{\"ptype\":\"server_mes");
  ASSERT_TRUE(pumpUntil([&] { return log.count("server_message") == 1; }));
  // The cut-off packet waits for its line feed.
  std::this_thread::sleep_for(100ms);
  conn->check();
  EXPECT_EQ(log.count("server_message"), 1u);
  server.sendRaw("sage\",\"message\":\"two\"}\n");
  // A packet trickling in byte by byte.
  for (char c : std::string("{\"ptype\":\"server_message\",\"message\":\"three\"}\n")) {
    // The pause makes it likely that the bytes are read one at a time. TCP may still join some of
    // them, and the expected result is the same either way.
    server.sendRaw(std::string(1, c));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(pumpUntil([&] { return log.count("server_message") == 3; }));
  auto got = log.ofType("server_message");
  EXPECT_EQ(got[0].at("message"), Value("one"));
  EXPECT_EQ(got[1].at("message"), Value("two"));
  EXPECT_EQ(got[2].at("message"), Value("three"));
}

// Each case on a fresh connection: what the server sends, and whether the
// client must drop the connection for it.
TEST(MatchmakerClientBadInput, SurvivesOrDropsAsItShould) {
  struct Case {
    const char* name;
    std::string data;
    bool drops;
    bool then_close = false;
  };
  // The line is drawn between text that isn't JSON, which is skipped, and JSON that parses but
  // lacks the expected shape or fields, which ends the connection. The oversized case has no line
  // feed, so the client has to give up on length alone and can't wait for the end of the line.
  const std::vector<Case> cases = {
      {"not JSON", "this is not json\n", false},
      {"empty lines", "\n\n  \n", false},
      {"no ptype", "{\"message\":\"x\"}\n", true},
      {"not an object", "[1,2,3]\n", true},
      {"missing field", "{\"ptype\":\"user_join\",\"key\":\"a\"}\n", true},
      {"ping without sent_at", "{\"ptype\":\"ping\"}\n", true},
      {"line over the cap", std::string(wire::MAX_PENDING_LINE + 10, 'x'), true},
      {"closed mid-line", "{\"ptype\":\"server_mes", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    MessageLog log;
    MatchmakerConnection::Options o;
    o.key = "k";
    o.host = "127.0.0.1";
    o.port = server.port();
    log.attach(o);
    // The options are moved in here, so the log has to be attached before this line.
    MatchmakerConnection conn(std::move(o));
    ASSERT_TRUE(server.accept());
    server.sendRaw(c.data);
    if (c.then_close) server.closeClient();
    if (c.drops) {
      ASSERT_TRUE(eventually([&] {
        conn.check();
        return log.count("server_disconnected") == 1;
      }));
      // If the test closed the socket itself, the state of that socket says nothing about what the
      // client did, so this is checked only for drops the client decided on.
      if (!c.then_close) {
        EXPECT_TRUE(server.clientClosed());
      }
      // A send afterwards fails cleanly.
      EXPECT_FALSE(conn.say("anyone?"));
    } else {
      // A good packet after the bad data shows that the connection is still open and that the bad
      // line was consumed whole, without spoiling the one behind it.
      server.sendPacket({{"ptype", "server_message"}, {"message", "still here"}});
      ASSERT_TRUE(eventually([&] {
        conn.check();
        return log.count("server_message") == 1;
      }));
    }
    // Leaves time for a second server_disconnected to turn up, so that the count below means
    // exactly one, or none for the harmless cases.
    std::this_thread::sleep_for(50ms);
    conn.check();
    EXPECT_EQ(log.count("server_disconnected"), c.drops ? 1u : 0u);
  }
}

TEST_F(MatchmakerClient, CallbackRegisteredLateMissesWhatWasAlreadyDrained) {
  MatchmakerConnection::Options o;
  o.key = "late";
  o.host = "127.0.0.1";
  o.port = server.port();
  o.callbacks["onserver_user_join"] = log.recorder();
  o.callbacks["not_a_callback"] = [](const Map&, const Key&) { FAIL() << "options not beginning with on are ignored"; };
  conn = std::make_unique<MatchmakerConnection>(std::move(o));
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(conn->callbacks.count("not_a_callback"), 0u);

  server.sendPacket({{"ptype", "server_message"}, {"message", "early"}});
  server.sendPacket({{"ptype", "user_join"}, {"key", "x"}, {"name", "X"}});
  // The join was sent after "early", so once it has been delivered, "early" has been drained too,
  // with no callback to hear it. Only then is the callback registered; doing it sooner could let
  // "early" through.
  ASSERT_TRUE(pumpUntil([&] { return log.count("server_user_join") == 1; }));
  // The callback's name is "on" followed by the message's mtype.
  conn->setCallback("onserver_message", log.recorder());
  server.sendPacket({{"ptype", "server_message"}, {"message", "late"}});
  ASSERT_TRUE(pumpUntil([&] { return log.count("server_message") == 1; }));
  EXPECT_EQ(log.ofType("server_message")[0].at("message"), Value("late"));

  // An empty callback unregisters.
  conn->setCallback("onserver_message", nullptr);
  server.sendPacket({{"ptype", "server_message"}, {"message", "unheard"}});
  // This join serves as a fence: when it arrives, the unheard message before it has been dealt
  // with and the count can be trusted not to rise later.
  server.sendPacket({{"ptype", "user_join"}, {"key", "y"}, {"name", "Y"}});
  ASSERT_TRUE(pumpUntil([&] { return log.count("server_user_join") == 2; }));
  EXPECT_EQ(log.count("server_message"), 1u);
}

TEST_F(MatchmakerClient, ACallbackErrorReachesTheCallerAndKeepsLaterMessages) {
  MatchmakerConnection::Options o;
  o.key = "k";
  o.host = "127.0.0.1";
  o.port = server.port();
  int calls = 0;
  o.callbacks["onserver_message"] = [&](const Map& m, const Key&) {
    if (++calls == 1) throw std::runtime_error("game bug");
  };
  o.callbacks["onserver_user_join"] = log.recorder();
  conn = std::make_unique<MatchmakerConnection>(std::move(o));
  ASSERT_TRUE(server.accept());
  server.sendPacket({{"ptype", "server_message"}, {"message", "boom"}});
  server.sendPacket({{"ptype", "user_join"}, {"key", "x"}, {"name", "X"}});
  // The three are server_connected, the message and the join; a message counts even if no callback
  // is registered for it. This waits with eventually() and not pumpUntil(), because pumping would
  // call check() and throw too early.
  ASSERT_TRUE(eventually([&] { return conn->pendingMessages() == 3; }));
  EXPECT_THROW(conn->check(), std::runtime_error);
  EXPECT_EQ(log.count("server_user_join"), 0u);
  // The join stayed in the queue when the callback before it threw, and the next frame delivers
  // it.
  conn->check();
  EXPECT_EQ(log.count("server_user_join"), 1u);
}

TEST_F(MatchmakerClient, SendsGoToTheServerBeforeMatching) {
  open();
  conn->check();
  ASSERT_TRUE(server.readPacket().has_value());  // intro
  EXPECT_TRUE(conn->send(Map{{"ptype", "request_connection"}, {"to", "abc"}, {"n", 1}}));
  EXPECT_TRUE(conn->say("h\xC3\xA9llo"));
  auto a = server.readPacket();
  auto b = server.readPacket();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, (json{{"ptype", "request_connection"}, {"to", "abc"}, {"n", 1}}));
  EXPECT_EQ(*b, (json{{"ptype", "message"}, {"message", "h\xC3\xA9llo"}}));
  // A packet with no JSON form is refused before anything is written.
  EXPECT_FALSE(conn->send(Map{{"ptype", "blob"}, {"data", Bytes{"\x01"}}}));
  // The next packet the server reads must be this one. That shows that no part of the refused
  // packet was written and that the refusal left the link usable.
  EXPECT_TRUE(conn->say("after"));
  auto c = server.readPacket();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ((*c)["message"], "after");
}

TEST_F(MatchmakerClient, NonAsciiIsEscapedOnTheWire) {
  open();
  conn->check();
  server.readPacket();  // intro
  conn->say("\xC3\xA9t\xC3\xA9");
  auto p = server.readPacket();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p)["message"], "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(wire::encodeLine(json{{"m", "\xC3\xA9"}}), "{\"m\":\"\\u00e9\"}\n");
}

TEST_F(MatchmakerClient, StopEndsTheConnectionWithinTheReceiveTimeout) {
  open();
  conn->stop();
  ASSERT_TRUE(pumpUntil([&] { return log.count("server_disconnected") == 1; }, 8000ms));
  EXPECT_TRUE(server.clientClosed());
}

TEST(MatchmakerClientConnect, AnUnreachableServerRaisesFromTheConstructor) {
  int port;
  {
    // Opening a listener and closing it again at the end of the block yields a port number that
    // was just valid and that nobody listens on now.
    FakeServer gone;
    port = gone.port();
  }
  MatchmakerConnection::Options o;
  o.key = "k";
  o.host = "127.0.0.1";
  o.port = port;
  try {
    MatchmakerConnection conn(std::move(o));
    FAIL() << "connected to a closed port";
  } catch (const MatchmakerConnectError& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos);
  }
}

TEST(MatchmakerClientConnect, HostAndPortComeFromTheSettings) {
  FakeServer server;
  ::setenv("VANTLE_MATCHMAKER_HOST", "127.0.0.1", 1);
  ::setenv("VANTLE_MATCHMAKER_PORT", std::to_string(server.port()).c_str(), 1);
  MatchmakerConnection::Options o;
  o.key = "k";
  // Neither host nor port is set in the options, so both have to come from the environment. The
  // variables must be in place up to here and can be cleared afterwards.
  MatchmakerConnection conn(std::move(o));
  ::unsetenv("VANTLE_MATCHMAKER_HOST");
  ::unsetenv("VANTLE_MATCHMAKER_PORT");
  EXPECT_TRUE(server.accept());
  EXPECT_EQ(conn.server_port, server.port());
  EXPECT_EQ(conn.name, "velbot");
  // With the variables cleared, the built-in defaults apply again.
  EXPECT_EQ(matchmakerDefaultPort(), 3333);
  EXPECT_EQ(matchmakerDefaultHost(), "127.0.0.1");
}

// The peer side against a scripted peer: a plain listener stands in for the
// other game.
TEST_F(MatchmakerClient, PeerPacketsAfterTheSwitch) {
  open();
  conn->peer_connect_window = 2000ms;
  FakeServer peer;
  server.sendPacket({{"ptype", "peer_connection"}, {"authority", true}, {"to", {"127.0.0.1", peer.port()}}});
  ASSERT_TRUE(pumpUntil([&] { return conn->matched; }));
  ASSERT_TRUE(peer.accept());
  auto hs = peer.readPacket();
  ASSERT_TRUE(hs.has_value());
  EXPECT_EQ(*hs, json({{"ptype", "handshake"}}));
  auto start = log.ofType("start_peer_connection");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].at("authority"), Value(true));
  EXPECT_EQ(start[0].at("to"), Value(List{"127.0.0.1", int64_t(peer.port())}));
  EXPECT_TRUE(server.clientClosed());  // the server connection is closed at the switch

  peer.sendPacket({{"ptype", "handshake"}});
  peer.sendRaw("garbage\n");
  // The packet brings an mtype of its own. It must be overwritten with peer_packet, or the other
  // side could choose which of the game's callbacks runs.
  peer.sendPacket({{"ptype", "move"}, {"x", 3}, {"mtype", "spoof"}});
  ASSERT_TRUE(pumpUntil([&] { return log.count("peer_packet") == 1; }));
  EXPECT_EQ(log.count("handshake"), 1u);
  EXPECT_EQ(log.ofType("peer_packet")[0], (Map{{"ptype", "move"}, {"x", 3}, {"mtype", "peer_packet"}}));

  // The same call that reached the server before the switch now reaches the peer, in the same wire
  // form.
  EXPECT_TRUE(conn->say("to the peer"));
  auto said = peer.readPacket();
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(*said, (json{{"ptype", "message"}, {"message", "to the peer"}}));

  peer.sendPacket({{"note", "no ptype"}});  // a malformed peer packet ends the link
  ASSERT_TRUE(pumpUntil([&] { return log.count("peer_disconnected") == 1; }));
  EXPECT_FALSE(conn->say("gone"));
  // The server thread's own message may come after the peer's: wait for it,
  // then make sure no second one follows.
  ASSERT_TRUE(pumpUntil([&] { return log.count("server_disconnected") >= 1; }));
  std::this_thread::sleep_for(50ms);
  conn->check();
  EXPECT_EQ(log.count("server_disconnected"), 1u);
  EXPECT_EQ(log.count("peer_disconnected"), 1u);
}

// Another program listening on the port the server link used (which the
// hole punch wants again) must not stop the switch: the dial goes out from
// some other port.
TEST_F(MatchmakerClient, APortTakenByAnotherProgramStillReachesThePeer) {
  open();
  conn->peer_connect_window = 2000ms;
  ASSERT_TRUE(pumpUntil([&] { return conn->priv_address.isList(); }));
  const int taken = int(conn->priv_address.asList()[1].asInt());
  int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The server link still occupies this port, so without SO_REUSEADDR the bind below would fail.
  int one = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(taken));
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  // Listening is what really takes the port: on Linux, SO_REUSEADDR doesn't let another socket
  // bind an address and port that already has a listener.
  ASSERT_EQ(::listen(squatter, 1), 0) << std::strerror(errno);

  FakeServer peer;
  server.sendPacket({{"ptype", "peer_connection"}, {"authority", true}, {"to", {"127.0.0.1", peer.port()}}});
  ASSERT_TRUE(pumpUntil([&] { return conn->matched; }));
  ASSERT_TRUE(peer.accept());
  auto hs = peer.readPacket();
  ::close(squatter);
  ASSERT_TRUE(hs.has_value());
  EXPECT_EQ(*hs, json({{"ptype", "handshake"}}));
  EXPECT_EQ(log.count("peer_disconnected"), 0u);
}

TEST_F(MatchmakerClient, AFailedSwitchEndsWithPeerDisconnected) {
  struct Case {
    const char* name;
    json to;
  };
  int closed_port;
  {
    FakeServer gone;
    closed_port = gone.port();
  }
  open();
  conn->peer_connect_window = 300ms;
  // The address is a text where a pair of host and port is expected, so this attempt fails before
  // there is anything to dial.
  server.sendPacket({{"ptype", "peer_connection"}, {"authority", false}, {"to", "not an address"}});
  ASSERT_TRUE(pumpUntil([&] { return log.count("peer_disconnected") == 1; }));
  // Another attempt, to a port where nobody listens.
  conn->makeConnection(Value(List{"127.0.0.1", int64_t(closed_port)}), Value(false));
  // The count goes from 1 to 2: each failed attempt reports its own end, even on a connection that
  // has failed before.
  ASSERT_TRUE(pumpUntil([&] { return log.count("peer_disconnected") == 2; }));
  // matched says that the switch was made, not that a peer was reached. It stays true after a
  // failure, and sends then fail instead of falling back to the server.
  EXPECT_TRUE(conn->matched);
  EXPECT_FALSE(conn->send(Map{{"ptype", "x"}}));
}

}  // namespace
}  // namespace vantle
