// What menu scripts and Python plugins reach of the dialogue and particle
// elements: particle systems built with every positional argument, their
// description's entries read as attributes, their sheet cells the right way
// up; fades with their default time; bubbles without a frame; tails that
// stay on a box re-centred in a wide render; the bubble, tail and answer box
// constructors; the key repeat constants.
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "gl/ui_dialogue_support.h"

namespace py = pybind11;

namespace ui_script_reach_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::ui2d;
using vantle::test::captureStdout;

namespace {

class UiScriptReach : public vantle::test::DialogueWindow {
 protected:
  py::dict script(const std::string& code, py::dict scope = py::dict()) {
    scope["vantle"] = py::module_::import("vantle");
    scope["ui"] = py::cast(ui_);
    last_out_ = captureStdout([&] { py::exec(code, scope); });
    return scope;
  }
  std::string last_out_;
};

TEST_F(UiScriptReach, ParticleSystemFromAScriptWithEveryPositionalArgument) {
  // Two 4 x 4 cells: an "arrow" (red top half, blue bottom half) and green.
  writePng("particles/arrow.png", 8, 4, [](int x, int y) {
    return x >= 4 ? vantle::test::kGreen : y < 2 ? vantle::test::kRed : vantle::test::kBlue;
  });
  root_.write("user/Projects/GfxTest/ui2d/particles/arrow.py", R"PY(
def particlesystem(args):
    return {"image": "arrow.png", "particlecount": 1, "duration": args[0], "cols": 2, "vx": 3,
            "onframe": "for p in self.particles: p.move(self.vx, 0)"}
)PY");
  auto scope = script(R"PY(
log = []
fx = vantle.UIParticleSystem(None, ui, "arrow", None, [2], 1, "fx", 50, 50, "auto", "auto", 3, False, 100,
                             "", None, "", "", lambda: log.append("done"), None)
quiet = vantle.UIParticleSystem(None, ui, "arrow", None, [2], 1, "quiet", 150, 100, "auto", "auto", 4, True, 40)
fields = (fx.vx, fx.fields["vx"], fx.rows, fx.cols, fx.duration, fx.zindex, quiet.zindex, quiet.hidden,
          quiet.opacity)
)PY");
  EXPECT_EQ(py::str(scope["fields"]).cast<std::string>(), "(3, 3, 1, 2, 2, 3, 4, True, 40)");
  auto fx = std::dynamic_pointer_cast<ParticleSystem>(ui_->getElement("fx"));
  ASSERT_TRUE(fx && fx->ready && !fx->broken);
  drawUI();
  // onframe moved the particle by self.vx before it was drawn: the cell
  // spans x 51..54 and y 48..51, its top half at the top.
  EXPECT_EQ(fx->particles[0]->x, 3);
  EXPECT_EQ(at(53, 48), vantle::test::kRed);
  EXPECT_EQ(at(53, 49), vantle::test::kRed);
  EXPECT_EQ(at(53, 50), vantle::test::kBlue);
  EXPECT_EQ(at(53, 51), vantle::test::kBlue);
  // The hidden one draws nothing.
  EXPECT_EQ(at(150, 100), vantle::test::kBlack);
  // The attribute a script changes is the one onframe reads next.
  script("ui.getElement('fx').vx = -3");
  drawUI();
  EXPECT_EQ(fx->particles[0]->x, 0);
  EXPECT_EQ(at(50, 48), vantle::test::kRed);
  EXPECT_EQ(at(50, 51), vantle::test::kBlue);
  // Duration 2: frames 0 to 2 drawn, then the positional oncomplete runs.
  drawUI();
  drawUI();
  EXPECT_TRUE(fx->DELETED);
  EXPECT_EQ(scope["log"].cast<std::vector<std::string>>(), (std::vector<std::string>{"done"}));
}

TEST_F(UiScriptReach, FadesTakeHalfASecondWhenNoTimeIsGiven) {
  auto scope = script(R"PY(
log = []
ui.fadeOut(then=lambda: log.append("dark"))
)PY");
  auto fader = ui_->getElement("fader");
  ASSERT_TRUE(fader);
  for (int i = 0; i < 30; ++i) step('.');
  EXPECT_LT(fader->opacity, 100);
  EXPECT_TRUE(scope["log"].cast<std::vector<std::string>>().empty());
  step('.');
  EXPECT_EQ(fader->opacity, 100);
  EXPECT_EQ(scope["log"].cast<std::vector<std::string>>(), (std::vector<std::string>{"dark"}));
  script("ui.fadeIn()\nui.whiteOut()\nui.whiteIn(0.25)");
  for (int i = 0; i < 31; ++i) step('.');
  EXPECT_EQ(fader->opacity, 0);
}

TEST_F(UiScriptReach, BubblesAndMessagesGivenFrametypeFalseHaveNoFrame) {
  auto scope = script(R"PY(
plain = ui.createSpeechBubble("Plain", id="plain", point_at=[200, 150], frametype=False)
framed = ui.createSpeechBubble("Framed", id="framed", point_at=[200, 150])
note = ui.createMessage("Note", id="note", frametype=False)
got = (plain.text_box.frametype, plain.text_box.frame is None, framed.text_box.frametype,
       framed.text_box.frame is None, note.text_box.frametype, note.text_box.frame is None)
)PY");
  EXPECT_EQ(py::str(scope["got"]).cast<std::string>(), "(False, True, 'bwspeech', False, False, True)");
}

TEST_F(UiScriptReach, TailStaysOnABoxReCentredInAWideRender) {
  for (int width : {256, 400, 640}) {
    SCOPED_TRACE(width);
    py::dict scope;
    scope["W"] = width;
    scope["name"] = "wide" + std::to_string(width);
    // The speaker is above a box at the top of the render: when the tail
    // follows it, the box moves to the bottom, centred, and the tail leaves
    // its top edge.
    script(R"PY(
wide = vantle.UIElement(None, ui, name, 0, 0, width=W, height=192)
b = ui.createSpeechBubble("Up there", id=name + "b", parent=wide, top=0, point_at=[W * 0.1, 10])
b.updatePointAt([W * 0.1, 10])
box = b.text_box
left, top, right, bottom = box.getBounds(False)
roots = [v for v in box.tail.main_verts]
)PY",
           scope);
    const double left = scope["left"].cast<double>(), right = scope["right"].cast<double>();
    EXPECT_EQ(scope["bottom"].cast<double>(), 192);
    EXPECT_NEAR((left + right) / 2, width / 2.0, 0.5);
    auto verts = scope["roots"].cast<std::vector<double>>();
    ASSERT_EQ(verts.size(), 18u);  // three vertices of x, y and four colour numbers
    // Pointing left and up: the roots are the first two vertices, at 0.25 of
    // the box's width from its left edge and 16 further, on the box.
    EXPECT_EQ(verts[0], left + 0.25 * (right - left));
    EXPECT_EQ(verts[6], verts[0] + 16);
    for (double x : {verts[0], verts[6]}) {
      EXPECT_GE(x, left);
      EXPECT_LE(x, right);
    }
    EXPECT_EQ(verts[1], scope["top"].cast<double>() + 4);
  }
}

