// The overworld's picture, read back from screenshots of the real Game on a
// fixture project whose maps mapc compiles during the build. Maps seen from
// straight above at two pixels a unit (tile colours, animation, animated
// rectangles, variations, lighting presets, shading, tinted and outlined
// props, prop lights, pools at three heights), and maps seen along a long
// strip (fog with depth, a reflecting pool, many reflection planes, the
// skybox with fog and overlay).
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "support/capture.h"
#include "support/line_sink.h"
#include "support/overworld_project.h"
#include "support/screenshot.h"
#include "support/test_paths.h"

namespace overworld_render_test_file {  // apart from the files it shares a unity unit with

namespace fs = std::filesystem;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

using vantle::test::RGB;
using vantle::test::Shot;

// Tile set colours (tests/fixtures/owrender/make-pictures.py).
constexpr RGB kRed{200, 40, 40}, kGreen{40, 200, 40}, kGrey{128, 128, 128}, kLit{255, 128, 0};
constexpr RGB kAnim[4] = {{250, 250, 0}, {0, 250, 250}, {250, 0, 250}, {250, 250, 250}};
constexpr RGB kWinterRed{240, 240, 255}, kWinterGreen{90, 90, 200};
constexpr RGB kSky{51, 102, 204};  // the presets' sky clear colour
// Screen pixels of rndtop's cells (cell c,r spans 32c..32c+31, 32r..32r+31).
constexpr int kRedAt[2] = {16, 16}, kGreenAt[2] = {80, 16}, kAnimAt[2] = {144, 16}, kLitAt[2] = {208, 16},
              kGroundAt[2] = {16, 100};

RGB screen(RGB a, RGB b) {
  RGB out{};
  for (int i = 0; i < 3; ++i) out[size_t(i)] = int(255.0 - (255.0 - a[size_t(i)]) * (255.0 - b[size_t(i)]) / 255.0 + 0.5);
  return out;
}

::testing::AssertionResult near(const RGB& got, const RGB& want, int tol = 3) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[size_t(i)] - want[size_t(i)]) > tol)
      return ::testing::AssertionFailure() << "got (" << got[0] << "," << got[1] << "," << got[2] << ") want ("
                                           << want[0] << "," << want[1] << "," << want[2] << ")";
  return ::testing::AssertionSuccess();
}

using JsonLineSink = vantle::test::LineSink;

class OverworldRenderE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    vantle::test::stageOverworldFixture("owrender", "OwRender", fs::path(tmp.path()) / "engine");
  }
  fs::path project() const { return fs::path(tmp.path()) / "engine/user/Projects/OwRender/overworld25"; }

  // Runs the game on a map for some frames; `keys` are pressed one after
  // another from frame 1, each held for one frame.
  vantle::test::CommandResult game(const std::string& map, int frames, const std::vector<std::string>& keys = {},
                                   const std::string& extra = "") {
    std::string args = extra + " --map=" + map + " --frames=" + std::to_string(frames) + " --screenshot=" + tmp / "shot.png";
    if (!keys.empty()) {
      std::string input;
      int f = 1;
      for (const auto& k : keys) {
        input += std::to_string(f) + " down " + k + "\n" + std::to_string(f + 1) + " up " + k + "\n";
        f += 2;
      }
      args += " --input=" + tmp.write("input.txt", input);
    }
    fs::remove(tmp / "shot.png");
    return runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " XDG_DATA_HOME=" +
                      tmp / "xdg" + " VANTLE_ENGINE_DIR=" + tmp / "engine" + " " + VANTLE_GAME_BIN +
                      " OwRender overworld25" + args);
  }
  Shot shoot(const std::string& map, int frames, const std::vector<std::string>& keys = {},
             const std::string& extra = "") {
    auto r = game(map, frames, keys, extra);
    EXPECT_EQ(r.status, 0) << r.output;
    Shot out = vantle::test::loadShot(tmp / "shot.png");
    if (out.empty()) ADD_FAILURE() << "no screenshot\n" << r.output;
    return out;
  }
  static std::vector<std::string> presses(const std::string& key, int n) { return std::vector<std::string>(size_t(n), key); }

  TempDir tmp;
};

