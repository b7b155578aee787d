// UI sprites and sprite maps drawn in a real window: placement and scale,
// tints, cells and animations, sprites without an image.
#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/sprite.h"

namespace ui_gfx_sprite_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::test;
using namespace vantle::ui2d;

namespace {

// Draws sprites and sprite maps in a window and reads pixels back to see what was shown. The
// images from SetUp give each area a colour of its own, so one pixel tells which part of the
// picture, or which cell of a sheet, landed there. After a change to an element the tests call
// drawUI before at, since the pixels only show the last drawing. Sizes, paths and counters are
// checked directly on the objects.
class UiGfxSprite : public UiGfxWindow {
 protected:
  void SetUp() override {
    UiGfxWindow::SetUp();
    if (IsSkipped()) return;
    // 4 x 2: top row red, bottom row green, a blue pixel at the top-left.
    writePng("sprites/star.png", 4, 2, [](int x, int y) -> RGBA {
      // One odd pixel in the corner makes a flipped or shifted picture visible, which two plain
      // rows would not.
      if (x == 0 && y == 0) return kBlue;
      return y == 0 ? kRed : kGreen;
    });
    // A 4 x 2 sheet of 2 x 2 cells, one colour each, named a to h.
    writePng("sprites/sheet.png", 8, 4, [](int x, int y) { return cellColour(x / 2 + 4 * (y / 2)); });
  }
  // Used both to write the sheet and to check it. Indexes 0 to 7 keep red within 10 to 220 and
  // green within 255 to 45, and neighbouring cells differ by 30 in both.
  static RGBA cellColour(int index) { return {30 * index + 10, 255 - 30 * index, 100, 255}; }
};

TEST_F(UiGfxSprite, ImageOptionFindsFilesInTheSpritesFolder) {
  // Made without create: resolving a path needs only the ui pointer here, so no image has to exist
  // for the cases.
  auto s = std::make_shared<Sprite>();
  s->ui = ui_.get();
  struct Case {
    SpriteImage image;
    std::string want;
  } cases[] = {
      {SpriteImage("icons/star.png"), "icons/star.png"},
      {SpriteImage("C:\\art\\star.png"), "C:\\art\\star.png"},
      {SpriteImage("star.png"), uiFile("sprites/star.png")},
      {SpriteImage(std::vector<std::string>{"menu", "star.png"}), uiFile("sprites/menu/star.png")},
      {SpriteImage(std::function<std::string(Sprite&)>(
           [](Sprite& sp) { return sp.ui->plugin_project_folder_path({"made"}); })),
       uiFile("made")},
  };
  // A string with a slash or backslash is taken as it is, and a bare name or a list of parts goes
  // under the sprites folder. What a function returns is used unchanged, which is why "made" is
  // not placed under sprites.
  for (auto& c : cases) EXPECT_EQ(s->resolveImagePath(c.image), c.want);
}

TEST_F(UiGfxSprite, DrawsAtItsPositionScaledFromTheTopLeft) {
  auto s = Sprite::create(nullptr, ui_.get(), {.image = "star.png", .base = {.left = 10, .top = 20}});
  EXPECT_EQ(s->pixelWidth(), 4);
  EXPECT_EQ(s->pixelHeight(), 2);
  drawUI();
  EXPECT_TRUE(near(at(10, 20), kBlue));
  EXPECT_TRUE(near(at(11, 20), kRed));
  EXPECT_TRUE(near(at(13, 21), kGreen));
  EXPECT_TRUE(near(at(14, 20), kBlack));
  EXPECT_TRUE(near(at(10, 22), kBlack));

  // Doubled in x only, the 4-pixel image covers columns 10 to 17: 17 shows its last column and 18
  // is clear.
  s->setScale(std::pair{2.0, 1.0});
  drawUI();
  EXPECT_TRUE(near(at(10, 20), kBlue));
  EXPECT_TRUE(near(at(11, 20), kBlue));  // each image pixel now two wide
  EXPECT_TRUE(near(at(17, 21), kGreen));
  EXPECT_TRUE(near(at(18, 20), kBlack));
  EXPECT_TRUE(near(at(9, 20), kBlack));  // grows to the right only

  s->setOpacity(0);
  drawUI();
  EXPECT_TRUE(near(at(12, 20), kBlack));
}

TEST_F(UiGfxSprite, TintModesMixTowardsTheTint) {
  // The tint's fourth number is its intensity. Normal at 0.5 takes red halfway to blue, (128, 0,
  // 128). Multiplying green by red leaves black, and screening green with blue adds up to (0, 255,
  // 255).
  struct Case {
    std::string mode;
    std::array<double, 4> tint;
    RGBA want_red_px, want_green_px;
  } cases[] = {
      {"multiply", {1, 0, 0, 1}, kRed, kBlack},
      {"multiply", {1, 0, 0, 0}, kRed, kGreen},  // intensity 0: unchanged
      {"normal", {0, 0, 1, 1}, kBlue, kBlue},
      {"normal", {0, 0, 1, 0.5}, {128, 0, 128, 255}, {0, 128, 128, 255}},
      {"screen", {0, 0, 1, 1}, {255, 0, 255, 255}, {0, 255, 255, 255}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto s = Sprite::create(nullptr, ui_.get(),
                            {.image = "star.png", .tint_colour = c.tint, .tint_mode = c.mode, .base = {.left = 0}});
    drawUI();
    // Column 2 keeps clear of the blue corner pixel, so the samples are plain red and plain green.
    EXPECT_TRUE(near(at(2, 0), c.want_red_px));
    EXPECT_TRUE(near(at(2, 1), c.want_green_px));
    // Every case draws on the same pixels, so a sprite left over from one case could show in the
    // next.
    s->destroy();
  }
  // setTint and setTintIntensity on a live sprite.
  auto s = Sprite::create(nullptr, ui_.get(), {.image = "star.png"});
  s->setTint(std::array<double, 4>{1, 0, 0, 1}, std::string("multiply"));
  drawUI();
  EXPECT_TRUE(near(at(2, 1), kBlack));
  // The tint and its mode stay set; at intensity 0 they no longer change the image's green.
  s->setTintIntensity(0);
  drawUI();
  EXPECT_TRUE(near(at(2, 1), kGreen));
  EXPECT_THROW(s->setTint(std::nullopt, std::string("sepia")), std::invalid_argument);
}

TEST_F(UiGfxSprite, WithoutAnImageNothingIsDrawnUntilSetImage) {
  auto s = Sprite::create(nullptr, ui_.get(), {.base = {.left = 3, .top = 4}});
  EXPECT_TRUE(s->hidden);
  // With no image there is no shader either, so code that reaches for it must first check that one
  // was set.
  EXPECT_FALSE(s->shader);
  drawUI();
  EXPECT_TRUE(near(at(3, 4), kBlack));
  s->setImage(uiFile("sprites/star.png"));
  EXPECT_FALSE(s->hidden);
  drawUI();
  EXPECT_TRUE(near(at(3, 4), kBlue));
  EXPECT_TRUE(near(at(4, 5), kGreen));
  // A new picture of another size replaces the old one.
  s->setImage(uiFile("sprites/sheet.png"));
  EXPECT_EQ(s->pixelWidth(), 8);
  drawUI();
  // The last pixel of the 8 x 4 sheet, drawn only if the size was taken from the new picture.
  EXPECT_TRUE(near(at(3 + 7, 4 + 3), cellColour(7)));
}

TEST_F(UiGfxSprite, SpriteMapShowsTheChosenCell) {
  auto m = SpriteMap::create(nullptr, ui_.get(),
                             {.cols = 4,
                              .rows = 2,
                              .names = {"a", "b", "c", "d", "e", "f", "g", "h"},
                              .start_on = "c",
                              .sprite = {.image = "sheet.png", .base = {.left = 30, .top = 40}}});
  // The size is that of one cell, 8 / 4 by 4 / 2, not of the whole sheet.
  EXPECT_EQ(m->pixelWidth(), 2);
  EXPECT_EQ(m->pixelHeight(), 2);
  // Samples the cell's bottom-right pixel, and the column just past it to show that the
  // neighbouring cell does not spill over.
  auto shown = [&] {
    drawUI();
    EXPECT_TRUE(near(at(32, 40), kBlack)) << "only one cell is drawn";
    return at(31, 41);
  };
  EXPECT_TRUE(near(shown(), cellColour(2)));
  m->setSprite("f");
  EXPECT_TRUE(near(shown(), cellColour(5)));
  // As a single index 6 means column 2, row 1; the two-number form below is column, then row, so
  // (3, 0) is cell 3.
  m->setSprite(int64_t(6));
  EXPECT_TRUE(near(shown(), cellColour(6)));
  m->setSprite(3, 0);
  EXPECT_TRUE(near(shown(), cellColour(3)));
}

TEST_F(UiGfxSprite, SpriteMapAnimationAdvancesWithUpdates) {
  auto m = SpriteMap::create(nullptr, ui_.get(),
                             {.cols = 4,
                              .rows = 2,
                              .animations = {{"spin", {.frames_per_frame = 3, .frames = {{0, 0}, {1, 1}}}}},
                              .animation = "spin",
                              .sprite = {.image = "sheet.png"}});
  std::vector<int> cells;
  for (int u = 1; u <= 7; ++u) {
    m->update(u);
    drawUI();
    RGBA p = at(0, 0);
    // Stays -1 when the pixel matches no cell, so a wrong drawing fails the comparison below
    // instead of passing as a cell.
    int found = -1;
    for (int i = 0; i < 8; ++i)
      if (near(p, cellColour(i))) found = i;
    cells.push_back(found);
  }
  // Starts on cell (0, 0); the first change, after 3 updates, shows step 1.
  EXPECT_EQ(cells, (std::vector<int>{0, 0, 5, 5, 5, 0, 0}));
  // A hidden map does not advance.
  m->hide();
  // Updates 3 and 6 changed the cell and restarted the counter, so the seventh left it at 1. Ten
  // more on a hidden map must not move it.
  for (int u = 0; u < 10; ++u) m->update(u);
  EXPECT_EQ(m->cells.frame_counter, 1);
}

}  // namespace
}  // namespace ui_gfx_sprite_test_file
