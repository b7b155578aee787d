// The dialogue fixture game run by the real Game binary with replayed
// input: a speaker says two paragraphs in a bubble whose tail points at it,
// action presses advance and close the bubble, a question's answers are
// chosen with the arrows (or the cancel key) and confirmed, and the chosen
// answer is found in the save file.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "support/capture.h"
#include "support/test_paths.h"

namespace dialogue_game_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

class DialogueGameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    fs::path src(VANTLE_SOURCE_DIR);
    vantle::test::copyCheckoutFolder(fs::path(VANTLE_FIXTURES_DIR) / "dialoguegame", tmp.path() + "/engine");
    vantle::test::copyCheckoutFolder(src / "plugins/ui2d/assets", tmp / "engine/plugins/ui2d/assets");
    fs::copy(src / "plugins/ui2d/plugin.txt", tmp / "engine/plugins/ui2d");
    vantle::test::copyCheckoutFolder(src / "engineassets/images", tmp / "engine/engineassets/images");
  }
  vantle::test::CommandResult game(int frames, const std::string& input, const std::string& entry = "dialoguegame") {
    std::string args = " --frames=" + std::to_string(frames) + " --uncapped --screenshot=" + tmp / "shot.png";
    if (!input.empty()) args += " --input=" + tmp.write("input.txt", input);
    return runCommand("cd " + tmp.path() + " && HOME=" + tmp / "home" + " XDG_DATA_HOME=" + tmp / "xdg" +
                      " VANTLE_ENGINE_DIR=" + tmp / "engine" + " " + VANTLE_GAME_BIN + " Dialogue " + entry +
                      args);
  }
  std::string save() { return vantle::test::readFile(tmp / "engine/user/Projects/Dialogue/test-save.velsv"); }
  // The pixel at render coordinates (x, y) of the render-scale-2 screenshot.
  std::array<int, 3> pixel(int x, int y) {
    std::array<int, 3> out{-1, -1, -1};
    SDL_Surface* s = IMG_Load((tmp / "shot.png").c_str());
    if (!s) return out;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
    auto* p = static_cast<uint8_t*>(rgb->pixels) + (y * 2 + 1) * rgb->pitch + (x * 2 + 1) * 3;
    out = {p[0], p[1], p[2]};
    SDL_FreeSurface(rgb);
    SDL_FreeSurface(s);
    return out;
  }
  static std::string tap(int frame, const std::string& key) {
    return std::to_string(frame) + " down " + key + "\n" + std::to_string(frame + 1) + " up " + key + "\n";
  }
  TempDir tmp;
};

// Speed 1 (the game setting): the first paragraph is written by about frame
// 20 and waits; frame 40 goes on to the second, written by about frame 75;
// frame 100 closes the bubble and the question follows, its answers shown
// by about frame 130. The guard and the writer are counted in frames, so
// --uncapped replays the same game.
TEST_F(DialogueGameE2E, TailPointsAtTheSpeakerWhileTheFirstLineIsWritten) {
  auto r = game(30, "");
  ASSERT_EQ(r.status, 0) << r.output;
  // The speaker (red) and the white tail from the bubble's bottom edge
  // (y 44) down to 8 right of the speaker's top centre (196, 128).
  EXPECT_EQ(pixel(188, 138), (std::array<int, 3>{220, 40, 40}));
  EXPECT_EQ(pixel(190, 90), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(150, 90), (std::array<int, 3>{13, 13, 38}));  // the field beside it
  EXPECT_NE(r.output.find("boxes ['greeting']"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("focus True"), std::string::npos) << r.output;
}

TEST_F(DialogueGameE2E, ArrowsChooseAnAnswerAndTheChoiceIsSaved) {
  auto r = game(200, tap(40, "z") + tap(100, "z") + tap(150, "DOWN") + tap(170, "z"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("CHOSEN mint"), std::string::npos) << r.output;
  EXPECT_NE(save().find("tea_choice \"mint\""), std::string::npos) << save();
  // The conversation is over and input is back with the game.
  EXPECT_NE(r.output.find("boxes [] focus False"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("QUESTION READ"), std::string::npos);  // answers replace the finishing code
}

TEST_F(DialogueGameE2E, CancelJumpsToTheCancelAnswerThenTakesIt) {
  auto r = game(200, tap(40, "z") + tap(100, "z") + tap(150, "DOWN") + tap(160, "x") + tap(170, "x"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("CHOSEN water"), std::string::npos) << r.output;
  EXPECT_NE(save().find("tea_choice \"water\""), std::string::npos) << save();
}

TEST_F(DialogueGameE2E, WithoutPressesTheBubbleWaitsAtTheFirstParagraph) {
  auto r = game(120, "");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("boxes ['greeting'] focus True"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(tmp / "engine/user/Projects/Dialogue/test-save.velsv"));
}

TEST_F(DialogueGameE2E, ATextAnswerOpensTheSpeakersFollowUpBubble) {
  auto r = game(240, tap(40, "z") + tap(100, "z") + tap(150, "DOWN") + tap(152, "DOWN") + tap(170, "z"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("CHOSEN"), std::string::npos) << r.output;
  // The follow-up, made by the speaker's say(), is open with the input.
  EXPECT_NE(r.output.find("focus True"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("boxes []"), std::string::npos) << r.output;
  // Its tail points at the speaker too.
  EXPECT_EQ(pixel(190, 90), (std::array<int, 3>{255, 255, 255}));
}

// A name typed into a text entry by replayed keys: a click activates it,
// shift gives capitals and the at sign, backspace mends a typo, the "text"
// callback refuses a 13th character, return completes.
TEST_F(DialogueGameE2E, TextEntryTypedByReplayedKeysCompletes) {
  std::string in = "5 click 100 40 1\n6 release 100 40 1\n";
  int f = 10;
  auto key = [&](const std::string& k) {
    in += tap(f, k);
    f += 3;
  };
  in += std::to_string(f) + " down SHIFT\n";
  f += 2;
  key("a");
  in += std::to_string(f) + " up SHIFT\n";
  f += 2;
  for (const char* k : {"d", "a", "x", "BACKSPACE", "SPACE", "o", "f"}) key(k);
  in += std::to_string(f) + " down SHIFT\n";
  f += 2;
  key("2");
  in += std::to_string(f) + " up SHIFT\n";
  f += 2;
  for (const char* k : {"s", "e", "a", "x", "y", "z"}) key(k);  // the "text" callback stops at 12
  key("RETURN");
  auto r = game(f + 5, in, "dialoguegame:typing");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("COMPLETE 'Ada of@seaxy' 'Ada of@seaxy'"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("active False"), std::string::npos) << r.output;
  EXPECT_NE(save().find("player_name \"Ada of@seaxy\""), std::string::npos) << save();
}

}  // namespace
}  // namespace dialogue_game_test_file