TEST_F(OverworldRenderE2E, TilesShowTheirTileSetColours) {
  Shot s = shoot("rndtop", 3);
  ASSERT_EQ(s.w, 256);
  ASSERT_EQ(s.h, 192);
  EXPECT_TRUE(near(s.at(kRedAt[0], kRedAt[1]), kRed, 1));
  EXPECT_TRUE(near(s.at(kGreenAt[0], kGreenAt[1]), kGreen, 1));
  EXPECT_TRUE(near(s.at(kAnimAt[0], kAnimAt[1]), kAnim[0], 1));
  EXPECT_TRUE(near(s.at(kLitAt[0], kLitAt[1]), kLit, 1));
  EXPECT_TRUE(near(s.at(kGroundAt[0], kGroundAt[1]), kGrey, 1));
  // Cell borders fall where the grid puts them: 32 pixels a cell.
  EXPECT_TRUE(near(s.at(63, 40), kRed, 1));
  EXPECT_TRUE(near(s.at(64, 40), kGreen, 1));
  EXPECT_TRUE(near(s.at(40, 63), kRed, 1));
  EXPECT_TRUE(near(s.at(40, 64), kGrey, 1));
}

TEST_F(OverworldRenderE2E, AnimatedTilesStepEveryEightFrames) {
  // The cell's frames are tiles 2 to 5; the frame moves on with every eighth drawn frame.
  const struct {
    int frames, tile_frame;
  } cases[] = {{7, 0}, {8, 1}, {15, 1}, {16, 2}, {24, 3}, {32, 0}};
  for (const auto& c : cases) {
    Shot s = shoot("rndtop", c.frames);
    EXPECT_TRUE(near(s.at(kAnimAt[0], kAnimAt[1]), kAnim[c.tile_frame], 1)) << c.frames << " frames";
    EXPECT_TRUE(near(s.at(kRedAt[0], kRedAt[1]), kRed, 1)) << "a still tile stays, " << c.frames << " frames";
  }
}

TEST_F(OverworldRenderE2E, VariationKeysSwapTheTileSet) {
  Shot winter = shoot("rndtop", 6, {"v"});
  EXPECT_TRUE(near(winter.at(kRedAt[0], kRedAt[1]), kWinterRed, 1));
  EXPECT_TRUE(near(winter.at(kGreenAt[0], kGreenAt[1]), kWinterGreen, 1));
  EXPECT_TRUE(near(winter.at(kGroundAt[0], kGroundAt[1]), kGrey, 1));
  Shot back = shoot("rndtop", 8, {"v", "c"});
  EXPECT_TRUE(near(back.at(kRedAt[0], kRedAt[1]), kRed, 1));
  EXPECT_TRUE(near(back.at(kGreenAt[0], kGreenAt[1]), kGreen, 1));
}

TEST_F(OverworldRenderE2E, OverlayBlendModesMixTowardsTheOverlay) {
  // Presets 2 to 4: half-strength blue overlay, blended normally, as screen
  // and as multiply. A fully lit texel ignores the overlay.
  const struct {
    int preset;
    RGB red, ground;
  } cases[] = {{2, {100, 20, 148}, {64, 64, 192}}, {3, {200, 40, 148}, {128, 128, 192}}, {4, {100, 20, 40}, {64, 64, 128}}};
  for (const auto& c : cases) {
    Shot s = shoot("rndtop", 3 + 2 * c.preset, presses("l", c.preset));
    EXPECT_TRUE(near(s.at(kRedAt[0], kRedAt[1]), c.red, 2)) << "preset " << c.preset;
    EXPECT_TRUE(near(s.at(kGroundAt[0], kGroundAt[1]), c.ground, 2)) << "preset " << c.preset;
    EXPECT_TRUE(near(s.at(kLitAt[0], kLitAt[1]), kLit, 1)) << "preset " << c.preset;
  }
}

TEST_F(OverworldRenderE2E, FullFogHidesTheGroundButNotLitTexels) {
  Shot s = shoot("rndtop", 5, presses("l", 1));
  EXPECT_TRUE(near(s.at(kRedAt[0], kRedAt[1]), {255, 255, 255}, 1));
  EXPECT_TRUE(near(s.at(kGroundAt[0], kGroundAt[1]), {255, 255, 255}, 1));
  EXPECT_TRUE(near(s.at(kLitAt[0], kLitAt[1]), kLit, 1));
}

