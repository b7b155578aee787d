// The overworld without a window: warps, linked maps placed in the world,
// the node graph across maps, triggers and vetoes, map variables, prop
// lights, the settings defaults, the clock's minute and hour scripts, and
// using a node after its map was unloaded.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sandbox.h"
#include "engineassets/audio/audio_handler.h"
#include "support/capture.h"
#include "support/test_paths.h"
#include "unit/audio_support.h"
#include "support/velcm_builder.h"
#include "unit/ow_fixture.h"

namespace ow_world_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
namespace py = pybind11;
using namespace vantle;
using namespace vantle::overworld25;
using vantle::test::captureStdout;

using namespace vantle::test::ow;

// Called without a node, the fixture's start helper lets the world choose where the player lands.
// The scripts report back through save variables, so the checks read what a script saw rather than
// what the C++ side believes.
TEST_F(OwWorld, WarpPlacesThePlayerAndRunsTheMapScripts) {
  auto d = mapData("mapaaa");
  // The player's node is read in onEnter and not in onLoad: entering is the point at which the
  // player stands on the map, while onLoad concerns the map alone.
  d.scripts.scripts = {{"onLoad", "setSaveVar('loaded', map.display_name)"},
                       {"onEnter", "setSaveVar('entered', player.getNodeKey())"}};
  writeMap(d);
  start("mapaaa");
  ASSERT_TRUE(ow->player);
  EXPECT_EQ(ow->player->unique, "player-velbot");
  EXPECT_EQ(ow->player->getNodeKey(), "nodebb");  // the second node in file order
  // The two escaped bytes are the UTF-8 form of an accented e, so this also checks that non-ASCII
  // text survives the way from the map file through Python into the save data.
  EXPECT_EQ(str(save("loaded")), "Sample Meadow \xC3\xA9");
  EXPECT_EQ(str(save("entered")), "nodebb");
  // The map entity spawned at load; the one waiting for the player spawned on entering
  // (its condition returned nothing, which is not a veto).
  auto m = ow->currentMap();
  EXPECT_TRUE(m->getEntity("ent001")->spawned);
  EXPECT_TRUE(m->getEntity("ent002")->spawned);
  EXPECT_EQ(m->getEntity("ent001")->getNodeKey(), "nodeaa");
  // The two lookups treat a miss differently. getEntities searches by display name and gives an
  // empty list, while getEntity wants a unique key and throws. The player stands on the map but is
  // not among its entities, so its key throws too.
  EXPECT_EQ(m->getEntities("Gardener").size(), 1u);
  EXPECT_TRUE(m->getEntities("Nobody").empty());
  EXPECT_THROW(m->getEntity("player-velbot"), std::out_of_range);
  // The sprite data file was read once and kept.
  ASSERT_TRUE(ow->sprite_datafile_cache.count("spr001"));
  EXPECT_EQ(str(ow->sprite_datafile_cache["spr001"].second.at("diffuse")), "spr001_diffuse.png");
}

TEST_F(OwWorld, SpawnConditionFalseKeepsTheEntityAway) {
  auto d = mapData("mapaaa");
  // Index 1 is ent002, the entity that waits for the player. An explicit False is a veto, unlike
  // the condition in the test above, which returns nothing and lets the entity spawn.
  d.sprites.entities[1].spawn_condition = "return False";
  writeMap(d);
  start("mapaaa", std::string("nodecc"));
  EXPECT_EQ(ow->player->getNodeKey(), "nodecc");
  // The vetoed entity stays in the map's table and can still be looked up; just its spawned flag
  // remains false.
  EXPECT_FALSE(ow->currentMap()->getEntity("ent002")->spawned);
}

TEST_F(OwWorld, LinkedMapIsPlacedTurnedAndTheGraphCrossesIntoIt) {
  auto a = mapData("mapaaa");
  // A link holds the other map's id, its offset and its rotation in degrees, with the yaw first.
  // Here mapbbb sits 256 units along x, turned a quarter.
  a.meta.linked_maps = {{"mapbbb", {256, 0, 0}, {90, 0, 0}}};
  writeMap(a);
  auto b = mapData("mapbbb");
  // Both maps come from the same builder and so share node keys. The first node gets a key of its
  // own, and the neighbour entry that named it must follow, or nodebb's south would name nodeaa, a
  // key that mapaaa also has.
  b.navigation.navmeshes[0].nodes[0].key = "else01";
  b.navigation.navmeshes[0].nodes[1].neighbours[SOUTH] = "else01";
  keepEntities(b, 0);
  writeMap(b);
  start("mapaaa");
  ASSERT_EQ(ow->maps.size(), 2u);
  auto mb = ow->getMap("mapbbb");
  ASSERT_TRUE(mb && mb->loaded);
  EXPECT_EQ(ow->current_map, "mapaaa");
  // The player stays on the map it warped to.
  EXPECT_EQ(ow->player->getMap().get(), ow->currentMap().get());
  // A yaw of 90 degrees swaps the map's x and z axes.
  auto e = mb->getNode("else01");
  // Absolute values leave open which way a positive yaw turns; what is fixed is that east now lies
  // along z and north along x. The check on WEST then requires it to be the exact opposite of
  // EAST.
  EXPECT_NEAR(std::abs(e->vectors[EAST].x), 0, 1e-9);
  EXPECT_NEAR(std::abs(e->vectors[EAST].z), 1, 1e-9);
  EXPECT_NEAR(std::abs(e->vectors[NORTH].x), 1, 1e-9);
  EXPECT_NEAR(e->vectors[WEST].z, -e->vectors[EAST].z, 1e-12);
  auto n = mb->getNode("nodebb");  // map-local (8, 0, 24)
  // The quarter turn moves the local z of 24 onto world x and the local x of 8 onto world z, so
  // relative to the link's offset of 256 the node is 24 away in x and 8 away in z.
  EXPECT_NEAR(std::abs(n->position.x - 256), 24, 1e-9);
  EXPECT_NEAR(std::abs(n->position.z), 8, 1e-9);
  // mapaaa's nodecc has "else01" east of it: that node lies on the other map.
  auto c = ow->currentMap()->getNode("nodecc");
  // The neighbour is stored as a key, and the lookup finds it on another loaded map. The pointer
  // comparison below shows that it returns that map's own node and not a copy.
  auto across = c->getNeighbourInDirection(EAST);
  ASSERT_TRUE(across);
  EXPECT_EQ(across.get(), e.get());
  // A direction exists just between direct neighbours: nodeaa is two steps from nodecc, with
  // nodebb between them, so the optional is empty. The node across the map border does count as a
  // neighbour.
  EXPECT_FALSE(c->getDirectionToNode(*ow->currentMap()->getNode("nodeaa")));
  EXPECT_EQ(c->getDirectionToNode(*e), std::optional<int>(EAST));
  EXPECT_EQ(c->text(), "<Node #nodecc : m:mapaaa>");
}

