// The documentation's examples, run in the real Game: every script example
// of the overworld's pages as the kind of script its first line names (in
// a small map made for it and compiled by mapc), and the complete map
// source of docs/map-source.md, which must be the fixture file, with its
// sign, gate, guard and hour scripts driven. A script that fails in the
// docs fails here first.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "support/capture.h"
#include "support/overworld_project.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace docs_examples_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

struct Block {
  std::string where;  // FILE:LINE of the opening fence
  std::string lang;
  std::string code;
};

std::vector<Block> fencedBlocks(const std::string& doc) {
  std::vector<Block> out;
  std::istringstream in(readFile(fs::path(VANTLE_SOURCE_DIR) / "docs" / doc));
  std::string line;
  int n = 0;
  Block* open = nullptr;
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind("```", 0) == 0) {
      if (open) {
        open = nullptr;
      } else {
        out.push_back({doc + ":" + std::to_string(n), line.substr(3), ""});
        open = &out.back();
      }
    } else if (open) {
      open->code += line + "\n";
    }
  }
  return out;
}

std::vector<std::string> lines(const std::string& code) {
  std::vector<std::string> out;
  std::istringstream in(code);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A script as a VelSON list of quoted lines, indented by `tabs`.
std::string scriptLines(const std::vector<std::string>& code, int tabs) {
  std::string out;
  for (const auto& l : code) out += std::string(size_t(tabs), '\t') + "\"" + l + "\"\n";
  return out;
}

// The grid rows of a W x H meadow, quoted.
std::string rows(int w, int h) {
  std::string row;
  for (int x = 0; x < w; ++x) row += x ? " g0" : "g0";
  std::string out;
  for (int y = 0; y < h; ++y) out += "\t\"" + row + "\"\n";
  return out;
}

// Node events a script can raise on a node, and whether they take a direction.
bool takesDirection(const std::string& event) {
  return event == "onEnter" || event == "onLeave" || event == "onEntering" || event == "onLeaving" ||
         event == "onInteract";
}

class DocsExamplesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::stageOverworldFixture("docsgame", "DocsGame", engine());
    // The documented map project's pictures, sprites and sound.
    const fs::path maps = fs::path(VANTLE_FIXTURES_DIR) / "maps";
    vantle::test::copyCheckoutFolder(maps / "overworld25", ow());
    auto r = runCommand("python3 " + (maps / "make-pictures.py").string() + " " + ow().string());
    ASSERT_EQ(r.status, 0) << r.output;
    fs::create_directories(ow() / "sfx");
    for (const char* f : {"locked.wav", "chime.wav"})
      fs::copy_file(fs::path(VANTLE_SOURCE_DIR) / "plugins/overworld25/assets/audio/bunp.wav", ow() / "sfx" / f);
  }
  fs::path engine() const { return fs::path(tmp.path()) / "engine"; }
  fs::path ow() const { return engine() / "user/Projects/DocsGame/overworld25"; }

  // Compiles a map source written into the project and returns mapc's result.
  vantle::test::CommandResult compile(const std::string& id, const std::string& source) {
    const fs::path src = ow() / "map-sources" / (id + ".velson");
    tmp.write(fs::relative(src, tmp.path()).string(), source);
    fs::create_directories(ow() / "compiled-maps");
    return runCommand(std::string(VANTLE_TOOL_BIN) + " mapc " + src.string() + " -o " +
                      (ow() / "compiled-maps" / (id + ".velcm")).string());
  }
  vantle::test::CommandResult game(const std::string& map, const std::string& extra = "") {
    return runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " XDG_DATA_HOME=" +
                      tmp / "xdg" + " VANTLE_ENGINE_DIR=" + engine().string() + " " + VANTLE_GAME_BIN +
                      " DocsGame overworld25 --fresh --uncapped --frames=90 --map=" + map + extra);
  }
  static void expectClean(const std::string& out) {
    for (const char* bad : {"Scripting error", "Traceback", "WARNING:", "ERROR:"})
      EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
  }

  TempDir tmp;
};

}  // namespace

