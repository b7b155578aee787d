// Script surface of text boxes, answer boxes, speech bubbles, messages and
// screen effects: vantle.Textbox, AnswerBox, SpeechBubble, SpeechBubbleTail
// and the UI manager's createSpeechBubble, createMessage (and their
// ...AndDisplay forms) and startRenderDisplacement.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/py_state.h"
#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/data/helper.h"
#include "plugins/ui2d/components/frame.h"
#include "plugins/ui2d/components/speech_bubble.h"
#include "plugins/ui2d/components/text_entry.h"
#include "plugins/ui2d/components/textbox.h"
#include "plugins/ui2d/components/ui_bindings.h"
// Last: its element List would hide vantle::List in the text headers.
#include "plugins/ui2d/components/basic_elements.h"

namespace vantle::ui2d {
namespace {

namespace py = pybind11;
using bindings::dimFromPy;
using bindings::dimToPy;
using bindings::elementFromPy;
using bindings::elementOptions;
using bindings::installInit;
using bindings::moveArgs;
using bindings::take;
using vantle::bindings::asyncFromPy;
using vantle::bindings::asyncToPy;
using vantle::bindings::followUpsFromPy;

using vantle::ui2d::bindings::given;

// A missing value and None both mean no point. Entries after the second are ignored, so [3, 4, 9]
// gives (3, 4), while a shorter sequence raises a ValueError in the script.
std::optional<Point> pointFromPy(py::handle h) {
  if (!h || h.is_none()) return std::nullopt;
  py::sequence s = py::reinterpret_borrow<py::sequence>(h);
  if (s.size() < 2) throw py::value_error("A point is a pair of numbers [x, y]");
  return Point{s[0].cast<double>(), s[1].cast<double>()};
}

// Gives a new list that pointFromPy can read back; changing it in a script does not move the point
// it came from.
py::object pointToPy(const std::optional<Point>& p) {
  if (!p) return py::none();
  py::list l;
  l.append(bindings::numberToPy(p->first));
  l.append(bindings::numberToPy(p->second));
  return l;
}

// Text is kept as text here and not looked up. Whatever is neither None nor text must be a Font
// object, or the cast throws.
FontRef fontFromPy(py::handle h) {
  if (!h || h.is_none()) return std::monostate{};
  if (py::isinstance<py::str>(h)) return h.cast<std::string>();
  return h.cast<std::shared_ptr<Font>>();
}

// Text and text boxes are tested first, so they never reach the general conversion. What remains
// must be something that can be run; a foreign object counts only if it is callable.
Answer answerFromPy(const std::string& name, py::handle result) {
  if (py::isinstance<py::str>(result)) return Answer::ofText(name, result.cast<std::string>());
  if (py::isinstance<Textbox>(result)) return Answer::ofBox(name, result.cast<std::shared_ptr<Textbox>>());
  async::AsyncValue v = asyncFromPy(result);
  bool runnable = v.is<async::ItemPtr>() || v.is<async::LateCallPtr>() || v.is<async::QueuePtr>() ||
                  (v.is<async::ForeignPtr>() && async::isCallable(v));
  if (runnable) return Answer::ofAction(name, v);
  // A result of no usable kind does not raise here. It is kept as UNKNOWN with its type name and
  // repr, so a result of 5 is described as "int 5".
  Answer a;
  a.name = name;
  a.kind = Answer::UNKNOWN;
  a.unknown = std::string(py::str(py::type::of(result).attr("__name__"))) + " " + std::string(py::repr(result));
  return a;
}

// Answers: a list of (name, result) pairs, or a dict of name to result.
std::vector<Answer> answersFromPy(py::handle h) {
  // A dict gives its answers in its own order. Names go through str, so a key of 1 is shown as
  // "1". An entry of the list form that does not have exactly two items raises a ValueError, and
  // no answers are returned.
  std::vector<Answer> out;
  if (py::isinstance<py::dict>(h)) {
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(h)) out.push_back(answerFromPy(py::str(k), v));
    return out;
  }
  for (auto item : h) {
    py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    if (pair.size() != 2) throw py::value_error("An answer is a pair: (name shown, result)");
    out.push_back(answerFromPy(py::str(pair[0]), pair[1]));
  }
  return out;
}

// Gives pairs in the form answersFromPy accepts. An UNKNOWN answer comes out as None, because only
// its description was kept and not the object itself.
py::list answersToPy(const std::vector<Answer>& answers) {
  py::list out;
  for (const auto& a : answers) {
    py::object r;
    switch (a.kind) {
      case Answer::TEXT: r = py::str(a.text); break;
      case Answer::BOX: r = py::cast(a.box); break;
      case Answer::ACTION: r = asyncToPy(a.action); break;
      case Answer::UNKNOWN: r = py::none(); break;
    }
    out.append(py::make_tuple(a.name, r));
  }
  return out;
}

// None leaves the cancel answer empty, an int is kept as a number and the rest becomes text. A
// Python bool is an int too, so False gives 0 and not an empty cancel answer.
CancelAnswer cancelFromPy(py::handle h) {
  if (!h || h.is_none()) return std::monostate{};
  if (py::isinstance<py::int_>(h)) return h.cast<int64_t>();
  return std::string(py::str(h));
}

py::object cancelToPy(const CancelAnswer& c) {
  if (auto* i = std::get_if<int64_t>(&c)) return py::int_(*i);
  if (auto* s = std::get_if<std::string>(&c)) return py::str(*s);
  return py::none();
}

// The text box's keyword options (the rest go to the element).
TextboxOptions textboxOptions(py::kwargs& kw) {
  // Two tests are used below. The plain one is true whenever the keyword was passed, even as None,
  // so that None can replace a default; given() also leaves out None, which then keeps the default
  // of TextboxOptions. Each take removes its keyword from kw, so what is left afterwards is for
  // the element options.
  TextboxOptions o;
  py::object v;
  if (given(v = take(kw, "text"))) o.text = py::str(v);
  // False asks for no frame at all, None keeps the default frame type, and other values are turned
  // into the name of a frame type.
  if ((v = take(kw, "frametype"))) {
    if (py::isinstance<py::bool_>(v) && !v.cast<bool>()) o.no_frame = true;
    else if (!v.is_none()) o.frametype = py::str(v);
  }
  if (given(v = take(kw, "frame_plugin_ui_folder_path"))) o.frame_plugin_ui_folder_path = py::str(v);
  if (given(v = take(kw, "font_plugin_ui_folder_path"))) o.font_plugin_ui_folder_path = py::str(v);
  if ((v = take(kw, "font"))) o.font = fontFromPy(v);
  if (given(v = take(kw, "color"))) o.color = vantle::bindings::fromPy(v);
  if (given(v = take(kw, "speed"))) o.speed = v.cast<double>();
  if (given(v = take(kw, "hurry_speed"))) o.hurry_speed = v.cast<double>();
  // The four sides go to dimFromPy even when they are None, unlike the plain numbers such as width
  // and text_left, where None keeps the default.
  if ((v = take(kw, "left"))) o.left = dimFromPy(v);
  if ((v = take(kw, "top"))) o.top = dimFromPy(v);
  if ((v = take(kw, "right"))) o.right = dimFromPy(v);
  if ((v = take(kw, "bottom"))) o.bottom = dimFromPy(v);
  if (given(v = take(kw, "zindex"))) o.zindex = v.cast<double>();
  if (given(v = take(kw, "width"))) o.width = v.cast<double>();
  if (given(v = take(kw, "height"))) o.height = v.cast<double>();
  if (given(v = take(kw, "text_left"))) o.text_left = v.cast<double>();
  if (given(v = take(kw, "text_top"))) o.text_top = v.cast<double>();
  if (given(v = take(kw, "text_right"))) o.text_right = v.cast<double>();
  if (given(v = take(kw, "text_bottom"))) o.text_bottom = v.cast<double>();
  if ((v = take(kw, "point_at"))) o.point_at = pointFromPy(v);
  // Flags are read by Python truth, so 0 or an empty list counts as false and a real bool is not
  // required.
  if (given(v = take(kw, "position_from_tail"))) o.position_from_tail = py::bool_(v);
  // Taking it out keeps it from being passed on to the element options.
  take(kw, "lbl");  // accepted, not used
  if (given(v = take(kw, "lines"))) o.lines = v.cast<int64_t>();
  if (given(v = take(kw, "interactive"))) o.interactive = py::bool_(v);
  if (given(v = take(kw, "dismissable"))) o.dismissable = py::bool_(v);
  if ((v = take(kw, "onfinished"))) o.onfinished = bindings::callbackFromPy(v);
  if (given(v = take(kw, "allow_delete"))) o.allow_delete = py::bool_(v);
  if (given(v = take(kw, "answers"))) o.answers = answersFromPy(v);
  if ((v = take(kw, "cancel_answer"))) o.cancel_answer = cancelFromPy(v);
  if (given(v = take(kw, "answer_position"))) o.answer_position = py::str(v);
  // Passing None clears the value, while leaving the keyword out keeps whatever TextboxOptions
  // starts with.
  if ((v = take(kw, "answer_top"))) o.answer_top = given(v) ? std::optional<double>(v.cast<double>()) : std::nullopt;
  if (given(v = take(kw, "answer_frametype"))) o.answer_frametype = py::str(v);
  if (given(v = take(kw, "creation_func"))) o.creation_func = asyncFromPy(v);
  if (given(v = take(kw, "ondestroy_child"))) o.ondestroy_child = asyncFromPy(v);
  if (given(v = take(kw, "ondestroy_as_child"))) o.ondestroy_as_child = asyncFromPy(v);
  if (given(v = take(kw, "item"))) o.item = asyncFromPy(v);
  if (given(v = take(kw, "created_for_overworld"))) o.created_for_overworld = py::bool_(v);
  if (given(v = take(kw, "autostart"))) o.autostart = py::bool_(v);
  if (given(v = take(kw, "then"))) o.then = followUpsFromPy(v);
  if (given(v = take(kw, "allow_take_focus"))) o.allow_take_focus = py::bool_(v);
  return o;
}

// A speaker given as a script callable returning [x, y] or None.
std::function<std::optional<Point>()> speakerFromPy(py::object f) {
  // A std::function has to be copyable, so its copies share one holder of the Python object.
  auto ref = std::make_shared<vantle::bindings::PyRef>(std::move(f));
  return [ref]() -> std::optional<Point> {
    // An exception must not leave this function, since its caller is not a script that could
    // handle it. It is logged, and the caller gets no position.
    try {
      return pointFromPy(ref->obj());
    } catch (py::error_already_set& e) {
      G().error("A speech bubble's speaker could not tell its position:", e.what());
    } catch (const std::exception& e) {
      G().error("A speech bubble's speaker could not tell its position:", e.what());
    }
    return std::nullopt;
  };
}

// Reads the bubble's own keywords first, then the text box's, then the element's, all from the
// same kw. Because each step removes what it reads, id, onfinished, point_at, top, bottom and
// answer_position end up in the bubble's options and not in those of the box. Changing the order
// would send them elsewhere.
SpeechBubbleOptions bubbleOptions(UI& ui, py::kwargs& kw) {
  SpeechBubbleOptions o;
  py::object v;
  if (given(v = take(kw, "parent"))) o.parent = elementFromPy(v, &ui);
  if (given(v = take(kw, "id"))) o.id = py::str(v);
  if ((v = take(kw, "onfinished"))) o.onfinished = bindings::callbackFromPy(v);
  if ((v = take(kw, "point_at"))) o.point_at = pointFromPy(v);
  if ((v = take(kw, "frametype"))) {
    if (py::isinstance<py::bool_>(v) && !v.cast<bool>()) o.box.no_frame = true;
    else if (!v.is_none()) o.frametype = py::str(v);
  }
  if (given(v = take(kw, "shown_callback"))) o.shown_callback = asyncFromPy(v);
  if (given(v = take(kw, "speaker"))) o.speaker = speakerFromPy(v);
  if ((v = take(kw, "top"))) o.top = dimFromPy(v);
  if ((v = take(kw, "bottom"))) o.bottom = dimFromPy(v);
  if (given(v = take(kw, "answer_position"))) o.answer_position = py::str(v);
  TextboxOptions box = textboxOptions(kw);
  // The frametype keyword is already gone from kw when textboxOptions runs, so the new box options
  // cannot know about a False given there. The flag is saved before they replace o.box and put
  // back afterwards.
  bool no_frame = o.box.no_frame;
  o.box = std::move(box);
  o.box.no_frame = no_frame;
  o.box.base = elementOptions(kw);
  return o;
}

void bindTextEntry(py::module_& m);

// Text boxes and speech bubbles take their answers the same way.
template <class Cls>
void defSetAnswers(Cls& cls) {
  using T = typename Cls::type;
  // Leaving out answer_position passes "below", whereas an explicit None passes no position at
  // all. For top and answer_frametype both cases pass no value. The class must have a setAnswers
  // that takes these five values.
  cls.def(
      "setAnswers",
      [](T& t, py::object answers, py::object cancel, py::object position, py::object top,
         py::object follow_frametype) {
        t.setAnswers(answersFromPy(answers), cancelFromPy(cancel),
                     given(position) ? std::optional<std::string>(py::str(position)) : std::nullopt,
                     given(top) ? std::optional<double>(top.cast<double>()) : std::nullopt,
                     given(follow_frametype) ? std::optional<std::string>(py::str(follow_frametype))
                                             : std::nullopt);
      },
      py::arg("answers"), py::arg("cancel_answer") = py::none(), py::arg("answer_position") = "below",
      py::arg("top") = py::none(), py::arg("answer_frametype") = py::none());
}

// Needs UIElement, async::Action and the module's UI class to be registered already: the first two
// are bases of classes made here, and the third is looked up by name near the end.
void bindDialogue(py::module_& m) {
  bindTextEntry(m);
  // Module attributes hold copies of these values, so a script that assigns to one changes only
  // its own view and not the constant used here.
  m.attr("TIME_BEFORE_INTERACTIVE") = TIME_BEFORE_INTERACTIVE;
  m.attr("ANSWER_GUARD_FRAMES") = ANSWER_GUARD_FRAMES;
  m.attr("TEXT_SPEED_SETTING") = TEXT_SPEED_SETTING;

  py::class_<Textbox, UIElement, std::shared_ptr<Textbox>> tb(m, "Textbox", py::dynamic_attr());
  // The init without arguments makes an element that is not built yet. The function handed to
  // installInit below reads the script's arguments and calls build; the answer box, the tail and
  // the text entry are set up the same way.
  tb.def(py::init<>())
      .def_readwrite("text", &Textbox::text)
      .def_property_readonly("frametype",
                             [](Textbox& t) -> py::object {
                               // A box without a frame reads as False, the same value the
                               // frametype keyword takes to ask for none.
                               return t.frametype ? py::object(py::str(*t.frametype)) : py::object(py::bool_(false));
                             })
      .def_readonly("speed", &Textbox::speed)
      .def_property_readonly("color", [](Textbox& t) { return vantle::bindings::toPy(t.color); })
      .def_readwrite("has_finished", &Textbox::has_finished)
      .def_readwrite("clicked", &Textbox::clicked)
      .def_property(
          "onfinished", [](Textbox& t) { return asyncToPy(t.onfinished); },
          [](Textbox& t, py::object v) { t.onfinished = bindings::callbackFromPy(v); })
      .def_readwrite("autostart", &Textbox::autostart)
      .def_property_readonly("item", [](Textbox& t) { return asyncToPy(t.item); })
      .def_readwrite("interactive", &Textbox::interactive)
      .def_readwrite("dismissable", &Textbox::dismissable)
      .def_readwrite("allow_delete", &Textbox::allow_delete)
      .def_readwrite("was_dismissed", &Textbox::was_dismissed)
      .def_readwrite("position_from_tail", &Textbox::position_from_tail)
      .def_readonly("frame", &Textbox::frame)
      .def_readonly("textelement", &Textbox::textelement)
      .def_readonly("tail", &Textbox::tail)
      .def_readonly("answer_box", &Textbox::answer_box)
      .def_readwrite("answer_position", &Textbox::answer_position)
      .def_property_readonly("thens",
                             [](Textbox& t) {
                               // Builds a new list at each read, so appending to it has no effect
                               // on the box; follow-ups are added with then().
                               py::list l;
                               for (const auto& x : t.thens) l.append(asyncToPy(x));
                               return l;
                             })
      .def("then", [](Textbox& t, py::object items) { t.then(followUpsFromPy(items)); }, py::arg("thens"))
      .def("activate", &Textbox::activate)
      .def(
          "changeText",
          [](Textbox& t, const std::string& text, py::object onfinished, py::object queue) {
            // A queue of None becomes an empty optional, so it stays distinct from a queue whose
            // name is an empty string.
            t.changeText(text, bindings::callbackFromPy(onfinished),
                         given(queue) ? std::optional<std::string>(py::str(queue)) : std::nullopt);
          },
          py::arg("text") = "", py::arg("onfinished") = py::none(), py::arg("queue") = py::none())
      .def("finishedText", &Textbox::finishedText)
      .def(
          "reposition",
          [](Textbox& t, py::object top, py::object left, py::object right, py::object bottom) {
            // A side the script leaves out arrives as "auto", not as None, and is converted like a
            // side that was passed.
            t.reposition(dimFromPy(top), dimFromPy(left), dimFromPy(right), dimFromPy(bottom));
          },
          py::arg("top") = "auto", py::arg("left") = "auto", py::arg("right") = "auto", py::arg("bottom") = "auto")
      .def("adjustPosition", [](Textbox& t, py::args) { t.adjustPosition(); });
  // Arguments given by position are matched to these names in this order, so the order is part of
  // what scripts rely on. After that, positional and keyword arguments are read from kw alone.
  installInit<Textbox>(tb, [](const std::shared_ptr<Textbox>& t, py::args args, py::kwargs kw) {
    moveArgs(args, kw, {"parent", "ui", "id", "text"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    // Without a ui the pointer is null, and both the parent lookup and build receive it that way.
    UI* u = given(ui) ? ui.cast<UI*>() : nullptr;
    // Must run before elementOptions, which gets the keywords that the text box did not take.
    TextboxOptions o = textboxOptions(kw);
    o.base = elementOptions(kw);
    t->build(elementFromPy(parent ? parent : py::none(), u), u, std::move(o));
    return false;
  });

  py::class_<AnswerBox, UIElement, std::shared_ptr<AnswerBox>> ab(m, "AnswerBox", py::dynamic_attr());
  ab.def_property_readonly("shown_at",
                             [](AnswerBox& a) -> py::object {
                               // None stands for a box that has no shown_at value, so a script can
                               // tell that apart from a value of 0.
                               return a.shown_at ? py::object(py::int_(*a.shown_at)) : py::object(py::none());
                             })
      .def_readonly("answer_names", &AnswerBox::answer_names)
      .def_property_readonly("answer_results", [](AnswerBox& a) { return answersToPy(a.answer_results); })
      .def_readwrite("selected", &AnswerBox::selected)
      .def_property_readonly("cancel_answer", [](AnswerBox& a) { return cancelToPy(a.cancel_answer); })
      .def_readonly("textelement", &AnswerBox::textelement)
      .def_readonly("cursor", &AnswerBox::cursor)
      .def_readonly("frame", &AnswerBox::frame)
      .def_readonly("scroller", &AnswerBox::scroller)
      .def_readonly("scroll_stretcher", &AnswerBox::scroll_stretcher)
      .def("then", [](AnswerBox& a, py::object items) { a.then(followUpsFromPy(items)); }, py::arg("thens"))
      .def("setCursorPos", &AnswerBox::setCursorPos);
  ab.def(py::init<>());
  installInit<AnswerBox>(ab, [](const std::shared_ptr<AnswerBox>& a, py::args args, py::kwargs kw) {
    moveArgs(args, kw, {"parent", "ui", "id", "answers"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = given(ui) ? ui.cast<UI*>() : nullptr;
    // The cast gives null for a missing parent as well as for an element of another kind, and both
    // are refused before the answer box is built.
    auto tb = std::dynamic_pointer_cast<Textbox>(elementFromPy(parent ? parent : py::none(), u));
    if (!tb) throw py::value_error("An answer box's parent must be a text box");
    AnswerBoxOptions o;
    py::object v;
    if (given(v = take(kw, "answers"))) o.answers = answersFromPy(v);
    // None is passed on here and clears the cancel answer, while None for answers or frame_type
    // keeps the default.
    if ((v = take(kw, "cancel_answer"))) o.cancel_answer = cancelFromPy(v);
    if (given(v = take(kw, "frame_type"))) o.frame_type = py::str(v);
    if (given(v = take(kw, "frame_plugin_ui_folder_path"))) o.frame_plugin_ui_folder_path = py::str(v);
    if ((v = take(kw, "font"))) o.font = fontFromPy(v);
    take(kw, "font_plugin_ui_folder_path");  // accepted, not used
    if (given(v = take(kw, "answer_frametype"))) o.answer_frametype = py::str(v);
    if (given(v = take(kw, "creation_func"))) o.creation_func = asyncFromPy(v);
    if (given(v = take(kw, "ondestroy_as_child"))) o.ondestroy_as_child = asyncFromPy(v);
    if (given(v = take(kw, "answers_shown_without_scroll"))) o.answers_shown_without_scroll = v.cast<int64_t>();
    if ((v = take(kw, "left"))) o.left = dimFromPy(v);
    if ((v = take(kw, "right"))) o.right = dimFromPy(v);
    if ((v = take(kw, "top"))) o.top = dimFromPy(v);
    if ((v = take(kw, "bottom"))) o.bottom = dimFromPy(v);
    if (given(v = take(kw, "zindex"))) o.zindex = v.cast<double>();
    if (given(v = take(kw, "then"))) o.then = followUpsFromPy(v);
    o.base = elementOptions(kw);
    // Building comes first, so a build that throws leaves the text box as it was. Afterwards the
    // new box is stored only if the text box has none or its present one is deleted; a live answer
    // box is not replaced.
    a->build(tb, u, std::move(o));
    // The box answers through its text box, as one made by setAnswers does.
    if (!tb->answer_box || tb->answer_box->DELETED) tb->answer_box = a;
    return false;
  });

  py::class_<SpeechBubbleTail, UIElement, std::shared_ptr<SpeechBubbleTail>> tail(m, "SpeechBubbleTail",
                                                                                  py::dynamic_attr());
  // Colours and points are handed out as new lists, so a script cannot alter the tail through
  // them. The point is changed with updatePointAt.
  tail.def_property_readonly("colour",
                             [](SpeechBubbleTail& t) { return std::vector<double>(t.colour.begin(), t.colour.end()); })
      .def_property_readonly("shadow",
                             [](SpeechBubbleTail& t) { return std::vector<double>(t.shadow.begin(), t.shadow.end()); })
      .def_property_readonly("point_at_position", [](SpeechBubbleTail& t) { return pointToPy(t.point_at_position); })
      .def_readonly("main_verts", &SpeechBubbleTail::main_verts)
      .def_readonly("shadow_verts", &SpeechBubbleTail::shadow_verts)
      .def(
          "updatePointAt",
          [](SpeechBubbleTail& t, py::object p, bool update_vbo) { t.updatePointAt(pointFromPy(p), update_vbo); },
          py::arg("point_at"), py::arg("update_vbo") = true)
      .def("getParentSize", &SpeechBubbleTail::getParentSize);
  tail.def(py::init<>());
  installInit<SpeechBubbleTail>(tail, [](const std::shared_ptr<SpeechBubbleTail>& t, py::args args, py::kwargs kw) {
    moveArgs(args, kw, {"parent", "ui", "id", "point_at", "colour"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = given(ui) ? ui.cast<UI*>() : nullptr;
    // As for an answer box, a parent that is missing or not a text box is refused before anything
    // is built.
    auto tb = std::dynamic_pointer_cast<Textbox>(elementFromPy(parent ? parent : py::none(), u));
    if (!tb) throw py::value_error("A speech bubble tail's parent must be a text box");
    TailOptions o;
    py::object v;
    if ((v = take(kw, "point_at"))) o.point_at = pointFromPy(v);
    if (given(v = take(kw, "colour"))) {
      // At least three numbers are needed, and only the first three are used: (10, 20, 30, 128)
      // sets 10, 20, 30 and drops the alpha. Entries that are not numbers make the cast throw.
      auto c = v.cast<std::vector<double>>();
      if (c.size() < 3) throw py::value_error("A tail colour is (red, green, blue[, alpha])");
      for (size_t i = 0; i < 3; ++i) o.colour[i] = c[i];
    }
    o.base = elementOptions(kw);
    t->build(tb, u, std::move(o));
    return false;
  });

  // A speech bubble is an action and not a UIElement, so it skips the two-step construction used
  // for the elements: its init calls SpeechBubble::create and gets a finished object.
  py::class_<SpeechBubble, async::Action, std::shared_ptr<SpeechBubble>> sb(m, "SpeechBubble", py::dynamic_attr());
  sb.def(py::init([](UI& ui, py::object text, py::object shown_callback, py::kwargs kw) {
           SpeechBubbleOptions o = bubbleOptions(ui, kw);
           // As a named parameter, shown_callback does not appear in kw, so bubbleOptions cannot
           // find it and it is set here. The create functions of the UI do not name it, so there
           // it does come through kw.
           if (given(shown_callback)) o.shown_callback = asyncFromPy(shown_callback);
           return SpeechBubble::create(ui, text.is_none() ? std::string() : std::string(py::str(text)), std::move(o));
         }),
         py::arg("ui"), py::arg("text") = "", py::arg("shown_callback") = py::none());
  defSetAnswers(tb);
  defSetAnswers(sb);
  sb.def_property_readonly("ui", [](SpeechBubble& b) -> py::object {
        // A bubble without a UI gives None. If the UI is held by a shared_ptr, the script gets a
        // share in it and keeps it alive. Otherwise it gets a plain reference, which is valid only
        // as long as the UI itself exists.
        if (!b.ui) return py::none();
        if (auto sp = b.ui->weak_from_this().lock()) return py::cast(sp);
        return py::cast(b.ui, py::return_value_policy::reference);
      })
      .def_readwrite("shown", &SpeechBubble::shown)
      .def_readonly("id", &SpeechBubble::id)
      .def_property_readonly("point_at", [](SpeechBubble& b) { return pointToPy(b.point_at); })
      .def_readonly("text_box", &SpeechBubble::text_box)
      .def("show", &SpeechBubble::show)
      .def("setPointAt", [](SpeechBubble& b, py::object p) { b.setPointAt(pointFromPy(p)); }, py::arg("point_at"))
      .def("updatePointAt", [](SpeechBubble& b, py::object p) { b.updatePointAt(pointFromPy(p)); },
           py::arg("point_at"))
      .def("then", [](SpeechBubble& b, py::object items) { b.then(followUpsFromPy(items)); }, py::arg("thens"))
      .def("focus", &SpeechBubble::focus)
      .def("blur", &SpeechBubble::blur)
      .def("delete", &SpeechBubble::destroy);

  // Adds methods to the UI class that is already in the module. Registering the class a second
  // time would fail, so the existing Python type is borrowed.
  auto ui_cls = py::reinterpret_borrow<py::class_<UI, std::shared_ptr<UI>>>(m.attr("UI"));
  // Wraps one of the four member functions that share this signature. The wrapper turns a text of
  // None into an empty string and reads the other keywords with bubbleOptions, so the four accept
  // the same arguments.
  auto make = [](const char* name, std::shared_ptr<SpeechBubble> (UI::*fn)(const std::string&, SpeechBubbleOptions)) {
    return [fn](UI& u, py::object text, py::kwargs kw) {
      SpeechBubbleOptions o = bubbleOptions(u, kw);
      return (u.*fn)(text.is_none() ? std::string() : std::string(py::str(text)), std::move(o));
    };
  };
  ui_cls.def("createSpeechBubble", make("createSpeechBubble", &UI::createSpeechBubble), py::arg("text") = "")
      .def("createSpeechBubbleAndDisplay", make("createSpeechBubbleAndDisplay", &UI::createSpeechBubbleAndDisplay),
           py::arg("text") = "")
      .def("createMessage", make("createMessage", &UI::createMessage), py::arg("text") = "")
      .def("createMessageAndDisplay", make("createMessageAndDisplay", &UI::createMessageAndDisplay),
           py::arg("text") = "")
      .def("startRenderDisplacement", &UI::startRenderDisplacement, py::arg("state_name"), py::arg("displacement"),
           py::arg("time"));
}

void bindTextEntry(py::module_& m) {
  m.attr("CARET_BLINK_FRAMES") = CARET_BLINK_FRAMES;
  // The repeat timing is read from the system when the first entry is made;
  // these read and set it.
  m.def("getKeyRepeatFrames", []() {
    // Called before reading, so a script gets the system's timing even if no text entry has been
    // made yet.
    keyRepeatFromSystem();
    return py::make_tuple(KEY_REPEAT_HOLD_FRAMES, KEY_REPEAT_EVERY_FRAMES);
  });
  // The constants as the system set them; setKeyRepeatFrames changes both
  // the timing and these.
  keyRepeatFromSystem();
  // These are plain copies of the two numbers. A later change in C++ does not show in them by
  // itself, which is why the setter below writes them as well.
  m.attr("KEY_REPEAT_HOLD_FRAMES") = KEY_REPEAT_HOLD_FRAMES;
  m.attr("KEY_REPEAT_EVERY_FRAMES") = KEY_REPEAT_EVERY_FRAMES;
  py::module_ mod = m;
  m.def(
      "setKeyRepeatFrames",
      [mod](int64_t hold, int64_t every) {
        // The system's timing is loaded before the new one is stored, so that making the first
        // entry later does not put the system's values over the script's.
        keyRepeatFromSystem();
        // Both numbers are checked before either is stored, so a call with 30 and 0 raises a
        // ValueError and leaves the old pair in place.
        if (hold < 1 || every < 1) throw py::value_error("Key repeat frames must be at least 1");
        KEY_REPEAT_HOLD_FRAMES = hold;
        KEY_REPEAT_EVERY_FRAMES = every;
        // Keeps the module's constants equal to the timing in use; without this they would still
        // show the numbers from when the module was set up.
        py::module_ m2 = mod;
        m2.attr("KEY_REPEAT_HOLD_FRAMES") = hold;
        m2.attr("KEY_REPEAT_EVERY_FRAMES") = every;
      },
      py::arg("hold"), py::arg("every"));

  py::class_<TextEntry, UIElement, std::shared_ptr<TextEntry>> te(m, "TextEntry", py::dynamic_attr());
  // The text is read-only as an attribute and is changed through setText, whereas caret_pos,
  // max_length and caret_blink_frame can be assigned directly. Such an assignment sets the field
  // and calls no method of the entry.
  te.def(py::init<>())
      .def_readonly("ready", &TextEntry::ready)
      .def_readwrite("max_length", &TextEntry::max_length)
      .def_readonly_static("letter_chars", &TextEntry::letter_chars)
      .def_readonly_static("nonletter_chars", &TextEntry::nonletter_chars)
      .def_property_readonly_static("valid_keys", [](py::object) { return TextEntry::valid_keys(); })
      .def_readonly("text", &TextEntry::text)
      .def_readwrite("caret_pos", &TextEntry::caret_pos)
      .def_readonly("text_element", &TextEntry::text_element)
      .def_readonly("textrender", &TextEntry::textrender)
      .def_readonly("caret", &TextEntry::caret)
      .def_readwrite("caret_blink_frame", &TextEntry::caret_blink_frame)
      .def("setCaretPos", &TextEntry::setCaretPos)
      .def("applyText", &TextEntry::applyText)
      .def("setText", &TextEntry::setText, py::arg("new_text"));
  installInit<TextEntry>(te, [](const std::shared_ptr<TextEntry>& e, py::args args, py::kwargs kw) {
    // All of these may be given by position, so a new option belongs at the end; inserting one
    // earlier would shift the arguments of existing scripts. The id is not read below but left in
    // kw for elementOptions.
    moveArgs(args, kw, {"parent", "ui", "id", "text", "max_length", "left", "top", "width", "height", "zindex",
                        "default_colour", "caret_colour", "is_colourised", "font", "plugin_ui_folder_path"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = given(ui) ? ui.cast<UI*>() : nullptr;
    TextEntryOptions o;
    py::object v;
    if (given(v = take(kw, "text"))) o.text = py::str(v);
    if (given(v = take(kw, "max_length"))) o.max_length = v.cast<int64_t>();
    // Passed on even when None, unlike width and height below, where None keeps the default size.
    if ((v = take(kw, "left"))) o.left = dimFromPy(v);
    if ((v = take(kw, "top"))) o.top = dimFromPy(v);
    if (given(v = take(kw, "width"))) o.width = v.cast<double>();
    if (given(v = take(kw, "height"))) o.height = v.cast<double>();
    if (given(v = take(kw, "zindex"))) o.zindex = v.cast<double>();
    if (given(v = take(kw, "default_colour"))) o.default_colour = vantle::bindings::fromPy(v);
    if (given(v = take(kw, "caret_colour"))) o.caret_colour = v.cast<std::vector<double>>();
    if (given(v = take(kw, "is_colourised"))) o.is_colourised = py::bool_(v);
    if ((v = take(kw, "font"))) o.font = fontFromPy(v);
    if (given(v = take(kw, "plugin_ui_folder_path"))) o.plugin_ui_folder_path = py::str(v);
    // Comes last because it gets what the entry's own options have left in kw.
    o.base = elementOptions(kw);
    e->build(elementFromPy(parent ? parent : py::none(), u), u, std::move(o));
    return false;
  });
}

// After the element kinds and the text renderers.
const vantle::bindings::Registrar dialogueRegistrar("ui-dialogue", 66, &bindDialogue);

}  // namespace
}  // namespace vantle::ui2d