TEST_F(OwWorld, NeighbourOnAMapNotLoadedIsNone) {
  writeMap(mapData("mapaaa"));
  start("mapaaa");
  // The fixture gives nodecc the east neighbour else01, and with mapaaa alone loaded no map holds
  // that key. The result is a null pointer and not an exception, so callers have to test it before
  // use.
  EXPECT_FALSE(ow->currentMap()->getNode("nodecc")->getNeighbourInDirection(EAST));
  EXPECT_FALSE(ow->currentMap()->getNode("nodecc")->getNeighbourInDirection(SOUTH));
}

TEST_F(OwWorld, TriggersRunInOrderEvenAfterAVeto) {
  auto d = mapData("mapaaa");
  // A trigger is a named set of scripts, one per event. The "count" trigger adds one whenever it
  // runs, which makes visible whether the triggers after a veto or an error still ran.
  d.navigation.triggers = {
      {"veto", {{"onLeave", "return False"}, {"onEnter", "return False"}}},
      {"count", {{"onLeave", "setSaveVar('count', getSaveVar('count', 0) + 1)"},
                 {"onEnter", "setSaveVar('count', getSaveVar('count', 0) + 1)"},
                 {"onArrived", "setSaveVar('count', getSaveVar('count', 0) + 1)"}}},
      {"note", {{"onEnter", "map.setMapVar('entered_by', trigger_entity.unique)\nmap.setMapVar('said', text)"}}},
      {"broken", {{"onEnter", "raise RuntimeError('trigger broke')"}}},
  };
  // A node refers to triggers by instance hash. The instance names its trigger under "t" and
  // carries values under "v", which the scripts see as plain variables: "text" here is what the
  // note script stores as 'said'.
  d.navigation.trigger_instances = {{hash('v'), {{"t", "veto"}, {"v", nlohmann::json::object()}}},
                                    {hash('c'), {{"t", "count"}, {"v", nlohmann::json::object()}}},
                                    {hash('n'), {{"t", "note"}, {"v", {{"text", "caf\xC3\xA9"}}}}},
                                    {hash('b'), {{"t", "broken"}, {"v", nlohmann::json::object()}}}};
  // The instance table was replaced whole above, so the list that nodebb brought from the fixture
  // is emptied along with it. The player lands on that node at the start.
  d.navigation.navmeshes[0].nodes[1].triggers.clear();
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  auto m = ow->currentMap();
  auto node = m->getNode("nodeaa");
  // The walker stands on nodecc, away from the node under test. It is passed in as the entity that
  // causes the events, and its unique key is what trigger_entity.unique must give the script.
  auto walker = makeEntity<Entity>(m->getNode("nodecc"), Entity::Options{.unique = "walker", .blocks_node = true});
  walker->spawn();
  struct Case {
    const char* what;
    std::vector<std::string> hashes;
    std::string event;
    std::optional<bool> result;
    int64_t count;
  } cases[] = {
      {"veto then count", {hash('v'), hash('c')}, "onLeave", false, 1},
      {"count alone", {hash('c')}, "onLeave", true, 1},
      {"no triggers", {}, "onLeave", true, 0},
      {"count then veto on enter", {hash('c'), hash('v')}, "onEnter", false, 1},
      {"an error is not a veto", {hash('b'), hash('c')}, "onEnter", true, 1},
      {"arrival has no result", {hash('c')}, "onArrived", std::nullopt, 1},
      {"no script for the event", {hash('n')}, "onLeave", true, 0},
  };
  // The expected result is false as soon as one trigger returned False, true otherwise, and empty
  // for onArrived, which has nothing left to prevent. In "veto then count" the result is false and
  // the count is still 1, so the veto did not end the run.
  for (const auto& c : cases) {
    node->triggers.clear();
    // A hash is entered just under the events its trigger has a script for. The note trigger has
    // onEnter alone, so in the last case the node has no onLeave list at all, which must count as
    // permission.
    for (const auto& h : c.hashes)
      for (const char* ev : {"onLeave", "onEnter", "onArrived"})
        if (d.navigation.triggers[d.navigation.trigger_instances[h]["t"].get<std::string>()].contains(ev))
          node->triggers[ev].push_back(h);
    // The counter lives in the save data and would carry over from one case to the next, so it is
    // set back before the run.
    app->setSaveVar("count", Value(0));
    std::optional<bool> got;
    run([&] { got = node->runTriggers(c.event, walker, NORTH); });
    EXPECT_EQ(got, c.result) << c.what;
    EXPECT_EQ(save("count").asInt(), c.count) << c.what;
  }
  // This goes through onEnter, the call that also looks at blocking entities and entity scripts,
  // to show that it reaches the triggers as well and passes on the instance's values.
  node->triggers = {{"onEnter", {hash('n')}}};
  EXPECT_TRUE(node->onEnter(walker, SOUTH));
  EXPECT_EQ(str(m->getMapVar("entered_by")), "walker");
  EXPECT_EQ(str(m->getMapVar("said")), "caf\xC3\xA9");
}

TEST_F(OwWorld, BlockingEntitiesCannotShareANode) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  auto m = ow->currentMap();
  auto target = m->getNode("nodeaa");
  // Building an entity with a node does not put it in the way; that takes spawn(). The first check
  // below relies on this, since it asks for entry before the stander is spawned.
  auto stander = makeEntity<Entity>(target, Entity::Options{.unique = "stand1", .blocks_node = true});
  auto blocker = makeEntity<Entity>(m->getNode("nodecc"), Entity::Options{.unique = "block1", .blocks_node = true});
  auto ghost = makeEntity<Entity>(m->getNode("nodecc"), Entity::Options{.unique = "ghost1", .blocks_node = false});
  blocker->spawn();
  ghost->spawn();
  // Not spawned yet: it does not block.
  EXPECT_TRUE(target->onEnter(blocker, NORTH));
  stander->spawn();
  // Blocking needs both sides: the stander blocks and so does the newcomer, so entry is refused.
  // The ghost has blocks_node off and may enter the same occupied node.
  EXPECT_FALSE(target->onEnter(blocker, NORTH));
  EXPECT_TRUE(target->onEnter(ghost, NORTH));
  // An entity script's veto counts too, and it sees its node and direction.
  ghost->scripts["onEnterNode"] = "if node.key == 'nodeaa' and direction == 2:\n    return False";
  EXPECT_FALSE(target->onEnter(ghost, NORTH));
  EXPECT_TRUE(target->onEnter(ghost, SOUTH));
}

TEST_F(OwWorld, InteractRunsEntityScriptsThenTriggers) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  // The trigger and the entity script append to one log string, so its final text gives the order
  // in which they ran as well as the fact that both did.
  d.navigation.triggers = {{"sign", {{"onInteract", "setSaveVar('log', getSaveVar('log', '') + 'trigger;')"}}}};
  d.navigation.trigger_instances = {{hash('s'), {{"t", "sign"}, {"v", nlohmann::json::object()}}}};
  d.navigation.navmeshes[0].nodes[0].triggers = {hash('s')};
  d.navigation.navmeshes[0].nodes[1].triggers.clear();
  writeMap(d);
  start("mapaaa");
  auto m = ow->currentMap();
  auto node = m->getNode("nodeaa");
  auto talker = makeEntity<Entity>(
      node, Entity::Options{.unique = "talk01",
                            .scripts = {{"onPlayerInteract",
                                         "setSaveVar('log', getSaveVar('log', '') + 'entity %d %d;' % "
                                         "(direction, direction_from))"}}});
  talker->spawn();
  run([&] { node->onInteract(ow->player, WEST); });
  // Directions count south 0, west 1, north 2, east 3. The player interacts towards the west, so
  // direction is 1 and direction_from, the opposite side, is 3.
  EXPECT_EQ(str(save("log")), "entity 1 3;trigger;");
}