TEST_F(OverworldRenderE2E, AMapScriptsFogChangeStepsOncePerFrame) {
  // rndfog's onLoad asks for full white fog over 500 ms: 30 steps, the first
  // at the first frame with the old values, the last landing on the new ones.
  const RGB first = shoot("rndfog", 1).at(16, 16);
  const RGB mid = shoot("rndfog", 16).at(16, 16);
  const RGB late = shoot("rndfog", 29).at(16, 16);
  Shot done = shoot("rndfog", 30);
  EXPECT_TRUE(near(first, kRed, 1));
  EXPECT_LT(mid[1], late[1]);
  EXPECT_GT(late[1], kRed[1] + 20);
  EXPECT_LT(late[1], 255 - 20);
  EXPECT_TRUE(near(done.at(16, 16), {255, 255, 255}, 1));
  EXPECT_TRUE(near(done.at(80, 16), kLit, 1)) << "a lit texel shows through full fog";
  EXPECT_TRUE(near(shoot("rndfog", 40).at(16, 16), {255, 255, 255}, 1)) << "and the fog stays";
}

TEST_F(OverworldRenderE2E, FogThickensWithDepth) {
  // Preset 5 on the long strip: white fog from depth 0 to 0.2. Grey ground
  // rows from near (bottom of the screen) to far (towards the horizon).
  Shot s = shoot("rndlng", 14, presses("l", 5));
  const int rows[] = {185, 150, 120, 80, 72};
  int last = 127;
  for (int y : rows) {
    const RGB p = s.at(120, y);
    EXPECT_EQ(p[0], p[1]) << "fog is white on grey, row " << y;
    EXPECT_GT(p[0], last) << "row " << y << " is farther than the one before";
    last = p[0];
  }
  EXPECT_LT(last, 255) << "not yet full fog at the far end";
  // Without fog the same ground is plain grey.
  Shot clear = shoot("rndlng", 3);
  EXPECT_TRUE(near(clear.at(120, 72), kGrey, 1));
  EXPECT_TRUE(near(clear.at(120, 185), kGrey, 1));
}

TEST_F(OverworldRenderE2E, WaterShowsTheMirroredPillarAndTheSky) {
  Shot s = shoot("rndlng", 3);
  const RGB water{30, 60, 160}, pillar{0, 0, 255};
  // Across the pool's row: sky reflected at the sides, the pillar's mirror
  // image in the middle, right below the pillar itself.
  EXPECT_TRUE(near(s.at(100, 101), screen(water, kSky), 2));
  EXPECT_TRUE(near(s.at(150, 101), screen(water, kSky), 2));
  EXPECT_TRUE(near(s.at(128, 101), screen(water, pillar), 2));
  EXPECT_TRUE(near(s.at(128, 70), pillar, 1)) << "the pillar itself, beyond the water";
  // Ground between the pool and the pillar does not reflect.
  EXPECT_TRUE(near(s.at(110, 88), kGrey, 1));
}

TEST_F(OverworldRenderE2E, EachOfThreePoolsAtUnevenHeightsMirrorsItsOwnPlane) {
  // rndpls: planes 0, 71 and 141. The middle one's id (72/142) is stored in
  // the reflection map's 8 bits half a step away from where it was asked
  // for; its pool must still take its plane's mirror image (the sky).
  Shot s = shoot("rndpls", 3);
  const RGB water{30, 60, 160};
  const struct {
    const char* pool;
    int x, ground_y;  // the pool's middle column; a row of ground north of it
  } pools[] = {{"at 141", 39, 80}, {"at 0", 128, 88}, {"at 71", 177, 82}};
  for (const auto& p : pools) {
    EXPECT_TRUE(near(s.at(p.x, 96), screen(water, kSky), 2)) << "the pool " << p.pool;
    EXPECT_TRUE(near(s.at(p.x, p.ground_y), kGrey, 1)) << "the ground beside the pool " << p.pool;
  }
}

