// What map scripts and Python plugins reach of the overworld: preset sounds
// with every option, music by variable found and stopped, the built-in
// characters of linked maps, a warp to a node the map lacks, the hint about
// a camera left FREE at the origin, Scriptable classes, a node's entity
// records, entities and sprites made by a plugin and moved by hand, the
// animation table, the player controller, the lighting helpers.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <filesystem>

#include "engineassets/audio/audio_handler.h"
#include "unit/audio_support.h"
#include "support/test_paths.h"
#include "unit/ow_fixture.h"

namespace ow_script_reach_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle::test::ow;

namespace {

// Adds two ways into a running world: plugin() runs Python with the plain overworld object,
// mapScript() sends text through the sandbox. Tests with sound use startWithAudio(), the others
// the inherited start(). Map and sound files are written before either of these.
class OwScriptReach : public OwWorld {
 protected:
  // Runs Python with `ow` (the overworld) and `vantle.overworld25` as `owm`,
  // the way a Python plugin holds them.
  py::dict plugin(const std::string& code) {
    // The dict serves as the code's global names and is returned, so a test reads results from it
    // by variable name. What was printed goes to last, which each call replaces.
    py::dict scope;
    scope["ow"] = ow->pyObject();
    scope["owm"] = py::module_::import("vantle.overworld25");
    last = run([&] { py::exec(code, scope); });
    return scope;
  }
  // A map script run by the sandbox with the map's names.
  std::string mapScript(const std::string& text) {
    // Unlike plugin(), this gives the output back and leaves last alone. A script error is printed
    // by the sandbox and not thrown, so the tests search the returned text for "Scripting error".
    return run([&] {
      py::dict scope;
      scope["ow"] = ow->pyObject();
      scope["text"] = text;
      py::exec(R"PY(
import vantle.overworld25 as owm
m = ow.getMap(ow.current_map)
owm.Script().run(ow, text, None, map=m, playSound=m.playSoundEffectVar)
)PY",
               scope);
    });
  }
  void startWithAudio(const std::string& map) {
    // Set before the audio is opened, as SDL picks its driver then; the dummy driver needs no
    // sound device. The last argument 0 keeps a driver that is already set in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    fs::create_directories(tmp / "engine/user/Projects/Proj/overworld25/sfx");
    test::writeWav(tmp / "engine/user/Projects/Proj/overworld25/sfx/jump.wav", std::vector<int16_t>(4410, 1000));
    // The plugin's own sounds are copied into the temporary engine folder before the overworld is
    // created.
    test::copyCheckoutFolder(fs::path(VANTLE_SOURCE_DIR) / "plugins/overworld25/assets/audio",
                             tmp / "engine/plugins/overworld25/assets/audio");
    // Opened first, because the overworld receives a pointer to the handler in its options.
    run([&] { audio.open(); });
    OverworldOptions o;
    o.app = app.get();
    o.audio = &audio;
    o.start_clock = false;
    o.start_map = map;
    run([&] { ow = Overworld::create(nullptr, o); });
  }
  void TearDown() override {
    // The overworld goes first, as it was given a pointer to the audio handler. It is a member of
    // the base class, so without this reset it would outlive the handler, which is destroyed with
    // the derived part. The check covers a test that stopped before a world was made.
    if (ow) run([&] { ow.reset(); });
    audio.close();
    OwWorld::TearDown();
  }
  // clfnlt, whose guitar player stands on fxkzbv, and oitmhz, whose walker
  // starts on 8r73xr.
  CompiledMapData guitarMap(const std::string& id, const std::string& key) {
    // Builds a map whose first node carries the key where the built-in character stands. All links
    // between the nodes are cut, so the character can't walk off, and the map's addresses and
    // scripts are emptied. The data must have at least one navmesh with one node.
    auto d = mapData(id);
    keepEntities(d, 0);
    auto& nodes = d.navigation.navmeshes[0].nodes;
    nodes[0].key = key;
    for (auto& n : nodes)
      for (auto& nb : n.neighbours) nb.reset();
    d.props.addresses.clear();
    d.scripts.scripts.clear();
    return d;
  }
  AudioHandler audio;
};

