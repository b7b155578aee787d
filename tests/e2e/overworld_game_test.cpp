// The overworld run by the real Game binary on a fixture project of two
// linked maps compiled by mapc during the build: map scripts on load, a
// gate node's triggers asked as an arriving entity asks them (one vetoes,
// one sets a map variable and plays a sound, one breaks), a minute script
// that warps the player onto the second map and saves, and the save file
// and console lines that show it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/overworld_project.h"
#include "support/test_paths.h"

namespace overworld_game_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

class OverworldGameE2E : public ::testing::Test {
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
  std::string saveFile() { return vantle::test::readFile(tmp / "engine/user/Projects/OwGame/test-save.velsv"); }
  static size_t at(const std::string& out, const std::string& line) {
    size_t p = out.find(line);
    EXPECT_NE(p, std::string::npos) << "missing: " << line << "\n" << out;
    return p;
  }

  TempDir tmp;
};

}  // namespace

TEST_F(OverworldGameE2E, TriggersVetoSetAVariableAndAMinuteScriptWarpsAndSaves) {
  auto r = game("--map=ow1map --frames=40 --minute-frames=30");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& out = r.output;
  // Loading: the start map's script, then the linked map loaded around it.
  const size_t load1 = at(out, "MAP SCRIPT onLoad Gate Field at 0 0");
  const size_t load2 = at(out, "MAP SCRIPT onLoad Far Field");
  EXPECT_LT(load1, load2);
  // The gate's triggers all ran, in order, whatever the earlier ones gave.
  const size_t veto = at(out, "TRIGGER veto by");
  const size_t note = at(out, "TRIGGER note sets hello gate sound True");
  const size_t broken = at(out, "TRIGGER broken runs");
  EXPECT_LT(veto, note);
  EXPECT_LT(note, broken);
  // The broken one is reported with its source and does not stop the game.
  at(out, "Scripting error:");
  at(out, "Attribute nodes on Map is private and cannot be read!");
  at(out, "Script source:");
  at(out, "\treturn map.nodes");
  const size_t result = at(out, "GATE onEnter result False variable hello gate");
  EXPECT_LT(broken, result);
  // Frame 30: one game minute; its script warps onto the second map's end node.
  const size_t minute = at(out, "MAP SCRIPT onMinute 0 1");
  const size_t entered = at(out, "MAP SCRIPT onEnter Far Field player on ow2end");
  EXPECT_LT(result, minute);
  EXPECT_LT(minute, entered);
  EXPECT_EQ(out.find("MAP SCRIPT onMinute 0 2"), std::string::npos) << out;
  // The save records the final map and node; the first map's variables went with it.
  const std::string save = saveFile();
  EXPECT_NE(save.find("map \"ow2map\""), std::string::npos) << save;
  EXPECT_NE(save.find("node \"ow2end\""), std::string::npos) << save;
  EXPECT_EQ(save.find("map_ow1map"), std::string::npos) << save;
}

TEST_F(OverworldGameE2E, TheNextStartPutsThePlayerOnTheSavedNode) {
  ASSERT_EQ(game("--map=ow1map --frames=35 --minute-frames=30").status, 0);
  auto r = game("--map=ow2map --frames=3");
  ASSERT_EQ(r.status, 0) << r.output;
  at(r.output, "MAP SCRIPT onEnter Far Field player on ow2end");
}

TEST_F(OverworldGameE2E, AMissingMapEndsTheStartNamingTheFile) {
  auto r = game("--map=nomap1 --frames=3");
  EXPECT_NE(r.status, 0) << r.output;
  at(r.output, "compiled-maps/nomap1.velcm");
}

TEST_F(OverworldGameE2E, AMissingSettingsKeyEndsTheStartNamingIt) {
  const std::string path = tmp / "engine/user/Projects/OwGame/overworld25/settings.velson";
  std::string text = vantle::test::readFile(path);
  text.erase(text.find("\thop \"default\"\n"), std::string("\thop \"default\"\n").size());
  tmp.write("engine/user/Projects/OwGame/overworld25/settings.velson", text);
  auto r = game("--map=ow1map --frames=3");
  EXPECT_NE(r.status, 0) << r.output;
  at(r.output, "missing key \"sfx\" / \"hop\"");
}

