// The server's side of the shared pool: two Redis connections (commands and
// the event channel) driven by the server's own epoll loop.
#pragma once

#include <chrono>
#include <string_view>

#include "tools/vantle-matchmaker/server.h"

namespace vantle::matchmaker {

class RedisLink {
 public:
  explicit RedisLink(Server& server);
  ~RedisLink();
  // Connects, claims a key prefix, subscribes and loads the pool; throws
  // std::runtime_error when Redis cannot be reached.
  void start();
  // Epoll reported on one of our sockets.
  void handle(Server::Watched* w, uint32_t events);
  // Heartbeats, checks on the other instances, reconnection; call every round.
  void tick();
  // Milliseconds until tick() has something to do.
  int msUntilDue() const;

  // A client's actions; the pool's event brings the change to every
  // instance, this one included. A refusal is told to the client.
  void intro(Server::Client& c);
  void chat(Server::Client& c, std::string_view text);
  void request(Server::Client& c, Key to, std::string_view to_instance);
  void withdraw(Server::Client& c, Key from, Key to, std::string_view from_instance, bool rejected);
  void accept(Server::Client& c, Key from, std::string_view from_instance);
  // One of our introduced clients is gone.
  void leave(Key k, std::string_view game, std::string_view reason);
  // A request made by one of our clients is over.
  void dropRequest(Key from, Key to);
  // Takes every player of ours out of the pool and deletes our keys; waits
  // for Redis to confirm until the deadline.
  void shutdown(std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  Server& server_;
  State* st_;
};

}  // namespace vantle::matchmaker
