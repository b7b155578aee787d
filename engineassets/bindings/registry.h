// Script bindings register themselves here; the embedded module "vantle"
// runs every registrar in order when it is first imported.
#pragma once

#include <pybind11/embed.h>

namespace vantle::bindings {

using BindFn = void (*)(pybind11::module_&);

// Lower orders bind first: base classes must exist before derived ones.
//  0 core (G, Value, VelApp)   10 maths   20 async   30 audio   40 engine, input
//  50 rendering   60 ui   70 overworld   80 online
struct Registrar {
  Registrar(const char* name, int order, BindFn fn);
};

// Starts the interpreter when nothing has yet (tools, tests); idempotent.
void ensurePython();

}  // namespace vantle::bindings
