// The UI drawn for real: a 32 by 32 render size shown at render scale 2 in
// the 64 by 64 test window. Rects at their anchored places and depths, a
// mask clipping a child, a repeating and scrolling background, the screen
// fades and the sharp whole-number scaling.
#include <gtest/gtest.h>

#include <filesystem>

#include "engineassets/sdl/backend_image.h"
#include "plugins/ui2d/components/basic_elements.h"
#include "plugins/ui2d/components/ui.h"
#include "render_support.h"
#include "support/capture.h"

namespace ui_render_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::ui2d;
using vantle::test::near;
using vantle::test::RGBA;

namespace {

class UiGlEngine : public VantleGame {
 public:
  using VantleGame::VantleGame;
  void mainloop() override {}
  bool frame() override { return true; }
  void setWindowSize(std::pair<int, int> s) override { screensize = s; }
  void setWindowCaption(const std::optional<std::string>&) override {}
};

class UiRender : public vantle::test::RenderTest {
 protected:
  void SetUp() override {
    vantle::test::RenderTest::SetUp();
    if (IsSkipped()) return;
    tmp_.write("user/Projects/UIGl/project.txt",
               "DEPENDENCIES [\n]\nGAMEENTRY \"entry\"\nPLUGINS [\n]\nRENDER_SIZE [\n\t32\n\t32\n]\nSTART \"x\"\n");
    AppEnvironment env = AppEnvironment::detect();
    env.engine_dir_override = tmp_.path();
    test::captureStdout([&] { app_ = std::make_shared<VelApp>(G(), std::string("UIGl"), GAME_TEST, env); });
    engine_ = std::make_shared<UiGlEngine>(*app_);
    engine_->screensize = {vantle::test::kWin, vantle::test::kWin};
    ui_ = std::make_shared<UI>(*engine_);
    ui_->setRenderScale(2);
  }
  void TearDown() override { ui_.reset(); }

  // The window pixel at the centre of render pixel (x, y), y down.
  RGBA px(int x, int y) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return vantle::test::pixelAt(x * 2 + 1, vantle::test::kWin - 1 - (y * 2 + 1));
  }
  void drawFrame() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, vantle::test::kWin, vantle::test::kWin);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ui_->draw();
  }
  std::shared_ptr<Rect> rect(std::shared_ptr<UIElement> parent, std::vector<double> colour, ElementOptions base,
                             double w, double h) {
    RectOptions o;
    o.colour = colour;
    o.base = base;
    o.width = w;
    o.height = h;
    return Rect::create(parent, ui_.get(), o);
  }
  static ElementOptions at(Dim l, Dim t, double z = 1) {
    ElementOptions o;
    o.left = l;
    o.top = t;
    o.zindex = z;
    return o;
  }

  test::TempDir tmp_;
  std::shared_ptr<VelApp> app_;
  std::shared_ptr<UiGlEngine> engine_;
  std::shared_ptr<UI> ui_;
};

const RGBA RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255}, BLACK{0, 0, 0, 255},
    WHITE{255, 255, 255, 255};

TEST_F(UiRender, RectsAtAnchoredPlacesAndDepths) {
  auto red = rect(nullptr, {255, 0, 0}, at(4, 4), 16, 16);
  auto green = rect(nullptr, {0, 255, 0}, at(12, 12, 2), 12, 12);
  // Right-anchored inside the red one: right edge 2 from red's right (20).
  ElementOptions ro = at(AUTO, 0);
  ro.right = 2;
  auto blue = rect(red, {0, 0, 255}, ro, 4, 4);
  drawFrame();
  EXPECT_TRUE(near(px(3, 3), BLACK));
  EXPECT_TRUE(near(px(4, 4), RED));
  EXPECT_TRUE(near(px(19, 11), RED));
  EXPECT_TRUE(near(px(14, 4), BLUE));   // 14..18
  EXPECT_TRUE(near(px(17, 7), BLUE));
  EXPECT_TRUE(near(px(18, 4), RED));
  EXPECT_TRUE(near(px(13, 4), RED));
  EXPECT_TRUE(near(px(12, 12), GREEN));  // zindex 2 over red
  EXPECT_TRUE(near(px(23, 23), GREEN));
  EXPECT_TRUE(near(px(24, 24), BLACK));
  // Raising red above green puts it in front, its child with it.
  red->zindex = 3;
  red->setPos();
  red->setChildrenPos();
  drawFrame();
  EXPECT_TRUE(near(px(12, 12), RED));
  EXPECT_TRUE(near(px(22, 22), GREEN));
  // Sharp scaling: both window pixels of render pixel 4 are red, those of 3 black.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_TRUE(near(vantle::test::pixelAt(8, 64 - 1 - 8), RED));
  EXPECT_TRUE(near(vantle::test::pixelAt(7, 64 - 1 - 8), BLACK));
  // Hidden elements and their children are not drawn.
  red->hide();
  drawFrame();
  EXPECT_TRUE(near(px(15, 5), BLACK));
  EXPECT_TRUE(near(px(14, 4), BLACK));
  // Opacity blends over what is below.
  red->show();
  red->setOpacity(50);
  red->zindex = 1;
  red->setPos();
  drawFrame();
  EXPECT_TRUE(near(px(5, 5), {128, 0, 0, 255}, 3));
  // setColour with an alpha, and sizes rounded halves to even.
  green->setColour(std::vector<double>{0, 0, 255, 255});
  green->setSize(Dim(2.5), Dim(3.5));
  drawFrame();
  EXPECT_TRUE(near(px(13, 15), BLUE));
  EXPECT_TRUE(near(px(14, 15), {128, 0, 0, 255}, 3));  // the half-transparent red beside it
  EXPECT_TRUE(near(px(13, 16), {128, 0, 0, 255}, 3));
}

