// Script surface of the UI manager and the element tree. Menu scripts and
// Python plugins build UIs with these classes: vantle.UIElement, Rect,
// Background and List take the keyword options of their C++ option structs
// ("on..." options become callbacks).
#include "plugins/ui2d/components/ui_bindings.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/py_state.h"
#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/basic_elements.h"
#include "plugins/ui2d/components/ui.h"

namespace py = pybind11;

namespace vantle::ui2d::bindings {

// Reads a size or anchor from a script. None and "auto" both give AUTO, and everything that is not
// a string goes through a cast to double, so 12 and 12.0 give the same Dim. A value with no
// conversion to a number raises from the cast.
Dim dimFromPy(py::handle h) {
  if (h.is_none()) return AUTO;
  if (py::isinstance<py::str>(h)) {
    std::string s = py::str(h);
    if (s == "auto") return AUTO;
    // Strings end here and never reach the numeric cast, so "12" is refused just as "wide" is.
    throw py::value_error("A size or anchor is a number or \"auto\", not '" + s + "'");
  }
  return Dim(h.cast<double>());
}

// The reverse of dimFromPy: AUTO comes back as the string "auto", which dimFromPy reads as AUTO
// again. A whole number is returned as a Python int and others as a float, so 40.0 reads as 40 and
// 40.5 stays 40.5.
py::object dimToPy(const Dim& d) {
  if (d.is_auto) return py::str("auto");
  double v = d.value;
  if (v == double(int64_t(v))) return py::int_(int64_t(v));
  return py::float_(v);
}

// The whole-number rule of dimToPy for plain doubles. Sizes, bounds and positions go out through
// it, so scripts that print them or use them as an index see 3, not 3.0.
py::object numberToPy(double v) {
  if (v == double(int64_t(v))) return py::int_(int64_t(v));
  return py::float_(v);
}

// None gives an empty callback and a string is kept as text. Everything else, such as a function
// or a list, is left to asyncFromPy. The string test comes first so that text is stored as a
// std::string whatever asyncFromPy does with Python strings.
Callback callbackFromPy(py::handle h) {
  if (h.is_none()) return {};
  if (py::isinstance<py::str>(h)) return Callback(h.cast<std::string>());
  return vantle::bindings::asyncFromPy(h);
}

// Turns a call's keywords into named callback arguments, each value converted by asyncFromPy. The
// bindings that run callbacks share it, so the keyword a script writes is the name the callback
// gets.
CallbackArgs argsFromPy(const py::kwargs& kw) {
  CallbackArgs a;
  for (auto [k, v] : kw) a.set(py::str(k), vantle::bindings::asyncFromPy(v));
  return a;
}

// Accepts an element, an element's id or None. An id is looked up in the given manager; an unknown
// id raises KeyError instead of giving null, so a null result means that the script passed None.
std::shared_ptr<UIElement> elementFromPy(py::handle h, UI* ui) {
  if (h.is_none()) return nullptr;
  if (py::isinstance<py::str>(h)) {
    // Without a manager there is nowhere to look an id up, so each string then ends in the
    // KeyError below.
    auto e = ui ? ui->getElement(h.cast<std::string>()) : nullptr;
    if (!e) throw py::key_error("No UI element with id " + h.cast<std::string>());
    return e;
  }
  return h.cast<std::shared_ptr<UIElement>>();
}

namespace {
// Reduces a navigation target to an id: None becomes an empty string, a string passes unchanged,
// and an element gives the id it has at this moment. Only the text is kept, so giving that element
// another id later does not change what was returned.
std::string sendId(py::handle h) {
  if (h.is_none()) return "";
  if (py::isinstance<py::str>(h)) return h.cast<std::string>();
  return h.cast<std::shared_ptr<UIElement>>()->id;
}
}  // namespace

// Folds positional arguments into the keywords by their place in names, so the builders below read
// keywords only. With names starting parent, ui, a call Rect(p, u) ends up as parent=p, ui=u. The
// order of names is therefore part of the script interface: reordering it changes what existing
// positional calls mean.
void moveArgs(const py::args& args, py::kwargs& kwargs, const std::vector<std::string>& names) {
  if (args.size() > names.size())
    throw py::type_error("Too many positional arguments (at most " + std::to_string(names.size()) + ")");
  for (size_t i = 0; i < args.size(); ++i) {
    // Has to run before the assignment below, which would otherwise replace the keyword's value
    // without a word. Python raises the same kind of error for its own functions.
    if (kwargs.contains(names[i])) throw py::type_error("Argument " + names[i] + " given twice");
    kwargs[py::str(names[i])] = args[i];
  }
}

// Removes an option from the keywords and returns it. An absent option gives an empty py::object,
// which tests false; one passed as None gives a real None object, which tests true. That
// difference is why many callers check both v and is_none.
py::object take(py::kwargs& kw, const char* name) {
  if (!kw.contains(name)) return py::object();
  // The local object takes its own reference before the entry is deleted, because the dict may
  // hold the last one.
  py::object v = kw[name];
  PyDict_DelItemString(kw.ptr(), name);
  return v;
}

// Moves the options common to all elements out of kw into an ElementOptions. An absent option
// leaves the struct's default alone, and names it does not know stay in kw. Builders with options
// of their own take those first and call this last.
ElementOptions elementOptions(py::kwargs& kw) {
  ElementOptions o;
  py::object v;
  if ((v = take(kw, "id")) && !v.is_none()) o.id = py::str(v);
  // The anchors and sizes have no is_none test because None is a value for them: left=None sets
  // AUTO, while leaving left out keeps the default. For an option like zindex, None counts as not
  // given.
  if ((v = take(kw, "left"))) o.left = dimFromPy(v);
  if ((v = take(kw, "top"))) o.top = dimFromPy(v);
  if ((v = take(kw, "right"))) o.right = dimFromPy(v);
  if ((v = take(kw, "bottom"))) o.bottom = dimFromPy(v);
  if ((v = take(kw, "width"))) o.width = dimFromPy(v);
  if ((v = take(kw, "height"))) o.height = dimFromPy(v);
  if ((v = take(kw, "zindex")) && !v.is_none()) o.zindex = v.cast<double>();
  // py::bool_ converts by Python truth, so 1 or a non-empty list counts as true here, not just
  // True itself.
  if ((v = take(kw, "hidden")) && !v.is_none()) o.hidden = py::bool_(v);
  if ((v = take(kw, "opacity")) && !v.is_none()) o.opacity = v.cast<double>();
  // None goes through as well: sendId turns it into an empty id, so an explicit left_send=None
  // overwrites the option's default.
  if ((v = take(kw, "left_send"))) o.left_send = sendId(v);
  if ((v = take(kw, "up_send"))) o.up_send = sendId(v);
  if ((v = take(kw, "right_send"))) o.right_send = sendId(v);
  if ((v = take(kw, "down_send"))) o.down_send = sendId(v);
  if ((v = take(kw, "allow_take_focus")) && !v.is_none()) o.allow_take_focus = py::bool_(v);
  if ((v = take(kw, "focus_pass_through")) && !v.is_none()) o.focus_pass_through = py::bool_(v);
  if ((v = take(kw, "events_pass_through")) && !v.is_none())
    for (auto n : v) o.events_pass_through.push_back(py::str(n));
  if ((v = take(kw, "mask_children")) && !v.is_none()) o.mask_children = py::bool_(v);
  if ((v = take(kw, "never_hide_offscreen")) && !v.is_none()) o.never_hide_offscreen = py::bool_(v);
  if ((v = take(kw, "allow_scroll")) && !v.is_none()) o.allow_scroll = bool(py::bool_(v));
  if ((v = take(kw, "debug")) && !v.is_none()) o.debug = py::bool_(v);
  // Callbacks: every option whose name begins with "on".
  std::vector<std::string> names;
  // The names are copied out first because take deletes entries from kw, and a dict must not
  // change while it is being iterated.
  for (auto [k, val] : kw) names.push_back(py::str(k));
  for (const auto& name : names) {
    // Tests for the prefix "on" with at least one character after it: "onclick" passes, a bare
    // "on" or "zindex" does not. Every keyword of that shape still in kw is taken as a callback,
    // so a class with an ordinary option beginning with "on" has to take it before calling
    // elementOptions.
    if (name.rfind("on", 0) != 0 || name.size() <= 2) continue;
    py::object val = take(kw, name.c_str());
    if (name == "onhover") {
      // onhover carries two callbacks in one option, in the order enter, leave. A pair (f, g)
      // gives hover_in f and hover_out g, and a single-item list sets hover_in alone. A lone
      // function is not a sequence and raises a TypeError.
      py::sequence pair = val;
      if (pair.size() > 0) o.callbacks.emplace_back("hover_in", callbackFromPy(pair[0]));
      if (pair.size() > 1) o.callbacks.emplace_back("hover_out", callbackFromPy(pair[1]));
    } else {
      // The event name is the option without its "on": "onclick" is stored under "click".
      o.callbacks.emplace_back(name.substr(2), callbackFromPy(val));
    }
  }
  return o;
}

// Stores the element's Python object in the element itself, so that attributes set by scripts and
// the script's subclass stay reachable from C++. self is only a borrowed handle, hence the borrow,
// which adds a reference. The Python object in turn holds the element, so the two keep each other
// alive until script_object is reset, as undoHalfBuilt does.
void keepScriptObject(UIElement& e, py::handle self) {
  e.script_object = std::make_shared<vantle::bindings::PyRef>(py::reinterpret_borrow<py::object>(self));
}

// Takes back what building an element may already have done when it cannot be finished: it leaves
// the parent, then the manager, then is marked deleted and hidden for anyone who still holds it.
// It copes with stopping early, since a missing parent or manager is just skipped.
void undoHalfBuilt(const std::shared_ptr<UIElement>& e) {
  // The qualified name runs UIElement's own remove even where the parent's class has a different
  // one, so no subclass behaviour runs for a child that was never completed.
  if (auto p = e->parent.lock()) p->UIElement::remove(e);
  // The second argument is ignore_parent: the parent has already let go of the element in the step
  // above.
  if (e->ui) e->ui->removeElement(e, true);
  e->DELETED = true;
  e->hidden = true;
  // Drops the element's reference to its Python object, which ends the ownership cycle made by
  // keepScriptObject.
  e->script_object.reset();
}

namespace {

// Lets script classes override the element hooks.
class PyUIElement : public UIElement {
 public:
  using UIElement::UIElement;
  // Each override here looks for a Python method of the same name on the script's object and calls
  // UIElement's version when there is none. The lookup uses the C++ name, so a hook has to be
  // bound under that same name below.
  void update(int64_t frame) override { PYBIND11_OVERRIDE(void, UIElement, update, frame); }
  // The trailing comma is the macro's empty argument list and belongs there for hooks without
  // parameters.
  void draw() override { PYBIND11_OVERRIDE(void, UIElement, draw, ); }
  // A script class that draws for itself is drawn on its own.
  bool batchInto(draw::Batch&) override {
    // Looking up an override touches Python objects and needs the interpreter lock. Acquiring it
    // again is fine when the thread already holds it.
    py::gil_scoped_acquire gil;
    // The cast to UIElement gives the lookup the bound class, as the override macro does for draw
    // above. Finding a Python draw means the element's picture cannot be expressed as batch quads.
    if (py::get_override(static_cast<const UIElement*>(this), "draw")) return false;
    // An element without a shader counts as batched though it adds no vertices, so it does not
    // break up the run. One with a shader answers false and is drawn by itself.
    return !shader;
  }
  void setPos() override { PYBIND11_OVERRIDE(void, UIElement, setPos, ); }
  void setOpacity(double n) override { PYBIND11_OVERRIDE(void, UIElement, setOpacity, n); }
  void arrowPress(const std::string& arrow) override { PYBIND11_OVERRIDE(void, UIElement, arrowPress, arrow); }
  void show() override { PYBIND11_OVERRIDE(void, UIElement, show, ); }
  void hide(bool offscreen) override { PYBIND11_OVERRIDE(void, UIElement, hide, offscreen); }
  void refreshFramebuffers() override { PYBIND11_OVERRIDE(void, UIElement, refreshFramebuffers, ); }
};

// Reads any Python iterable of numbers, so tuples, lists and generators all work. The length is
// not checked here; callers that need two, three or four values check it themselves.
std::vector<double> numbers(py::handle h) {
  std::vector<double> out;
  for (auto v : h) out.push_back(v.cast<double>());
  return out;
}

py::tuple boundsToPy(const Bounds& b) {
  return py::make_tuple(numberToPy(b[0]), numberToPy(b[1]), numberToPy(b[2]), numberToPy(b[3]));
}

// None means no mask and gives an empty optional. Otherwise exactly four numbers are needed, in
// the order left, top, right, bottom, the order in which boundsToPy writes them back.
MaskArea maskFromPy(py::handle h) {
  if (h.is_none()) return std::nullopt;
  auto v = numbers(h);
  if (v.size() != 4) throw py::value_error("A mask area is (left, top, right, bottom) or None");
  return Bounds{v[0], v[1], v[2], v[3]};
}

void bindElement(py::module_& m) {
  // The C++ errors become Python classes derived from KeyError and ValueError, so a script that
  // catches the built-in exception catches these too.
  py::register_exception<UIKeyError>(m, "UIKeyError", PyExc_KeyError);
  py::register_exception<UIValueError>(m, "UIValueError", PyExc_ValueError);

  // dynamic_attr lets scripts hang their own attributes on an element. The setters for left, top,
  // width and the like only store the value and call no layout method, so a script follows them
  // with setPos; id is different and goes through setID.
  py::class_<UIElement, PyUIElement, std::shared_ptr<UIElement>> cls(m, "UIElement", py::dynamic_attr());
  // init_alias creates a PyUIElement even when a script instantiates UIElement directly, so
  // batchInto above applies to plain elements as well as to script subclasses.
  cls.def(py::init_alias<>())
      .def_readonly_static("base_callback_names", &UIElement::base_callback_names)
      .def_readwrite("DELETED", &UIElement::DELETED)
      .def_readwrite("create_callback_called", &UIElement::create_callback_called)
      .def_property_readonly("parent", [](UIElement& e) { return e.parent.lock(); })
      .def_property_readonly("ui",
                             [](UIElement& e) -> py::object {
                               if (!e.ui) return py::none();
                               // When the manager is owned by a shared_ptr, Python gets a share of
                               // that ownership. Otherwise the line below returns a bare reference
                               // that Python neither owns nor frees, so it is valid only while the
                               // manager lives.
                               if (auto sp = e.ui->weak_from_this().lock()) return py::cast(sp);
                               return py::cast(e.ui, py::return_value_policy::reference);
                             })
      .def_property("left", [](UIElement& e) { return dimToPy(e.left); },
                    [](UIElement& e, py::handle v) { e.left = dimFromPy(v); })
      .def_property("top", [](UIElement& e) { return dimToPy(e.top); },
                    [](UIElement& e, py::handle v) { e.top = dimFromPy(v); })
      .def_property("right", [](UIElement& e) { return dimToPy(e.right); },
                    [](UIElement& e, py::handle v) { e.right = dimFromPy(v); })
      .def_property("bottom", [](UIElement& e) { return dimToPy(e.bottom); },
                    [](UIElement& e, py::handle v) { e.bottom = dimFromPy(v); })
      .def_property("width", [](UIElement& e) { return dimToPy(e.width); },
                    [](UIElement& e, py::handle v) { e.width = dimFromPy(v); })
      .def_property("height", [](UIElement& e) { return dimToPy(e.height); },
                    [](UIElement& e, py::handle v) { e.height = dimFromPy(v); })
      .def_property("zindex", [](UIElement& e) { return numberToPy(e.zindex); },
                    [](UIElement& e, double v) { e.zindex = v; })
      .def_property("opacity", [](UIElement& e) { return numberToPy(e.opacity); },
                    [](UIElement& e, double v) { e.opacity = v; })
      .def_readwrite("set_hidden", &UIElement::set_hidden)
      .def_readwrite("hidden", &UIElement::hidden)
      .def_readwrite("hidden_offscreen", &UIElement::hidden_offscreen)
      .def_readwrite("mask_children", &UIElement::mask_children)
      .def_readwrite("never_hide_offscreen", &UIElement::never_hide_offscreen)
      .def_readwrite("allow_scroll", &UIElement::allow_scroll)
      .def_property("scroll_pos", [](UIElement& e) { return numberToPy(e.scroll_pos); },
                    [](UIElement& e, double v) { e.scroll_pos = v; })
      .def_readwrite("debug", &UIElement::debug)
      .def_property("id", [](UIElement& e) { return e.id; }, [](UIElement& e, const std::string& v) { e.setID(v); })
      .def_property_readonly("children", [](UIElement& e) { return e.children; })
      .def_readwrite("actionPressed", &UIElement::actionPressed)
      .def_readwrite("cancelPressed", &UIElement::cancelPressed)
      .def_readwrite("actionDown", &UIElement::actionDown)
      .def_readwrite("cancelDown", &UIElement::cancelDown)
      .def_readwrite("active", &UIElement::active)
      .def_readwrite("focus_pass_through", &UIElement::focus_pass_through)
      .def_readwrite("events_pass_through", &UIElement::events_pass_through)
      .def_readwrite("allow_take_focus", &UIElement::allow_take_focus)
      .def_readonly("has_update_callback", &UIElement::has_update_callback)
      .def_readwrite("updates_children", &UIElement::updates_children)
      .def_property_readonly("leftSend", [](UIElement& e) { return e.leftSend.lock(); })
      .def_property_readonly("rightSend", [](UIElement& e) { return e.rightSend.lock(); })
      .def_property_readonly("upSend", [](UIElement& e) { return e.upSend.lock(); })
      .def_property_readonly("downSend", [](UIElement& e) { return e.downSend.lock(); })
      .def_readwrite("shader", &UIElement::shader)
      .def_property_readonly("mask_area",
                             [](UIElement& e) -> py::object {
                               return e.mask_area ? py::object(boundsToPy(*e.mask_area)) : py::none();
                             })
      // Tree and identity.
      .def(
          "append",
          [](UIElement& e, py::object child, int64_t position) {
            // The child is taken as a plain object and checked by hand so that a wrong one raises
            // ValueError instead of pybind11's own TypeError. The tuple becomes the exception's
            // args: the message, the object and its type.
            if (!py::isinstance<UIElement>(child)) {
              py::tuple args = py::make_tuple("Tried to append a non-UIElelement", child, py::type::of(child));
              PyErr_SetObject(PyExc_ValueError, args.ptr());
              // error_already_set picks up the Python error that is pending, so it must directly
              // follow PyErr_SetObject.
              throw py::error_already_set();
            }
            e.append(child.cast<std::shared_ptr<UIElement>>(), position);
          },
          py::arg("child"), py::arg("position") = -1)
      .def("remove", &UIElement::remove, py::arg("child"))
      .def(
          "setParent",
          [](UIElement& e, py::object parent, bool set_pos) { e.setParent(elementFromPy(parent, e.ui), set_pos); },
          py::arg("parent"), py::arg("set_pos") = true)
      .def("setID", &UIElement::setID, py::arg("id"))
      .def("delete", &UIElement::destroy, py::arg("ignore_parent") = false)
      .def("getDepth", &UIElement::getDepth)
      .def("report", &UIElement::report, py::arg("depth") = 0)
      .def("__str__", [](py::object self) {
        // self is taken as a Python object to get at the script's class name: an element of class
        // SaveMenu with id main prints as <SaveMenu:main>.
        return "<" + py::str(py::type::of(self).attr("__name__")).cast<std::string>() + ":" +
               self.cast<UIElement&>().id + ">";
      })
      .def("__repr__", [](py::object self) { return py::str(self); })
      // Layout.
      .def("getSize", [](UIElement& e) {
        auto [w, h] = e.getSize();
        return py::make_tuple(numberToPy(w), numberToPy(h));
      })
      .def(
          "setSize",
          [](UIElement& e, py::object w, py::object h) {
            // None is handed on as no value, not as AUTO: setSize(width=40) passes a width of 40
            // and no height. A script that wants an automatic size here has to say "auto".
            e.setSize(w.is_none() ? std::nullopt : std::optional(dimFromPy(w)),
                      h.is_none() ? std::nullopt : std::optional(dimFromPy(h)));
          },
          py::arg("width") = py::none(), py::arg("height") = py::none())
      .def("getBounds", [](UIElement& e, bool absolute) { return boundsToPy(e.getBounds(absolute)); },
           py::arg("absolute") = false)
      .def(
          "getPos",
          [](UIElement& e, bool rel) {
            auto p = e.getPos(rel);
            // The list is built anew for each call, so a script may change it freely without
            // moving the element.
            py::list l;
            for (double v : p) l.append(numberToPy(v));
            return l;
          },
          py::arg("relative_to_parent") = false)
      .def("move", &UIElement::move, py::arg("x") = 0, py::arg("y") = 0, py::arg("z") = 0)
      .def("moveTo", &UIElement::moveTo, py::arg("x") = py::none(), py::arg("y") = py::none(),
           py::arg("z") = py::none())
      .def("setPos", &UIElement::setPos)
      .def("setChildrenPos", &UIElement::setChildrenPos)
      // Scrolling and masking.
      .def("scroll", &UIElement::scroll, py::arg("amount"))
      .def("scrollTo", &UIElement::scrollTo, py::arg("position"))
      .def("getScrollAmount", &UIElement::getScrollAmount)
      .def("scrollToAmount", &UIElement::scrollToAmount, py::arg("amount"))
      .def("scrollIntoView", &UIElement::scrollIntoView, py::arg("child"), py::arg("propagate") = true)
      .def("getScrollAreaHeight", &UIElement::getScrollAreaHeight)
      .def("maskChildren", &UIElement::maskChildren, py::arg("affirmative") = py::none(),
           py::arg("allow_scroll") = py::none())
      .def("setMaskArea", [](UIElement& e, py::object area) { e.setMaskArea(maskFromPy(area)); },
           py::arg("mask_area"))
      .def_static("shaderMaskHeader", &UIElement::shaderMaskHeader)
      .def_static("shaderMaskMain", &UIElement::shaderMaskMain)
      .def_static(
          "withMaskUniforms",
          [](py::dict table) {
            // Changes the script's dict in place and returns that same dict. A "mask" entry
            // already in it is replaced. The four floats match the vec4 mask uniform that the
            // batch's fragment shader also declares.
            table["mask"] = py::make_tuple(4, "float");
            return table;
          },
          py::arg("other_uniforms"))
      .def("setMaskUniforms", [](UIElement& e, py::object area) { e.setMaskUniforms(maskFromPy(area)); },
           py::arg("mask"))
      // Callbacks.
      .def("setCallback", [](UIElement& e, const std::string& ev, py::object code) { e.setCallback(ev, callbackFromPy(code)); },
           py::arg("event"), py::arg("code"))
      .def("getCallback",
           [](UIElement& e, const std::string& ev) { return vantle::bindings::asyncToPy(e.getCallback(ev)); },
           py::arg("event"))
      .def("hasCallback", &UIElement::hasCallback, py::arg("event"))
      .def_static("processCallbackCode", &UIElement::processCallbackCode, py::arg("codelines"))
      .def(
          "doCallback",
          [](UIElement& e, py::object cb, py::object queue, py::kwargs kw) {
            // A queue of None becomes an empty optional. Since callback and queue are parameters
            // of this binding, keywords with those names are not passed on to the callback; the
            // remaining ones are.
            std::optional<std::string> q;
            if (!queue.is_none()) q = queue.cast<std::string>();
            return vantle::bindings::asyncToPy(e.doCallback(callbackFromPy(cb), q, argsFromPy(kw)));
          },
          py::arg("callback"), py::arg("queue") = py::none())
      .def(
          "doCallbackByName",
          [](UIElement& e, const std::string& name, py::kwargs kw) {
            return vantle::bindings::asyncToPy(e.doCallbackByName(name, argsFromPy(kw)));
          },
          py::arg("name"));
  // Binds an event method so that a script's keywords arrive as CallbackArgs and the result goes
  // back as a Python value. fn is captured by value because the bound function lives on long after
  // this helper has gone.
  auto hook = [&](const char* name, async::AsyncValue (UIElement::*fn)(const CallbackArgs&)) {
    cls.def(name, [fn](UIElement& e, py::kwargs kw) { return vantle::bindings::asyncToPy((e.*fn)(argsFromPy(kw))); });
  };
  hook("onCreate", &UIElement::onCreate);
  hook("onDestroy", &UIElement::onDestroy);
  hook("onUpdate", &UIElement::onUpdate);
  hook("onClick", &UIElement::onClick);
  hook("onCancel", &UIElement::onCancel);
  hook("onScroll", &UIElement::onScroll);
  hook("onLeft", &UIElement::onLeft);
  hook("onRight", &UIElement::onRight);
  hook("onUp", &UIElement::onUp);
  hook("onDown", &UIElement::onDown);
  hook("onFocus", &UIElement::onFocus);
  hook("onBlur", &UIElement::onBlur);
  hook("onHoverIn", &UIElement::onHoverIn);
  hook("onHoverOut", &UIElement::onHoverOut);
  cls.def("click", &UIElement::click)
      .def("cancel", &UIElement::cancel)
      .def("hoverOver", &UIElement::hoverOver)
      .def("hoverOut", &UIElement::hoverOut)
      .def("arrowPress", &UIElement::arrowPress, py::arg("arrow"))
      .def("focus", &UIElement::focus)
      .def("blur", &UIElement::blur)
      .def("makeActive", &UIElement::makeActive)
      .def("makeInactive", &UIElement::makeInactive)
      .def("show", &UIElement::show)
      .def("hide", &UIElement::hide, py::arg("offscreen") = false)
      .def("checkHidden", &UIElement::checkHidden, py::arg("propagate_children") = true)
      .def("setOpacity", &UIElement::setOpacity, py::arg("num"))
      .def(
          "fadeOut",
          [](UIElement& e, double d, py::object then, bool start) {
            return e.fadeOut(d, vantle::bindings::followUpsFromPy(then), start);
          },
          py::arg("duration"), py::arg("then") = py::none(), py::arg("start") = true)
      .def(
          "fadeIn",
          [](UIElement& e, double d, py::object then, bool start) {
            return e.fadeIn(d, vantle::bindings::followUpsFromPy(then), start);
          },
          py::arg("duration"), py::arg("then") = py::none(), py::arg("start") = true)
      .def("update", &UIElement::update, py::arg("frame") = -1)
      .def("draw", &UIElement::draw)
      .def("refreshFramebuffers", &UIElement::refreshFramebuffers)
      .def("containsPoint", &UIElement::containsPoint, py::arg("x"), py::arg("y"));

  // The builder gets an element that was created without arguments and fills it from the script's
  // call: positional arguments become keywords, parent and ui come out first, the rest goes to
  // elementOptions, and construct ties it together.
  installInit<UIElement>(cls, [](const std::shared_ptr<UIElement>& e, py::args args, py::kwargs kw) {
    static const std::vector<std::string> names{"parent", "ui", "id", "left", "top", "right", "bottom",
                                                "width", "height", "zindex", "hidden", "opacity", "left_send",
                                                "up_send", "right_send", "down_send", "allow_take_focus",
                                                "focus_pass_through", "events_pass_through", "mask_children",
                                                "never_hide_offscreen", "allow_scroll"};
    moveArgs(args, kw, names);
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    // An absent ui and ui=None both give a null manager, which a plain element accepts. A parent
    // given by id then cannot be found, so such a call needs ui as well.
    UI* u = ui && !ui.is_none() ? ui.cast<UI*>() : nullptr;
    ElementOptions o = elementOptions(kw);
    // An absent parent is an empty object, not None, and elementFromPy may only be given a real
    // Python object, so it is replaced by None first.
    e->construct(elementFromPy(parent ? parent : py::none(), u), u, o);
    // Only a plain element finishes here; subclasses call onCreate last.
    return true;
  });
}

void bindBasics(py::module_& m) {
  m.attr("BG_STATIC") = BG_STATIC;
  m.attr("BG_SCROLL") = BG_SCROLL;
  m.attr("BG_FUNCTION") = BG_FUNCTION;

  py::class_<Rect, UIElement, std::shared_ptr<Rect>> rect(m, "Rect", py::dynamic_attr());
  // Rect is registered without an alias class, unlike UIElement, so the Python override lookups of
  // PyUIElement do not apply to script subclasses of Rect. The same goes for Background and List
  // below.
  rect.def(py::init<>())
      .def_property("colour", [](Rect& r) { return std::vector<double>(r.colour.begin(), r.colour.end()); },
                    [](Rect& r, std::vector<double> c) {
                      // Takes the first three numbers and ignores further ones; a shorter list
                      // leaves the colour as it was. It assigns the field without going through
                      // setColour.
                      if (c.size() >= 3) r.colour = {c[0], c[1], c[2]};
                    })
      .def_property_readonly("startcolour",
                             [](Rect& r) { return std::vector<double>(r.startcolour.begin(), r.startcolour.end()); })
      .def("setAlpha", &Rect::setAlpha)
      .def("setColour",
           [](Rect& r, py::args args) {
             // Three ways to call it: with nothing, with one sequence, or with separate numbers.
             // setColour((1, 0, 0)) and setColour(1, 0, 0) pass the same three values, since args
             // is itself a sequence that numbers can read.
             if (args.size() == 0) return r.setColour();
             if (args.size() == 1) {
               if (py::isinstance<py::str>(args[0])) return;  // a colour name means nothing here
               return r.setColour(numbers(args[0]));
             }
             r.setColour(numbers(args));
           })
      .def("setWidth", &Rect::setWidth, py::arg("new_w"))
      .def("setHeight", &Rect::setHeight, py::arg("new_h"))
      .def("createShader", &Rect::createShader);
  installInit<Rect>(rect, [](const std::shared_ptr<Rect>& r, py::args args, py::kwargs kw) {
    moveArgs(args, kw, {"parent", "ui", "colour", "id", "width", "height"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = ui && !ui.is_none() ? ui.cast<UI*>() : nullptr;
    RectOptions o;
    py::object v;
    if ((v = take(kw, "colour")) && !v.is_none()) o.colour = numbers(v);
    // Width and height are taken here, before elementOptions can see them, and land in RectOptions
    // as plain numbers. "auto" is therefore not accepted for a Rect's size, though it is for a
    // plain element's.
    if ((v = take(kw, "width")) && !v.is_none()) o.width = v.cast<double>();
    if ((v = take(kw, "height")) && !v.is_none()) o.height = v.cast<double>();
    o.base = elementOptions(kw);
    r->build(elementFromPy(parent ? parent : py::none(), u), u, o);
    return false;
  });

  py::class_<Background, UIElement, std::shared_ptr<Background>> bg(m, "Background", py::dynamic_attr());
  bg.def(py::init<>())
      .def_readonly("imagepath", &Background::imagepath)
      .def_readonly("img", &Background::img)
      .def_readwrite("scroll_mode", &Background::scroll_mode)
      .def_property(
          "auto_scroll", [](Background& b) { return vantle::bindings::asyncToPy(b.auto_scroll); },
          [](Background& b, py::object v) { b.auto_scroll = callbackFromPy(v); })
      .def_property(
          "scroll_pos", [](Background& b) { return py::make_tuple(numberToPy(b.bg_scroll_pos[0]), numberToPy(b.bg_scroll_pos[1])); },
          [](Background& b, py::object v) {
            // On a Background, scroll_pos is a pair kept in bg_scroll_pos. It hides the single
            // number that UIElement exposes under the same name, so code handling elements in
            // general must not assume which form it gets.
            auto n = numbers(v);
            if (n.size() != 2) throw py::value_error("A background's scroll_pos is a pair");
            b.bg_scroll_pos = {n[0], n[1]};
          })
      .def_property_readonly("image_scalar",
                             [](Background& b) { return py::make_tuple(b.image_scalar[0], b.image_scalar[1]); })
      .def_property_readonly("image_size",
                             [](Background& b) { return py::make_tuple(b.image_size[0], b.image_size[1]); })
      .def("createShader", &Background::createShader);
  installInit<Background>(bg, [](const std::shared_ptr<Background>& b, py::args args, py::kwargs kw) {
    moveArgs(args, kw, {"parent", "ui", "id", "width", "height", "image", "auto_scroll"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = ui && !ui.is_none() ? ui.cast<UI*>() : nullptr;
    // Checked before the other options are read and before build, so a Background without a
    // manager fails with a clear message and nothing to undo.
    if (!u) throw py::value_error("A Background needs the UI manager");
    BackgroundOptions o;
    py::object v;
    if ((v = take(kw, "width")) && !v.is_none()) o.width = v.cast<double>();
    if ((v = take(kw, "height")) && !v.is_none()) o.height = v.cast<double>();
    if ((v = take(kw, "image")) && !v.is_none()) {
      // The string test has to come first: a string is iterable too, and the loop below would
      // split "bg.png" into six one-letter paths.
      if (py::isinstance<py::str>(v)) o.image = {v.cast<std::string>()};
      else
        for (auto p : v) o.image.push_back(py::str(p));
    }
    if ((v = take(kw, "auto_scroll")) && !v.is_none()) {
      if (py::isinstance<py::str>(v)) {
        o.auto_scroll = v.cast<std::string>();
      } else {
        // Anything other than a string must be an iterable of numbers and is stored as a list of
        // doubles, so (1, 0) becomes the steps 1.0 and 0.0. A string is kept as text by the branch
        // above.
        async::AsyncList steps;
        for (double n : numbers(v)) steps.push_back(n);
        o.auto_scroll = steps;
      }
    }
    o.base = elementOptions(kw);
    b->build(elementFromPy(parent ? parent : py::none(), u), u, o);
    return false;
  });

  py::class_<List, UIElement, std::shared_ptr<List>> list(m, "List", py::dynamic_attr());
  list.def(py::init<>())
      .def_readwrite("orientation", &List::orientation)
      .def_readwrite("align", &List::align)
      .def_readwrite("spacing", &List::spacing)
      .def("positionItems", &List::positionItems)
      .def("clear", &List::clear, py::arg("and_delete") = true)
      .def("setWidth", &List::setWidth, py::arg("width"))
      .def("setHeight", &List::setHeight, py::arg("height"));
  installInit<List>(list, [](const std::shared_ptr<List>& l, py::args args, py::kwargs kw) {
    moveArgs(args, kw, {"parent", "ui", "id", "orientation", "align", "spacing"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = ui && !ui.is_none() ? ui.cast<UI*>() : nullptr;
    ListOptions o;
    py::object v;
    // List takes just its three own options here. Width and height are left for elementOptions, so
    // a List's size can be "auto", unlike a Rect's or a Background's.
    if ((v = take(kw, "orientation")) && !v.is_none()) o.orientation = py::str(v);
    if ((v = take(kw, "align")) && !v.is_none()) o.align = py::str(v);
    if ((v = take(kw, "spacing")) && !v.is_none()) o.spacing = v.cast<double>();
    o.base = elementOptions(kw);
    l->build(elementFromPy(parent ? parent : py::none(), u), u, o);
    return false;
  });
}

void bindUI(py::module_& m) {
  // UIElement has to be registered before bindBasics runs, because pybind11 refuses a class whose
  // C++ base it does not know yet, and Rect, Background and List all name it as theirs.
  bindElement(m);
  bindBasics(m);

  // UIHooks and AsyncState must likewise be registered by the time this runs. The manager is built
  // from a plain reference to the engine, and keep_alive ties the engine object's life to the
  // manager's so that this reference stays valid.
  py::class_<UI, UIHooks, AsyncState, std::shared_ptr<UI>>(m, "UI", py::dynamic_attr())
      .def(py::init([](std::shared_ptr<VantleGame> engine) { return std::make_shared<UI>(*engine); }),
           py::arg("engine"), py::keep_alive<1, 2>())
      .def_property_readonly("engine", [](UI& u) { return u.engine; }, py::return_value_policy::reference)
      .def_property_readonly("vantle", [](UI& u) { return u.vantle; }, py::return_value_policy::reference)
      .def_readonly("elements_by_id", &UI::elements_by_id)
      .def_property_readonly("elements", &UI::elements)
      .def_readwrite("focused_item", &UI::focused_item)
      .def_readwrite("last_focused_item", &UI::last_focused_item)
      .def_readwrite("active_item", &UI::active_item)
      .def_readwrite("has_focus", &UI::has_focus)
      .def_readwrite("textboxes", &UI::textboxes)
      .def_readwrite("state_render_buffers", &UI::state_render_buffers)
      .def_readwrite("PROJECT_SETTINGS", &UI::PROJECT_SETTINGS)
      .def_readonly("render_scale", &UI::render_scale)
      .def_readonly("frame", &UI::frame)
      .def_readonly("imagescache", &UI::imagescache)
      .def("renderSize", [](UI& u) {
        auto [w, h] = u.renderSize();
        return py::make_tuple(numberToPy(w), numberToPy(h));
      })
      .def("addElement", &UI::addElement, py::arg("element"))
      .def("removeElement", &UI::removeElement, py::arg("element"), py::arg("ignore_parent") = false)
      .def("getElement", &UI::getElement, py::arg("id"))
      .def(
          "registerSends",
          [](UI& u, std::shared_ptr<UIElement> e, py::object l, py::object up, py::object r, py::object d) {
            // sendId lets each direction be an element, an id or None, so the manager itself deals
            // with ids only.
            u.registerSends(e, sendId(l), sendId(up), sendId(r), sendId(d));
          },
          py::arg("element"), py::arg("left") = py::none(), py::arg("up") = py::none(), py::arg("right") = py::none(),
          py::arg("down") = py::none())
      .def("hookupSends", &UI::hookupSends)
      .def("drawOrder", &UI::drawOrder)
      .def_readwrite("queues", &UI::queues)
      .def(
          "addToQueue",
          [](UI& u, const std::string& name, py::object items, bool locking) {
            u.addToQueue(name, vantle::bindings::followUpsFromPy(items), locking);
          },
          py::arg("name"), py::arg("items"), py::arg("locking") = true)
      .def("startQueue", &UI::startQueue, py::arg("name"))
      .def("pauseQueue", &UI::pauseQueue, py::arg("name"))
      .def("clearQueue", &UI::clearQueue, py::arg("name"))
      .def("nextInQueue", &UI::nextInQueue, py::arg("name"))
      .def(
          "callbackExec",
          [](UI& u, UIElement& e, const std::string& code, py::kwargs kw) {
            return vantle::bindings::asyncToPy(u.callbackExec(e, code, argsFromPy(kw)));
          },
          py::arg("element"), py::arg("code"))
      .def("loadMenus", &UI::loadMenus, py::arg("names"))
      .def("loadMenu", &UI::loadMenu, py::arg("name"))
      .def("getMenu",
           [](UI& u, const std::string& name) -> py::object {
             // Menus are stored behind a type-erased pointer and the cast is not checked, so
             // whatever getMenu returns has to be a PyRef. A null pointer stays null through the
             // cast and reaches the script as None.
             auto m = std::static_pointer_cast<vantle::bindings::PyRef>(u.getMenu(name));
             return m ? m->obj : py::none();
           })
      .def_property_readonly("menus",
                             [](UI& u) {
                               // Returns a fresh list of menu names; changing it does not affect
                               // the manager's menus.
                               py::list l;
                               for (const auto& [k, v] : u.menus) l.append(k);
                               return l;
                             })
      .def("loadImage", &UI::loadImage, py::arg("path"))
      .def("playSoundPreset", &UI::playSoundPreset, py::arg("name"))
      .def("loadSettings", &UI::loadSettings)
      .def("createStateRenderBuffer", &UI::createStateRenderBuffer, py::arg("name"), py::arg("parent") = nullptr)
      .def("fadeIn", [](UI& u, double t, py::object then) { u.fadeIn(t, vantle::bindings::followUpsFromPy(then)); },
           py::arg("time") = 0.5, py::arg("then") = py::none())
      .def("fadeOut", [](UI& u, double t, py::object then) { u.fadeOut(t, vantle::bindings::followUpsFromPy(then)); },
           py::arg("time") = 0.5, py::arg("then") = py::none())
      .def("whiteIn", [](UI& u, double t, py::object then) { u.whiteIn(t, vantle::bindings::followUpsFromPy(then)); },
           py::arg("time") = 0.5, py::arg("then") = py::none())
      .def("whiteOut", [](UI& u, double t, py::object then) { u.whiteOut(t, vantle::bindings::followUpsFromPy(then)); },
           py::arg("time") = 0.5, py::arg("then") = py::none())
      .def("focus", &UI::focus)
      .def("blur", &UI::blur)
      .def("setFocusedItem", &UI::setFocusedItem, py::arg("element"))
      .def("plugin_project_folder_path",
           [](const UI& u, py::args parts) {
             std::vector<std::string> p;
             // Lists and tuples among the parts are opened one level deep, so ("a", ["b", "c"])
             // gives a, b, c. Each item is converted with str, which lets path objects be passed
             // too.
             for (auto a : parts) {
               if (py::isinstance<py::list>(a) || py::isinstance<py::tuple>(a))
                 for (auto b : a) p.push_back(py::str(b));
               else
                 p.push_back(py::str(a));
             }
             return u.plugin_project_folder_path(p);
           })
      .def("createRequiredElements", &UI::createRequiredElements)
      .def("update", &UI::update)
      .def("draw", &UI::draw)
      .def("refreshFramebuffers", &UI::refreshFramebuffers)
      .def("setRenderScale", &UI::setRenderScale, py::arg("scale"));
}

// A namespace-level object, so its constructor runs while the library loads and hands over bindUI
// to be called later with the module. Nothing in this file calls bindUI directly.
const vantle::bindings::Registrar uiRegistrar("ui", 60, &bindUI);

}  // namespace

}  // namespace vantle::ui2d::bindings
