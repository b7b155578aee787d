// Script surface of the decorative elements: vantle.Titan, UIParticle and
// UIParticleSystem (the engine's 3D ParticleSystem has the plain name), and
// the key-frame helpers transform and mix.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/py_state.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/sdl/backend_image.h"
#include "plugins/ui2d/components/panels.h"
#include "plugins/ui2d/components/ui_bindings.h"

namespace vantle::ui2d {
namespace {

namespace py = pybind11;
using bindings::elementFromPy;
using bindings::elementOptions;
using bindings::installInit;
using bindings::moveArgs;
using bindings::take;

using vantle::ui2d::bindings::given;

// None becomes an empty optional, which the particle setters read as "leave this value alone".
// Anything that is not a number raises a cast error in the script.
std::optional<double> optNumber(py::handle h) {
  if (h.is_none()) return std::nullopt;
  return h.cast<double>();
}

// UIElement must be registered before this runs, because pybind11 refuses a class whose base it
// does not know yet.
void bindPanels(py::module_& m) {
  // The defaults repeat those of the C++ declaration and give the rest pose. Scripts see a
  // transform as a plain list, and mix accepts only sequences of exactly six numbers.
  m.def("transform", &transform, py::arg("x") = 0, py::arg("y") = 0, py::arg("w") = 1, py::arg("h") = 1,
        py::arg("rot") = 0, py::arg("visible") = 1);
  m.def("mix", &mix, py::arg("trans1"), py::arg("trans2"), py::arg("mixamt"));

  py::class_<Titan, UIElement, std::shared_ptr<Titan>> titan(m, "Titan", py::dynamic_attr());
  // Writing scale_w or scale_h only stores the number; the picture changes at the next setScale
  // call, while setWidth and setHeight do both. colour hands out a new list, so editing it has no
  // effect on the element and setColour is needed.
  titan.def(py::init<>())
      .def_readonly("titan_id", &Titan::titan_id)
      .def_readonly("start_scale", &Titan::start_scale)
      .def_readonly("variant", &Titan::variant)
      .def_readonly("gender", &Titan::gender)
      .def_readonly("side", &Titan::side)
      .def_readwrite("scale_w", &Titan::scale_w)
      .def_readwrite("scale_h", &Titan::scale_h)
      .def_readonly("texture", &Titan::texture)
      .def_property_readonly("colour", [](Titan& t) { return std::vector<double>(t.colour.begin(), t.colour.end()); })
      .def_property_readonly("current_anim_key", [](Titan& t) { return t.anim.current_anim_key; })
      .def_property_readonly("next_anim_key", [](Titan& t) { return t.anim.next_anim_key; })
      .def_property_readonly("current_anim_frame", [](Titan& t) { return t.anim.current_anim_frame; })
      .def_property_readonly("max_anim_frames", [](Titan& t) { return t.anim.max_anim_frames; })
      .def_property("speed", [](Titan& t) { return t.anim.speed; }, [](Titan& t, double s) { t.anim.speed = s; })
      .def("setScale", &Titan::setScale)
      .def("setAlpha", &Titan::setAlpha)
      .def("setColour", &Titan::setColour, py::arg("colour"))
      .def("getTweenable", &Titan::getTweenable, py::arg("tw_name"))
      .def("setHeight", &Titan::setHeight, py::arg("value"))
      .def("setWidth", &Titan::setWidth, py::arg("value"))
      .def("setLeft", &Titan::setLeft, py::arg("value"))
      .def("setTop", &Titan::setTop, py::arg("value"))
      .def("setBottom", &Titan::setBottom, py::arg("value"))
      .def("setColourOpacity", &Titan::setColourOpacity, py::arg("value"))
      .def("pause", &Titan::pause)
      .def("resume", &Titan::resume)
      .def("speedAdjustedMaxFrames", [](Titan& t) { return t.anim.speedAdjustedMaxFrames(); });
  installInit<Titan>(titan, [](const std::shared_ptr<Titan>& t, py::args args, py::kwargs kw) {
    // The order of these names is the positional signature scripts use, so a new option belongs at
    // the end. id stays among the keywords and is read by elementOptions.
    moveArgs(args, kw, {"parent", "ui", "titan_id", "scale", "variant", "gender", "side", "id"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    // Without an interface no picture path can be formed, and the element is built without a
    // picture.
    UI* u = given(ui) ? ui.cast<UI*>() : nullptr;
    TitanOptions o;
    py::object v;
    // An option left out keeps its default from TitanOptions. Text options go through str, so a
    // titan_id of 7 selects 7.png.
    if (given(v = take(kw, "titan_id"))) o.titan_id = py::str(v);
    if (given(v = take(kw, "scale"))) o.scale = v.cast<double>();
    if (given(v = take(kw, "variant"))) o.variant = py::str(v);
    if (given(v = take(kw, "gender"))) o.gender = py::str(v);
    if (given(v = take(kw, "side"))) o.side = py::str(v);
    // Comes after the options above have been taken out, so that only the general element options
    // are left for it.
    o.base = elementOptions(kw);
    // A parent left out is a null handle, not None, and is turned into None before the lookup.
    t->build(elementFromPy(parent ? parent : py::none(), u), u, std::move(o));
    return false;
  });

  // There is no constructor: scripts get particles from a system's particles list. Fields written
  // directly take effect at the next draw but bypass the setters' conversions: rotation is in
  // radians here while setRotation takes degrees, and alpha is not capped at 1.
  py::class_<Particle, std::shared_ptr<Particle>>(m, "UIParticle", py::dynamic_attr())
      .def_readonly("id", &Particle::id)
      .def_readwrite("x", &Particle::x)
      .def_readwrite("y", &Particle::y)
      .def_readwrite("depth", &Particle::depth)
      .def_readwrite("scale_width", &Particle::scale_width)
      .def_readwrite("scale_height", &Particle::scale_height)
      .def_readwrite("rotation", &Particle::rotation)
      .def_readwrite("alpha", &Particle::alpha)
      .def_readwrite("visible", &Particle::visible)
      .def_readonly("normaled_col", &Particle::normaled_col)
      .def_readonly("normaled_row", &Particle::normaled_row)
      .def(
          "setImage",
          [](Particle& p, int64_t a, py::object b) {
            // One argument is a cell number, two are column and row: on a sheet with 4 columns,
            // setImage(5) and setImage(1, 1) choose the same cell.
            if (b.is_none()) p.setImage(a);
            else p.setImage(a, b.cast<int64_t>());
          },
          py::arg("col_or_cell") = 0, py::arg("row") = py::none())
      .def("setPos", [](Particle& p, py::object x, py::object y, py::object z) { p.setPos(optNumber(x), optNumber(y), optNumber(z)); },
           py::arg("x") = py::none(), py::arg("y") = py::none(), py::arg("z") = py::none())
      .def("move", &Particle::move, py::arg("x") = 0, py::arg("y") = 0, py::arg("z") = 0)
      .def("setRotation", &Particle::setRotation, py::arg("r") = 0)
      .def("rotate", &Particle::rotate, py::arg("r") = 0)
      .def("setScales", [](Particle& p, py::object w, py::object h) { p.setScales(optNumber(w), optNumber(h)); },
           py::arg("scale_width") = py::none(), py::arg("scale_height") = py::none())
      .def("setScale", &Particle::setScale, py::arg("both"))
      .def("resize", [](Particle& p, double w, py::object h) { p.resize(w, optNumber(h)); }, py::arg("w"),
           py::arg("h") = py::none())
      .def("setAlpha", &Particle::setAlpha, py::arg("a"))
      .def("hide", &Particle::hide)
      .def("show", &Particle::show);

  // Dynamic attributes are required here: adoptFields stores the description's entries on the
  // script object and gives up if it has no __dict__.
  py::class_<ParticleSystem, UIElement, std::shared_ptr<ParticleSystem>> ps(m, "UIParticleSystem", py::dynamic_attr());
  // Each name bound here is closed to description entries, since adoptFields skips names the class
  // has. duration can be changed while the effect runs and moves its end, whereas maxframes keeps
  // the value from the description. particles is a new list on each read: its particles are the
  // real ones, but adding to the list does not add to the system.
  ps.def(py::init<>())
      .def_readonly("ready", &ParticleSystem::ready)
      .def_readwrite("scale", &ParticleSystem::scale)
      .def_readwrite("frame", &ParticleSystem::frame)
      .def_readonly("rows", &ParticleSystem::rows)
      .def_readonly("cols", &ParticleSystem::cols)
      .def_readonly("particlecount", &ParticleSystem::particlecount)
      .def_readwrite("duration", &ParticleSystem::duration)
      .def_readonly("maxframes", &ParticleSystem::maxframes)
      .def_readonly("system", &ParticleSystem::system)
      .def_readonly("image", &ParticleSystem::image)
      .def_readonly("texture", &ParticleSystem::texture)
      .def_readonly("particles", &ParticleSystem::particles)
      .def_property_readonly("fields",
                             [](ParticleSystem& p) -> py::object {
                               // The field is an untyped pointer, so this cast must name the type
                               // that loadSystem stored. It is null, and None for the script, when
                               // the description failed before returning a usable dict.
                               auto f = std::static_pointer_cast<vantle::bindings::PyRef>(p.fields);
                               return f ? f->obj : py::none();
                             })
      .def("setScale", &ParticleSystem::setScale)
      .def("setAlpha", &ParticleSystem::setAlpha)
      .def("speedAdjustedMaxFrames", &ParticleSystem::speedAdjustedMaxFrames);
  installInit<ParticleSystem>(ps, [](const std::shared_ptr<ParticleSystem>& p, py::args args, py::kwargs kw) {
    // Again the positional order for scripts. right and bottom hold their places in it so that the
    // arguments after them land on the right names.
    moveArgs(args, kw, {"parent", "ui", "system", "plugin_ui_folder_path", "args", "scale", "id", "left", "top",
                        "right", "bottom", "zindex", "hidden", "opacity", "onclick", "onhover", "oncancel", "oncreate",
                        "oncomplete", "queue"});
    py::object parent = take(kw, "parent"), ui = take(kw, "ui");
    UI* u = given(ui) ? ui.cast<UI*>() : nullptr;
    // Callbacks passed as None (a positional call leaving one out) are none.
    for (const char* cb : {"onclick", "onhover", "oncancel", "oncreate"})
      if (kw.contains(cb) && py::object(kw[cb]).is_none()) take(kw, cb);
    ParticleSystemOptions o;
    py::object v;
    if (given(v = take(kw, "system"))) o.system = py::str(v);
    if (given(v = take(kw, "plugin_ui_folder_path"))) o.plugin_ui_folder_path = py::str(v);
    // Any iterable will do. The values are converted here and turned back into one Python list
    // when loadSystem calls particlesystem(args).
    if (given(v = take(kw, "args")))
      for (auto a : v) o.args.push_back(vantle::bindings::asyncFromPy(a));
    if (given(v = take(kw, "scale"))) o.scale = v.cast<double>();
    if (given(v = take(kw, "oncomplete"))) o.oncomplete = bindings::callbackFromPy(v);
    if (given(v = take(kw, "queue"))) o.queue = py::str(v);
    take(kw, "right");  // accepted, not used
    take(kw, "bottom");
    // Whatever has not been taken by now, such as id, left, top and the remaining callbacks, goes
    // to the general element options.
    o.base = elementOptions(kw);
    // The description script runs inside this call, before the constructor returns to the caller.
    // Its errors are logged and do not surface as exceptions there.
    p->build(elementFromPy(parent ? parent : py::none(), u), u, std::move(o));
    return false;
  });
}

// A static object hands bindPanels to the registry when the program or library loads; nothing else
// here calls it.
const vantle::bindings::Registrar panelsRegistrar("ui-panels", 67, &bindPanels);

}  // namespace
}  // namespace vantle::ui2d
