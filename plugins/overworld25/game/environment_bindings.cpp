// Script bindings of the overworld's look: lighting presets and changes,
// fog, overlay and shading for scripts, reflection settings and buffer dumps.
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "plugins/overworld25/game/overworld.h"

namespace py = pybind11;

namespace vantle::overworld25 {
namespace {

// Gives Python the overworld's environment controls by adding methods and properties to the
// already registered Overworld class. Script values pass through two converters first: an iterable
// of numbers becomes a vector of doubles and a dictionary becomes a Map, and a value of the wrong
// kind raises a TypeError before the Overworld's method is called. Lighting state goes back the
// other way through bindings::toPy. The binding function is handed to a static Registrar, and it
// needs the overworld25 submodule and its Overworld class to be there when it runs.
std::vector<double> numbersFromPy(py::handle values, const char* what) {
  std::vector<double> out;
  try {
    for (auto v : values) out.push_back(v.cast<double>());
  } catch (const py::cast_error&) {
    // The cast error is turned into a TypeError that names the setter: setFog([1, "a"]) reports
    // "setFog takes a list of numbers". A value that cannot be iterated at all raises Python's own
    // error instead.
    throw py::type_error(std::string(what) + " takes a list of numbers");
  }
  return out;
}

// The return type is qualified because plain Map in this namespace is the game map class.
// changeLightTo gets its partial lighting through here, so a list or a number is turned down
// before any light changes.
vantle::Map lightingFromPy(py::handle d) {
  Value v = bindings::fromPy(d);
  if (!v.isMap()) throw py::type_error("a lighting is a dictionary");
  return v.asMap();
}

void bindEnvironment(py::module_& root) {
  py::module_ m = root.attr("overworld25");
  m.attr("LIGHT_BLEND_NONE") = LIGHT_BLEND_NONE;
  m.attr("LIGHT_BLEND_NORMAL") = LIGHT_BLEND_NORMAL;
  m.attr("LIGHT_BLEND_SCREEN") = LIGHT_BLEND_SCREEN;
  m.attr("LIGHT_BLEND_MULTIPLY") = LIGHT_BLEND_MULTIPLY;
  m.attr("DRAW_COLOUR") = DRAW_COLOUR;
  m.attr("DRAW_REFLECTION_MAP") = DRAW_REFLECTION_MAP;
  m.attr("DRAW_OUTLINE") = DRAW_OUTLINE;
  // The class object is borrowed from the module and extended, not registered again. The cast
  // checks nothing, so the template arguments have to match those the class was registered with.
  auto ow = py::reinterpret_borrow<py::class_<Overworld, CameraState, std::shared_ptr<Overworld>>>(m.attr("Overworld"));
  ow.def("setFog",
         [](Overworld& o, py::object values, double time) { o.setFog(numbersFromPy(values, "setFog"), time); },
         py::arg("values"), py::arg("time") = 1000.0)
      .def("setLight",
           [](Overworld& o, py::object values, double time) { o.setLight(numbersFromPy(values, "setLight"), time); },
           py::arg("values"), py::arg("time") = 1000.0)
      .def("setShade",
           [](Overworld& o, py::object values, double time) { o.setShade(numbersFromPy(values, "setShade"), time); },
           py::arg("values"), py::arg("time") = 1000.0)
      .def("setLightingPreset", &Overworld::setLightingPreset, py::arg("name"))
      .def("setCurrentLightingPreset", &Overworld::setCurrentLightingPreset, py::arg("index"))
      .def("changeLightTo",
           [](Overworld& o, py::object partial, double time) { o.changeLightTo(lightingFromPy(partial), time); },
           py::arg("partial"), py::arg("time") = 0.0)
      .def("currentLighting", [](const Overworld& o) { return bindings::toPy(Value(o.currentLighting())); })
      .def_property_readonly("lighting_presets",
                             [](const Overworld& o) { return bindings::toPy(Value(o.lighting_presets)); })
      .def_property_readonly("current_lighting_preset",
                             [](const Overworld& o) { return o.current_lighting_preset; })
      .def_property_readonly("custom_lighting", [](const Overworld& o) { return bindings::toPy(Value(o.custom_lighting)); })
      .def_property_readonly("lighting_transition_step", [](const Overworld& o) { return o.lighting_transition_step; })
      .def_property_readonly("reflection_planes_set", [](const Overworld& o) { return o.reflection_planes_set; })
      .def_readwrite("max_reflection_count", &Overworld::max_reflection_count)
      .def_readwrite("only_cheap_reflections", &Overworld::only_cheap_reflections)
      .def_readwrite("draw_maps_wireframe", &Overworld::draw_maps_wireframe)
      .def_readonly("debug_draw", &Overworld::debug_draw)
      .def("saveBufferToImage", &Overworld::saveBufferToImage, py::arg("name"), py::arg("number") = 0,
           py::arg("depth") = false, py::arg("suffix") = py::none())
      .def_static("lerpRange", &Overworld::lerpRange, py::arg("start"), py::arg("end"), py::arg("count"))
      // For Python plugins that draw into the overworld with shaders of
      // their own, lit and fogged like the rest.
      .def_static(
          "shaderCreateLightingUniforms",
          [](py::object others) {
            // The result is a new dictionary, so the caller's own uniforms are left as they were.
            py::dict out;
            if (!others.is_none())
              for (auto [k, v] : py::dict(others)) out[k] = v;
            UniformTable u;
            Overworld::shaderCreateLightingUniforms(u);
            // The lighting uniforms are written after the caller's, so on a shared name the
            // lighting entry wins. Each entry is a (length, type) tuple.
            for (const auto& [name, d] : u) out[py::str(name)] = py::make_tuple(d.length, d.type);
            return out;
          },
          py::arg("uniforms") = py::none())
      .def_static("shaderLightingFunctionAndUniforms", &Overworld::shaderLightingFunctionAndUniforms)
      .def("updateEnvironment", &Overworld::updateEnvironment)
      .def("loadSkybox", &Overworld::loadSkybox, py::arg("name"))
      .def("updateSkybox", &Overworld::updateSkybox)
      .def_property_readonly("skyboxes",
                             [](const Overworld& o) {
                               // Scripts get the names only, in a list built anew on each read;
                               // changing that list does not change the skyboxes.
                               py::list l;
                               for (const auto& [name, faces] : o.skyboxes) l.append(name);
                               return l;
                             })
      .def_property_readonly("current_skybox", [](const Overworld& o) { return o.current_skybox; })
      .def("computeReflectionPlanes", &Overworld::computeReflectionPlanes)
      .def("updateReflectionPlanes", &Overworld::updateReflectionPlanes)
      .def("drawReflectionRenders", &Overworld::drawReflectionRenders)
      .def("drawMirror", &Overworld::drawMirror, py::arg("plane"))
      .def("reflectionDraw", &Overworld::reflectionDraw, py::arg("plane"))
      .def("mergeBuffersIntoComposite", &Overworld::mergeBuffersIntoComposite, py::arg("plane") = py::none());
}

// Constructed during static initialisation. bindEnvironment is local to this file, so the pointer
// passed here is how it gets called.
bindings::Registrar environmentRegistrar("overworld25 environment", 71, &bindEnvironment);

}  // namespace
}  // namespace vantle::overworld25