TEST_F(DocsExamplesE2E, EveryScriptExampleRunsAsTheScriptItSaysItIs) {
  const std::regex where("^# (map|trigger|entity) script, (?:event )?(on[A-Za-z]+)");
  int ran = 0;
  for (const char* doc : {"scripting.md", "camera-and-controls.md", "overworld-rendering.md", "ui.md"}) {
    for (const Block& b : fencedBlocks(doc)) {
      // The UI's menu and particle scripts run in the next test.
      if (b.lang != "python" || b.code.rfind("# ui2d/", 0) == 0) continue;
      SCOPED_TRACE(b.where);
      std::vector<std::string> code = lines(b.code);
      std::smatch m;
      ASSERT_FALSE(code.empty());
      ASSERT_TRUE(std::regex_search(code[0], m, where))
          << "a script example's first line says where it runs (\"# map script, onLoad: ...\"), not: " << code[0];
      for (const auto& l : code) ASSERT_EQ(l.find('"'), std::string::npos) << "examples quote with ' : " << l;
      const std::string kind = m[1], event = m[2];
      code.insert(code.begin() + 1, "G.log('EXAMPLE RAN')");

      std::string map_scripts, triggers, guard_scripts;
      std::string driver;  // raises the example's event from the map's onLoad
      if (kind == "map") {
        map_scripts = "\t" + event + "[\n" + scriptLines(code, 2) + "\t]\n";
      } else if (kind == "trigger") {
        triggers = "trigger_types{\n\tex{\n\t\t" + event + "[\n" + scriptLines(code, 3) +
                   "\t\t]\n\t}\n}\ntriggers{\n\tex{\n\t\ttype \"ex\"\n\t\tat \"2,1\"\n\t}\n}\n";
        driver = "map.getNode('gate01')." + event + (takesDirection(event) ? "(player, NORTH)" : "(player)");
      } else {
        guard_scripts = "\t\tscripts{\n\t\t\t" + event + "[\n" + scriptLines(code, 4) + "\t\t\t]\n\t\t}\n";
        driver = "map.getEntity('guard1').runScript('" + event + "')";
      }
      if (!driver.empty()) map_scripts += "\tonLoad[\n\t\t\"" + driver + "\"\n\t]\n";
      // The guard the examples talk to, unless the example spawns it itself.
      std::string guard;
      if (b.code.find("spawnSprite(") == std::string::npos)
        guard = "entities[\n\t{\n\t\tunique \"guard1\"\n\t\tname \"Guard\"\n\t\tat \"3,3\"\n\t\tsprite \"guard1\"\n" +
                guard_scripts + "\t}\n]\n";
      const std::string source =
          std::string("id \"dcmap0\"\nstart \"0,4\"\ntiles{\n\tg{\n\t\ttop 0\n\t}\n}\ngrid[\n") +
          rows(7, 5) + "]\nkeys{\n\t2,1 \"gate01\"\n}\nvariations{\n\tdefault{\n\t\ttileset \"pictures/tiles.png\"\n\t}\n}\n" +
          triggers + "scripts{\n" + map_scripts + "}\n" + guard;
      auto c = compile("dcmap0", source);
      ASSERT_EQ(c.status, 0) << c.output << "\n" << source;
      auto r = game("dcmap0");
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("EXAMPLE RAN"), std::string::npos) << r.output;
      expectClean(r.output);
      ++ran;
    }
  }
  EXPECT_GE(ran, 8) << "the pages' script examples were not found";
}

TEST_F(DocsExamplesE2E, TheCompleteMapSourceIsTheFixtureAndItsScriptsRun) {
  // The page shows the fixture file in full, so the two cannot drift apart.
  const std::string fixture = readFile(ow() / "map-sources/town01.velson");
  bool shown = false;
  for (const Block& b : fencedBlocks("map-source.md")) shown = shown || b.code == fixture;
  ASSERT_TRUE(shown) << "docs/map-source.md does not show tests/fixtures/maps/overworld25/map-sources/town01.velson";

  // Its neighbour, with the node its link leads to.
  auto f = compile("frst01",
                   "id \"frst01\"\ntiles{\n\tg{\n\t\ttop 0\n\t}\n}\ngrid[\n\t\"g0 g0\"\n]\nkeys{\n\t0,0 \"frst01\"\n}\n"
                   "variations{\n\tdefault{\n\t\ttileset \"pictures/tiles.png\"\n\t}\n}\n");
  ASSERT_EQ(f.status, 0) << f.output;
  // Its scripts, raised as the player would raise them: the sign read, the
  // open gate walked onto, the guard spoken to; and the hour struck.
  std::string source = fixture;
  const std::string load = "\tonLoad[\n";
  const size_t at = source.find(load);
  ASSERT_NE(at, std::string::npos);
  source.insert(at + load.size(), scriptLines({"G.log('SIGN', map.getNode('tsqsgn').onInteract(player, NORTH))",
                                               "map.setMapVar('gate_open', True)",
                                               "G.log('GATE', map.getNode('tsqgat').onEnter(player, EAST))",
                                               "map.getNode('tsqgat').onArrived(player)",
                                               "map.getEntity('guard1').runScript('onPlayerInteract')"},
                                              2));
  auto c = compile("town01", source);
  ASSERT_EQ(c.status, 0) << c.output;
  auto r = game("town01", " --minute-frames=30 --game-time=11:59");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_NE(out.find("SIGN None"), std::string::npos) << out;
  EXPECT_NE(out.find("GATE True"), std::string::npos) << out;
  EXPECT_NE(out.find("SHOWN"), std::string::npos) << "no bubble or message was shown\n" << out;
  expectClean(out);
}

