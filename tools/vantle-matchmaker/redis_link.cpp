// Sharing the player pool through Redis.
//
// Every change to the pool (a player listed, gone, asking, withdrawing,
// matched) is one Lua script: it checks the keys that hold the pool and
// publishes the change on one channel, atomically, so every instance sees
// the same changes in the same order and applies them to its own clients.
// Each instance keeps its players in a hash and its players' requests in
// another, both expiring with the instance's heartbeat key: an instance that
// dies leaves nothing behind once they expire, and the others notice its
// heartbeat is gone and withdraw its players from their own clients' lists.
#include "tools/vantle-matchmaker/redis_link.h"

#include <stdexcept>

#ifdef VANTLE_MATCHMAKER_REDIS

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

namespace vantle::matchmaker {

using clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// HSET on a missing key creates it without an expiry, so the same script sets one; otherwise the
// players of an instance that died could stay in Redis for good.
const char* kIntro = R"lua(
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
redis.call('PEXPIRE', KEYS[1], ARGV[3])
redis.call('PUBLISH', ARGV[4], ARGV[5])
return 1
)lua";

// Both must still be in the pool.
const char* kRequest = R"lua(
if redis.call('HEXISTS', KEYS[1], ARGV[1]) == 0 or redis.call('HEXISTS', KEYS[2], ARGV[2]) == 0 then
  return 0
end
redis.call('HSET', KEYS[3], ARGV[3], '1')
redis.call('PEXPIRE', KEYS[3], ARGV[4])
redis.call('PUBLISH', ARGV[5], ARGV[6])
return 1
)lua";

// A cancellation or a rejection: only of a request still pending.
const char* kWithdraw = R"lua(
if redis.call('HDEL', KEYS[1], ARGV[1]) == 0 then return 0 end
redis.call('PUBLISH', ARGV[2], ARGV[3])
return 1
)lua";

// Only a pending request between two players still in the pool pairs them;
// both leave the pool in the same step, so neither can be paired twice.
const char* kAccept = R"lua(
local ra = redis.call('HGET', KEYS[1], ARGV[1])
local rb = redis.call('HGET', KEYS[2], ARGV[2])
if not ra or not rb then return 0 end
if redis.call('HDEL', KEYS[3], ARGV[3]) == 0 then return 0 end
redis.call('HDEL', KEYS[1], ARGV[1])
redis.call('HDEL', KEYS[2], ARGV[2])
redis.call('PUBLISH', ARGV[4], ARGV[5] .. ',"ra":' .. ra .. ',"rb":' .. rb .. '}')
return 1
)lua";

// A player already matched is not also gone.
const char* kLeave = R"lua(
if redis.call('HDEL', KEYS[1], ARGV[1]) == 0 then return 0 end
redis.call('PUBLISH', ARGV[2], ARGV[3])
return 1
)lua";

// Four random bits per digit, from one generator seeded on first use; the 8 digits of an instance
// name make 32 bits.
std::string randomHex(int n) {
  static std::mt19937_64 r{std::random_device{}()};
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += hex[r() % 16];
  return s;
}

// The replace handler turns invalid UTF-8 into U+FFFD where the default would throw, so a client's
// odd name cannot raise an exception here.
std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// The link's working state and its cycle: connect opens both connections and subscribes,
// subscribed writes this instance's players and starts the scan, onScan and onPlayers fill
// snapshot, and maybeSynced applies it and sets ready. markLost ends the cycle at any point, and
// tick starts it again. The callbacks are static because hiredis takes plain functions; they get
// back here through their data pointer.
struct RedisLink::State {
  // One Redis connection, watched by the server's epoll.
  struct Conn : Server::Watched {
    Conn() : Server::Watched(Server::Watched::Kind::Redis) {}
    State* st = nullptr;
    // Null while there is no usable connection. hiredis frees a context that fails or disconnects
    // by itself, so the callbacks clear this pointer and nobody frees it twice.
    redisAsyncContext* ac = nullptr;
    int fd = -1;
    // The events hiredis wants now; in_epoll tells whether fd is registered, which decides between
    // adding and modifying.
    uint32_t mask = 0;
    bool in_epoll = false;
  };

  // Decides what a client is told when a command is refused or its answer never comes.
  enum class Op { Intro, Request, Withdraw, Accept, Leave, Other };
  // Travels with one command from command() to onReply(), which deletes it. It names the client by
  // key and serial, not by pointer, because the client may be gone when the answer arrives.
  struct Pending {
    State* st;
    Op op;
    Key key;        // the client that asked
    uint64_t serial;
    Key other;
  };

