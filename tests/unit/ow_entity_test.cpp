// Characters in the overworld without a window: travel counted in updates
// (legs over a slope, turning between node frames, halfway events), bumps
// and blocking, set / repeating / random paths, hops, emotes, animation
// frames per facing and camera side, and the script surface that drives them.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cmath>
#include <filesystem>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sandbox.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"
#include "support/capture.h"
#include "support/test_app.h"
#include "support/test_paths.h"
#include "support/velcm_builder.h"
#include "support/ow_settings.h"

namespace ow_entity_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
namespace py = pybind11;
using namespace vantle;
using namespace vantle::overworld25;
using vantle::test::captureStdout;

namespace {

const std::string kSettings = vantle::test::owSettings();

// Two sprites of this file share one animation table.
const char* kWalkerSpr = R"(has_diffuse True
has_lit False
canvas_size[
	32
	32
]
canvas_split[
	4
	2
]
animations{
	idle{
		0[
			0
		]
	}
	walk{
		travel_lock 2
		0[
			1
			2
		]
	}
}
)";

std::string gridKey(int x, int z) { return std::string("g") + char('0' + x) + char('0' + z) + "aaa"; }

const std::array<double, 9> kFlat = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// A 4 by 3 grid of flat nodes 16 apart (x east, z north); east of its
// south-east corner a sloped node; north of its north-east corner a node
// whose frame is turned a quarter (its north is the grid's east), and one
// more beyond it; a lone node for the player. Two grid nodes log the move
// events; "fence" vetoes everyone but the player.
overworld25::CompiledMapData entityMap() {
  auto d = test::sampleMap();
  d.meta.id = "walkmp";
  d.meta.linked_maps.clear();
  d.navigation.audio_files.clear();
  d.sprites.entities.clear();
  d.sprites.opaque_slots = d.sprites.translucent_slots = d.sprites.shadow_slots = 0;
  d.props.addresses.clear();
  d.scripts.scripts.clear();
  const std::string log = "setSaveVar('log', getSaveVar('log', '') + '%s:' + node.key[:3] + ';')";
  auto logScript = [&](const char* ev) {
    std::string s = log;
    s.replace(s.find("%s"), 2, ev);
    return s;
  };
  d.navigation.triggers = {
      {"logger",
       {{"onMoveOff", logScript("off")}, {"onMoveOn", logScript("on")}, {"onLeft", logScript("left")},
        {"onArrived", logScript("arrived")}}},
      {"fence", {{"onEnter", "if not trigger_entity.is_player:\n    return False"}}},
      // Not on any node until a test puts it there.
      {"stage",
       {{"onArrived",
         "camera.follow(trigger_entity)\n"
         "camera.setMode(camera.FOLLOW_LOCKED_HARD)\n"
         "landing = trigger_entity.hop(height=height, then=lambda: setSaveVar('landed', trigger_entity.unique))\n"
         "setSaveVar('hop_gave', str(landing).split('(')[0])\n"}}}};
  d.navigation.trigger_instances = {{std::string(32, 'l'), {{"t", "logger"}, {"v", nlohmann::json::object()}}},
                                    {std::string(32, 'f'), {{"t", "fence"}, {"v", nlohmann::json::object()}}},
                                    {std::string(32, 's'), {{"t", "stage"}, {"v", {{"height", 12}}}}}};
  NavMesh mesh;
  mesh.key = "meshaa";
  for (int z = 0; z < 3; ++z)
    for (int x = 0; x < 4; ++x) {
      NodeRecord n;
      n.key = gridKey(x, z);
      n.chunk_id = NO_CHUNK;
      n.position = {16.0 * x, 0, 16.0 * z};
      n.orientation = kFlat;
      if (z > 0) n.neighbours[SOUTH] = gridKey(x, z - 1);
      if (x > 0) n.neighbours[WEST] = gridKey(x - 1, z);
      if (z < 2) n.neighbours[NORTH] = gridKey(x, z + 1);
      if (x < 3) n.neighbours[EAST] = gridKey(x + 1, z);
      if ((x == 0 || x == 1) && z == 0) n.triggers = {std::string(32, 'l')};
      mesh.nodes.push_back(n);
    }
  auto& corner = mesh.nodes[3];  // (3, 0)
  corner.neighbours[EAST] = std::string("slope1");
  NodeRecord slope;
  slope.key = "slope1";
  slope.chunk_id = NO_CHUNK;
  slope.position = {64, 8, 0};
  const double r5 = std::sqrt(5.0);
  slope.orientation = {2 / r5, 1 / r5, 0, -1 / r5, 2 / r5, 0, 0, 0, 1};
  slope.sloped = true;
  slope.neighbours[WEST] = gridKey(3, 0);
  mesh.nodes.push_back(slope);
  mesh.nodes[11].neighbours[NORTH] = std::string("rotat1");  // (3, 2)
  NodeRecord turned;
  turned.key = "rotat1";
  turned.chunk_id = NO_CHUNK;
  turned.position = {48, 0, 48};
  turned.orientation = {0, 0, -1, 0, 1, 0, 1, 0, 0};  // east is -z, north is +x
  turned.neighbours[EAST] = gridKey(3, 2);
  turned.neighbours[WEST] = std::string("rotat2");
  mesh.nodes.push_back(turned);
  NodeRecord beyond = turned;
  beyond.key = "rotat2";
  beyond.position = {48, 0, 64};
  beyond.neighbours = {};
  beyond.neighbours[EAST] = std::string("rotat1");
  mesh.nodes.push_back(beyond);
  NodeRecord park;
  park.key = "park01";
  park.chunk_id = NO_CHUNK;
  park.position = {-200, 0, -200};
  park.orientation = kFlat;
  mesh.nodes.push_back(park);
  d.navigation.navmeshes = {mesh};
  return d;
}

class TestController : public PlayerControllerBase {
 public:
  void handleInput() override {}
  bool wantsToTravel() const override { return held; }
  void clearDirectionKeys() override { ++cleared; }
  bool held = false;
  int cleared = 0;
};

