#include "engineassets/bindings/registry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace py = pybind11;

namespace vantle::bindings {

namespace {
struct Entry {
  std::string name;
  int order;
  BindFn fn;
};
std::vector<Entry>& entries() {
  static std::vector<Entry> list;
  return list;
}
}  // namespace

Registrar::Registrar(const char* name, int order, BindFn fn) {
  entries().push_back({name, order, fn});
}

void ensurePython() {
  if (!Py_IsInitialized()) py::initialize_interpreter();
  // Engine objects can only cross to scripts once their types are bound.
  // Loaded already (scripts run this per call): a look in sys.modules.
  if (PyDict_GetItemString(PyImport_GetModuleDict(), "vantle")) return;
  py::module_::import("vantle");
}

}  // namespace vantle::bindings

PYBIND11_EMBEDDED_MODULE(vantle, m) {
  auto list = vantle::bindings::entries();
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
  for (const auto& e : list) e.fn(m);
}
