// Script surface of the UI manager and the element contract it relies on.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "plugins/ui2d/components/ui.h"

namespace py = pybind11;

namespace vantle::ui2d {

namespace {

// Lets script classes override the element hooks.
class PyUIElement : public UIElement {
 public:
  using UIElement::UIElement;
  void update(int64_t frame) override { PYBIND11_OVERRIDE(void, UIElement, update, frame); }
  void draw() override { PYBIND11_OVERRIDE(void, UIElement, draw, ); }
  void click() override { PYBIND11_OVERRIDE(void, UIElement, click, ); }
  void cancel() override { PYBIND11_OVERRIDE(void, UIElement, cancel, ); }
  void arrowPress(const std::string& arrow) override { PYBIND11_OVERRIDE(void, UIElement, arrowPress, arrow); }
  void hoverOver() override { PYBIND11_OVERRIDE(void, UIElement, hoverOver, ); }
  void hoverOut() override { PYBIND11_OVERRIDE(void, UIElement, hoverOut, ); }
  void onScroll(int64_t amount) override { PYBIND11_OVERRIDE(void, UIElement, onScroll, amount); }
  void blur() override { PYBIND11_OVERRIDE(void, UIElement, blur, ); }
  void refreshFramebuffers() override { PYBIND11_OVERRIDE(void, UIElement, refreshFramebuffers, ); }
  bool containsPoint(double x, double y) const override {
    PYBIND11_OVERRIDE(bool, UIElement, containsPoint, x, y);
  }
};

void bindUI(py::module_& m) {
  py::class_<UIElement, PyUIElement, std::shared_ptr<UIElement>>(m, "UIElementBase", py::dynamic_attr())
      .def(py::init<>())
      .def_readwrite("id", &UIElement::id)
      .def_property("parent", [](UIElement& e) { return e.parent.lock(); },
                    [](UIElement& e, std::shared_ptr<UIElement> p) { e.parent = p; })
      .def_readwrite("children", &UIElement::children)
      .def_readwrite("zindex", &UIElement::zindex)
      .def_readwrite("hidden", &UIElement::hidden)
      .def_readwrite("DELETED", &UIElement::DELETED)
      .def_readwrite("allow_take_focus", &UIElement::allow_take_focus)
      .def_readwrite("actionPressed", &UIElement::actionPressed)
      .def_readwrite("actionDown", &UIElement::actionDown)
      .def_readwrite("cancelPressed", &UIElement::cancelPressed)
      .def_readwrite("cancelDown", &UIElement::cancelDown)
      .def_property_readonly("leftSend", [](UIElement& e) { return e.leftSend.lock(); })
      .def_property_readonly("upSend", [](UIElement& e) { return e.upSend.lock(); })
      .def_property_readonly("rightSend", [](UIElement& e) { return e.rightSend.lock(); })
      .def_property_readonly("downSend", [](UIElement& e) { return e.downSend.lock(); })
      .def("update", &UIElement::update, py::arg("frame") = -1)
      .def("draw", &UIElement::draw)
      .def("click", &UIElement::click)
      .def("cancel", &UIElement::cancel)
      .def("arrowPress", &UIElement::arrowPress, py::arg("arrow"))
      .def("hoverOver", &UIElement::hoverOver)
      .def("hoverOut", &UIElement::hoverOut)
      .def("onScroll", &UIElement::onScroll, py::arg("scroll_amount"))
      .def("blur", &UIElement::blur)
      .def("refreshFramebuffers", &UIElement::refreshFramebuffers)
      .def("containsPoint", &UIElement::containsPoint, py::arg("x"), py::arg("y"));

  py::class_<UI, UIHooks, AsyncState, std::shared_ptr<UI>>(m, "UI", py::dynamic_attr())
      .def(py::init([](std::shared_ptr<VantleGame> engine) { return std::make_shared<UI>(*engine); }),
           py::arg("engine"), py::keep_alive<1, 2>())
      .def_property_readonly("engine", [](UI& u) { return u.engine; }, py::return_value_policy::reference)
      .def_readonly("elements_by_id", &UI::elements_by_id)
      .def_property_readonly("elements", &UI::elements)
      .def_readwrite("focused_item", &UI::focused_item)
      .def_readwrite("last_focused_item", &UI::last_focused_item)
      .def_readwrite("active_item", &UI::active_item)
      .def_readwrite("has_focus", &UI::has_focus)
      .def_readwrite("textboxes", &UI::textboxes)
      .def_readwrite("state_render_buffers", &UI::state_render_buffers)
      .def_readwrite("PROJECT_SETTINGS", &UI::PROJECT_SETTINGS)
      .def_readonly("render_scale", &UI::render_scale)
      .def_readonly("frame", &UI::frame)
      .def("addElement", &UI::addElement, py::arg("element"))
      .def("removeElement", &UI::removeElement, py::arg("element"), py::arg("ignore_parent") = false)
      .def("getElement", &UI::getElement, py::arg("id"))
      .def("registerSends", &UI::registerSends, py::arg("element"), py::arg("left") = "",
           py::arg("up") = "", py::arg("right") = "", py::arg("down") = "")
      .def_readwrite("queues", &UI::queues)
      .def("nextInQueue", &UI::nextInQueue, py::arg("name"))
      .def("focus", &UI::focus)
      .def("blur", &UI::blur)
      .def("setFocusedItem", &UI::setFocusedItem, py::arg("element"))
      .def("plugin_project_folder_path",
           [](const UI& u, py::args parts) {
             std::vector<std::string> p;
             for (auto a : parts) p.push_back(py::str(a));
             return u.plugin_project_folder_path(p);
           })
      .def("update", &UI::update)
      .def("draw", &UI::draw)
      .def("refreshFramebuffers", &UI::refreshFramebuffers)
      .def("setRenderScale", &UI::setRenderScale, py::arg("scale"));
}

const vantle::bindings::Registrar reg("ui", 60, &bindUI);

}  // namespace

}  // namespace vantle::ui2d
