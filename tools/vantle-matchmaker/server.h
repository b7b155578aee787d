// The reference matchmaking server: one thread, one epoll loop, line-framed
// JSON both ways (see docs/matchmaker.md for the packets). Alone it holds
// every player itself; with a Redis server it shares one player pool with
// other instances (see "Running several servers" in the same document).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engineassets/online/wire.h"
#include "tools/vantle-matchmaker/packet.h"

namespace vantle::matchmaker {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 3333;                 // 0: any free port
  double ping_interval = 10.0;     // seconds between pings
  size_t max_line = wire::MAX_PENDING_LINE;
  size_t max_outgoing = size_t(4) << 20;  // a client that reads nothing is dropped
  bool verbose = true;
  // News for a whole room (joins, departures, chat) waits this long at most
  // to go out together with the next news: far fewer sends to a crowd.
  // Answers to a client's own packets go out at the end of the round.
  double batch_seconds = 0.25;
  // Sharing through Redis: empty host for none.
  std::string redis_host;
  int redis_port = 6379;
  double redis_ttl = 15.0;         // seconds an instance's keys outlive its last heartbeat
  std::string redis_namespace = "vantle-mm";
};

// A player's key: six characters of [a-z0-9], packed into one number.
using Key = uint64_t;
// The packed key of a six-character text, 0 when it cannot be a key.
Key keyOf(std::string_view s);
std::string keyText(Key k);

class RedisLink;

// Pending requests as (from, to) pairs. A flat list: asking and withdrawing
// allocate nothing once it has grown to its working size, and a departure
// has to look at every request anyway.
class Requests {
 public:
  bool has(Key from, Key to) const {
    for (const auto& r : list_)
      if (r.first == from && r.second == to) return true;
    return false;
  }
  void add(Key from, Key to) {
    if (!has(from, to)) list_.emplace_back(from, to);
  }
  bool remove(Key from, Key to) {
    for (size_t i = 0; i < list_.size(); ++i)
      if (list_[i].first == from && list_[i].second == to) {
        list_[i] = list_.back();
        list_.pop_back();
        return true;
      }
    return false;
  }
  // Takes out every request made by or to k, calling fn(from, to) for each.
  template <class F>
  void removeAll(Key k, F&& fn) {
    for (size_t i = 0; i < list_.size();) {
      const auto r = list_[i];
      if (r.first != k && r.second != k) {
        ++i;
        continue;
      }
      list_[i] = list_.back();
      list_.pop_back();
      fn(r.first, r.second);
    }
  }
  const std::vector<std::pair<Key, Key>>& all() const { return list_; }

 private:
  std::vector<std::pair<Key, Key>> list_;
};

class Server {
 public:
  // Binds and listens (and with Redis, connects and joins the pool); throws
  // wire::NetError or std::runtime_error.
  explicit Server(ServerOptions opts);
  ~Server();
  int port() const { return port_; }
  // Serves until stop becomes true (checked at least every 200 ms), then
  // shuts down gracefully (see shutdown()).
  void run(const std::atomic<bool>& stop);
  // One round of the loop: waits at most max_wait_ms for sockets, serves what
  // is ready, pings when due, forgets dropped clients. False when polling
  // failed.
  bool step(int max_wait_ms);
  // Stops taking connections and packets, lets what is in flight finish,
  // withdraws our players from the shared pool, tells every client the
  // server is going and closes them (waits at most max_wait for all that).
  void shutdown(std::chrono::milliseconds max_wait = std::chrono::milliseconds(3000));
  // Serves an already connected non-blocking socket as a new client seen at
  // pub; returns its key. Accepted connections come in this way too.
  std::string adopt(int fd, const wire::Address& pub);
  // Clients still held, dropped ones included until the round ends.
  size_t clientCount() const { return clients_.size(); }

 private:
  friend class RedisLink;

  struct Game;

  // What epoll reports on: a client, the listening socket or a Redis link.
  struct Watched {
    enum class Kind : uint8_t { Client, Listener, Redis } kind;
    explicit Watched(Kind k) : kind(k) {}
  };

  struct Client : Watched {
    Client() : Watched(Kind::Client) {}
    int fd = -1;
    Key key = 0;
    char key_text[7] = {};
    uint64_t serial = 0;  // tells a reused key's new owner from the old one
    size_t slot = 0;      // its place in clients_
    char host[16] = {};
    int port = 0;
    std::string name, game;
    Game* room = nullptr;
    size_t room_slot = 0;      // its place in room->members
    bool introduced = false;   // sent its intro and is not matched yet
    bool listed = false;       // in its room's members (others see it)
    bool dead = false;
    bool want_write = false;   // epoll watches for room to send
    bool queued = false;       // in the list of clients with output to flush
    bool batched = false;      // in the list of clients with room news waiting
    bool doomed = false;       // over its output limit: dropped once the round's sending ends
    std::string in;            // an unfinished line
    std::string out;           // packets not sent yet, from out_at on
    size_t out_at = 0;
    std::string_view keyView() const { return {key_text, 6}; }
  };