TEST_F(OwWorld, MapVariablesLastWhileTheMapIsLoaded) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  // Reading with a default of 0 makes the first load store 1. The script doubles as the probe for
  // reloading: had the old value survived, the second load would store 2.
  d.scripts.scripts = {{"onLoad", "map.setMapVar('visits', map.getMapVar('visits', 0) + 1)"}};
  writeMap(d);
  start("mapaaa");
  EXPECT_EQ(ow->currentMap()->getMapVar("visits").asInt(), 1);
  // Map variables have no store of their own. They lie together as one map value in the save data,
  // under "map_" followed by the map's id.
  EXPECT_TRUE(save("map_mapaaa").isMap());
  // Without a value the variable is set to true, so it can serve as a flag. Once deleted it reads
  // as none, the same as one that was not set.
  ow->currentMap()->setMapVar("door");
  EXPECT_TRUE(ow->currentMap()->getMapVar("door").asBool());
  ow->currentMap()->deleteMapVar("door");
  EXPECT_TRUE(ow->currentMap()->getMapVar("door").isNone());
  // Reloading forgets them.
  run([&] { ow->warpToMap("mapaaa", "nodeaa", true); });
  // The warp was forced, so onLoad ran a second time. A result of 1 and not 2 means the variables
  // were cleared before that script ran.
  EXPECT_EQ(ow->currentMap()->getMapVar("visits").asInt(), 1);
}

TEST_F(OwWorld, WarpToTheSameMapMovesWithoutReloadingUnlessForced) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  // Holding the first map also keeps its address in use, so the later pointer comparison cannot
  // mistake a new map at a reused address for the old one.
  auto first = ow->currentMap();
  auto then_ran = std::make_shared<int>(0);
  // The third argument forces a reload and the fourth runs once the warp is done. Without force
  // the map object stays and the player just changes nodes, yet the callback must still run.
  run([&] { ow->warpToMap("mapaaa", "nodecc", false, async::fn([then_ran] { ++*then_ran; })); });
  EXPECT_EQ(ow->currentMap().get(), first.get());
  EXPECT_EQ(ow->player->getNodeKey(), "nodecc");
  EXPECT_EQ(*then_ran, 1);
  // The node the player left has to drop it from its own list of entities. A stale entry there
  // would leave the player counted on two nodes at once.
  EXPECT_FALSE(first->getNode("nodebb")->hasEntity(*ow->player));
  run([&] { ow->warpToMap("mapaaa", "nodeaa", true, async::fn([then_ran] { ++*then_ran; })); });
  EXPECT_NE(ow->currentMap().get(), first.get());
  EXPECT_TRUE(first->unloaded);
  EXPECT_EQ(ow->player->getNodeKey(), "nodeaa");
  EXPECT_EQ(*then_ran, 2);
  // The player's place is saved for the next start.
  EXPECT_EQ(str(save("map")), "mapaaa");
  EXPECT_EQ(str(save("node")), "nodeaa");
}

TEST_F(OwWorld, NodeOfAnUnloadedMapIsAnErrorNotADanglingPointer) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  auto other = mapData("mapccc");
  keepEntities(other, 0);
  writeMap(other);
  start("mapaaa");
  // A node can outlive its map: this pointer keeps the node alone alive, and the checks below
  // depend on it not holding the map as well.
  std::shared_ptr<Node> kept = ow->currentMap()->getNode("nodeaa");
  // The weak pointer adds no owner of its own. It can therefore tell, after the test drops its
  // strong reference, whether the world still holds one.
  std::weak_ptr<overworld25::Map> old = ow->currentMap();
  // Something still holding the map (a script's reference, say) sees it
  // unloaded; once that lets go, nothing keeps it.
  std::shared_ptr<overworld25::Map> held = ow->currentMap();
  run([&] { ow->warpToMap("mapccc"); });
  EXPECT_TRUE(held->unloaded);
  // Two states must give the same error: a map that is unloaded but still held by somebody, as
  // here, and one already destroyed, as after the reset below. Callers then need to handle a
  // single exception type.
  EXPECT_THROW(held->getNode("nodeaa"), UnloadedError);
  EXPECT_THROW(kept->getMap(), UnloadedError);
  held.reset();
  EXPECT_TRUE(old.expired()) << "the world still holds the map it left";
  EXPECT_THROW(kept->getMap(), UnloadedError);
  EXPECT_THROW(kept->getNeighbourInDirection(NORTH), UnloadedError);
  // From a script: an error with a message, reported, and the game goes on.
  py::object node_obj = py::cast(kept);
  py::dict ns;
  ns["n"] = node_obj;
  std::string out = run([&] {
    Script s;
    // Reading n.map reaches the same check from Python. The script runner catches the exception
    // and prints a report, which is why the test looks in the captured output and expects no
    // throw.
    s.run(ow.get(), "n.map.getNode('nodebb')", py::none(), {{"n", node_obj}});
  });
  EXPECT_NE(out.find("is no longer loaded"), std::string::npos) << out;
}

TEST_F(OwWorld, WarpToAMissingMapNamesTheFileAndKeepsTheLoadedOnes) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  // A try block takes the place of EXPECT_THROW because the message matters: it has to name the
  // compiled map file that could not be loaded.
  try {
    run([&] { ow->warpToMap("nomap1"); });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("compiled-maps/nomap1.velcm"), std::string::npos) << e.what();
  }
  // A failed warp leaves the world as it was. The current map is still mapaaa and has not been
  // unloaded, so the game can go on after the error.
  EXPECT_EQ(ow->current_map, "mapaaa");
  EXPECT_FALSE(ow->currentMap()->unloaded);
}

