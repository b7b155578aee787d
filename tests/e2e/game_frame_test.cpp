// The whole game's frame, as a player sees it: the real Game on a small
// two-map project (tests/fixtures/framegame) at window scales 1, 2 and 3.
// The world is composited into the UI's "overworld25" element and the UI
// draws it, and everything over it, at the window's scale; keys the UI used
// in a frame do not also reach the world.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/capture.h"
#include "support/overworld_project.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace game_frame_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::RGB;
using vantle::test::runCommand;
using vantle::test::Shot;
using vantle::test::TempDir;

namespace {

// The text frames' fill (plugins/ui2d/assets/textframes).
constexpr RGB kFrameFill{248, 246, 236};
// The default lighting's sky.
constexpr RGB kSky{0, 255, 0};

int countNear(const Shot& s, const RGB& c, int x0, int y0, int x1, int y1, int tol = 2) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const RGB p = s.at(x, y);
      n += std::abs(p[0] - c[0]) <= tol && std::abs(p[1] - c[1]) <= tol && std::abs(p[2] - c[2]) <= tol;
    }
  return n;
}

// Pixels of `big` that are not the pixel of `base` they were scaled from.
int scaledMismatches(const Shot& base, const Shot& big, int scale) {
  int bad = 0;
  for (int y = 0; y < big.h; ++y)
    for (int x = 0; x < big.w; ++x) bad += big.at(x, y) != base.at(x / scale, y / scale);
  return bad;
}

size_t countOf(const std::string& out, const std::string& what) {
  size_t n = 0;
  for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
  return n;
}

class GameFrameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::stageOverworldFixture("framegame", "FrameGame", engine());
  }
  fs::path engine() const { return fs::path(tmp.path()) / "engine"; }
  fs::path project() const { return engine() / "user/Projects/FrameGame"; }

  void setScale(int scale) {
    const std::string path = project() / "project.txt";
    std::string text = vantle::test::readFile(path);
    text = std::regex_replace(text, std::regex("WINDOW_SCALE [0-9]+"), "WINDOW_SCALE " + std::to_string(scale));
    tmp.write("engine/user/Projects/FrameGame/project.txt", text);
  }

  struct Run {
    vantle::test::CommandResult result;
    Shot shot;
  };
  // `input` is a replay file's text; every run starts fresh on the meadow.
  Run run(int scale, int frames, const std::string& input = "", const std::string& extra = " --fresh") {
    setScale(scale);
    std::string args = " --map=fg1map --uncapped --frames=" + std::to_string(frames) +
                       " --screenshot=" + tmp / "shot.png" + extra;
    if (!input.empty()) args += " --input=" + tmp.write("input.txt", input);
    fs::remove(tmp / "shot.png");
    Run r;
    r.result = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" +
                          " XDG_DATA_HOME=" + tmp / "xdg" + " VANTLE_ENGINE_DIR=" + engine().string() + " " +
                          VANTLE_GAME_BIN + " FrameGame overworld25" + args);
    EXPECT_EQ(r.result.status, 0) << r.result.output;
    r.shot = vantle::test::loadShot(tmp / "shot.png");
    if (r.shot.empty()) ADD_FAILURE() << "no screenshot\n" << r.result.output;
    return r;
  }

  TempDir tmp;
};

}  // namespace

TEST_F(GameFrameE2E, TheWorldFillsTheWindowAtEveryScaleWholePixelByWholePixel) {
  const Run base = run(1, 30);
  ASSERT_EQ(base.shot.w, 256);
  ASSERT_EQ(base.shot.h, 192);
  // The map script set a follow mode: the meadow is in view, not only sky.
  const int sky = countNear(base.shot, kSky, 0, 0, 256, 192, 0);
  EXPECT_GT(256 * 192 - sky, 5000) << "mostly sky: the camera is not on the player";
  // The player stands in the middle of the view, not the sky.
  EXPECT_NE(base.shot.at(128, 100), kSky);
  for (int scale : {2, 3}) {
    SCOPED_TRACE("WINDOW_SCALE " + std::to_string(scale));
    const Run big = run(scale, 30);
    ASSERT_EQ(big.shot.w, 256 * scale);
    ASSERT_EQ(big.shot.h, 192 * scale);
    // Each corner is the world's, not the black of an unfilled window.
    for (auto [x, y] : {std::pair{0, 0}, {big.shot.w - 1, 0}, {0, big.shot.h - 1}, {big.shot.w - 1, big.shot.h - 1}})
      EXPECT_NE(big.shot.at(x, y), (RGB{0, 0, 0})) << x << "," << y;
    EXPECT_EQ(scaledMismatches(base.shot, big.shot, scale), 0);
  }
}

TEST_F(GameFrameE2E, LinksToAKeyNoLoadedMapHasAreNamedOnce) {
  const Run r = run(1, 3);
  const std::string line =
      "WARNING: map fg2map: the link from cell 0,0 (node fg2bad) to the WEST leads to node fg1zzz, which neither it "
      "nor its linked maps have";
  EXPECT_EQ(countOf(r.result.output, line), 1u) << r.result.output;
  // The good links are not named.
  EXPECT_EQ(countOf(r.result.output, "WARNING: map"), 1u) << r.result.output;
}

