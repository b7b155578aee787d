// Helpers for binding UI element kinds to scripts. An element class binds a
// default constructor and then installInit, which gives it the script
// constructor: positional arguments by name (moveArgs), its own options
// taken out of the keywords (take), the element options from the rest
// (elementOptions), then the C++ build. The script object is kept alive
// with the element until `delete`.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "plugins/ui2d/components/ui.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle::ui2d::bindings {

namespace py = pybind11;

// "auto" (or None) and numbers.
Dim dimFromPy(py::handle h);
py::object dimToPy(const Dim& d);
// Whole numbers come back as int.
py::object numberToPy(double v);
// Text stays callback code; anything else becomes an async value.
Callback callbackFromPy(py::handle h);
CallbackArgs argsFromPy(const py::kwargs& kw);
// An element, an id (looked up in the UI manager) or None.
std::shared_ptr<UIElement> elementFromPy(py::handle h, UI* ui);
// A keyword that was passed and is not None.
inline bool given(const py::object& v) { return v && !v.is_none(); }
// Moves positional arguments into the keywords under the given names.
void moveArgs(const py::args& args, py::kwargs& kwargs, const std::vector<std::string>& names);
// Removes and returns a keyword (a null object when absent).
py::object take(py::kwargs& kw, const char* name);
// Takes the element options and every "on..." callback out of the keywords;
// anything left is ignored.
ElementOptions elementOptions(py::kwargs& kw);
void keepScriptObject(UIElement& e, py::handle self);
// Takes a half-built element back out of its parent and the manager.
void undoHalfBuilt(const std::shared_ptr<UIElement>& e);

// build(element, args, kwargs) returns true when the script constructor
// should call onCreate for an object of exactly this class (a plain
// UIElement); element kinds that call onCreate themselves return false.
template <class T, class Cls, class F>
void installInit(Cls& cls, F build) {
  py::object orig = cls.attr("__init__");
  py::object klass = cls;
  cls.attr("__init__") = py::cpp_function(
      [orig, klass, build](py::object self, py::args args, py::kwargs kwargs) {
        orig(self);
        auto e = self.cast<std::shared_ptr<T>>();
        keepScriptObject(*e, self);
        try {
          bool plain = build(e, args, kwargs);
          if (plain && py::type::of(self).is(klass)) e->onCreate();
        } catch (...) {
          undoHalfBuilt(e);
          throw;
        }
      },
      py::name("__init__"), py::is_method(cls));
}

}  // namespace vantle::ui2d::bindings
