// The overworld camera's follow modes, soft turns and mirroring, and the
// player controller's camera-relative directions, taps and holds, on a
// small overworld without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/input/input.h"
#include "engineassets/sdl/sdl_audio.h"
#include "plugins/overworld25/game/overworld_camera.h"
#include "plugins/overworld25/game/player_controller.h"
#include "plugins/ui2d/components/ui.h"
#include "unit/audio_support.h"
#include "unit/ow_fixture.h"
#include "unit/ui_support.h"

namespace ow_camera_test_file {  // apart from the files it shares a unity unit with

using namespace vantle::test::ow;

namespace {

constexpr double S45 = std::numbers::sqrt2 / 2.0;

// Records what the controller asks of the player instead of moving it.
struct Walker : Entity {
  using Entity::Entity;
  struct Travel {
    int direction;
    std::optional<double> time;
    std::optional<std::string> animation;
  };
  std::vector<Travel> travels;
  std::vector<int> facings;
  std::vector<std::string> animations;
  bool path = false, triggers_ahead = false;
  bool travel(int d, std::optional<double> t, bool, const std::optional<std::string>& a, bool) override {
    travels.push_back({d, t, a});
    return true;
  }
  void setFacing(int d) override {
    facings.push_back(d);
    Entity::setFacing(d);
  }
  void setAnimation(const std::string& a) override { animations.push_back(a); }
  bool hasPath() const override { return path; }
  bool checkTravelWillTriggerSomething() const override { return triggers_ahead; }
};

void expectNear(const Vector3& a, const Vector3& b, double eps = 1e-6) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

class OwCamera : public OwWorld {
 protected:
  void SetUp() override {
    OwWorld::SetUp();
    auto d = mapData("mapaaa");
    // nodebb (north of nodeaa) carries the sign trigger.
    d.navigation.triggers = {{"sign01", {{"onInteract", "print('interacted', direction)"}}}};
    writeMap(d);
    start("mapaaa");
    cam = ow->camera.get();
    Entity::Options o;
    o.unique = "walker";
    walker = makeEntity<Walker>(ow->currentMap()->getNode("nodeaa"), o);
    walker->position = Vector3(10, 20, 30);
    walker->orientation_matrix = Matrix44();
    walker->travel_time = 0.25;
    ow->player = walker;
    cam->follow(walker);
  }
  // Where a locked mode should put the camera: back along the node's own
  // axes (forward and up), tilted by the pitch, at the follow length.
  Vector3 lockedSpot(const Matrix44& frame, double pitch_deg, double length) const {
    double p = pitch_deg * std::numbers::pi / 180.0;
    return walker->position + frame.forwardVector() * (std::cos(p) * length) + frame.upVector() * (std::sin(p) * length);
  }
  double followLength() const { return cam->follow_distance * cam->follow_distance_multiplier + 2.0; }

  OverworldCamera* cam = nullptr;
  std::shared_ptr<Walker> walker;
};

}  // namespace

TEST_F(OwCamera, IdealDistanceFillsTheWindowHeight) {
  EXPECT_NEAR(cam->ideal_follow_distance, 96.0 / std::tan(std::numbers::pi / 6.0), 1e-9);
  EXPECT_NEAR(cam->ideal_follow_distance, 166.277, 1e-3);
  EXPECT_EQ(cam->follow_distance, cam->ideal_follow_distance);
  EXPECT_EQ(cam->mode, FREE);
}

TEST_F(OwCamera, LockedModesLookFromTheFollowDirection) {
  // The world axis the camera sits along for each follow direction.
  struct Case {
    int direction;
    double yaw_adjust, multiplier;
    Vector3 back;  // horizontal unit vector from the entity towards the camera
  };
  const Case cases[] = {
      {SOUTH, 0, 1, {0, 0, 1}},
      {WEST, 0, 1, {-1, 0, 0}},
      {NORTH, 0, 1, {0, 0, -1}},
      {EAST, 0, 1, {1, 0, 0}},
      {SOUTH, 90, 1, {-1, 0, 0}},
      {SOUTH, 0, 2, {0, 0, 1}},
  };
  for (int mode : {FOLLOW_LOCKED_GLOBAL, FOLLOW_LOCKED_HARD, FOLLOW_LOCKED_SOFT}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(MODE_NAMES[size_t(mode)]) + " direction " + std::to_string(c.direction));
      cam->follow_from_direction = c.direction;
      cam->follow_yaw_adjustment = c.yaw_adjust;
      cam->follow_distance_multiplier = c.multiplier;
      cam->setMode(mode);
      double len = cam->ideal_follow_distance * c.multiplier + 2.0;  // the screen adjustment after the multiplier
      expectNear(cam->positionVector(), walker->position + c.back * (S45 * len) + Vector3(0, S45 * len, 0));
      // It looks at the entity.
      Vector3 to = (walker->position - cam->positionVector()).get_normalised();
      expectNear(cam->look_vector, to);
      if (mode == FOLLOW_LOCKED_GLOBAL) {
        EXPECT_NEAR(quatDegrees(cam->pitch), 45.0, 1e-9);
      }
    }
  }
  cam->follow_from_direction = WEST;
  cam->follow_yaw_adjustment = 0;
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  EXPECT_NEAR(quatDegrees(cam->yaw), 90.0, 1e-9);
}

