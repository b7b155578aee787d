// What a player sets and presses around the game itself, in the real Game on
// the two-map fixture: F12 screenshots, Alt+Enter, the window scale and the
// key bindings from the settings, gamepads, and a minimised window.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engineassets/sdl/sdl_engine.h"
#include "support/capture.h"
#include "support/overworld_project.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace player_settings_e2e_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::RGB;
using vantle::test::runCommand;
using vantle::test::Shot;
using vantle::test::TempDir;

namespace {

class PlayerSettingsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::stageOverworldFixture("framegame", "FrameGame", engine());
  }
  fs::path engine() const { return fs::path(tmp.path()) / "engine"; }
  fs::path project() const { return engine() / "user/Projects/FrameGame"; }
  std::string settingsPath() const { return (project() / "test-settings.velsv").string(); }

  struct Run {
    vantle::test::CommandResult result;
    Shot shot;
  };
  Run run(int frames, const std::string& input, const std::string& extra = "") {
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
    return r;
  }
  TempDir tmp;
};

size_t countOf(const std::string& out, const std::string& what) {
  size_t n = 0;
  for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(ScreenshotName, DateAndTimeAndANumberWhenTaken) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 3;
  std::set<std::string> used;
  auto taken = [&](const std::string& n) { return used.count(n) != 0; };
  using vantle::SDLEngine;
  EXPECT_EQ(SDLEngine::screenshotFileName("MyGame", t, taken), "MyGame 2024-03-09 07-05-03.png");
  used.insert("MyGame 2024-03-09 07-05-03.png");
  EXPECT_EQ(SDLEngine::screenshotFileName("MyGame", t, taken), "MyGame 2024-03-09 07-05-03 2.png");
  used.insert("MyGame 2024-03-09 07-05-03 2.png");
  EXPECT_EQ(SDLEngine::screenshotFileName("MyGame", t, taken), "MyGame 2024-03-09 07-05-03 3.png");
  EXPECT_EQ(SDLEngine::screenshotFileName("", t, taken), "Vantle 2024-03-09 07-05-03.png");
}

TEST_F(PlayerSettingsE2E, F12SavesTheFrameAndNamesTheFile) {
  const Run r = run(12, "5 down F12\n6 up F12\n9 down F12\n10 up F12\n");
  std::smatch m;
  const std::string& out = r.result.output;
  const std::regex line("Screenshot saved: (\\S.*/FrameGame \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d( 2)?\\.png)");
  std::vector<std::string> paths;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    paths.push_back((*it)[1]);
  ASSERT_EQ(paths.size(), 2u) << out;
  EXPECT_NE(paths[0], paths[1]);
  for (const auto& p : paths) {
    // In a development run, in the project's own folder.
    EXPECT_EQ(fs::path(p).parent_path(), project() / "screenshots");
    const Shot s = vantle::test::loadShot(p);
    ASSERT_FALSE(s.empty()) << p;
    EXPECT_EQ(s.w, r.shot.w);
    EXPECT_EQ(s.h, r.shot.h);
    // The world, not an empty buffer.
    EXPECT_LT(s.count(RGB{0, 0, 0}, 0, 0, s.w, s.h), s.w * s.h / 2);
  }
}

TEST_F(PlayerSettingsE2E, TheWindowScaleSettingSizesTheWindowPixelExact) {
  tmp.write("engine/user/Projects/FrameGame/test-settings.velsv", "window_scale 3\n");
  const Run three = run(20, "");
  EXPECT_EQ(three.shot.w, 768);
  EXPECT_EQ(three.shot.h, 576);
  tmp.write("engine/user/Projects/FrameGame/test-settings.velsv", "window_scale 1\n");
  const Run one = run(20, "");
  ASSERT_EQ(one.shot.w, 256);
  int bad = 0;
  for (int y = 0; y < three.shot.h; ++y)
    for (int x = 0; x < three.shot.w; ++x) bad += three.shot.at(x, y) != one.shot.at(x / 3, y / 3);
  EXPECT_EQ(bad, 0);
}

