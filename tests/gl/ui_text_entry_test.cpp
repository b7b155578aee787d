// Text entry on a real window, keys fed frame by frame through the engine's
// input: typing with shift, the backslash key, the length limit, caret
// moves by characters and words, backspace and delete, vetoed changes,
// completion and backing out, and key repeat timing.
#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/text_entry.h"
// After the text headers: the element List would hide vantle::List there.
#include "plugins/ui2d/components/basic_elements.h"

namespace vantle::ui2d {
namespace {

class TextEntryTest : public test::UiGfxWindow {
 protected:
  void SetUp() override {
    test::UiGfxWindow::SetUp();
    if (IsSkipped()) return;
    // Fixed repeat timing for the tests, whatever the system says.
    keyRepeatFromSystem();
    KEY_REPEAT_HOLD_FRAMES = 30;
    KEY_REPEAT_EVERY_FRAMES = 4;
  }
  std::shared_ptr<TextEntry> entry(TextEntryOptions o = {}) {
    o.base.id = "entry";
    auto e = TextEntry::create(nullptr, ui_.get(), o);
    e->makeActive();
    return e;
  }
  int32_t code(const std::string& k) { return *engine_->Input->getKeyCode(k); }
  // One frame: these keys go down, those go up.
  void frame(std::vector<std::string> down = {}, std::vector<std::string> up = {}) {
    for (const auto& k : down) engine_->Input->keyDown(code(k));
    for (const auto& k : up) engine_->Input->keyUp(code(k));
    engine_->Input->reset();
    ui_->update();
  }
  // Taps each key (down one frame, up the next), holding the modifiers.
  void type(const std::string& keys, std::vector<std::string> mods = {}) {
    if (!mods.empty()) frame(mods);
    for (char c : keys) {
      frame({std::string(1, c)});
      frame({}, {std::string(1, c)});
    }
    if (!mods.empty()) frame({}, mods);
  }
  void tap(const std::string& key, std::vector<std::string> mods = {}) {
    if (!mods.empty()) frame(mods);
    frame({key});
    frame({}, {key});
    if (!mods.empty()) frame({}, mods);
  }
};

TEST_F(TextEntryTest, TypesWithShiftAndTheBackslashKey) {
  auto e = entry();
  type("hi");
  type("2", {"SHIFT"});
  type("\\", {"SHIFT"});
  type("\\");
  type("e", {"ALT"});
  EXPECT_EQ(e->text, "hi@|\xC3\xA9");
  EXPECT_EQ(e->caret_pos, 5);
  EXPECT_EQ(e->text_element->textrender->puretext, "hi@|\xC3\xA9");
  // The backslash ends the frame's keys: a key after it in the key order
  // (the slash) down in the same frame is lost.
  frame({"\\", "/"});
  frame({}, {"\\", "/"});
  EXPECT_EQ(e->text, "hi@|\xC3\xA9");
  // The caret stands after the advance widths of the characters before it.
  auto font = e->textrender->font;
  double x = 0;
  for (const char* ch : {"h", "i", "@", "|", "\xC3\xA9"}) x += font->find(ch)->width;
  EXPECT_EQ(e->caret->getPos(true)[0], x);
  EXPECT_EQ(e->caret->getPos()[0], 16 + x);
}

TEST_F(TextEntryTest, LengthLimitAndSetText) {
  TextEntryOptions o;
  o.max_length = 3;
  auto e = entry(o);
  type("abcd");
  EXPECT_EQ(e->text, "abc");
  e->setText("a longer text set by the game");
  EXPECT_EQ(e->text, "a longer text set by the game");
  EXPECT_EQ(e->caret_pos, 29);
}

TEST_F(TextEntryTest, CaretMovesByCharactersWordsAndEnds) {
  TextEntryOptions o;
  o.text = "one two";
  auto e = entry(o);
  EXPECT_EQ(e->caret_pos, 7);
  struct Step {
    std::string key;
    std::vector<std::string> mods;
    int64_t caret;
  } steps[] = {{"LEFT", {"ALT"}, 4}, {"LEFT", {}, 3}, {"UP", {}, 0}, {"RIGHT", {"CTRL"}, 3},
               {"RIGHT", {}, 4},     {"DOWN", {}, 7}, {"RIGHT", {}, 7}, {"LEFT", {"CTRL"}, 4}};
  for (const auto& s : steps) {
    tap(s.key, s.mods);
    EXPECT_EQ(e->caret_pos, s.caret) << s.key;
  }
  // Backspace and delete around the caret at 4.
  tap("BACKSPACE");
  EXPECT_EQ(e->text, "onetwo");
  EXPECT_EQ(e->caret_pos, 3);
  tap("DELETE");
  EXPECT_EQ(e->text, "onewo");
  EXPECT_EQ(e->caret_pos, 3);
  tap("UP");
  tap("BACKSPACE");  // nothing before the caret
  EXPECT_EQ(e->text, "onewo");
}

TEST_F(TextEntryTest, VetoingTextCallbackMakesItReadOnlyButTheCaretMoves) {
  std::vector<std::pair<std::string, std::string>> asked;
  TextEntryOptions o;
  o.text = "keep";
  o.base.callbacks.emplace_back("text", async::fn(
                                            [&asked](const async::AsyncList&, const async::AsyncMap& kw) {
                                              asked.emplace_back(kw.find("new_text")->get<std::string>(),
                                                                 kw.find("old_text")->get<std::string>());
                                              return false;
                                            },
                                            "veto"));
  auto e = entry(o);
  type("x");
  tap("BACKSPACE");
  tap("LEFT");
  EXPECT_EQ(e->text, "keep");
  EXPECT_EQ(e->caret_pos, 3);
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"keepx", "keep"}, {"kee", "keep"}}));
}