TEST_F(OwScriptReach, PresetSoundsTakeSpeedEndCallbackAndPosition) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  startWithAudio("mapaaa");
  // With the camera at the origin, the sound positions below are also distances: at 128 the alert
  // has volume 0.5, at 300 no sound is made and the call returns None.
  ow->camera->setPosition({0, 0, 0});
  auto scope = plugin(R"PY(
ends = []
hop = ow.playSoundEffectPreset("hop", speed=2.0, end_callback=lambda: ends.append("hop"))
alert = ow.playSoundPreset("alert", position=[0, 0, -128], end_callback=lambda: ends.append("alert"))
far = ow.playSoundPreset("alert", position=[0, 0, -300])
got = (hop.speed, alert.volume, far)
hop.stop()
alert.stop()
)PY");
  EXPECT_EQ(py::str(scope["got"]).cast<std::string>(), "(2.0, 0.5, None)");
  // By the time both stop() calls are done, both end callbacks have run, in the order in which the
  // sounds were stopped.
  EXPECT_EQ(py::str(scope["ends"]).cast<std::string>(), "['hop', 'alert']");
  // From a map script, through the sandbox's overworld.
  std::string out = mapScript(
      "done = []\n"
      "s = overworld.playSoundPreset('hop', end_callback=lambda: setTempVar('ended', True))\n"
      "s.stop()\n");
  EXPECT_EQ(out.find("Scripting error"), std::string::npos) << out;
  // The variable is set only by the callback, so it proves that a lambda from a sandboxed script
  // was called. The type is checked first, before the value is read as a bool.
  EXPECT_TRUE(app->getTempVar("ended").isBool() && app->getTempVar("ended").asBool()) << out;
}

TEST_F(OwScriptReach, MusicByVariableIsFoundAndStopped) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  fs::create_directories(tmp / "engine/user/Projects/Proj/overworld25/music");
  // The file name is made of the music's id and the track's unique, "town" and "main", with the
  // file type as its ending, to match the .mus text written next.
  test::writeWav(tmp / "engine/user/Projects/Proj/overworld25/music/town-main.wav", std::vector<int16_t>(44100, 500));
  tmp.write("engine/user/Projects/Proj/overworld25/music/town.mus",
            "id \"town\"\ntracks[\n\t{\n\t\tname \"main\"\n\t\tunique \"main\"\n\t\tfile_type \"wav\"\n\t\tvolume 1.0\n\t}\n]\n"
            "sections[\n]\n");
  startWithAudio("mapaaa");
  // "is" asks for identity: looking the music up by its variable must give the same object that
  // playMusicVar returned.
  std::string out = mapScript(
      "m = playMusicVar('town', volume=0.5)\n"
      "setTempVar('same', getPlayingSound('town') is m)\n"
      "setTempVar('volume', m.volume)\n");
  EXPECT_EQ(out.find("Scripting error"), std::string::npos) << out;
  EXPECT_NE(out.find("playMusicVar town"), std::string::npos) << out;
  EXPECT_TRUE(app->getTempVar("same").asBool()) << out;
  EXPECT_EQ(app->getTempVar("volume").asNumber(), 0.5);
  // Once stopped, the music is no longer found under its variable, so the lookup gives None.
  // Stopping None is accepted without an error.
  auto scope = plugin(R"PY(
m = ow.getPlayingSoundVar("town")
ow.stopPlayingSound(m)
ow.stopPlayingSound(None)
after = (m.stopped, ow.getPlayingSoundVar("town"))
)PY");
  EXPECT_EQ(py::str(scope["after"]).cast<std::string>(), "(True, None)");
  EXPECT_NE(last.find("stopPlayingSound"), std::string::npos) << last;
}