TEST_F(OwCamera, NodeLockedModesFollowTheNodeFrame) {
  // A node turned a quarter about the vertical and one tilted on a slope.
  const Matrix44 frames[] = {Matrix44::y_rotation(std::numbers::pi / 2),
                             Matrix44::x_rotation(0.3) * Matrix44::y_rotation(0.5)};
  for (const auto& f : frames) {
    walker->orientation_matrix = f;
    for (int mode : {FOLLOW_LOCKED_HARD, FOLLOW_LOCKED_SOFT}) {
      cam->follow_from_direction = SOUTH;
      cam->setMode(mode);
      expectNear(cam->positionVector(), lockedSpot(f, 45.0, followLength()));
      expectNear(cam->look_vector, (walker->position - cam->positionVector()).get_normalised());
    }
    // The global mode ignores the node's frame.
    cam->setMode(FOLLOW_LOCKED_GLOBAL);
    expectNear(cam->positionVector(), lockedSpot(Matrix44(), 45.0, followLength()));
  }
}

TEST_F(OwCamera, PredictedFramingMatchesWhereTheModePutsTheCamera) {
  walker->orientation_matrix = Matrix44::y_rotation(0.7);
  cam->follow_from_direction = EAST;
  for (int mode : {FOLLOW_LOCKED_GLOBAL, FOLLOW_LOCKED_HARD, FOLLOW_LOCKED_SOFT, FOLLOW_FIRSTPERSON}) {
    SCOPED_TRACE(MODE_NAMES[size_t(mode)]);
    cam->setMode(FREE);
    cam->setPosition({500, 500, 500});
    auto predicted = cam->followPositionAndQuaternion(mode);
    cam->setMode(mode);
    expectNear(Vector3(predicted[0].number(), predicted[1].number(), predicted[2].number()), cam->positionVector());
    if (mode != FOLLOW_FIRSTPERSON) {
      glm::dquat q = predicted[3].get<glm::dquat>();
      expectNear(Matrix44::fromQuaternion(q).forwardVector(), cam->rotation_matrix.forwardVector());
    }
  }
  // Following nothing, or FREE: where it is now.
  cam->setMode(FREE);
  cam->setPosition({1, 2, 3});
  auto here = cam->followPositionAndQuaternion();
  expectNear(Vector3(here[0].number(), here[1].number(), here[2].number()), Vector3(1, 2, 3));
}

TEST_F(OwCamera, FirstPersonLookOnlyDragAndUnlocked) {
  cam->setMode(FOLLOW_FIRSTPERSON);
  expectNear(cam->positionVector(), walker->position + Vector3(0, 24, 0));

  cam->setMode(FREE);
  cam->setPosition({10, 120, 130});
  cam->setMode(FOLLOW_LOOK_ONLY);
  expectNear(cam->positionVector(), Vector3(10, 120, 130));
  expectNear(cam->look_vector, (walker->position - cam->positionVector()).get_normalised());

  // Drag: walking away pulls the camera to exactly the follow distance;
  // coming closer leaves it where it is, turned to look.
  cam->setMode(FOLLOW_DRAG);
  walker->position = Vector3(10, 20, -300);
  cam->setFollowingPosition();
  EXPECT_NEAR((cam->positionVector() - walker->position).length(), cam->follow_distance, 1e-9);
  Vector3 dragged = cam->positionVector();
  walker->position = walker->position + Vector3(0, 0, 40);
  cam->setFollowingPosition();
  expectNear(cam->positionVector(), dragged);
  expectNear(cam->look_vector, (walker->position - dragged).get_normalised());

  // Unlocked keeps the offset it had when the mode was set, and the rotation.
  cam->setMode(FREE);
  cam->setPosition({0, 50, 0});
  cam->setMode(FOLLOW_UNLOCKED);
  Vector3 offset = cam->positionVector() - walker->position;
  Vector3 forward = cam->rotation_matrix.forwardVector();
  walker->position = walker->position + Vector3(7, -3, 11);
  cam->setFollowingPosition();
  expectNear(cam->positionVector() - walker->position, offset);
  expectNear(cam->rotation_matrix.forwardVector(), forward);
}

