// Nine-part frames drawn in a real window: corners and edges at their pixel
// size, middles stretched, the plugin's own frames, no masking.
#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/frame.h"

namespace ui_gfx_frame_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::test;
using namespace vantle::ui2d;

namespace {

// Every pixel of the test frame image is distinct.
RGBA framePixel(int x, int y) { return {x * 4, y * 5, (x + y) % 2 ? 255 : 0, 255}; }

class UiGfxFrame : public UiGfxWindow {
 protected:
  void SetUp() override {
    UiGfxWindow::SetUp();
    if (IsSkipped()) return;
    writePng("textframes/probe.png", 64, 48, framePixel);
  }
};

TEST_F(UiGfxFrame, CornersAndEdgesKeepTheirPixelsMiddleStretches) {
  const int L = 10, T = 20, W = 128, H = 64;
  auto f = Frame::create(nullptr, ui_.get(), {.img = "probe", .width = W, .height = H, .base = {.left = L, .top = T}});
  drawUI();
  EXPECT_TRUE(near(at(L + 1, T + 1), kBlack)) << "nothing is drawn before activate";
  f->activate();
  drawUI();
  int bad = 0;
  auto expect = [&](int px, int py, int ix, int iy) {
    if (!near(at(L + px, T + py), framePixel(ix, iy), 0) && ++bad < 6)
      ADD_FAILURE() << "frame pixel (" << px << "," << py << ") should be image pixel (" << ix << "," << iy << ")";
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      expect(x, y, x, y);                     // top left
      expect(x, H - 16 + y, x, 32 + y);       // bottom left
    }
    for (int x = 0; x < 32; ++x) {
      expect(W - 32 + x, y, 32 + x, y);       // top right
      expect(W - 32 + x, H - 16 + y, 32 + x, 32 + y);  // bottom right
    }
  }
  EXPECT_EQ(bad, 0);
  // The middle column's 16 image columns spread over 80 frame columns.
  RGBA mid = at(L + 16 + 40, T + 5);
  EXPECT_TRUE(near(mid, framePixel(16 + 8, 5), 0));
  EXPECT_TRUE(near(at(L + 16 + 41, T + 5), mid, 0)) << "stretched columns repeat image columns";
  // Nothing outside the frame.
  EXPECT_TRUE(near(at(L - 1, T), kBlack));
  EXPECT_TRUE(near(at(L + W, T), kBlack));
  EXPECT_TRUE(near(at(L, T + H), kBlack));

  f->setOpacity(0);
  drawUI();
  EXPECT_TRUE(near(at(L + 5, T + 5), kBlack));
}

TEST_F(UiGfxFrame, SmallFramesTakeHalfOfEachSide) {
  auto f = Frame::create(nullptr, ui_.get(), {.img = "probe", .width = 20, .height = 20});
  f->activate();
  drawUI();
  EXPECT_TRUE(near(at(9, 9), framePixel(9, 9), 0));
  EXPECT_TRUE(near(at(10, 10), framePixel(54, 38), 0));  // the image's bottom-right 10 x 10
  EXPECT_TRUE(near(at(19, 19), framePixel(63, 47), 0));
}

TEST_F(UiGfxFrame, ProjectsWithoutFrameImagesUseThePluginsOwn) {
  auto f = Frame::create(nullptr, ui_.get(), {.img = "bwtext"});
  EXPECT_NE(f->imageFile().find("plugins/ui2d/assets/textframes/bwtext.png"), std::string::npos) << f->imageFile();
  f->activate();
  drawUI();
  EXPECT_TRUE(near(at(1, 10), {52, 60, 104, 255}));  // the ink-blue border line
  EXPECT_TRUE(near(at(100, 24), {248, 246, 236, 255}));  // the fill
  EXPECT_TRUE(near(at(0, 0), kBlack));               // the rounded corner is clear
}

TEST_F(UiGfxFrame, MaskingParentsDoNotClipFrames) {
  auto clip = UIElement::create(nullptr, ui_.get(), {.width = 8, .height = 8, .mask_children = true});
  auto f = Frame::create(clip, ui_.get(), {.img = "probe", .width = 64, .height = 48});
  f->activate();
  drawUI();
  EXPECT_TRUE(near(at(40, 30), framePixel(40, 30), 0));
}

TEST_F(UiGfxFrame, MissingFrameImageNamesTheFile) {
  try {
    Frame::create(nullptr, ui_.get(), {.img = "nosuchframe"});
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("nosuchframe.png"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace ui_gfx_frame_test_file