TEST_F(OwScriptReach, LinkedMapsHaveTheirBuiltInCharacters) {
  auto a = mapData("mapaaa");
  keepEntities(a, 0);
  // Both maps are linked to the start map, one on each side along x, so they are in ow.maps
  // although the player never enters them.
  a.meta.linked_maps = {{"clfnlt", {200, 0, 0}, {0, 0, 0}}, {"oitmhz", {-200, 0, 0}, {0, 0, 0}}};
  writeMap(a);
  writeMap(guitarMap("clfnlt", "fxkzbv"));
  writeMap(guitarMap("oitmhz", "8r73xr"));
  start("mapaaa");
  ASSERT_EQ(ow->current_map, "mapaaa");
  // Reads the characters as attributes of their maps. The start map has none of that name, so the
  // same attribute raises an AttributeError there, and its text is kept for the check below.
  auto scope = plugin(R"PY(
g = ow.maps["clfnlt"].tamberlow
w = ow.maps["oitmhz"].tamberlow
got = (g.getNodeKey(), g.spawned, g.current_animation, w.getNodeKey(), w.spawned, w.facing_on_node,
       ow.player.getNodeKey())
try:
    ow.maps["mapaaa"].tamberlow
    missing = "no error"
except AttributeError as e:
    missing = str(e)
)PY");
  // The walker turned from south to west at once (its node has no way west).
  EXPECT_EQ(py::str(scope["got"]).cast<std::string>(), "('fxkzbv', True, 'guitar', '8r73xr', True, 1, 'nodebb')");
  EXPECT_EQ(scope["missing"].cast<std::string>(), "map mapaaa has no attribute tamberlow");
}

TEST_F(OwScriptReach, AWarpToANodeTheMapLacksSaysSo) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  // The start node is neither the missing node nor the fallback, so finding the player on nodebb
  // afterwards shows that the warp really moved it.
  start("mapaaa", std::string("nodecc"));
  std::string out = mapScript("warp('mapaaa', 'nodezz')");
  EXPECT_NE(out.find("map mapaaa has no node \"nodezz\"; the player is put on its node nodebb instead"),
            std::string::npos)
      << out;
  EXPECT_EQ(ow->player->getNodeKey(), "nodebb");
  // A node it has: no warning.
  out = mapScript("warp('mapaaa', 'nodeaa', force_reload=True)");
  // out was replaced by the second warp, so the warning of the first can't be found here.
  EXPECT_EQ(out.find("has no node"), std::string::npos) << out;
  EXPECT_EQ(ow->player->getNodeKey(), "nodeaa");
}

TEST_F(OwScriptReach, ACameraLeftFreeAtTheOriginGetsOneHint) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  // Without its scripts the map sets no camera mode, so the camera stays as it was at the start.
  d.scripts.scripts.clear();
  writeMap(d);
  start("mapaaa");
  const std::string hint = "camera.setMode(camera.FOLLOW_LOCKED_GLOBAL)";
  // One draw short of the hint: 59 draws print nothing and the 60th, in the next call, brings it.
  auto scope = plugin("for i in range(59): ow.draw()");
  EXPECT_EQ(last.find(hint), std::string::npos) << last;
  plugin("ow.draw()");
  EXPECT_NE(last.find("Hint: the camera is FREE at the origin"), std::string::npos) << last;
  EXPECT_NE(last.find(hint), std::string::npos) << last;
  // As last holds only this call's output, the earlier hint doesn't count. 120 draws are twice the
  // number that brought the first hint, so a repeated one would show.
  plugin("for i in range(120): ow.draw()");
  EXPECT_EQ(last.find("Hint:"), std::string::npos) << "once only\n" << last;
}

TEST_F(OwScriptReach, ACameraModeSetByAMapScriptGetsNoHint) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  d.scripts.scripts = {{"onLoad", "camera.setMode(camera.FOLLOW_LOCKED_GLOBAL)"}};
  writeMap(d);
  start("mapaaa");
  // 90 draws go well past the 60th, at which a camera without a mode gets its hint.
  plugin("for i in range(90): ow.draw()");
  EXPECT_EQ(last.find("Hint:"), std::string::npos) << last;
}

