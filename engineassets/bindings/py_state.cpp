/*
 * Lets script objects act as the engine's state and UI by forwarding each C++ call to the Python
 * method of the same name. The wrappers hold the object through a shared PyRef, which also handles
 * release after interpreter shutdown. The forwarding calls take no interpreter lock themselves, so
 * the caller must hold it.
 */
#include "engineassets/bindings/py_state.h"

namespace py = pybind11;

namespace vantle::bindings {

PyRef::~PyRef() {
  if (Py_IsInitialized()) {
    py::gil_scoped_acquire gil;
    // The reference is dropped here, while the lock is held. Left to the member's own destructor,
    // that would happen after the lock was given back.
    obj = py::object();
  } else {
    obj.release();  // the interpreter is gone; nothing left to free
  }
}

std::function<void()> callableOf(py::object fn) {
  // std::function needs a copyable target and PyRef forbids copying, so the lambda holds it by
  // shared_ptr.
  auto ref = std::make_shared<PyRef>(std::move(fn));
  return [ref] { ref->obj(); };
}

void PyState::update() { ref_->obj.attr("update")(); }
void PyState::draw() { ref_->obj.attr("draw")(); }
void PyState::refreshFramebuffers() { ref_->obj.attr("refreshFramebuffers")(); }

std::optional<State::CameraInfo> PyState::captionCamera() {
  const py::object& o = ref_->obj;
  if (!py::hasattr(o, "camera")) return std::nullopt;
  py::object cam = o.attr("camera");
  if (cam.is_none()) return std::nullopt;
  CameraInfo info{};
  py::sequence pos = cam.attr("pos");
  for (int i = 0; i < 3; ++i) info.pos[i] = pos[i].cast<double>();
  info.yaw_degrees = cam.attr("yaw").attr("degrees").cast<double>();
  info.pitch_degrees = cam.attr("pitch").attr("degrees").cast<double>();
  return info;
}

std::optional<int64_t> PyState::visibleChunks() {
  const py::object& o = ref_->obj;
  if (!py::hasattr(o, "maps") || !py::hasattr(o, "current_map")) return std::nullopt;
  py::object current = o.attr("current_map");
  // None or an empty name means no current map. The type is tested first because casting a key
  // that is not text would throw.
  if (current.is_none() || (py::isinstance<py::str>(current) && current.cast<std::string>().empty()))
    return std::nullopt;
  py::object map = o.attr("maps")[current];
  py::object culls = map.attr("chunk_culls")[py::none()];
  // Counts the false entries: culls of [True, False, False] give 2.
  int64_t visible = 0;
  for (auto item : culls)
    if (!py::bool_(py::reinterpret_borrow<py::object>(item))) ++visible;
  return visible;
}

std::optional<std::string> PyState::missingOperation() const {
  // Reports the first missing name, so an object with neither method yields "update".
  for (const char* name : {"update", "draw"})
    if (!py::hasattr(ref_->obj, name)) return std::string(name);
  return std::nullopt;
}

void PyUIHooks::setRenderScale(int64_t scale) { ref_->obj.attr("setRenderScale")(scale); }
void PyUIHooks::refreshFramebuffers() { ref_->obj.attr("refreshFramebuffers")(); }

}  // namespace vantle::bindings
