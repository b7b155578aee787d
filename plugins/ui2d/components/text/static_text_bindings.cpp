// Script binding of StaticTextrender (a sprite, so bound after the sprites).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "plugins/ui2d/components/text/static_textrender.h"
#include "plugins/ui2d/components/ui_bindings.h"

namespace vantle::ui2d {

namespace py = pybind11;

namespace {

// The constructor skips None before calling this, but setText passes it on, so setText(None)
// raises a TypeError naming the type and the value.
std::string staticText(py::handle h) {
  if (py::isinstance<py::str>(h)) return h.cast<std::string>();
  if (py::isinstance<py::bytes>(h)) return std::string(h.cast<py::bytes>());
  throw py::type_error("TextRender requires strings! Passed: " + std::string(py::str(py::type::of(h))) + " " +
                       std::string(py::str(h)));
}

}  // namespace

void bindStaticTextrender(py::module_& m) {
  using namespace bindings;
  // dynamic_attr lets scripts set attributes of their own on the element.
  py::class_<StaticTextrender, Sprite, std::shared_ptr<StaticTextrender>> st(m, "StaticTextrender",
                                                                            py::dynamic_attr());
  st.def(py::init<>())
      .def_readonly("text", &StaticTextrender::text)
      .def_readonly("textrender", &StaticTextrender::textrender)
      .def_readonly("is_colourised", &StaticTextrender::is_colourised)
      .def_readonly("background_colour", &StaticTextrender::background_colour)
      .def("createImage", &StaticTextrender::createImage)
      .def(
          "setText", [](StaticTextrender& s, py::object t) { s.setText(staticText(t)); }, py::arg("new_text"));
  // The plain constructor above makes an empty element; this callback reads the keywords into
  // options and build does the layout and rendering.
  installInit<StaticTextrender>(st, [](const std::shared_ptr<StaticTextrender>& e, py::args args,
                                       py::kwargs kw) {
    // The names give the order of positional arguments: text comes before id here, while
    // AnimatedTextrender has id first.
    moveArgs(args, kw, {"parent", "ui", "text", "id"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    // No host is set from scripts, so a missing or None ui becomes nullptr and build throws
    // UIValueError.
    UI* u = ui && !ui.is_none() ? ui.cast<UI*>() : nullptr;
    StaticTextOptions o;
    py::object v;
    if ((v = take(kw, "text")) && !v.is_none()) o.text = staticText(v);
    if ((v = take(kw, "left"))) o.left = dimFromPy(v);
    if ((v = take(kw, "top"))) o.top = dimFromPy(v);
    // Taken out so that elementOptions below does not meet them among the remaining keywords.
    take(kw, "right");  // accepted, not used
    take(kw, "bottom");
    if ((v = take(kw, "width"))) o.width = dimFromPy(v);
    if ((v = take(kw, "height"))) o.height = dimFromPy(v);
    if ((v = take(kw, "is_colourised")) && !v.is_none()) o.is_colourised = py::bool_(v);
    // Text names a font to look up; anything else must be a Font object, or the cast throws.
    if ((v = take(kw, "font")) && !v.is_none()) {
      if (py::isinstance<py::str>(v)) o.font = v.cast<std::string>();
      else o.font = v.cast<std::shared_ptr<Font>>();
    }
    if ((v = take(kw, "plugin_ui_folder_path")) && !v.is_none()) o.plugin_ui_folder_path = py::str(v);
    // None is not filtered for the colours: an explicit None replaces the default colour, while a
    // keyword left out keeps it.
    if ((v = take(kw, "default_colour"))) o.default_colour = vantle::bindings::fromPy(v);
    if ((v = take(kw, "default_colour2"))) o.default_colour2 = vantle::bindings::fromPy(v);
    if ((v = take(kw, "background_colour")) && !v.is_none()) {
      std::vector<int> c;
      for (auto x : v) c.push_back(x.cast<int>());
      // Three numbers mean an opaque colour: (255, 0, 0) becomes (255, 0, 0, 255).
      if (c.size() == 3) c.push_back(255);
      if (c.size() != 4) throw py::value_error("background_colour is 3 or 4 numbers 0 to 255");
      o.background_colour = {c[0], c[1], c[2], c[3]};
    }
    if ((v = take(kw, "has_downarrow")) && !v.is_none()) o.has_downarrow = py::bool_(v);
    if ((v = take(kw, "allow_spaces_at_line_start")) && !v.is_none())
      o.allow_spaces_at_line_start = py::bool_(v);
    if ((v = take(kw, "scale")) && !v.is_none()) {
      std::vector<double> s;
      for (auto x : v) s.push_back(x.cast<double>());
      if (s.size() == 2) o.sprite.scale = std::pair<double, double>{s[0], s[1]};
    }
    // Read after the takes above, so it gets the keywords that are left.
    o.sprite.base = elementOptions(kw);
    e->build(elementFromPy(parent ? parent : py::none(), u), u, o);
    return false;
  });
}

}  // namespace vantle::ui2d