  Server& server;
  const ServerOptions& opts;
  // Key and channel names, set by RedisLink's constructor before anything is sent.
  std::string ns, channel, me_players, me_requests, me_instance;
  long long ttl_ms;
  // Two connections, because one that has subscribed in the classic protocol accepts hardly any
  // other command.
  Conn cmd, sub;
  bool ready = false;      // subscribed and in step with the pool
  // While set, onEvent queues events in buffered instead of applying them.
  bool syncing = false;
  bool lost = false;       // a connection dropped: tear down and reconnect
  bool ever_synced = false;
  // lost_since keeps the time of the first failure through all retries, so the log can give the
  // whole time away.
  clock::time_point reconnect_at{}, next_beat{}, next_check{}, lost_since{};
  int reconnect_tries = 0;
  std::deque<std::string> buffered;  // events that came while loading the pool
  // The pool as loaded: key -> (name, game, instance).
  std::map<Key, Server::Remote> snapshot;
  int loading = 0;          // answers still to come while loading
  bool scan_done = false;
  size_t outstanding = 0;   // commands sent and not answered
  // Set by the destructor, so that a connection ending then no longer makes markLost call into the
  // server.
  bool freeing = false;

  State(Server& s) : server(s), opts(s.opts_) {}

  // ---- epoll glue ----
  static void update(Conn& c) {
    epoll_event ev{};
    ev.events = c.mask;
    // Stored as the base class pointer, the type that handle gets back and casts down to Conn.
    ev.data.ptr = static_cast<Server::Watched*>(&c);
    // The descriptor is taken out altogether when nothing is wanted, since epoll reports errors
    // and hang-ups even for an empty mask.
    if (c.mask == 0) {
      if (c.in_epoll) ::epoll_ctl(c.st->server.epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
      c.in_epoll = false;
    } else if (!c.in_epoll) {
      ::epoll_ctl(c.st->server.epoll_fd_, EPOLL_CTL_ADD, c.fd, &ev);
      c.in_epoll = true;
    } else {
      ::epoll_ctl(c.st->server.epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
    }
  }
  // hiredis calls these four hooks as its needs change. Repeated calls do no harm, as each only
  // sets or clears one bit.
  static void addRead(void* p) { auto& c = *static_cast<Conn*>(p); c.mask |= EPOLLIN; update(c); }
  static void delRead(void* p) { auto& c = *static_cast<Conn*>(p); c.mask &= ~uint32_t(EPOLLIN); update(c); }
  static void addWrite(void* p) { auto& c = *static_cast<Conn*>(p); c.mask |= EPOLLOUT; update(c); }
  static void delWrite(void* p) { auto& c = *static_cast<Conn*>(p); c.mask &= ~uint32_t(EPOLLOUT); update(c); }
  // hiredis calls this while freeing the context, before it closes the socket, so the descriptor
  // leaves epoll before its number can be used again.
  static void cleanup(void* p) {
    auto& c = *static_cast<Conn*>(p);
    c.mask = 0;
    update(c);
    c.fd = -1;
  }

  // Success needs no work here: connect has already queued the SUBSCRIBE, and hiredis sends it
  // once the socket is up.
  static void onConnect(const redisAsyncContext* ac, int status) {
    auto* c = static_cast<Conn*>(ac->ev.data);
    if (status != REDIS_OK) {
      // hiredis frees the context after this call.
      c->ac = nullptr;
      c->st->markLost(ac->errstr);
    }
  }
  static void onDisconnect(const redisAsyncContext* ac, int) {
    auto* c = static_cast<Conn*>(ac->ev.data);
    // They differ when close() has already cleared the pointer: that end was asked for and must
    // not start a reconnect.
    if (c->ac != ac) return;
    c->ac = nullptr;
    c->st->markLost(ac->err ? ac->errstr : "connection closed");
  }

  // Only starts connecting; whether it worked is learnt in onConnect. False means that it could
  // not even start, and nothing is left to free.
  bool open(Conn& c) {
    c.st = this;
    c.mask = 0;
    c.in_epoll = false;
    redisAsyncContext* ac = redisAsyncConnect(opts.redis_host.c_str(), opts.redis_port);
    if (!ac) return false;
    // Apart from running out of memory, hiredis reports failure through a context with err set,
    // which still has to be freed.
    if (ac->err) {
      redisAsyncFree(ac);
      return false;
    }
    c.ac = ac;
    c.fd = ac->c.fd;
    ac->ev.data = &c;
    ac->ev.addRead = addRead;
    ac->ev.delRead = delRead;
    ac->ev.addWrite = addWrite;
    ac->ev.delWrite = delWrite;
    ac->ev.cleanup = cleanup;
    // Must come after the ev hooks are set: registering this callback makes hiredis ask for write
    // events at once, which is how it notices the connection.
    redisAsyncSetConnectCallback(ac, onConnect);
    redisAsyncSetDisconnectCallback(ac, onDisconnect);
    return true;
  }

  void close(Conn& c) {
    if (!c.ac) return;
    redisAsyncContext* ac = c.ac;
    c.ac = nullptr;  // its disconnect callback is ours, not news
    // Commands still waiting get their callbacks run with a null reply, which frees each Pending
    // and tells the clients concerned that they were interrupted.
    redisAsyncFree(ac);
  }

  // ---- commands ----
  static void onReply(redisAsyncContext*, void* r, void* priv) {
    // r is null when the connection ended before the answer. The callback runs once for each
    // accepted command, so the delete below is the only one p gets.
    auto* p = static_cast<Pending*>(priv);
    State& st = *p->st;
    if (st.outstanding) --st.outstanding;
    st.answer(*p, static_cast<redisReply*>(r));
    delete p;
  }

  // Sends one command on cmd and remembers who asked. The arguments go with their lengths, so they
  // may hold any bytes, and hiredis copies them into its own buffer before the call returns.
  void command(Op op, Key key, uint64_t serial, Key other, const std::vector<std::string>& args) {
    if (!cmd.ac) return failed(op, key, serial);
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) argv.push_back(a.data()), lens.push_back(a.size());
    auto* p = new Pending{this, op, key, serial, other};
    // A refused command gets no callback, so its Pending is freed here.
    if (redisAsyncCommandArgv(cmd.ac, onReply, p, int(argv.size()), argv.data(), lens.data()) != REDIS_OK) {
      delete p;
      return failed(op, key, serial);
    }
    ++outstanding;
  }
  // For commands with no client behind them: an error reply is logged, a lost connection is passed
  // over in silence.
  void fire(const std::vector<std::string>& args) { command(Op::Other, 0, 0, 0, args); }

  Server::Client* client(Key key, uint64_t serial) {
    Server::Client* c = server.local(key);
    // The serial must match too, so a late answer cannot reach a different client that now has the
    // same key.
    return c && c->serial == serial ? c : nullptr;
  }

  // An action whose outcome Redis could not tell us.
  void failed(Op op, Key key, uint64_t serial) {
    if (op == Op::Other || op == Op::Leave || op == Op::Intro) return;  // redone when back in step
    if (Server::Client* c = client(key, serial))
      server.tell(*c, "The matchmaking service was interrupted; please try again.");
  }

  void answer(const Pending& p, redisReply* r) {
    if (!r) return failed(p.op, p.key, p.serial);
    if (r->type == REDIS_REPLY_ERROR) {
      server.log("redis: %s", r->str);
      return failed(p.op, p.key, p.serial);
    }
    // The scripts answer 1 when they made the change and 0 when the pool no longer allowed it.
    // Success is not reported here; the client learns of it from the event, which this instance
    // receives as well.
    const bool done = r->type == REDIS_REPLY_INTEGER && r->integer == 1;
    Server::Client* c = client(p.key, p.serial);
    if (done || !c) return;
    const std::string other = keyText(p.other);
    // Only a refused request or acceptance is worth a message. A withdrawal or leave that found
    // nothing stays silent.
    if (p.op == Op::Request) server.tell(*c, "No such user: ", other);
    if (p.op == Op::Accept) server.tell(*c, "There is no request from ", other, " to accept.");
  }

  // scan() searches for this form and onScan() cuts the instance name off its end, so the three
  // must change together.
  std::string players(std::string_view inst) const { return ns + ":players:" + std::string(inst); }
  std::string requests(std::string_view inst) const { return ns + ":requests:" + std::string(inst); }
  std::string ttlText() const { return std::to_string(ttl_ms); }

  // The asking player comes first, so a request from A to B and one from B to A are separate
  // entries.
  static std::string field(Key from, Key to) { return keyText(from) + ">" + keyText(to); }

  // Host and port stay in this stored record and are not part of the join event; other instances
  // get them in the paired event, where kAccept copies both records.
  std::string record(const Server::Client& c) const {
    return dumpJson({{"n", c.name}, {"g", c.game}, {"h", c.host}, {"p", c.port}});
  }

  // ---- the event channel ----
  static void onEvent(redisAsyncContext*, void* r, void* priv) {
    auto* st = static_cast<State*>(priv);
    auto* reply = static_cast<redisReply*>(r);
    // hiredis passes null when the connection is freed. A message has three elements: its kind,
    // the channel and the payload.
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements < 3) return;
    const char* kind = reply->element[0]->str;
    if (!kind) return;
    // The confirmation starts the loading. Reading the pool any earlier could miss a change made
    // between the read and the subscription.
    if (std::strcmp(kind, "subscribe") == 0) return st->subscribed();
    if (std::strcmp(kind, "message") != 0 || !reply->element[2]->str) return;
    std::string payload(reply->element[2]->str, reply->element[2]->len);
    // Applied now, a leave could come before the snapshot that still lists the player, who would
    // then stay in the lists.
    if (st->syncing) {
      st->buffered.push_back(std::move(payload));
      return;
    }
    st->apply(payload);
  }