TEST_F(UiRender, MaskClipsDescendants) {
  ElementOptions mo = at(0, 0);
  mo.width = 16;
  mo.height = 16;
  mo.mask_children = true;
  auto clip = UIElement::create(nullptr, ui_.get(), mo);
  // Built first, then appended, as drawing items should be.
  auto child = rect(nullptr, {255, 255, 255}, at(8, 8), 20, 20);
  clip->append(child);
  child->setPos();
  drawFrame();
  EXPECT_TRUE(near(px(7, 7), BLACK));
  EXPECT_TRUE(near(px(8, 8), WHITE));
  EXPECT_TRUE(near(px(15, 15), WHITE));
  EXPECT_TRUE(near(px(16, 10), BLACK));
  EXPECT_TRUE(near(px(20, 20), BLACK));
  // Scrolling moves the child under the mask.
  clip->scrollTo(6);
  drawFrame();
  EXPECT_TRUE(near(px(8, 2), WHITE));
  EXPECT_TRUE(near(px(8, 1), BLACK));
  clip->maskChildren(false);
  drawFrame();
  EXPECT_TRUE(near(px(20, 20), WHITE));
}

TEST_F(UiRender, FaderAndWhiteoutCoverTheScreen) {
  ASSERT_NE(ui_->getElement("fader"), nullptr);
  ASSERT_NE(ui_->getElement("whiteout"), nullptr);
  rect(nullptr, {0, 0, 255}, at(0, 0), 32, 32);
  drawFrame();
  EXPECT_TRUE(near(px(16, 16), BLUE));  // transparent until a fade
  ui_->fadeOut(0.5);
  for (int i = 0; i < 15; ++i) ui_->update();
  drawFrame();
  EXPECT_TRUE(near(px(16, 16), {0, 0, 128, 255}, 12));  // about half way
  for (int i = 0; i < 20; ++i) ui_->update();
  drawFrame();
  EXPECT_TRUE(near(px(0, 0), BLACK));
  EXPECT_TRUE(near(px(31, 31), BLACK));
  ui_->fadeIn(0.5);
  for (int i = 0; i < 31; ++i) ui_->update();
  drawFrame();
  EXPECT_TRUE(near(px(16, 16), BLUE));
  int done = 0;
  ui_->whiteOut(0.25, async::fn([&] { ++done; }));
  for (int i = 0; i < 16; ++i) ui_->update();
  drawFrame();
  EXPECT_TRUE(near(px(16, 16), WHITE));
  EXPECT_EQ(done, 1);
}

TEST_F(UiRender, BackgroundRepeatsItsImageAndScrolls) {
  // A 4 by 1 image: red, green, blue, white columns.
  auto img = std::make_shared<Image>();
  img->createBlank(4, 1);
  std::vector<std::vector<int>> cols{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  for (int x = 0; x < 4; ++x) img->fill(cols[size_t(x)], ImageRect{x, 0, 1, 1});
  std::string path = tmp_.path() + "/stripes.png";
  img->save(path);

  BackgroundOptions o;
  o.image = {path};
  o.width = 12;
  o.height = 2;
  o.base = at(2, 2);
  o.base.id = "bg";
  auto fixed = Background::create(nullptr, ui_.get(), o);
  o.base = at(2, 10);
  o.base.id = "moving";
  o.auto_scroll = async::AsyncList{1, 0};
  auto moving = Background::create(nullptr, ui_.get(), o);
  EXPECT_EQ(moving->scroll_mode, BG_SCROLL);
  drawFrame();
  EXPECT_TRUE(near(px(2, 2), RED));
  EXPECT_TRUE(near(px(3, 3), GREEN));
  EXPECT_TRUE(near(px(6, 2), RED));  // repeated at its own size
  EXPECT_TRUE(near(px(13, 2), WHITE));
  EXPECT_TRUE(near(px(14, 2), BLACK));
  EXPECT_TRUE(near(px(2, 10), RED));
  ui_->update();
  drawFrame();
  EXPECT_TRUE(near(px(3, 10), RED));  // one pixel a frame to the right
  EXPECT_TRUE(near(px(2, 10), WHITE));
  for (int i = 0; i < 3; ++i) ui_->update();
  EXPECT_EQ(moving->bg_scroll_pos[0], 0);  // back at 0 after the image's width
  drawFrame();
  EXPECT_TRUE(near(px(2, 10), RED));
  EXPECT_EQ(fixed->scroll_mode, BG_STATIC);
  // Callback code sets the offset in texture units from the frame number.
  o.base = at(2, 20);
  o.base.id = "scripted";
  o.auto_scroll = std::string("self.scroll_pos = (frame / 4.0, 0)");
  auto scripted = Background::create(nullptr, ui_.get(), o);
  EXPECT_EQ(scripted->scroll_mode, BG_FUNCTION);
  scripted->update(1);
  EXPECT_EQ(scripted->bg_scroll_pos[0], 0.25);
  drawFrame();
  EXPECT_TRUE(near(px(2, 20), GREEN));  // a quarter of the image further on
  EXPECT_TRUE(near(px(4, 20), WHITE));
}

}  // namespace
}  // namespace ui_render_test_file
