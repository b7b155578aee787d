// Script objects in engine roles: any object with update(), draw() and
// refreshFramebuffers() can be the engine's state; any object with
// setRenderScale() and refreshFramebuffers() can be its UI.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>

#include "engineassets/engine.h"

namespace vantle::bindings {

// Hidden like pybind11's own types, which these hold.
#define VANTLE_PY_HIDDEN __attribute__((visibility("hidden")))

// Owns a script object; safe to destroy after the interpreter has gone.
struct VANTLE_PY_HIDDEN PyRef {
  pybind11::object obj;
  explicit PyRef(pybind11::object o) : obj(std::move(o)) {}
  ~PyRef();
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
};

// A script callable as a C++ callable.
std::function<void()> callableOf(pybind11::object fn);

class VANTLE_PY_HIDDEN PyState : public State {
 public:
  explicit PyState(pybind11::object o) : ref_(std::make_shared<PyRef>(std::move(o))) {}
  const pybind11::object& object() const { return ref_->obj; }
  void update() override;
  void draw() override;
  void refreshFramebuffers() override;
  std::optional<CameraInfo> captionCamera() override;
  std::optional<int64_t> visibleChunks() override;
  std::optional<std::string> missingOperation() const override;

 private:
  std::shared_ptr<PyRef> ref_;
};

class VANTLE_PY_HIDDEN PyUIHooks : public UIHooks {
 public:
  explicit PyUIHooks(pybind11::object o) : ref_(std::make_shared<PyRef>(std::move(o))) {}
  const pybind11::object& object() const { return ref_->obj; }
  void setRenderScale(int64_t scale) override;
  void refreshFramebuffers() override;

 private:
  std::shared_ptr<PyRef> ref_;
};

}  // namespace vantle::bindings
