// The UI manager's script side: callback code and menu scripts run in the
// embedded interpreter through the `vantle` module.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/py_state.h"
#include "engineassets/data/helper.h"
#include "plugins/ui2d/components/ui.h"

namespace py = pybind11;

namespace vantle::ui2d {

namespace {

// Shares ownership with Python when a shared_ptr already manages the UI. Otherwise the lock gives
// null instead of throwing, and Python gets a non-owning reference that must not be used after the
// UI is gone.
py::object uiObject(UI& ui) {
  if (auto sp = ui.weak_from_this().lock()) return py::cast(sp);
  return py::cast(&ui, py::return_value_policy::reference);
}

py::object elementObject(UIElement& e) {
  if (auto sp = e.weak_from_this().lock()) return py::cast(sp);
  return py::cast(&e, py::return_value_policy::reference);
}

// Compiled callback functions by script text; never freed, so nothing is
// released after the interpreter has gone.
std::unordered_map<std::string, py::object>& callbackCache() {
  static auto* cache = new std::unordered_map<std::string, py::object>();
  return *cache;
}

// Makes indentation visible in error reports, where mixed tabs and spaces would look alike: a tab
// followed by "x = 1" comes out as ">x•=•1".
std::string shownLine(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == ' ') out += "\xE2\x80\xA2";  // •
    else if (c == '\t') out += '>';
    else out += c;
  }
  return out;
}

struct PyFailure {
  std::string type, value, trace;
};

// Formatting can itself raise, for example from an exception's own __str__. The value then falls
// back to what(), and fields filled before that point are kept.
PyFailure describeFailure(py::error_already_set& err) {
  PyFailure f;
  try {
    f.type = py::str(err.type().attr("__name__"));
    f.value = py::str(err.value());
    py::object tb = py::module_::import("traceback");
    py::list lines = tb.attr("format_exception")(err.type(), err.value(), err.trace());
    std::string all;
    for (auto l : lines) all += py::str(l).cast<std::string>();
    f.trace = all;
  } catch (...) {
    f.value = err.what();
  }
  return f;
}

}  // namespace

// Lower-cased class name of engine.state, so a state of class TitleState gives "titlestate".
// Without an engine, or if the lookup raises, the result is "nonetype", the same name a state of
// None gives.
std::string UI::stateVariableName() const {
  std::string name = "nonetype";
  try {
    if (engine) {
      py::object st = py::cast(engine, py::return_value_policy::reference).attr("state");
      name = py::str(py::type::of(st).attr("__name__"));
    }
  } catch (...) {
  }
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return name;
}

std::string UIElement::callbackScript(const std::string& code, const CallbackArgs& kwargs) const {
  std::string params = "self, ui";
  for (const auto& [k, v] : kwargs) params += ", " + k;
  std::string state = ui ? ui->stateVariableName() : "nonetype";
  return "from vantle import *\n"
         "def cb(" + params + "):\n"
         "\t" + state + " = ui.engine.state\n"
         "\telements_by_id = ui.elements_by_id\n" +
         processCallbackCode(code) +
         "\tpass\n"
         "RUN_CALLBACK = cb\n";
}

// Compiles each distinct script text once and then reuses its function. Python errors and standard
// exceptions are logged, and the caller gets an empty value. No interpreter lock is taken here, so
// the caller must hold it.
async::AsyncValue UI::callbackExec(UIElement& element, const std::string& code, const CallbackArgs& kwargs) {
  // Declared outside the try so that the handler can still print the arguments.
  py::dict kw;
  try {
    for (const auto& [k, v] : kwargs) kw[py::str(k)] = bindings::asyncToPy(v);
    auto& cache = callbackCache();
    auto it = cache.find(code);
    if (it == cache.end()) {
      py::object compiled = py::module_::import("builtins").attr("compile")(code, "<string>", "exec");
      py::dict ns;
      ns["__builtins__"] = py::module_::import("builtins");
      py::module_::import("builtins").attr("exec")(compiled, ns);
      // Reached only once the script has compiled and defined RUN_CALLBACK, so a broken script is
      // tried and reported again on each call. The function keeps its namespace alive, so its
      // globals persist between calls.
      it = cache.emplace(code, ns["RUN_CALLBACK"]).first;
    }
    py::object result = it->second(elementObject(element), uiObject(*this), **kw);
    return bindings::asyncFromPy(result);
  } catch (py::error_already_set& err) {
    PyFailure f = describeFailure(err);
    // The stack trace, then the report in error lines.
    G().log(f.trace);
    G().error("Callback error from", element.id);
    G().error(f.type, f.value, f.trace);
    std::string kwtext;
    try {
      kwtext = py::repr(kw);
    } catch (...) {
    }
    G().error("Kwargs:", kwtext);
    std::istringstream lines(code);
    std::string line;
    // Counts from 1 to match the line numbers that tracebacks give for "<string>".
    for (int n = 1; std::getline(lines, line); ++n) G().error(std::to_string(n) + ":" + shownLine(line));
    G().error(colour::ENDC);
  } catch (const std::exception& e) {
    G().error("Callback error from", element.id);
    G().error(e.what());
    G().error(colour::ENDC);
  }
  return {};
}

bool UI::loadMenu(const std::string& name) {
  namespace fs = std::filesystem;
  std::string path = plugin_project_folder_path({"menus", name + ".py"});
  // With an error code, a filesystem error counts as a missing file instead of throwing.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    G().error("Menu script not found:", path);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    ns["__name__"] = "ui2d_menu_" + name;
    ns["__file__"] = path;
    // Comes before the assignments below, so ui, engine and app win over equal names exported by
    // the module.
    py::exec("from vantle import *", ns);
    ns["ui"] = uiObject(*this);
    ns["engine"] = engine ? py::cast(engine, py::return_value_policy::reference) : py::none();
    ns["app"] = vantle ? py::cast(vantle, py::return_value_policy::reference) : py::none();
    py::object compiled = py::module_::import("builtins").attr("compile")(ss.str(), path, "exec");
    py::module_::import("builtins").attr("exec")(compiled, ns);
    if (ns.contains("create") && PyCallable_Check(py::object(ns["create"]).ptr())) ns["create"](uiObject(*this));
    // Stored only after the script body and any create() have returned, so a script that raises
    // leaves an earlier menu of this name in place.
    menus[name] = std::make_shared<bindings::PyRef>(ns);
    hookupSends();
    return true;
  } catch (py::error_already_set& err) {
    PyFailure f = describeFailure(err);
    G().error("Menu script " + path + " failed:", f.type + ":", f.value);
    G().log(f.trace);
  } catch (const std::exception& e) {
    G().error("Menu script " + path + " failed:", e.what());
  }
  return false;
}

// A menu that fails to load is logged by loadMenu and does not stop the ones after it.
void UI::loadMenus(const std::vector<std::string>& names) {
  for (const auto& n : names) loadMenu(n);
}

// The pointer is type-erased: it holds the bindings::PyRef around the script's namespace that
// loadMenu stored, and is null for a name that has not loaded.
std::shared_ptr<void> UI::getMenu(const std::string& name) const {
  auto it = menus.find(name);
  return it == menus.end() ? nullptr : it->second;
}

}  // namespace vantle::ui2d
