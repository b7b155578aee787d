// The UI's draw batching against every element drawing itself: a busy
// screen (sprites of several images with opacity, scale, tints and a mask,
// a sprite map, rects, text boxes writing with colours, shaking letters and
// the prompt arrow, text shown at once, a one-line text, sprites reaching out
// of the picture) must come out the same to the last byte, frame after frame,
// in far fewer GL draws.
#include <vector>

#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/basic_elements.h"
#include "plugins/ui2d/components/sprite.h"
#include "plugins/ui2d/components/text/text_renderers.h"
#include "plugins/ui2d/components/textbox.h"

namespace ui_batch_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::test;
using namespace vantle::ui2d;

namespace {

class UiBatch : public UiGfxWindow {
 protected:
  void SetUp() override {
    UiGfxWindow::SetUp();
    if (IsSkipped()) return;
    // Five images: more than the four textures one batched draw binds.
    for (int k = 0; k < 5; ++k)
      writePng("sprites/img" + std::to_string(k) + ".png", 6, 5, [k](int x, int y) -> RGBA {
        if ((x + y) % 3 == 0) return {0, 0, 0, 0};  // see-through texels
        return {40 * k + x * 20, 200 - 30 * k, y * 40, (x == 5) ? 128 : 255};
      });
    writePng("sprites/sheet.png", 8, 4, [](int x, int y) -> RGBA { return {x * 30, y * 60, 90, 255}; });
  }

  std::vector<uint8_t> window() {
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }

