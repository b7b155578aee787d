/*
 * Streams the camera and lighting state to an outside watcher as one JSON packet per line. start
 * reads the launch option and passes it to connect, which opens the socket and greets the peer;
 * the public send methods build packets and hand them to the private send. They share socket_: it
 * is null until a connect succeeds and again after a failed write, and that null turns later sends
 * into no-ops.
 */
#include "plugins/overworld25/game/debug_client.h"

#include <chrono>

#include "engineassets/engine.h"
#include "engineassets/data/helper.h"
#include "engineassets/online/json_value.h"
#include "engineassets/online/wire.h"
#include "engineassets/render/camera.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/overworld_camera.h"

namespace vantle::overworld25 {

namespace {
// A watcher that cannot take a line this fast is dropped: frames come first.
constexpr std::chrono::milliseconds SEND_TIMEOUT{50};
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{1000};
}  // namespace

DebugClient::DebugClient(VantleGame* engine) : engine_(engine) {}
DebugClient::~DebugClient() = default;

void DebugClient::start() {
  VelApp* app = G().vantle;
  if (!app || !app->args.has("debug-client")) return;
  connect(app->args.text("debug-client"));
}

bool DebugClient::connect(const std::string& address) {
  // The last colon splits host from port, so "localhost:9000" gives host "localhost" and port
  // 9000. A missing colon, an empty host, text that stoi rejects and a port outside 1 to 65535 end
  // in the same error line, because a failed parse leaves port at 0.
  const auto colon = address.rfind(':');
  int port = 0;
  try {
    if (colon != std::string::npos) port = std::stoi(address.substr(colon + 1));
  } catch (const std::exception&) {
    port = 0;
  }
  if (colon == std::string::npos || colon == 0 || port <= 0 || port > 65535) {
    G().error("Debug client: --debug-client needs HOST:PORT, not '" + address + "'");
    return false;
  }
  int fd = -1;
  try {
    wire::Address to = wire::resolve(address.substr(0, colon), port);
    fd = wire::openReusableSocket();
    wire::connectWithTimeout(fd, to, CONNECT_TIMEOUT);
    wire::setSendTimeout(fd, SEND_TIMEOUT);
  } catch (const std::exception& e) {
    G().error("Debug client: could not connect to " + address + ": " + e.what());
    socket_.reset();
    if (fd >= 0) wire::Socket close_it(fd);
    return false;
  }
  socket_ = std::make_shared<wire::Socket>(fd);
  G().debug("Debug client connected to", address);
  send({{"type", "hello"}, {"engine", "vantle"}, {"state", "overworld25"}});
  // The greeting itself can fail, and send then drops the socket, so the result is read from
  // socket_ rather than assumed true.
  return socket_ != nullptr;
}

void DebugClient::send(const nlohmann::json& packet) {
  if (!socket_) return;
  if (!socket_->sendLine(wire::encodeLine(packet))) {
    G().error("Debug client: the peer stopped taking data; no longer sending");
    socket_->shutdown();
    socket_.reset();
  }
}

void DebugClient::sendCameraMode(int mode) {
  nlohmann::json p = {{"type", "camera_mode"}, {"mode", mode}};
  if (mode >= 0 && size_t(mode) < MODE_NAMES.size()) p["name"] = MODE_NAMES[size_t(mode)];
  send(p);
}

void DebugClient::sendCameraUpdate(const Camera& camera) {
  if (!socket_) return;
  glm::dquat q = camera.getQuaternion();
  nlohmann::json p = {{"type", "camera"},
                      {"pos", {camera.pos[0], camera.pos[1], camera.pos[2]}},
                      {"quaternion", {q.w, q.x, q.y, q.z}},
                      {"fov", camera.fov}};
  if (auto* oc = dynamic_cast<const OverworldCamera*>(&camera)) p["mode"] = oc->mode;
  std::string line = p.dump();
  // Comparing the serialized text covers position, rotation, fov and mode at once, so a change of
  // mode alone is still sent.
  if (line == last_camera_) return;
  last_camera_ = line;
  send(p);
}

void DebugClient::sendEnvironmentData(const Value& lighting, std::optional<int> preset_index) {
  nlohmann::json p = {{"type", "environment"}, {"lighting", online::valueToJson(lighting)}};
  p["preset"] = preset_index ? nlohmann::json(*preset_index) : nlohmann::json(nullptr);
  send(p);
}

}  // namespace vantle::overworld25