class OwEntity : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_app_ = G().vantle;
    tmp.write("engine/user/Projects/Proj/project.txt", "PLUGINS [\n]\n");
    tmp.write("engine/user/Projects/Proj/overworld25/settings.velson", kSettings);
    tmp.write("engine/user/Projects/Proj/overworld25/sprites/walker.spr", kWalkerSpr);
    tmp.write("engine/user/Projects/Proj/overworld25/compiled-maps/walkmp.velcm", test::buildVelcm(entityMap()).bytes);
    app = test::makeProjectApp(tmp);
    OverworldOptions o;
    o.app = app.get();
    o.start_clock = false;
    o.start_map = "walkmp";
    o.start_node = "park01";
    o.random_seed = 7;
    captureStdout([&] { ow = Overworld::create(nullptr, o); });
    map = ow->currentMap();
  }
  void TearDown() override {
    if (ow) captureStdout([&] { ow.reset(); });
    G().vantle = saved_app_;
  }

  std::shared_ptr<Node> node(const std::string& key) { return map->getNode(key); }
  std::shared_ptr<Node> grid(int x, int z) { return node(gridKey(x, z)); }

  // A walking character: two walk frames per facing, half a second a step.
  std::shared_ptr<Sprite> walker(const std::shared_ptr<Node>& at, const std::string& unique, bool blocks = true,
                                 double travel_time = 0.5) {
    SpriteOptions o;
    o.entity.unique = unique;
    o.entity.travel_time = travel_time;
    o.entity.blocks_node = blocks;
    o.entity.sprite_id = "velbot";
    o.image_set = std::string("velbot");
    o.canvas_split = {4, 5};
    o.animations = AnimationTable::fromValue(
        Value(vantle::Map{{"idle", Value(vantle::Map{{Key(0), Value(List{Value(0)})},
                                                     {Key(1), Value(List{Value(4)})},
                                                     {Key(2), Value(List{Value(8)})},
                                                     {Key(3), Value(List{Value(12)})}})},
                          {"walk", Value(vantle::Map{{"travel_lock", Value(2)},
                                                     {Key(0), Value(List{Value(1), Value(2)})},
                                                     {Key(1), Value(List{Value(5), Value(6)})},
                                                     {Key(2), Value(List{Value(9), Value(10)})},
                                                     {Key(3), Value(List{Value(13), Value(14)})}})}}),
        "test walker");
    std::shared_ptr<Sprite> s;
    captureStdout([&] { s = Sprite::make(at, std::move(o)); });
    return s;
  }
  // One frame of the overworld (its async items, then every sprite).
  std::string frames(int n) {
    return captureStdout([&] {
      for (int i = 0; i < n; ++i) ow->update();
    });
  }
  std::string saved(const std::string& k) {
    Value v = app->getSaveVar(k);
    return v.isNone() ? "" : str(v);
  }
  std::string runScript(const std::string& text, const ScriptNames& names) {
    return captureStdout([&] {
      py::gil_scoped_acquire gil;
      Script s;
      s.run(ow.get(), text, py::none(), names, "test script");
    });
  }

  test::TempDir tmp;
  std::shared_ptr<VelApp> app;
  std::shared_ptr<Overworld> ow;
  std::shared_ptr<overworld25::Map> map;
  VelApp* saved_app_ = nullptr;
};

}  // namespace

TEST_F(OwEntity, HalfASecondIsThirtyUpdatesWithHalfwayOnTheFifteenth) {
  auto w = walker(grid(0, 0), "walk01");
  ASSERT_TRUE(w->travel(EAST));
  // The node changes when the move starts: the destination is taken at once.
  EXPECT_EQ(w->getNodeKey(), gridKey(1, 0));
  EXPECT_FALSE(w->travel(EAST));  // already travelling
  // The player controller asks this: the destination has move-on and arrival triggers.
  EXPECT_TRUE(w->checkTravelWillTriggerSomething());
  auto quiet = walker(grid(2, 1), "quiet2");
  quiet->travel(EAST);
  EXPECT_FALSE(quiet->checkTravelWillTriggerSomething());
  std::string log_at_14, log_at_15;
  for (int k = 1; k <= 30; ++k) {
    captureStdout([&] { w->update(); });
    if (k < 30) {
      EXPECT_TRUE(w->is_travelling) << k;
      EXPECT_NEAR(w->position.x, 16.0 * k / 30.0, 1e-9) << k;
    }
    if (k == 14) log_at_14 = saved("log");
    if (k == 15) log_at_15 = saved("log");
  }
  EXPECT_EQ(log_at_14, "");
  EXPECT_EQ(log_at_15, "off:g00;on:g10;");
  EXPECT_FALSE(w->is_travelling);
  EXPECT_EQ(w->position.x, 16.0);
  EXPECT_EQ(saved("log"), "off:g00;on:g10;left:g00;arrived:g10;");
  EXPECT_TRUE(w->last_movement_successful);
  // A move of one frame still passes its middle, just before it ends.
  app->setSaveVar("log", Value(""));
  w->travel(WEST, 1.0 / 60);
  captureStdout([&] { w->update(); });
  EXPECT_FALSE(w->is_travelling);
  EXPECT_EQ(saved("log"), "off:g10;on:g00;left:g10;arrived:g00;");
}

TEST_F(OwEntity, ThePlayersArrivalIsSavedAndItsBumpChangesNothing) {
  auto p = ow->player;
  ASSERT_TRUE(p);
  captureStdout([&] { p->moveToNode(gridKey(0, 0)); });
  p->travel(EAST);
  EXPECT_EQ(saved("node"), "park01");  // where the warp put it
  for (int k = 0; k < 30; ++k) captureStdout([&] { p->update(); });
  EXPECT_EQ(saved("map"), "walkmp");
  EXPECT_EQ(saved("node"), gridKey(1, 0));
  // South of the first row is nothing: a bump, the full travel time, no events.
  app->setSaveVar("log", Value(""));
  p->travel(SOUTH);
  EXPECT_TRUE(p->travel_is_fake);
  EXPECT_FALSE(p->last_movement_successful);
  for (int k = 1; k <= 30; ++k) {
    EXPECT_TRUE(p->is_travelling) << k;
    captureStdout([&] { p->update(); });
    EXPECT_EQ(p->position.x, 16.0);
  }
  EXPECT_FALSE(p->is_travelling);
  EXPECT_EQ(p->getNodeKey(), gridKey(1, 0));
  EXPECT_EQ(saved("log"), "");
}

TEST_F(OwEntity, OntoASlopeFirstAcrossThenUp) {
  auto w = walker(grid(3, 0), "climb1");
  w->travel(EAST);
  ASSERT_EQ(w->travel_impulse.size(), 2u);
  for (int k = 1; k < 30; ++k) {
    captureStdout([&] { w->update(); });
    // Updates up to the fourteenth cover the first leg, level; the rest climb.
    if (k <= 14) {
      EXPECT_NEAR(w->position.y, 0.0, 1e-9) << k;
      EXPECT_NEAR(w->position.x, 48 + k * 8.0 / 15.0, 1e-9) << k;
    } else {
      EXPECT_NEAR(w->position.y, (k - 14) * 8.0 / 15.0, 1e-9) << k;
    }
  }
  captureStdout([&] { w->update(); });
  EXPECT_EQ(w->position.y, 8.0);
  EXPECT_EQ(w->position.x, 64.0);
  // Back down: first down the slope's own plane, then level.
  w->travel(WEST);
  captureStdout([&] { w->update(); });
  EXPECT_LT(w->position.y, 8.0);
}

