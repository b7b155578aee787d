// The UI fixture game run by the real Game binary under a display: the
// menu script builds a frame with text written letter by letter, a sprite
// and a list menu; replayed arrow keys move the list's highlight, and
// screenshots show it all.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "support/capture.h"
#include "support/test_paths.h"

namespace ui_game_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

struct GameShot {
  int w = 0, h = 0;
  std::vector<std::array<int, 3>> px;
  // The pixel at render coordinates (x, y) of a render-scale-2 window.
  std::array<int, 3> at(int x, int y) const { return px[size_t(y * 2 + 1) * w + size_t(x * 2 + 1)]; }
};

class UIGameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    fs::path src(VANTLE_SOURCE_DIR);
    fs::create_directories(tmp / "engine/plugins/ui2d");
    vantle::test::copyCheckoutFolder(fs::path(VANTLE_FIXTURES_DIR) / "uigame", tmp / "engine");
    vantle::test::copyCheckoutFolder(src / "plugins/ui2d/assets", tmp / "engine/plugins/ui2d/assets");
    if (fs::exists(src / "plugins/ui2d/plugin.txt")) fs::copy(src / "plugins/ui2d/plugin.txt", tmp / "engine/plugins/ui2d");
    fs::create_directories(tmp / "engine/engineassets");
    vantle::test::copyCheckoutFolder(src / "engineassets/images", tmp / "engine/engineassets/images");
  }
  vantle::test::CommandResult game(int frames, const std::string& input) {
    std::string args = " --frames=" + std::to_string(frames) + " --screenshot=" + tmp / "shot.png";
    if (!input.empty()) args += " --input=" + tmp.write("input.txt", input);
    return runCommand("cd " + tmp.path() + " && HOME=" + tmp / "home" + " XDG_DATA_HOME=" + tmp / "xdg" +
                      " VANTLE_ENGINE_DIR=" + tmp / "engine" + " " + VANTLE_GAME_BIN + " UIGame uigame" + args);
  }

  using Shot = GameShot;
  Shot load() {
    Shot out;
    SDL_Surface* s = IMG_Load((tmp / "shot.png").c_str());
    if (!s) return out;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
    out.w = rgb->w;
    out.h = rgb->h;
    for (int y = 0; y < rgb->h; ++y)
      for (int x = 0; x < rgb->w; ++x) {
        auto* p = static_cast<uint8_t*>(rgb->pixels) + y * rgb->pitch + x * 3;
        out.px.push_back({p[0], p[1], p[2]});
      }
    SDL_FreeSurface(rgb);
    SDL_FreeSurface(s);
    return out;
  }
  static ::testing::AssertionResult is(const std::array<int, 3>& got, const std::array<int, 3>& want) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[size_t(i)] - want[size_t(i)]) > 3)
        return ::testing::AssertionFailure()
               << "got (" << got[0] << "," << got[1] << "," << got[2] << ") want (" << want[0] << "," << want[1]
               << "," << want[2] << ")";
    return ::testing::AssertionSuccess();
  }

  TempDir tmp;
  // Centres of the three list items (render pixels) and their colours.
  const std::array<std::array<int, 2>, 3> items{{{200, 116}, {200, 136}, {200, 156}}};
  const std::array<int, 3> idle{60, 60, 90}, focused{250, 210, 40}, panel{20, 24, 40};
};

TEST_F(UIGameE2E, ArrowKeysMoveTheListHighlight) {
  auto r = game(40, "10 down DOWN\n12 up DOWN\n20 down DOWN\n22 up DOWN\n30 down UP\n32 up UP\n");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("UI GAME ENDED; focus on item1"), std::string::npos) << r.output;
  Shot s = load();
  ASSERT_EQ(s.w, 512);
  ASSERT_EQ(s.h, 384);
  EXPECT_TRUE(is(s.at(items[0][0], items[0][1]), idle));
  EXPECT_TRUE(is(s.at(items[1][0], items[1][1]), focused));
  EXPECT_TRUE(is(s.at(items[2][0], items[2][1]), idle));
  EXPECT_TRUE(is(s.at(164, 104), panel));
  EXPECT_TRUE(is(s.at(2, 2), {13, 13, 38}));  // the state's clear colour around the UI
}

TEST_F(UIGameE2E, WithoutInputTheFirstItemIsHighlighted) {
  auto r = game(5, "");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("UI GAME ENDED; focus on item0"), std::string::npos) << r.output;
  Shot s = load();
  EXPECT_TRUE(is(s.at(items[0][0], items[0][1]), focused));
  EXPECT_TRUE(is(s.at(items[1][0], items[1][1]), idle));
}

// Text pixels (the default colour) in a band of rows of the talk frame.
int textPixels(const GameShot& s, int top, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 20; x < 170; ++x) {
      auto p = s.at(x, y);
      if (std::abs(p[0] - 90) <= 2 && std::abs(p[1] - 82) <= 2 && std::abs(p[2] - 82) <= 2) ++n;
    }
  return n;
}

TEST_F(UIGameE2E, TextIsWrittenLetterByLetterInsideTheFrameBesideTheSprite) {
  auto r = game(20, "");
  ASSERT_EQ(r.status, 0) << r.output;
  Shot early = load();
  r = game(60, "");
  ASSERT_EQ(r.status, 0) << r.output;
  Shot later = load();
  // The frame: its ink-blue border and light inside, under the text.
  EXPECT_TRUE(is(later.at(10, 10), {52, 60, 104}));
  EXPECT_TRUE(is(later.at(100, 40), {248, 246, 236}));
  // About ten letters after 20 frames, all on the first line; after 60 the
  // first line is longer and the second has begun.
  int early1 = textPixels(early, 18, 30), early2 = textPixels(early, 32, 46);
  int later1 = textPixels(later, 18, 30), later2 = textPixels(later, 32, 46);
  EXPECT_GT(early1, 20);
  EXPECT_EQ(early2, 0);
  EXPECT_GT(later1, early1);
  EXPECT_GT(later2, 20);
  // The sprite: a green diamond on transparent corners.
  EXPECT_TRUE(is(later.at(224, 32), {40, 200, 120}));
  EXPECT_TRUE(is(later.at(216, 24), {13, 13, 38}));
}

}  // namespace
}  // namespace ui_game_test_file
