// The dialogue surface seen from scripts: text boxes, answers of every kind
// (and of none), bubbles with a script speaker, messages, and the errors
// scripts get.
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "gl/ui_dialogue_support.h"

namespace py = pybind11;

namespace vantle::ui2d {
namespace {

using test::captureStdout;
using test::DialogueWindow;

// Runs Python snippets against a live UI manager, then checks the C++ objects they made. Each
// snippet gets a new scope holding the vantle module and the manager as ui; the tests read its
// variables back, fetch the same boxes from ui_->textboxes and play frames on them with step and
// run. Script errors surface in two ways: bad constructor arguments throw out of script, while a
// callback that raises is only seen in the captured output.
class DialogueScript : public test::DialogueWindow {
 protected:
  // The returned scope stays live: functions the snippet defined keep using it as their globals,
  // so a test can change or read a variable long after the snippet ended. When the code throws,
  // out is not written.
  py::dict script(const std::string& code, std::string* out = nullptr) {
    py::dict scope;
    scope["vantle"] = py::module_::import("vantle");
    scope["ui"] = py::cast(ui_);
    std::string o = captureStdout([&] { py::exec(code, scope); });
    if (out) *out = o;
    return scope;
  }
};

TEST_F(DialogueScript, TextboxWithAnswersFromAScript) {
  std::string out;
  auto scope = script(R"PY(
log = []
box = vantle.Textbox(None, ui, "askbox", "Well?", speed=1, top=0,
                     answers=[("Yes", lambda: log.append("yes")), ("Story", "Long ago..."), ("Odd", 5)],
                     cancel_answer="Yes")
box.activate()
got = (box.answer_box.answer_names, box.answer_box.cancel_answer, box.frametype, box.speed,
       ui.textboxes["askbox"] is box, str(box))
)PY", &out);
  auto got = scope["got"].cast<py::tuple>();
  EXPECT_EQ(got[0].cast<std::vector<std::string>>(), (std::vector<std::string>{"Yes", "Story", "Odd"}));
  EXPECT_EQ(got[1].cast<std::string>(), "Yes");
  EXPECT_EQ(got[2].cast<std::string>(), "bwtext");
  EXPECT_EQ(got[3].cast<double>(), 1);
  EXPECT_TRUE(got[4].cast<bool>());
  EXPECT_EQ(got[5].cast<std::string>(), "<Textbox:askbox>");
  // A result of an unknown kind does not stop construction: the box exists, "Odd" is still among
  // its answer names, and the complaint is printed while the snippet runs.
  EXPECT_NE(out.find("The answer 'Odd' of text box askbox has a result of an unknown kind (int 5)"),
            std::string::npos)
      << out;
  auto box = std::dynamic_pointer_cast<Textbox>(ui_->textboxes["askbox"]);
  std::string states;
  // Twenty idle frames, then a cancel tap. The cancel answer is "Yes", so its lambda must run
  // exactly once and the box must be gone after that same frame.
  captureStdout([&] { states = run(box, std::string(20, '.') + "c"); });
  EXPECT_EQ(states.back(), 'X');
  EXPECT_EQ(scope["log"].cast<std::vector<std::string>>(), (std::vector<std::string>{"yes"}));
}

TEST_F(DialogueScript, BubbleFollowsAScriptSpeakerAndRaisingCodeIsReported) {
  auto scope = script(R"PY(
pos = [100, 150]
def where():
    return pos
def broken():
    raise RuntimeError("answer exploded")
b = ui.createSpeechBubble("Over here", id="sb", speaker=where, onfinished="raise ValueError('finish exploded')")
shown = b.shown
b.show()
m = ui.createMessage("Note", id="msg", answers={"Boom": broken})
)PY");
  EXPECT_FALSE(scope["shown"].cast<bool>());
  auto b = std::dynamic_pointer_cast<Textbox>(ui_->textboxes["sb"]);
  ASSERT_TRUE(b && b->tail);
  // where looks up pos at each call, so rebinding the name here moves the speaker; the tail
  // catches up on the next frame.
  scope["pos"] = py::make_tuple(40, 160);
  step('.');
  EXPECT_EQ(b->tail->shape.tip, (Point{32, 160}));
  // onfinished is a string of code. Its error is printed, not thrown, and the box must still be
  // deleted and focus given back.
  std::string out = captureStdout([&] { run(b, std::string(30, '.') + "a."); });
  EXPECT_TRUE(b->DELETED);
  EXPECT_NE(out.find("finish exploded"), std::string::npos) << out;
  EXPECT_FALSE(ui_->has_focus);
  // A message's answer that raises: reported, the box still goes.
  auto msg = std::dynamic_pointer_cast<Textbox>(ui_->textboxes["msg"]);
  ASSERT_TRUE(msg);
  EXPECT_FALSE(msg->tail);
  captureStdout([&] { msg->finishedText(); });
  ui_->frame += 20;
  out = captureStdout([&] { msg->answer_box->click(); });
  EXPECT_NE(out.find("answer exploded"), std::string::npos) << out;
  EXPECT_TRUE(msg->DELETED);
}

TEST_F(DialogueScript, BadAnswerShapesRaise) {
  // The tuple has a name but no result, and the point below has one coordinate instead of two.
  EXPECT_THROW(script("vantle.Textbox(None, ui, 'b1', 'x', answers=[('only one',)])"), py::error_already_set);
  EXPECT_THROW(script("ui.createSpeechBubble('x', point_at=[1])"), py::error_already_set);
  // A failed constructor leaves nothing behind.
  EXPECT_FALSE(ui_->getElement("b1"));
}

}  // namespace
}  // namespace vantle::ui2d