TEST_F(OwEntity, CrossingIntoATurnedFrameRotatesAndKeepsTheWayOn) {
  auto w = walker(grid(3, 2), "turn01");
  w->setFacing(NORTH);
  w->travel(NORTH);
  // Leaving north, received from the turned node's east: its west is our north.
  EXPECT_EQ(w->travel_node_direction_difference, -1);
  ASSERT_TRUE(w->travel_rotation_impulse);
  for (int k = 1; k <= 15; ++k) captureStdout([&] { w->update(); });
  // Halfway: turned by an eighth, and the facing now names the same way in the new frame.
  EXPECT_EQ(w->facing_on_node, WEST);
  const Vector3 east = w->orientation_matrix.rightVector();
  EXPECT_NEAR(east.x, std::cos(M_PI / 4), 1e-6);
  EXPECT_NEAR(east.z, -std::sin(M_PI / 4), 1e-6);
  for (int k = 16; k <= 30; ++k) captureStdout([&] { w->update(); });
  EXPECT_EQ(w->getNodeKey(), "rotat1");
  EXPECT_NEAR(w->orientation_matrix.rightVector().z, -1.0, 1e-9);
  // Walking on "west" in the new frame goes on north in the world.
  w->travel(w->facing_on_node);
  EXPECT_EQ(w->getNodeKey(), "rotat2");
  EXPECT_EQ(w->travel_node_direction_difference, 0);
}

TEST_F(OwEntity, BlockingCharactersBumpIntoEachOtherNonBlockingOnesWalkThrough) {
  auto stander = walker(grid(1, 1), "stand1");
  auto blocked = walker(grid(0, 1), "block1");
  auto ghost = walker(grid(2, 1), "ghost1", /*blocks=*/false);
  blocked->travel(EAST);
  ghost->travel(WEST);
  EXPECT_TRUE(blocked->travel_is_fake);
  EXPECT_FALSE(blocked->last_movement_successful);
  EXPECT_EQ(blocked->getNodeKey(), gridKey(0, 1));
  EXPECT_FALSE(ghost->travel_is_fake);
  EXPECT_EQ(ghost->getNodeKey(), gridKey(1, 1));
  EXPECT_EQ(grid(1, 1)->entities.size(), 2u);
  // A trigger's veto does not hold back a character that does not block.
  auto fenced = grid(2, 2);
  fenced->triggers["onEnter"] = {std::string(32, 'f')};
  auto walker2 = walker(grid(3, 2), "fence1");
  walker2->travel(WEST);
  EXPECT_TRUE(walker2->travel_is_fake);
  auto drifter = walker(grid(2, 0), "drift1", false);
  drifter->travel(NORTH);
  frames(31);
  drifter->travel(NORTH);
  EXPECT_EQ(drifter->getNodeKey(), gridKey(2, 2));
}

struct PathCase {
  const char* name;
  const char* steps;           // the script's path
  int frames;                  // updates to run
  std::vector<std::string> visited;  // nodes stood on, in order, starting with the first
  int facing;
};

TEST_F(OwEntity, PathStepTables) {
  const std::vector<PathCase> cases = {
      {"one north, three west, a wait, a turn", "[2, [1, 3], ['wait', 1.0], [0, 0]]", 4 * 31 + 66,
       {gridKey(3, 0), gridKey(3, 1), gridKey(2, 1), gridKey(1, 1), gridKey(0, 1)}, SOUTH},
      {"a bare direction and a one-element step", "[[1], 1]", 2 * 31 + 2,
       {gridKey(3, 0), gridKey(2, 0), gridKey(1, 0)}, WEST},
      {"count 0 only turns", "[[2, 0]]", 3, {gridKey(3, 0)}, NORTH},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = walker(grid(3, 0), "path0" + std::to_string(n++));
    std::vector<std::string> visited = {w->getNodeKey()};
    py::gil_scoped_acquire gil;
    std::string out = runScript("self.setPath(" + std::string(c.steps) + ")", {{"self", py::cast(w)}});
    ASSERT_EQ(out.find("rror"), std::string::npos) << out;
    for (int k = 0; k < c.frames; ++k) {
      frames(1);
      if (w->getNodeKey() != visited.back()) visited.push_back(w->getNodeKey());
    }
    EXPECT_EQ(visited, c.visited);
    EXPECT_FALSE(w->is_travelling);
    EXPECT_EQ(w->facing_on_node, c.facing);
    EXPECT_TRUE(w->path.empty());
    captureStdout([&] { w->despawn(); });
  }
}

TEST_F(OwEntity, AWaitStepPausesThePathOnceForItsLength) {
  auto w = walker(grid(0, 0), "wait01");
  w->setPath({PathStep{.kind = PathStep::WAIT, .seconds = 2.5}, PathStep{.direction = EAST}}, {});
  frames(1);
  EXPECT_TRUE(w->path_paused);
  int started = -1;
  for (int k = 2; k <= 200 && started < 0; ++k) {
    frames(1);
    if (w->is_travelling) started = k;
  }
  // 150 frames of waiting; the path goes on in the frame after the wait ends.
  EXPECT_GE(started, 151);
  EXPECT_LE(started, 153);
  frames(40);
  EXPECT_EQ(w->getNodeKey(), gridKey(1, 0));
  EXPECT_FALSE(w->path_paused);
}

TEST_F(OwEntity, AScriptsWaitInAPathPausesItAndStillRunsItsOwnFollowUps) {
  auto w = walker(grid(0, 0), "waits1");
  py::gil_scoped_acquire gil;
  std::string out = runScript(
      "npc.setPath([EAST, wait(0.5, then=lambda: setSaveVar('waited', npc.getNodeKey())), WEST])",
      {{"npc", py::cast(w)}});
  ASSERT_EQ(out.find("rror"), std::string::npos) << out;
  int paused_at = -1, waited_at = -1, west_at = -1;
  for (int k = 1; k <= 140; ++k) {
    frames(1);
    if (paused_at < 0 && w->path_paused) paused_at = k;
    if (waited_at < 0 && !saved("waited").empty()) waited_at = k;
    if (west_at < 0 && paused_at > 0 && w->is_travelling) west_at = k;
  }
  // East in 30 updates, half a second of waiting, then west; the script's
  // follow-up ran when its wait ended, on the node the path had reached.
  ASSERT_GT(paused_at, 0);
  EXPECT_EQ(saved("waited"), gridKey(1, 0));
  EXPECT_EQ(waited_at, west_at);
  EXPECT_GE(west_at - paused_at, 29);
  EXPECT_LE(west_at - paused_at, 31);
  EXPECT_EQ(w->getNodeKey(), gridKey(0, 0));
  EXPECT_TRUE(w->path.empty());

  // A repeating path starts the same wait every lap: its follow-up runs each
  // time, and the path's resume does not pile up on it.
  int laps = 0;
  auto lap = ow->createWait(0.25, async::fn([&] { ++laps; }, "lap"));
  auto r = walker(grid(0, 2), "waits2");
  r->setRepeatingPath({PathStep{.direction = EAST}, PathStep{.kind = PathStep::ITEM, .item = lap},
                       PathStep{.direction = WEST}},
                      {});
  frames(3 * 80);
  EXPECT_GE(laps, 2);
  EXPECT_EQ(lap->thens.size(), 1u);
  captureStdout([&] { r->despawn(); });
}

