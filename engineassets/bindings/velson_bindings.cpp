// Script access to VelSON: readDataFile, readDataFileMeta, readDataString,
// readDataStringMeta, writeDataFile and writeDataString on the vantle module.
#include <pybind11/stl.h>

#include <cstdio>
#include <cstring>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/data/helper.h"
#include "engineassets/data/velson.h"

namespace py = pybind11;

namespace vantle::bindings {
namespace {

using Options = std::vector<std::string>;

std::string typeNameOf(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// The written key text, as the writer's messages name it.
std::string keyTextOf(py::handle key) {
  if (PyBytes_Check(key.ptr())) return velsonKeyText(Key(Bytes{key.cast<std::string>()}));
  return py::str(key).cast<std::string>();
}

Value writableValue(py::handle obj, const std::string& where);

Map writableMap(py::handle obj) {
  Map m;
  for (auto item : py::reinterpret_borrow<py::dict>(obj)) {
    PyObject* k = item.first.ptr();
    bool ok = PyUnicode_Check(k) || PyBytes_Check(k) || PyLong_Check(k);
    if (!ok)
      throw VelsonTypeError(
          "Save data keys can only be non-unicode strings! Please pass a dict instead. Received: " +
          typeNameOf(item.first) + " : " + py::str(item.first).cast<std::string>());
    Key key;
    try {
      // A boolean key is the whole number it equals in the script language.
      key = PyBool_Check(k) ? Key(int64_t(k == Py_True)) : keyFromPy(item.first);
    } catch (const py::cast_error&) {
      throw VelsonTypeError("VelSON key out of range: " + keyTextOf(item.first));
    }
    m.set(key, writableValue(item.second, keyTextOf(item.first)));
  }
  return m;
}

// Converts what a script hands the writer, failing with the writer's own
// messages: `where` is the key text for a map value, empty for a list item.
Value writableValue(py::handle obj, const std::string& where) {
  PyObject* p = obj.ptr();
  if (PyDict_Check(p)) return Value(writableMap(obj));
  if (PyList_Check(p) || PyTuple_Check(p) || PyAnySet_Check(p)) {
    List l;
    for (auto item : obj) l.push_back(writableValue(item, ""));
    return Value(std::move(l));
  }
  bool scalar = p == Py_None || PyBool_Check(p) || PyLong_Check(p) || PyFloat_Check(p) ||
                PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p);
  if (!scalar) {
    if (where.empty())
      throw VelsonTypeError("VelSON Unwriteable type for list item: " + typeNameOf(obj));
    throw VelsonTypeError("VelSON Unwriteable type for " + where + ": " + typeNameOf(obj));
  }
  try {
    return fromPy(obj);
  } catch (const py::cast_error&) {
    throw VelsonTypeError("VelSON whole number out of range for " +
                          (where.empty() ? std::string("list item") : where) + ": " +
                          py::str(obj).cast<std::string>());
  }
}

// The data of a write; anything but a dict fails as the writer does.
Value writableData(py::handle data) {
  if (!PyDict_Check(data.ptr())) {
    G().error("Write attempt failed!");
    G().error("--");
    G().error(py::str(data).cast<std::string>());
    G().error("--");
    throw VelsonTypeError("writeDataDictItem requires a dict. Received: " + typeNameOf(data));
  }
  return writableValue(data, "");
}

std::string pathText(py::handle path) {
  return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

void bindVelson(py::module_& m) {
  // Kept for the life of the process: releasing them after the interpreter
  // has ended would touch freed memory.
  // The application bindings may have registered the same class already.
  static auto* read_error = new py::object(
      py::hasattr(m, "VelsonReadError")
          ? py::object(m.attr("VelsonReadError"))
          : py::object(py::exception<VelsonReadError>(m, "VelsonReadError", PyExc_ValueError)));
  static auto* type_error = new py::exception<VelsonTypeError>(m, "VelsonTypeError", PyExc_TypeError);
  py::register_exception_translator([](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const VelsonReadError& err) {
      PyErr_SetString(read_error->ptr(), err.what());
    } catch (const VelsonTypeError& err) {
      PyErr_SetString(type_error->ptr(), err.what());
    } catch (const VelsonFileError& err) {
      // OSError picks the subclass (FileNotFoundError, ...) from the errno.
      py::object args = py::make_tuple(err.error_number, std::strerror(err.error_number), err.path);
      PyErr_SetObject(PyExc_OSError, args.ptr());
    }
  });

  m.def(
      "readDataFile",
      [](py::handle path, Options options) { return velSON(std::move(options)).readDataFile(pathText(path)); },
      py::arg("path"), py::arg("options") = Options{});
  m.def(
      "readDataFileMeta",
      [](py::handle path, Options options) {
        return velSON(std::move(options)).readDataFileMeta(pathText(path));
      },
      py::arg("path"), py::arg("options") = Options{});
  m.def(
      "readDataString",
      [](const std::string& text, Options options) { return velSON(std::move(options)).readDataString(text); },
      py::arg("text"), py::arg("options") = Options{});
  m.def(
      "readDataStringMeta",
      [](const std::string& text, Options options) {
        return velSON(std::move(options)).readDataStringMeta(text);
      },
      py::arg("text"), py::arg("options") = Options{});
  m.def(
      "writeDataFile",
      [](py::handle data, py::object path, Options options) -> py::object {
        if (PyUnicode_Check(data.ptr()) && !path.is_none() && !PyUnicode_Check(path.ptr()))
          throw VelsonTypeError("Arguments for writeDataFile are the wrong way around!");
        Value value = writableData(data);
        velSON writer(std::move(options));
        if (path.is_none()) return py::str(writer.writeDataString(value));
        writer.writeDataFile(value, pathText(path));
        return py::none();
      },
      py::arg("data"), py::arg("path") = py::none(), py::arg("options") = Options{});
  m.def(
      "writeDataString",
      [](py::handle data) { return velSON().writeDataString(writableData(data)); }, py::arg("data"));
}

Registrar velsonRegistrar("velson", 5, &bindVelson);

}  // namespace
}  // namespace vantle::bindings