TEST_F(OverworldGameE2E, WindowIsTheRenderSizeTimesTheWindowScale) {
  const std::string path = tmp / "engine/user/Projects/OwGame/project.txt";
  std::string text = vantle::test::readFile(path);
  text.replace(text.find("WINDOW_SCALE 1"), 14, "WINDOW_SCALE 2");
  tmp.write("engine/user/Projects/OwGame/project.txt", text);
  auto r = game("--map=ow2map --frames=2 --screenshot=" + tmp / "shot.png");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string png = vantle::test::readFile(tmp / "shot.png");
  ASSERT_GT(png.size(), 24u);
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 512u);
  EXPECT_EQ(be32(20), 384u);
  // The overworld's own size stays the render size.
  at(r.output, "create staterender-overworld25 (256, 192)");
}

TEST_F(OverworldGameE2E, SpaceCyclesCameraModesOutsideTheFinalGame) {
  const std::string presses = "5 down SPACE\n6 up SPACE\n10 down SPACE\n11 up SPACE\n";
  auto r = game("--map=ow2map --frames=25 --minute-frames=20 --input=" + tmp.write("input.txt", presses));
  ASSERT_EQ(r.status, 0) << r.output;
  at(r.output, "MAP SCRIPT onMinute Far Field camera mode 2");
  auto f = game("--map=ow2map --frames=25 --minute-frames=20 --final --input=" + tmp / "input.txt");
  ASSERT_EQ(f.status, 0) << f.output;
  at(f.output, "MAP SCRIPT onMinute Far Field camera mode 0");
}
}  // namespace overworld_game_test_file

namespace overworld_game_test_file {

TEST_F(OverworldGameE2E, EnteringAMapByLoadingOrWalkingSpawnsItsEntitiesAndRunsTheirEnterScripts) {
  // ow6map and ow7map are linked in a row. The player starts on ow6map,
  // walks east onto ow7map, back west, and east again.
  const std::string walk = tmp.write("walk.txt",
                                     "5 down RIGHT\n60 up RIGHT\n"    // two steps: onto ow7map
                                     "80 down LEFT\n100 up LEFT\n"    // one step back onto ow6map
                                     "130 down RIGHT\n150 up RIGHT\n");  // and onto ow7map again
  auto r = game("--map=ow6map --frames=200 --input=" + walk);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> events;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.find("traveledOntoMap") != std::string::npos) events.push_back("-- walked " + line.substr(line.size() - 13));
    for (const char* head : {"SPAWN ", "MAP on", "ENTITY "})
      if (line.rfind(head, 0) == 0) events.push_back(line);
  }
  const std::vector<std::string> expected = {
      // Loaded with the player placed on it: spawns, the map's scripts, then every entity's.
      "SPAWN loadr6 on Left Lawn", "MAP onLoad Left Lawn", "SPAWN greet6 on Left Lawn", "MAP onEnter Left Lawn",
      "ENTITY onPlayerEnterMap loadr6", "ENTITY onPlayerEnterMap greet6",
      // The linked map loads without the player: nothing of its enter events.
      "MAP onLoad Right Lawn",
      "-- walked ow6map ow7map", "SPAWN greet7 on Right Lawn", "MAP onEnter Right Lawn 1",
      "ENTITY onPlayerEnterMap greet7",
      // Back again: the greeter is still spawned and is not spawned twice.
      "-- walked ow7map ow6map", "MAP onEnter Left Lawn", "ENTITY onPlayerEnterMap loadr6",
      "ENTITY onPlayerEnterMap greet6",
      // The latecomer's condition passes on the second entry; the one spawned "None" never comes.
      "-- walked ow6map ow7map", "SPAWN late07 on Right Lawn", "MAP onEnter Right Lawn 2",
      "ENTITY onPlayerEnterMap greet7", "ENTITY onPlayerEnterMap late07"};
  EXPECT_EQ(events, expected) << r.output;
  EXPECT_EQ(r.output.find("Scripting error"), std::string::npos) << r.output;
}

}  // namespace overworld_game_test_file
