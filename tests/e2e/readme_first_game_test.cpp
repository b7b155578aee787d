// The README's "Make your first game", done as written: the example copied,
// the title's warp pointed at the new map, the README's map source compiled
// with mapc and the game started on it. The last frame must show ground
// under the player (the camera line), not only sky.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/capture.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace readme_first_game_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::copyCheckoutFolder;
using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::shellQuote;
using vantle::test::TempDir;

namespace {

// The first fenced block after the line that names the map source, its indentation removed.
std::string readmeMapSource() {
  std::istringstream in(readFile(fs::path(VANTLE_SOURCE_DIR) / "README.md"));
  std::string line, code, indent;
  bool seen = false, open = false;
  while (std::getline(in, line)) {
    if (!seen) {
      seen = line.find("map-sources/home.velson") != std::string::npos;
      continue;
    }
    size_t fence = line.find("```");
    if (fence != std::string::npos) {
      if (open) return code;
      open = true;
      indent = line.substr(0, fence);
      continue;
    }
    if (open) code += (line.rfind(indent, 0) == 0 ? line.substr(indent.size()) : line) + "\n";
  }
  return "";
}

}  // namespace

TEST(ReadmeFirstGame, TheStepsMakeAGameThatShowsItsMap) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
  const std::string source = readmeMapSource();
  ASSERT_NE(source.find("camera.setMode(camera.FOLLOW_LOCKED_GLOBAL)"), std::string::npos) << source;
  TempDir tmp;
  const fs::path src(VANTLE_SOURCE_DIR), engine = fs::path(tmp.path()) / "engine";
  const fs::path game = engine / "user/Projects/MyGame";
  copyCheckoutFolder(src / "user/Projects/ExampleGame", game);
  for (const char* plugin : {"overworld25", "ui2d"}) {
    copyCheckoutFolder(src / "plugins" / plugin / "assets", engine / "plugins" / plugin / "assets");
    fs::copy(src / "plugins" / plugin / "plugin.txt", engine / "plugins" / plugin / "plugin.txt");
  }
  copyCheckoutFolder(src / "engineassets/images", engine / "engineassets/images");
  // Step 1: the title's "New game" warps to the new map.
  std::string menu = readFile((game / "ui2d/menus/ingame.py").string());
  const std::string warp = "warpToMap(\"exvill\", \"exv001\")";
  ASSERT_NE(menu.find(warp), std::string::npos) << "the README's step 1 no longer matches ingame.py";
  menu.replace(menu.find(warp), warp.size(), "warpToMap(\"home\")");
  std::ofstream(game / "ui2d/menus/ingame.py", std::ios::binary) << menu;
  // Steps 2 and 3.
  tmp.write("engine/user/Projects/MyGame/overworld25/map-sources/home.velson", source);
  auto mapc = runCommand(std::string(VANTLE_TOOL_BIN) + " mapc " +
                         shellQuote((game / "overworld25/map-sources/home.velson").string()) + " -o " +
                         shellQuote((game / "overworld25/compiled-maps/home.velcm").string()));
  ASSERT_EQ(mapc.status, 0) << mapc.output;
  // Step 4, headless: "New game" on the title, then a step east.
  const std::string shot = tmp / "shot.png";
  auto r = runCommand("cd " + shellQuote(tmp.path()) + " && SDL_AUDIODRIVER=dummy HOME=" + shellQuote(tmp / "home") +
                      " XDG_DATA_HOME=" + shellQuote(tmp / "xdg") + " VANTLE_ENGINE_DIR=" + shellQuote(engine.string()) +
                      " " + VANTLE_GAME_BIN +
                      " MyGame overworld25 --map=home --fresh --uncapped --frames=120 --screenshot=" + shellQuote(shot) +
                      " --input=" + shellQuote(tmp.write("in.txt", "5 down z\n7 up z\n30 down RIGHT\n50 up RIGHT\n")));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  auto img = vantle::test::loadShot(shot);
  ASSERT_FALSE(img.empty());
  // The map's grass fills the middle of the view, where the followed player stands.
  int grass = 0, all = 0;
  for (int y = img.h / 3; y < img.h * 2 / 3; ++y)
    for (int x = img.w / 3; x < img.w * 2 / 3; ++x, ++all) {
      auto p = img.at(x, y);
      grass += p[1] > p[0] + 30 && p[1] > p[2] + 30;
    }
  EXPECT_GT(grass, all / 3) << "the middle of the view is not the map's ground";
}

}  // namespace readme_first_game_test_file