struct AppendCase {
  const char* name;
  std::vector<PathStep> queued;
  int frames_between;  // updates run before the steps are added
  std::vector<PathStep> added;
  bool clear;
  const char* refused;  // the error, or nullptr when the steps are taken
  std::string ends_on;
};

TEST_F(OwEntity, AddedStepsAreCheckedFromWhereTheQueuedPathEnds) {
  const std::vector<AppendCase> cases = {
      {"north of where the queued steps end is nothing", {PathStep{.direction = NORTH, .count = 2}}, 0,
       {PathStep{.direction = NORTH}}, false, "node g02aaa of map walkmp has no neighbour to the NORTH", ""},
      {"south of where they end is the start", {PathStep{.direction = NORTH}}, 0, {PathStep{.direction = SOUTH}},
       false, nullptr, gridKey(0, 0)},
      {"mid-move the rest of the step counts", {PathStep{.direction = NORTH, .count = 2}}, 1,
       {PathStep{.direction = NORTH}}, false, "node g02aaa of map walkmp has no neighbour to the NORTH", ""},
      {"turns and waits move nothing",
       {PathStep{.direction = EAST}, PathStep{.direction = NORTH, .count = 0},
        PathStep{.kind = PathStep::WAIT, .seconds = 0.1}},
       0, {PathStep{.direction = WEST}}, false, nullptr, gridKey(0, 0)},
      {"a cleared path starts from the node", {PathStep{.direction = NORTH, .count = 2}}, 0,
       {PathStep{.direction = SOUTH}}, true, "node g00aaa of map walkmp has no neighbour to the SOUTH", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = walker(grid(0, 0), "appnd" + std::to_string(n++));
    w->setPath(c.queued, {});
    frames(c.frames_between);
    std::vector<std::string> before;
    for (const auto& s : w->path) before.push_back(s.text());
    try {
      w->setPath(c.added, {.clear = c.clear});
      EXPECT_EQ(c.refused, nullptr) << "taken";
    } catch (const std::invalid_argument& e) {
      ASSERT_NE(c.refused, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
      // Refused: what was queued is left as it was.
      std::vector<std::string> after;
      for (const auto& s : w->path) after.push_back(s.text());
      EXPECT_EQ(after, before);
    }
    if (!c.refused) {
      frames(200);
      EXPECT_TRUE(w->path.empty());
      EXPECT_EQ(w->getNodeKey(), c.ends_on);
    }
    captureStdout([&] { w->despawn(); });
  }
}

TEST_F(OwEntity, APathStepOutsideTheFourDirectionsIsRefusedByName) {
  auto w = walker(grid(1, 1), "baddir");
  struct Case {
    std::vector<PathStep> steps;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{PathStep{.direction = 7}}, "path of entity baddir: step 1 [7, 1] names no direction"},
      {{PathStep{.direction = EAST}, PathStep{.direction = 4, .count = 0}}, "step 2 [4, 0] names no direction"},
      {{PathStep{.kind = PathStep::WAIT, .seconds = 1.0}, PathStep{.direction = -1, .count = 3}},
       "step 2 [-1, 3] names no direction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (bool repeating : {false, true}) {
      try {
        if (repeating) w->setRepeatingPath(c.steps, {});
        else w->setPath(c.steps, {});
        ADD_FAILURE() << "taken";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      EXPECT_TRUE(w->path.empty());
      EXPECT_FALSE(w->repeating_path);
    }
  }
  frames(40);
  EXPECT_EQ(w->getNodeKey(), gridKey(1, 1));
}

TEST_F(OwEntity, AnImportantPathTriesABlockedStepAgainWithoutLosingIt) {
  auto blocker = walker(grid(1, 0), "block2");
  auto w = walker(grid(0, 0), "impor1");
  bool walked = false;
  auto done = w->setPath({PathStep{.direction = EAST, .count = 2}},
                         {.then = async::fn([&] { walked = true; }, "walked")});
  ASSERT_TRUE(done);
  frames(100);
  EXPECT_EQ(w->getNodeKey(), gridKey(0, 0));
  ASSERT_EQ(w->path.size(), 1u);
  EXPECT_EQ(w->path.front().count, 2);
  EXPECT_FALSE(walked);
  captureStdout([&] { blocker->despawn(); });
  frames(30 + 2 * 31 + 5);
  EXPECT_EQ(w->getNodeKey(), gridKey(2, 0));
  EXPECT_TRUE(w->path.empty());
  EXPECT_TRUE(walked);
  // Not important: a blocked step is given up.
  auto b2 = walker(grid(1, 1), "block3");
  auto lazy = walker(grid(0, 1), "lazy01");
  lazy->setPath({PathStep{.direction = EAST}, PathStep{.direction = NORTH}}, {.important = false});
  frames(70);
  EXPECT_EQ(lazy->getNodeKey(), gridKey(0, 2));
}

TEST_F(OwEntity, ARepeatingPathStartsOverWhenWalked) {
  auto w = walker(grid(0, 2), "repea1");
  w->setRepeatingPath({PathStep{.direction = EAST}, PathStep{.direction = WEST}}, {});
  std::vector<std::string> visited = {w->getNodeKey()};
  // Each step is 30 updates of travel and one that starts the next.
  for (int k = 0; k < 4 * 31; ++k) {
    frames(1);
    if (w->getNodeKey() != visited.back()) visited.push_back(w->getNodeKey());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{gridKey(0, 2), gridKey(1, 2), gridKey(0, 2), gridKey(1, 2),
                                               gridKey(0, 2)}));
}

TEST_F(OwEntity, RandomPathsFollowTheSeedAndWaitWhenShutIn) {
  auto walkRandom = [&](uint32_t seed) {
    ow->random_generator.seed(seed);
    auto w = walker(grid(1, 1), "rand01");
    w->setRandomPath({.between_steps = {0.1, 0.2}, .max_steps = 2});
    std::vector<std::string> visited = {w->getNodeKey()};
    for (int k = 0; k < 600; ++k) {
      frames(1);
      if (w->getNodeKey() != visited.back()) visited.push_back(w->getNodeKey());
    }
    captureStdout([&] { w->despawn(); });
    return visited;
  };
  const auto first = walkRandom(11);
  EXPECT_EQ(walkRandom(11), first);
  EXPECT_GT(first.size(), 4u);
  // Every move went to a neighbour.
  for (size_t i = 1; i < first.size(); ++i) {
    auto a = node(first[i - 1]), b = node(first[i]);
    EXPECT_TRUE(a->getDirectionToNode(*b).has_value()) << first[i - 1] << " -> " << first[i];
  }
  // With no travel time every step is instant, and the roaming still goes on.
  auto quick = walker(grid(2, 2), "quick1", true, 0.0);
  quick->setRandomPath({.between_steps = {0.05}, .min_steps = 1, .max_steps = 1});
  int moves = 0;
  for (int k = 0; k < 120; ++k) {
    const std::string before = quick->getNodeKey();
    frames(1);
    moves += quick->getNodeKey() != before;
  }
  EXPECT_GT(moves, 5);
  captureStdout([&] { quick->despawn(); });
  // Shut in on all sides by blocking characters: no bump, no move, and it
  // looks again only after a wait, not every frame.
  auto shut = walker(grid(1, 1), "shut01");
  std::vector<std::shared_ptr<Sprite>> wall;
  for (auto [x, z] : {std::pair{0, 1}, {2, 1}, {1, 0}, {1, 2}}) wall.push_back(walker(grid(x, z), "wall" + std::to_string(x) + std::to_string(z)));
  shut->setRandomPath({.between_steps = {0.0}});
  int travelled = 0;
  for (int k = 0; k < 120; ++k) {
    frames(1);
    travelled += shut->is_travelling;
  }
  EXPECT_EQ(travelled, 0);
  EXPECT_EQ(shut->getNodeKey(), gridKey(1, 1));
  captureStdout([&] { wall[0]->despawn(); });
  for (int k = 0; k < 900 && shut->getNodeKey() == gridKey(1, 1); ++k) frames(1);
  EXPECT_EQ(shut->getNodeKey(), gridKey(0, 1));
}

TEST_F(OwEntity, HopRisesAndFallsThenLandsWithDustForOneCycle) {
  auto w = walker(grid(0, 0), "hop001");
  bool landed = false;
  std::shared_ptr<async::Action> landing;
  captureStdout([&] { landing = w->hop(0.25, 8, true, async::fn([&] { landed = true; }, "landed")); });
  ASSERT_TRUE(landing);
  double top = 0;
  int back_at = -1;
  for (int k = 1; k <= 40 && back_at < 0; ++k) {
    frames(1);
    if (w->world_offset) top = std::max(top, w->world_offset->y);
    if (k > 2 && !w->world_offset) back_at = k;
  }
  EXPECT_GT(top, 7.0);
  EXPECT_LE(top, 8.0);
  // Up in 0.125 s and down in 0.125 s: back on the ground after about 15 frames.
  EXPECT_GE(back_at, 14);
  EXPECT_LE(back_at, 17);
  frames(2);
  EXPECT_TRUE(landed);
  auto dust = std::dynamic_pointer_cast<Sprite>(w->getChild("hop-dust"));
  ASSERT_TRUE(dust);
  EXPECT_FALSE(dust->has_shadow);
  EXPECT_TRUE(ow->sprite_batcher_dynamic->has(dust->unique));
  // One pass of five frames in 0.333 s, then it is gone from its parent and the batcher.
  int gone_after = 0;
  while (w->hasChild("hop-dust") && gone_after < 60) {
    frames(1);
    ++gone_after;
  }
  EXPECT_GE(gone_after, 17);
  EXPECT_LE(gone_after, 21);
  EXPECT_FALSE(ow->sprite_batcher_dynamic->has(dust->unique));
  EXPECT_FALSE(dust->spawned);
}

TEST_F(OwEntity, ATriggerScriptPointsTheCameraAtTheArrivingCharacterAndMakesItHop) {
  auto stage = grid(2, 0);
  stage->triggers["onArrived"] = {std::string(32, 's')};
  auto w = walker(grid(1, 0), "star01");
  auto cam = ow->camera;
  ASSERT_NE(cam->following_entity.lock(), w);
  ASSERT_NE(cam->mode, FOLLOW_LOCKED_HARD);
  w->travel(EAST);
  frames(30);
  ASSERT_EQ(w->getNodeKey(), gridKey(2, 0));
  // The camera follows the character from behind its node, looking at it.
  EXPECT_EQ(cam->following_entity.lock(), w);
  EXPECT_EQ(cam->mode, FOLLOW_LOCKED_HARD);
  const double length = cam->follow_distance * cam->follow_distance_multiplier + w->screen_adjustment;
  EXPECT_NEAR((cam->positionVector() - w->position).length(), length, 1e-6);
  const Vector3 to = (w->position - cam->positionVector()).get_normalised();
  EXPECT_NEAR(cam->look_vector.dot(to), 1.0, 1e-9);
  EXPECT_EQ(saved("hop_gave"), "Action");
  // The hop, as high as the trigger says, then the landing and its follow-up.
  double top = 0;
  for (int k = 0; k < 20; ++k) {
    frames(1);
    if (w->world_offset) top = std::max(top, w->world_offset->y);
  }
  EXPECT_GT(top, 11.0);
  EXPECT_LE(top, 12.0);
  EXPECT_FALSE(w->world_offset);
  EXPECT_EQ(saved("landed"), "star01");
  EXPECT_TRUE(w->hasChild("hop-dust"));
  // Followed on: a step north takes the camera along.
  w->travel(NORTH);
  frames(31);
  EXPECT_NEAR((cam->positionVector() - w->position).length(), length, 1e-6);
  EXPECT_NEAR(w->position.z, 16.0, 1e-9);

  // Wrong calls are reported through the script and change nothing.
  struct Case {
    const char* script;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"camera.setMode(12)", "Unknown camera mode 12"},
      {"camera.follow(None)\ncamera.setMode(camera.FOLLOW_UNLOCKED)", "The camera follows nothing"},
      {"npc.hop(travel_time=0)", "the hop needs a travel time above 0"},
  };
  py::gil_scoped_acquire gil;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string out = runScript(c.script, {{"npc", py::cast(w)}});
    EXPECT_NE(out.find("Scripting error"), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(cam->mode, FOLLOW_LOCKED_HARD);
  }
  EXPECT_FALSE(w->world_offset);
  // A character that is not spawned does not hop.
  captureStdout([&] { w->despawn(); });
  const std::string out = runScript("setSaveVar('gone_hop', repr(npc.hop()))", {{"npc", py::cast(w)}});
  EXPECT_EQ(saved("gone_hop"), "None") << out;
  EXPECT_NO_THROW(frames(5));
}