TEST_F(OwCamera, UnlockedNeedsSomethingToFollow) {
  cam->following_entity.reset();
  EXPECT_THROW(cam->setMode(FOLLOW_UNLOCKED), std::runtime_error);
  EXPECT_THROW(cam->setMode(12), std::invalid_argument);
}

TEST_F(OwCamera, FlipMirrorsAboutThePlaneAndUnflipRestores) {
  for (int mode : {FREE, FOLLOW_LOCKED_GLOBAL, FOLLOW_LOCKED_HARD}) {
    SCOPED_TRACE(MODE_NAMES[size_t(mode)]);
    walker->position = Vector3(0, 100 - S45 * followLength(), 0);
    cam->setMode(mode);
    if (mode == FREE) {
      cam->setPosition({0, 100, 0});
      cam->setDirection({30, 20, 0});
    }
    Vector3 before = cam->positionVector();
    Vector3 look = cam->look_vector;
    cam->flip(10);
    EXPECT_NEAR(cam->pos[1], 2 * 10 - before.y + 2, 1e-9);
    EXPECT_EQ(cam->flipped_around, std::optional<double>(10));
    // The mirrored view looks up where it looked down.
    EXPECT_NEAR(cam->look_vector.y, -look.y, 1e-9);
    std::vector<double> view = cam->matrix.get_inverse().to_opengl();
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(cam->matrix_cache[i], view[i], 1e-12);
    cam->unflip(10);
    EXPECT_NEAR(cam->pos[1], before.y, 1e-9);
    expectNear(cam->look_vector, look, 1e-9);
    EXPECT_FALSE(cam->flipped_around);
  }
  // The worked example: 100 about 10 is -78.
  cam->setMode(FREE);
  cam->setPosition({0, 100, 0});
  cam->flip(10);
  EXPECT_DOUBLE_EQ(cam->pos[1], -78.0);
  // Unflipping about another plane says so, once, and flips back anyway.
  std::string out = captureStdout([&] { cam->unflip(12); });
  EXPECT_NE(out.find("unflip is wrong! 12.0 vs 10.0"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR:"), out.rfind("ERROR:")) << "the error prefix is doubled: " << out;
  EXPECT_NE(out.find("ERROR:"), std::string::npos) << out;
  EXPECT_NEAR(cam->pos[1], 2 * 12 - (-78.0) + 2, 1e-9);
}

TEST_F(OwCamera, SoftTurnSwingsDuringTheMoveAndShiftsTheHeldDirection) {
  auto m = ow->currentMap();
  auto from = m->getNode("nodeaa"), to = m->getNode("nodebb");
  from->orientation_matrix = Matrix44();
  to->orientation_matrix = Matrix44::x_rotation(0.4) * Matrix44::y_rotation(std::numbers::pi / 2);
  // Where the hard-locked camera stands on each node: the ends of the swing.
  auto hardSpot = [&](const Matrix44& frame, int direction) {
    walker->orientation_matrix = frame;
    cam->follow_from_direction = direction;
    cam->setMode(FOLLOW_LOCKED_HARD);
    return cam->positionVector();
  };
  Vector3 p0 = hardSpot(from->orientation_matrix, SOUTH);
  Vector3 p1 = hardSpot(to->orientation_matrix, WEST);
  ASSERT_GT((p0 - p1).length(), 10.0);

  walker->orientation_matrix = from->orientation_matrix;
  cam->follow_from_direction = SOUTH;
  cam->setMode(FOLLOW_LOCKED_SOFT);
  auto& pc = static_cast<PlayerController&>(*ow->player_controller);
  pc.last_move = std::make_pair(FORWARDS, NORTH);
  walker->previous_node = from;
  walker->node = to;
  walker->travel_node_direction_difference = 1;
  walker->travel_so_far = 0.0;
  cam->playerStartedTravel();
  ASSERT_TRUE(cam->softfollow_tween_quaternions);
  EXPECT_EQ(cam->softfollow_end_direction, WEST);

  auto at = [&](double t) {
    walker->travel_so_far = t;
    cam->setFollowingPosition();
    return cam->positionVector();
  };
  expectNear(at(0.0), p0);
  expectNear(at(1.0), p1);
  // Halfway it is halfway round, at the same distance, not at either end.
  Vector3 mid = at(0.5);
  EXPECT_NEAR((mid - p0).length(), (mid - p1).length(), 1e-6);
  EXPECT_GT((mid - p0).length(), 1.0);
  EXPECT_NEAR((mid - walker->position).length(), followLength(), 1e-6);

  walker->orientation_matrix = to->orientation_matrix;
  cam->playerFinishedTravel();
  EXPECT_EQ(cam->follow_from_direction, WEST);
  EXPECT_FALSE(cam->softfollow_tween_quaternions);
  ASSERT_TRUE(pc.last_move);
  EXPECT_EQ(pc.last_move->second, wrapDirection(NORTH + 1));
  // Once the turn is over, the placement on the new node is where the swing ended.
  expectNear(at(0.0), p1);
}

TEST_F(OwCamera, MovesBetweenSameFrameNodesDoNotTurn) {
  auto m = ow->currentMap();
  walker->previous_node = m->getNode("nodeaa");
  walker->node = m->getNode("nodebb");
  walker->travel_node_direction_difference = 0;
  cam->follow_from_direction = EAST;
  cam->setMode(FOLLOW_LOCKED_SOFT);
  cam->playerStartedTravel();
  EXPECT_FALSE(cam->softfollow_tween_quaternions);
  cam->playerFinishedTravel();
  EXPECT_EQ(cam->follow_from_direction, EAST);
  // A move begun in another mode leaves the follow direction alone.
  cam->setMode(FOLLOW_LOCKED_HARD);
  cam->playerStartedTravel();
  cam->setMode(FOLLOW_LOCKED_SOFT);
  cam->playerFinishedTravel();
  EXPECT_EQ(cam->follow_from_direction, EAST);
}

TEST_F(OwCamera, SettingAPositionLeavesTheFollowModes) {
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  cam->setPositionAndQuaternion({1.0, 2.0, 3.0, glm::dquat(1, 0, 0, 0)});
  EXPECT_EQ(cam->mode, FREE);
  cam->setMode(FOLLOW_LOCKED_HARD);
  auto r = cam->getPositionAndRotation();
  cam->setPositionAndRotation(r);
  EXPECT_EQ(cam->mode, FREE);
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  EXPECT_EQ(cam->nextMode(), FOLLOW_LOCKED_HARD);
  cam->mode = FOLLOW_UNLOCKED;
  EXPECT_EQ(cam->nextMode(), FREE);
}

// ---- the player controller --------------------------------------------------------

namespace {

class OwController : public OwCamera {
 protected:
  void SetUp() override {
    OwCamera::SetUp();
    pc = static_cast<PlayerController*>(ow->player_controller.get());
    std::vector<std::pair<int32_t, std::string>> table;
    int32_t code = 1;
    for (const char* k : {"UP", "DOWN", "LEFT", "RIGHT", "y", "g", "h", "j", "z", "a", "x", "p"})
      table.emplace_back(code++, k);
    in.setKeyTable(table);
    pc->input = &in;
  }
  int32_t code(const std::string& name) const {
    for (const auto& [c, n] : in.keytable)
      if (n == name) return c;
    return -1;
  }
  // One frame: the keys go down (or up) before it, the controller reads them.
  void frame() {
    in.reset();
    pc->handleInput();
  }
  InputHandler in;
  PlayerController* pc = nullptr;
};

}  // namespace

TEST_F(OwController, DirectionsFollowTheSideTheCameraLooksFrom) {
  // Node direction walked for FORWARDS, RIGHTWARDS, BACKWARDS, LEFTWARDS.
  struct Case {
    int follow;
    std::array<int, 4> walks;
  };
  const Case cases[] = {
      {SOUTH, {NORTH, EAST, SOUTH, WEST}},
      {WEST, {EAST, SOUTH, WEST, NORTH}},
      {NORTH, {SOUTH, WEST, NORTH, EAST}},
      {EAST, {WEST, NORTH, EAST, SOUTH}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("camera from " + std::to_string(c.follow));
    cam->follow_from_direction = c.follow;
    cam->setMode(FOLLOW_LOCKED_GLOBAL);
    pc->player = walker;
    const int rel[] = {FORWARDS, RIGHTWARDS, BACKWARDS, LEFTWARDS};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pc->calcWorldDirection(rel[i]), c.walks[i]) << i;
  }
}

TEST_F(OwController, DirectionsOnATurnedNodeFrameAreMeasuredInThatFrame) {
  // What FORWARDS, RIGHTWARDS, BACKWARDS, LEFTWARDS walk with the camera
  // following from each side of an unturned player.
  const std::array<std::array<int, 4>, 4> unturned = {{{NORTH, EAST, SOUTH, WEST},
                                                       {EAST, SOUTH, WEST, NORTH},
                                                       {SOUTH, WEST, NORTH, EAST},
                                                       {WEST, NORTH, EAST, SOUTH}}};
  // The player's frame turned by quarters about the vertical, the way the
  // camera's yaw turns, and one tilted on a slope.
  auto quarters = [](int k) { return Matrix44::fromQuaternion(angleQuaternion(Camera::YAW_AXIS, 90.0 * k)); };
  struct Case {
    const char* name;
    Matrix44 frame;
    int quarter_turns;  // of the frame about the vertical; -1: not a whole number
  };
  const Case cases[] = {
      {"a quarter turn", quarters(1), 1},
      {"a half turn", quarters(2), 2},
      {"three quarters", quarters(3), 3},
      {"tilted and turned", Matrix44::x_rotation(0.3) * Matrix44::y_rotation(0.5), -1},
  };
  const int rel[] = {FORWARDS, RIGHTWARDS, BACKWARDS, LEFTWARDS};
  pc->player = walker;
  for (const auto& c : cases) {
    walker->orientation_matrix = c.frame;
    for (int follow = 0; follow < 4; ++follow) {
      SCOPED_TRACE(std::string(c.name) + ", camera from " + std::to_string(follow));
      cam->follow_from_direction = follow;
      // Locked to the node, the camera turns with the frame: the keys walk
      // the same node directions as on an unturned node.
      cam->setMode(FOLLOW_LOCKED_HARD);
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pc->calcWorldDirection(rel[i]), unturned[size_t(follow)][i]) << i;
      // On world axes it does not: seen from the frame, the camera stands
      // as many quarters back as the frame turned.
      if (c.quarter_turns < 0) continue;
      cam->setMode(FOLLOW_LOCKED_GLOBAL);
      const size_t seen_from = size_t(wrapDirection(follow - c.quarter_turns));
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pc->calcWorldDirection(rel[i]), unturned[seen_from][i]) << i;
    }
  }
  // Through the keys: held UP on a frame turned a quarter, camera on world axes from the south.
  walker->orientation_matrix = quarters(1);
  cam->follow_from_direction = SOUTH;
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  in.keyDown(code("UP"));
  for (int i = 0; i < 6; ++i) frame();
  ASSERT_FALSE(walker->travels.empty());
  EXPECT_EQ(walker->travels.back().direction, unturned[size_t(wrapDirection(SOUTH - 1))][0]);
}

