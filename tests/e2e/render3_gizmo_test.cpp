// The real Game binary on the gizmo fixture project: the orientation gizmo
// and a script's debug line in the screenshot, and full OpenGL logging.
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "support/capture.h"
#include "support/test_paths.h"

namespace render3_gizmo_test_file {  // apart from the files it shares a unity unit with

using vantle::test::readFile;
using vantle::test::runCommand;
using vantle::test::TempDir;

namespace {

using RGB = std::array<int, 3>;

class GizmoGame : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    // A copy, so saves the game writes stay out of the checkout and tests
    // running side by side do not share them.
    vantle::test::copyCheckoutFolder(VANTLE_FIXTURES_DIR + "/gizmo", engine.path());
  }
  // Runs in dir as the working folder (tmp by default).
  vantle::test::CommandResult game(const std::string& args, const TempDir* dir = nullptr) {
    const TempDir& d = dir ? *dir : tmp;
    std::string env = "cd " + d.path() + " && HOME=" + d / "home" + " XDG_DATA_HOME=" + d / "xdg" +
                      " VANTLE_ENGINE_DIR=" + engine.path() + " ";
    return runCommand(env + VANTLE_GAME_BIN + " GizmoTest gizmotest " + args);
  }
  // The screenshot's pixels as RGB, top row first.
  static std::vector<RGB> load(const std::string& path, int& w, int& h) {
    std::vector<RGB> px;
    SDL_Surface* s = IMG_Load(path.c_str());
    if (!s) return px;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
    w = rgb->w;
    h = rgb->h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto* p = static_cast<uint8_t*>(rgb->pixels) + y * rgb->pitch + x * 3;
        px.push_back({p[0], p[1], p[2]});
      }
    SDL_FreeSurface(rgb);
    SDL_FreeSurface(s);
    return px;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  TempDir tmp;
  TempDir engine;
};

TEST_F(GizmoGame, ScreenshotShowsTheAxesInTheirColours) {
  auto r = game("--frames=5 --screenshot=" + tmp / "shot.png");
  ASSERT_EQ(r.status, 0) << r.output;
  int w = 0, h = 0;
  auto px = load(tmp / "shot.png", w, h);
  ASSERT_EQ(w, 240);
  ASSERT_EQ(h, 240);
  auto at = [&](int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; };
  // A view turned 45 degrees about y, then 30 about x, 10 pixels a unit:
  // the point 7 along x lands at (169, 144), along y at (120, 59), along z
  // at (70, 144) (y from the top).
  struct Probe {
    int x, y;
    RGB want;
    const char* what;
  };
  const Probe probes[] = {
      {169, 144, {255, 0, 0}, "x axis"},       {120, 59, {0, 255, 0}, "y axis"},
      {70, 144, {0, 0, 255}, "z axis"},        {20, 20, {26, 26, 26}, "background"},
      {220, 20, {26, 26, 26}, "background"},   {120, 220, {255, 255, 0}, "debug line"},
      {30, 220, {255, 255, 0}, "debug line"},  {120, 200, {26, 26, 26}, "above the line"},
  };
  for (const Probe& p : probes) {
    RGB got = at(p.x, p.y);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[c], p.want[c], 2) << p.what << " at (" << p.x << ", " << p.y << ") got (" << got[0] << ", "
                                        << got[1] << ", " << got[2] << ")";
  }
}

TEST_F(GizmoGame, OpenGLLogWritesEveryCallToTheWorkingFolder) {
  auto r = game("--frames=3 --opengl-log");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(count(r.output, "FULL OPENGL LOGGING"), 1u) << r.output;
  std::string log = readFile(tmp / "OpenGL.log");
  // The engine's set-up, the shaders' builds and every frame's draws.
  EXPECT_NE(log.find("glViewport(0, 0, 240, 240)"), std::string::npos);
  EXPECT_NE(log.find("glCompileShader("), std::string::npos);
  EXPECT_NE(log.find("glGetUniformLocation("), std::string::npos);
  EXPECT_EQ(count(log, "glDrawArrays(4, 0, 72)"), 3u);  // the gizmo, once a frame
  EXPECT_EQ(count(log, "glDrawArrays(1, 0, 2)"), 3u);   // the debug line
  EXPECT_EQ(log.rfind("DEBUG:", 0), 0u);

  // Without the argument: no file, no line.
  TempDir quiet;
  auto plain = game("--frames=2", &quiet);
  ASSERT_EQ(plain.status, 0) << plain.output;
  EXPECT_EQ(plain.output.find("FULL OPENGL LOGGING"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(quiet / "OpenGL.log"));
}

}  // namespace
}  // namespace render3_gizmo_test_file