  // Every change takes effect here, this instance's own included, since Redis delivers a
  // publication to the publisher's subscription too. That gives all instances one order of
  // changes.
  void apply(const std::string& payload) {
    json e;
    try {
      e = json::parse(payload);
      const std::string t = e.at("e");
      if (t == "join") {
        server.applyJoin(keyOf(e.at("k").get<std::string>()), e.at("n").get<std::string>(),
                         e.at("g").get<std::string>(), e.at("i").get<std::string>());
      } else if (t == "left") {
        server.applyLeft(keyOf(e.at("k").get<std::string>()), e.at("g").get<std::string>(),
                         e.at("r").get<std::string>());
      } else if (t == "request") {
        server.applyRequest(keyOf(e.at("f").get<std::string>()), keyOf(e.at("t").get<std::string>()));
      } else if (t == "cancel" || t == "reject") {
        server.applyWithdraw(keyOf(e.at("f").get<std::string>()), keyOf(e.at("t").get<std::string>()),
                             t == "reject");
      } else if (t == "paired") {
        // ra is the stored record of the asking player f and rb that of the accepting player t,
        // both pasted in as JSON objects by kAccept.
        const json& ra = e.at("ra");
        const json& rb = e.at("rb");
        server.applyPaired(keyOf(e.at("f").get<std::string>()), keyOf(e.at("t").get<std::string>()),
                           ra.at("h").get<std::string>(), ra.at("p").get<int>(), rb.at("h").get<std::string>(),
                           rb.at("p").get<int>());
      } else if (t == "chat") {
        server.applyChat(e.at("g").get<std::string>(), keyOf(e.at("k").get<std::string>()),
                         e.at("m").get<std::string>());
      }
    } catch (const std::exception& ex) {
      // A payload that is not JSON, or lacks a member, costs only that one event.
      server.log("redis: ignored an event that is not ours (%s)", ex.what());
    }
  }