TEST_F(OverworldRenderE2E, BeyondFivePlanesTheFarthestAreCheapAndPlanesAboveTheCameraAreNotMirrored) {
  // rndmny: rndlng's pool and pillar with planes -50 ... 0 and 100, 200;
  // the camera stands at 40. The pool's plane (0) is the sixth nearest to
  // 128 below the camera: cheap, so the pool mirrors the sky but not the pillar.
  Shot s = shoot("rndmny", 3);
  const RGB water{30, 60, 160}, pillar{0, 0, 255};
  for (int x : {100, 128, 150}) EXPECT_TRUE(near(s.at(x, 101), screen(water, kSky), 2)) << "x " << x;
  EXPECT_TRUE(near(s.at(128, 70), pillar, 1)) << "the pillar itself";

  // The buffer dump shows which planes were mirrored, one scene each, in order.
  ASSERT_EQ(game("rndmny", 3, {"b"}).status, 0);
  std::vector<std::string> mirrored;
  for (int n = 1; n <= 8; ++n)
    for (const char* h : {"-50.0", "-40.0", "-30.0", "-20.0", "-10.0", "0.0", "100.0", "200.0"})
      if (fs::exists(tmp / ("b_" + std::to_string(n) + "_colour_and_depth_ref_" + h + ".png")))
        mirrored.push_back(std::to_string(n) + ":" + h);
  EXPECT_EQ(mirrored, (std::vector<std::string>{"1:-50.0", "2:-40.0", "3:-30.0", "4:-20.0", "5:-10.0", "6:0.0"}));
  // A full reflection's scene holds the pillar; the cheap one's only sky and sprites.
  auto pillarPixels = [&](const std::string& file) {
    Shot d = vantle::test::loadShot(tmp / file);
    EXPECT_FALSE(d.empty()) << file;
    int n = 0;
    for (int y = 0; y < d.h; ++y)
      for (int x = 0; x < d.w; ++x) n += near(d.at(x, y), pillar, 1) ? 1 : 0;
    return n;
  };
  EXPECT_GT(pillarPixels("b_1_colour_and_depth_ref_-50.0.png"), 50);
  EXPECT_EQ(pillarPixels("b_6_colour_and_depth_ref_0.0.png"), 0);
}

TEST_F(OverworldRenderE2E, RippledWaterShiftsTheReflectionSideways) {
  // rndlng's winter water has red 255 in its effects: the reflection moves
  // right by a sixteenth of the 256-pixel view, 16 pixels; the pillar does not.
  const RGB mirrored = screen({30, 60, 160}, {0, 0, 255});
  auto middleOfMirror = [&](const Shot& s) {
    int first = -1, last = -1;
    for (int x = 0; x < s.w; ++x)
      if (near(s.at(x, 101), mirrored, 2)) {
        if (first < 0) first = x;
        last = x;
      }
    return first < 0 ? -1000.0 : (first + last) / 2.0;
  };
  auto middleOfPillar = [&](const Shot& s) {
    int first = -1, last = -1;
    for (int x = 0; x < s.w; ++x)
      if (near(s.at(x, 70), {0, 0, 255}, 1)) {
        if (first < 0) first = x;
        last = x;
      }
    return first < 0 ? -1000.0 : (first + last) / 2.0;
  };
  Shot calm = shoot("rndlng", 4);
  Shot rippled = shoot("rndlng", 4, {"v"});
  EXPECT_NEAR(middleOfMirror(calm), 128.0, 1.0);
  EXPECT_NEAR(middleOfMirror(rippled), middleOfMirror(calm) + 16.0, 1.0);
  EXPECT_NEAR(middleOfPillar(rippled), middleOfPillar(calm), 0.5);
  EXPECT_TRUE(near(rippled.at(100, 101), screen({30, 60, 160}, kSky), 2)) << "sky still fills the rest of the pool";
}