TEST_F(OwController, TheMenuKeyFocusesTheBottomScreenAndPlaysMenuOpen) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  tmp.write("engine/user/Projects/Proj/ui2d/settings.velson", "sounds{\n\tmenu-open \"open.wav\"\n}\n");
  fs::create_directories(tmp / "engine/user/Projects/Proj/ui2d/audio");
  test::writeWav(tmp / "engine/user/Projects/Proj/ui2d/audio/open.wav", std::vector<int16_t>(4410, 1000));
  // A windowless engine: the UI and the audio handler are all the controller needs.
  vantle::test::UiBareEngine engine(*app);
  auto audio = std::make_shared<AudioHandler>();
  captureStdout([&] { audio->open(); });
  engine.Audio = std::make_shared<HandlerAudio>(audio);  // as the engine holds it
  auto ui = std::make_shared<ui2d::UI>(engine);
  engine.ui = ui;
  // The overworld reaches the UI through its engine; let go before the engine goes.
  struct Detach {
    Overworld* ow;
    ~Detach() { ow->engine_game = nullptr; }
  } detach{ow.get()};
  ow->engine_game = &engine;
  auto opens = [&] {
    int n = 0;
    for (const auto& p : audio->playing_sounds) n += fs::path(p->sound_file_path).filename() == "open.wav";
    return n;
  };
  auto pressMenu = [&](bool with_action = false) {
    in.keyDown(code("a"));
    if (with_action) in.keyDown(code("z"));
    captureStdout([&] { frame(); });
    in.keyUp(code("a"));
    in.keyUp(code("z"));
    frame();
  };
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  // Without a "bottom_screen" element the key does nothing.
  pressMenu();
  EXPECT_FALSE(ui->has_focus);
  EXPECT_EQ(opens(), 0);
  ui2d::ElementOptions eo;
  eo.id = "bottom_screen";
  auto bottom = ui2d::UIElement::create(nullptr, ui.get(), eo);
  // Not read while a move will trigger something, nor in a frame the action key used.
  walker->is_travelling = walker->triggers_ahead = true;
  pressMenu();
  walker->is_travelling = walker->triggers_ahead = false;
  walker->facing_on_node = WEST;  // no neighbour there: the action does nothing but still takes the frame
  ASSERT_FALSE(ow->currentMap()->getNode("nodeaa")->getNeighbourInDirection(WEST));
  pressMenu(/*with_action=*/true);
  EXPECT_FALSE(ui->has_focus);
  EXPECT_EQ(opens(), 0);
  // Pressed on its own: the bottom screen and the UI take the focus, and "menu-open" plays once.
  pressMenu();
  EXPECT_TRUE(ui->has_focus);
  EXPECT_EQ(ui->focused_item, bottom);
  EXPECT_EQ(opens(), 1);
  // With the UI focused the controller takes no input: the key is not read again.
  pressMenu();
  EXPECT_EQ(opens(), 1);
  captureStdout([&] { audio->close(); });
}