  // ---- joining the pool, and rejoining it ----
  void connect() {
    // Cleared first, because markLost returns at once while it is set and a failure below would
    // then not schedule another try.
    lost = false;
    ready = false;
    if (!open(cmd) || !open(sub)) {
      close(cmd);
      close(sub);
      markLost("cannot connect");
      return;
    }
    // Set before subscribing, so that even the first event after the confirmation is queued.
    syncing = true;
    buffered.clear();
    redisAsyncCommand(sub.ac, onEvent, this, "SUBSCRIBE %b", channel.data(), channel.size());
  }

  // Listening to the channel now: write what is ours, then read the rest.
  void subscribed() {
    // The command connection may have failed in the meantime; markLost has then arranged for both
    // to be opened again.
    if (!cmd.ac) return;
    fire({"SET", ns + ":prefix:" + server.prefix_, server.instance_, "PX", ttlText()});
    // Redis may still hold players who left while it was out of reach, so the hashes are rebuilt
    // from nothing. Commands on one connection run in order, so the DEL comes before the HSETs
    // below.
    fire({"DEL", me_players, me_requests});
    std::vector<std::string> hset = {"HSET", me_players};
    std::vector<Server::Client*> ours;
    for (auto& c : server.clients_) {
      if (c->dead || !c->introduced) continue;
      hset.push_back(std::string(c->keyView()));
      hset.push_back(record(*c));
      ours.push_back(c.get());
    }
    // The list starts with the command and the key, so more than two items means at least one
    // player; HSET without a pair is an error.
    if (hset.size() > 2) fire(hset);
    std::vector<std::string> rset = {"HSET", me_requests};
    // Each instance stores the requests its own players made. One whose asker is in remote_
    // belongs to another instance's hash.
    for (const auto& [from, to] : server.requests_.all())
      if (!server.remote_.count(from)) rset.push_back(field(from, to)), rset.push_back("1");
    if (rset.size() > 2) fire(rset);
    // The HSETs above created the hashes without an expiry. For a hash that was not created, this
    // does nothing.
    fire({"PEXPIRE", me_players, ttlText()});
    fire({"PEXPIRE", me_requests, ttlText()});
    // Set unconditionally, unlike the beat in tick, because the heartbeat may have expired and has
    // to be created again.
    fire({"SET", me_instance, std::to_string(::getpid()), "PX", ttlText()});
    // Leaves whose news may not have gone out, and every player of ours: an
    // instance that lost us while Redis was away learns of them again (the
    // others already know and ignore it).
    for (const auto& [k, g] : server.departing_)
      fire({"PUBLISH", channel, dumpJson({{"e", "left"}, {"k", keyText(k)}, {"g", g->name}, {"r", "disconnected"}})});
    for (Server::Client* c : ours)
      fire({"PUBLISH", channel,
            dumpJson({{"e", "join"}, {"i", server.instance_}, {"k", std::string(c->keyView())}, {"n", c->name},
                      {"g", c->game}})});
    synced_ours = ours.size();
    // An earlier load may have been cut off halfway, so its leftovers and counts are cleared.
    snapshot.clear();
    scan_done = false;
    loading = 0;
    // Cursor 0 starts a new iteration, and onScan asks for each following page.
    scan("0");
    next_beat = clock::now() + beatInterval();
  }
  size_t synced_ours = 0;