TEST_F(OverworldRenderE2E, AStaticSpriteStandsUprightWithItsShadow) {
  // rndlng's statue: a magenta billboard on cell 2,22, right of the middle,
  // drawn by the map's static batcher from the atlas mapc compiled.
  Shot s = shoot("rndlng", 3);
  const int column = 165;
  int top = -1, bottom = -1;
  for (int y = 60; y < 192; ++y)
    if (near(s.at(column, y), {255, 0, 255}, 1)) {
      if (top < 0) top = y;
      bottom = y;
    }
  ASSERT_GT(top, 0) << "the statue is drawn";
  EXPECT_GT(bottom - top, 25) << "standing up: 16 units tall, about 37 pixels here";
  int left = column, right = column;
  while (near(s.at(left - 1, top + 5), {255, 0, 255}, 1)) --left;
  while (near(s.at(right + 1, top + 5), {255, 0, 255}, 1)) ++right;
  // Square like its picture, give or take its lean along the node's up as seen from here.
  EXPECT_GT(right - left + 1, 25);
  EXPECT_LT(right - left + 1, 50);
  // Its shadow darkens the ground at its foot.
  bool shadow = false;
  for (int y = bottom + 1; y < bottom + 8 && y < 192; ++y) {
    const RGB p = s.at(column, y);
    shadow = shadow || (p[0] == p[1] && p[0] < kGrey[0] - 20);
  }
  EXPECT_TRUE(shadow);
  EXPECT_TRUE(near(s.at(60, 180), kGrey, 1)) << "ground away from it is untouched";
}

TEST_F(OverworldRenderE2E, ThePlayerStandsOnItsStartCellWithItsShadow) {
  // rndply's player (velbot's frame 0: a blue robot with a dark rim) on
  // cell 3,3, whose middle is at 112,112, seen from straight above.
  Shot s = shoot("rndply", 3);
  auto blue = [](const RGB& p) { return p[2] > p[0] + 30 && p[2] > 60; };
  const int column = 112;
  int top = -1, bottom = -1;
  // Its frame spans 64 pixels across the node's middle; its legs stand apart.
  for (int x = column - 16; x <= column + 16; ++x)
    for (int y = 0; y < 192; ++y)
      if (blue(s.at(x, y))) {
        if (top < 0 || y < top) top = y;
        bottom = std::max(bottom, y);
      }
  ASSERT_GT(top, 0) << "the player is drawn";
  // A billboard seen from above lies towards the top of the screen from its
  // foot: 32 units, 64 pixels, with its rim.
  EXPECT_GT(bottom - top, 50);
  EXPECT_LE(bottom, 116) << "its foot is at the node";
  // Its shadow darkens the red ground just below its foot.
  bool shadow = false;
  for (int y = bottom + 1; y < bottom + 10 && y < 192; ++y) {
    const RGB p = s.at(column, y);
    shadow = shadow || (p[0] < kRed[0] - 40 && p[2] < 60);
  }
  EXPECT_TRUE(shadow);
  EXPECT_TRUE(near(s.at(20, 170), kRed, 1)) << "ground away from it is untouched";
}

TEST_F(OverworldRenderE2E, SkyboxPresetShowsItsCubeMap) {
  // Preset 6 shows the "cells" skybox; looking north the view meets the
  // face cut from the middle of the grid (blue).
  Shot s = shoot("rndlng", 16, presses("l", 6));
  EXPECT_TRUE(near(s.at(5, 5), {0, 0, 255}, 1));
  EXPECT_TRUE(near(s.at(250, 30), {0, 0, 255}, 1));
  EXPECT_TRUE(near(s.at(128, 185), kGrey, 1)) << "terrain is drawn over the skybox";
  Shot plain = shoot("rndlng", 3);
  EXPECT_TRUE(near(plain.at(5, 5), kSky, 1)) << "without a skybox the sky is the clear colour";
}

TEST_F(OverworldRenderE2E, FogAndOverlayActOnTheSkybox) {
  // The "cells" skybox's texels have lightness 0, so fog and overlay act
  // on it fully. Preset 7: white fog at threshold 0.5, full strength for
  // every direction seen here (none looks up more than 15 degrees). Preset 8:
  // a half-strength red overlay, blended normally, on the sky and the ground.
  const RGB face{0, 0, 255};
  Shot fog = shoot("rndlng", 17, presses("l", 7));
  Shot overlay = shoot("rndlng", 19, presses("l", 8));
  auto mix = [](const RGB& a, const RGB& b, double t) {
    RGB out{};
    for (size_t i = 0; i < 3; ++i) out[i] = int(a[i] + (b[i] - a[i]) * t + 0.5);
    return out;
  };
  for (auto [x, y] : {std::pair{5, 5}, std::pair{250, 30}}) {
    EXPECT_TRUE(near(fog.at(x, y), mix(face, {255, 255, 255}, 0.5), 2)) << x << "," << y;
    EXPECT_TRUE(near(overlay.at(x, y), mix(face, {255, 0, 0}, 0.5), 2)) << x << "," << y;
  }
  EXPECT_TRUE(near(overlay.at(128, 185), mix(kGrey, {255, 0, 0}, 0.5), 2)) << "the overlay on the ground too";
}

