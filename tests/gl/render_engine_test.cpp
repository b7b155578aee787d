// Rendering inside the real engine window: the orientation gizmo drawn by the
// frame, and the window-size change rebuilding shaders, shared textures and
// then the state's framebuffers.
#include <gmock/gmock.h>

#include "engineassets/gl/framebuffer.h"
#include "engineassets/sdl/sdl_engine.h"
#include "gl/render_support.h"
#include "support/capture.h"
#include "support/test_paths.h"

namespace render_engine_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::test;

namespace {

// A state that owns framebuffers, as the overworld does.
struct BufferedState : State, FramebufferState {
  std::function<void()> on_draw;
  std::vector<std::string> journal;
  void update() override {}
  void draw() override {
    if (on_draw) on_draw();
  }
  void refreshFramebuffers() override {
    journal.push_back("state-refresh");
    FramebufferState::refreshFramebuffers();
  }
};

class RenderEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs DISPLAY (run under Xvfb)";
    AppEnvironment env = AppEnvironment::detect();
    env.engine_dir_override = VANTLE_SOURCE_DIR;
    app_ = std::make_shared<VelApp>(G(), std::nullopt, GAME_TEST, env);
  }
  void TearDown() override {
    engine_.reset();
    app_.reset();
  }
  std::shared_ptr<VelApp> app_;
  std::shared_ptr<SDLEngine> engine_;
};

// Pixel (x, y), y from the top, of the engine's RGB read-back.
std::array<int, 3> rgbAt(const std::vector<uint8_t>& px, int w, int x, int y) {
  size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
  return {px[i], px[i + 1], px[i + 2]};
}

TEST_F(RenderEngine, FrameDrawsTheOrientationGizmoWhenShown) {
  engine_ = std::make_shared<SDLEngine>(*app_, 96, 96, true);
  ASSERT_TRUE(engine_->draw_orientation);
  auto state = std::make_shared<BufferedState>();
  state->on_draw = [] {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-12, 12, -12, 12, -20, 20);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  };
  engine_->state = state;
  ASSERT_TRUE(engine_->frame());
  // The frame swapped; draw once more into the back buffer and read it.
  state->draw();
  engine_->draw_orientation();
  auto px = engine_->readPixels();
  auto at = [&](double x, double y) { return rgbAt(px, 96, int((x + 12) / 24 * 96), int((12 - y) / 24 * 96)); };
  EXPECT_EQ(at(7, 0), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(at(0, 7), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(at(-7, 0), (std::array<int, 3>{0, 0, 0}));
  // The gizmo is a registered shader named "orientation".
  EXPECT_EQ(engine_->shaders.size(), 1u);
}

TEST_F(RenderEngine, WindowSizeChangeRebuildsShadersThenTexturesThenFramebuffers) {
  engine_ = std::make_shared<SDLEngine>(*app_, 64, 64);
  auto state = std::make_shared<BufferedState>();
  engine_->state = state;
  // A shader with a cube map (its rebuild prints a line), a shared texture,
  // and a framebuffer drawing into a texture of another shader.
  auto sky = AShader::create("sky");
  sky->makeShader(kFlatVert,
                  "#version 120\nuniform samplerCube cube;\nvoid main() { gl_FragColor = textureCube(cube, vec3(1.0, 0.0, 0.0)); }\n");
  sky->createAttribs({{"pos", {2, GL_FLOAT}}}, {"pos"});
  sky->makeCubeMap(std::vector<TexBytes>(6, texBytes(std::string("\x00\xff\x00\xff", 4))), 1, 1);
  sky->setTexture("cube");
  sky->setVBO(VertexList(quadRows(-1, -1, 1, 1)));
  EXPECT_TRUE(sky->save_for_recreate);
  auto shared = SharedTexture::create(texBytes(std::string("\xff\x00\x00\xff", 4)), 1, 1);
  EXPECT_TRUE(shared->save_for_recreate);
  EXPECT_EQ(engine_->shaders.size(), 1u);
  EXPECT_EQ(engine_->shared_textures.size(), 1u);
  auto screen = texShader("screen");
  screen->makeTexture(nullptr, 64, 64, "scene");
  screen->setTexture("tex", "scene");
  screen->setVBO(VertexList(texQuadRows(-1, -1, 1, 1)));
  auto fb = Framebuffer::create(*state, "scene", 64, 64, {.colour_tex = ShaderTextureRef{screen, "scene"}});
  fb->bind();
  EXPECT_EQ(engine_->current_frame_buffer, "scene");
  fb->unbind();
  EXPECT_FALSE(engine_->current_frame_buffer);

  GLuint program_before = sky->shader;
  std::string out = captureStdout([&] { engine_->setWindowSize({96, 80}); });
  size_t cube = out.find("Updating cubemap!!"), tex = out.find("recreate shared..."), buf = out.find("RECREATE scene");
  ASSERT_NE(cube, std::string::npos) << out;
  ASSERT_NE(tex, std::string::npos) << out;
  ASSERT_NE(buf, std::string::npos) << out;
  EXPECT_LT(cube, tex);
  EXPECT_LT(tex, buf);
  EXPECT_EQ(state->journal, std::vector<std::string>{"state-refresh"});
  EXPECT_NE(sky->shader, program_before);

  // Everything still draws: the sky into the framebuffer, the framebuffer's
  // texture onto the window.
  fb->bind();
  glDisable(GL_DEPTH_TEST);
  sky->draw();
  fb->unbind();
  glViewport(0, 0, 96, 80);
  screen->draw();
  auto px = engine_->readPixels();
  EXPECT_EQ(rgbAt(px, 96, 48, 40), (std::array<int, 3>{0, 255, 0}));
}

}  // namespace
}  // namespace render_engine_test_file
