// The example game (user/Projects/ExampleGame), run by the real Game on a copy
// of the project with the maps the build compiled, under Xvfb: the title
// screen, a replayed walk onto the linked lake map, a conversation whose
// answer changes the weather, a save from the in-game menu and a restart that
// continues there, what the screenshots must show, files the project names
// but lacks; and the asset generators, rerun into a temporary folder, give
// exactly the committed files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "support/capture.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace example_game_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::copyCheckoutFolder;
using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::TempDir;
using vantle::test::loadShot;
using vantle::test::RGB;
using vantle::test::Shot;

namespace {

// A replay from a line of steps: "KEY" or "KEY*N" presses a key for 2 (or N)
// frames and then leaves 4 frames before the next step; "wN" waits N frames.
// The first step is in frame 5. One tap of an arrow (KEY*6, then w34) walks
// one node: a step takes 30 frames.
std::string keys(const std::string& steps) {
  std::istringstream in(steps);
  std::ostringstream out;
  int frame = 5;
  for (std::string step; in >> step;) {
    if (step[0] == 'w' && step.size() > 1 && std::isdigit(static_cast<unsigned char>(step[1]))) {
      frame += std::stoi(step.substr(1));
      continue;
    }
    const size_t star = step.find('*');
    const std::string key = step.substr(0, star);
    const int hold = star == std::string::npos ? 2 : std::stoi(step.substr(star + 1));
    out << frame << " down " << key << "\n" << frame + hold << " up " << key << "\n";
    frame += hold + 4;
  }
  return out.str();
}

// N one-node steps the same way.
std::string steps(const std::string& key, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += key + "*6 w34 ";
  return s;
}

int count(const Shot& s, int x0, int y0, int x1, int y1, const std::function<bool(const RGB&)>& is) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += is(s.at(x, y));
  return n;
}

bool near(const RGB& p, const RGB& c, int tol = 3) {
  return std::abs(p[0] - c[0]) <= tol && std::abs(p[1] - c[1]) <= tol && std::abs(p[2] - c[2]) <= tol;
}

// The screenshots are of the 512 x 384 window: the 256 x 192 render at WINDOW_SCALE 2.
constexpr int kW = 512, kH = 384;
// The text frames' paper-white inside (plugins/ui2d/assets/textframes).
constexpr RGB kPaper{248, 246, 236};
// The title's menu items (ui2d/menus/ingame.py): idle and focused.
constexpr RGB kIdle{40, 48, 88}, kFocused{236, 178, 60};

// Velbot, the player, is a blue robot: the camera follows it, so its blue
// body stands in the middle of the window, from above the centre down to
// its feet just below it (the rows below are left out: the postie's blue
// coat may pass there). Fails with the span it found.
void expectThePlayerInTheMiddle(const Shot& s) {
  ASSERT_EQ(s.w, kW);
  ASSERT_EQ(s.h, kH);
  auto blue = [](const RGB& p) { return p[2] > p[0] + 60 && p[2] > p[1] + 20; };
  int top = -1, bottom = -1, n = 0;
  for (int y = 100; y < 200; ++y)
    for (int x = kW / 2 - 20; x < kW / 2 + 20; ++x)
      if (blue(s.at(x, y))) {
        if (top < 0) top = y;
        bottom = y;
        ++n;
      }
  EXPECT_GT(n, 600) << "blue pixels of the robot in the middle";
  EXPECT_GT(bottom - top, 40) << "from " << top << " to " << bottom;
  EXPECT_GE(bottom, 180) << "its feet";
  EXPECT_LE(top, 150) << "its head";
}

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
  // A run that also writes its last frame.
  struct Run {
    vantle::test::CommandResult result;
    Shot shot;
  };
  Run shoot(const std::string& input, int frames) {
    const std::string png = tmp / ("shot-" + std::to_string(runs) + ".png");
    Run r{game(input, frames, "--screenshot=" + png), {}};
    r.shot = loadShot(png);
    return r;
  }
  fs::path project() { return fs::path(tmp.path()) / "engine/user/Projects/ExampleGame"; }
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

