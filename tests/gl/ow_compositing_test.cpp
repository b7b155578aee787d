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

}  // namespace
}  // namespace ow_compositing_test_file
