// Conversions of the maths types at the binding edge, for every bindings file.
#pragma once

#include <optional>

#include <pybind11/pybind11.h>

#include "engineassets/globjects/matrix44.h"
#include "engineassets/globjects/quaternion.h"
#include "engineassets/globjects/vector3.h"

namespace vantle::bindings {

bool isVector3(pybind11::handle obj);
bool isQuaternion(pybind11::handle obj);
// A Vector3, or a sequence of exactly 3 numbers; nothing otherwise.
std::optional<Vector3> vec3FromPy(pybind11::handle obj);
// Like vec3FromPy but raises a type error naming what was expected.
Vector3 vec3Arg(pybind11::handle obj, const char* what = "a Vector3 or a sequence of 3 numbers");

}  // namespace vantle::bindings