TEST_F(OverworldRenderE2E, AnimatedRectanglesShowEachCellItsPartOfTheFrame) {
  // rndrct: a 2 x 1 rectangle of 3 frames from tile 0 (frames at tiles 0, 2
  // and, past the row's end, 4) and a 2 x 2 one of 2 frames from tile 8
  // (tiles 8 and 10), on a 4 x 4 tile set; every tile its own colour
  // (tests/fixtures/owrender/make-pictures.py). The frame steps every 8 frames.
  auto colour = [](int t) {
    return t == 6 ? kGrey : RGB{(t * 53 + 20) % 256, (t * 97 + 60) % 256, (t * 151 + 100) % 256};
  };
  const struct {
    const char* cell;
    int x, y;
    int first_tile, frame_stride, frames, row_of_frame_2;
  } cells[] = {
      {"2x1 left", 16, 16, 0, 2, 3, 4},   {"2x1 right", 48, 16, 1, 2, 3, 5},  {"2x2 top left", 80, 16, 8, 2, 2, 0},
      {"2x2 top right", 112, 16, 9, 2, 2, 0}, {"2x2 bottom left", 80, 48, 12, 2, 2, 0},
      {"2x2 bottom right", 112, 48, 13, 2, 2, 0}};
  for (int drawn : {7, 8, 16, 24, 40, 48}) {
    Shot s = shoot("rndrct", drawn);
    const int step = drawn / 8;
    for (const auto& c : cells) {
      const int f = step % c.frames;
      const int tile = f == 2 ? c.row_of_frame_2 : c.first_tile + f * c.frame_stride;
      EXPECT_TRUE(near(s.at(c.x, c.y), colour(tile), 1)) << c.cell << " after " << drawn << " frames: tile " << tile;
    }
    EXPECT_TRUE(near(s.at(16, 48), kGrey, 1)) << "the ground below, after " << drawn;
  }
}

TEST_F(OverworldRenderE2E, ShadingFollowsTheLightAngleAndSetShadeAndTintedPropsTakeTheSky) {
  // rndshd: flat grey ground and a ramp whose face normal leans 45 degrees
  // west. A face mixes towards the shade colour by dot(normal, light) x
  // alpha / 2 + 0.25. The map's script: preset 0's shading (black, alpha
  // 0.5, light straight down) until frame 6, then red, alpha 1, light from
  // the west at once, then blue, alpha 1, light straight up over a second.
  const double h = std::sqrt(0.5);
  const std::array<double, 3> flat{0, 1, 0}, ramp{-h, h, 0};
  struct Shade {
    int frames;
    std::array<double, 3> colour;
    double alpha;
    std::array<double, 3> light;
  };
  const Shade stages[] = {{3, {0, 0, 0}, 0.5, {0, -1, 0}}, {9, {255, 0, 0}, 1.0, {-1, 0, 0}}, {90, {0, 0, 255}, 1.0, {0, 1, 0}}};
  auto shaded = [](const Shade& st, const std::array<double, 3>& n) {
    const double s = (n[0] * st.light[0] + n[1] * st.light[1] + n[2] * st.light[2]) * st.alpha / 2 + 0.25;
    RGB out{};
    for (size_t i = 0; i < 3; ++i) out[i] = int(128 + (st.colour[i] - 128) * s + 0.5);
    return out;
  };
  // Tinted greys mix with the sky colour: above half grey towards the
  // screen of sky and grey, below it towards sky x grey, by the grey.
  const double sky[3] = {0.2, 0.4, 0.8};
  auto tinted = [&](double g) {
    RGB out{};
    for (size_t i = 0; i < 3; ++i) {
      const double v = g > 0.5 ? sky[i] + ((1 - (1 - sky[i]) * (1 - g)) - sky[i]) * g : g + (sky[i] * g - g) * g;
      out[i] = int(v * 255 + 0.5);
    }
    return out;
  };
  for (const auto& st : stages) {
    Shot s = shoot("rndshd", st.frames);
    EXPECT_TRUE(near(s.at(208, 80), shaded(st, flat), 2)) << "flat ground, frame " << st.frames;
    EXPECT_TRUE(near(s.at(75, 78), shaded(st, ramp), 2)) << "the ramp, frame " << st.frames;
    EXPECT_TRUE(near(s.at(110, 149), tinted(191 / 255.0), 2)) << "light tinted box, frame " << st.frames;
    EXPECT_TRUE(near(s.at(146, 149), tinted(64 / 255.0), 2)) << "dark tinted box, frame " << st.frames;
  }
  // Halfway through the timed change the ground lies between the two shades.
  const RGB mid = shoot("rndshd", 40).at(208, 80);
  EXPECT_LT(mid[0], shaded(stages[1], flat)[0] - 10);
  EXPECT_GT(mid[0], shaded(stages[2], flat)[0] + 10);
  EXPECT_GT(mid[2], shaded(stages[1], flat)[2] + 10);
  EXPECT_LT(mid[2], shaded(stages[2], flat)[2] - 10);
}

