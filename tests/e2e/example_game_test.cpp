// The example game (user/Projects/ExampleGame), run by the real Game on a copy
// of the project with the maps the build compiled, under Xvfb: the title
// screen, a replayed walk onto the linked lake map, a save from the in-game
// menu and a restart that continues there; and the asset generators, rerun
// into a temporary folder, give exactly the committed files.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/capture.h"
#include "support/test_paths.h"

namespace example_game_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::copyCheckoutFolder;
using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

class ExampleGameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
    const fs::path src(VANTLE_SOURCE_DIR);
    const fs::path engine = fs::path(tmp.path()) / "engine";
    // Only checked-in files: a save from a person's own play must not count.
    copyCheckoutFolder(src / "user/Projects/ExampleGame", engine / "user/Projects/ExampleGame");
    for (const char* plugin : {"overworld25", "ui2d"}) {
      copyCheckoutFolder(src / "plugins" / plugin / "assets", engine / "plugins" / plugin / "assets");
      fs::copy(src / "plugins" / plugin / "plugin.txt", engine / "plugins" / plugin / "plugin.txt");
    }
    copyCheckoutFolder(src / "engineassets/images", engine / "engineassets/images");
    // The build compiles the maps into the project's (untracked) compiled-maps folder.
    const fs::path built = src / "user/Projects/ExampleGame/overworld25/compiled-maps";
    fs::copy(built, engine / "user/Projects/ExampleGame/overworld25/compiled-maps", fs::copy_options::recursive);
  }
  vantle::test::CommandResult game(const std::string& input, int frames, const std::string& extra = "") {
    const std::string in = tmp.write("input-" + std::to_string(runs++) + ".txt", input);
    return runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " XDG_DATA_HOME=" +
                      tmp / "xdg" + " VANTLE_ENGINE_DIR=" + tmp / "engine" + " " + VANTLE_GAME_BIN +
                      " ExampleGame overworld25 --final --map=exvill --uncapped --seed=1 --frames=" +
                      std::to_string(frames) + " --input=" + in + " " + extra);
  }
  std::string save() { return readFile(tmp / "xdg/Vantle Saves/ExampleGame/None.velsv"); }
  static size_t at(const std::string& out, const std::string& line) {
    size_t p = out.find(line);
    EXPECT_NE(p, std::string::npos) << "missing: " << line << "\n" << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    return p;
  }

  TempDir tmp;
  int runs = 0;
};

// z on the title's "New game", then the right arrow held along the road.
const char* kNewGameAndWalkEast = "5 down z\n7 up z\n20 down RIGHT\n330 up RIGHT\n";

}  // namespace

TEST_F(ExampleGameE2E, ANewGameWalksFromTheVillageOntoTheLake) {
  auto r = game(kNewGameAndWalkEast, 360);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& out = r.output;
  at(out, "Title screen: No saved game yet.");
  at(out, "Title screen items: title-new\n");
  at(out, "EXAMPLE entered the village on exv001");
  const size_t started = at(out, "Title: new game");
  // The lake streams in beside the village and is entered by walking, without a warp.
  const size_t lake = at(out, "EXAMPLE entered the lake on exl001 variation default");
  EXPECT_LT(started, lake);
  at(out, "traveledOntoMap exvill exlake");
  EXPECT_EQ(out.find("WARP TO MAP exlake"), std::string::npos) << out;
}

TEST_F(ExampleGameE2E, TheMenuSavesAndTheNextStartContinuesThere) {
  // New game, three steps east, then the menu (a), down to "Save", z.
  auto r = game("5 down z\n7 up z\n20 down RIGHT\n110 up RIGHT\n150 down a\n152 up a\n170 down DOWN\n172 up DOWN\n"
                "190 down z\n192 up z\n",
                220);
  ASSERT_EQ(r.status, 0) << r.output;
  const size_t opened = at(r.output, "Menu opened");
  const size_t saved = at(r.output, "Menu: saved on exvill");
  EXPECT_LT(opened, saved);
  const std::string file = save();
  EXPECT_NE(file.find("map \"exvill\""), std::string::npos) << file;
  const size_t node_at = file.find("node \"");
  ASSERT_NE(node_at, std::string::npos) << file;
  const std::string node = file.substr(node_at + 6, 6);
  // The next start offers "Continue" (focused) and goes back to the saved node.
  auto next = game("5 down z\n7 up z\n", 30);
  ASSERT_EQ(next.status, 0) << next.output;
  at(next.output, "Title screen items: title-new, title-continue");
  at(next.output, "Title: continue on exvill " + node);
}

TEST_F(ExampleGameE2E, ADamagedSaveOffersOnlyANewGameAndSaysWhy) {
  tmp.write("xdg/Vantle Saves/ExampleGame/None.velsv", "map \"exvill\"\nnode {{{ broken\n");
  auto r = game("", 5);
  ASSERT_EQ(r.status, 0) << r.output;
  at(r.output, "Title screen: The save could not be read");
  at(r.output, "Title screen items: title-new\n");
  // Set aside, not lost: the next save cannot overwrite it.
  EXPECT_TRUE(fs::exists(tmp / "xdg/Vantle Saves/ExampleGame/None.velsv.damaged"));
}

TEST(ExampleGameAssets, TheGeneratorsMakeExactlyTheCommittedFiles) {
  TempDir tmp;
  const fs::path src(VANTLE_SOURCE_DIR);
  auto r = runCommand("python3 " + (src / "tools/assets/make_all.py").string() + " --quiet --out " + tmp.path());
  ASSERT_EQ(r.status, 0) << r.output;
  int compared = 0;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), tmp.path());
    ASSERT_TRUE(fs::exists(src / rel)) << rel << " is made but not committed";
    EXPECT_TRUE(readFile(e.path()) == readFile(src / rel)) << rel << " differs from what its generator makes";
    ++compared;
  }
  // The plugin's pictures and sounds, the UI's font and frames, the example's art, sounds and music.
  EXPECT_GT(compared, 50);
}

}  // namespace example_game_test_file
