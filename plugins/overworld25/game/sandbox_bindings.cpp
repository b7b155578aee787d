// The sandbox's own script types (plain functions, callbacks) and the rules
// for engine classes that do not declare their own. A class that declares
// `is_scriptable` in its binding keeps its rules; every other bound class
// reaches scripts through a wrapper that refuses names starting with "_"
// and wraps what it hands out (see getPrivatised).
#include <pybind11/stl.h>

#include "engineassets/bindings/registry.h"
#include "plugins/overworld25/game/sandbox.h"

namespace py = pybind11;

namespace vantle::overworld25 {

namespace {

struct ClassRules {
  const char* module;  // "" the root module, else its submodule
  const char* name;
  bool value = false;  // a plain value type: reaches scripts as it is
  std::vector<const char*> private_attrs;
  std::optional<std::vector<const char*>> whitelist;
  bool read_callable_only = false;
};

// What scripts may use of the engine's objects, wherever they come from.
const std::vector<ClassRules>& classRules() {
  static const std::vector<ClassRules> rules = {
      // Values.
      {"", "Vector3", true},
      {"", "Matrix44", true},
      {"", "Quaternion", true},
      {"", "Colour", true},
      {"", "FontRect", true},
      // The helper object: its console lines and numeric helpers, not the
      // application object, the script runner, the launch arguments or the
      // way to end the process.
      {"", "Helper", false, {"vantle", "args_text", "loadArgs", "argsFromText", "execReturnLocals", "dd"}},
      // The application object: the save, setting and temporary variables
      // scripts are given, never its files and folders.
      {"",
       "VelApp",
       false,
       {},
       std::vector<const char*>{"getSaveVar", "setSaveVar", "deleteSaveVar", "save", "getGameSetting",
                                "setGameSetting", "getTempVar", "setTempVar", "deleteTempVar", "run_mode"}},
      {"", "EngineBase", false, {}, std::vector<const char*>{"screensize", "dpi_scale", "time_passed"}},
      {"", "AudioHandler", false, {}, std::vector<const char*>{}},
      {"", "ImageHandler", false, {}, std::vector<const char*>{}},
      {"", "Framebuffer", false, {}, std::vector<const char*>{}},
      {"", "Reporter", false, {}, std::vector<const char*>{}},
      {"", "Presence", false, {}, std::vector<const char*>{}},
      {"", "MatchmakerConnection", false, {}, std::vector<const char*>{}},
      {"", "Image", false, {"save"}},
      {"", "EditableImage", false, {"save"}},
      // The UI manager without its internals.
      {"",
       "UI",
       false,
       {"engine", "vantle", "parent", "has_focus", "can_background_draw", "state_render_buffers", "framegap",
        "currentframe", "gaptimer", "textboxes", "elements", "elements_by_id", "pending_sends", "queues",
        "countdowns", "imagescache", "font_lib", "PROJECT_SETTINGS", "menus", "p", "report",
        "plugin_project_folder_path", "playSoundPreset", "loadImage", "loadMenus", "loadMenu", "getMenu",
        "createStateRenderBuffer", "update", "input", "getElement", "sort", "addElement", "removeElement",
        "registerSends", "hookupSends", "addToQueue", "startQueue", "pauseQueue", "clearQueue", "nextInQueue",
        "pause", "callbackExec", "twoD", "createFinalShader", "setRenderScale", "draw"}},
      // The overworld: its sound and lighting operations only.
      {"overworld25",
       "Overworld",
       false,
       {},
       std::vector<const char*>{"playSoundPreset", "playSoundEffectVar", "setLightingPreset", "setFog", "setLight",
                                "setShade"},
       true},
  };
  return rules;
}

py::list namesList(const std::vector<const char*>& names) {
  py::list l;
  for (const char* n : names) l.append(n);
  return l;
}

void applyClassRules(py::module_& root) {
  for (const auto& r : classRules()) {
    py::object mod = *r.module ? py::getattr(root, r.module, py::none()) : py::object(root);
    if (mod.is_none()) continue;
    py::object cls = py::getattr(mod, r.name, py::none());
    if (cls.is_none()) continue;
    py::dict own = cls.attr("__dict__");
    if (own.contains("is_scriptable")) continue;  // the class's binding declared its own
    if (r.value) {
      cls.attr("is_scriptable") = false;
      continue;
    }
    cls.attr("is_scriptable") = true;
    cls.attr("sc_private_attrs") = r.private_attrs.empty() ? py::object(py::none()) : py::object(namesList(r.private_attrs));
    cls.attr("sc_attr_whitelist") = r.whitelist ? py::object(namesList(*r.whitelist)) : py::object(py::none());
    cls.attr("sc_read_callable_only") = r.read_callable_only;
    cls.attr("sc_allow_write") = false;
    cls.attr("sc_read_only_attrs") = py::none();
  }
}

void bindSandbox(py::module_& root) {
  py::module_ m = root.attr("overworld25");
  py::class_<ScriptFunction>(m, "ScriptFunction")
      .def("__call__", &ScriptFunction::call)
      .def("__repr__", &ScriptFunction::text)
      .def("__str__", &ScriptFunction::text);
  py::class_<ScriptCallback>(m, "ScriptCallback").def("__call__", &ScriptCallback::call);
  applyClassRules(root);
  installSandbox();
}

const bindings::Registrar sandboxRegistrar("sandbox", 95, &bindSandbox);

}  // namespace

}  // namespace vantle::overworld25
