// The vantle-matchmaker binary: with raw clients that misbehave, and with two
// real MatchmakerConnection clients that meet and then talk peer to peer.
#include <gtest/gtest.h>

#include "tests/unit/online_test_support.h"

namespace vantle {
namespace {

using nlohmann::json;
using test::eventually;
using test::MessageLog;
using test::Pump;
using test::RawClient;
using test::ServerProcess;
using namespace std::chrono_literals;

// Starts the matchmaker binary as a child process and talks to it over loopback TCP. Most tests
// use RawClient, which writes its lines by hand and so can also send broken ones; the last runs
// two MatchmakerConnection objects on Pump threads and reads what their callbacks left in the
// logs. A client sends an intro and gets a user_list, those already present get a user_join, and
// the keys in these packets address later requests. RawClient::waitFor drops the packets it skips,
// so the order of the waits is part of each test.
json intro(const std::string& name) {
  return {{"ptype", "intro"}, {"name", name}, {"game", "vantle"}, {"priv_address", {"127.0.0.1", 1}}};
}

// Two introduced raw clients, each knowing the key the server gave the other.
struct Room {
  // Declared first and so destroyed last: both clients close before the server is stopped.
  ServerProcess server;
  std::unique_ptr<RawClient> a, b;
  std::string akey, bkey;
  Room() {
    a = std::make_unique<RawClient>(server.port());
    a->send(intro("ann"));
    // Ann must be registered before bob connects. That order puts her in his user_list and sends
    // her the user_join for him.
    EXPECT_TRUE(a->waitFor("user_list").has_value());
    b = std::make_unique<RawClient>(server.port());
    b->send(intro("bob"));
    auto list = b->waitFor("user_list");
    EXPECT_TRUE(list && (*list)["users"].size() == 1);
    // Each key is learned from the other side: bob's list holds ann's key, and ann's user_join
    // holds bob's. The checks are EXPECT with guards because ASSERT cannot be used in a
    // constructor.
    if (list && !(*list)["users"].empty()) akey = (*list)["users"][0]["key"];
    auto join = a->waitFor("user_join");
    EXPECT_TRUE(join.has_value());
    if (join) {
      bkey = (*join)["key"];
      EXPECT_EQ((*join)["name"], "bob");
    }
  }
};

TEST(MatchmakerServer, TellsEachClientItsPublicAddressAndWhoIsThere) {
  ServerProcess server;
  RawClient a(server.port());
  auto pub = a.waitFor("pub_address");
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ((*pub)["pub_address"][0], "127.0.0.1");
  // An address is a pair of host and port. The system picks the client's port, so the test can
  // only ask that it is positive.
  EXPECT_GT((*pub)["pub_address"][1].get<int>(), 0);
  a.send(intro("ann"));
  auto list = a.waitFor("user_list");
  ASSERT_TRUE(list.has_value());
  // The list names the others, not the client itself.
  EXPECT_TRUE((*list)["users"].empty());

  RawClient b(server.port());
  b.send(intro("bob"));
  auto blist = b.waitFor("user_list");
  ASSERT_TRUE(blist.has_value());
  ASSERT_EQ((*blist)["users"].size(), 1u);
  EXPECT_EQ((*blist)["users"][0]["name"], "ann");
  auto join = a.waitFor("user_join");
  ASSERT_TRUE(join.has_value());
  EXPECT_EQ((*join)["name"], "bob");

  b.close();  // vanishes
  auto left = a.waitFor("user_left");
  ASSERT_TRUE(left.has_value());
  // The key from user_join identifies the same client when it leaves.
  EXPECT_EQ((*left)["key"], (*join)["key"]);
  EXPECT_EQ((*left)["reason"], "disconnected");
}

TEST(MatchmakerServer, PingsItsClients) {
  // Pings repeat at the interval: the next is set an interval after the last
  // is sent, so no gap between their stamps is shorter; a late wake-up of the
  // server may stretch one a little, never to twice the interval.
  constexpr double interval = 0.3;
  ServerProcess server({"--ping-interval=0.3"});
  RawClient a(server.port());
  // The stamps come from the server, so delays in reading the packets here do not change the gaps.
  std::vector<double> sent;
  for (int i = 0; i < 4; ++i) {
    auto ping = a.waitFor("ping");
    ASSERT_TRUE(ping.has_value()) << "ping " << i;
    ASSERT_TRUE((*ping)["sent_at"].is_number());
    sent.push_back((*ping)["sent_at"].get<double>());
  }
  for (size_t i = 1; i < sent.size(); ++i) {
    const double gap = sent[i] - sent[i - 1];
    // With an interval of 0.3 a gap may lie from 0.299 up to just under 0.6; the 0.001 leaves room
    // for rounding in the stamps.
    EXPECT_GE(gap, interval - 0.001) << "between pings " << i - 1 << " and " << i;
    EXPECT_LT(gap, 2 * interval) << "between pings " << i - 1 << " and " << i;
  }
}

TEST(MatchmakerServer, ForwardsRequestsCancellationsAndRejections) {
  Room room;
  room.a->send({{"ptype", "request_connection"}, {"to", room.bkey}});
  auto req = room.b->waitFor("connection_requested");
  ASSERT_TRUE(req.has_value());
  // The sender names only the receiver; the server adds the sender's key as from_client.
  EXPECT_EQ((*req)["from_client"], room.akey);

  room.a->send({{"ptype", "cancel_connection"}, {"to", room.bkey}});
  auto cancel = room.b->waitFor("connection_cancelled");
  ASSERT_TRUE(cancel.has_value());
  EXPECT_EQ((*cancel)["from_client"], room.akey);

  // Accepting a request that was withdrawn pairs nobody.
  room.b->send({{"ptype", "accept_connection"}, {"to", room.akey}});
  auto refusal = room.b->waitFor("server_message");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE((*refusal)["message"].get<std::string>().find("no request"), std::string::npos);

  // The first request was cancelled, so a new one is needed before there is anything to reject.
  room.a->send({{"ptype", "request_connection"}, {"to", room.bkey}});
  ASSERT_TRUE(room.b->waitFor("connection_requested").has_value());
  room.b->send({{"ptype", "reject_connection"}, {"to", room.akey}});
  auto reject = room.a->waitFor("connection_rejected");
  ASSERT_TRUE(reject.has_value());
  EXPECT_EQ((*reject)["from_client"], room.bkey);
  // Absence can be shown only by waiting, and this wait runs its full time when the test passes,
  // hence the short limit.
  EXPECT_FALSE(room.a->waitFor("peer_connection", 200ms).has_value());
}

TEST(MatchmakerServer, AcceptingPairsBothWithEachOthersPublicAddress) {
  Room room;
  // A third client, introduced before the pairing, so that it is there to be told when the pair
  // leaves.
  RawClient watcher(room.server.port());
  watcher.send(intro("cat"));
  ASSERT_TRUE(watcher.waitFor("user_list").has_value());
  room.a->send({{"ptype", "request_connection"}, {"to", room.bkey}});
  ASSERT_TRUE(room.b->waitFor("connection_requested").has_value());
  room.b->send({{"ptype", "accept_connection"}, {"to", room.akey}});
  auto pa = room.a->waitFor("peer_connection");
  auto pb = room.b->waitFor("peer_connection");
  ASSERT_TRUE(pa && pb);
  // Authority goes to the side that asked, not the one that accepted.
  EXPECT_EQ((*pa)["authority"], true);
  EXPECT_EQ((*pb)["authority"], false);
  EXPECT_EQ((*pa)["to"][0], "127.0.0.1");
  EXPECT_NE((*pa)["to"][1], (*pb)["to"][1]);
  // The others see both leave.
  auto l1 = watcher.waitFor("user_left");
  auto l2 = watcher.waitFor("user_left");
  ASSERT_TRUE(l1 && l2);
  EXPECT_EQ((*l1)["reason"], "matched");
}

TEST(MatchmakerServer, KeepsServingThroughGarbageOversizedLinesAndVanishingClients) {
  Room room;
  // Garbage of every kind from a: ignored, a stays connected.
  for (const char* junk : {"garbage\n", "[1,2]\n", "{\"no\":\"ptype\"}\n", "{\"ptype\":7}\n",
                           "{\"ptype\":\"request_connection\"}\n",
                           "{\"ptype\":\"request_connection\",\"to\":\"nobody\"}\n",
                           "{\"ptype\":\"accept_connection\",\"to\":42}\n", "\xff\xfe\n"})
    ASSERT_TRUE(room.a->sendRaw(junk));
  // Bob can hear this only if ann's connection survived all the junk above.
  room.a->send({{"ptype", "message"}, {"message", "still talking"}});
  std::optional<json> heard;
  do {
    // Other server_message packets may come first, so the loop reads on until ann's text, which
    // the server prefixes with her name. It also ends when a wait runs out.
    heard = room.b->waitFor("server_message");
  } while (heard && (*heard)["message"] != "ann: still talking");
  EXPECT_TRUE(heard.has_value()) << "b never heard a";

  // A line that never ends: that client is dropped, nobody else.
  RawClient hog(room.server.port());
  ASSERT_TRUE(hog.waitFor("pub_address").has_value());
  // The result is ignored, because the server may close the connection before all the bytes are
  // sent.
  hog.sendRaw(std::string(wire::MAX_PENDING_LINE + 100, 'x'));
  EXPECT_TRUE(hog.closedByServer());

  // a asks b, then vanishes mid-request: b hears both.
  room.a->send({{"ptype", "request_connection"}, {"to", room.bkey}});
  ASSERT_TRUE(room.b->waitFor("connection_requested").has_value());
  room.a->close();
  // The cancellation must come before user_left. In the other order this wait would skip user_left
  // and the next one would time out.
  auto cancel = room.b->waitFor("connection_cancelled");
  ASSERT_TRUE(cancel.has_value());
  EXPECT_EQ((*cancel)["from_client"], room.akey);
  auto left = room.b->waitFor("user_left");
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ((*left)["key"], room.akey);

  // Still serving newcomers.
  RawClient late(room.server.port());
  late.send(intro("dan"));
  auto list = late.waitFor("user_list");
  ASSERT_TRUE(list.has_value());
  // Ann has left and the dropped client never introduced itself, so only bob remains.
  ASSERT_EQ((*list)["users"].size(), 1u);
  EXPECT_EQ((*list)["users"][0]["name"], "bob");
  EXPECT_TRUE(room.server.alive());
}

// Two games, each with its own frame loop, meet through the server and then
// talk directly.
TEST(MatchmakerEndToEnd, TwoClientsMeetAndTalkPeerToPeer) {
  ServerProcess server;
  // The callbacks hold a pointer to their log and run on the pump threads. The logs are declared
  // before the pumps so that they are destroyed after them.
  MessageLog alog, blog;
  auto options = [&](const char* key, const char* name, MessageLog& log) {
    MatchmakerConnection::Options o;
    o.key = key;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.name = name;
    log.attach(o);
    return o;
  };
  Pump a(options("game-a", "ann", alog));
  // Ann has to be in place before bob starts, which settles who gets the join message and whose
  // list has an entry.
  ASSERT_TRUE(eventually([&] { return alog.count("server_user_list") == 1; }));
  Pump b(options("game-b", "bob", blog));
  ASSERT_TRUE(eventually([&] { return alog.count("server_user_join") == 1; }));
  ASSERT_TRUE(eventually([&] { return blog.count("server_user_list") == 1; }));
  EXPECT_EQ(alog.ofType("pub_address").size(), 1u);
  const Value bkey = alog.ofType("server_user_join")[0].at("key");
  EXPECT_EQ(alog.ofType("server_user_join")[0].at("name"), Value("bob"));
  EXPECT_EQ(blog.ofType("server_user_list")[0].at("users").asList()[0].asMap().at("name"), Value("ann"));

  // run() carries the call over to the pump thread, the one that also calls check() on this
  // connection.
  ASSERT_TRUE(a.run([&](MatchmakerConnection& c) {
    return c.send(Map{{"ptype", "request_connection"}, {"to", bkey}});
  }));
  ASSERT_TRUE(eventually([&] { return blog.count("peer_request") == 1; }));
  const Value akey = blog.ofType("peer_request")[0].at("key");
  ASSERT_TRUE(b.run([&](MatchmakerConnection& c) {
    return c.send(Map{{"ptype", "accept_connection"}, {"to", akey}});
  }));

  // Only when both sides have logged a handshake is the peer link ready for the packets sent
  // further down.
  ASSERT_TRUE(eventually([&] { return alog.count("handshake") == 1 && blog.count("handshake") == 1; }));
  auto sa = alog.ofType("start_peer_connection");
  auto sb = blog.ofType("start_peer_connection");
  ASSERT_EQ(sa.size(), 1u);
  ASSERT_EQ(sb.size(), 1u);
  EXPECT_EQ(sa[0].at("authority"), Value(true));
  EXPECT_EQ(sb[0].at("authority"), Value(false));
  // Each was sent to where the other's server connection came from.
  EXPECT_EQ(sa[0].at("to"), b.run([](MatchmakerConnection& c) { return c.pub_address; }));
  EXPECT_EQ(sb[0].at("to"), a.run([](MatchmakerConnection& c) { return c.pub_address; }));

  EXPECT_TRUE(a.run([](MatchmakerConnection& c) { return c.say("hello bob"); }));
  const std::string big(5000, 'z');  // spans many reads
  EXPECT_TRUE(b.run([&](MatchmakerConnection& c) {
    return c.send(Map{{"ptype", "move"}, {"x", 3}, {"name", "\xC3\xA9t\xC3\xA9"}, {"pad", big}});
  }));
  ASSERT_TRUE(eventually([&] { return blog.count("peer_packet") == 1 && alog.count("peer_packet") == 1; }));
  // The whole map is compared: the packet arrives with its own fields plus the mtype that marks it
  // as coming from the peer, and nothing else.
  EXPECT_EQ(blog.ofType("peer_packet")[0],
            (Map{{"ptype", "message"}, {"message", "hello bob"}, {"mtype", "peer_packet"}}));
  auto move = alog.ofType("peer_packet")[0];
  EXPECT_EQ(move.at("x"), Value(3));
  // These bytes are "été" in UTF-8, so text beyond ASCII has to survive the trip unchanged.
  EXPECT_EQ(move.at("name"), Value("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(move.at("pad"), Value(big));
  // Each callback gets the key given in the options, which tells a game which connection a message
  // belongs to.
  for (const auto& k : alog.keys()) EXPECT_EQ(k, Key("game-a"));

  // One disconnected message for the server connection, however it ended:
  // wait for it (the server threads may still be winding down), then make
  // sure no second one follows.
  ASSERT_TRUE(eventually([&] { return alog.count("server_disconnected") >= 1 && blog.count("server_disconnected") >= 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(alog.count("server_disconnected"), 1u);
  EXPECT_EQ(blog.count("server_disconnected"), 1u);

  // Stopping one side must be reported once on each: bob sees his peer go, and ann hears of the
  // end of her own link.
  a.run([](MatchmakerConnection& c) {
    c.stop();
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return blog.count("peer_disconnected") == 1; }));
  EXPECT_TRUE(eventually([&] { return alog.count("peer_disconnected") == 1; }));
}

}  // namespace
}  // namespace vantle
