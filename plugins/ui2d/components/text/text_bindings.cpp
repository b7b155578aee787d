// Script bindings of fonts, text layout and the text renderers.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/sdl/backend_image.h"
#include "plugins/ui2d/components/text/static_textrender.h"
#include "plugins/ui2d/components/text/text_renderers.h"
#include "plugins/ui2d/components/ui_bindings.h"

namespace vantle::ui2d {
namespace {

namespace py = pybind11;
using bindings::elementFromPy;
using bindings::elementOptions;
using bindings::installInit;
using bindings::moveArgs;
using bindings::take;

// A keyword left out arrives as an empty handle; it and None both give nullptr, while an object
// that is not a UI makes the cast throw.
UI* uiFrom(py::handle h) { return h && !h.is_none() ? h.cast<UI*>() : nullptr; }

// The text of a layout: text, or bytes read as UTF-8.
std::string textFromPy(py::handle h) {
  // Python text is encoded as UTF-8 by the cast, while bytes are copied as they stand and not
  // checked here. Other types, None and numbers included, raise a TypeError with the type and the
  // value.
  if (py::isinstance<py::str>(h)) return h.cast<std::string>();
  if (py::isinstance<py::bytes>(h)) return std::string(h.cast<py::bytes>());
  throw py::type_error("TextRender requires strings! Passed: " + std::string(py::str(py::type::of(h))) + " " +
                       std::string(py::str(h)));
}

// None and "auto" both give an empty size, which means the box has no fixed measure. Other values
// must convert to a number, so a text such as "wide" makes the cast throw, and 0 is a real size
// and not "auto".
BoxSize boxFromPy(py::handle h) {
  if (h.is_none() || (py::isinstance<py::str>(h) && h.cast<std::string>() == "auto")) return std::nullopt;
  return h.cast<double>();
}

// The reverse of boxFromPy, except that a size set as None reads back as "auto". Both branches are
// wrapped in py::object because the conditional needs one common type.
py::object boxToPy(const BoxSize& b) { return b ? py::object(bindings::numberToPy(*b)) : py::object(py::str("auto")); }

// The three results are no font named, a font's name, and a Font object used directly. Anything
// else makes the last cast throw.
FontRef fontFromPy(py::handle h) {
  if (!h || h.is_none()) return std::monostate{};
  if (py::isinstance<py::str>(h)) return h.cast<std::string>();
  return h.cast<std::shared_ptr<Font>>();
}

// Scripts can tell the three kinds apart: None when nothing was given, -1 for the colour "none",
// and a list of four floats for a real colour. The kind is tested first because "none" also
// carries numbers, 0, 0, 0, 1, which must not be shown as black.
py::object colourToPy(const ParsedColour& c) {
  if (c.kind == ParsedColour::Nothing) return py::none();
  if (c.kind == ParsedColour::NoneColour) return py::int_(-1);
  return py::cast(std::vector<double>(c.rgba.begin(), c.rgba.end()));
}

// Each character becomes [character, [x, y], [c1, c2, shake, scale]], and scripts read these by
// position, so the order of the appends is part of the interface. The lists are built anew on each
// call, and changing them leaves the layout as it was.
py::list charactersToPy(const std::vector<LaidChar>& chars) {
  py::list out;
  for (const auto& c : chars) {
    py::list pos, attrs;
    pos.append(bindings::numberToPy(c.x));
    pos.append(bindings::numberToPy(c.y));
    attrs.append(c.attrs.c1);
    attrs.append(c.attrs.c2);
    attrs.append(c.attrs.shake);
    attrs.append(c.attrs.scale);
    py::list one;
    one.append(c.character);
    one.append(pos);
    one.append(attrs);
    out.append(one);
  }
  return out;
}

// The layout options shared by the constructors, taken out of the keywords.
void takeColourOptions(py::kwargs& kw, Value& c1, Value& c2, bool& colourised, FontRef& font,
                       std::optional<std::string>& folder) {
  // The references come in holding the caller's defaults, and a keyword left out leaves its
  // default untouched.
  py::object v;
  // An explicit None is converted and stored for either colour, unlike is_colourised and the
  // folder below, where None keeps the default.
  if ((v = take(kw, "default_colour"))) c1 = vantle::bindings::fromPy(v);
  if ((v = take(kw, "default_colour2"))) c2 = vantle::bindings::fromPy(v);
  if ((v = take(kw, "is_colourised")) && !v.is_none()) colourised = py::bool_(v);
  // A None font becomes the "no font named" state, the same as leaving the keyword out when the
  // caller's option starts empty.
  if ((v = take(kw, "font"))) font = fontFromPy(v);
  // py::str takes the text of whatever object is given, so a pathlib path works as well as a
  // string.
  if ((v = take(kw, "plugin_ui_folder_path")) && !v.is_none()) folder = py::str(v);
}

void bindFonts(py::module_& m) {
  // Each exception gets a built-in Python base, so a script can catch LookupError for a missing
  // font image, or ValueError for a bad description or bad markup, without importing these names.
  py::register_exception<FontNotFound>(m, "FontNotFound", PyExc_LookupError);
  py::register_exception<FontError>(m, "FontError", PyExc_ValueError);
  py::register_exception<TextValueError>(m, "TextValueError", PyExc_ValueError);
  m.attr("ELLIPSIS") = ELLIPSIS;
  m.attr("DOWNARROW") = DOWNARROW;
  m.attr("RIGHTARROW") = RIGHTARROW;
  m.attr("EACUTE") = EACUTE;
  m.attr("A_C1") = A_C1;
  m.attr("A_C2") = A_C2;
  m.attr("A_SHAKE") = A_SHAKE;
  m.attr("A_SCALE") = A_SCALE;

  // The four edges can be written, while width and height are worked out from them on each read:
  // FontRect(2, 0, 7, 16) has width 5. In a glyph's source_scalar_rect the top is the larger
  // number, so its height reads negative, -1/3 for a font of three rows.
  py::class_<FontRect>(m, "FontRect")
      .def(py::init([](double l, double t, double r, double b) { return FontRect{l, t, r, b}; }), py::arg("left"),
           py::arg("top"), py::arg("right"), py::arg("bottom"))
      .def_readwrite("left", &FontRect::left)
      .def_readwrite("top", &FontRect::top)
      .def_readwrite("right", &FontRect::right)
      .def_readwrite("bottom", &FontRect::bottom)
      .def_property_readonly("width", &FontRect::width)
      .def_property_readonly("height", &FontRect::height);

  // The fields cannot be assigned from scripts, because texts that share a font also share its
  // glyphs.
  py::class_<FontChar>(m, "FontChar")
      .def_readonly("name", &FontChar::name)
      .def_readonly("width", &FontChar::width)
      .def_readonly("source_rect", &FontChar::source_rect)
      .def_readonly("source_scalar_rect", &FontChar::source_scalar_rect);

  // Reading texture calls a method that makes the texture on first use, so that first read needs a
  // GL context; the other properties do not. Lists and maps are turned into new Python lists and
  // dicts on each read, so adding to one leaves the font unchanged.
  py::class_<Font, std::shared_ptr<Font>>(m, "Font")
      .def_readonly("name", &Font::name)
      .def_readonly("image", &Font::image)
      .def_property_readonly("texture", &Font::texture)
      .def_readonly("char_list", &Font::char_list)
      .def_readonly("char_height", &Font::char_height)
      .def_readonly("line_height", &Font::line_height)
      .def_readonly("alts", &Font::alts)
      .def_readonly("characters", &Font::characters);

  // The shared_ptr holder lets Python and the UI manager own the same library, so it lives on
  // while either still refers to it.
  py::class_<FontLib, std::shared_ptr<FontLib>>(m, "FontLib")
      .def(py::init([](UI& ui) {
             // The UI manager keeps one library; a script asking for another
             // gets that one, so fonts stay loaded once.
             textHost(ui)->fontLib();
             // Read only after the fontLib() call above, whose result is not used. pybind11
             // refuses a factory that returns null, so font_lib must be set by this point.
             return ui.font_lib;
           }),
           py::arg("ui"))
      .def_readonly("font_list", &FontLib::font_list)
      .def_readwrite("path", &FontLib::path)
      .def_readwrite("debug_print", &FontLib::debug_print)
      .def("getFont", &FontLib::getFont, py::arg("font_name"), py::arg("plugin_ui_folder_path") = py::none())
      .def("loadFont", &FontLib::loadFont, py::arg("font_name"), py::arg("plugin_ui_folder_path") = py::none());
}

void bindTextrender(py::module_& m) {
  // The ui argument is a reference, so passing None is rejected before the constructor's body
  // runs. The setters for text, width and height only convert and store; after changing them a
  // script calls layoutText to bring characters, newlines and the other results up to date, as
  // StaticTextrender::setText does.
  py::class_<Textrender, std::shared_ptr<Textrender>>(m, "Textrender", py::dynamic_attr())
      .def(py::init([](UI& ui, py::object text, py::object width, py::object height, std::string align,
                       bool is_colourised, py::object font, std::optional<std::string> folder,
                       py::object default_colour, py::object default_colour2, bool has_downarrow,
                       bool allow_spaces_at_line_start, bool create_verts, bool ignore_tags, bool allow_newlines) {
             TextrenderOpts o;
             // Text, sizes and font arrive as plain Python objects because each accepts several
             // types, which the helpers above sort out. A wrong type throws here, before a
             // Textrender exists.
             o.text = textFromPy(text);
             o.width = boxFromPy(width);
             o.height = boxFromPy(height);
             o.align = align;
             o.is_colourised = is_colourised;
             o.font = fontFromPy(font);
             // Must be a string or None here, since pybind11 converts the argument itself; the
             // renderers' keyword of the same name takes the text of whatever object is given.
             o.plugin_ui_folder_path = folder;
             // A colour stays an unparsed value at this point, so a name, a list of numbers or
             // None can all be passed on.
             o.default_colour = vantle::bindings::fromPy(default_colour);
             o.default_colour2 = vantle::bindings::fromPy(default_colour2);
             o.has_downarrow = has_downarrow;
             o.allow_spaces_at_line_start = allow_spaces_at_line_start;
             o.create_verts = create_verts;
             o.ignore_tags = ignore_tags;
             o.allow_newlines = allow_newlines;
             return std::make_shared<Textrender>(textHost(ui), o);
           }),
           py::arg("ui"), py::arg("text") = "", py::arg("width") = 216, py::arg("height") = 32,
           py::arg("align") = "left", py::arg("is_colourised") = true, py::arg("font") = py::none(),
           py::arg("plugin_ui_folder_path") = py::none(),
           py::arg("default_colour") = py::make_tuple(90, 82, 82), py::arg("default_colour2") = py::none(),
           py::arg("has_downarrow") = false, py::arg("allow_spaces_at_line_start") = true,
           py::arg("create_verts") = true, py::arg("ignore_tags") = false, py::arg("allow_newlines") = true)
      .def_property(
          "text", [](Textrender& t) { return t.text; },
          [](Textrender& t, py::object v) { t.text = textFromPy(v); })
      .def_property(
          "width", [](Textrender& t) { return boxToPy(t.width); },
          [](Textrender& t, py::object v) { t.width = boxFromPy(v); })
      .def_property(
          "height", [](Textrender& t) { return boxToPy(t.height); },
          [](Textrender& t, py::object v) { t.height = boxFromPy(v); })
      .def_readwrite("align", &Textrender::align)
      .def_property_readonly("actual_width", [](Textrender& t) { return bindings::numberToPy(t.actual_width); })
      .def_property_readonly("actual_height", [](Textrender& t) { return bindings::numberToPy(t.actual_height); })
      .def_readwrite("ignore_tags", &Textrender::ignore_tags)
      .def_readwrite("allow_newlines", &Textrender::allow_newlines)
      .def_readwrite("has_downarrow", &Textrender::has_downarrow)
      .def_readwrite("create_verts", &Textrender::create_verts)
      .def_readwrite("is_colourised", &Textrender::is_colourised)
      .def_readonly("puretext", &Textrender::puretext)
      .def_property_readonly("characters", [](Textrender& t) { return charactersToPy(t.characters); })
      .def_readonly("newlines", &Textrender::newlines)
      .def_readonly("paragraph_positions", &Textrender::paragraph_positions)
      .def_readonly("colours", &Textrender::colours)
      .def_property_readonly("default_colour", [](Textrender& t) { return colourToPy(t.default_colour); })
      .def_property_readonly("default_colour2", [](Textrender& t) { return colourToPy(t.default_colour2); })
      .def_readwrite("font", &Textrender::font)
      .def_readonly("vertlist", &Textrender::vertlist)
      .def("layoutText", &Textrender::layoutText)
      .def("parseColour",
           [](Textrender& t, py::object c) { return colourToPy(t.parseColour(vantle::bindings::fromPy(c))); },
           py::arg("colour_in"));
}

void bindRenderers(py::module_& m) {
  // The states of LetterWriter::writeFrame, for comparing with lbl_status. Writing goes to waiting
  // at a full box or a paragraph's end; input then leads straight back to writing after a
  // paragraph, or through scrolling otherwise. Reaching the last character leads to done.
  m.attr("STATUS_PRE_DRAW") = STATUS_PRE_DRAW;
  m.attr("STATUS_WRITING") = STATUS_WRITING;
  m.attr("STATUS_AWAIT_INPUT") = STATUS_AWAIT_INPUT;
  m.attr("STATUS_SCROLLING") = STATUS_SCROLLING;
  m.attr("STATUS_DONE") = STATUS_DONE;

  // UIElement must be bound before this runs, because pybind11 raises an error for a class whose
  // base it does not know.
  py::class_<AnimatedTextrender, UIElement, std::shared_ptr<AnimatedTextrender>> at(m, "AnimatedTextrender",
                                                                                   py::dynamic_attr());
  // The counter, scroll and status values are read-only because the writer moves them together,
  // while options such as lines and the speeds can be changed as it runs. A new default_speed
  // counts from the next ordinary step. Assigning hurry_speed bypasses the limits of setSpeeds,
  // where a speed of 0.5 with a hurry option of 3 gives 1. incrementTextCounter(True) adds exactly
  // 1 whatever the speed.
  at.def(py::init<>())
      .def_readonly("ready", &AnimatedTextrender::ready)
      .def_readonly("textrender", &AnimatedTextrender::textrender)
      .def_readwrite("interactive", &AnimatedTextrender::interactive)
      .def_readwrite("dismissable", &AnimatedTextrender::dismissable)
      .def_readonly("scroll_position", &AnimatedTextrender::scroll_position)
      .def_readwrite("letter_by_letter", &AnimatedTextrender::letter_by_letter)
      .def_readonly("text_counter", &AnimatedTextrender::text_counter)
      .def_readwrite("lines", &AnimatedTextrender::lines)
      .def_readonly("text", &AnimatedTextrender::text)
      .def_readonly("newlines", &AnimatedTextrender::newlines)
      .def_readonly("paragraph_positions", &AnimatedTextrender::paragraph_positions)
      .def_readonly("lbl_line_scroll_amt", &AnimatedTextrender::lbl_line_scroll_amt)
      .def_readonly("lbl_scroll_frame", &AnimatedTextrender::lbl_scroll_frame)
      .def_readonly("lbl_status", &AnimatedTextrender::lbl_status)
      .def_readwrite("default_speed", &AnimatedTextrender::default_speed)
      .def_readonly("current_speed", &AnimatedTextrender::current_speed)
      .def_readwrite("hurry_speed", &AnimatedTextrender::hurry_speed)
      .def_readonly("newlines_since_last_paragraph", &AnimatedTextrender::newlines_since_last_paragraph)
      .def_property_readonly("paused", &AnimatedTextrender::paused)
      .def("activate", &AnimatedTextrender::activate)
      .def("incrementTextCounter", &AnimatedTextrender::incrementTextCounter, py::arg("full") = false)
      .def("setShaderColours", &AnimatedTextrender::setShaderColours)
      .def("createShader", &AnimatedTextrender::createShader);
  // Reads the keywords into an options object first and builds last, so a value of the wrong type
  // throws before the element is built.
  installInit<AnimatedTextrender>(at, [](const std::shared_ptr<AnimatedTextrender>& e, py::args args,
                                         py::kwargs kw) {
    // Positional arguments run parent, ui, id, text. The other two renderers put text before id,
    // so a positional call cannot be moved between them unchanged.
    moveArgs(args, kw, {"parent", "ui", "id", "text"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = uiFrom(ui);
    AnimatedTextOptions o;
    py::object v;
    // The test has two parts: an empty v means the keyword was left out, and None is treated the
    // same way, so both keep the option's default.
    if ((v = take(kw, "text")) && !v.is_none()) o.text = textFromPy(v);
    // Positions and sizes have no None test, so an explicit None goes to dimFromPy instead of
    // keeping the default.
    if ((v = take(kw, "left"))) o.left = bindings::dimFromPy(v);
    if ((v = take(kw, "top"))) o.top = bindings::dimFromPy(v);
    if ((v = take(kw, "width"))) o.width = bindings::dimFromPy(v);
    if ((v = take(kw, "height"))) o.height = bindings::dimFromPy(v);
    if ((v = take(kw, "zindex")) && !v.is_none()) o.zindex = v.cast<double>();
    // py::bool_ takes Python's truth value, so 0 or an empty list counts as False and does not
    // raise an error.
    if ((v = take(kw, "letter_by_letter")) && !v.is_none()) o.letter_by_letter = py::bool_(v);
    if ((v = take(kw, "speed")) && !v.is_none()) o.speed = v.cast<double>();
    if ((v = take(kw, "hurry_speed")) && !v.is_none()) o.hurry_speed = v.cast<double>();
    // pybind11 does not convert a float to an integer, so lines=2.5 raises an error and is not cut
    // to 2.
    if ((v = take(kw, "lines")) && !v.is_none()) o.lines = v.cast<int64_t>();
    if ((v = take(kw, "interactive")) && !v.is_none()) o.interactive = py::bool_(v);
    if ((v = take(kw, "dismissable")) && !v.is_none()) o.dismissable = py::bool_(v);
    if ((v = take(kw, "ignore_tags")) && !v.is_none()) o.ignore_tags = py::bool_(v);
    if ((v = take(kw, "allow_newlines")) && !v.is_none()) o.allow_newlines = py::bool_(v);
    takeColourOptions(kw, o.default_colour, o.default_colour2, o.is_colourised, o.font, o.plugin_ui_folder_path);
    // Comes after the other takes, so the element's own options are read from what remains in kw.
    o.base = elementOptions(kw);
    // A parent left out is an empty object, which is replaced by a real None before the
    // conversion.
    e->build(elementFromPy(parent ? parent : py::none(), u), u, o);
    return false;
  });

  py::class_<DynamicTextrender, UIElement, std::shared_ptr<DynamicTextrender>> dt(m, "DynamicTextrender",
                                                                                 py::dynamic_attr());
  // setText accepts only text or bytes, so a number raises a TypeError, while swapText takes the
  // text of whatever object it is given, so 42 is shown as "42". The remaining properties are
  // read-only; a script changes the text through these two methods.
  dt.def(py::init<>())
      .def_readonly("length", &DynamicTextrender::length)
      .def_readonly("align", &DynamicTextrender::align)
      .def_property_readonly("align_char",
                             [](DynamicTextrender& d) {
                               // The character is held as a single optional char, so it is made
                               // into a text of length one, and None stands for no such character.
                               return d.align_char ? py::object(py::str(std::string(1, *d.align_char))) : py::none();
                             })
      .def_readonly("pad_char", &DynamicTextrender::pad_char)
      .def_property_readonly("max_width", [](DynamicTextrender& d) { return boxToPy(d.max_width); })
      .def_property_readonly("max_height", [](DynamicTextrender& d) { return boxToPy(d.max_height); })
      .def_readonly("plugin_ui_folder_path", &DynamicTextrender::plugin_ui_folder_path)
      .def_readonly("is_colourised", &DynamicTextrender::is_colourised)
      .def_property_readonly("default_colour", [](DynamicTextrender& d) { return vantle::bindings::toPy(d.default_colour); })
      .def_property_readonly("default_colour2",
                             [](DynamicTextrender& d) { return vantle::bindings::toPy(d.default_colour2); })
      .def_readonly("text", &DynamicTextrender::text)
      .def_readonly("textrender", &DynamicTextrender::textrender)
      .def_readonly("vertlist", &DynamicTextrender::vertlist)
      .def("activate", &DynamicTextrender::activate)
      .def(
          "setText", [](DynamicTextrender& d, py::object t, bool u) { d.setText(textFromPy(t), u); },
          py::arg("text"), py::arg("update_shader") = true)
      .def(
          "swapText", [](DynamicTextrender& d, py::object t) { d.swapText(py::str(t)); }, py::arg("text"))
      .def("setShaderColours", &DynamicTextrender::setShaderColours)
      .def("createShader", &DynamicTextrender::createShader);
  installInit<DynamicTextrender>(dt, [](const std::shared_ptr<DynamicTextrender>& e, py::args args,
                                        py::kwargs kw) {
    // Text is the third positional argument here, ahead of id, as for StaticTextrender.
    moveArgs(args, kw, {"parent", "ui", "text", "id"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = uiFrom(ui);
    DynamicTextOptions o;
    py::object v;
    if ((v = take(kw, "text")) && !v.is_none()) o.text = textFromPy(v);
    if ((v = take(kw, "length")) && !v.is_none()) o.length = v.cast<int64_t>();
    // The text of whatever object is given is used for align and pad_char, so neither conversion
    // rejects a value by its type.
    if ((v = take(kw, "align")) && !v.is_none()) o.align = py::str(v);
    if ((v = take(kw, "pad_char")) && !v.is_none()) o.pad_char = py::str(v);
    if ((v = take(kw, "left"))) o.left = bindings::dimFromPy(v);
    if ((v = take(kw, "top"))) o.top = bindings::dimFromPy(v);
    if ((v = take(kw, "width"))) o.width = bindings::dimFromPy(v);
    if ((v = take(kw, "height"))) o.height = bindings::dimFromPy(v);
    // Removed from kw even though the values are dropped, so that elementOptions does not find
    // them among the element's options.
    take(kw, "max_width");  // accepted, not used
    take(kw, "max_height");
    takeColourOptions(kw, o.default_colour, o.default_colour2, o.is_colourised, o.font, o.plugin_ui_folder_path);
    o.base = elementOptions(kw);
    // The options are complete by now; build receives a null UI when the ui keyword was missing or
    // None.
    e->build(elementFromPy(parent ? parent : py::none(), u), u, o);
    return false;
  });
}

// Fonts come first, so that Font and the font exceptions exist in the module before the classes
// that use them. StaticTextrender derives from Sprite, which has to be bound before this function
// is called.
void bindText(py::module_& m) {
  bindFonts(m);
  bindTextrender(m);
  bindRenderers(m);
  bindStaticTextrender(m);
}

// Its constructor runs when the program or module is loaded and hands bindText to the registry, so
// no other code has to name this function.
const vantle::bindings::Registrar reg("ui-text", 64, &bindText);

}  // namespace
}  // namespace vantle::ui2d