TEST_F(OverworldRenderE2E, OutlinedPropsGetADarkRim) {
  Shot s = shoot("rndtop", 3);
  // Row 113 crosses the white box (outlined) from x 66 and the lamp (not outlined).
  const RGB box{240, 240, 240};
  EXPECT_TRUE(near(s.at(60, 113), kGrey, 1));
  EXPECT_TRUE(near(s.at(66, 113), box, 1));
  const RGB rim = s.at(65, 113);
  EXPECT_EQ(rim[0], rim[1]);
  // Darkened by 0.05 to 0.3 of full brightness.
  EXPECT_LE(rim[0], 128 - 12);
  EXPECT_GE(rim[0], 128 - 77);
  // The lamp has no outline: the ground next to it keeps its colour.
  int lamp_left = -1;
  for (int x = 150; x < 200 && lamp_left < 0; ++x)
    if (!near(s.at(x, 113), kGrey, 1)) lamp_left = x;
  ASSERT_GT(lamp_left, 150);
  EXPECT_TRUE(near(s.at(lamp_left - 1, 113), kGrey, 1));
}

TEST_F(OverworldRenderE2E, ADoubleSidedTranslucentPaneShowsFromBehindBlended) {
  // The pane lies face down over cell 7,5: seen from above only because it
  // is double-sided, and half transparent over the grey ground.
  Shot s = shoot("rndtop", 3);
  EXPECT_TRUE(near(s.at(240, 176), {64, 64, 192}, 2));
  EXPECT_TRUE(near(s.at(200, 176), kGrey, 1));
}

TEST_F(OverworldRenderE2E, AScriptSwitchesAPropLightOn) {
  // The lamp is compiled unlit; the map's onLoad script switches it on, so
  // its top shows the light picture, fully lit.
  Shot s = shoot("rndtop", 3);
  EXPECT_TRUE(near(s.at(181, 113), {255, 255, 0}, 1));
}

TEST_F(OverworldRenderE2E, WireframeKeyDrawsTerrainAsLines) {
  Shot s = shoot("rndtop", 5, {"0"});
  // Inside the red cell, away from its triangles' edges: the sky shows through.
  EXPECT_TRUE(near(s.at(16, 6), kSky, 1));
  Shot filled = shoot("rndtop", 7, {"0", "0"});
  EXPECT_TRUE(near(filled.at(16, 6), kRed, 1));
}

TEST_F(OverworldRenderE2E, BufferDumpKeyWritesTheBuffersAndThisFramesSteps) {
  ASSERT_EQ(game("rndtop", 3, {"b"}).status, 0);
  for (const char* f : {"buffer_colour_and_depth.png", "buffer_outlined_objects.png", "buffer_debug_draw.png",
                        "buffer_reflection_map.png", "buffer_reflected_img.png", "b_1_colour_and_depth.png",
                        "b_1_colour_and_depth_D.png"})
    EXPECT_TRUE(fs::exists(tmp / f)) << f;
  // With a reflection plane the frame's reflection steps come first, numbered.
  ASSERT_EQ(game("rndlng", 3, {"b"}).status, 0);
  for (const char* f : {"b_1_reflection_map.png", "b_1_colour_and_depth_ref_0.0.png",
                        "b_1_reflected_img_comp_pln_0.0.png", "b_2_colour_and_depth.png", "b_2_colour_and_depth_D.png"})
    EXPECT_TRUE(fs::exists(tmp / f)) << f;
}

