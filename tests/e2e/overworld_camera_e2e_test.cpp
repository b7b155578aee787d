// The real Game on the overworld fixture with a debug client listening on
// loopback: the space key cycles the camera modes, "[" turns a locked camera
// to the next follow direction, and the client receives each mode change and
// each changed camera as JSON lines. A bad or unreachable address is
// reported and the game goes on. Replayed arrow keys walk the player across
// two linked maps while characters go about their business and the camera
// follows in two modes.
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
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/capture.h"
#include "support/line_sink.h"
#include "support/overworld_project.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace overworld_camera_e2e_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::LineSink;
using vantle::test::TempDir;

namespace {

class OverworldCameraE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::stageOverworldFixture("owgame", "OwGame", fs::path(tmp.path()) / "engine");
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

namespace {

// Angle in degrees between two rotation quaternions (json [w, x, y, z]).
double degreesBetween(const nlohmann::json& a, const nlohmann::json& b) {
  double dot = 0;
  for (size_t i = 0; i < 4; ++i) dot += a[i].get<double>() * b[i].get<double>();
  return 2.0 * std::acos(std::min(1.0, std::abs(dot))) * 180.0 / std::numbers::pi;
}

}  // namespace

TEST_F(OverworldCameraE2E, FreeAndFirstPersonCameraKeysMoveAndTurnItOnlyOutsideTheFinalGame) {
  // The camera starts FREE at the origin, unturned, so its own axes are the
  // world's. Each key is held for one frame, three frames apart: moves
  // first, then turns (which would tilt later moves), then four spaces to
  // FOLLOW_FIRSTPERSON and its four look keys.
  struct Key {
    std::vector<std::string> held;
    std::array<double, 3> move;
    double turn;
  };
  const Key free_keys[] = {
      {{"w"}, {0, 0, -4}, 0},        {{"s"}, {0, 0, 4}, 0},         {{"a"}, {-4, 0, 0}, 0},
      {{"d"}, {4, 0, 0}, 0},         {{"q"}, {0, -4, 0}, 0},        {{"e"}, {0, 4, 0}, 0},
      {{"SHIFT", "w"}, {0, 0, -0.4}, 0}, {{"ALT", "w"}, {0, 0, -40}, 0}, {{"LEFT"}, {0, 0, 0}, 1},
      {{"RIGHT"}, {0, 0, 0}, 1},     {{"UP"}, {0, 0, 0}, 1},        {{"DOWN"}, {0, 0, 0}, 1},
      {{"1"}, {0, 0, 0}, 1},         {{"3"}, {0, 0, 0}, 1},         {{"SHIFT", "LEFT"}, {0, 0, 0}, 0.5},
      {{"ALT", "RIGHT"}, {0, 0, 0}, 2}};
  const char* look_keys[] = {"a", "d", "w", "s"};
  std::string input;
  int f = 5;
  auto hold = [&](const std::vector<std::string>& keys) {
    for (const auto& k : keys) input += std::to_string(f) + " down " + k + "\n";
    for (const auto& k : keys) input += std::to_string(f + 1) + " up " + k + "\n";
    f += 3;
  };
  for (const auto& k : free_keys) hold(k.held);
  for (int i = 0; i < 4; ++i) hold({"SPACE"});
  for (const char* k : look_keys) hold({k});
  const std::string keys = tmp.write("keys.txt", input);

  for (bool final_game : {false, true}) {
    SCOPED_TRACE(final_game ? "final game" : "test run");
    LineSink sink;
    ASSERT_GT(sink.port, 0);
    auto r = game("--map=ow1map --frames=" + std::to_string(f + 3) + " --input=" + keys +
                  (final_game ? " --final" : "") + " --debug-client=127.0.0.1:" + std::to_string(sink.port));
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<nlohmann::json> free_cams, eye_cams;
    for (const auto& p : sink.packets()) {
      if (p["type"] != "camera") continue;
      if (p["mode"] == 0) free_cams.push_back(p);
      if (p["mode"] == 4) eye_cams.push_back(p);
    }
    ASSERT_FALSE(free_cams.empty()) << r.output;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(free_cams[0]["pos"][i].get<double>(), 0.0);
    if (final_game) {
      EXPECT_EQ(free_cams.size(), 1u) << "the camera never moves";
      EXPECT_TRUE(eye_cams.empty());
      continue;
    }
    ASSERT_EQ(free_cams.size(), std::size(free_keys) + 1) << r.output;
    for (size_t i = 0; i < std::size(free_keys); ++i) {
      const auto &a = free_cams[i], &b = free_cams[i + 1];
      std::string what;
      for (const auto& k : free_keys[i].held) what += k + " ";
      for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(b["pos"][c].get<double>() - a["pos"][c].get<double>(), free_keys[i].move[c], 1e-6) << what << c;
      EXPECT_NEAR(degreesBetween(a["quaternion"], b["quaternion"]), free_keys[i].turn, 1e-4) << what;
    }
    // First person: the eye 24 units above the player (on node 1,0), turned a degree a key.
    ASSERT_EQ(eye_cams.size(), std::size(look_keys) + 1) << r.output;
    for (size_t i = 0; i < eye_cams.size(); ++i) {
      EXPECT_NEAR(eye_cams[i]["pos"][0].get<double>(), 24.0, 1e-6);
      EXPECT_NEAR(eye_cams[i]["pos"][1].get<double>(), 24.0, 1e-6);
      EXPECT_NEAR(eye_cams[i]["pos"][2].get<double>(), 8.0, 1e-6);
      if (i > 0) EXPECT_NEAR(degreesBetween(eye_cams[i - 1]["quaternion"], eye_cams[i]["quaternion"]), 1.0, 1e-4)
                     << look_keys[i - 1];
    }
  }
}

TEST_F(OverworldCameraE2E, FollowSettingsFromAScriptPlaceTheCameraAndFieldOfViewWidensTheView) {
  // ow8map's onLoad script takes one step every 6 frames; the debug client
  // records each camera drawn. The player stands at (24, 0, 24); a locked
  // camera stands follow distance x multiplier + 2 from it, the follow
  // distance filling the 192-pixel height at 60 degrees.
  LineSink sink;
  ASSERT_GT(sink.port, 0);
  auto r = game("--map=ow8map --frames=110 --screenshot=" + tmp / "wide.png" + " --debug-client=127.0.0.1:" +
                std::to_string(sink.port));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("Scripting error"), std::string::npos) << r.output;
  const double fd = 96.0 / std::tan(std::numbers::pi / 6.0);
  struct Pose {
    const char* step;
    int mode;
    double pitch, yaw, length, fov;
  };
  // Directions: 0 south, 1 west, 2 north; yaw 90 x direction + adjustment.
  const Pose steps[] = {
      {"global", 1, 45, 0, fd + 2, 60},
      {"west", 1, 45, 90, fd + 2, 60},
      {"yaw 90", 1, 45, 180, fd + 2, 60},
      {"yaw reset", 1, 45, 90, fd + 2, 60},
      {"distance 2", 1, 45, 90, 2 * fd + 2, 60},  // the 2 added after the multiplier
      {"distance reset", 1, 45, 90, fd + 2, 60},
      {"pitch 30", 1, 30, 90, fd + 2, 60},  // the global mode shows it at once
      {"pitch reset", 1, 45, 90, fd + 2, 60},
      {"hard", 2, 45, 90, fd + 2, 60},
      {"hard pitch 30", 2, 45, 90, fd + 2, 60},  // the node-locked modes only at the next setMode
      {"hard again", 2, 30, 90, fd + 2, 60},
      {"hard pitch reset", 2, 30, 90, fd + 2, 60},
      {"soft", 3, 45, 90, fd + 2, 60},
      {"north", 3, 45, 180, fd + 2, 60},
      {"fov 90", 3, 45, 180, fd + 2, 90},
  };
  // Every step is logged in order...
  size_t at = 0;
  for (const auto& s : steps) {
    at = r.output.find(std::string("CAMERA STEP ") + s.step + " \n", at);
    ASSERT_NE(at, std::string::npos) << s.step << "\n" << r.output;
  }
  // ... and the cameras drawn are the steps' poses, a step that changes nothing sending nothing.
  std::vector<nlohmann::json> cams;
  for (const auto& p : sink.packets())
    if (p["type"] == "camera") cams.push_back(p);
  std::vector<const Pose*> distinct;
  for (const auto& s : steps)
    if (distinct.empty() || s.mode != distinct.back()->mode || s.pitch != distinct.back()->pitch ||
        s.yaw != distinct.back()->yaw || s.length != distinct.back()->length || s.fov != distinct.back()->fov)
      distinct.push_back(&s);
  ASSERT_EQ(cams.size(), distinct.size()) << r.output;
  for (size_t i = 0; i < cams.size(); ++i) {
    const Pose& s = *distinct[i];
    const double p = s.pitch * std::numbers::pi / 180, y = s.yaw * std::numbers::pi / 180;
    // Seen from the south at yaw 0, from the west at 90: the camera stands back along -sin, cos of the yaw.
    const double want[3] = {24.0 - s.length * std::cos(p) * std::sin(y), s.length * std::sin(p),
                            24.0 + s.length * std::cos(p) * std::cos(y)};
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(cams[i]["pos"][c].get<double>(), want[c], 1e-6) << s.step << " " << c;
    EXPECT_TRUE(sameRotation(cams[i]["quaternion"], pitchYaw(s.pitch, s.yaw))) << s.step << cams[i].dump();
    EXPECT_EQ(cams[i]["mode"], s.mode) << s.step;
    EXPECT_EQ(cams[i]["fov"].get<double>(), s.fov) << s.step;
  }
  // A point 16 units east of the player, a step's camera standing fd + 2
  // from it square to the view: 16 x 96 / (tan(fov / 2) x distance) pixels
  // beside the middle of the screen, left of it seen from the north.
  auto eastOnScreen = [&](const std::string& step) {
    const std::regex re("EAST OF PLAYER ON SCREEN " + step + " \\[([-0-9.e]+), ([-0-9.e]+)\\]");
    std::smatch m;
    if (!std::regex_search(r.output, m, re)) return std::array<double, 2>{-1e9, -1e9};
    return std::array<double, 2>{std::stod(m[1]), std::stod(m[2])};
  };
  const double at60 = 16 * 96 / (std::tan(std::numbers::pi / 6) * (fd + 2)), at90 = 16 * 96 / (fd + 2);
  EXPECT_NEAR(eastOnScreen("global")[0], 128 + at60, 1e-6);
  EXPECT_NEAR(eastOnScreen("north")[0], 128 - at60, 1e-6);
  EXPECT_NEAR(eastOnScreen("fov 90")[0], 128 - at90, 1e-6) << "screen positions follow the field of view";
  EXPECT_NEAR(eastOnScreen("fov 90")[1], 96, 1e-6);
  // The wider view shows the field smaller: a third of the pixels at 60 degrees (tan 30 squared).
  // The same camera a step earlier, at 60 degrees.
  auto r60 = game("--map=ow8map --frames=81 --screenshot=" + tmp / "narrow.png");
  ASSERT_EQ(r60.status, 0) << r60.output;
  ASSERT_NE(r60.output.find("CAMERA STEP north"), std::string::npos) << r60.output;
  ASSERT_EQ(r60.output.find("CAMERA STEP fov 90"), std::string::npos) << r60.output;
  auto ground = [](const vantle::test::Shot& s) {
    int n = 0;
    for (const auto& p : s.px) n += p[1] < 200;  // the sky is the preset's green
    return n;
  };
  const auto wide = vantle::test::loadShot(tmp / "wide.png"), narrow = vantle::test::loadShot(tmp / "narrow.png");
  ASSERT_FALSE(wide.empty());
  ASSERT_FALSE(narrow.empty());
  const double ratio = double(ground(wide)) / double(ground(narrow));
  EXPECT_GT(ratio, 0.25) << ground(wide) << " / " << ground(narrow);
  EXPECT_LT(ratio, 0.42) << ground(wide) << " / " << ground(narrow);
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

namespace {

std::vector<std::string> matches(const std::string& out, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

}  // namespace

TEST_F(OverworldCameraE2E, KeysWalkThePlayerAcrossTwoLinkedMapsWithTheCameraFollowing) {
  LineSink sink;
  ASSERT_GT(sink.port, 0);
  // Steps take 30 frames. UP into the door is vetoed (bumps); RIGHT is held
  // for five steps, across the link, to the far checkpoint; the camera is
  // switched to the global mode first and to the node-locked one on the way.
  const std::string input = tmp.write("walk.txt",
                                      "3 down SPACE\n4 up SPACE\n"
                                      "10 down UP\n50 up UP\n"
                                      "60 down RIGHT\n"
                                      "140 down SPACE\n141 up SPACE\n"
                                      "250 up RIGHT\n");
  auto r = game("--map=ow4map --frames=280 --seed=3 --input=" + input + " --debug-client=127.0.0.1:" +
                std::to_string(sink.port));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("Scripting error"), std::string::npos) << out;

