// Async values at the binding edge: script objects become engine values
// (script callables stay callable), and back.
#pragma once

#include <pybind11/pybind11.h>

#include "engineassets/async/async.h"

namespace vantle::bindings {

// Numbers, texts, quaternions and async objects convert; any other script
// object (lists, dicts and Vector3 included) is kept as itself, so that
// identity survives a trip through an action's stored values.
async::AsyncValue asyncFromPy(pybind11::handle obj);
// One follow-up, or a list/tuple of them.
async::AsyncValue followUpsFromPy(pybind11::handle obj);
pybind11::object asyncToPy(const async::AsyncValue& v);

}  // namespace vantle::bindings
