/*
 * Converts between Python objects and the engine's Key and Value types, recursing through
 * containers. Values and keys take separate routes, since a key may only be text, an integer or
 * bytes. The round trip keeps the data but not every Python type. Callers must hold the
 * interpreter lock.
 */
#include "engineassets/bindings/pyvalue.h"

namespace py = pybind11;

namespace vantle::bindings {

Key keyFromPy(py::handle obj) {
  if (PyUnicode_Check(obj.ptr())) return Key(obj.cast<std::string>());
  // Python's bool is a subclass of int, so without the second test True would become the key 1. It
  // is refused as a type error instead.
  if (PyLong_Check(obj.ptr()) && !PyBool_Check(obj.ptr())) return Key(obj.cast<int64_t>());
  if (PyBytes_Check(obj.ptr())) return Key(Bytes{obj.cast<std::string>()});
  throw py::type_error(std::string("unsupported key type: ") + Py_TYPE(obj.ptr())->tp_name);
}

Value fromPy(py::handle obj) {
  PyObject* p = obj.ptr();
  if (p == Py_None) return Value();
  // Tested ahead of int for the same subclass reason, otherwise True would turn into the integer
  // 1.
  if (PyBool_Check(p)) return Value(p == Py_True);
  if (PyLong_Check(p)) return Value(obj.cast<int64_t>());
  if (PyFloat_Check(p)) return Value(PyFloat_AsDouble(p));
  if (PyUnicode_Check(p)) return Value(obj.cast<std::string>());
  if (PyBytes_Check(p)) return Value(Bytes{obj.cast<std::string>()});
  // A bytearray is copied as bytes, so it comes back from toPy as bytes.
  if (PyByteArray_Check(p))
    return Value(Bytes{std::string(PyByteArray_AsString(p), size_t(PyByteArray_Size(p)))});
  if (PyDict_Check(p)) {
    Map m;
    for (auto item : py::reinterpret_borrow<py::dict>(obj))
      m.set(keyFromPy(item.first), fromPy(item.second));
    return Value(std::move(m));
  }
  // Tuples and sets become lists too, a set in its iteration order, and toPy returns a list for
  // each.
  if (PyList_Check(p) || PyTuple_Check(p) || PyAnySet_Check(p)) {
    List l;
    for (auto item : obj) l.push_back(fromPy(item));
    return Value(std::move(l));
  }
  throw py::type_error(std::string("no data form for type ") + Py_TYPE(p)->tp_name);
}

py::object keyToPy(const Key& k) {
  if (k.isText()) return py::str(k.text());
  if (k.isInt()) return py::int_(k.integer());
  return py::bytes(k.bytes().data);
}

py::object toPy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return py::none();
    case Value::Kind::Bool: return py::bool_(v.asBool());
    case Value::Kind::Int: return py::int_(v.asInt());
    case Value::Kind::Float: return py::float_(v.asNumber());
    case Value::Kind::Text: {
      const std::string& s = v.asText();
      // Invalid UTF-8 must not raise here; keep the bytes recoverable.
      PyObject* o = PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "surrogateescape");
      if (!o) throw py::error_already_set();
      // The decoder returns a new reference, so it is stolen. Borrowing would add a second count
      // and leak the string.
      return py::reinterpret_steal<py::object>(o);
    }
    case Value::Kind::Bytes: return py::bytes(v.asBytes().data);
    case Value::Kind::List: {
      py::list l;
      for (const auto& item : v.asList()) l.append(toPy(item));
      return l;
    }
    case Value::Kind::Map: {
      py::dict d;
      for (const auto& [k, item] : v.asMap()) d[keyToPy(k)] = toPy(item);
      return d;
    }
  }
  // Each case above returns, so this is reached only if kind() gives a value outside them.
  return py::none();
}

}  // namespace vantle::bindings
