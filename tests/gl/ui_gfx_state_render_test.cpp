// State renders in a real window: what a state drew into the framebuffer,
// upright; displacement transitions dissolving and warping it; the
// framebuffer staying joined to the texture across a GL rebuild.
#include <pybind11/embed.h>

#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/state_render.h"

namespace ui_gfx_state_render_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::test;
using namespace vantle::ui2d;

namespace {

class UiGfxStateRender : public UiGfxWindow {
 protected:
  static constexpr int L = 8, T = 8, W = 64, H = 32;

  std::shared_ptr<StateRender> make(bool can_activate = true) {
    return StateRender::create(nullptr, ui_.get(),
                               {.width = W, .height = H, .can_activate = can_activate, .base = {.left = L, .top = T}});
  }
  // Draws into the state render's framebuffer as a state would: rectangles
  // in clip space (y up), each with a colour.
  void paint(StateRender& sr, const std::vector<std::pair<std::array<float, 4>, RGBA>>& rects) {
    auto flat = flatShader("paint");
    sr.framebuffer->bind();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    for (auto& [r, c] : rects) {
      flat->setUniform("colour", std::vector<double>{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0});
      flat->setVBO(VertexList(quadRows(r[0], r[1], r[2], r[3])));
      flat->draw();
    }
    sr.framebuffer->unbind();
    flat->deleteShader();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
  }
  // A 512 x 512 displacement map from a function of (x, y), y from the top.
  template <class F>
  void writeMap(const std::string& name, F f) {
    writePng("displacements/" + name + ".png", 512, 512, f);
  }
};

TEST_F(UiGfxStateRender, ShowsWhatTheStateDrewUpright) {
  auto sr = make();
  EXPECT_EQ(sr->framebuffer->name, "staterender-");
  // Top half red, bottom half blue, in GL's y-up clip space.
  paint(*sr, {{{-1, 0, 1, 1}, kRed}, {{-1, -1, 1, 0}, kBlue}});
  drawUI();
  EXPECT_TRUE(near(at(L + 2, T + 2), kRed));
  EXPECT_TRUE(near(at(L + W - 2, T + H / 2 - 1), kRed));
  EXPECT_TRUE(near(at(L + 2, T + H / 2), kBlue));
  EXPECT_TRUE(near(at(L + W - 1, T + H - 1), kBlue));
  EXPECT_TRUE(near(at(L - 1, T + 2), kBlack));
  EXPECT_TRUE(near(at(L + W, T + 2), kBlack));
  EXPECT_TRUE(near(at(L + 2, T + H), kBlack));
}

TEST_F(UiGfxStateRender, ManagerMakesNamedStateRenders) {
  auto wrapper = UIElement::create(nullptr, ui_.get(), {.id = "overworld-wrapper", .width = 256, .height = 96});
  auto made = ui_->createStateRenderBuffer("overworld25", wrapper);
  auto sr = std::dynamic_pointer_cast<StateRender>(made);
  ASSERT_TRUE(sr);
  EXPECT_EQ(ui_->state_render_buffers.at("overworld25"), made);
  EXPECT_EQ(sr->parentElement(), wrapper);
  EXPECT_EQ(sr->render_width, 256);
  EXPECT_EQ(sr->render_height, 192);
  EXPECT_EQ(sr->framebuffer->name, "staterender-overworld25");
  paint(*sr, {{{-1, -1, 1, 1}, kGreen}});
  drawUI();
  EXPECT_TRUE(near(at(128, 100), kGreen));
  sr->destroy();
  EXPECT_FALSE(ui_->state_render_buffers.count("overworld25"));
}

TEST_F(UiGfxStateRender, ManagerMadeStateRendersTakeTheRenderSize) {
  Map& project = *ui_->vantle->project_data;
  const Value* had = project.find("RENDER_SIZE");
  std::optional<Value> saved = had ? std::optional<Value>(*had) : std::nullopt;
  project.set("RENDER_SIZE", Value(vantle::List{int64_t(320), int64_t(240)}));
  auto sr = std::dynamic_pointer_cast<StateRender>(ui_->createStateRenderBuffer("wide", nullptr));
  if (saved)
    project.set("RENDER_SIZE", *saved);
  else
    project.erase("RENDER_SIZE");
  ASSERT_TRUE(sr);
  EXPECT_EQ(sr->render_width, 320);
  EXPECT_EQ(sr->render_height, 240);
  sr->destroy();
}

TEST_F(UiGfxStateRender, DisplacementDissolvesInOrderOfBlue) {
  auto sr = make();
  paint(*sr, {{{-1, -1, 1, 1}, kRed}});
  // Four vertical bands of falling blue; alpha 0, so nothing is warped.
  const int blues[4] = {250, 160, 80, 0};
  writeMap("bands", [&](int x, int) -> RGBA { return {0, 0, blues[x / 128], 0}; });
  sr->startDisplacement("bands", 1.0);
  EXPECT_EQ(sr->displacement.frames_count, 60);
  int first_gone[4] = {-1, -1, -1, -1};
  double value = 1.0;
  int frame = 0;
  for (; sr->displacement.running() && frame < 80; ++frame) {
    double shown = sr->displacement.current;
    drawUI();
    for (int b = 0; b < 4; ++b) {
      bool visible = near(at(L + 8 + 16 * b, T + H / 2), kRed);
      if (!visible && first_gone[b] < 0) first_gone[b] = frame;
      // A band shows exactly while its blue does not exceed the value drawn.
      double blue = blues[b] / 255.0;
      if (std::abs(blue - shown) > 0.01 && shown > 0) {
        EXPECT_EQ(visible, !(blue > shown)) << "band " << b << " frame " << frame << " value " << shown;
      }
    }
    value = shown;
  }
  EXPECT_LE(frame, 62);
  EXPECT_GE(frame, 61);
  EXPECT_EQ(value, 0.0);
  EXPECT_GT(first_gone[0], 0);  // the first frame draws at 1: nothing vanishes yet
  EXPECT_LT(first_gone[0], first_gone[1]);
  EXPECT_LT(first_gone[1], first_gone[2]);
  EXPECT_EQ(first_gone[3], -1) << "blue 0 stays to the end";
  // After the run the plain picture returns.
  drawUI();
  for (int b = 0; b < 4; ++b) EXPECT_TRUE(near(at(L + 8 + 16 * b, T + H / 2), kRed)) << b;
}

TEST_F(UiGfxStateRender, DisplacementWarpsWhereTheMapIsOpaque) {
  auto sr = make();
  // Left half red, right half blue.
  paint(*sr, {{{-1, -1, 0, 1}, kRed}, {{0, -1, 1, 1}, kBlue}});
  // Opaque map: red 191 shifts sampling right by about half the width.
  writeMap("shift", [](int, int) -> RGBA { return {191, 128, 0, 255}; });
  sr->startDisplacement("shift", 1.0);
  const int x = L + W / 4, y = T + H / 2;
  drawUI();  // value 1: no shift yet
  EXPECT_TRUE(near(at(x, y), kRed));
  // Its second is 60 frames: by then it has long passed 0.3.
  for (int frame = 0; frame < 60 && sr->displacement.current > 0.3; ++frame) drawUI();
  ASSERT_LE(sr->displacement.current, 0.3) << "the displacement did not fall within its second";
  EXPECT_TRUE(near(at(x, y), kBlue)) << "a quarter-width pixel samples past the middle";
}

TEST_F(UiGfxStateRender, MissingMapNamesTheFileAndStartsNothing) {
  auto sr = make();
  EXPECT_ANY_THROW({
    try {
      sr->startDisplacement("nothing-here", 1.0);
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("nothing-here.png"), std::string::npos) << e.what();
      throw;
    }
  });
  EXPECT_FALSE(sr->displacement.running());
}

