// The texture layout for scripts and tools: failures are False, as callers test.
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/pixels/texture_layout.h"

namespace py = pybind11;

namespace vantle::bindings {
namespace {

// The handle has to be a dict, as the borrow below converts nothing. A missing "w" or "h" raises
// KeyError, while a missing "f" or "key" leaves the default from Item.
TextureLayout::Item itemFromPy(py::handle d) {
  TextureLayout::Item item;
  item.w = py::cast<int>(d["w"]);
  item.h = py::cast<int>(d["h"]);
  py::dict dict = py::reinterpret_borrow<py::dict>(d);
  if (dict.contains("f")) item.f = py::cast<int>(dict["f"]);
  if (dict.contains("key")) item.key = fromPy(dict["key"]);
  return item;
}

// An empty optional becomes False, but a present, empty vector becomes an empty list. Both are
// falsy in Python, so only an "is False" test tells them apart.
py::object framesOrFalse(const std::optional<std::vector<int>>& frames) {
  if (!frames) return py::bool_(false);
  return py::cast(*frames);
}

void bindLayout(py::module_& m) {
  py::class_<TextureLayout, std::shared_ptr<TextureLayout>>(m, "TextureLayout")
      .def(py::init<double>(), py::arg("start_side"))
      .def_readonly("slots_on_a_side", &TextureLayout::slots_on_a_side)
      .def_property_readonly("layout", [](TextureLayout& t) { return toPy(Value(List(t.layout))); })
      .def_property_readonly("start_positions", [](TextureLayout& t) { return toPy(Value(t.start_positions)); })
      .def_property_readonly("all_positions", [](TextureLayout& t) { return toPy(Value(t.all_positions)); })
      .def_readonly("counter", &TextureLayout::counter)
      .def("clearAndSetSize", &TextureLayout::clearAndSetSize)
      .def("getXYFromPosition", &TextureLayout::getXYFromPosition)
      .def("findAndReserveLayoutSpace",
           [](TextureLayout& t, int w, int h, int f, py::object key) {
             // None means that no key was given, so None itself cannot serve as a key, whereas 0
             // or an empty string can.
             std::optional<Value> k;
             if (!key.is_none()) k = fromPy(key);
             return framesOrFalse(t.findAndReserveLayoutSpace(w, h, f, k));
           },
           py::arg("w"), py::arg("h"), py::arg("f") = 1, py::arg("key") = py::none())
      .def("layoutShapeFromStartByFrames",
           [](TextureLayout& t, int start, int w, int h, int f) {
             return framesOrFalse(t.layoutShapeFromStartByFrames(start, w, h, f));
           })
      .def("addItem",
           [](TextureLayout& t, py::dict item, py::object key) -> py::object {
             std::optional<Value> k;
             if (!key.is_none()) k = fromPy(key);
             auto start = t.addItem(itemFromPy(item), k);
             // The test asks whether the optional holds a value, not whether the number is
             // nonzero, so position 0 is returned as the int 0. As 0 == False in Python, callers
             // should compare with "is False".
             return start ? py::object(py::int_(*start)) : py::object(py::bool_(false));
           },
           py::arg("item"), py::arg("key") = py::none())
      .def("autoPosition",
           [](TextureLayout& t, py::list items) {
             std::vector<TextureLayout::Item> list;
             // The whole list is converted first, so an item without "w" raises before the layout
             // is touched.
             for (auto i : items) list.push_back(itemFromPy(i));
             return toPy(Value(t.autoPosition(list)));
           })
      .def("removeItem", [](TextureLayout& t, py::object key) { t.removeItem(fromPy(key)); });
}

// The sole reference to bindLayout; it is constructed during static initialisation.
Registrar layoutRegistrar("layout", 50, &bindLayout);

}  // namespace
}  // namespace vantle::bindings
