// `vantle-tool new-project NAME` makes a project the real Game starts at
// once, showing the player on its map in the first frame; a taken or unsafe
// name changes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/capture.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace new_project_e2e_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

class NewProjectE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // An engine folder with the plugins and images only: no projects yet.
    const fs::path src(VANTLE_SOURCE_DIR);
    for (const char* plugin : {"overworld25", "ui2d"}) {
      vantle::test::copyCheckoutFolder(src / "plugins" / plugin / "assets", engine() / "plugins" / plugin / "assets");
      fs::copy(src / "plugins" / plugin / "plugin.txt", engine() / "plugins" / plugin / "plugin.txt");
    }
    vantle::test::copyCheckoutFolder(src / "engineassets/images", engine() / "engineassets/images");
  }
  fs::path engine() const { return fs::path(tmp.path()) / "engine"; }
  vantle::test::CommandResult tool(const std::string& args) {
    return runCommand("cd " + tmp.path() + " && VANTLE_ENGINE_DIR=" + engine().string() + " " + VANTLE_TOOL_BIN +
                      " new-project " + args);
  }
  TempDir tmp;
};

}  // namespace

TEST_F(NewProjectE2E, TheNewProjectStartsWithThePlayerOnItsMap) {
  const auto made = tool("MyGame");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("Game MyGame overworld25 --map=meadow"), std::string::npos) << made.output;
  const fs::path p = engine() / "user/Projects/MyGame";
  for (const char* f : {"project.txt", "overworld25/settings.velson", "ui2d/settings.velson", "ui2d/menus/ingame.py",
                        "overworld25/map-sources/meadow.velson", "overworld25/compiled-maps/meadow.velcm",
                        "overworld25/sprites/villgr.spr", "overworld25/sprites/villgr_diffuse.png",
                        "overworld25/pictures/tiles.png", "overworld25/skyboxes/sky.png"})
    EXPECT_TRUE(fs::is_regular_file(p / f)) << f;
  // Nothing is left of the folder it was made in.
  for (const auto& e : fs::directory_iterator(engine() / "user/Projects"))
    EXPECT_EQ(e.path().filename(), "MyGame");

  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the start needs a display (run under Xvfb)";
  const std::string shot = tmp / "first.png";
  const auto run = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" +
                              " VANTLE_ENGINE_DIR=" + engine().string() + " " + VANTLE_GAME_BIN +
                              " MyGame overworld25 --map=meadow --frames=1 --uncapped --screenshot=" + shot);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  const auto s = vantle::test::loadShot(shot);
  ASSERT_EQ(s.w, 512);
  ASSERT_EQ(s.h, 384);
  // Not only sky: the sky is blue above all else; the meadow is green and
  // the path sand-coloured, and they fill the middle of the view.
  int ground = 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const auto c = s.at(x, y);
      ground += c[1] > c[2] + 30 || c[0] > c[2] + 30;
    }
  EXPECT_GT(ground, 512 * 384 / 10);
  // The player stands in the middle, above the meadow: neither sky nor grass.
  const auto mid = s.at(256, 170);
  EXPECT_FALSE(mid[2] > mid[0] + 40 && mid[2] > mid[1]) << int(mid[0]) << "," << int(mid[1]) << "," << int(mid[2]);
}

TEST_F(NewProjectE2E, ATakenNameIsRefusedAndNothingIsOverwritten) {
  ASSERT_EQ(tool("Taken").status, 0);
  const fs::path map = engine() / "user/Projects/Taken/overworld25/map-sources/meadow.velson";
  tmp.write("engine/user/Projects/Taken/overworld25/map-sources/meadow.velson", "my own work\n");
  const auto again = tool("Taken");
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_NE(again.output.find("already exists; nothing was changed"), std::string::npos) << again.output;
  EXPECT_EQ(vantle::test::readFile(map.string()), "my own work\n");
  // An empty folder or a plain file of that name counts as taken too.
  fs::create_directories(engine() / "user/Projects/Empty");
  EXPECT_EQ(tool("Empty").status, 1);
  EXPECT_TRUE(fs::is_empty(engine() / "user/Projects/Empty"));
  tmp.write("engine/user/Projects/AFile", "x");
  EXPECT_EQ(tool("AFile").status, 1);
  EXPECT_EQ(vantle::test::readFile((engine() / "user/Projects/AFile").string()), "x");
}

TEST_F(NewProjectE2E, NamesThatAreNotAPlainFolderNameAreRefused) {
  for (const char* bad : {"../Outside", ".hidden", "a/b", "with\\ space", "-dash", "\"\""}) {
    SCOPED_TRACE(bad);
    const auto r = tool(bad);
    EXPECT_NE(r.status, 0) << r.output;
  }
  EXPECT_FALSE(fs::exists(engine() / "user/Outside"));
  EXPECT_FALSE(fs::exists(engine() / "user/Projects/a"));
  const auto none = tool("");
  EXPECT_EQ(none.status, 2) << none.output;
}

}  // namespace new_project_e2e_test_file