// Snow on the ground: the grass and path around the player, between the
// bubbles at the top and the message box at the bottom.
int snowPixels(const Shot& s) {
  return count(s, 0, 200, kW, 290, [](const RGB& p) { return std::min({p[0], p[1], p[2]}) > 190; });
}
constexpr int kSnowArea = kW * 90;

TEST_F(ExampleGameE2E, ANewGameWalksFromTheVillageOntoTheLake) {
  auto run = shoot(kNewGameAndWalkEast, 360);
  const auto& r = run.result;
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& out = r.output;
  // Summer: the lake shore is green.
  EXPECT_LT(snowPixels(run.shot), kSnowArea / 20);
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

TEST_F(ExampleGameE2E, MirasSecondAnswerBringsSnowThatTheLakeAndTheNextStartShow) {
  // New game, two steps south to Mira, face her and talk; once her question
  // is written out, DOWN to the second answer ("Snowy") and confirm; wait for
  // the snow to fall and her follow-up, close it; back north to the road and
  // east onto the lake; there, the menu's Save.
  const std::string talk = "z w20 DOWN*6 w40 DOWN*6 w40 LEFT*1 w20 z w200 DOWN w10 z w240 z w30 " + steps("UP", 2) +
                           steps("RIGHT", 8) + "w60 a w30 DOWN w20 z w40";
  auto run = shoot(keys(talk), 1250);
  const auto& out = run.result.output;
  ASSERT_EQ(run.result.status, 0) << out;
  const size_t chose = at(out, "EXAMPLE Mira: weather is now snow");
  const size_t lake = at(out, "EXAMPLE entered the lake on exl001 variation winter");
  EXPECT_LT(chose, lake);
  at(out, "Menu: saved on exlake");
  // The lake shore under snow, with the "Game saved." box below it.
  EXPECT_GT(snowPixels(run.shot), kSnowArea / 2);
  const std::string file = save();
  EXPECT_NE(file.find("weather \"snow\""), std::string::npos) << file;
  // The next start continues on the lake, still in winter.
  auto next = shoot(keys("z w60"), 90);
  ASSERT_EQ(next.result.status, 0) << next.result.output;
  at(next.result.output, "Title: continue on exlake");
  at(next.result.output, "EXAMPLE entered the lake on exl001 variation winter");
  EXPECT_GT(snowPixels(next.shot), kSnowArea / 2);
}

TEST_F(ExampleGameE2E, TheScreenshotsShowThePlayerTheTextBoxAndTheWatersReflection) {
  // The first frames of a new game: the robot in the middle of the village.
  auto start = shoot(keys("z w40"), 60);
  ASSERT_EQ(start.result.status, 0) << start.result.output;
  {
    SCOPED_TRACE("the start");
    expectThePlayerInTheMiddle(start.shot);
  }

  // The sign two steps west, read with the action key: its box sits at the
  // bottom of the screen, over the world, and leaves the robot in sight.
  auto sign = shoot(keys("z w20 " + steps("LEFT", 2) + "UP*6 w30 z w120"), 260);
  ASSERT_EQ(sign.result.status, 0) << sign.result.output;
  auto paper = [](const RGB& p) { return near(p, kPaper); };
  const int box_area = (496 - 16) * (370 - 300);
  EXPECT_GT(count(sign.shot, 16, 300, 496, 370, paper), box_area * 7 / 10);
  EXPECT_LT(count(start.shot, 16, 300, 496, 370, paper), box_area / 20) << "not there without the sign";
  {
    SCOPED_TRACE("the sign's message");
    expectThePlayerInTheMiddle(sign.shot);
  }

  // At the lake, in front of the jetty: the water reflects the sky. The
  // same walk on a lake compiled without its reflection plane gives the
  // water its own colours; with it, the water is paler, and nothing else in
  // the picture changes.
  const std::string walk = keys("z w20 " + steps("RIGHT", 15));
  auto mirrored = shoot(walk, 640);
  ASSERT_EQ(mirrored.result.status, 0) << mirrored.result.output;
  const fs::path src = project() / "overworld25/map-sources/exlake.velson";
  std::string lake = readFile(src);
  const std::string plane = "\t\treflections[\n\t\t\t0.0\n\t\t]\n";
  const size_t p = lake.find(plane);
  ASSERT_NE(p, std::string::npos) << lake;
  lake.erase(p, plane.size());
  tmp.write("engine/user/Projects/ExampleGame/overworld25/map-sources/exlake.velson", lake);
  auto mapc = runCommand(std::string(VANTLE_TOOL_BIN) + " mapc " + src.string() + " -o " +
                         (project() / "overworld25/compiled-maps/exlake.velcm").string());
  ASSERT_EQ(mapc.status, 0) << mapc.output;
  auto plain = shoot(walk, 640);
  ASSERT_EQ(plain.result.status, 0) << plain.result.output;
  int water = 0, changed = 0;
  long brighter = 0;
  for (int y = 112; y < 160; ++y)
    for (int x = 300; x < 430; ++x) {
      const RGB a = plain.shot.at(x, y), b = mirrored.shot.at(x, y);
      if (!(a[2] > a[0] + 60 && a[2] > a[1] + 20)) continue;  // the water's own blue
      ++water;
      const int d = (b[0] - a[0]) + (b[1] - a[1]) + (b[2] - a[2]);
      changed += std::abs(b[0] - a[0]) + std::abs(b[1] - a[1]) + std::abs(b[2] - a[2]) > 24;
      brighter += d;
    }
  EXPECT_GT(water, 1500) << "water in front of the robot";
  EXPECT_GT(changed, water * 7 / 10);
  EXPECT_GT(brighter / std::max(water, 1), 30) << "the sky's reflection lightens the water";
  int elsewhere = 0;
  for (int y = 250; y < kH; ++y)
    for (int x = 0; x < kW; ++x) elsewhere += plain.shot.at(x, y) != mirrored.shot.at(x, y);
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(ExampleGameE2E, TheTitleShowsNewGameAndContinue) {
  // The title's items in window pixels: 112 x 16 at (72, 100) and (72, 120), times 2.
  struct Item {
    int y0, y1;
  };
  const Item new_game{200, 232}, cont{240, 272};
  const int area = (368 - 144) * 32;
  auto share = [&](const Shot& s, const Item& i, const RGB& c) {
    return count(s, 144, i.y0, 368, i.y1, [&](const RGB& p) { return near(p, c, 2); });
  };
  auto letters = [&](const Shot& s, const Item& i) {
    return count(s, 144, i.y0, 368, i.y1, [](const RGB& p) { return std::min({p[0], p[1], p[2]}) > 235; });
  };
  // No save: "New game" alone, focused.
  // Frame 40: the start's fade-in is over.
  auto first = shoot("", 40);
  ASSERT_EQ(first.result.status, 0) << first.result.output;
  EXPECT_GT(share(first.shot, new_game, kFocused), area / 2);
  EXPECT_GT(letters(first.shot, new_game), 150) << "its label";
  EXPECT_LT(share(first.shot, cont, kIdle) + share(first.shot, cont, kFocused), area / 50);
  // With a save: "Continue" below it, focused, and "New game" idle.
  tmp.write("xdg/Vantle Saves/ExampleGame/None.velsv", "map \"exvill\"\nnode \"exv001\"\n");
  auto saved = shoot("", 40);
  ASSERT_EQ(saved.result.status, 0) << saved.result.output;
  at(saved.result.output, "Title screen items: title-new, title-continue");
  EXPECT_GT(share(saved.shot, new_game, kIdle), area / 2);
  EXPECT_GT(share(saved.shot, cont, kFocused), area / 2);
  EXPECT_GT(letters(saved.shot, new_game), 150);
  EXPECT_GT(letters(saved.shot, cont), 150);
}

TEST_F(ExampleGameE2E, AFileTheProjectNamesButLacksIsNamedInTheEnginesOwnError) {
  struct Case {
    const char* file;  // under the project's overworld25 folder
    int status;        // music: the map script fails and the game goes on; the sky: the start stops
    const char* says;  // before the file's full path
    const char* after;
  };
  const Case cases[] = {
      {"music/village-main.ogg", 0, "Cannot decode sound file '", "': there is no such file"},
      {"music/village.mus", 0, "No such file or directory: '", "'"},
      {"skyboxes/sky.png", 1, "there is no picture ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path gone = project() / "overworld25" / c.file;
    const fs::path kept = tmp / "kept";
    fs::rename(gone, kept);
    auto r = game(keys("z w40"), 60);
    fs::rename(kept, gone);
    EXPECT_EQ(r.status, c.status) << r.output;
    at(r.output, std::string(c.says) + gone.string() + c.after);
    if (c.status == 0) {
      // The village still plays: the player got the controls and the picture back.
      at(r.output, "EXAMPLE entered the village on exv001");
    }
  }
}

TEST_F(ExampleGameE2E, TheReadmePictureScriptShowsAConversation) {
  const std::string png = tmp / "readme.png";
  auto r = runCommand("HOME=" + tmp / "home" + " VANTLE_GAME=" + VANTLE_GAME_BIN + " VANTLE_ENGINE_DIR=" +
                      tmp / "engine" + " bash " + (fs::path(VANTLE_SOURCE_DIR) / "scripts/example-screenshot.sh").string() +
                      " " + png);
  ASSERT_EQ(r.status, 0) << r.output;
  const Shot s = loadShot(png);
  expectThePlayerInTheMiddle(s);
  auto paper = [](const RGB& p) { return near(p, kPaper); };
  // Mira's question at the top, her three answers on the right.
  EXPECT_GT(count(s, 16, 10, 496, 80, paper), (496 - 16) * 70 * 6 / 10);
  EXPECT_GT(count(s, 390, 150, 500, 250, paper), 110 * 100 * 4 / 10);
  // The README's copy is that picture's size (made by this script).
  const Shot readme = loadShot((fs::path(VANTLE_SOURCE_DIR) / "docs/images/example-game.png").string());
  EXPECT_EQ(readme.w, kW);
  EXPECT_EQ(readme.h, kH);
}

TEST_F(ExampleGameE2E, PlayShsGameCommandReachesTheFrameLoop) {
  // scripts/play.sh installs and builds, then runs one Game command: that
  // command, on the copy of the project, for 60 frames.
  const std::string play = readFile((fs::path(VANTLE_SOURCE_DIR) / "scripts/play.sh").string());
  const std::string head = "exec ./build/Game ";
  const size_t at_exec = play.find(head);
  ASSERT_NE(at_exec, std::string::npos) << play;
  std::string args = play.substr(at_exec + head.size(), play.find('\n', at_exec) - at_exec - head.size());
  const size_t rest = args.find(" \"$@\"");
  ASSERT_NE(rest, std::string::npos) << args;
  args.erase(rest);
  auto r = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " XDG_DATA_HOME=" +
                      tmp / "xdg" + " VANTLE_ENGINE_DIR=" + tmp / "engine" + " " + VANTLE_GAME_BIN + " " + args +
                      " --frames=60");
  ASSERT_EQ(r.status, 0) << args << "\n" << r.output;
  at(r.output, "Title screen items: title-new");
  at(r.output, "EXAMPLE entered the village on exv001");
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

// Key presses, two frames each, one every `gap` frames from `start`; the
// frame after the last is returned in `end` (so one call per statement).
std::string presses(const std::vector<std::string>& keys, int start, int gap, int& end) {
  std::string out;
  int f = start;
  for (const auto& k : keys) {
    out += std::to_string(f) + " down " + k + "\n" + std::to_string(f + 2) + " up " + k + "\n";
    f += gap;
  }
  end = f;
  return out;
}

std::string settingsFile(const TempDir& tmp) { return readFile(tmp / "xdg/Vantle Saves/ExampleGame/settings.velsv"); }

TEST_F(ExampleGameE2E, TheSettingsMenuRebindsAKeyThatSwapsAndTheNextStartKeepsIt) {
  // New game; the menu (a), down to Settings; music up one step; down to
  // "Keys..."; action becomes RETURN; down to cancel, which is asked for with
  // the new action key and becomes RETURN too: the two swap, so action is x.
  int end = 0;
  std::string in = presses({"z"}, 5, 10, end);
  in += presses({"a", "DOWN", "DOWN", "z", "RIGHT"}, 60, 12, end);
  in += presses({"DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "z", "z", "RETURN", "DOWN", "RETURN", "RETURN"}, end, 14, end);
  auto r = game(in, end + 10);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_LT(at(out, "Settings opened"), at(out, "Settings: music_volume 0.9"));
  const size_t first = at(out, "Keys: action is now RETURN");
  const size_t second = at(out, "Keys: cancel is now RETURN; action took its old key");
  EXPECT_LT(first, second);
  const std::string settings = settingsFile(tmp);
  EXPECT_NE(settings.find("action \"x\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("cancel \"RETURN\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("music_volume 0.9"), std::string::npos) << settings;

  // The next start: the volumes are put back, z no longer starts a new game, x does.
  auto z_only = game(presses({"z"}, 5, 10, end), 30);
  ASSERT_EQ(z_only.status, 0) << z_only.output;
  at(z_only.output, "Volumes: music 0.9, sound 1.0");
  EXPECT_EQ(z_only.output.find("Title: new game"), std::string::npos) << z_only.output;
  auto x = game(presses({"x"}, 5, 10, end), 30);
  at(x.output, "Title: new game");

  // Reset to defaults from the keys list (action is x now), and z works again.
  in = presses({"x"}, 5, 10, end);
  in += presses({"a", "DOWN", "DOWN", "x"}, 60, 12, end);
  in += presses({"DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "x"}, end, 14, end);
  in += presses({"DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "x"}, end, 14, end);
  auto reset = game(in, end + 10);
  at(reset.output, "Keys: defaults action=z, cancel=x, down=DOWN, left=LEFT, menu=a, right=RIGHT, up=UP");
  EXPECT_NE(settingsFile(tmp).find("action \"z\""), std::string::npos) << settingsFile(tmp);
  auto z_again = game(presses({"z"}, 5, 10, end), 30);
  at(z_again.output, "Title: new game");
}

TEST_F(ExampleGameE2E, TheSettingsMenuShowsEveryValueAndTheKeyScreenAsksForAKey) {
  int end = 0;
  std::string in = presses({"z"}, 5, 10, end);
  in += presses({"a", "DOWN", "DOWN", "z"}, 60, 12, end);
  auto settings = shoot(in, end + 10);
  ASSERT_EQ(settings.result.status, 0) << settings.result.output;
  in += presses({"DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "z", "z"}, end, 14, end);
  auto asking = shoot(in, end + 10);
  ASSERT_EQ(asking.result.status, 0) << asking.result.output;
  at(asking.result.output, "Keys: press the new key for action");
  // The panels are drawn over the world: the menu's dark blue, and the
  // question's red box in the middle of the screen.
  // (The panel spans 96..416 x 28..356 in the 512 x 384 window; the question 64..448 x 144..240.)
  auto menu_blue = [](const RGB& p) { return near(p, {16, 20, 44}, 6); };
  auto question_red = [](const RGB& p) { return near(p, {70, 30, 30}, 6); };
  EXPECT_GT(count(settings.shot, 96, 28, 416, 356, menu_blue), 10000);
  EXPECT_GT(count(asking.shot, 64, 144, 448, 240, question_red), 384 * 96 / 2);
  EXPECT_EQ(count(settings.shot, 64, 144, 448, 240, question_red), 0);
}

TEST_F(ExampleGameE2E, AGamepadPlaysFromTheTitleOntoTheLake) {
  // The south button on "New game", then the left stick held east along the road.
  auto r = game("5 button a down\n7 button a up\n20 axis leftx 30000\n330 axis leftx 0\n", 360);
  ASSERT_EQ(r.status, 0) << r.output;
  const size_t started = at(r.output, "Title: new game");
  const size_t lake = at(r.output, "EXAMPLE entered the lake on exl001 variation default");
  EXPECT_LT(started, lake);
  at(r.output, "traveledOntoMap exvill exlake");
}

}  // namespace example_game_test_file