TEST_F(OwController, ATapTurnsAndAHoldWalks) {
  cam->setMode(FOLLOW_LOCKED_GLOBAL);  // from the south: UP is NORTH
  in.keyDown(code("UP"));
  for (int i = 0; i < 5; ++i) frame();  // held 0..4 frames
  EXPECT_TRUE(walker->travels.empty());
  ASSERT_EQ(walker->facings.size(), 5u);
  EXPECT_EQ(walker->facings.back(), NORTH);
  frame();  // the fifth frame held: it walks
  ASSERT_EQ(walker->travels.size(), 1u);
  EXPECT_EQ(walker->travels[0].direction, NORTH);
  EXPECT_EQ(walker->travels[0].time, std::optional<double>(0.25));
  EXPECT_EQ(walker->travels[0].animation, std::optional<std::string>("walk"));
  // "x" halves the travel time.
  in.keyDown(code("x"));
  frame();
  ASSERT_EQ(walker->travels.size(), 2u);
  EXPECT_EQ(walker->travels[1].time, std::optional<double>(0.125));
  // While travelling nothing new is asked.
  walker->is_travelling = true;
  frame();
  EXPECT_EQ(walker->travels.size(), 2u);
  walker->is_travelling = false;
  // Released: the held directions and the remembered step go.
  in.keyUp(code("UP"));
  frame();
  frame();
  EXPECT_TRUE(pc->direction_keys.empty());
  EXPECT_FALSE(pc->last_move);
}