  // Handles one page of the scan: asks for the players of each other instance found, then for the
  // next page until the cursor comes back as 0. SCAN may name a key twice, which only loads the
  // same players into snapshot again.
  static void onScan(redisAsyncContext*, void* r, void* priv) {
    auto* st = static_cast<State*>(priv);
    if (st->outstanding) --st->outstanding;
    auto* reply = static_cast<redisReply*>(r);
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) return;  // lost: redone later
    std::string cursor(reply->element[0]->str, reply->element[0]->len);
    redisReply* keys = reply->element[1];
    const std::string head = st->ns + ":players:";
    for (size_t i = 0; i < keys->elements; ++i) {
      std::string k(keys->element[i]->str, keys->element[i]->len);
      // Players of this instance are known from its clients. The second test is exact where the
      // scan's pattern is not: a '*' in the namespace would match more keys.
      if (k == st->me_players || k.rfind(head, 0) != 0) continue;
      // Both this string and the pair below belong to onPlayers once the command is sent, and it
      // frees them.
      auto* inst = new std::string(k.substr(head.size()));
      // Counted when asked, not when answered, so maybeSynced cannot finish while a hash is still
      // on its way.
      ++st->loading;
      ++st->outstanding;
      redisAsyncCommand(st->cmd.ac, onPlayers, new std::pair<State*, std::string*>(st, inst), "HGETALL %b",
                        k.data(), k.size());
    }
    if (cursor == "0") {
      st->scan_done = true;
      // With no other instance there are no hashes to wait for and loading ends here; otherwise
      // the last onPlayers completes it.
      st->maybeSynced();
    } else {
      st->scan(cursor);
    }
  }
  void scan(const std::string& cursor) {
    if (!cmd.ac) return;
    const std::string pattern = ns + ":players:*";
    ++outstanding;
    // Redis filters by pattern after picking keys, so a page may be empty before the end. Only the
    // cursor tells when the scan is done.
    redisAsyncCommand(cmd.ac, onScan, this, "SCAN %b MATCH %b COUNT 1000", cursor.data(), cursor.size(),
                      pattern.data(), pattern.size());
  }
  static void onPlayers(redisAsyncContext*, void* r, void* priv) {
    auto* pr = static_cast<std::pair<State*, std::string*>*>(priv);
    State* st = pr->first;
    // Takes the string over before any return, so it is freed on each path.
    std::unique_ptr<std::string> inst(pr->second);
    delete pr;
    if (st->outstanding) --st->outstanding;
    --st->loading;
    auto* reply = static_cast<redisReply*>(r);
    if (!reply || reply->type != REDIS_REPLY_ARRAY) return;
    // HGETALL answers with one flat list, field then value, hence the step of two.
    for (size_t i = 0; i + 1 < reply->elements; i += 2) {
      try {
        Key k = keyOf({reply->element[i]->str, reply->element[i]->len});
        // A record that does not parse, or lacks a name or game, skips that player and leaves the
        // rest.
        json rec = json::parse(std::string(reply->element[i + 1]->str, reply->element[i + 1]->len));
        if (!k) continue;
        st->snapshot[k] = {rec.at("n").get<std::string>(), rec.at("g").get<std::string>(), *inst};
      } catch (const std::exception&) {
      }
    }
    st->maybeSynced();
  }

  // The pool as loaded replaces what we knew, and the changes since follow.
  void maybeSynced() {
    // Called after the last page and after each hash; whichever comes last gets past this test.
    if (!scan_done || loading > 0) return;
    // Players we knew and Redis no longer holds are not dropped here: their
    // instances may not have rejoined yet. They announce themselves again
    // when they do; an instance that does not is found gone by its heartbeat.
    size_t theirs = 0;
    for (const auto& [k, r] : snapshot) {
      ++theirs;
      // Players already known from before an interruption are not joined again.
      if (!server.remote_.count(k)) server.applyJoin(k, r.name, r.game, r.instance);
    }
    snapshot.clear();
    syncing = false;
    // Replayed in order of arrival. Some of these changes may already be in the snapshot, because
    // the channel was open before the pool was read.
    while (!buffered.empty()) {
      std::string e = std::move(buffered.front());
      buffered.pop_front();
      apply(e);
    }
    ready = true;
    if (ever_synced) {
      double away = std::chrono::duration<double>(clock::now() - lost_since).count();
      server.log("redis: reconnected to %s:%d after %.1f s; resynchronised %zu players of ours, %zu of other instances",
                 opts.redis_host.c_str(), opts.redis_port, away, synced_ours, theirs);
    } else {
      server.log("redis: in the shared pool at %s:%d as instance %s (keys %s....), %zu players of other instances",
                 opts.redis_host.c_str(), opts.redis_port, server.instance_.c_str(), server.prefix_.c_str(), theirs);
    }
    ever_synced = true;
    // Makes the next loss count as a new one: it is logged, timed and retried after the short
    // wait.
    reconnect_tries = 0;
    // Packets held since start() or the loss may be handled now that the whole pool is known.
    server.holdInput(false);
    // Every live instance has had a whole TTL to write its heartbeat again
    // before any is judged gone.
    next_check = clock::now() + std::chrono::milliseconds(ttl_ms);
  }

  void markLost(const char* why) {
    // Both connections tend to fail together; only the first failure counts.
    if (lost) return;
    // Only sets flags and times. This can run inside a hiredis callback, so freeing the
    // connections is left to tick().
    lost = true;
    ready = false;
    if (!freeing) {
      // Failed retries come here too and are left out, so an outage gives one log line and keeps
      // its starting time.
      if (ever_synced && reconnect_tries == 0) {
        lost_since = clock::now();
        server.log("redis: lost the connection to %s:%d (%s); holding %zu clients' packets until it is back",
                   opts.redis_host.c_str(), opts.redis_port, why, server.clients_.size());
      }
      server.holdInput(true);
    }
    // The first retry comes quickly, in case the break was brief; later ones are half a second
    // apart.
    reconnect_at = clock::now() + std::chrono::milliseconds(reconnect_tries == 0 ? 100 : 500);
  }

  // Four beats fit in one TTL, so a late one does not yet cost the heartbeat: 10 s gives a beat
  // every 2.5 s. The smallest TTL, 200 ms, gives exactly the floor of 50 ms.
  clock::duration beatInterval() const { return std::chrono::milliseconds(std::max<long long>(50, ttl_ms / 4)); }

  // ---- the heartbeat and the others' ----
  static void onBeat(redisAsyncContext*, void* r, void* priv) {
    auto* st = static_cast<State*>(priv);
    if (st->outstanding) --st->outstanding;
    auto* reply = static_cast<redisReply*>(r);
    // Our heartbeat had run out (we were too slow): the others took our
    // players out of their lists. Join again from the start.
    if (reply && reply->type == REDIS_REPLY_NIL && st->ready) {
      st->server.log("redis: this instance's heartbeat had expired; rejoining the pool");
      // Keeps tick() from sending further beats and checks until the pool is loaded again.
      st->ready = false;
      st->syncing = true;
      st->server.holdInput(true);
      // The subscription itself is still up, so the cycle is entered at its second step, without
      // reconnecting.
      st->subscribed();
    }
  }
  static void onAlive(redisAsyncContext*, void* r, void* priv) {
    auto* pr = static_cast<std::pair<State*, std::string*>*>(priv);
    State* st = pr->first;
    std::unique_ptr<std::string> inst(pr->second);
    delete pr;
    if (st->outstanding) --st->outstanding;
    auto* reply = static_cast<redisReply*>(r);
    // Only a clear 0 proves that the heartbeat is missing. No answer or an error says nothing
    // about the other instance, and while this one is out of step it does not judge.
    if (!reply || reply->type != REDIS_REPLY_INTEGER || reply->integer != 0 || !st->ready) return;
    st->instanceGone(*inst);
  }

  void instanceGone(const std::string& inst) {
    // Collected first, so that remote_ is not being walked while applyLeft runs.
    std::vector<std::pair<Key, std::string>> gone;
    for (const auto& [k, r] : server.remote_)
      if (r.instance == inst) gone.emplace_back(k, r.game);
    server.log("redis: instance %s is gone; withdrawing its %zu players", inst.c_str(), gone.size());
    // Applied here only, not published: each instance finds the missing heartbeat by its own
    // check.
    for (const auto& [k, g] : gone) server.applyLeft(k, g, "disconnected");
    // The hashes would expire anyway; deleting them now keeps them out of later scans. It does no
    // harm when several instances do it.
    fire({"DEL", players(inst), requests(inst)});
  }

  void tick() {
    const auto now = clock::now();
    if (lost) {
      // If one connection dropped, the other is closed too, so that subscribing and loading start
      // over together. On later ticks both are already closed and these calls do nothing.
      close(cmd);
      close(sub);
      if (now < reconnect_at) return;
      // Raised before connecting, so that a try failing at once already gets the longer wait.
      ++reconnect_tries;
      connect();
      return;
    }
    if (!ready) return;
    if (now >= next_beat) {
      next_beat = now + beatInterval();
      ++outstanding;
      // XX renews the heartbeat only if it still exists. An expired one answers nil, which onBeat
      // takes as the sign to rejoin, where a plain SET would hide the gap.
      redisAsyncCommand(cmd.ac, onBeat, this, "SET %b %d PX %lld XX", me_instance.data(), me_instance.size(),
                        int(::getpid()), ttl_ms);
      // Renewed together with the heartbeat, so an instance's players and requests do not outlive
      // it for long.
      fire({"PEXPIRE", me_players, ttlText()});
      fire({"PEXPIRE", me_requests, ttlText()});
      fire({"SET", ns + ":prefix:" + server.prefix_, server.instance_, "PX", ttlText()});
    }
    if (now >= next_check) {
      next_check = now + beatInterval();
      // A set, so that each instance is asked about once however many players it has.
      std::set<std::string> others;
      for (const auto& [k, r] : server.remote_) others.insert(r.instance);
      for (const auto& inst : others) {
        const std::string key = ns + ":instance:" + inst;
        ++outstanding;
        // onAlive frees the pair and the name.
        redisAsyncCommand(cmd.ac, onAlive, new std::pair<State*, std::string*>(this, new std::string(inst)),
                          "EXISTS %b", key.data(), key.size());
      }
    }
  }
};

