// Matchmaker connection: finds another player through a matchmaking server,
// then talks to them directly from the same local port (hole punching).
// Background threads only ever queue messages; check() hands them to the
// game's callbacks on the main thread, once a frame.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engineassets/online/wire.h"
#include "engineassets/data/value.h"

namespace vantle {

// Called with the message (a map with "mtype") and the connection's key.
using MatchmakerCallback = std::function<void(const Map& message, const Key& key)>;

// The server could not be reached; raised out of the constructor.
class MatchmakerConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Server address settings: VANTLE_MATCHMAKER_HOST (default 127.0.0.1) and
// VANTLE_MATCHMAKER_PORT (default 3333). See docs/matchmaker.md.
std::string matchmakerDefaultHost();
int matchmakerDefaultPort();

class MatchmakerConnection {
 public:
  struct Options {
    Key key;
    std::optional<std::string> host;  // nothing: the setting
    std::optional<int> port;          // nothing: the setting
    std::string name = "velbot";
    // Only names beginning with "on" are kept.
    std::map<std::string, MatchmakerCallback> callbacks;
  };

  // Connects to the server on the calling thread; throws MatchmakerConnectError.
  explicit MatchmakerConnection(Options opts);
  ~MatchmakerConnection();
  MatchmakerConnection(const MatchmakerConnection&) = delete;
  MatchmakerConnection& operator=(const MatchmakerConnection&) = delete;

  // An empty callback removes the name.
  void setCallback(const std::string& name, MatchmakerCallback callback);
  // To the peer once matched, else to the server. False (with an error line)
  // when that connection is gone or the packet has no JSON form.
  bool send(const Map& packet);
  bool say(const std::string& text);
  // Every thread notices within its 2-second receive timeout.
  void stop();
  // Main-thread pump: drains the queue into the callbacks.
  void check();
  // The switch to the peer; check() runs it for "start_peer_connection".
  // peer_address is [host, port].
  void makeConnection(const Value& peer_address, const Value& authority);

  Key key;
  std::string server_host;
  int server_port = 3333;
  std::string name;
  std::map<std::string, MatchmakerCallback> callbacks;
  Value priv_address;  // [host, port] of the server connection's local end
  Value pub_address;   // [host, port] as the server sees us, once told
  bool matched = false;

  // How long the switch to the peer keeps trying (connects are retried while
  // the other side may still be getting ready).
  std::chrono::milliseconds peer_connect_window{3000};

  // What the background threads share with the main thread: the queue and
  // the stop event, nothing else.
  struct Shared {
    std::mutex mutex;
    std::deque<Map> queue;
    std::atomic<bool> stop{false};
    void push(Map m);
    std::deque<Map> drain();
    void pushFront(std::deque<Map> items);
  };
  // Messages waiting for the next check() (for tests and the engine's debug view).
  size_t pendingMessages() const;

 private:
  void handle(const Map& message);
  void sendIntro();

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<wire::Socket> server_sock_;
  std::shared_ptr<wire::Socket> peer_sock_;
  std::thread server_thread_;
  std::thread peer_thread_;
};

}  // namespace vantle
