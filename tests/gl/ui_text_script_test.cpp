// Text elements built from scripts on a real engine window and UI manager:
// the writer advanced by the UI's own frames, a dynamic counter, a static
// picture of text, and the errors scripts see.
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "gl/ui_gfx_support.h"
#include "plugins/ui2d/components/text/text_renderers.h"

namespace ui_text_script_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using namespace vantle::test;

namespace {

class UiTextScript : public UiGfxWindow {
 protected:
  py::dict run(const std::string& code) {
    py::dict scope;
    scope["vantle"] = py::module_::import("vantle");
    scope["ui"] = py::cast(ui_);
    py::exec(code, scope);
    return scope;
  }
  static bool reddish(const RGBA& p) { return p[0] > 150 && p[1] < 60 && p[2] < 60; }
};

TEST_F(UiTextScript, WriterRunsOnTheUIsFrames) {
  auto scope = run(R"(
t = vantle.AnimatedTextrender(None, ui, "w1", "[colour=red]MMMM", left=10, top=10)
before = t.lbl_status
t.activate()
state = (before, t.lbl_status, t.text, t.lines, t.hurry_speed, str(t))
)");
  auto st = scope["state"].cast<py::tuple>();
  EXPECT_EQ(st[0].cast<int>(), ui2d::STATUS_PRE_DRAW);
  EXPECT_EQ(st[1].cast<int>(), ui2d::STATUS_WRITING);
  EXPECT_EQ(st[2].cast<std::string>(), "MMMM");
  EXPECT_EQ(st[5].cast<std::string>(), "<AnimatedTextrender:w1>");
  auto t = ui_->getElement("w1");
  ASSERT_TRUE(t);
  const int adv = 7;  // "M" of the default font
  auto shown = [&] {
    drawUI();
    int n = 0;
    for (int k = 0; k < 4; ++k) {
      bool any = false;
      for (int x = 0; x < adv && !any; ++x)
        for (int y = 0; y < 14 && !any; ++y) any = reddish(at(10 + k * adv + x, 10 + y));
      n += any;
    }
    return n;
  };
  std::vector<int> seen{shown()};
  for (int i = 0; i < 8; ++i) {
    ui_->update();
    seen.push_back(shown());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4, 4}));
}

TEST_F(UiTextScript, CounterAndPictureFromScripts) {
  auto scope = run(R"(
d = vantle.DynamicTextrender(None, ui, "5", "score", length=3, align="right", pad_char="0", left=10, top=60)
d.swapText("42")
try:
    d.swapText("12345")
    too_long = None
except ValueError as e:
    too_long = str(e)
s = vantle.StaticTextrender(None, ui, "[colour=red]Hi", "st", left=10, top=100, background_colour=(0, 0, 255))
w0 = s.width
s.setText("[colour=red]Hello")
info = (d.length, d.align_char, w0, s.width, s.text, too_long)
try:
    vantle.AnimatedTextrender(None, ui, "bad", "x", font="missingfont")
    missing = None
except LookupError as e:
    missing = str(e)
)");
  auto info = scope["info"].cast<py::tuple>();
  EXPECT_EQ(info[0].cast<int>(), 3);
  EXPECT_EQ(info[1].cast<std::string>(), ">");
  EXPECT_LT(info[2].cast<double>(), info[3].cast<double>());
  EXPECT_EQ(info[4].cast<std::string>(), "[colour=red]Hello");
  EXPECT_NE(info[5].cast<std::string>().find("only 3 are laid out"), std::string::npos);
  EXPECT_NE(scope["missing"].cast<std::string>().find("Font image not found at"), std::string::npos);
  // The half-built element is gone again.
  EXPECT_FALSE(ui_->getElement("bad"));
  drawUI();
  EXPECT_TRUE(near(at(10, 100), kBlue));  // the picture's background above the letters
  bool red = false;
  for (int x = 10; x < 40; ++x)
    for (int y = 100; y < 112; ++y) red = red || reddish(at(x, y));
  EXPECT_TRUE(red);
}

}  // namespace
}  // namespace ui_text_script_test_file
