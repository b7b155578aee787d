// The reference matchmaking server: one thread, one poll loop, line-framed
// JSON both ways (see docs/matchmaker.md for the packets).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "engineassets/online/wire.h"

namespace vantle::matchmaker {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 3333;                 // 0: any free port
  double ping_interval = 10.0;     // seconds between pings
  size_t max_line = wire::MAX_PENDING_LINE;
  size_t max_outgoing = size_t(4) << 20;  // a client that reads nothing is dropped
  bool verbose = true;
};

class Server {
 public:
  // Binds and listens; throws wire::NetError.
  explicit Server(ServerOptions opts);
  ~Server();
  int port() const { return port_; }
  // Serves until stop becomes true (checked at least every 200 ms).
  void run(const std::atomic<bool>& stop);
  // One round of the loop: waits at most max_wait_ms for sockets, serves what
  // is ready, pings when due, forgets dropped clients. False when polling
  // failed.
  bool step(int max_wait_ms);
  // Serves an already connected non-blocking socket as a new client seen at
  // pub; returns its key. Accepted connections come in this way too.
  std::string adopt(int fd, const wire::Address& pub);
  // Clients still held, dropped ones included until the round ends.
  size_t clientCount() const { return clients_.size(); }

 private:
  struct Client {
    int fd = -1;
    std::string key;
    wire::Address pub;
    std::string name;
    std::string game;
    bool introduced = false;
    bool dead = false;
    wire::LineSplitter splitter;
    std::string out;
    explicit Client(size_t limit) : splitter(limit) {}
  };

  void acceptClient();
  void readClient(Client& c);
  void flushClient(Client& c);
  void handleLine(Client& c, const std::string& line);
  void handlePacket(Client& c, const nlohmann::json& p);
  void send(Client& c, const nlohmann::json& p);
  void tell(Client& c, const std::string& text);
  void drop(Client& c, const std::string& why);
  void forget(const std::string& key);
  void pingAll();
  Client* find(const std::string& key);
  // The other side of a request, when both are introduced in the same game.
  Client* target(Client& from, const nlohmann::json& p, const char* what);
  std::string newKey();
  void log(const std::string& line);

  ServerOptions opts_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::map<std::string, Client> clients_;
  std::set<std::pair<std::string, std::string>> requests_;  // (from, to)
  std::chrono::steady_clock::time_point next_ping_{};
  bool next_ping_set_ = false;
};

}  // namespace vantle::matchmaker