TEST_F(OwEntity, ShadowSizeFromAScriptAndBackToTheSizeItWasMadeWith) {
  SpriteOptions o;
  o.entity.unique = "shade1";
  o.image_set = std::string("velbot");
  o.canvas_split = {4, 5};
  o.shadow_size = 9;
  std::shared_ptr<Sprite> s;
  captureStdout([&] { s = Sprite::make(grid(1, 1), o); });
  struct Case {
    const char* script;
    double size;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"npc.setShadowSize(20)", 20, "setShadowSize 20"},
      {"npc.setShadowSize(None)", 9, "setShadowSize None"},
      {"npc.setShadowSize(3.5)\nnpc.resetShadowSize()", 9, "setShadowSize 3.5"},
      {"npc.setShadowSize(0)", 0, "setShadowSize 0"},
      {"npc.setShadowSize()", 9, "setShadowSize None"},
  };
  py::gil_scoped_acquire gil;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string out = runScript(c.script, {{"npc", py::cast(s)}});
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    EXPECT_EQ(s->shadow_size, c.size);
    EXPECT_EQ(s->default_shadow_size, 9);
  }
}

TEST_F(OwEntity, ACharacterMadeThePlayerIsSavedAndControlledAndTheOldOneNoLongerIs) {
  auto old = ow->player;
  ASSERT_TRUE(old && old->is_player);
  auto ctl = std::make_shared<TestController>();
  ow->player_controller = ctl;
  auto w = walker(grid(0, 0), "newpl1");
  py::gil_scoped_acquire gil;
  std::string out = runScript("npc.setAsPlayer()\nnpc.lockControls()", {{"npc", py::cast(w)}});
  ASSERT_EQ(out.find("rror"), std::string::npos) << out;
  EXPECT_EQ(ow->player, w);
  EXPECT_TRUE(w->is_player);
  EXPECT_FALSE(old->is_player);
  EXPECT_TRUE(ctl->controls_locked);
  // The old player may no longer unlock them.
  out = runScript("old.unlockControls()", {{"old", py::cast(old)}});
  EXPECT_NE(out.find("unlockControls: entity player-velbot is not the player"), std::string::npos) << out;
  EXPECT_TRUE(ctl->controls_locked);
  // The new player's arrival is saved, and a path set on it clears the held keys.
  w->travel(EAST);
  frames(31);
  EXPECT_EQ(saved("node"), gridKey(1, 0));
  w->setPath({PathStep{.direction = WEST}}, {});
  EXPECT_EQ(ctl->cleared, 1);
  frames(31);
  EXPECT_EQ(saved("node"), gridKey(0, 0));
  // The old one's moves are no longer saved.
  captureStdout([&] { old->moveToNode(gridKey(3, 2)); });
  old->travel(WEST);
  frames(31);
  EXPECT_EQ(old->getNodeKey(), gridKey(2, 2));
  EXPECT_EQ(saved("node"), gridKey(0, 0));
}

