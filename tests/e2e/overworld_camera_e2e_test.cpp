// The real Game on the overworld fixture with a debug client listening on
// loopback: the space key cycles the camera modes, "[" turns a locked camera
// to the next follow direction, and the client receives each mode change and
// each changed camera as JSON lines. A bad or unreachable address is
// reported and the game goes on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/capture.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

// Accepts one connection and keeps everything it sends until it closes.
class LineSink {
 public:
  LineSink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 120000) <= 0) return;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) received.append(buf, size_t(n));
      ::close(c);
    });
  }
  ~LineSink() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // Waits for the peer to close, then the packets it sent.
  std::vector<nlohmann::json> packets() {
    if (thread_.joinable()) thread_.join();
    std::vector<nlohmann::json> out;
    std::istringstream in(received);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  int port = 0;
  std::string received;

 private:
  int fd_ = -1;
  std::thread thread_;
};

class OverworldCameraE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    fs::path src(VANTLE_SOURCE_DIR);
    const fs::path engine = fs::path(tmp.path()) / "engine";
    vantle::test::copyCheckoutFolder(fs::path(VANTLE_FIXTURES_DIR) / "owgame", engine);
    for (const char* plugin : {"overworld25", "ui2d"}) {
      vantle::test::copyCheckoutFolder(src / "plugins" / plugin / "assets", engine / "plugins" / plugin / "assets");
      fs::copy(src / "plugins" / plugin / "plugin.txt", engine / "plugins" / plugin / "plugin.txt");
    }
    vantle::test::copyCheckoutFolder(src / "engineassets/images", engine / "engineassets/images");
    const fs::path maps = engine / "user/Projects/OwGame/overworld25/compiled-maps";
    fs::create_directories(maps);
    for (const char* m : {"ow1map.velcm", "ow2map.velcm"})
      fs::copy(fs::path(VANTLE_BUILD_DIR) / "fixtures/owgame/compiled-maps" / m, maps / m);
  }
  vantle::test::CommandResult game(const std::string& args) {
    return runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " XDG_DATA_HOME=" +
                      tmp / "xdg" + " VANTLE_ENGINE_DIR=" + tmp / "engine" + " " + VANTLE_GAME_BIN +
                      " OwGame overworld25 " + args);
  }
  TempDir tmp;
};

// The rotation quaternion of pitch p then yaw y (degrees), as the camera composes them.
std::array<double, 4> pitchYaw(double p, double y) {
  const double hp = p * std::numbers::pi / 360, hy = y * std::numbers::pi / 360;
  // (cos hp + sin hp i)(cos hy + sin hy j)
  return {std::cos(hp) * std::cos(hy), std::sin(hp) * std::cos(hy), std::cos(hp) * std::sin(hy),
          std::sin(hp) * std::sin(hy)};
}

bool sameRotation(const nlohmann::json& q, const std::array<double, 4>& e) {
  // q and -q are the same rotation.
  for (double sign : {1.0, -1.0}) {
    bool ok = true;
    for (size_t i = 0; i < 4; ++i) ok = ok && std::abs(q[i].get<double>() - sign * e[i]) < 1e-6;
    if (ok) return true;
  }
  return false;
}

}  // namespace

TEST_F(OverworldCameraE2E, ModeKeysAndFollowDirectionReachTheDebugClient) {
  LineSink sink;
  ASSERT_GT(sink.port, 0);
  const std::string input = tmp.write("keys.txt",
                                      "3 down SPACE\n4 up SPACE\n"   // FREE -> FOLLOW_LOCKED_GLOBAL
                                      "8 down [\n9 up [\n"           // follow from the next direction
                                      "12 down SPACE\n13 up SPACE\n"); // -> FOLLOW_LOCKED_HARD
  auto r = game("--map=ow1map --frames=18 --input=" + input + " --debug-client=127.0.0.1:" +
                std::to_string(sink.port));
  ASSERT_EQ(r.status, 0) << r.output;
  auto packets = sink.packets();
  ASSERT_FALSE(packets.empty()) << r.output;
  EXPECT_EQ(packets.front()["type"], "hello");

  std::vector<std::string> modes;
  for (const auto& p : packets)
    if (p["type"] == "camera_mode") modes.push_back(p["name"]);
  EXPECT_EQ(modes, (std::vector<std::string>{"FOLLOW_LOCKED_GLOBAL", "FOLLOW_LOCKED_HARD"}));

  // In the global mode the camera looks down 45 degrees from the south, then,
  // after "[", from the west (yaw 90).
  bool south = false, west = false;
  for (const auto& p : packets) {
    if (p["type"] != "camera" || p["mode"] != 1) continue;
    south = south || sameRotation(p["quaternion"], pitchYaw(45, 0));
    west = west || (south && sameRotation(p["quaternion"], pitchYaw(45, 90)));
  }
  EXPECT_TRUE(south) << r.output;
  EXPECT_TRUE(west) << r.output;
  // Unchanged cameras are not sent again: far fewer camera lines than frames.
  size_t cams = 0;
  for (const auto& p : packets) cams += p["type"] == "camera";
  EXPECT_GE(cams, 2u);
  EXPECT_LT(cams, 18u);
}

TEST_F(OverworldCameraE2E, BadOrUnreachableDebugAddressIsReportedAndTheGameGoesOn) {
  // A port nobody listens on: bind one, note it, close it.
  int port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(fd);
  }
  const std::pair<std::string, std::string> cases[] = {
      {"nonsense", "Debug client: --debug-client needs HOST:PORT, not 'nonsense'"},
      {"127.0.0.1:" + std::to_string(port), "Debug client: could not connect to 127.0.0.1:" + std::to_string(port)},
  };
  for (const auto& [address, message] : cases) {
    auto r = game("--map=ow1map --frames=3 --debug-client=" + address);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
  }
}