  // The door vetoes the step north; the player then walks the south row of
  // both maps, onto the linked one without a load in between, and saves.
  const size_t veto = out.find("DOOR VETO ow4d01");
  ASSERT_NE(veto, std::string::npos) << out;
  const auto steps = matches(out, "PLAYER at \\w+ Yard (ow\\w+)");
  EXPECT_EQ(steps, (std::vector<std::string>{"ow4m12", "ow4e22", "ow5w02", "ow5m12"})) << out;
  const size_t checkpoint = out.find("CHECKPOINT ow5c22");
  ASSERT_NE(checkpoint, std::string::npos) << out;
  EXPECT_LT(veto, checkpoint);
  // ow5map was loaded with ow4map (linked) and was not loaded again when entered.
  EXPECT_EQ(matches(out, "load time total: (\\S+)").size(), 2u) << out;
  const std::string save = vantle::test::readFile(tmp / "engine/user/Projects/OwGame/test-save.velsv");
  EXPECT_NE(save.find("map \"ow5map\""), std::string::npos) << save;
  EXPECT_NE(save.find("node \"ow5c22\""), std::string::npos) << save;

  // Meanwhile the pacer emoted and paced its row, and the wanderer kept to its fence.
  const auto pacer = matches(out, "PACER at (ow4p\\d\\d) emote");
  ASSERT_GE(pacer.size(), 4u) << out;
  const std::vector<std::string> cycle = {"ow4p10", "ow4p20", "ow4p10", "ow4p00"};
  for (size_t i = 0; i < pacer.size(); ++i) EXPECT_EQ(pacer[i], cycle[i % 4]) << i;
  EXPECT_EQ(matches(out, "PACER at ow4p\\d\\d emote (True|False)").front(), "True");
  const auto wander = matches(out, "WANDERER at (ow5\\w+)");
  ASSERT_GE(wander.size(), 2u) << out;
  for (const auto& k : wander) EXPECT_TRUE(k == "ow5a00" || k == "ow5a10" || k == "ow5a20") << k;

  // The camera followed in two modes and ended behind the player at the
  // checkpoint (x 48 + 40, z 40), looking from the south, 45 degrees down.
  auto packets = sink.packets();
  std::vector<std::string> modes;
  std::set<int> following;
  nlohmann::json last;
  for (const auto& p : packets) {
    if (p["type"] == "camera_mode") modes.push_back(p["name"]);
    if (p["type"] == "camera") {
      last = p;
      if (p["mode"] != 0) following.insert(p["mode"].get<int>());
    }
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"FOLLOW_LOCKED_GLOBAL", "FOLLOW_LOCKED_HARD"}));
  EXPECT_EQ(following, (std::set<int>{1, 2}));
  ASSERT_FALSE(last.is_null());
  const double len = 96.0 / std::tan(std::numbers::pi / 6.0) + 2.0;
  const double h = len * std::numbers::sqrt2 / 2.0;
  EXPECT_NEAR(last["pos"][0].get<double>(), 88.0, 1e-6);
  EXPECT_NEAR(last["pos"][1].get<double>(), h, 1e-6);
  EXPECT_NEAR(last["pos"][2].get<double>(), 40.0 + h, 1e-6);
}
}  // namespace overworld_camera_e2e_test_file