TEST_F(OwEntity, ANodeOfAnUnloadedMapIsRefusedAndTheEntityStaysWhereItWas) {
  auto gone = grid(1, 0);
  captureStdout([&] { ow->warpToMap("walkmp", std::nullopt, true); });
  map = ow->currentMap();
  ASSERT_FALSE(gone->mapIfLoaded());
  auto p = ow->player;
  auto here = p->getNode();
  ASSERT_TRUE(here);
  auto w = walker(grid(2, 2), "stays1");
  py::gil_scoped_acquire gil;
  const std::string out = runScript("player.setNode(gone)", {{"gone", py::cast(gone)}});
  EXPECT_NE(out.find("Scripting error"), std::string::npos) << out;
  EXPECT_NE(out.find("entity player-velbot cannot stand on node g10aaa: its map walkmp is no longer loaded"),
            std::string::npos)
      << out;
  EXPECT_EQ(p->getNode(), here);
  EXPECT_TRUE(here->hasEntity(*p));
  EXPECT_EQ(p->getMap(), map);
  EXPECT_THROW(w->setNode(gone), UnloadedError);
  EXPECT_EQ(w->getNodeKey(), gridKey(2, 2));
  EXPECT_TRUE(grid(2, 2)->hasEntity(*w));
  EXPECT_FALSE(w->previous_node.lock());
  // Still whole: it walks on.
  w->travel(WEST);
  EXPECT_EQ(w->getNodeKey(), gridKey(1, 2));
  EXPECT_EQ(w->previous_node.lock(), grid(2, 2));
}

TEST_F(OwEntity, EmoteShowsItsFramesForThreeCyclesAndUnknownOnesAreNamed) {
  auto w = walker(grid(0, 0), "emote1");
  std::shared_ptr<async::Tween> settle;
  captureStdout([&] { settle = w->emote("?"); });
  ASSERT_TRUE(settle);
  auto e = std::dynamic_pointer_cast<Sprite>(w->getChild("emotes"));
  ASSERT_TRUE(e);
  std::set<int64_t> shown;
  int frames_alive = 0;
  while (e->spawned && frames_alive < 400) {
    shown.insert(e->getCurrentFrame());
    frames(1);
    ++frames_alive;
  }
  EXPECT_EQ(shown, (std::set<int64_t>{16, 17}));
  EXPECT_NEAR(frames_alive, 180, 2);
  // The offset rose above the head and settled at the base height.
  EXPECT_NEAR(e->world_offset->y, 32.0, 1e-6);
  try {
    w->emote("wink");
    FAIL() << "an unknown emote was accepted";
  } catch (const std::invalid_argument& ex) {
    EXPECT_NE(std::string(ex.what()).find("unknown emote \"wink\""), std::string::npos) << ex.what();
  }
}

struct FacingCase {
  int orientation, facing_on_node, camera_side, frame;
};

TEST_F(OwEntity, FramesPerFacingAndCameraSide) {
  const std::vector<FacingCase> cases = {
      {OR_BILLBOARD, SOUTH, SOUTH, 0}, {OR_BILLBOARD, WEST, SOUTH, 4},  {OR_BILLBOARD, WEST, EAST, 0},
      {OR_BILLBOARD, NORTH, WEST, 12}, {OR_BILLBOARD, EAST, NORTH, 4}, {OR_BILLBOARD, SOUTH, NORTH, 8},
      {OR_UPRIGHT, WEST, EAST, 0},     {OR_FLAT, NORTH, WEST, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " facing " + std::to_string(c.facing_on_node) +
                 " camera " + std::to_string(c.camera_side));
    auto s = walker(grid(2, 2), "face01");
    s->orientation = c.orientation;
    s->setFacing(c.facing_on_node);
    s->camera_looking_at_node_from = c.camera_side;
    EXPECT_EQ(s->getCurrentFrame(), c.frame);
    captureStdout([&] { s->despawn(); });
  }
  // The side the camera looks from, from the camera's forward in a flat frame.
  const Matrix44 flat;
  EXPECT_EQ(Sprite::lookingFromSide(flat, Vector3(0, 0, 1)), SOUTH);
  EXPECT_EQ(Sprite::lookingFromSide(flat, Vector3(0, 0, -1)), NORTH);
  EXPECT_EQ(Sprite::lookingFromSide(flat, Vector3(1, 0, 0)), WEST);
  EXPECT_EQ(Sprite::lookingFromSide(flat, Vector3(-1, 0, 0)), EAST);
  EXPECT_EQ(Sprite::lookingFromSide(flat, Vector3(0.3, 0, 1)), SOUTH);
  // Only facing 0 given: every facing shows it; flat and upright sprites cast no shadow.
  SpriteOptions o;
  o.image_set = std::string("velbot");
  o.canvas_split = {4, 5};
  o.animations = AnimationTable::fromValue(
      Value(vantle::Map{{"idle", Value(vantle::Map{{Key(0), Value(List{Value(3)})}})}}), "one-facing");
  o.orientation = OR_FLAT;
  auto one = Sprite::make(grid(0, 2), o);
  for (int f = 0; f < 4; ++f) {
    one->camera_looking_at_node_from = f;
    EXPECT_EQ(one->getCurrentFrame(), 3);
  }
  EXPECT_FALSE(one->has_shadow);
}