RedisLink::RedisLink(Server& server) : server_(server), st_(new State(server)) {
  State& st = *st_;
  st.ns = server.opts_.redis_namespace;
  st.channel = st.ns + ":events";
  // Whole milliseconds, as PX and PEXPIRE expect: 5 s becomes 5000. The floor holds whatever the
  // caller passes.
  st.ttl_ms = std::max<long long>(200, (long long)(server.opts_.redis_ttl * 1000));
  // Comes before the three names below, which are built from it.
  server.instance_ = randomHex(8);
  st.me_players = st.players(server.instance_);
  st.me_requests = st.requests(server.instance_);
  st.me_instance = st.ns + ":instance:" + server.instance_;
}

RedisLink::~RedisLink() {
  st_->freeing = true;
  // Freeing a context runs the callbacks still waiting, and they use the State, so it is deleted
  // last.
  st_->close(st_->cmd);
  st_->close(st_->sub);
  delete st_;
}

// Runs on a blocking connection of its own, closed before the asynchronous ones open. It throws
// when Redis cannot be used, and otherwise returns while the pool is still loading.
void RedisLink::start() {
  State& st = *st_;
  const auto& o = server_.opts_;
  // Reachable, and a key prefix of our own, before any client is served.
  timeval tv{3, 0};
  redisContext* c = redisConnectWithTimeout(o.redis_host.c_str(), o.redis_port, tv);
  if (!c || c->err) {
    // The text lives in the context, so it is copied before the context is freed.
    std::string why = c ? c->errstr : "out of memory";
    if (c) redisFree(c);
    throw std::runtime_error("cannot reach Redis at " + o.redis_host + ":" + std::to_string(o.redis_port) + ": " + why);
  }
  // 36 characters in two places give 1296 prefixes, drawn at random for up to 2000 tries.
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 r{std::random_device{}()};
  for (int tries = 0; tries < 2000 && server_.prefix_.empty(); ++tries) {
    std::string p = {alphabet[r() % 36], alphabet[r() % 36]};
    const std::string key = st.ns + ":prefix:" + p;
    // NX makes the claim atomic: of two instances trying the same prefix, one gets OK and the
    // other nil and draws again. The expiry releases the prefix of an instance that dies; a live
    // one renews it with each beat.
    auto* reply = static_cast<redisReply*>(redisCommand(c, "SET %b %b PX %lld NX", key.data(), key.size(),
                                                        server_.instance_.data(), server_.instance_.size(),
                                                        st.ttl_ms));
    if (!reply) break;
    if (reply->type == REDIS_REPLY_ERROR) {
      std::string why = reply->str;
      freeReplyObject(reply);
      redisFree(c);
      throw std::runtime_error("Redis at " + o.redis_host + ":" + std::to_string(o.redis_port) + " refused: " + why);
    }
    if (reply->type == REDIS_REPLY_STATUS) server_.prefix_ = p;
    freeReplyObject(reply);
  }
  redisFree(c);
  if (server_.prefix_.empty())
    throw std::runtime_error("no free key prefix in Redis at " + o.redis_host + ":" + std::to_string(o.redis_port));
  // Packets wait until the pool is loaded.
  server_.holdInput(true);
  // Returns at once; maybeSynced lets the held packets go.
  st.connect();
}