TEST_F(UiGfxStateRender, HiddenStateRenderStillAdvancesItsEffect) {
  auto sr = make();
  writeMap("flat", [](int, int) -> RGBA { return {0, 0, 128, 0}; });
  sr->hide();
  sr->startDisplacement("flat", 0.5);
  EXPECT_EQ(sr->displacement.frames_count, 30);
  for (int i = 0; i < 3; ++i) sr->draw();
  EXPECT_NEAR(sr->displacement.current, 1 - 3.0 / 30, 1e-9);
  // Through the manager, which draws only shown elements: one step a frame,
  // hidden or shown, never two.
  for (int i = 0; i < 4; ++i) {
    ui_->update();
    drawUI();
  }
  EXPECT_NEAR(sr->displacement.current, 1 - 6.0 / 30, 1e-9) << "the first update follows a draw";
  sr->show();
  for (int i = 0; i < 4; ++i) {
    ui_->update();
    drawUI();
  }
  EXPECT_NEAR(sr->displacement.current, 1 - 10.0 / 30, 1e-9);
  sr->hide();
  for (int i = 0; i < 4; ++i) {
    ui_->update();
    drawUI();
  }
  EXPECT_NEAR(sr->displacement.current, 1 - 13.0 / 30, 1e-9);
  sr->endDisplacement();
  EXPECT_FALSE(sr->displacement.running());
  EXPECT_EQ(sr->displacement.current, 0.0);
}

TEST_F(UiGfxStateRender, FramebufferStaysJoinedAfterGLRebuild) {
  auto sr = make();
  paint(*sr, {{{-1, -1, 1, 1}, kRed}});
  GLint before = sr->shader->glTexture("render_buffer");
  engine_->rebuildAfterResize();
  paint(*sr, {{{-1, -1, 1, 1}, kGreen}});
  drawUI();
  EXPECT_TRUE(near(at(L + 4, T + 4), kGreen)) << "texture " << before << " -> "
                                              << sr->shader->glTexture("render_buffer");
}

TEST_F(UiGfxStateRender, ClickHandsInputToTheGame) {
  auto sr = make();
  ui_->focus();
  sr->click();
  EXPECT_FALSE(ui_->has_focus);
  EXPECT_TRUE(sr->active);
  EXPECT_EQ(ui_->active_item, sr);
  sr->makeInactive();
  EXPECT_TRUE(ui_->has_focus);
  EXPECT_FALSE(sr->active);

  auto passive = make(false);
  ui_->focus();
  passive->click();
  EXPECT_TRUE(ui_->has_focus);
}

}  // namespace
}  // namespace ui_gfx_state_render_test_file