TEST_F(OwWorld, PropLightPatterns) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  // Three props in chunk 1's double-sided translucent list, one vertex triangle each.
  d.props.chunks[1].double_transl.assign(3 * 3 * PROP_VALUES_PER_VERTEX, 0.0);
  // The last two numbers of an address are the first vertex and the vertex count. The third prop
  // has 6 and 3, so its vertices are 6 to 8. Two props share the name "lamp" on different nodes,
  // which the cases below use to tell name and node apart.
  d.props.addresses = {{"street lamp", "nodebb", 1, false, true, 0, 3},
                       {"lamp", "nodecc", 1, false, true, 3, 3},
                       {"lamp", "nodebb", 1, false, true, 6, 3}};
  writeMap(d);
  start("mapaaa");
  auto m = ow->currentMap();
  // Reads the light switch straight from the vertex data, at value 10 of a vertex, where 1 is on
  // and 0 is off. Prop 1 covers vertices 3 to 5. If they disagree, the write hit the wrong range,
  // and that is reported separately from the result.
  auto lit = [&](int prop) {
    const auto& l = m->terrain_chunks[1].props.double_transl;
    bool all = true, none = true;
    for (int v = prop * 3; v < prop * 3 + 3; ++v) {
      const float x = l[size_t(v) * PROP_VALUES_PER_VERTEX + 10];
      all = all && x == 1.0f;
      none = none && x == 0.0f;
    }
    EXPECT_TRUE(all || none) << "prop " << prop << " half switched";
    return all;
  };
  struct Case {
    const char* name;
    std::optional<std::string> node;
    std::array<bool, 3> want;
  } cases[] = {
      {"lamp*", std::nullopt, {true, true, true}},       // anywhere in the name
      {"street*lamp*", std::nullopt, {true, false, false}},  // both words, in order
      {"lamp*", std::string("nodecc"), {false, true, false}},
      {"lamp", std::string("nodebb"), {false, false, true}},  // plain name: first of that name on the node
      {"lamp", std::nullopt, {false, true, true}},            // plain name, no node: all of that name
      {"nothing*", std::nullopt, {false, false, false}},
  };
  for (const auto& c : cases) {
    // The cases run on one loaded map, so the lights are switched off by their exact names first;
    // otherwise a prop lit by an earlier case would still be lit here.
    for (const auto& [name, addrs] : m->prop_addresses) m->setPropLight(name, false);
    // The call returns the names of the vertex lists it changed, and an empty result means that
    // nothing matched. Here the name ends in 1 because the three props lie in chunk 1.
    std::vector<std::string> changed =
        c.node ? m->setPropLight(c.name, true, *c.node) : m->setPropLight(c.name, true);
    EXPECT_EQ((std::array<bool, 3>{lit(0), lit(1), lit(2)}), c.want) << c.name;
    EXPECT_EQ(changed.empty(), !(c.want[0] || c.want[1] || c.want[2])) << c.name;
    if (!changed.empty()) EXPECT_EQ(changed[0], "tr_double_1") << c.name;
  }
}

TEST_F(OwWorld, SettingsDefaultsReplaceDefaultAndProjectFilesComeFromSfx) {
  writeMap(mapData("mapaaa"));
  start("mapaaa");
  const auto& sfx = ow->PROJECT_SETTINGS.at("sfx").asMap();
  // The settings are already resolved to full paths at this point: "default" has become the
  // plugin's own sound, while a file named by the project is looked up in its sfx folder.
  EXPECT_EQ(str(sfx.at("collision")), (tmp / "engine/plugins/overworld25/assets/audio/bunp.wav"));
  EXPECT_EQ(str(sfx.at("hop")), (tmp / "engine/user/Projects/Proj/overworld25/sfx/jump.wav"));
  const auto& emotes = ow->PROJECT_SETTINGS.at("emotes").asMap();
  EXPECT_EQ(str(emotes.at("canvas_split")), "[8, 3]");
  const auto& anims = emotes.at("animations").asMap();
  ASSERT_EQ(anims.size(), 12u);
  // The keys inside an animation are integers and not strings, so the lookup has to build an
  // integer key.
  EXPECT_EQ(str(anims.at("?").asMap().at(Key(int64_t(0)))), "[16, 17]");
}

TEST_F(OwWorld, MissingSettingsKeyStopsTheStartWithItsName) {
  writeMap(mapData("mapaaa"));
  std::string text = kSettings;
  // If the fixture's settings text ever lost this line, find would give npos and erase would
  // throw, so the test cannot pass by accident with nothing removed.
  text.erase(text.find("\tland \"default\"\n"), std::string("\tland \"default\"\n").size());
  tmp.write("engine/user/Projects/Proj/overworld25/settings.velson", text);
  try {
    start("mapaaa");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // The message has to give the nested path of the missing key and, in the next check, the
    // settings file, since that is what the project's author needs in order to mend it.
    EXPECT_NE(std::string(e.what()).find("\"sfx\" / \"land\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("settings.velson"), std::string::npos) << e.what();
  }
}

TEST_F(OwWorld, SoundVariableNeedsExactlyOneColon) {
  writeMap(mapData("mapaaa"));
  start("mapaaa");
  // One value has no colon and the other has two. Both are rejected with an exception before any
  // sound is looked for, even though no audio is present.
  for (const char* bad : {"sfxding.wav", "sfx:a:b.wav"})
    EXPECT_THROW(ow->playSoundEffectVar(bad), std::invalid_argument) << bad;
  EXPECT_NO_THROW(ow->playSoundEffectVar("sfx:ding.wav"));  // no audio here: nothing plays
}

TEST_F(OwWorld, MinuteAndHourScriptsRunOnceEachOnTheMainThread) {
  auto d = mapData("mapaaa");
  keepEntities(d, 1);
  d.sprites.entities[0].scripts = {{"onMinute", "setSaveVar('log', getSaveVar('log', '') + 'e-min;')"},
                                   {"onHour", "setSaveVar('log', getSaveVar('log', '') + 'e-hour;')"}};
  // A script run anywhere but on the main thread is refused with a scripting error.
  d.scripts.scripts = {
      {"onMinute", "setSaveVar('log', getSaveVar('log', '') + 'min %d:%d;' % (gametime.hour, gametime.minute))"},
      {"onHour", "setSaveVar('log', getSaveVar('log', '') + 'hour;')"}};
  writeMap(d);
  // The clock starts two minutes before midnight, so a few updates cross an ordinary minute
  // change, 23:59, and then the one at 0:00 that also changes the hour.
  start("mapaaa", std::nullopt, 3, {23, 58, 0});
  std::string out = run([&] {
    for (int i = 0; i < 6; ++i) ow->update();
  });
  EXPECT_EQ(out.find("Scripting error"), std::string::npos) << out;
  // The order is fixed: the map's script runs before its entities' scripts, and on a full hour the
  // hour scripts run before those for the minute. The starting minute, 23:58, raises nothing.
  EXPECT_EQ(str(save("log")), "min 23:59;e-min;hour;e-hour;min 0:0;e-min;");
}

TEST_F(OwWorld, ClockThreadOnlyRaisesEventsForTheMainThread) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  d.scripts.scripts = {{"onMinute", "setSaveVar('minutes', getSaveVar('minutes', 0) + 1)"}};
  writeMap(d);
  start("mapaaa");
  // The time source is replaced by a fixed time, so however often the thread ticks there is a
  // single minute to report. The real time could change minutes during the test and give two
  // events.
  ow->clock.utc_now = [] { return OverworldClock::Time{12, 30, 0}; };
  ow->clock.startThread(0.001);
  // The wait ends at the first event or after ten seconds, so a thread that raises nothing makes
  // the test fail instead of hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<OverworldClock::Time> events;
  while (events.empty() && std::chrono::steady_clock::now() < deadline) {
    events = ow->clock.takeEvents();
    if (events.empty()) std::this_thread::yield();
  }
  ow->clock.stop();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].minute, 30);
  // The thread ran no script; the same minute is never raised twice.
  EXPECT_TRUE(save("minutes").isNone());
  // The thread is stopped by now, so this tick runs alone on the test's own thread. The time is
  // still 12:30, a minute already reported, and the queue must stay empty.
  ow->clock.tickOnce();
  EXPECT_TRUE(ow->clock.takeEvents().empty());
  // Passing the event on by hand stands for the main thread's part: this is the call that runs the
  // scripts, and the count goes from none to 1.
  run([&] { ow->minute(events[0]); });
  EXPECT_EQ(save("minutes").asInt(), 1);
}

