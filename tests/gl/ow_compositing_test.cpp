// The overworld's compositing on a real engine window, in process: with no
// state render it draws into the window, the sky is the lighting's clear
// colour, debug drawing shows over the scene, and rebuilt framebuffers give
// the same picture.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "gl/ui_gfx_support.h"
#include "plugins/overworld25/game/overworld.h"
#include "support/ow_settings.h"

namespace ow_compositing_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::overworld25;
using vantle::test::captureStdout;
using vantle::test::near;
using vantle::test::RGBA;

namespace {

const std::string kSettings = vantle::test::owSettings();

class OwCompositing : public vantle::test::UiGfxWindow {
 protected:
  void SetUp() override {
    UiGfxWindow::SetUp();
    if (IsSkipped()) return;
    root_.write("user/Projects/GfxTest/overworld25/settings.velson", kSettings);
    OverworldOptions o;
    o.app = app_.get();
    o.start_clock = false;
    captureStdout([&] { ow = Overworld::create(engine_.get(), o); });
  }
  void TearDown() override {
    if (ow) captureStdout([&] { ow.reset(); });
    UiGfxWindow::TearDown();
  }
  void frame() {
    captureStdout([&] {
      ow->update();
      ow->draw();
    });
  }
  std::shared_ptr<Overworld> ow;
};

TEST_F(OwCompositing, WithoutAStateRenderTheWindowShowsTheSky) {
  ASSERT_EQ(ow->window_size, std::make_pair(kW, kH));
  // No presets: the custom lighting's green sky.
  frame();
  EXPECT_TRUE(near(at(5, 5), {0, 255, 0, 255}));
  EXPECT_TRUE(near(at(kW - 5, kH - 5), {0, 255, 0, 255}));
  EXPECT_EQ(ow->composite_shader->uniform("reflection_plane_normalised_id").value.at(0), 0.0)
      << "no reflection pass without planes";
  // A change of sky colour reaches the next frame.
  captureStdout([&] {
    ow->changeLightTo(vantle::Map{{"sky_clear_colour", Value(List{Value(1.0), Value(0.0), Value(0.0)})}});
  });
  frame();
  EXPECT_TRUE(near(at(5, 5), {255, 0, 0, 255}));
}

TEST_F(OwCompositing, DebugDrawingShowsOverTheScene) {
  // The camera at the origin looks along -z; a dot straight ahead lands mid-window.
  ow->debug_draw->addDot(Vector3(0.0, 0.0, -50.0), {0.0, 0.0, 1.0});
  frame();
  EXPECT_TRUE(near(at(kW / 2, kH / 2), {0, 0, 255, 255}));
  EXPECT_TRUE(near(at(5, 5), {0, 255, 0, 255}));
  // Rebuilt framebuffers draw the same picture.
  captureStdout([&] { ow->refreshFramebuffers(); });
  frame();
  EXPECT_TRUE(near(at(kW / 2, kH / 2), {0, 0, 255, 255}));
  EXPECT_TRUE(near(at(5, 5), {0, 255, 0, 255}));
}

TEST_F(OwCompositing, AResizeRebuildsTheBuffersAtTheNewSize) {
  engine_->screensize = {128, 96};
  captureStdout([&] { ow->resize(); });
  EXPECT_EQ(ow->window_size, std::make_pair(128, 96));
  EXPECT_EQ(ow->composite_shader->texture_sizes.at(std::string("colour_buffer")), std::make_pair(128, 96));
  EXPECT_EQ(ow->frameBuffer("reflected_img")->width, 128);
  frame();
  // The composite covers the new size and nothing beyond it.
  EXPECT_TRUE(near(at(120, kH - 90), {0, 255, 0, 255}));
  EXPECT_TRUE(near(at(200, 20), {0, 0, 0, 255}));
}

// A mirror draws only the part of its picture that pixels of its plane can
// read: their columns mirrored, widened by the ripple's reach (a sixteenth of
// the picture) and the rim's neighbours.
TEST(OwMirrorWindow, FromTheReflectionMapsPixelsOfThePlane) {
  constexpr int w = 64, h = 32;
  const double id = 100.4 / 255.0;  // stored as alpha 100
  struct Px {
    int x, y;
    uint8_t blue, alpha;
  };
  struct Case {
    const char* what;
    std::vector<Px> pixels;
    std::optional<std::array<int, 4>> window;
  };
  const std::vector<Case> cases = {
      {"no pixel of the plane", {}, std::nullopt},
      {"one reflective pixel", {{10, 20, 50, 100}}, std::array<int, 4>{46, 15, 60, 25}},
      {"its plane's alpha but nothing that reflects", {{10, 20, 0, 100}}, std::nullopt},
      {"within two steps of the plane's alpha", {{10, 20, 1, 102}}, std::array<int, 4>{46, 15, 60, 25}},
      {"another plane's alpha", {{10, 20, 50, 103}}, std::nullopt},
      {"two pixels: the window spans both", {{10, 20, 50, 100}, {30, 4, 50, 100}}, std::array<int, 4>{26, 0, 60, 25}},
      {"corners: clamped to the picture", {{0, 0, 9, 100}, {63, 31, 9, 100}}, std::array<int, 4>{0, 0, 63, 31}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
    for (const Px& p : c.pixels) {
      uint8_t* q = rgba.data() + (size_t(p.y) * w + size_t(p.x)) * 4;
      q[2] = p.blue;
      q[3] = p.alpha;
    }
    EXPECT_EQ(OverworldFramebuffers::mirrorWindow(rgba, w, h, id), c.window) << c.what;
  }
  // Pixels that were not read leave the whole picture to draw.
  EXPECT_EQ(OverworldFramebuffers::mirrorWindow({}, w, h, id), (std::array<int, 4>{0, 0, w - 1, h - 1}));
}

}  // namespace
}  // namespace ow_compositing_test_file
