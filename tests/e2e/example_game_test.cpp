// The example game, run headless from a copy of its project.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <filesystem>

#include "support/capture.h"
#include "support/test_paths.h"

namespace example_game_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;
using vantle::test::copyCheckoutFolder;

namespace {

TEST(ExampleGame, ArrowKeyFadesToTheNextColour) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test.sh starts Xvfb)";
  TempDir tmp;
  fs::path src(VANTLE_SOURCE_DIR);
  fs::create_directories(tmp / "engine/plugins");
  fs::create_directories(tmp / "engine/user/Projects");
  fs::create_directories(tmp / "engine/engineassets");
  // Only checked-in files: a save from a person's own play must not count.
  copyCheckoutFolder(src / "plugins/example", tmp / "engine/plugins/example");
  copyCheckoutFolder(src / "user/Projects/ExampleGame", tmp / "engine/user/Projects/ExampleGame");
  copyCheckoutFolder(src / "engineassets/images", tmp / "engine/engineassets/images");
  tmp.write("input.txt", "10 down RIGHT\n12 up RIGHT\n");
  auto r = runCommand("cd " + tmp.path() + " && HOME=" + tmp.path() + " VANTLE_ENGINE_DIR=" + tmp / "engine" + " " +
                      VANTLE_GAME_BIN + " ExampleGame example --frames=60 --input=" + tmp / "input.txt" +
                      " --screenshot=" + tmp / "shot.png");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Example game started 1 time"), std::string::npos) << r.output;
  SDL_Surface* loaded = IMG_Load((tmp / "shot.png").c_str());
  ASSERT_NE(loaded, nullptr) << IMG_GetError();
  SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(loaded);
  // Render size times window scale.
  EXPECT_EQ(s->w, 512);
  EXPECT_EQ(s->h, 384);
  auto* px = static_cast<const uint8_t*>(s->pixels) + (s->h / 2) * s->pitch + (s->w / 2) * 4;
  // The second colour (0.9, 0.5, 0.1), reached half a second after the key.
  EXPECT_NEAR(px[0], 230, 2);
  EXPECT_NEAR(px[1], 128, 2);
  EXPECT_NEAR(px[2], 26, 2);
  SDL_FreeSurface(s);
  // The save counted the start.
  EXPECT_TRUE(fs::exists(tmp / "engine/user/Projects/ExampleGame/test-save.velsv"));
}

}  // namespace
}  // namespace example_game_test_file