TEST_F(OwWorld, NodesAcceptNewAttributesButKeepKeyAndMapReadOnly) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  // The script sets an attribute that Node does not have and reads it through a second getNode
  // call. That works just if both calls lead to the same Python state, so attributes given to a
  // node must outlast the variable they were set through.
  d.scripts.scripts = {{"onLoad",
                        "n = map.getNode('nodeaa')\nn.visited = 3\nn.is_sloped = True\n"
                        "setSaveVar('seen', map.getNode('nodeaa').visited)"},
                       {"onEnter", "node_obj = map.getNode('nodeaa')\nmap.nodes"}};
  writeMap(d);
  start("mapaaa");
  EXPECT_EQ(save("seen").asInt(), 3);
  // is_sloped, unlike visited, is a field of the C++ node, so the script's write must arrive there
  // and not end up as a Python attribute that hides it.
  EXPECT_TRUE(ow->currentMap()->getNode("nodeaa")->is_sloped);
  // Reading a map's private name stops the script with the report.
  EXPECT_NE(last.find("Attribute nodes on Map is private and cannot be read!"), std::string::npos) << last;
  // Through the node's own rules.
  std::string out = run([&] {
    // Four scripts run one after the other and each is refused. A refusal is reported and ends
    // that script alone, so the four messages can be collected from one captured output.
    Script s;
    s.run(ow.get(), "node.key = 'x'", py::none(), {{"node", py::cast(ow->currentMap()->getNode("nodeaa"))}});
    s.run(ow.get(), "camera.mode = 3", py::none(), {});
    s.run(ow.get(), "overworld.update()", py::none(), {});
    // Debug drawing is a tool of the engine's developers, not of map scripts.
    s.run(ow.get(), "overworld.debug_draw.addDot((0, 0, 0))", py::none(), {});
  });
  EXPECT_NE(out.find("Attribute key on Node is private and cannot be written!"), std::string::npos) << out;
  EXPECT_NE(out.find("Camera is not writeable!"), std::string::npos) << out;
  EXPECT_NE(out.find("Attribute update on Overworld is private and cannot be read!"), std::string::npos) << out;
  EXPECT_NE(out.find("Attribute debug_draw on Overworld is not callable!"), std::string::npos) << out;
}

TEST_F(OwWorld, PythonPluginsReachTheOverworldMapsAndNodes) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  py::dict ns;
  // Plugin code receives the world itself, and reads its maps and current_map directly. Map
  // scripts work under the access rules tested above; o.getPrivatised produces such a restricted
  // form of an object.
  ns["ow"] = py::cast(ow);
  run([&] {
    py::exec(R"(
import vantle.overworld25 as o
m = ow.maps['mapaaa']
m.setMapVar('x', 5)
got = [m.getMapVar('x'), m.getNode('nodeaa').getNeighbourInDirection(o.NORTH).key, str(m.getNode('nodecc')),
       ow.current_map, ow.player.getNodeKey(), o.DIRECTION_OPPOSITES[o.EAST]]
done = []
ow.warpToMap('mapaaa', 'nodeaa', then=lambda: done.append(1))
got += [ow.player.getNodeKey(), len(done), str(o.getPrivatised(m))]
)",
             ns);
  });
  // The first list is built before the warp, so it shows the player on nodebb, and the entries
  // added afterwards show nodeaa. The 1 before it is WEST, the opposite of EAST, and the later 1
  // is the length of done: the callback ran once.
  EXPECT_EQ(py::str(ns["got"]).cast<std::string>(),
            "[5, 'nodebb', '<Node #nodecc : m:mapaaa>', 'mapaaa', 'nodebb', 1, 'nodeaa', 1, 'Privatised Map']");
}

TEST_F(OwWorld, WalkingOntoALinkedMapStreamsItsLinksAndUnloadsTheOnesNoLongerLinked) {
  // aaa links bbb and xxx; bbb links aaa and ccc.
  auto a = mapData("mapaaa");
  a.meta.linked_maps = {{"mapbbb", {64, 0, 0}, {0, 0, 0}}, {"mapxxx", {-64, 0, 0}, {0, 0, 0}}};
  keepEntities(a, 0);
  // With no scripts on mapaaa, the 'entered' variable can come just from the maps made below, so
  // its value tells which of them ran onEnter.
  a.scripts.scripts.clear();
  writeMap(a);
  for (const char* id : {"mapbbb", "mapccc", "mapxxx"}) {
    auto d = mapData(id);
    keepEntities(d, 0);
    // The last three letters of the map id replace the first three of the key: for mapbbb,
    // "nodeaa" becomes "bbbeaa". Keys are looked up across the loaded maps, so they must differ
    // between maps.
    for (auto& n : d.navigation.navmeshes[0].nodes) n.key = std::string(id).substr(3) + n.key.substr(3);
    // The neighbour entries still name the old keys, which now belong to mapaaa's nodes alone.
    // Left in place they would tie these maps to the wrong nodes. The prop addresses are dropped
    // below because they name nodes too.
    for (auto& n : d.navigation.navmeshes[0].nodes)
      for (auto& nb : n.neighbours) nb.reset();
    d.navigation.navmeshes[0].nodes[0].triggers.clear();
    d.navigation.navmeshes[0].nodes[1].triggers.clear();
    d.props.addresses.clear();
    d.scripts.scripts = {{"onEnter", std::string("setSaveVar('entered', '") + id + "')"}};
    // The link back carries the opposite offset of the link from mapaaa, -64 against 64, so both
    // maps agree on where the other one lies.
    if (std::string(id) == "mapbbb") d.meta.linked_maps = {{"mapaaa", {-64, 0, 0}, {0, 0, 0}}, {"mapccc", {64, 0, 0}, {0, 0, 0}}};
    writeMap(d);
  }
  start("mapaaa");
  auto order = [&] {
    std::string s;
    for (const auto& [k, m] : ow->maps) s += k + " ";
    return s;
  };
  EXPECT_EQ(order(), "mapaaa mapbbb mapxxx ");
  auto b = ow->getMap("mapbbb");
  // No warp is involved. Putting the player on a node of another map is enough to make that map
  // current, run its onEnter and bring the loaded maps in line with its links.
  run([&] { ow->player->setNode(b->getNode("bbbeaa")); });
  EXPECT_EQ(ow->current_map, "mapbbb");
  EXPECT_EQ(str(save("entered")), "mapbbb");
  // xxx is no longer linked; aaa, the map walked off, stays; ccc streams in.
  EXPECT_EQ(order(), "mapaaa mapbbb mapccc ");
  auto c = ow->getMap("mapccc");
  // The new map arrives over several updates. The loop is bounded, so a map that does not finish
  // streaming fails the checks below and does not hang the test.
  run([&] {
    for (int i = 0; i < 20 && c->streaming; ++i) ow->update();
  });
  EXPECT_TRUE(c->loaded);
  EXPECT_FALSE(c->streaming);
  // Placed relative to the map it is linked from.
  EXPECT_NEAR(c->position[0], b->position[0] + 64, 1e-9);
}