void RedisLink::handle(Server::Watched* w, uint32_t events) {
  auto* c = static_cast<State::Conn*>(w);
  // An event may still be delivered for a connection that was closed a moment before.
  if (!c->ac) return;
  redisAsyncContext* ac = c->ac;
  // Errors and hang-ups go to the read handler as well, since reading is how hiredis finds out
  // that the connection has ended.
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) redisAsyncHandleRead(ac);
  // The read may have ended the connection (and freed the context).
  if (c->ac == ac && (events & (EPOLLOUT | EPOLLERR))) redisAsyncHandleWrite(ac);
}

void RedisLink::tick() { st_->tick(); }

// How long the server may wait before tick() has something to do.
int RedisLink::msUntilDue() const {
  const auto now = clock::now();
  auto due = st_->lost ? st_->reconnect_at : std::min(st_->next_beat, st_->next_check);
  // While loading, neither deadline applies, so a short fixed wait is used.
  if (!st_->ready && !st_->lost) return 50;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
  // A deadline already past gives 0, and one 2.5 s away gives 1000.
  return int(std::clamp<long long>(ms, 0, 1000));
}

void RedisLink::intro(Server::Client& c) {
  State& st = *st_;
  // After the script come the number of keys, the keys and then the arguments, in the order the
  // script indexes them. The player is not added to any list here; that happens when the join
  // event comes back.
  st.command(State::Op::Intro, c.key, c.serial, 0,
             {"EVAL", kIntro, "1", st.me_players, std::string(c.keyView()), st.record(c), st.ttlText(), st.channel,
              dumpJson({{"e", "join"}, {"i", server_.instance_}, {"k", std::string(c.keyView())}, {"n", c.name},
                        {"g", c.game}})});
}

void RedisLink::chat(Server::Client& c, std::string_view text) {
  State& st = *st_;
  // Chat changes nothing in the pool, so it needs no script. If it cannot be sent, the sender is
  // not told.
  st.fire({"PUBLISH", st.channel,
           dumpJson({{"e", "chat"}, {"g", c.game}, {"k", std::string(c.keyView())},
                     {"m", c.name + ": " + std::string(text)}})});
}