// The UI page's menu script and particle description, as the files their
// first lines name, in a game on a plain map.
TEST_F(DocsExamplesE2E, TheUIsMenuAndParticleExamplesRunAsTheirFiles) {
  std::map<std::string, std::string> files;
  for (const Block& b : fencedBlocks("ui.md")) {
    if (b.lang != "python" || b.code.rfind("# ui2d/", 0) != 0) continue;
    const std::string first = b.code.substr(0, b.code.find('\n'));
    files[first.substr(2, first.find(':') - 2)] = b.code;
  }
  ASSERT_EQ(files.count("ui2d/menus/ingame.py"), 1u);
  ASSERT_EQ(files.count("ui2d/particles/sparks.py"), 1u);
  for (const auto& [path, code] : files) tmp.write("engine/user/Projects/DocsGame/" + path, code);
  // The sheet the description names; the menu script starts the sparks.
  fs::copy_file(ow() / "map-sources/pictures/tiles.png", ow().parent_path() / "ui2d/particles/sparks.png");
  tmp.write("engine/user/Projects/DocsGame/ui2d/menus/ingame.py",
            files["ui2d/menus/ingame.py"] +
                "\nsparks = UIParticleSystem(None, ui, 'sparks', left=200, top=40, oncomplete='print(\"SPARKS DONE\")')\n");
  auto c = compile("dcmap0", "id \"dcmap0\"\ntiles{\n\tg{\n\t\ttop 0\n\t}\n}\ngrid[\n" + rows(3, 3) +
                                 "]\nvariations{\n\tdefault{\n\t\ttileset \"pictures/tiles.png\"\n\t}\n}\n");
  ASSERT_EQ(c.status, 0) << c.output;
  auto r = game("dcmap0", " --screenshot=" + tmp / "shot.png");
  EXPECT_EQ(r.status, 0) << r.output;
  expectClean(r.output);
  EXPECT_NE(r.output.find("SPARKS DONE"), std::string::npos) << r.output;
  // The menu's two items, drawn over the world at 16, 100 and 16, 120.
  const vantle::test::Shot shot = vantle::test::loadShot(tmp / "shot.png");
  ASSERT_FALSE(shot.empty());
  EXPECT_GE(shot.count({40, 40, 80}, 16, 100, 136, 116), 120 * 16 * 9 / 10);
  EXPECT_GE(shot.count({40, 40, 80}, 16, 120, 136, 136), 120 * 16 * 9 / 10);
}

TEST_F(DocsExamplesE2E, TheSmallestSettingsFileIsAFixtureThatStarts) {
  // tests/e2e/game_frame_test.cpp starts the game-frame fixture with it.
  std::string fixture;
  std::istringstream in(
      readFile(fs::path(VANTLE_FIXTURES_DIR) / "framegame/user/Projects/FrameGame/overworld25/settings.velson"));
  for (std::string l; std::getline(in, l);)
    if (l.rfind("#", 0) != 0) fixture += l + "\n";
  bool shown = false;
  for (const Block& b : fencedBlocks("scripting.md")) shown = shown || (b.lang.empty() && b.code == fixture);
  EXPECT_TRUE(shown) << "docs/scripting.md's smallest settings file is not the game-frame fixture's:\n" << fixture;
}

}  // namespace docs_examples_test_file