TEST_F(OwWorld, PositionedSoundsFadeWithDistanceAndPanToTheirSide) {
  // The dummy driver lets SDL play without a sound device. The final 0 leaves the variable alone
  // if the environment has already set it.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  std::vector<int16_t> frames(4410, 1000);
  fs::create_directories(tmp / "engine/user/Projects/Proj/overworld25/sfx");
  test::writeWav(tmp / "engine/user/Projects/Proj/overworld25/sfx/ding.wav", frames);
  test::writeWav(tmp / "engine/user/Projects/Proj/overworld25/sfx/jump.wav", frames);
  // The presets that fall back to the plugin's defaults need real files in the temporary engine
  // folder, so the plugin's sounds are copied there before the world is created.
  test::copyCheckoutFolder(fs::path(VANTLE_SOURCE_DIR) / "plugins/overworld25/assets/audio",
                           tmp / "engine/plugins/overworld25/assets/audio");
  AudioHandler audio;
  run([&] { audio.open(); });
  // The world is created directly because it must be given an audio handler. The clock is left off
  // so that the passing of real time cannot run scripts during the test.
  OverworldOptions o;
  o.app = app.get();
  o.audio = &audio;
  o.start_clock = false;
  o.start_map = "mapaaa";
  run([&] { ow = Overworld::create(nullptr, o); });
  ow->camera->setPosition({0, 0, 0});
  // The camera is at the origin, so volume is 1 minus distance over 256: 64 gives 0.75 and 128
  // gives 0.5. At 256 nothing would be left, and from there on the sound is not started and the
  // call returns null.
  struct Case {
    Vector3 at;
    double volume;  // negative: not played
  } cases[] = {{{0, 0, -128}, 0.5}, {{0, 0, -64}, 0.75}, {{0, 0, -256}, -1}, {{300, 0, 0}, -1}, {{0, 0, 0}, 1.0}};
  for (const auto& c : cases) {
    std::shared_ptr<PlayingSound> s;
    run([&] { s = ow->playSoundEffectVar("sfx:ding.wav", {.position = c.at}); });
    if (c.volume < 0) {
      EXPECT_FALSE(s) << c.at.x << " " << c.at.z;
      continue;
    }
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->volume, c.volume, 1e-9);
  }
  // Pan follows the camera's right side.
  std::shared_ptr<PlayingSound> right, left;
  run([&] {
    right = ow->playSoundEffectVar("sfx:ding.wav", {.position = Vector3(100, 0, 0)});
    left = ow->playSoundEffectVar("sfx:ding.wav", {.position = Vector3(-100, 0, 0)});
  });
  ASSERT_TRUE(right && left);
  // Two sounds at mirrored places must pan by equal amounts to opposite sides, fully so when they
  // lie straight to the side. The test leaves the sign open.
  EXPECT_NEAR(right->pan, -left->pan, 1e-9);
  EXPECT_NEAR(std::abs(right->pan), 1.0, 1e-9);
  // Presets: "hop" names the project's file, "alert" the plugin's default.
  std::shared_ptr<PlayingSound> hop, alert;
  run([&] {
    hop = ow->playSoundEffectPreset("hop");
    alert = ow->playSoundEffectPreset("alert");
  });
  ASSERT_TRUE(hop && alert);
  EXPECT_EQ(hop->sound_file_path, tmp / "engine/user/Projects/Proj/overworld25/sfx/jump.wav");
  EXPECT_EQ(alert->sound_file_path, tmp / "engine/plugins/overworld25/assets/audio/hey.wav");
  EXPECT_THROW(ow->playSoundEffectPreset("nope"), std::out_of_range);
  // The world was given a pointer to the handler, a local of this test, while ow belongs to the
  // fixture and lives longer. It is therefore released before the handler is closed and goes out
  // of scope.
  run([&] { ow.reset(); });
  audio.close();
}

TEST_F(OwWorld, AMusicDescriptionThatDoesNotParseNamesItsFile) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  // Three different failures must name the file: text that breaks off inside the track list, text
  // that is complete but has no tracks, and, with "absent", a file that does not exist.
  tmp.write("engine/user/Projects/Proj/overworld25/music/broken.mus", "id \"broken\"\ntracks[\n\t{\n");
  tmp.write("engine/user/Projects/Proj/overworld25/music/notracks.mus", "id \"notracks\"\n");
  for (const char* var : {"broken", "notracks", "absent"}) {
    try {
      run([&] { ow->playMusicVar(var); });
      // ADD_FAILURE records the failure and carries on, so the remaining names are still tried;
      // FAIL would leave the test at the first one.
      ADD_FAILURE() << var << ": no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(var) + ".mus"), std::string::npos) << e.what();
    }
  }
}

TEST_F(OwWorld, FixedStartNodeAndTheGuitarPlayerOnTheirMaps) {
  auto d = mapData("clfnlt");
  keepEntities(d, 0);
  auto& nodes = d.navigation.navmeshes[0].nodes;
  // The map id and these two keys are what the code under test looks for. The start node is put at
  // index 2, because a map without a fixed one starts the player on index 1 and the two could not
  // be told apart.
  nodes[0].key = "fxkzbv";
  nodes[2].key = "5rtyp0";
  for (auto& n : nodes)
    for (auto& nb : n.neighbours) nb.reset();
  d.props.addresses.clear();
  writeMap(d);
  start("clfnlt");
  EXPECT_EQ(ow->player->getNodeKey(), "5rtyp0");
  auto m = ow->currentMap();
  // This has to be an ASSERT: the lookup with [] below would otherwise insert an empty entry and
  // the test would go on with a null pointer.
  ASSERT_TRUE(m->builtin_characters.count("tamberlow"));
  auto t = m->builtin_characters["tamberlow"];
  EXPECT_EQ(t->getNodeKey(), "fxkzbv");
  EXPECT_TRUE(t->spawned);
  EXPECT_TRUE(t->blocks_node);
  EXPECT_EQ(py::str(t->sprite_options["start_animation"]).cast<std::string>(), "guitar");
  // Built-in characters are not map entities.
  EXPECT_THROW(m->getEntity("tamberlow"), std::out_of_range);
  // The player's sprite options: the velbot sheet, 4 by 5 frames of 32 pixels.
  EXPECT_EQ(py::str(ow->player->sprite_options["canvas_split"]).cast<std::string>(), "(4, 5)");
  EXPECT_EQ(py::str(ow->player->sprite_options["animations"]["walk"]["travel_lock"]).cast<std::string>(), "2");
  EXPECT_DOUBLE_EQ(ow->player->travel_time, 0.5);
}