TEST_F(OwEntity, CycleTimeAndDespawnAfterCycles) {
  SpriteOptions o;
  o.image_set = std::string("velbot");
  o.canvas_split = {4, 5};
  o.animations = AnimationTable::fromValue(
      Value(vantle::Map{{"spin", Value(vantle::Map{{"cycle_time", Value(0.5)},
                                                   {Key(0), Value(List{Value(10), Value(11), Value(12), Value(13)})}})}}),
      "spinner");
  o.despawn_after_cycles = 3;
  auto s = Sprite::make(grid(0, 2), o);
  std::vector<int64_t> seen;
  int updates = 0;
  while (s->spawned && updates < 200) {
    frames(1);
    ++updates;
    if (s->spawned) seen.push_back(s->getCurrentFrame());
  }
  // A frame every 7.5 updates: changes at updates 8, 15, 23 and back at 30.
  ASSERT_GE(seen.size(), 30u);
  EXPECT_EQ(seen[6], 10);
  EXPECT_EQ(seen[7], 11);
  EXPECT_EQ(seen[13], 11);
  EXPECT_EQ(seen[14], 12);
  EXPECT_EQ(seen[22], 13);
  EXPECT_EQ(seen[29], 10);
  // Three passes of 30 updates, then gone.
  EXPECT_EQ(updates, 90);
  EXPECT_FALSE(ow->sprite_batcher_dynamic->has(s->unique));
}

TEST_F(OwEntity, WalkFramesFollowTheTravelAndOneDataFileSharesItsProgress) {
  auto w = walker(grid(0, 0), "frame1");
  w->travel(EAST);
  std::vector<int64_t> seen;
  for (int k = 0; k < 30; ++k) {
    frames(1);
    seen.push_back(w->getCurrentFrame());
  }
  // travel_lock 2 with two frames: four frame changes in one move, then idle.
  int changes = 0;
  for (size_t i = 1; i + 1 < seen.size(); ++i) changes += seen[i] != seen[i - 1];
  EXPECT_EQ(changes, 3);  // 13 14 13 14: three changes after the first frame shown
  EXPECT_EQ(seen.front(), 13);
  EXPECT_EQ(seen.back(), 12);  // idle, facing east
  EXPECT_EQ(w->current_animation, "idle");

  // Two sprites of one data file hold one table: walking together, their progress adds up.
  std::shared_ptr<Entity> a, b;
  captureStdout([&] {
    py::dict oa, ob;
    oa["travel_time"] = 0.5;
    ob["travel_time"] = 0.5;
    a = map->spawnSprite(grid(0, 1), "walker", oa);
    b = map->spawnSprite(grid(0, 2), "walker", ob);
  });
  auto sa = std::dynamic_pointer_cast<Sprite>(a), sb = std::dynamic_pointer_cast<Sprite>(b);
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(sa->animations, sb->animations);
  EXPECT_NE(sa->animations, w->animations);
  Animation* walk = sa->animations->find("walk");
  ASSERT_TRUE(walk);
  sa->travel(EAST);
  sb->travel(EAST);
  const double before = walk->travel_position;
  frames(1);
  EXPECT_NEAR(walk->travel_position - before, 2 * (2.0 / 60.0 / 0.5), 1e-9);
}

