// Rich presence: the player's status in the Discord desktop application on
// this machine, through its local IPC socket. Every update goes out from its
// own short-lived thread, so an absent or slow application never holds up a
// frame.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engineassets/data/value.h"

namespace vantle {

class VelApp;

// A minimal client of the desktop application's IPC: frames of a
// little-endian opcode, a little-endian length and JSON.
class DiscordIpc {
 public:
  enum class Result { Ok, Refused, NotFound, Invalid, Broken };

  DiscordIpc() = default;
  ~DiscordIpc() { close(); }
  DiscordIpc(const DiscordIpc&) = delete;
  DiscordIpc& operator=(const DiscordIpc&) = delete;

  // Socket paths in the order they are tried: discord-ipc-0..9 under
  // $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP or /tmp (the first that is set),
  // also in the Flatpak and Snap sub-folders.
  static std::vector<std::string> candidatePaths();
  // Whether any of those sockets exists: an application that can be reached.
  static bool applicationPresent();

  // Connects and shakes hands. Refused: sockets exist but none answered;
  // NotFound: no socket; Invalid: the application refused the id.
  Result connect(const std::string& client_id);
  Result setActivity(const nlohmann::json& activity, int64_t pid);
  void close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  bool writeFrame(uint32_t op, const nlohmann::json& body);
  bool readFrame(uint32_t& op, nlohmann::json& body);
  int fd_ = -1;
  uint64_t nonce_ = 0;
};

class PresenceClient : public std::enable_shared_from_this<PresenceClient> {
 public:
  static constexpr int MAX_ATTEMPTS = 20;

  // Without an id presence stays off. With one, no reachable application
  // switches presence off for the run.
  explicit PresenceClient(std::optional<std::string> app_id);
  // The id of the project (game modes) or of the editor build (the setting
  // VANTLE_EDITOR_DISCORD_APP_ID) as the application object decides.
  static std::shared_ptr<PresenceClient> forApp(VelApp& app);

  // True when connected, false after a refused attempt, nothing when presence
  // cannot run or has no id.
  std::optional<bool> start();
  // Merges the status fields (see docs/online.md) and sends them from a new
  // thread. Must be called on an object owned by a shared_ptr.
  void update(bool reset, const Map& fields);

  // The status last sent or about to be sent, in the client's field names.
  Map lastUpdate() const;
  // Waits until no update thread is running (tests, orderly shutdown).
  bool waitIdle(std::chrono::milliseconds timeout);

  std::optional<std::string> discord_app_id;
  std::atomic<bool> starting{false};
  std::atomic<bool> started{false};
  std::atomic<double> start_attempted_at{0};
  std::atomic<int> start_attempts{0};
  std::atomic<bool> cannot_run{false};

  // How often a waiting update looks again, and how long it waits at most
  // for another one's connection attempt.
  std::atomic<double> poll_seconds{2.0};
  std::atomic<double> give_up_seconds{60.0};
  // Wall clock in seconds; replace only before the first update.
  std::function<double()> clock;

 private:
  std::optional<bool> startLocked();
  void sendFromThread();

  mutable std::mutex last_mutex_;
  Map last_update_;
  std::mutex conn_mutex_;  // one thread talks to the application at a time
  DiscordIpc ipc_;
  std::mutex idle_mutex_;
  std::condition_variable idle_cv_;
  int running_ = 0;
};

// The activity object the application expects, from a status in the
// client's field names.
nlohmann::json presenceActivity(const Map& status);

}  // namespace vantle