TEST_F(OwWorld, MapEntitiesUpdateEveryFrameAndWalk) {
  writeMap(mapData("mapaaa"));
  // The player is placed on nodecc to keep it off nodebb, where the gardener's walk from nodeaa
  // ends.
  start("mapaaa", std::string("nodecc"));
  auto m = ow->currentMap();
  auto gardener = m->getEntity("ent001");
  ASSERT_TRUE(gardener->spawned);
  // Being static does not exempt an entity from updates: this one still takes a path and walks it.
  EXPECT_TRUE(gardener->is_static);
  ASSERT_TRUE(gardener->setPath({PathStep{.direction = NORTH}}, {}));
  run([&] {
    for (int i = 0; i < 31; ++i) ow->update();
  });
  EXPECT_EQ(gardener->getNodeKey(), "nodebb");
  EXPECT_FALSE(gardener->is_travelling);
  // An exact comparison on purpose. On arrival the position must equal the node's z of 24, with no
  // rounding left over from the frames in between.
  EXPECT_EQ(gardener->position.z, 24.0);
}

TEST_F(OwWorld, TheWalkingGuitarPlayerTurnsAndStepsEverySecond) {
  auto d = mapData("oitmhz");
  keepEntities(d, 0);
  auto& nodes = d.navigation.navmeshes[0].nodes;
  // The walker stands on the middle node: the player south of it, another node west.
  nodes[1].key = "8r73xr";
  nodes[0].neighbours[NORTH] = std::string("8r73xr");
  nodes[2].neighbours[EAST] = std::string("8r73xr");
  // The entries are in the order south, west, north, east. The empty north makes the walker bump
  // in place later on, and west is the way it can go at once. Its neighbours were pointed back at
  // the new key above, so the return step east works.
  nodes[1].neighbours = {std::string("nodeaa"), std::string("nodecc"), std::nullopt, std::nullopt};
  nodes[2].neighbours[WEST].reset();
  nodes[1].triggers.clear();
  d.props.addresses.clear();
  writeMap(d);
  start("oitmhz", std::string("nodeaa"));
  auto m = ow->currentMap();
  ASSERT_TRUE(m->builtin_characters.count("tamberlow"));
  auto t = m->builtin_characters["tamberlow"];
  // The first call turned it from south to west and sent it that way.
  EXPECT_EQ(t->facing_on_node, WEST);
  // The step has barely begun, yet the walker already belongs to its destination: the node changes
  // when travel starts, and is_travelling says that the movement is still under way.
  EXPECT_EQ(t->getNodeKey(), "nodecc");
  EXPECT_TRUE(t->is_travelling);
  run([&] {
    // Sixty updates make about a second, so 62 pass one turn without reaching the next.
    for (int i = 0; i < 62; ++i) ow->update();
  });
  // A second later it turned north (no neighbour there: a bump in place)...
  EXPECT_EQ(t->getNodeKey(), "nodecc");
  EXPECT_EQ(t->facing_on_node, NORTH);
  run([&] {
    for (int i = 0; i < 62; ++i) ow->update();
  });
  // ... and a second after that east, back where it started.
  EXPECT_EQ(t->facing_on_node, EAST);
  EXPECT_EQ(t->getNodeKey(), "8r73xr");
}

// mapbbb as the map east of mapaaa's nodecc: its nodes renamed "bbbe..." and
// cut off from one another, its first node leading back west to nodecc.
void linkBackToMapA(CompiledMapData& b) {
  // The last two letters are kept, so "nodeaa" becomes "bbbeaa". The neighbour entries still hold
  // the old keys and are cleared next, before the one link back to mapaaa is set.
  for (auto& n : b.navigation.navmeshes[0].nodes) n.key = "bbbe" + n.key.substr(4);
  for (auto& n : b.navigation.navmeshes[0].nodes)
    for (auto& nb : n.neighbours) nb.reset();
  b.navigation.navmeshes[0].nodes[0].neighbours[WEST] = std::string("nodecc");
  b.navigation.navmeshes[0].nodes[1].triggers.clear();
  b.props.addresses.clear();
  b.meta.linked_maps = {{"mapaaa", {-64, 0, 0}, {0, 0, 0}}};
}

TEST_F(OwWorld, ThePlayerWalksOntoALinkedMapWhichBecomesTheCurrentOneAndIsSaved) {
  auto a = mapData("mapaaa");
  a.meta.linked_maps = {{"mapbbb", {64, 0, 0}, {0, 0, 0}}};
  keepEntities(a, 0);
  a.scripts.scripts.clear();
  // The two maps need a pair of entries to be walkable both ways: nodecc leads east to bbbeaa
  // here, and linkBackToMapA sets bbbeaa's west to nodecc.
  a.navigation.navmeshes[0].nodes[2].neighbours[EAST] = std::string("bbbeaa");
  writeMap(a);
  auto b = mapData("mapbbb");
  keepEntities(b, 0);
  linkBackToMapA(b);
  b.scripts.scripts = {{"onEnter", "setSaveVar('entered', 'mapbbb')"}};
  writeMap(b);
  start("mapaaa", std::string("nodecc"));
  auto p = ow->player;
  ASSERT_TRUE(p->travel(EAST));
  // The map changes as the step starts: the destination is taken at once.
  EXPECT_EQ(ow->current_map, "mapbbb");
  EXPECT_EQ(str(save("entered")), "mapbbb");
  run([&] {
    // Thirty updates are the player's travel time of half a second, just enough to finish the step
    // begun above.
    for (int i = 0; i < 30; ++i) ow->update();
  });
  EXPECT_FALSE(p->is_travelling);
  EXPECT_EQ(p->getNodeKey(), "bbbeaa");
  EXPECT_EQ(str(save("map")), "mapbbb");
  EXPECT_EQ(str(save("node")), "bbbeaa");
  // The position is in world coordinates: the map's offset of 64 plus the node's own x of 8.
  EXPECT_NEAR(p->position.x, 64 + 8, 1e-9);
  // And back: the map walked off stayed loaded, so the way back is there.
  ASSERT_TRUE(p->travel(WEST));
  EXPECT_EQ(ow->current_map, "mapaaa");
}

