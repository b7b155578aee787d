// The application object and the undo history, for scripts and Python plugins.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/script/undo.h"
#include "engineassets/data/velapp.h"
#include "engineassets/data/velson.h"

namespace py = pybind11;

namespace vantle::bindings {
namespace {

// Each positional argument goes through Python's str(), so scripts may pass numbers or path
// objects as well as text: ("saves", 3) gives {"saves", "3"}. A call without arguments gives an
// empty vector, which getLocalDataFolder tests for and the other folder bindings pass on.
std::vector<std::string> partsOf(const py::args& args) {
  std::vector<std::string> parts;
  for (auto a : args) parts.push_back(py::str(a).cast<std::string>());
  return parts;
}

// None means no options. Otherwise the object is walked with Python iteration, so a list, tuple or
// set works, one option per element; a bare string would be walked character by character. The
// object is only read, which matters because the bindings below share one default list between
// calls.
std::vector<std::string> optionsOf(py::handle options) {
  std::vector<std::string> out;
  if (options.is_none()) return out;
  for (auto o : options) out.push_back(py::str(o).cast<std::string>());
  return out;
}

// The storable-kinds check on the script object itself, so the message names
// the script's own type (a class instance, a function, ...).
void checkPyType(py::handle v) {
  // The handle is borrowed: the caller's object keeps the value alive during the check, and
  // nothing here changes a reference count by hand.
  PyObject* p = v.ptr();
  // These checks accept subclasses too. None is not among them, nor among the containers below, so
  // it ends at the type error and its message says NoneType.
  if (PyBool_Check(p) || PyLong_Check(p) || PyFloat_Check(p) || PyUnicode_Check(p) ||
      PyBytes_Check(p))
    return;
  // Containers pass when their contents pass. The recursion reports the innermost offender: for
  // [1, [f]] with f a function, the message ends in "function", not "list". An empty container
  // passes at once.
  if (PyList_Check(p) || PyTuple_Check(p) || PyAnySet_Check(p)) {
    for (auto item : v) checkPyType(item);
    return;
  }
  // Dict keys are not looked at here; only the values are checked. The borrow is a plain
  // re-labelling without conversion, which is valid because PyDict_Check has just succeeded.
  if (PyDict_Check(p)) {
    for (auto item : py::reinterpret_borrow<py::dict>(v)) checkPyType(item.second);
    return;
  }
  // pybind11 turns py::type_error into a Python TypeError by itself, so this needs no entry in the
  // translator that bindApp registers.
  throw py::type_error(std::string("Only basic variable types can be saved - tried to store ") +
                       Py_TYPE(p)->tp_name);
}

// Only None stands for "no id given". Values that Python treats as false, such as 0 or an empty
// text, are still converted and passed on as real ids.
std::optional<Value> saveId(py::handle id) {
  if (id.is_none()) return std::nullopt;
  return fromPy(id);
}

// Both branches are wrapped in py::object because the conditional needs one common type. An empty
// but present string stays an empty str; only a missing one becomes None.
py::object pyOrNone(const std::optional<std::string>& s) {
  return s ? py::object(py::str(*s)) : py::object(py::none());
}

void bindApp(py::module_& m) {
  // VelSON's own errors are translated where its script functions are bound.
  py::register_exception_translator([](std::exception_ptr p) {
    // The exception arrives as an opaque pointer, and rethrowing it is how its type is recovered.
    // A type not caught here leaves the lambda, and pybind11 then offers it to the next
    // translator, so add handlers only for types that belong to this module.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const SaveTypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const SaveWriteError& e) {
      // Write failures become OSError, so a script can catch them with the same except clause it
      // uses for ordinary file errors, apart from the TypeError given for values that can't be
      // stored.
      PyErr_SetString(PyExc_OSError, e.what());
    }
  });

  // The flag is read with load() and written by assignment inside lambdas, so scripts see a plain
  // int instead of the member's own type. No constructor is bound, so scripts can't create an
  // engine through this class.
  py::class_<EngineBase, std::shared_ptr<EngineBase>>(m, "EngineBase")
      .def_property(
          "going", [](EngineBase& e) { return e.going.load(); },
          [](EngineBase& e, int v) { e.going = v; });