  void buildScreen() {
    // Sprites: the same image many times (one texture in a batch), others
    // between them, opacity, scale, every tint mode.
    const char* modes[] = {nullptr, "normal", "screen", "multiply"};
    for (int i = 0; i < 40; ++i) {
      SpriteOptions o;
      o.image = "img" + std::to_string(i % 7 == 0 ? i % 5 : 0) + ".png";
      o.base.left = 3 + (i % 10) * 9;
      o.base.top = 2 + (i / 10) * 7;
      o.base.zindex = 2 + (i % 3);
      o.base.opacity = i % 4 == 0 ? 50 : 100;
      if (i % 5 == 1) o.scale = std::pair{2.0, 1.5};
      if (modes[i % 4]) {
        o.tint_mode = modes[i % 4];
        o.tint_colour = {0.9, 0.2, 0.4, 0.6};
      }
      Sprite::create(nullptr, ui_.get(), o);
    }
    // A sprite whose shader a script changed directly.
    auto odd = Sprite::create(nullptr, ui_.get(), {.image = "img3.png", .base = {.left = 100, .top = 4, .zindex = 3}});
    odd->shader->setUniform("alpha", 0.25);
    // A clear one draws nothing.
    Sprite::create(nullptr, ui_.get(), {.image = "img1.png", .base = {.left = 110, .top = 4, .zindex = 3, .opacity = 0}});
    // Sprites clipped by a masking parent, over a rect.
    ElementOptions mo;
    mo.left = 120, mo.top = 2, mo.width = 14, mo.height = 9, mo.zindex = 3, mo.mask_children = true;
    auto clip = UIElement::create(nullptr, ui_.get(), mo);
    for (int i = 0; i < 3; ++i)
      Sprite::create(clip, ui_.get(), {.image = "img2.png", .scale = std::pair{2.0, 2.0}, .base = {.left = i * 6 - 3, .top = -2}});
    // Sprites reaching out of the picture, among the others (drawn apart).
    Sprite::create(nullptr, ui_.get(), {.image = "img0.png", .scale = std::pair{3.0, 3.0}, .base = {.left = -9, .top = 100, .zindex = 3}});
    Sprite::create(nullptr, ui_.get(), {.image = "img0.png", .scale = std::pair{3.0, 3.0}, .base = {.left = 248, .top = 184, .zindex = 3}});
    SpriteMapOptions so;
    so.cols = 4, so.rows = 2, so.col = 2, so.row = 1;
    so.sprite.image = "sheet.png";
    so.sprite.base = {.left = 140, .top = 3, .zindex = 4};
    SpriteMap::create(nullptr, ui_.get(), so);
    RectOptions ro;
    ro.colour = {30, 160, 220};
    ro.width = 60, ro.height = 20;
    ro.base = {.left = 100, .top = 10, .zindex = 2.5};
    Rect::create(nullptr, ui_.get(), ro);
    ro.colour = {250, 240, 20};
    ro.base = {.left = 130, .top = 16, .zindex = 6, .opacity = 60};
    Rect::create(nullptr, ui_.get(), ro);

    // Text boxes: overlapping, writing, colour tags, shaking letters; the
    // last one has more lines than fit and waits with its arrow.
    const char* texts[] = {"Hello [colour=red]there[/colour] friend", "[shake]Shaky[/shake] words here",
                           "Plain text box", "Line one and some more words\nline two\nline three waits"};
    for (int i = 0; i < 4; ++i) {
      TextboxOptions o;
      o.base.id = "box" + std::to_string(i);
      o.text = texts[i];
      o.speed = 1;
      o.interactive = i == 3;
      o.left = (i % 2) * 128;
      o.top = 40 + (i / 2) * 30;
      o.width = 128;
      o.height = 44;
      o.zindex = 5 + i;
      Textbox::create(nullptr, ui_.get(), o)->activate();
    }
    // Text shown at once (allowed outside its box), and a one-line text.
    AnimatedTextOptions at;
    at.text = "All at once, running past the box";
    at.letter_by_letter = false;
    at.left = 8, at.top = 130, at.width = 60, at.height = 12, at.zindex = 9;
    AnimatedTextrender::create(nullptr, ui_.get(), at)->activate();
    DynamicTextOptions dt;
    dt.text = "Score 0123";
    dt.left = 150, dt.top = 150;
    dt.width = AUTO, dt.height = AUTO;
    dt.base.zindex = 9;
    DynamicTextrender::create(nullptr, ui_.get(), dt)->activate();
  }
};

TEST_F(UiBatch, SamePictureAsEveryElementDrawingItself) {
  buildScreen();
  size_t shown = 0;
  for (const auto& e : ui_->elements()) shown += !e->DELETED && !e->hidden;
  int differing_frames = 0;
  std::vector<uint8_t> first;
  for (int frame = 0; frame < 40; ++frame) {
    ui_->update();
    ui_->batch_draws = true;
    drawUI();
    const auto batched = window();
    const int batched_draws = ui_->drawCalls();
    ui_->batch_draws = false;
    drawUI();
    const auto own = window();
    ASSERT_EQ(batched.size(), own.size());
    size_t diff = 0, first_diff = batched.size();
    for (size_t k = 0; k < batched.size(); ++k)
      if (batched[k] != own[k]) {
        if (!diff) first_diff = k;
        ++diff;
      }
    EXPECT_EQ(diff, 0u) << "frame " << frame << ": first differing byte " << first_diff << " (pixel "
                        << (first_diff / 4) % kW << ", " << kH - 1 - int(first_diff / 4 / kW) << " from the top)";
    // The batching did happen: a handful of draws for dozens of elements.
    EXPECT_LT(batched_draws * 4, int(shown)) << "frame " << frame;
    if (first.empty()) first = batched;
    else differing_frames += first != batched;
  }
  // The writers moved on: the frames were not all one picture.
  EXPECT_GT(differing_frames, 10);
  // Many colours on screen: the scene was really drawn.
  std::vector<uint32_t> colours;
  for (size_t k = 0; k + 3 < first.size(); k += 4) {
    uint32_t c = uint32_t(first[k]) << 16 | uint32_t(first[k + 1]) << 8 | first[k + 2];
    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  EXPECT_GT(colours.size(), 30u);
}

TEST_F(UiBatch, AScriptShaderOrDrawKeepsTheElementOutOfTheBatch) {
  // A sprite whose shader was swapped for another draws itself: the batch
  // takes nothing of it, and the runs around it still come out the same.
  auto a = Sprite::create(nullptr, ui_.get(), {.image = "img0.png", .base = {.left = 4, .top = 4}});
  auto b = Sprite::create(nullptr, ui_.get(), {.image = "img1.png", .base = {.left = 8, .top = 6, .zindex = 2}});
  auto c = Sprite::create(nullptr, ui_.get(), {.image = "img0.png", .base = {.left = 12, .top = 8, .zindex = 3}});
  b->shader = a->shader;  // b now draws a's picture at a's place
  ui_->batch_draws = true;
  drawUI();
  const auto batched = window();
  EXPECT_EQ(ui_->drawCalls(), 3);  // a, then b on its own, then c
  ui_->batch_draws = false;
  drawUI();
  EXPECT_EQ(batched, window());
}

}  // namespace

}  // namespace ui_batch_test_file