TEST_F(OwScriptReach, APluginClassInheritsScriptable) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  // Door overrides two of the class attributes and inherits the rest from Scriptable. The script
  // reads "secret" last on purpose: it isn't on the whitelist, so the error ends the script, but
  // the write to "opened" and the greeting are done by then.
  auto scope = plugin(R"PY(
class Door(owm.Scriptable):
    sc_attr_whitelist = ["greet", "opened"]
    sc_allow_write = True
    def __init__(self):
        self.opened = False
        self.secret = "hidden"
    def greet(self):
        return "hello"
door = Door()
wrapped = owm.getPrivatised(door)
defaults = (owm.Scriptable.is_scriptable, owm.Scriptable.sc_private_attrs, owm.Scriptable.sc_read_callable_only,
            owm.Scriptable.sc_allow_write)
owm.Script().run(ow, "door.opened = True\nsetTempVar('greeting', door.greet())\nsetTempVar('secret', door.secret)",
                 None, door=door)
)PY");
  EXPECT_EQ(py::str(scope["wrapped"]).cast<std::string>(), "Privatised Door");
  EXPECT_EQ(py::str(scope["defaults"]).cast<std::string>(), "(True, None, False, False)");
  // Read from the plugin's own object, not from the wrapper: the script's write reached it.
  EXPECT_TRUE(py::bool_(scope["door"].attr("opened")));
  EXPECT_EQ(app->getTempVar("greeting").asText(), "hello");
  EXPECT_NE(last.find("Attribute secret on Door is private and cannot be read!"), std::string::npos) << last;
}

TEST_F(OwScriptReach, ANodesEntityRecordsReadAndWritten) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa", std::string("nodecc"));
  // The player was placed on the node and didn't walk there, so direction_entered is None while
  // time_entered is already set. The changed record is written back by assigning the whole
  // mapping, and then read anew from the node.
  auto scope = plugin(R"PY(
n = ow.player.node
meta = n.entities_meta
rec = meta[ow.player.unique]
before = (sorted(rec), rec["direction_entered"], rec["time_entered"] > 0)
rec["direction_entered"] = 3
n.entities_meta = meta
after = n.entities_meta[ow.player.unique]["direction_entered"]
)PY");
  EXPECT_EQ(py::str(scope["before"]).cast<std::string>(), "(['direction_entered', 'time_entered'], None, True)");
  EXPECT_EQ(scope["after"].cast<int>(), 3);
  // From a trigger or map script: the node is scriptable and writeable.
  std::string out = mapScript(
      "n = map.getNode('nodecc')\nm = n.entities_meta\nsetTempVar('count', len(m))\n"
      "n.entities_meta = {}\n");
  EXPECT_EQ(out.find("Scripting error"), std::string::npos) << out;
  // Only the player is recorded on nodecc, which makes the count 1. The script then assigns an
  // empty mapping.
  EXPECT_EQ(app->getTempVar("count").asNumber(), 1);
  // Looked up on the C++ side, to show that the script's assignment reached the node itself.
  EXPECT_TRUE(ow->currentMap()->getNode("nodecc")->entities_meta.empty());
}

