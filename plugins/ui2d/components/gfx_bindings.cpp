// Script surface of sprites, sprite maps, frames and state renders.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "plugins/ui2d/components/frame.h"
#include "plugins/ui2d/components/sprite.h"
#include "plugins/ui2d/components/state_render.h"
#include "plugins/ui2d/components/ui_bindings.h"

namespace py = pybind11;

namespace vantle::ui2d {

namespace {

using namespace vantle::ui2d::bindings;

using vantle::ui2d::bindings::given;

// The pointer is borrowed: the manager's lifetime stays with its Python owner.
UI* uiFromPy(const py::object& ui) { return given(ui) ? ui.cast<UI*>() : nullptr; }

std::vector<double> numberList(py::handle h, const char* what) {
  std::vector<double> out;
  // Python strings count as sequences, so they are refused by name; otherwise the loop would try
  // to convert single characters. The what text opens the error message.
  if (py::isinstance<py::str>(h) || !py::isinstance<py::sequence>(h))
    throw py::value_error(std::string(what) + " must be a sequence of numbers");
  for (auto item : h.cast<py::sequence>()) out.push_back(item.cast<double>());
  return out;
}

// A "$" list names a function reached from the sprite: "$ui.makePath" is
// sprite.ui.makePath, called with the list's other items.
SpriteImage imageFromPy(const py::object& v) {
  // Nothing given yields an empty SpriteImage, and a plain string is taken as a path even if it
  // starts with "$"; only the first item of a list can name a function.
  if (!given(v)) return SpriteImage();
  if (py::isinstance<py::str>(v)) return SpriteImage(v.cast<std::string>());
  if (!py::isinstance<py::list>(v) && !py::isinstance<py::tuple>(v))
    throw py::value_error("A sprite's image is a path, a list of folder parts, or a \"$\" function list");
  // A tuple becomes a list here, so the rest of the function indexes just one kind of container.
  py::list items = py::list(v);
  if (items.size() > 0 && py::isinstance<py::str>(items[0])) {
    std::string first = items[0].cast<std::string>();
    if (!first.empty() && first[0] == '$') {
      // The arguments go into a new list, so adding or removing items in the caller's list later
      // does not change the call. The items themselves are still shared.
      py::list rest;
      for (size_t i = 1; i < items.size(); ++i) rest.append(items[i]);
      std::string chain = first.substr(1);
      // Nothing is looked up yet: the chain is walked each time the function runs, so it sees the
      // attributes the sprite has at that moment.
      return SpriteImage(std::function<std::string(Sprite&)>([chain, rest](Sprite& s) {
        // The function is called from C++ at a time this code does not control, so it takes the
        // interpreter lock before touching Python objects.
        py::gil_scoped_acquire gil;
        // Casting the shared pointer lets pybind11 return the sprite's existing Python object when
        // there is one, so attributes added in Python can be reached too.
        py::object target = py::cast(std::static_pointer_cast<UIElement>(s.shared_from_this()));
        size_t start = 0;
        // For "ui.makePath" the first pass finds the dot at 2 and takes "ui", then start becomes
        // 3; the second finds no dot, takes "makePath" and stops. Empty parts are skipped, so a
        // doubled dot acts as a single one.
        while (start <= chain.size()) {
          size_t dot = chain.find('.', start);
          std::string part = chain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
          if (!part.empty()) target = target.attr(part.c_str());
          if (dot == std::string::npos) break;
          start = dot + 1;
        }
        // The result goes through str(), so the function may return a path object as well as a
        // string.
        return py::str(target(*py::tuple(rest))).cast<std::string>();
      }));
    }
  }
  std::vector<std::string> parts;
  // Each folder part also goes through str(), so numbers and path objects are accepted beside
  // strings.
  for (auto item : items) parts.push_back(py::str(item).cast<std::string>());
  return SpriteImage(std::move(parts));
}

std::optional<std::pair<double, double>> scaleFromPy(const py::object& v) {
  if (!given(v)) return std::nullopt;
  // One number scales both axes alike: 2 becomes (2, 2). Anything else has to be a sequence of
  // exactly two.
  if (py::isinstance<py::float_>(v) || py::isinstance<py::int_>(v)) {
    double s = v.cast<double>();
    return std::pair{s, s};
  }
  auto n = numberList(v, "A scale");
  if (n.size() != 2) throw py::value_error("A scale is a number or a pair of numbers");
  return std::pair{n[0], n[1]};
}

std::array<double, 4> tintFromPy(const py::object& v) {
  auto n = numberList(v, "A tint colour");
  if (n.size() < 3 || n.size() > 4) throw py::value_error("A tint colour is (red, green, blue, intensity), each 0 to 1");
  // The intensity may be left out and is then 0: (1, 0, 0) is stored as {1, 0, 0, 0}.
  return {n[0], n[1], n[2], n.size() > 3 ? n[3] : 0.0};
}

// Keeps "no text" apart from an empty string, which is passed on as a real value.
std::optional<std::string> textOrNone(const py::object& v) {
  return given(v) ? std::optional<std::string>(v.cast<std::string>()) : std::nullopt;
}

// Sprite options out of the keywords (after the positional arguments moved in).
SpriteOptions spriteOptions(py::kwargs& kw) {
  // Fields are assigned only for keywords that were given, so the others keep the defaults of
  // SpriteOptions. The keywords are passed by reference and go on to elementOptions() afterwards.
  SpriteOptions o;
  py::object v;
  o.image = imageFromPy(take(kw, "image"));
  if (given(v = take(kw, "width"))) o.width = dimFromPy(v);
  if (given(v = take(kw, "height"))) o.height = dimFromPy(v);
  o.scale = scaleFromPy(take(kw, "scale"));
  if (given(v = take(kw, "tint_colour"))) o.tint_colour = tintFromPy(v);
  o.tint_mode = textOrNone(take(kw, "tint_mode"));
  return o;
}

// The absent mode is a valid entry and shows up in Python as None, both in TINT_MODES and in the
// tint_mode property.
py::object tintModeToPy(const std::optional<std::string>& m) { return m ? py::object(py::str(*m)) : py::none(); }

// Registration order matters: pybind11 needs a base class registered before a class that names it,
// so Sprite comes before SpriteMap. Each class gets an empty constructor first, and its
// installInit() callback then fills the object through build().
void bindGfx(py::module_& m) {
  py::list modes;
  for (const auto& mode : TINT_MODES) modes.append(tintModeToPy(mode));
  m.attr("TINT_MODES") = modes;

  // dynamic_attr gives instances a Python attribute dictionary, so scripts can hang their own
  // values on an element.
  py::class_<Sprite, UIElement, std::shared_ptr<Sprite>> sprite(m, "Sprite", py::dynamic_attr());
  sprite.def(py::init<>())
      .def_readonly("img", &Sprite::img)
      .def_readonly("image_path", &Sprite::image_path)
      .def_property(
          "scale", [](Sprite& s) { return py::make_tuple(s.scale.first, s.scale.second); },
          [](Sprite& s, py::object v) {
            // Assigning None leaves the scale as it was. The setter only stores the pair, while
            // the setScale method goes through the sprite's own function.
            if (auto sc = scaleFromPy(v)) s.scale = *sc;
          })
      .def_property(
          "tint_colour", [](Sprite& s) { return std::vector<double>(s.tint_colour.begin(), s.tint_colour.end()); },
          [](Sprite& s, py::object v) { s.tint_colour = tintFromPy(v); })
      .def_property("tint_mode", [](Sprite& s) { return tintModeToPy(s.tint_mode); },
                    [](Sprite& s, py::object v) {
                      auto mode = textOrNone(v);
                      // The index is dropped: the call is there to check the mode. It comes before
                      // the assignment, so an exception from it leaves the old mode in place.
                      tintModeIndex(mode);
                      s.tint_mode = mode;
                    })
      .def_readonly("vbo", &Sprite::vbo)
      .def("createVBO", &Sprite::createVBO)
      .def("createShader", &Sprite::createShader)
      .def(
          "setImage", [](Sprite& s, py::object path) { s.setImage(textOrNone(path)); },
          py::arg("new_image") = py::none())
      .def(
          "setTint",
          [](Sprite& s, py::object colour, py::object mode) {
            // Stays empty when no colour is given, which lets setTint() tell "no colour" from
            // black.
            std::optional<std::array<double, 4>> c;
            if (given(colour)) c = tintFromPy(colour);
            s.setTint(c, textOrNone(mode));
          },
          py::arg("colour") = py::none(), py::arg("mode") = py::none())
      .def("clearTintMode", &Sprite::clearTintMode)
      .def("setTintIntensity", &Sprite::setTintIntensity, py::arg("amt"))
      .def(
          "setScale", [](Sprite& s, py::object v) { s.setScale(scaleFromPy(v)); }, py::arg("new_scale") = py::none())
      .def("setAlpha", &Sprite::setAlpha);
  installInit<Sprite>(sprite, [](const std::shared_ptr<Sprite>& s, py::args args, py::kwargs kw) {
    // The order of these names is the positional signature scripts rely on, so reordering them or
    // inserting one in the middle changes what existing calls mean.
    moveArgs(args, kw, {"parent", "ui", "image", "id", "width", "height", "scale", "tint_colour", "tint_mode"});
    py::object parent = take(kw, "parent");
    UI* u = uiFromPy(take(kw, "ui"));
    SpriteOptions o = spriteOptions(kw);
    o.base = elementOptions(kw);
    // A null parent handle is replaced by a real None before the lookup, which also gets the
    // manager.
    s->build(elementFromPy(parent ? parent : py::none(), u), u, std::move(o));
    return true;  // only a plain sprite finishes itself
  });

  py::class_<SpriteMap, Sprite, std::shared_ptr<SpriteMap>> smap(m, "SpriteMap", py::dynamic_attr());
  smap.def(py::init<>())
      .def_property_readonly("cols", [](SpriteMap& s) { return s.cells.cols; })
      .def_property_readonly("rows", [](SpriteMap& s) { return s.cells.rows; })
      .def_property_readonly("col", [](SpriteMap& s) { return s.cells.col; })
      .def_property_readonly("row", [](SpriteMap& s) { return s.cells.row; })
      .def_property(
          "names", [](SpriteMap& s) { return s.cells.names; },
          [](SpriteMap& s, std::vector<std::string> n) { s.cells.names = std::move(n); })
      .def_property(
          "animations",
          [](SpriteMap& s) {
            // A fresh dictionary is built on each read, so editing it does not change the sprite;
            // it has to be assigned back. An entry looks like {"walk": {"frames_per_frame": 4,
            // "frames": [(0, 0), (1, 0)]}}, with each frame a column and a row.
            py::dict d;
            for (const auto& [name, a] : s.cells.animations) {
              py::list frames;
              for (auto [c, r] : a.frames) frames.append(py::make_tuple(c, r));
              py::dict rec;
              rec["frames_per_frame"] = a.frames_per_frame;
              rec["frames"] = frames;
              d[py::str(name)] = rec;
            }
            return d;
          },
          [](SpriteMap& s, py::object v) {
            try {
              // Parsing finishes before the assignment, so malformed input raises ValueError and
              // keeps the previous animations.
              s.cells.animations = parseCellAnimations(vantle::bindings::fromPy(v));
            } catch (const std::invalid_argument& e) {
              throw py::value_error(e.what());
            }
          })
      .def_property_readonly("current_animation", [](SpriteMap& s) { return s.cells.current_animation; })
      .def_property_readonly("frame_counter", [](SpriteMap& s) { return s.cells.frame_counter; })
      .def_property_readonly("anim_frame", [](SpriteMap& s) { return s.cells.anim_frame; })
      .def_property_readonly("single_width", [](SpriteMap& s) { return s.cells.singleWidth(); })
      .def_property_readonly("single_height", [](SpriteMap& s) { return s.cells.singleHeight(); })
      .def("setSprite",
           [](SpriteMap& s, py::args a) {
             try {
               // The string test comes first because a name and an index both arrive as a single
               // argument. Two arguments are column then row, and any other count falls through to
               // the TypeError below.
               if (a.size() == 1 && py::isinstance<py::str>(a[0])) return s.setSprite(a[0].cast<std::string>());
               if (a.size() == 1) return s.setSprite(a[0].cast<int64_t>());
               if (a.size() == 2) return s.setSprite(a[0].cast<int64_t>(), a[1].cast<int64_t>());
             } catch (const std::invalid_argument& e) {
               throw py::value_error(e.what());
             }
             throw py::type_error("setSprite takes a name, an index, or a column and a row");
           })
      .def("updateFrameDisplay", &SpriteMap::updateFrameDisplay)
      .def(
          "setAnimation",
          [](SpriteMap& s, py::object name) {
            try {
              // None is passed on as an empty optional and not as an empty name.
              s.setAnimation(textOrNone(name));
            } catch (const std::invalid_argument& e) {
              throw py::value_error(e.what());
            }
          },
          py::arg("animation_name"));
  installInit<SpriteMap>(smap, [](const std::shared_ptr<SpriteMap>& s, py::args args, py::kwargs kw) {
    // The fifth positional argument is cols here but width for a plain Sprite. Width, height,
    // scale and the tint options have no position for a sprite map, yet still work as keywords
    // because spriteOptions() reads them.
    moveArgs(args, kw,
             {"parent", "ui", "image", "id", "cols", "rows", "names", "row", "col", "start_on", "animations",
              "animation"});
    py::object parent = take(kw, "parent");
    UI* u = uiFromPy(take(kw, "ui"));
    SpriteMapOptions o;
    py::object v;
    if (given(v = take(kw, "cols"))) o.cols = v.cast<int64_t>();
    if (given(v = take(kw, "rows"))) o.rows = v.cast<int64_t>();
    if (given(v = take(kw, "names"))) o.names = v.cast<std::vector<std::string>>();
    if (given(v = take(kw, "row"))) o.row = v.cast<int64_t>();
    if (given(v = take(kw, "col"))) o.col = v.cast<int64_t>();
    o.start_on = textOrNone(take(kw, "start_on"));
    o.animation = textOrNone(take(kw, "animation"));
    // The try block spans build() as well as the parsing, so an invalid_argument raised while the
    // map is set up also reaches scripts as ValueError.
    try {
      if (given(v = take(kw, "animations"))) o.animations = parseCellAnimations(vantle::bindings::fromPy(v));
      o.sprite = spriteOptions(kw);
      o.sprite.base = elementOptions(kw);
      s->build(elementFromPy(parent ? parent : py::none(), u), u, std::move(o));
    } catch (const std::invalid_argument& e) {
      throw py::value_error(e.what());
    }
    return false;
  });

  py::class_<Frame, UIElement, std::shared_ptr<Frame>> frame(m, "Frame", py::dynamic_attr());
  // Frame has two functions called create, the static factory and the rebuild without arguments;
  // the cast selects the second. A script that calls it must call activate() afterwards to give
  // the new shader its vertices. Reading verts returns a new Python list, so changing that list
  // does not alter the frame.
  frame.def(py::init<>())
      .def_readonly("img", &Frame::img)
      .def_readonly("path", &Frame::path)
      .def_readwrite("startat", &Frame::startat)
      .def_readwrite("visible", &Frame::visible)
      .def_readonly("verts", &Frame::verts)
      .def_readonly("teximg", &Frame::teximg)
      .def("create", static_cast<void (Frame::*)()>(&Frame::create))
      .def("activate", &Frame::activate);
  installInit<Frame>(frame, [](const std::shared_ptr<Frame>& f, py::args args, py::kwargs kw) {
    // Left and top are named here only to give them a position; they are not read below and stay
    // in the keywords for elementOptions().
    moveArgs(args, kw,
             {"parent", "ui", "id", "left", "top", "img", "plugin_ui_folder_path", "width", "height", "startat"});
    py::object parent = take(kw, "parent");
    UI* u = uiFromPy(take(kw, "ui"));
    FrameOptions o;
    py::object v;
    // Without these keywords a frame is the "bwspeech" type at 256 by 48, the defaults of
    // FrameOptions.
    if (given(v = take(kw, "img"))) o.img = v.cast<std::string>();
    o.plugin_ui_folder_path = textOrNone(take(kw, "plugin_ui_folder_path"));
    if (given(v = take(kw, "width"))) o.width = v.cast<double>();
    if (given(v = take(kw, "height"))) o.height = v.cast<double>();
    if (given(v = take(kw, "startat"))) o.startat = v.cast<double>();
    o.base = elementOptions(kw);
    // An image that cannot be loaded surfaces here, as an exception from the Python constructor.
    f->build(elementFromPy(parent ? parent : py::none(), u), u, std::move(o));
    return false;
  });

  py::class_<StateRender, UIElement, std::shared_ptr<StateRender>> sr(m, "StateRender", py::dynamic_attr());
  sr.def(py::init<>())
      .def_readwrite("can_activate", &StateRender::can_activate)
      .def_readonly("framebuffer", &StateRender::framebuffer)
      .def_property_readonly("displacement_frames_count",
                             [](StateRender& s) { return numberToPy(s.displacement.frames_count); })
      .def_property_readonly("displacement_current", [](StateRender& s) { return s.displacement.current; })
      .def("createShader", &StateRender::createShader)
      .def("startDisplacement", &StateRender::startDisplacement, py::arg("name"), py::arg("time_in_seconds"))
      .def("endDisplacement", &StateRender::endDisplacement);
  installInit<StateRender>(sr, [](const std::shared_ptr<StateRender>& s, py::args args, py::kwargs kw) {
    // Width and height follow the id directly, as a state render takes no image argument.
    moveArgs(args, kw, {"parent", "ui", "id", "width", "height", "can_activate"});
    py::object parent = take(kw, "parent");
    UI* u = uiFromPy(take(kw, "ui"));
    StateRenderOptions o;
    py::object v;
    if (given(v = take(kw, "width"))) o.width = v.cast<double>();
    if (given(v = take(kw, "height"))) o.height = v.cast<double>();
    // Uses Python truth, so 1 or a non-empty list counts as true where a strict bool cast would
    // refuse it.
    if (given(v = take(kw, "can_activate"))) o.can_activate = py::bool_(v);
    o.base = elementOptions(kw);
    s->build(elementFromPy(parent ? parent : py::none(), u), u, std::move(o));
    return false;
  });
}

// After the UI manager and element classes (60).
const vantle::bindings::Registrar gfxRegistrar("ui-gfx", 62, &bindGfx);

}  // namespace

}  // namespace vantle::ui2d