  // No constructor is bound, so a script can work with a VelApp it is given but can't make one.
  // The shared_ptr holder lets Python and C++ share ownership of the object.
  py::class_<VelApp, std::shared_ptr<VelApp>> app(m, "VelApp");
  // The reference policy hands out the address returned by G() without ownership, so Python does
  // not delete the object when the wrapper is collected.
  app.def_property_readonly("g", [](VelApp&) { return &G(); }, py::return_value_policy::reference)
      .def_readonly("run_mode", &VelApp::run_mode)
      .def_property_readonly("project",
                             [](VelApp& a) -> py::object {
                               // A missing project reads as False, whereas the other optional
                               // texts of this class read as None through pyOrNone. Scripts that
                               // compare with "is None" would miss it.
                               return a.project ? py::object(py::str(*a.project)) : py::object(py::bool_(false));
                             })
      .def_readonly("engine", &VelApp::engine)
      .def_property_readonly("game",
                             [](VelApp& a) -> py::object {
                               if (!a.game) return py::none();
                               return py::cast(a.game, py::return_value_policy::reference);
                             })
      .def_property_readonly("windowing_system", [](VelApp& a) { return pyOrNone(a.windowing_system); })
      .def_readonly("platform", &VelApp::platform)
      .def_readonly("platform_version", &VelApp::platform_version)
      .def_readonly("platform_temp", &VelApp::platform_temp)
      .def_readonly("home_folder_path", &VelApp::home_folder_path)
      .def_readonly("bundled", &VelApp::bundled)
      .def_readonly("bundle_internals_dir", &VelApp::bundle_internals_dir)
      .def_readonly("engine_dir", &VelApp::engine_dir)
      .def_property_readonly("bundle_version", [](VelApp& a) { return pyOrNone(a.bundle_version); })
      .def_readonly("run_dir", &VelApp::run_dir)
      .def_property_readonly("project_data",
                             [](VelApp& a) -> py::object {
                               // The map is copied into a Value and then converted, so each read
                               // builds a new Python object and edits to it do not reach the app.
                               return a.project_data ? toPy(Value(*a.project_data)) : py::object(py::none());
                             })
      .def_property_readonly("plugin_data", [](VelApp& a) { return toPy(Value(a.plugin_data)); })
      .def_property_readonly("args",
                             [](VelApp& a) {
                               py::dict d;
                               for (const auto& [k, v] : a.args.keyed) {
                                 // An entry held as a bool is given to scripts as True without
                                 // looking at its stored value; the other alternative is text. A
                                 // script can therefore test a flag with "in" or with its truth
                                 // value.
                                 if (std::holds_alternative<bool>(v)) d[py::str(k)] = py::bool_(true);
                                 else d[py::str(k)] = py::str(std::get<std::string>(v));
                               }
                               return d;
                             })
      .def_readonly("logging_to_file", &VelApp::logging_to_file)
      .def_readonly("log_file", &VelApp::log_file)
      .def_readwrite("has_faulthandler", &VelApp::has_faulthandler)
      .def_readonly("user_id", &VelApp::user_id)
      .def_readonly("user_name", &VelApp::user_name)
      .def_property_readonly("last_load_or_save_at",
                             [](VelApp& a) -> py::object {
                               // None says that no time is recorded, which keeps it apart from a
                               // recorded time of 0.0.
                               return a.last_load_or_save_at ? py::object(py::float_(*a.last_load_or_save_at))
                                                             : py::object(py::none());
                             })
      // Copies: change them through the setters so the type check applies.
      .def_property_readonly("GAME_SETTINGS", [](VelApp& a) { return toPy(Value(a.GAME_SETTINGS)); })
      .def_property_readonly("SAVE_VARS", [](VelApp& a) { return toPy(Value(a.SAVE_VARS)); })
      .def_property_readonly("TEMP_VARS", [](VelApp& a) { return toPy(Value(a.TEMP_VARS)); })
      .def("engine_folder_path", [](VelApp& a, py::args parts) { return a.engine_folder_path(partsOf(parts)); })
      .def("bundle_internals_folder_path",
           [](VelApp& a, py::args parts) { return a.bundle_internals_folder_path(partsOf(parts)); })
      .def("project_folder_path", [](VelApp& a, py::args parts) { return a.project_folder_path(partsOf(parts)); })
      .def("user_folder_path", [](VelApp& a, py::args parts) { return a.user_folder_path(partsOf(parts)); })
      .def("plugin_folder_path",
           [](VelApp& a, py::args parts) { return pyOrNone(a.plugin_folder_path(partsOf(parts))); })
      .def("getLocalDataFolder",
           [](VelApp& a, py::args parts) {
             // The choice between the two overloads depends on whether parts were given: no
             // arguments calls the one without a parameter, while ("logs",) calls the one that
             // takes the parts.
             auto p = partsOf(parts);
             return pyOrNone(p.empty() ? a.getLocalDataFolder() : a.getLocalDataFolder(p));
           })
      .def("readDataFile",
           [](VelApp& a, const std::string& path, py::object options) {
             return toPy(Value(a.readDataFile(path, optionsOf(options))));
           },
           py::arg("path"), py::arg("options") = py::list())
      .def("readDataFileMeta",
           [](VelApp& a, const std::string& path, py::object options) {
             return toPy(Value(a.readDataFileMeta(path, optionsOf(options))));
           },
           py::arg("path"), py::arg("options") = py::list())
      .def("readDataString",
           [](VelApp& a, const std::string& text, py::object options) {
             return toPy(Value(a.readDataString(text, optionsOf(options))));
           },
           py::arg("text"), py::arg("options") = py::list())
      .def("writeDataFile",
           [](VelApp& a, py::object data, py::object path, py::object options) -> py::object {
             // Catches swapped arguments before anything is converted or written:
             // writeDataFile("save.txt", {"a": 1}) has text as data and a dict as path, so it
             // raises TypeError. Text as data with a text path, or with no path, passes this test.
             if (py::isinstance<py::str>(data) && !path.is_none() && !py::isinstance<py::str>(path))
               throw py::type_error("Arguments for writeDataFile are the wrong way around!");
             Value v = fromPy(data);
             // Without a path the written text is returned and no file is involved, so this route
             // is open to other values than maps. The file route below needs a map, and its path
             // must cast to a string.
             if (path.is_none()) return py::str(velSON(optionsOf(options)).writeDataString(v));
             if (!v.isMap()) velSON(optionsOf(options)).writeDataString(v);  // raises the writer's error
             a.writeDataFile(v.asMap(), path.cast<std::string>(), optionsOf(options));
             return py::none();
           },
           py::arg("data"), py::arg("path") = py::none(), py::arg("options") = py::list())
      .def("loadPluginList", [](VelApp& a) { return toPy(Value(a.loadPluginList())); })
      .def("getPluginData", [](VelApp& a, const std::string& p) { return toPy(Value(a.getPluginData(p))); })
      .def("gameSettingsPath", &VelApp::gameSettingsPath)
      .def("loadGameSettings", &VelApp::loadGameSettings)
      .def("saveGameSettings", &VelApp::saveGameSettings)
      .def("getGameSetting",
           [](VelApp& a, py::object key, py::object fallback) -> py::object {
             // The fallback is returned as the very object the script passed, without conversion,
             // and only when the key is absent. A stored 0 with a default of 5 still gives 0.
             const Value* v = a.GAME_SETTINGS.find(keyFromPy(key));
             return v ? toPy(*v) : fallback;
           },
           py::arg("key"), py::arg("default") = py::none())
      .def("setGameSetting",
           [](VelApp& a, py::object key, py::object value, bool and_save) {
             // The check must come before the conversion and the store: it names the script's own
             // type in the error, and a rejected value leaves the settings as they were. The key
             // is not checked here; keyFromPy handles it.
             checkPyType(value);
             a.setGameSetting(keyFromPy(key), fromPy(value), and_save);
           },
           py::arg("key"), py::arg("value"), py::arg("and_save") = false)
      .def("deleteGameSetting", [](VelApp& a, py::object key) { a.deleteGameSetting(keyFromPy(key)); })
      .def("gameSavePath", [](VelApp& a, py::object id) { return a.gameSavePath(saveId(id)); },
           py::arg("save_id") = py::none())
      .def("loadGame", [](VelApp& a, py::object id) { a.loadGame(saveId(id)); }, py::arg("save_id") = py::none())
      .def("saveGame", [](VelApp& a, py::object id) { a.saveGame(saveId(id)); }, py::arg("save_id") = py::none())
      .def("getSaveVar",
           [](VelApp& a, py::object key, py::object fallback) -> py::object {
             // A pointer is used so that "absent" differs from any stored value; a stored False is
             // returned as False and not replaced by the fallback.
             const Value* v = a.SAVE_VARS.find(keyFromPy(key));
             return v ? toPy(*v) : fallback;
           },
           py::arg("key"), py::arg("default") = py::none())
      .def("setSaveVar",
           [](VelApp& a, py::object key, py::object value, bool and_save) {
             // Same order as for game settings. setTempVar below has no such check and relies on
             // fromPy alone. The value defaults to True, so setSaveVar("met_guard") simply marks
             // the key.
             checkPyType(value);
             a.setSaveVar(keyFromPy(key), fromPy(value), and_save);
           },
           py::arg("key"), py::arg("value") = true, py::arg("and_save") = false)
      .def("deleteSaveVar", [](VelApp& a, py::object key) { a.deleteSaveVar(keyFromPy(key)); })
      .def("getTempVar",
           [](VelApp& a, py::object key, py::object fallback) -> py::object {
             // Follows the same rule as the other two getters: the default applies to a missing
             // key, not to a stored value that is false or empty.
             const Value* v = a.TEMP_VARS.find(keyFromPy(key));
             return v ? toPy(*v) : fallback;
           },
           py::arg("key"), py::arg("default") = py::none())
      .def("setTempVar",
           [](VelApp& a, py::object key, py::object value) { a.setTempVar(keyFromPy(key), fromPy(value)); },
           py::arg("key"), py::arg("value") = true)
      .def("deleteTempVar", [](VelApp& a, py::object key) { a.deleteTempVar(keyFromPy(key)); })
      .def("load", [](VelApp& a, py::object id) { a.load(saveId(id)); }, py::arg("save_id") = py::none())
      .def("save", [](VelApp& a, py::object id) { a.save(saveId(id)); }, py::arg("save_id") = py::none())
      .def("start",
           [](VelApp& a, const std::string& windowtype, py::object size) {
             // The size used when window_size is None. Otherwise items 0 and 1 are taken as width
             // and height, so (640, 480) gives w = 640 and h = 480; further items are ignored, and
             // a missing or non-integer one raises an error.
             int w = 256, h = 384;
             if (!size.is_none()) {
               w = size[py::int_(0)].cast<int>();
               h = size[py::int_(1)].cast<int>();
             }
             return a.start(windowtype, w, h);
           },
           py::arg("windowtype"), py::arg("window_size") = py::none())
      .def_property_readonly("save_problem",
                             [](const VelApp& a) { return a.save_problem.empty() ? py::object(py::none()) : py::object(py::str(a.save_problem)); })
      .def("quit", &VelApp::quit);