TEST_F(UiScriptReach, BubbleTailAndAnswerBoxConstructors) {
  auto scope = script(R"PY(
log = []
sb = vantle.SpeechBubble(ui, "Made by hand", lambda: log.append("shown"), id="hand", point_at=[200, 150])
before = sb.shown
sb.show()
box = vantle.Textbox(None, ui, "tbx", "Hi", top=0)
tail = vantle.SpeechBubbleTail(box, ui, "mytail", [30, 150], (1, 0, 0))
ab = vantle.AnswerBox(box, ui, "myans", [("Yes", "fine"), ("No", "shame")], cancel_answer="No")
got = (before, sb.shown, sb.id, sb.text_box.tail is not None, sb.text_box.frametype, tail.colour, tail.shadow,
       tail.point_at_position, tail.id, ab.answer_names, ab.cancel_answer, box.answer_box is ab, ab.id)
errors = []
for make in (lambda: vantle.AnswerBox(None, ui, "noparent", [("A", "a")]),
             lambda: vantle.SpeechBubbleTail(None, ui, "nope", [1, 2])):
    try:
        make()
    except ValueError as e:
        errors.append(str(e))
)PY");
  EXPECT_EQ(py::str(scope["got"]).cast<std::string>(),
            "(False, True, 'hand', True, 'bwspeech', [1.0, 0.0, 0.0, 1.0], [0.5, 0.0, 0.0, 0.5], [30, 150], "
            "'mytail', ['Yes', 'No'], 'No', True, 'myans')");
  EXPECT_EQ(scope["log"].cast<std::vector<std::string>>(), (std::vector<std::string>{"shown"}));
  EXPECT_EQ(scope["errors"].cast<std::vector<std::string>>(),
            (std::vector<std::string>{"An answer box's parent must be a text box",
                                      "A speech bubble tail's parent must be a text box"}));
  EXPECT_FALSE(ui_->getElement("noparent"));
}

TEST_F(UiScriptReach, KeyRepeatConstantsFollowTheTiming) {
  auto scope = script(R"PY(
first = (vantle.KEY_REPEAT_HOLD_FRAMES, vantle.KEY_REPEAT_EVERY_FRAMES) == vantle.getKeyRepeatFrames()
old = vantle.getKeyRepeatFrames()
vantle.setKeyRepeatFrames(12, 3)
changed = (vantle.KEY_REPEAT_HOLD_FRAMES, vantle.KEY_REPEAT_EVERY_FRAMES, vantle.getKeyRepeatFrames())
vantle.setKeyRepeatFrames(*old)
)PY");
  EXPECT_TRUE(scope["first"].cast<bool>());
  EXPECT_EQ(py::str(scope["changed"]).cast<std::string>(), "(12, 3, (12, 3))");
}

}  // namespace
}  // namespace ui_script_reach_test_file