// What a map script, a character and a trigger open is drawn over the world
// where the player looks for it, and scaled with it.
TEST_F(GameFrameE2E, TheUIShowsOverTheWorldAtTheWindowsScale) {
  struct Case {
    const char* what;
    const char* input;
    int frames;
    // Render pixels that must show the UI, and the share of them.
    std::array<int, 4> region;
    RGB colour;
    double share;
  };
  const Case cases[] = {
      // The sign to the west: tap LEFT to face it, then the action key. A
      // message sits at the bottom of "overworld-wrapper", the top half of
      // the view, above the player in the middle.
      {"a trigger script's message box", "30 down LEFT\n32 up LEFT\n40 down z\n42 up z\n", 80, {20, 54, 236, 90},
       kFrameFill, 0.7},
      // The asker to the south speaks: its bubble sits at the top.
      {"a character's speech bubble", "40 down z\n42 up z\n", 60, {20, 6, 236, 40}, kFrameFill, 0.7},
      // Once its text is written, the answers show on the right.
      {"the answer box", "40 down z\n42 up z\n", 100, {196, 80, 248, 112}, kFrameFill, 0.5},
      // A step east onto the fading stone: the screen fades to black.
      {"a fade", "30 down RIGHT\n70 up RIGHT\n", 140, {0, 0, 256, 192}, RGB{0, 0, 0}, 1.0},
  };
  const Run world = run(1, 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Run one = run(1, c.frames, c.input);
    ASSERT_FALSE(one.shot.empty());
    const auto [x0, y0, x1, y1] = c.region;
    const int area = (x1 - x0) * (y1 - y0);
    EXPECT_GE(countNear(one.shot, c.colour, x0, y0, x1, y1), int(c.share * area));
    // Not there without it: the world alone has none of it.
    EXPECT_LT(countNear(world.shot, c.colour, x0, y0, x1, y1), area / 10);
    const Run two = run(2, c.frames, c.input);
    ASSERT_EQ(two.shot.w, 512);
    EXPECT_EQ(scaledMismatches(one.shot, two.shot, 2), 0);
  }
}

TEST_F(GameFrameE2E, TheKeyThatConfirmsAnAnswerDoesNotRestartTheConversation) {
  // Talk (40), write out the question, pick the second answer (80) and
  // confirm it (90): the answer's own code sets a save variable and says a
  // follow-up. The key that closes the follow-up (140) closes it.
  const std::string talk = "40 down z\n42 up z\n80 down DOWN\n82 up DOWN\n90 down z\n92 up z\n140 down z\n142 up z\n";
  const Run first = run(1, 175, talk);
  const std::string& out = first.result.output;
  EXPECT_EQ(countOf(out, "ASK "), 1u) << out;
  EXPECT_EQ(countOf(out, "ASK unasked"), 1u) << out;
  EXPECT_EQ(out.find("Scripting error"), std::string::npos) << out;
  // The follow-up is gone and nothing else is open: only the world is left.
  EXPECT_LT(countNear(first.shot, kFrameFill, 0, 0, 256, 192), 200);
  // The keys are the world's again: the next action key talks again, and the
  // answer chosen before is remembered.
  const Run again = run(1, 230, talk + "180 down z\n182 up z\n");
  EXPECT_EQ(countOf(again.result.output, "ASK "), 2u) << again.result.output;
  EXPECT_EQ(countOf(again.result.output, "ASK coffee"), 1u) << again.result.output;
}

TEST_F(GameFrameE2E, AFollowUpMakerGivenToSayOpensTheFollowUps) {
  // The poet to the north: tap UP to face it, talk, write out, take "Yes".
  const std::string talk = "30 down UP\n32 up UP\n40 down z\n42 up z\n80 down z\n82 up z\n";
  const Run r = run(1, 110, talk);
  EXPECT_EQ(countOf(r.result.output, "FOLLOW-UP Roses are red."), 1u) << r.result.output;
  // Its maker opened a message, with the text frame, above the player.
  EXPECT_GE(countNear(r.shot, kFrameFill, 20, 54, 236, 90), int(0.7 * 216 * 36));
}

TEST_F(GameFrameE2E, FreshStartsIgnoreTheSaveAndTheSettings) {
  tmp.write("engine/user/Projects/FrameGame/test-save.velsv", "map \"fg1map\"\nnode \"fg1eas\"\n");
  tmp.write("engine/user/Projects/FrameGame/test-settings.velsv", "greeting \"saved\"\n");
  const Run saved = run(1, 3, "", "");
  EXPECT_NE(saved.result.output.find("ENTER Meadow fg1eas saved"), std::string::npos) << saved.result.output;
  const Run fresh = run(1, 3);
  EXPECT_NE(fresh.result.output.find("--fresh: starting without the saved game and the game settings"),
            std::string::npos)
      << fresh.result.output;
  EXPECT_NE(fresh.result.output.find("ENTER Meadow fg1beg none"), std::string::npos) << fresh.result.output;
}

TEST_F(GameFrameE2E, SettingsWithoutPresetsStartAndMissingKeysAreNamedTogether) {
  // The fixture's settings have no "lighting_presets": the default lighting.
  EXPECT_EQ(run(1, 3).result.status, 0);
  tmp.write("engine/user/Projects/FrameGame/overworld25/settings.velson",
            "emotes{\n\tdiffuse \"default\"\n\tlit \"default\"\n\tcanvas_split \"default\"\n}\n");
  setScale(1);
  auto r = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " VANTLE_ENGINE_DIR=" +
                      engine().string() + " " + VANTLE_GAME_BIN + " FrameGame overworld25 --frames=3 --fresh");
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("missing keys \"sfx\" / \"collision\", \"sfx\" / \"hop\", \"sfx\" / \"land\", \"sfx\" / "
                          "\"alert\", \"emotes\" / \"canvas_size\", \"emotes\" / \"animations\""),
            std::string::npos)
      << r.output;
}

}  // namespace game_frame_test_file