TEST_F(OwScriptReach, PluginEntitiesAndSpritesMoveByHand) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa", std::string("nodecc"));
  // The plugin drives the travel itself: travelToNode, travelReachedHalfway, finishTravel. The
  // node key is already the destination, nodebb, while the ghost still travels; finishing only
  // ends the travelling. The sprite's walk names frames for direction 0 alone, yet direction 3
  // reads the same [1, 2], and travel_lock comes back as the float 2.0.
  auto scope = plugin(R"PY(
m = ow.getMap("mapaaa")
start = m.getNode("nodeaa")
ghost = owm.Entity(start, unique="ghost", travel_time=0.5, blocks_node=True)
on_ow = ghost.overworld.current_map
dest = start.getNeighbourInDirection(owm.NORTH)
ghost.travelToNode(dest)
moving = (ghost.is_travelling, ghost.getNodeKey())
ghost.travelReachedHalfway()
ghost.finishTravel()
moved = (ghost.is_travelling, ghost.getNodeKey(), ghost.previous_node.key)
bot = owm.Sprite(m.getNode("nodeaa"), unique="bot2", image_set="velbot", canvas_split=(4, 5),
                 animations={"idle": {0: [0]}, "walk": {0: [1, 2], "travel_lock": 2}})
table = bot.animations
player_walk = ow.player.animations["walk"]
sprite = (bot.spawned, sorted(table), table["walk"][0], table["walk"][3], table["walk"]["travel_lock"],
          player_walk[1], player_walk["travel_lock"])
bot.setTravelPos()
errors = []
for make in (lambda: owm.Entity(start, image_set="velbot"), lambda: owm.Entity()):
    try:
        make()
    except Exception as e:
        errors.append(type(e).__name__ + ": " + str(e))
)PY");
  EXPECT_EQ(scope["on_ow"].cast<std::string>(), "mapaaa");
  EXPECT_EQ(py::str(scope["moving"]).cast<std::string>(), "(True, 'nodebb')");
  EXPECT_EQ(py::str(scope["moved"]).cast<std::string>(), "(False, 'nodebb', 'nodeaa')");
  EXPECT_EQ(py::str(scope["sprite"]).cast<std::string>(), "(True, ['idle', 'walk'], [1, 2], [1, 2], 2.0, [5, 6], 2.0)");
  auto errors = scope["errors"].cast<std::vector<std::string>>();
  // An ASSERT, because the lines below index into the list and must not run if one of the two
  // calls raised nothing.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "TypeError: Entity: unknown option image_set (a Sprite takes the picture options)");
  // Only a part of the text is compared here, so the exception's type is left open.
  EXPECT_NE(errors[1].find("Sprite requires a start_node, a parent, or map and position."), std::string::npos)
      << errors[1];
}

TEST_F(OwScriptReach, ThePlayerControllerTellsWhetherControlsAreLocked) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  // The controller is fetched once and follows the player: locking and unlocking through ow.player
  // shows on the same object. No key is held, so direction_keys is empty and nothing wants to
  // travel. While locked, it takes no input.
  auto scope = plugin(R"PY(
pc = ow.player_controller
before = (pc.controls_locked, pc.direction_keys, pc.wantsToTravel())
ow.player.lockControls()
locked = (pc.controls_locked, pc.takingInput())
ow.player.unlockControls()
unlocked = pc.controls_locked
)PY");
  EXPECT_EQ(py::str(scope["before"]).cast<std::string>(), "(False, [], False)");
  EXPECT_EQ(py::str(scope["locked"]).cast<std::string>(), "(True, False)");
  EXPECT_FALSE(scope["unlocked"].cast<bool>());
}

TEST_F(OwScriptReach, LightingHelpersForPluginShaders) {
  auto d = mapData("mapaaa");
  keepEntities(d, 0);
  writeMap(d);
  start("mapaaa");
  // Both helpers are called on the class, without an overworld object. The plugin's own entry
  // "tint" is returned together with the four lighting uniforms, so one dict describes all a
  // shader needs to declare.
  auto scope = plugin(R"PY(
u = owm.Overworld.shaderCreateLightingUniforms({"tint": (4, 5126)})
text = owm.Overworld.shaderLightingFunctionAndUniforms()
got = (sorted(u), u["light_overlay_blend"], "vec4 setLighting" in text or "setLighting(" in text)
)PY");
  EXPECT_EQ(py::str(scope["got"]).cast<std::string>(),
            "(['fog_colour', 'fog_thresholds', 'light_overlay_blend', 'light_overlay_colour', 'tint'], (1, 5124), True)");
}

}  // namespace
}  // namespace ow_script_reach_test_file