TEST_F(TextEntryTest, CompleteAndBack) {
  std::vector<std::string> got;
  bool keep_open = true;
  TextEntryOptions o;
  o.text = "go [big]west";
  o.base.callbacks.emplace_back(
      "complete", async::fn(
                      [&](const async::AsyncList&, const async::AsyncMap& kw) {
                        got.push_back(kw.find("sanitised_text")->get<std::string>());
                        got.push_back(kw.find("raw_text")->get<std::string>());
                        return !keep_open;
                      },
                      "complete"));
  o.base.callbacks.emplace_back("back", std::string("self.ui.vantle.setTempVar('backed', 1)"));
  auto e = entry(o);
  tap("RETURN");
  EXPECT_EQ(got, (std::vector<std::string>{"go \\[big\\]west", "go [big]west"}));
  EXPECT_TRUE(e->active);  // false keeps it open
  keep_open = false;
  tap("RETURN");
  EXPECT_FALSE(e->active);
  EXPECT_TRUE(e->caret->hidden);
  type("z");  // inactive: keys are ignored
  EXPECT_EQ(e->text, "go [big]west");
  e->click();  // a click activates it again
  EXPECT_TRUE(e->active);
  tap("ESCAPE");
  EXPECT_FALSE(e->active);
  EXPECT_EQ(app_->getTempVar(Key("backed")).asInt(), 1);
}

TEST_F(TextEntryTest, HeldKeyRepeatsAfterTheHoldAtTheRate) {
  TextEntryOptions o;
  o.max_length = 64;
  auto e = entry(o);
  e->setText(std::string(60, 'a'));
  std::vector<int> moved_on;
  frame({"LEFT"});
  int64_t last = e->caret_pos;
  EXPECT_EQ(last, 59);  // frame 0 of holding
  for (int n = 1; n <= 44; ++n) {
    frame();
    if (e->caret_pos != last) moved_on.push_back(n);
    last = e->caret_pos;
  }
  EXPECT_EQ(moved_on, (std::vector<int>{32, 36, 40, 44}));
  // The caret blinks while nothing moves it: hidden after 30 frames.
  frame({}, {"LEFT"});
  for (int i = 0; i < 31; ++i) frame();
  EXPECT_TRUE(e->caret->hidden);
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_FALSE(e->caret->hidden);
}

}  // namespace
}  // namespace vantle::ui2d