  // The storage property locks a weak link, so it reads as None once the storage is gone; holding
  // an action does not keep its history alive. No constructor is bound here.
  py::class_<UndoAction, std::shared_ptr<UndoAction>>(m, "UndoAction")
      .def_property_readonly("storage", [](UndoAction& a) { return a.storage.lock(); })
      .def_readwrite("action_object", &UndoAction::action_object)
      .def_readwrite("undo_action", &UndoAction::undo_action)
      .def_readwrite("redo_action", &UndoAction::redo_action)
      .def_readwrite("text", &UndoAction::text)
      .def("undo", &UndoAction::undo)
      .def("redo", &UndoAction::redo)
      .def("__repr__", &UndoAction::describe);

  // Scripts may construct this class, with or without an owner. The position and limit are
  // writable from scripts, while the actions attribute can't be reassigned; registerAction is the
  // bound way to add an entry.
  py::class_<UndoStorage, std::shared_ptr<UndoStorage>>(m, "UndoStorage")
      .def(py::init<py::object>(), py::arg("owner") = py::none())
      .def_readwrite("owner", &UndoStorage::owner)
      .def_readonly("actions", &UndoStorage::actions)
      .def_readwrite("max_actions", &UndoStorage::max_actions)
      .def_readwrite("position", &UndoStorage::position)
      .def_readwrite("print_reports", &UndoStorage::print_reports)
      .def("registerAction", &UndoStorage::registerAction, py::arg("action_object"), py::arg("undo"),
           py::arg("redo"), py::arg("text") = "")
      .def("undo", &UndoStorage::undo)
      .def("redo", &UndoStorage::redo)
      .def("currentUndoText", &UndoStorage::currentUndoText)
      .def("currentRedoText", &UndoStorage::currentRedoText)
      .def("clear", &UndoStorage::clear)
      .def("report", &UndoStorage::report);
}

// Constructing this namespace-scope object hands bindApp to the registry during static
// initialisation. Nothing else here refers to bindApp, so without this line the classes above
// would not be bound.
Registrar appRegistrar("app", 1, &bindApp);

}  // namespace
}  // namespace vantle::bindings