void RedisLink::request(Server::Client& c, Key to, std::string_view to_instance) {
  State& st = *st_;
  // The script looks for each player in the hash of that player's own instance, and stores the
  // request with the asker's. When both are here, the first two keys are the same.
  st.command(State::Op::Request, c.key, c.serial, to,
             {"EVAL", kRequest, "3", st.me_players, st.players(to_instance), st.me_requests,
              std::string(c.keyView()), keyText(to), State::field(c.key, to), st.ttlText(), st.channel,
              dumpJson({{"e", "request"}, {"f", std::string(c.keyView())}, {"t", keyText(to)}})});
}

void RedisLink::withdraw(Server::Client& c, Key from, Key to, std::string_view from_instance, bool rejected) {
  State& st = *st_;
  // The request lies with the instance of the player who made it, whichever side ends it. The
  // asking client c is from for a cancellation and to for a rejection, so the other player is
  // picked to match.
  st.command(State::Op::Withdraw, c.key, c.serial, rejected ? from : to,
             {"EVAL", kWithdraw, "1", st.requests(from_instance), State::field(from, to), st.channel,
              dumpJson({{"e", rejected ? "reject" : "cancel"}, {"f", keyText(from)}, {"t", keyText(to)}})});
}

void RedisLink::accept(Server::Client& c, Key from, std::string_view from_instance) {
  State& st = *st_;
  // Left without its closing brace on purpose: kAccept appends ra, rb and the brace, because only
  // the script can read both records in the same step that pairs the players.
  std::string head = "{\"e\":\"paired\",\"f\":\"" + keyText(from) + "\",\"t\":\"" + std::string(c.keyView()) + "\"";
  st.command(State::Op::Accept, c.key, c.serial, from,
             {"EVAL", kAccept, "3", st.players(from_instance), st.me_players, st.requests(from_instance),
              keyText(from), std::string(c.keyView()), State::field(from, c.key), st.channel, head});
}

// Takes the key and game rather than a client, and passes serial 0, because nobody is told how a
// leave went.
void RedisLink::leave(Key k, std::string_view game, std::string_view reason) {
  State& st = *st_;
  st.command(State::Op::Leave, k, 0, 0,
             {"EVAL", kLeave, "1", st.me_players, keyText(k), st.channel,
              dumpJson({{"e", "left"}, {"k", keyText(k)}, {"g", std::string(game)}, {"r", std::string(reason)}})});
}

void RedisLink::dropRequest(Key from, Key to) {
  State& st = *st_;
  // Removes the entry without an event, and only from this instance's own hash.
  st.fire({"HDEL", st.me_requests, State::field(from, to)});
}

void RedisLink::shutdown(clock::time_point deadline) {
  State& st = *st_;
  // With the connection gone nothing can be sent, and the keys are left to expire.
  if (!st.lost && st.cmd.ac) {
    for (auto& c : server_.clients_)
      if (!c->dead && c->introduced) {
        // Cleared first, so this client no longer counts as a listed player.
        c->introduced = false;
        leave(c->key, c->game, "server stopped");
      }
    // Must follow the leaves: kLeave publishes only for a player it still finds in the hash, so
    // deleting that first would silence them.
    st.fire({"DEL", st.me_players, st.me_requests, st.me_instance, st.ns + ":prefix:" + server_.prefix_});
  }
  // Answers (and the events they cause) until everything sent is done.
  while (st.outstanding > 0 && !st.lost && clock::now() < deadline) server_.pumpRedis(20);
  // Our own leaves come back on the channel; give them a moment to arrive.
  const auto settle = std::min(deadline, clock::now() + std::chrono::milliseconds(100));
  while (!st.lost && clock::now() < settle) server_.pumpRedis(10);
}

}  // namespace vantle::matchmaker

#else  // built without hiredis

namespace vantle::matchmaker {
// Without hiredis the class still links: start() throws, the other methods do nothing and st_
// stays null.
struct RedisLink::State {};
RedisLink::RedisLink(Server& server) : server_(server), st_(nullptr) {}
RedisLink::~RedisLink() = default;
void RedisLink::start() {
  throw std::runtime_error("this vantle-matchmaker was built without Redis support (install libhiredis-dev and rebuild)");
}
void RedisLink::handle(Server::Watched*, uint32_t) {}
void RedisLink::tick() {}
// The same as the longest wait the real link asks for.
int RedisLink::msUntilDue() const { return 1000; }
void RedisLink::intro(Server::Client&) {}
void RedisLink::chat(Server::Client&, std::string_view) {}
void RedisLink::request(Server::Client&, Key, std::string_view) {}
void RedisLink::withdraw(Server::Client&, Key, Key, std::string_view, bool) {}
void RedisLink::accept(Server::Client&, Key, std::string_view) {}
void RedisLink::leave(Key, std::string_view, std::string_view) {}
void RedisLink::dropRequest(Key, Key) {}
void RedisLink::shutdown(std::chrono::steady_clock::time_point) {}
}  // namespace vantle::matchmaker

#endif