TEST_F(OverworldRenderE2E, TheFinalGameRefusesTheDebugAndFreeCameraKeys) {
  // One frame each: next lighting preset (full fog), winter, wireframe, the
  // buffer and atlas dumps, then the free camera's moves and turns.
  const std::vector<std::string> keys = {"l", "v", "0", "b", "o", "w", "e", "d", "LEFT", "UP", "1"};
  const int frames = 3 + 2 * int(keys.size());
  const char* dumps[] = {"buffer_colour_and_depth.png", "b_1_colour_and_depth.png", "sprites-rndtop-diff.png"};
  auto differing = [](const Shot& a, const Shot& b) {
    int n = 0;
    for (size_t i = 0; i < a.px.size() && i < b.px.size(); ++i) n += a.px[i] != b.px[i];
    return n;
  };
  Shot plain = shoot("rndtop", frames);
  Shot refused = shoot("rndtop", frames, keys, " --final");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(differing(refused, plain), 0) << "the final game looks as if no key was pressed";
  for (const char* f : dumps) EXPECT_FALSE(fs::exists(tmp / f)) << f;
  // The same keys in a test run change the picture and write the files.
  Shot taken = shoot("rndtop", frames, keys);
  EXPECT_GT(differing(taken, plain), 256 * 192 / 2);
  for (const char* f : dumps) EXPECT_TRUE(fs::exists(tmp / f)) << f;
}

TEST_F(OverworldRenderE2E, PresetChangesReachTheDebugClient) {
  JsonLineSink sink;
  ASSERT_GT(sink.port, 0);
  const std::string input = tmp.write("keys.txt", "1 down l\n2 up l\n3 down l\n4 up l\n");
  auto r = runCommand("cd " + tmp.path() + " && SDL_AUDIODRIVER=dummy HOME=" + tmp / "home" + " VANTLE_ENGINE_DIR=" +
                      tmp / "engine" + " " + VANTLE_GAME_BIN + " OwRender overworld25 --map=rndtop --frames=6 --input=" +
                      input + " --debug-client=127.0.0.1:" + std::to_string(sink.port));
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<int> presets;
  for (const auto& p : sink.packets())
    if (p["type"] == "environment") {
      presets.push_back(p["preset"].get<int>());
      EXPECT_TRUE(p["lighting"].contains("fog_threshold")) << p.dump();
    }
  EXPECT_EQ(presets, (std::vector<int>{1, 2})) << r.output;
}

TEST_F(OverworldRenderE2E, AtlasKeyWritesEachMapsSpriteAtlases) {
  ASSERT_EQ(game("rndtop", 3, {"o"}).status, 0);
  EXPECT_TRUE(fs::exists(tmp / "sprites-rndtop-diff.png"));
  EXPECT_TRUE(fs::exists(tmp / "sprites-rndtop-lit.png"));
}

TEST_F(OverworldRenderE2E, BadSkyboxesEndTheStartNamingTheFile) {
  // A skybox image that is not 4 by 3 square faces.
  tmp.write("engine/user/Projects/OwRender/overworld25/skyboxes/wide.png",
            vantle::test::readFile((project() / "pictures/tiles.png").string()));
  auto r = game("rndtop", 3);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("skyboxes/wide.png"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("64 x 64"), std::string::npos) << r.output;
  fs::remove(project() / "skyboxes/wide.png");
  // Preset 0 naming a skybox the project lacks.
  const std::string path = (project() / "settings.velson").string();
  std::string text = vantle::test::readFile(path);
  text.replace(text.find("skybox_img \"cells\""), 18, "skybox_img \"nosuch\"");
  tmp.write("engine/user/Projects/OwRender/overworld25/settings.velson", text);
  r = game("rndtop", 3);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("lighting preset 0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("nosuch"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace overworld_render_test_file
