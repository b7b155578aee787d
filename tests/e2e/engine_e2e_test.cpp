// The real Game binary running a Python fixture game headless: frames,
// screenshots, replayed input and closing the window.
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "support/capture.h"
#include "support/test_paths.h"

namespace engine_e2e_test_file {  // apart from the files it shares a unity unit with

using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

// Every test works in its own temporary folder: SetUp fills it with the fixture project, game()
// runs the binary there and hands back exit status and output, and load() turns a screenshot into
// pixels to compare.
class EngineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so nothing is copied, and gtest then leaves out the test body
    // as well.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    // A copy, so saves the game writes stay out of the checkout and tests
    // running side by side do not share them.
    vantle::test::copyCheckoutFolder(VANTLE_FIXTURES_DIR + "/engine", tmp / "engine");
  }
  // The line goes through a shell, so `args` is split at spaces and may hold several switches.
  // HOME and XDG_DATA_HOME point into the temporary folder, which keeps a person's own saves and
  // settings out of the result.
  vantle::test::CommandResult game(const std::string& args) {
    std::string env = "cd " + tmp.path() + " && HOME=" + tmp / "home" + " XDG_DATA_HOME=" + tmp / "xdg" +
                      " VANTLE_ENGINE_DIR=" + tmp / "engine" + " ";
    return runCommand(env + VANTLE_GAME_BIN + " EngineTest " + args);
  }
  // Gives back the path for --input. The name is fixed, so a test has one replay at a time, and
  // error messages can be matched on "replay.txt".
  std::string replay(const std::string& text) { return tmp.write("replay.txt", text); }

  struct Image {
    int w = 0, h = 0;
    std::vector<std::array<int, 3>> px;
    // Pixels lie row by row from the top: in a 160 x 120 image (159, 119) is index 119 * 160 + 159
    // = 19199, the last one. There is no range check, so assert the size first.
    std::array<int, 3> at(int x, int y) const { return px[size_t(y) * w + x]; }
  };
  // A file that cannot be loaded gives a 0 x 0 image, which the callers' size checks then report.
  static Image load(const std::string& path) {
    Image out;
    SDL_Surface* s = IMG_Load(path.c_str());
    if (!s) return out;
    // With RGB24 the three bytes are red, green, blue in memory, whatever format the PNG was
    // stored in.
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
    out.w = rgb->w;
    out.h = rgb->h;
    for (int y = 0; y < rgb->h; ++y)
      for (int x = 0; x < rgb->w; ++x) {
        // Rows are stepped by pitch, which is in bytes and may include padding beyond w * 3.
        auto* p = static_cast<uint8_t*>(rgb->pixels) + y * rgb->pitch + x * 3;
        out.px.push_back({p[0], p[1], p[2]});
      }
    SDL_FreeSurface(rgb);
    SDL_FreeSurface(s);
    return out;
  }

  TempDir tmp;
};

TEST_F(EngineE2E, RunsGivenFramesAndWritesScreenshotOfTheStateColour) {
  auto r = game("enginetest --frames=120 --screenshot=" + tmp / "shot.png");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("LOOP ENDED 120 updates; window (160, 120)"), std::string::npos) << r.output;
  Image img = load(tmp / "shot.png");
  ASSERT_EQ(img.w, 160);
  ASSERT_EQ(img.h, 120);
  const std::array<int, 3> colour{51, 102, 204};
  // The four corners and the centre: a picture that is shifted or only partly filled misses at
  // least one. Naming std::pair once lets the other braces take its type.
  for (auto [x, y] : {std::pair{0, 0}, {159, 0}, {0, 119}, {159, 119}, {80, 60}})
    EXPECT_EQ(img.at(x, y), colour) << x << "," << y;
}

TEST_F(EngineE2E, SwitchesSetTheWindowSizeUncapped) {
  auto r = game("enginetest -w 200 -h 100 --uncapped --frames=3 --screenshot=" + tmp / "wide.png");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("window (200, 100)"), std::string::npos) << r.output;
  Image img = load(tmp / "wide.png");
  EXPECT_EQ(img.w, 200);
  EXPECT_EQ(img.h, 100);
}

TEST_F(EngineE2E, ReplayedInputReachesTheStateAsWindowInputDoes) {
  auto file = replay(
      "# key press in frame 5, release in frame 6\n"
      "5 down z\n"
      "6 up z\n"
      "7 click 10 20 1\n"
      "7 release 10 20 1\n"
      "8 scroll 1\n"
      "9 down SPACE\n"
      "9 scroll -1\n");
  auto r = game("enginetest --frames=12 --input=" + file);
  ASSERT_EQ(r.status, 0) << r.output;
  // Keys are reported one frame after their replay frame (5 becomes 6, SPACE in 9 becomes 10),
  // clicks and scrolls in the same frame. Each line is searched for on its own, so their order is
  // not checked.
  for (const char* line : {"PRESSED 'z' frame 6", "RELEASED 'z' frame 7", "CLICKED 1 (10, 20) frame 7",
                           "SCROLLED (True, -4) frame 8", "PRESSED ' ' frame 10", "SCROLLED (True, 4) frame 9"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  EXPECT_EQ(r.output.find("PRESSED 'z' frame 5"), std::string::npos) << r.output;
}

TEST_F(EngineE2E, ClosingTheWindowEndsTheLoopInThatFrame) {
  auto file = replay("4 quit\n");
  auto r = game("enginetest --frames=100 --input=" + file + " --screenshot=" + tmp / "closed.png");
  ASSERT_EQ(r.status, 0) << r.output;
  // Frame 4 ends at its window events: its update and draw never run.
  EXPECT_NE(r.output.find("LOOP ENDED 3 updates"), std::string::npos) << r.output;
  // The screenshot is still written after an early close, and shows the state's colour from the
  // frames already drawn.
  Image img = load(tmp / "closed.png");
  ASSERT_EQ(img.w, 160);
  EXPECT_EQ(img.at(5, 5), (std::array<int, 3>{51, 102, 204}));
}

TEST_F(EngineE2E, BadInputsStopWithAClearError) {
  struct Row {
    std::string args;
    std::string message;
  } rows[] = {
      {"enginetest --frames=5 --input=" + replay("1 down z\n2 jump\n"), "replay.txt:2: unknown event 'jump'"},
      {"enginetest --frames=5 --input=" + tmp / "missing.txt", "missing.txt: cannot read"},
      {"enginetest --frames=zero", "--frames needs a whole number"},
      {"enginetest --frames=2 -w wide", "-w needs a positive whole number"},
      {"enginetest:nodraw --frames=2", "no draw() operation"},
  };
  for (const auto& row : rows) {
    auto r = game(row.args);
    EXPECT_EQ(r.status, 1) << row.args << "\n" << r.output;  // an error exit, not a crash
    EXPECT_NE(r.output.find(row.message), std::string::npos) << row.args << "\n" << r.output;
  }
}

}  // namespace
}  // namespace engine_e2e_test_file