TEST_F(PlayerSettingsE2E, AltEnterTogglesFullscreenAndRemembersIt) {
  const std::string alt_enter = "5 down ALT\n6 down RETURN\n7 up RETURN\n8 up ALT\n";
  const Run full = run(20, alt_enter);
  EXPECT_NE(vantle::test::readFile(settingsPath()).find("fullscreen True"), std::string::npos)
      << vantle::test::readFile(settingsPath()) << full.result.output;
  // The whole screen (Xvfb's 1280 x 1024 here). Without a window manager
  // the X server does not hand the GL context the bigger drawable, so its
  // pixels are not judged here; the centring is UI::drawScale's.
  EXPECT_EQ(full.shot.w, 1280) << full.result.output;
  EXPECT_EQ(full.shot.h, 1024);
  // The Enter of Alt+Enter is not also the game's.
  EXPECT_EQ(full.result.output.find("ASK "), std::string::npos);
  // The next start is fullscreen too, and Alt+Enter brings the window back
  // at the project's size.
  const Run again = run(20, alt_enter);
  EXPECT_EQ(again.shot.w, 256) << again.result.output;
  EXPECT_EQ(again.shot.h, 192);
  EXPECT_NE(vantle::test::readFile(settingsPath()).find("fullscreen False"), std::string::npos);
}

TEST_F(PlayerSettingsE2E, BoundKeysFromTheSettingsWalkAndTalk) {
  // The asker stands south of the start: talking to it prints "ASK".
  const std::string talk_z = "40 down z\n42 up z\n";
  const std::string talk_return = "40 down RETURN\n42 up RETURN\n";
  EXPECT_EQ(countOf(run(60, talk_z).result.output, "ASK "), 1u);
  tmp.write("engine/user/Projects/FrameGame/test-settings.velsv",
            "key_bindings{\n\taction \"RETURN\"\n\tcancel \"NOSUCHKEY\"\n}\n");
  const Run bound = run(60, talk_return + talk_z);
  EXPECT_EQ(countOf(bound.result.output, "ASK "), 1u) << bound.result.output;
  EXPECT_NE(bound.result.output.find("binds 'cancel' to the unknown key 'NOSUCHKEY'; it keeps the key 'x'"),
            std::string::npos)
      << bound.result.output;
  // z is no longer the action key: on its own it talks to no one.
  EXPECT_EQ(countOf(run(60, talk_z).result.output, "ASK "), 0u);
}

TEST_F(PlayerSettingsE2E, AGamepadWalksAndTalks) {
  // The stick taps left to face the sign, the south button reads it: the
  // same message box as the keyboard's test opens.
  const Run keys = run(80, "30 down LEFT\n32 up LEFT\n40 down z\n42 up z\n", " --fresh");
  const Run pad = run(80, "30 axis leftx -30000\n32 axis leftx 0\n40 button a down\n42 button a up\n", " --fresh");
  ASSERT_FALSE(pad.shot.empty());
  int same = 0;
  for (int y = 0; y < pad.shot.h; ++y)
    for (int x = 0; x < pad.shot.w; ++x) same += pad.shot.at(x, y) == keys.shot.at(x, y);
  EXPECT_EQ(same, pad.shot.w * pad.shot.h);
  // And without a gamepad event the sign stays shut: the pictures differ.
  const Run none = run(80, "", " --fresh");
  int diff = 0;
  for (int y = 0; y < none.shot.h; ++y)
    for (int x = 0; x < none.shot.w; ++x) diff += none.shot.at(x, y) != pad.shot.at(x, y);
  EXPECT_GT(diff, 1000);
}

TEST_F(PlayerSettingsE2E, AMinimisedWindowPausesTheGameAndResumes) {
  // Walking right from frame 10, minimised from frame 20 to 60: no game
  // frame passes meanwhile, and the key held when the window went away is
  // let go when it comes back. So 100 frames with 40 paused are 60 frames
  // with the key let go at frame 20.
  const Run paused = run(100, "10 down RIGHT\n20 minimise\n60 restore\n", " --fresh");
  EXPECT_NE(paused.result.output.find("Window minimised: the game is paused."), std::string::npos)
      << paused.result.output;
  EXPECT_NE(paused.result.output.find("Window restored after 40 paused frames: the game goes on."),
            std::string::npos)
      << paused.result.output;
  const Run shorter = run(60, "10 down RIGHT\n20 up RIGHT\n", " --fresh");
  const Run unpaused = run(100, "10 down RIGHT\n", " --fresh");
  int diff_short = 0, diff_long = 0;
  for (int y = 0; y < paused.shot.h; ++y)
    for (int x = 0; x < paused.shot.w; ++x) {
      diff_short += paused.shot.at(x, y) != shorter.shot.at(x, y);
      diff_long += paused.shot.at(x, y) != unpaused.shot.at(x, y);
    }
  EXPECT_EQ(diff_short, 0);
  EXPECT_GT(diff_long, 1000);
}

}  // namespace player_settings_e2e_test_file