TEST_F(OwController, AHeldKeyKeepsItsNodeDirectionThroughACameraTurn) {
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  in.keyDown(code("UP"));
  for (int i = 0; i < 6; ++i) frame();
  ASSERT_FALSE(walker->travels.empty());
  EXPECT_EQ(walker->travels.back().direction, NORTH);
  // The view swings a quarter: UP would now mean another way, but the walk goes on.
  cam->follow_from_direction = WEST;
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  frame();
  EXPECT_EQ(walker->travels.back().direction, NORTH);
  // A soft turn shifts the remembered direction with the view.
  pc->adjustHeldDirections(1);
  frame();
  EXPECT_EQ(walker->travels.back().direction, EAST);
}

TEST_F(OwController, NoMovesWhileLockedOnAPathOrTheUIHasFocus) {
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  in.keyDown(code("RIGHT"));
  for (auto block : {0, 1}) {
    pc->controls_locked = block == 0;
    walker->path = block == 1;
    for (int i = 0; i < 8; ++i) frame();
    EXPECT_TRUE(walker->travels.empty());
    EXPECT_TRUE(walker->facings.empty());
    // Still tracked.
    EXPECT_EQ(pc->direction_keys, std::vector<int>{RIGHTWARDS});
    EXPECT_FALSE(pc->wantsToTravel());
  }
  pc->controls_locked = false;
  walker->path = false;
  EXPECT_TRUE(pc->wantsToTravel());
  frame();
  ASSERT_EQ(walker->travels.size(), 1u);
  EXPECT_EQ(walker->travels[0].direction, EAST);
}

