// Converts engine values to and from script objects at the binding edge.
#pragma once

#include <pybind11/pybind11.h>

#include "engineassets/data/value.h"

namespace vantle::bindings {

// Throws a type error naming the script type when a value has no engine form.
Value fromPy(pybind11::handle obj);
pybind11::object toPy(const Value& v);
pybind11::object keyToPy(const Key& k);
Key keyFromPy(pybind11::handle obj);

}  // namespace vantle::bindings

namespace pybind11::detail {
template <>
struct type_caster<vantle::Value> {
  PYBIND11_TYPE_CASTER(vantle::Value, const_name("object"));
  bool load(handle src, bool) {
    try {
      value = vantle::bindings::fromPy(src);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  static handle cast(const vantle::Value& v, return_value_policy, handle) {
    return vantle::bindings::toPy(v).release();
  }
};
template <>
struct type_caster<vantle::Map> {
  PYBIND11_TYPE_CASTER(vantle::Map, const_name("dict"));
  bool load(handle src, bool) {
    if (!PyDict_Check(src.ptr())) return false;
    try {
      value = vantle::bindings::fromPy(src).asMap();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  static handle cast(const vantle::Map& m, return_value_policy, handle) {
    return vantle::bindings::toPy(vantle::Value(m)).release();
  }
};
}  // namespace pybind11::detail