TEST_F(OwWorld, EntityScriptsRunOnSpawnDespawnAndOnChangingMaps) {
  // The scripts share this opening and each adds its own text and the closing bracket. One growing
  // string then records which events fired, in which order and with what values.
  const std::string log = "setSaveVar('log', getSaveVar('log', '') + ";
  auto a = mapData("mapaaa");
  a.meta.display_name = "A";
  a.meta.linked_maps = {{"mapbbb", {64, 0, 0}, {0, 0, 0}}};
  keepEntities(a, 1);
  auto& rec = a.sprites.entities[0];
  // The entity is moved to nodecc, the node at the border, so that its first step east already
  // leads onto the other map.
  rec.node_key = "nodecc";
  rec.scripts = {{"onSpawn", log + "'spawn:' + str(self.spawned) + '@' + node.key + ';')"},
                 {"onDespawn", log + "'despawn:' + str(self.spawned) + ';')"},
                 {"onChangeMap", log + "'change:' + old_map.display_name + '>' + map.display_name + ';')"}};
  a.scripts.scripts.clear();
  a.navigation.navmeshes[0].nodes[2].neighbours[EAST] = std::string("bbbeaa");
  writeMap(a);
  auto b = mapData("mapbbb");
  b.meta.display_name = "B";
  keepEntities(b, 0);
  linkBackToMapA(b);
  b.scripts.scripts.clear();
  writeMap(b);
  start("mapaaa", std::string("nodeaa"));
  auto log_text = [&] { return save("log").isNone() ? std::string() : str(save("log")); };
  // Spawned with its map, on its node, and already counted as spawned.
  EXPECT_EQ(log_text(), "spawn:True@nodecc;");
  auto e = ow->currentMap()->getEntity("ent001");
  auto steps = [&](int n) {
    run([&] {
      for (int i = 0; i < n; ++i) ow->update();
    });
  };
  // Onto the other map: the event fires as the step starts, with both maps.
  ASSERT_TRUE(e->travel(EAST));
  EXPECT_EQ(log_text(), "spawn:True@nodecc;change:A>B;");
  // One update more than a step takes, so the entity has arrived before it is sent on.
  steps(31);
  ASSERT_EQ(e->getNodeKey(), "bbbeaa");
  ASSERT_TRUE(e->travel(WEST));
  steps(31);
  // A step within one map, and a move to the same map, raise nothing.
  ASSERT_TRUE(e->travel(WEST));
  steps(31);
  ASSERT_EQ(e->getNodeKey(), "nodebb");
  // moveToNode puts the entity back on nodecc, on the map it is already on. The log must stay as
  // it was after the return from mapbbb.
  run([&] { e->moveToNode("nodecc"); });
  EXPECT_EQ(log_text(), "spawn:True@nodecc;change:A>B;change:B>A;");
  // Despawning: the script still sees it spawned; then it is off its node.
  auto cc = ow->currentMap()->getNode("nodecc");
  run([&] { e->despawn(); });
  // The script runs before the flag is cleared, hence True. After the call the flag is false and
  // the node no longer lists the entity.
  EXPECT_EQ(log_text(), "spawn:True@nodecc;change:A>B;change:B>A;despawn:True;");
  EXPECT_FALSE(e->spawned);
  EXPECT_FALSE(cc->hasEntity(*e));
  // Not spawned, it runs no scripts; spawned again, it is back on its node.
  run([&] { e->setNode(ow->getMap("mapbbb")->getNode("bbbeaa")); });
  run([&] { e->setNode(cc); });
  EXPECT_EQ(log_text(), "spawn:True@nodecc;change:A>B;change:B>A;despawn:True;");
  run([&] { e->spawn(); });
  EXPECT_EQ(log_text(), "spawn:True@nodecc;change:A>B;change:B>A;despawn:True;spawn:True@nodecc;");
  EXPECT_TRUE(cc->hasEntity(*e));
}

TEST_F(OwWorld, ScriptsTimeThingsWithTheOverworldsOwnAsyncItems) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  const std::string out = run([&] {
    py::gil_scoped_acquire gil;
    Script s;
    // Four ways to defer work from a script: a wait with a callback, a tween that hands over a
    // value as it runs, an action put in the queue, and a late call used as a wait's callback. The
    // script returns at once, and the results appear with the updates below.
    s.run(ow.get(),
          "wait(0.1, then=lambda: setSaveVar('waited', 1)).start()\n"
          "linearTween(lambda v: setSaveVar('tweened', v), 0.0, 10.0, 0.1).start()\n"
          "action(setSaveVar, 'acted', 1).enqueue()\n"
          "late = lateCall(setSaveVar, 'late', 1)\n"
          "wait(0.05, then=late).start()\n",
          py::none(), {});
  });
  // Searching for "rror" matches the word with a capital or a small first letter.
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  run([&] {
    // Ten updates are about a sixth of a second, longer than the longest item at 0.1 seconds.
    for (int i = 0; i < 10; ++i) ow->update();
  });
  EXPECT_EQ(str(save("waited")), "1");
  EXPECT_EQ(str(save("acted")), "1");
  EXPECT_EQ(str(save("late")), "1");
  ASSERT_TRUE(save("tweened").isNumber());
  EXPECT_GT(save("tweened").asNumber(), 8.0);
}

TEST_F(OwWorld, AMapKeepsOnlyItsSoundsStillPlaying) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  fs::create_directories(tmp / "engine/user/Projects/Proj/overworld25/sfx");
  test::writeWav(tmp / "engine/user/Projects/Proj/overworld25/sfx/ding.wav", std::vector<int16_t>(4410, 1000));
  test::writeWav(tmp / "engine/user/Projects/Proj/overworld25/sfx/jump.wav", std::vector<int16_t>(4410, 1000));
  test::copyCheckoutFolder(fs::path(VANTLE_SOURCE_DIR) / "plugins/overworld25/assets/audio",
                           tmp / "engine/plugins/overworld25/assets/audio");
  AudioHandler audio;
  run([&] { audio.open(); });
  OverworldOptions o;
  o.app = app.get();
  o.audio = &audio;
  o.start_clock = false;
  o.start_map = "mapaaa";
  run([&] { ow = Overworld::create(nullptr, o); });
  auto m = ow->currentMap();
  // A hundred sounds, each over before the next: the map holds one at a time.
  for (int i = 0; i < 100; ++i) {
    std::shared_ptr<PlayingSound> s;
    run([&] { s = m->playSoundEffectVar("sfx:ding.wav"); });
    ASSERT_TRUE(s);
    // The sound is stopped by hand, so the test need not wait for it to play out, and the audio
    // update lets the handler deal with the finished sound before the next one starts.
    s->stop();
    audio.update();
  }
  EXPECT_LE(m->playing_sound_effects.size(), 1u);
  // One still playing is kept, so a warp stops it.
  std::shared_ptr<PlayingSound> last;
  // A looping sound does not end by itself, so it is certain to be playing when the next one
  // starts. That second call is the moment at which the map drops finished sounds, and it must
  // spare this one.
  run([&] { last = m->playSoundEffectVar("sfx:ding.wav", {.loop = true}); });
  run([&] { m->playSoundEffectVar("sfx:ding.wav"); });
  EXPECT_NE(std::find(m->playing_sound_effects.begin(), m->playing_sound_effects.end(), last),
            m->playing_sound_effects.end());
  std::string out = run([&] { m->stopAllSounds(); });
  EXPECT_TRUE(last->stopped) << out;
  audio.close();
}
}  // namespace ow_world_test_file