  // A player of another instance, as the shared pool knows it.
  struct Remote {
    std::string name, game, instance;
  };

  // Everyone who sent the same `game` in their intro.
  struct Game {
    std::string name;
    std::vector<Client*> members;          // our listed clients
    std::map<Key, const Remote*> remote;   // other instances' players
  };

  struct Pending;  // a Redis call waiting for its answer

  void acceptClients();
  Client& adoptAt(int fd, const char* host, int port);
  void readClient(Client& c);
  void handleLine(Client& c, std::string_view line);
  void handlePacket(Client& c);
  void flushClient(Client& c);
  void flushQueued();
  void watch(Client& c);
  void drop(Client& c, std::string_view why);
  void pingAll();
  void reap();
  // Client packets wait in the sockets while held (disconnects still count).
  void holdInput(bool hold);
  // Serves only the Redis links and pending output, for up to ms.
  void pumpRedis(int ms);
  Client* newClient();
  Key newKey(char text[7]);

  // Output: packets appended to a client's buffer, flushed once a round.
  std::string* begin(Client& c);
  void end(Client& c);
  // A server_message whose text is the parts one after the other.
  void tell(Client& c, std::string_view a, std::string_view b = {}, std::string_view d = {},
            std::string_view e = {});
  void sendFromClient(Client& c, const char* ptype, std::string_view from);
  void sendUserJoin(Client& c, std::string_view key, std::string_view name);
  void sendUserLeft(Client& c, std::string_view key, std::string_view reason);
  void sendPeer(Client& c, std::string_view host, int port, bool authority);

  // Lookups.
  Client* local(Key k);
  Client* target(Client& from, const char* what, bool* remote, const Remote** r);
  Game& room(std::string_view name);

  // The pool's changes. Alone they are made at once; with Redis they are
  // made when the pool's event comes back, on every instance alike.
  void applyJoin(Key k, std::string_view name, std::string_view game, std::string_view instance);
  void applyLeft(Key k, std::string_view game, std::string_view reason);
  void applyRequest(Key from, Key to);
  void applyWithdraw(Key from, Key to, bool rejected);
  void applyPaired(Key a, Key b, std::string_view ahost, int aport, std::string_view bhost, int bport);
  void applyChat(std::string_view game, Key from, std::string_view text);
  void forget(Key k);
  void unlist(Client& c);
  bool isLocal(Key k) { return local(k) != nullptr; }

  void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  ServerOptions opts_;
  int listen_fd_ = -1;
  int port_ = 0;
  int epoll_fd_ = -1;
  bool accepting_ = true;
  bool stopping_ = false;
  bool input_held_ = false;  // client packets wait in the sockets (Redis away)
  Watched listener_{Watched::Kind::Listener};
  std::vector<std::unique_ptr<Client>> clients_;  // every client, by slot
  std::vector<std::unique_ptr<Client>> spare_;    // closed ones, kept for reuse
  std::unordered_map<Key, Client*> by_key_;
  std::unordered_map<std::string, std::unique_ptr<Game>> games_;
  std::unordered_map<Key, Remote> remote_;
  Requests requests_;  // with at least one side ours
  // Our listed clients that left, with their rooms, until the pool says so.
  std::unordered_map<Key, Game*> departing_;
  std::vector<Client*> flush_;              // clients with output this round
  std::vector<Client*> dead_;               // dropped this round, to close
  // Clients with room news waiting, oldest first, with when it must go.
  std::vector<std::pair<Client*, std::chrono::steady_clock::time_point>> batch_;
  size_t batch_at_ = 0;
  bool news_ = false;  // what is being written is room news
  void flushBatched(bool all);
  int msUntilBatchDue() const;
  std::vector<Client*> scratch_;
  PacketReader reader_;
  std::string line_;
  uint64_t next_serial_ = 1;
  std::chrono::steady_clock::time_point next_ping_{};
  bool next_ping_set_ = false;
  char buf_[65536];

  // Sharing (null when alone).
  std::unique_ptr<RedisLink> redis_;
  std::string instance_;  // this instance's id in the pool
  std::string prefix_;    // the first two characters of every key we hand out
};

}  // namespace vantle::matchmaker
