// Sends the overworld's camera and lighting to a tool that watches a test
// run (a map viewer, an editor): JSON lines over TCP to the address given by
// the launch option --debug-client=HOST:PORT. Without the option, or once
// the peer is gone, every call does nothing; nothing is read back, and a
// slow peer is dropped rather than allowed to hold up a frame.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engineassets/data/value.h"

namespace vantle {
class VantleGame;
class Camera;
namespace wire {
class Socket;
}
}  // namespace vantle

namespace vantle::overworld25 {

class DebugClient {
 public:
  explicit DebugClient(VantleGame* engine);
  ~DebugClient();

  // Connects when the launch option names a peer; prints what happened.
  void start();
  // Connects to host:port ("HOST:PORT"); false (after an error line) when it cannot.
  bool connect(const std::string& address);
  bool connected() const { return socket_ != nullptr; }

  void sendCameraMode(int mode);
  void sendCameraUpdate(const Camera& camera);
  void sendEnvironmentData(const Value& lighting, std::optional<int> preset_index);

 private:
  void send(const nlohmann::json& packet);
  VantleGame* engine_;
  std::shared_ptr<wire::Socket> socket_;
  std::string last_camera_;  // the last camera line sent: unchanged cameras are not resent
};

}  // namespace vantle::overworld25
