// Text renderers drawn for real: glyphs of the default font in the main and
// second colour, the half-alpha second colour, box clipping, the writer
// revealing letters at speed 0.5, swapText on the laid-out quads, and a
// static text's rendered image.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engineassets/sdl/backend_image.h"
#include "gl/render_support.h"
#include "plugins/ui2d/components/text/static_textrender.h"
#include "plugins/ui2d/components/text/text_renderers.h"
#include "plugins/ui2d/components/ui_draw.h"
#include "support/test_paths.h"

namespace vantle::ui2d {
namespace {

using test::RGBA;

const std::string kFonts = std::string(VANTLE_FIXTURES_DIR) + "/../../plugins/ui2d/assets/fonts";
// Elements without a UI manager lay out in a 256 x 192 render.
constexpr int kW = 256, kH = 192;

struct Host : TextHost {
  FontLib lib{nullptr, kFonts};
  Map textColours() const override {
    return Map{{"red", Value(vantle::List{Value(255), Value(0), Value(0)})},
               {"green", Value(vantle::List{Value(0), Value(255), Value(0)})}};
  }
  std::string defaultFontName() const override { return "default"; }
  std::optional<Value> saveVar(const std::string&) const override { return std::nullopt; }
  FontLib& fontLib() override { return lib; }
};

// A render-size target with the UI projection, cleared to blue.
class TextRender : public test::RenderTest {
 protected:
  GLuint fbo = 0, tex = 0;
  std::shared_ptr<Host> host = std::make_shared<Host>();