TEST_F(OwController, FreeModeWalksOnYGHJ) {
  ASSERT_EQ(cam->mode, FREE);
  in.keyDown(code("UP"));
  frame();
  EXPECT_TRUE(pc->direction_keys.empty());
  in.keyDown(code("j"));
  frame();
  EXPECT_EQ(pc->direction_keys, std::vector<int>{RIGHTWARDS});
}

TEST_F(OwController, ActionInteractsWithTheNodeInFrontUnlessAMoveWillTrigger) {
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  auto here = ow->currentMap()->getNode("nodeaa");
  walker->facing_on_node = NORTH;
  ASSERT_TRUE(here->getNeighbourInDirection(NORTH));
  auto press = [&] {
    in.keyDown(code("z"));
    std::string out = captureStdout([&] { frame(); });
    in.keyUp(code("z"));
    frame();
    return out;
  };
  EXPECT_NE(press().find("interacted 2"), std::string::npos);
  // During a plain move it still interacts; during one that will trigger something, not.
  walker->is_travelling = true;
  EXPECT_NE(press().find("interacted"), std::string::npos);
  walker->triggers_ahead = true;
  EXPECT_EQ(press().find("interacted"), std::string::npos);
  walker->is_travelling = false;
  walker->triggers_ahead = false;
  // Facing a side with no neighbour: nothing happens, and the rest of the frame is skipped.
  walker->facing_on_node = WEST;
  ASSERT_FALSE(here->getNeighbourInDirection(WEST));
  in.keyDown(code("UP"));
  for (int i = 0; i < 6; ++i) frame();
  size_t walked = walker->travels.size();
  ASSERT_GT(walked, 0u);
  walker->facing_on_node = WEST;
  EXPECT_EQ(press().find("interacted"), std::string::npos);
  // The action frame moved nothing; the frame after it did.
  EXPECT_EQ(walker->travels.size(), walked + 1);
}

TEST_F(OwController, GestureKeyPlaysTheBuiltInCharactersAnimation) {
  cam->setMode(FOLLOW_LOCKED_GLOBAL);
  for (auto [unique, anim] : {std::pair{"player-velbot", "wave"}, std::pair{"tamberlow", "guitar"},
                              std::pair{"someone", ""}}) {
    walker->unique = unique;
    walker->animations.clear();
    in.keyDown(code("p"));
    frame();
    in.keyUp(code("p"));
    frame();
    if (*anim) EXPECT_EQ(walker->animations, std::vector<std::string>{anim}) << unique;
    else EXPECT_TRUE(walker->animations.empty()) << unique;
  }
}

TEST_F(OwWorld, AMirroredNodeFrameIsRefusedWhileLoading) {
  // East, up and north of a left-handed frame: no rotation turns the camera into it.
  auto d = mapData("mapaaa");
  d.navigation.navmeshes[0].nodes[1].orientation = {1, 0, 0, 0, 1, 0, 0, 0, -1};
  writeMap(d);
  try {
    start("mapaaa");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("mapaaa.velcm"), std::string::npos) << what;
    EXPECT_NE(what.find("node nodebb: its east, up and north vectors are not a rotation"), std::string::npos) << what;
  }
}
}  // namespace ow_camera_test_file