TEST_F(OwEntity, WorldOffsetOfZeroIsNothing) {
  auto w = walker(grid(0, 0), "offs01");
  // Each case starts from another offset, so one that is kept instead of
  // replaced shows; an offset along any one axis, either way, is kept.
  struct Case {
    const char* what;
    std::optional<Vector3> set, want;
  } cases[] = {
      {"zero", Vector3(0, 0, 0), std::nullopt},
      {"negative zero", Vector3(-0.0, 0, -0.0), std::nullopt},
      {"nothing", std::nullopt, std::nullopt},
      {"up", Vector3(0, 2, 0), Vector3(0, 2, 0)},
      {"along x only", Vector3(3, 0, 0), Vector3(3, 0, 0)},
      {"along z only, below zero", Vector3(0, 0, -1), Vector3(0, 0, -1)},
      {"a tiny one", Vector3(0, 1e-9, 0), Vector3(0, 1e-9, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w->setWorldOffset(Vector3(7, 7, 7));
    w->setWorldOffset(c.set);
    ASSERT_EQ(w->world_offset.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(w->world_offset->x, c.want->x);
      EXPECT_EQ(w->world_offset->y, c.want->y);
      EXPECT_EQ(w->world_offset->z, c.want->z);
    }
  }
  // Scripts see no offset as None, by the property and by the method.
  std::string out = runScript(
      "self.world_offset = (0, 5, 0)\n"
      "self.world_offset = (0, 0, 0)\n"
      "setSaveVar('after_property', self.world_offset is None)\n"
      "self.setWorldOffset((0, 0, 5))\n"
      "setSaveVar('z', self.world_offset.z)\n"
      "self.setWorldOffset((0, 0, 0))\n"
      "setSaveVar('after_method', self.world_offset is None)\n",
      {{"self", py::cast(w)}});
  ASSERT_EQ(out.find("rror"), std::string::npos) << out;
  EXPECT_EQ(saved("after_property"), str(Value(true)));
  EXPECT_EQ(saved("z"), str(Value(5.0)));
  EXPECT_EQ(saved("after_method"), str(Value(true)));
}

TEST_F(OwEntity, ScriptsWalkTurnEmoteAndLockThePlayersControls) {
  auto ctl = std::make_shared<TestController>();
  ow->player_controller = ctl;
  auto w = walker(grid(0, 0), "actor1");
  py::gil_scoped_acquire gil;
  std::string out = runScript(
      "npc.setFacing(NORTH)\n"
      "npc.setAnimation('walk')\n"
      "npc.setPath([EAST, [NORTH, 1]], then=lambda: setSaveVar('walked', npc.getNodeKey()))\n"
      "npc.emote('!')\n"
      "player.lockControls()\n"
      "setSaveVar('locked', 1)\n",
      {{"npc", py::cast(w)}});
  ASSERT_EQ(out.find("rror"), std::string::npos) << out;
  EXPECT_TRUE(ctl->controls_locked);
  EXPECT_EQ(w->facing_on_node, NORTH);
  EXPECT_TRUE(w->hasChild("emotes"));
  frames(2 * 31 + 3);
  EXPECT_EQ(saved("walked"), gridKey(1, 1));
  out = runScript("player.unlockControls()\nplayer.setPath([NORTH])", {});
  EXPECT_FALSE(ctl->controls_locked);
  EXPECT_EQ(ctl->cleared, 0);  // the player stands on a lone node: the path is refused
  EXPECT_NE(out.find("has no neighbour to the NORTH"), std::string::npos) << out;
}

TEST_F(OwEntity, BadInputIsReportedThroughTheScriptAndTheGameGoesOn) {
  auto w = walker(grid(0, 0), "bad001");
  tmp.write("engine/user/Projects/Proj/overworld25/sprites/broken.spr", "animations{\n\tidle[\n");
  struct Case {
    const char* script;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"npc.setPath([7])", "step 1, 7, names no direction"},
      {"npc.setPath([EAST, ['run', 2]])", "step 2, ['run', 2], is not a step"},
      {"npc.setPath([SOUTH])", "node g00aaa of map walkmp has no neighbour to the SOUTH"},
      {"npc.setAnimation('dance')", "sprite bad001 has no animation \"dance\" (it has idle, walk)"},
      {"npc.emote('wink')", "unknown emote \"wink\""},
      {"npc.setPath([EAST], animation='run')", "sprite bad001 has no animation \"run\""},
      {"npc.travel(EAST, animation='run')", "sprite bad001 has no animation \"run\""},
      {"npc.setTravelAnimation('run')", "sprite bad001 has no animation \"run\""},
      {"map.getNode('g20aaa').spawnSprite('walker', start_animation='dance')",
       "has no animation \"dance\" to start with (it has idle, walk)"},
      {"map.getNode('g20aaa').spawnSprite('broken')", "broken.spr"},
      {"map.getNode('g20aaa').spawnSprite('walker', colour='red')", "unknown sprite option \"colour\""},
  };
  py::gil_scoped_acquire gil;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string out = runScript(c.script, {{"npc", py::cast(w)}, {"map", py::cast(map)}});
    EXPECT_NE(out.find("Scripting error"), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  EXPECT_TRUE(w->path.empty());
  EXPECT_TRUE(ow->sprite_batcher_dynamic->has("bad001"));
  // A turn queues a path check for the next frame; the map goes before it runs.
  w->setRepeatingPath({PathStep{.direction = NORTH, .count = 0}, PathStep{.direction = EAST}}, {});
  frames(1);
  // After its map is unloaded, a character asked to travel names the map.
  captureStdout([&] { ow->warpToMap("walkmp", std::nullopt, true); });
  const std::string out = runScript("npc.travel(EAST)", {{"npc", py::cast(w)}});
  EXPECT_NE(out.find("entity bad001 cannot travel: its map walkmp is no longer loaded"), std::string::npos) << out;
  // It left the batcher with its map: nothing updates it any more, and what it
  // had queued finds it off the map and does nothing.
  EXPECT_FALSE(ow->sprite_batcher_dynamic->has("bad001"));
  EXPECT_NO_THROW(frames(3));
  EXPECT_NO_THROW(w->update());
  EXPECT_FALSE(w->is_travelling);
  frames(2);
}

TEST_F(OwEntity, ScreenPositionFollowsTheCamera) {
  auto w = walker(grid(1, 1), "screen");
  // The camera 100 units from the character at its height, looking straight at it.
  ow->camera->setPosition({16, 0, 16 + 100});
  ow->camera->lookAt(Vector3(16, 0, 16));
  ow->updateCamera(true);
  auto p = w->getPositionOnScreen();
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->first, ow->window_size.first / 2.0, 1e-6);
  EXPECT_NEAR(p->second, ow->window_size.second / 2.0, 1e-6);
  // Higher up is nearer the top; the bubble point is above the feet by half a frame.
  auto up = w->getPositionOnScreen(Vector3(0, 10, 0));
  ASSERT_TRUE(up);
  EXPECT_LT(up->second, p->second);
  auto bubble = w->getSpeechBubblePosition();
  ASSERT_TRUE(bubble);
  EXPECT_LT(bubble->second, p->second);
  EXPECT_NEAR(bubble->first, p->first, 1e-6);
  // One side of the camera's view and the other.
  auto right = w->getPositionOnScreen(Vector3(10, 0, 0));
  auto left = w->getPositionOnScreen(Vector3(-10, 0, 0));
  ASSERT_TRUE(right && left);
  EXPECT_NE(right->first > p->first, left->first > p->first);
}

TEST_F(OwEntity, ThePlayersBumpHopsLandingsAndEmotesPlayTheirPresets) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  test::copyCheckoutFolder(fs::path(VANTLE_SOURCE_DIR) / "plugins/overworld25/assets/audio",
                           tmp / "engine/plugins/overworld25/assets/audio");
  AudioHandler audio;
  captureStdout([&] {
    audio.open();
    ow.reset();
  });
  OverworldOptions o;
  o.app = app.get();
  o.audio = &audio;
  o.start_clock = false;
  o.start_map = "walkmp";
  o.start_node = gridKey(0, 0);
  captureStdout([&] { ow = Overworld::create(nullptr, o); });
  map = ow->currentMap();
  auto played = [&](const std::string& file) {
    int n = 0;
    for (const auto& s : audio.playing_sounds) n += fs::path(s->sound_file_path).filename() == file;
    return n;
  };
  auto p = ow->player;
  captureStdout([&] { p->travel(SOUTH); });
  EXPECT_EQ(played("bunp.wav"), 1);
  frames(31);
  EXPECT_EQ(played("bunp.wav"), 1);  // once for the whole bump
  auto npc = walker(grid(3, 0), "quiet1");
  captureStdout([&] { npc->travel(SOUTH); });
  EXPECT_EQ(played("bunp.wav"), 1);  // only the player hears its bumps
  captureStdout([&] { npc->hop(); });
  EXPECT_EQ(played("hop.wav"), 1);
  EXPECT_EQ(played("land.wav"), 0);
  frames(20);
  EXPECT_EQ(played("land.wav"), 1);
  captureStdout([&] { npc->emote("<3"); });
  EXPECT_EQ(played("hey.wav"), 1);
  captureStdout([&] { ow.reset(); });
  audio.close();
}

TEST_F(OwEntity, TheCameraSideComesFromTheNodeFrameAndThePreviousOneEarlyInAMove) {
  auto w = walker(grid(3, 2), "side01");
  // Looking along the grid's north from the south.
  w->setCameraSide(Vector3(0, 0, 1));
  EXPECT_EQ(w->camera_looking_at_node_from, SOUTH);
  EXPECT_EQ(w->facing_to_camera, SOUTH);
  w->travel(NORTH);  // into the turned frame, whose south is the grid's east
  for (int k = 1; k <= 10; ++k) captureStdout([&] { w->update(); });
  w->setCameraSide(Vector3(0, 0, 1));
  EXPECT_EQ(w->camera_looking_at_node_from, SOUTH);  // still the frame it left
  for (int k = 11; k <= 30; ++k) captureStdout([&] { w->update(); });
  w->setCameraSide(Vector3(0, 0, 1));
  EXPECT_EQ(w->camera_looking_at_node_from, EAST);
  // Its emote goes along when it is put somewhere else.
  captureStdout([&] { w->emote("!"); });
  auto e = w->getChild("emotes");
  ASSERT_TRUE(e);
  captureStdout([&] { w->moveToNode(gridKey(0, 0)); });
  EXPECT_EQ(e->position.x, 0.0);
  EXPECT_EQ(e->position.z, 0.0);
}
}  // namespace ow_entity_test_file