  void SetUp() override {
    test::RenderTest::SetUp();
    if (IsSkipped()) return;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kW, kH);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    draw::pushProjection(kW, kH);
  }
  void TearDown() override {
    if (!fbo) return;
    draw::popProjection();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  void clear() {
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Render pixel (x, y), y down.
  RGBA px(int x, int y) { return test::pixelAt(x, kH - 1 - y); }
  bool isBackground(int x, int y) { return px(x, y) == RGBA{0, 0, 255, 255}; }

  std::shared_ptr<Font> font() { return host->lib.getFont("default"); }

  // Checks every pixel of a glyph cell drawn with its top-left at (x0, y0):
  // clear glyph pixels show the background, the others expect(texel).
  void checkGlyph(const std::string& c, int x0, int y0, const std::function<RGBA(const uint8_t*)>& expect) {
    auto f = font();
    const FontChar& fc = *f->find(c);
    const auto& src = f->image->getString(Y_DOWN);
    int checked = 0;
    for (int r = 0; r < f->char_height; ++r)
      for (int k = 0; k < int(fc.width); ++k) {
        const uint8_t* t = &src[size_t(((int(fc.source_rect.top) + r) * f->image->width + int(fc.source_rect.left) + k) * 4)];
        RGBA got = px(x0 + k, y0 + r);
        if (t[3] == 0) {
          EXPECT_EQ(got, (RGBA{0, 0, 255, 255})) << c << " at " << k << "," << r;
        } else {
          EXPECT_TRUE(test::near(got, expect(t))) << c << " at " << k << "," << r;
          ++checked;
        }
      }
    EXPECT_GT(checked, 5) << c;
  }
};

TEST_F(TextRender, GlyphInMainAndSecondColour) {
  DynamicTextOptions o;
  o.text = "[colour=red][colour2=green]A";
  o.left = 10;
  o.top = 20;
  o.host = host;
  auto d = DynamicTextrender::create(nullptr, nullptr, o);
  clear();
  d->draw();
  checkGlyph("A", 10, 20, [](const uint8_t* t) { return t[0] == 0 ? RGBA{255, 0, 0, 255} : RGBA{0, 255, 0, 255}; });
}

TEST_F(TextRender, NoSecondColourDrawsTheMainColourAtHalfAlpha) {
  DynamicTextOptions o;
  o.text = "g";
  o.left = 30;
  o.top = 40;
  o.default_colour = vantle::List{Value(200), Value(100), Value(50)};
  o.host = host;
  auto d = DynamicTextrender::create(nullptr, nullptr, o);
  clear();
  d->draw();  // blending is off: the alpha lands in the target as it is
  checkGlyph("g", 30, 40, [](const uint8_t* t) {
    return t[0] == 0 ? RGBA{200, 100, 50, 255} : RGBA{200, 100, 50, 128};
  });
  // Opacity scales both.
  d->setOpacity(50);
  clear();
  d->draw();
  checkGlyph("g", 30, 40, [](const uint8_t* t) {
    return t[0] == 0 ? RGBA{200, 100, 50, 128} : RGBA{200, 100, 50, 64};
  });
}

TEST_F(TextRender, LettersOutsideTheBoxAreClippedUnlessShownAtOnce) {
  // Four lines 14 apart in a box 20 high: the second line is cut at 20,
  // the third and fourth are not drawn.
  auto rowsWithInk = [&](int x0) {
    std::vector<bool> ink(60, false);
    for (int y = 0; y < 60; ++y)
      for (int x = x0; x < x0 + 10; ++x) ink[size_t(y)] = ink[size_t(y)] || !isBackground(x, y);
    return ink;
  };
  DynamicTextOptions o;
  o.text = "M\nM\nM\nM";
  o.left = 0;
  o.top = 0;
  o.height = 20;
  o.host = host;
  auto d = DynamicTextrender::create(nullptr, nullptr, o);
  clear();
  d->draw();
  auto ink = rowsWithInk(0);
  EXPECT_TRUE(ink[5]);
  EXPECT_TRUE(ink[19]);
  for (int y = 20; y < 60; ++y) EXPECT_FALSE(ink[size_t(y)]) << y;
  // Without letter-by-letter writing everything shows, box or not.
  AnimatedTextOptions a;
  a.text = o.text;
  a.left = 100;
  a.top = 0;
  a.height = 20;
  a.letter_by_letter = false;
  a.host = host;
  auto at = AnimatedTextrender::create(nullptr, nullptr, a);
  at->activate();
  clear();
  at->draw();
  auto all = rowsWithInk(100);
  EXPECT_TRUE(all[30]);
  EXPECT_TRUE(all[45]);
}

TEST_F(TextRender, WriterShowsOneMoreLetterEveryTwoFramesAtHalfSpeed) {
  AnimatedTextOptions o;
  o.text = "MMMMMM";
  o.left = 8;
  o.top = 8;
  o.host = host;
  auto a = AnimatedTextrender::create(nullptr, nullptr, o);
  a->activate();
  const int advance = int(font()->find("M")->width);
  auto shown = [&] {
    clear();
    a->draw();
    int n = 0;
    for (int k = 0; k < 6; ++k) {
      bool any = false;
      for (int x = 0; x < advance && !any; ++x)
        for (int y = 0; y < 12 && !any; ++y) any = !isBackground(8 + k * advance + x, 8 + y);
      n += any;
    }
    return n;
  };
  // A letter shows once the counter reaches its index: the first at 0.
  std::vector<int> seen{shown()};
  for (int frame = 1; frame <= 12; ++frame) {
    a->update(frame);
    seen.push_back(shown());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6}));
  a->update(13);  // the counter has reached the end: done
  EXPECT_EQ(a->lbl_status, STATUS_DONE);
  // Not waiting: no prompt arrow (it would sit right of the box).
  for (int x = 8 + 216; x < kW; ++x)
    for (int y = 0; y < 60; ++y) ASSERT_TRUE(isBackground(x, y));
}

TEST_F(TextRender, PromptArrowWhileWaiting) {
  AnimatedTextOptions o;
  o.text = "a\nb\nc";
  o.left = 8;
  o.top = 8;
  o.speed = 1;
  o.host = host;
  auto a = AnimatedTextrender::create(nullptr, nullptr, o);
  a->activate();
  for (int frame = 1; frame <= 4 && a->lbl_status != STATUS_AWAIT_INPUT; ++frame) a->update(frame);
  ASSERT_EQ(a->lbl_status, STATUS_AWAIT_INPUT);
  a->update(0);  // bob offset 0
  clear();
  a->draw();
  // The arrow's top-left is at (box width, box height - line height).
  auto f = font();
  int ax = 8 + 216, ay = 8 + 32 - f->line_height;
  bool any = false;
  for (int x = 0; x < int(f->find("downarrow")->width); ++x)
    for (int y = 0; y < f->char_height; ++y) any |= !isBackground(ax + x, ay + y);
  EXPECT_TRUE(any);
}

TEST_F(TextRender, SwapTextDrawsNewGlyphsOnTheLaidOutQuads) {
  DynamicTextOptions o;
  o.text = "888";
  o.length = 3;
  o.align = "right";
  o.pad_char = "0";
  o.left = 4;
  o.top = 4;
  o.default_colour = vantle::List{Value(255), Value(255), Value(255)};
  o.host = host;
  auto d = DynamicTextrender::create(nullptr, nullptr, o);
  d->swapText("7");
  clear();
  d->draw();
  int adv = int(font()->find("0")->width);
  ASSERT_EQ(adv, int(font()->find("7")->width));
  auto white = [](const uint8_t* t) { return t[0] == 0 ? RGBA{255, 255, 255, 255} : RGBA{255, 255, 255, 128}; };
  checkGlyph("0", 4, 4, white);
  checkGlyph("0", 4 + adv, 4, white);
  checkGlyph("7", 4 + 2 * adv, 4, white);
  EXPECT_THROW(d->swapText("1234"), UIValueError);
}

TEST_F(TextRender, StaticTextIsAPictureThatFollowsItsText) {
  StaticTextOptions o;
  o.text = "[colour=red]A";
  o.left = 20;
  o.top = 30;
  o.host = host;
  auto s = StaticTextrender::create(nullptr, nullptr, o);
  const int adv = int(font()->find("A")->width);
  EXPECT_EQ(s->width.value, adv);
  EXPECT_EQ(s->height.value, font()->line_height);
  clear();
  s->draw();
  // No second colour: the shadow pixels take the main colour too.
  checkGlyph("A", 20, 30, [](const uint8_t*) { return RGBA{255, 0, 0, 255}; });
  // A longer text makes a wider picture; nothing is cut to the old size.
  s->setText("AAAA");
  EXPECT_EQ(s->width.value, 4 * adv);
  clear();
  s->draw();
  checkGlyph("A", 20 + 3 * adv, 30, [](const uint8_t*) { return RGBA{90, 82, 82, 255}; });
}

}  // namespace
}  // namespace vantle::ui2d
