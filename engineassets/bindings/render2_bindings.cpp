// Script surface of the camera, colours, particle systems and models.
#include <SDL2/SDL.h>
#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/maths_py.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/render/camera.h"
#include "engineassets/render/colour.h"
#include "engineassets/render/debug_draw.h"
#include "engineassets/render/animated_model.h"
#include "engineassets/render/obj_loader.h"
#include "engineassets/render/particles.h"
#include "engineassets/pixels/images_core.h"
#include "engineassets/gl/shader.h"

namespace py = pybind11;

namespace vantle::bindings {

namespace {

// Script-made drawables draw for real once a window's GL context exists;
// without one (tools, tests without a window) they keep only their data.
bool haveGL() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_GL_GetCurrentContext() != nullptr; }

// Lets a script state refresh its own view of the camera.
class PyCameraState : public CameraState {
 public:
  // The macro takes the GIL, looks for a script method named updateCamera and calls it with force.
  // When the script class defines none, CameraState::updateCamera runs instead, so an engine call
  // through a CameraState reference reaches whichever version applies.
  void updateCamera(bool force) override {
    PYBIND11_OVERRIDE(void, CameraState, updateCamera, force);
  }
};

// Accepted script forms are decided by vec3Arg alone. This only turns its result into the plain
// array that Camera and ParticleSystem take, so a bad value raises from vec3Arg before the engine
// object is touched.
std::array<double, 3> triple(py::handle obj) { return vec3Arg(obj).as_tuple(); }

// Takes whatever Python can iterate, and each item goes through asyncFromPy on its own. An object
// that cannot be iterated raises the script's own TypeError here. An empty list gives an empty
// AsyncList, and its length is not checked at this point.
async::AsyncList listFromPy(py::handle obj) {
  async::AsyncList out;
  for (auto item : obj) out.push_back(asyncFromPy(item));
  return out;
}

// A script camera gives its follow modes' targets (position and quaternion)
// by defining getFollowPositionAndQuaternion(follow_mode).
class PyCamera : public Camera {
 public:
  using Camera::Camera;
  // Written by hand rather than with the override macro because both the argument and the result
  // need the async converters. The conversion back to an AsyncList happens while the GIL is still
  // held, as it must, since it walks a script object.
  async::AsyncList getFollowPositionAndQuaternion(const async::AsyncValue& follow_mode) override {
    py::gil_scoped_acquire gil;
    // get_override finds the script object through the registered Camera type, hence the cast to
    // the base pointer. It gives an empty function when the script class has no such method, and
    // also when the script's own override is calling up to the base, which stops that call from
    // looping.
    if (py::function f = py::get_override(static_cast<const Camera*>(this), "getFollowPositionAndQuaternion"))
      return listFromPy(f(asyncToPy(follow_mode)));
    return Camera::getFollowPositionAndQuaternion(follow_mode);
  }
};

// The reverse of listFromPy. It builds a new list each time, so a script that edits the result
// does not change the camera.
py::list listToPy(const async::AsyncList& l) {
  py::list out;
  for (const auto& v : l) out.append(asyncToPy(v));
  return out;
}

// Gathers the two callback arguments shared by the tween bindings. A None for on_update leaves the
// option at its default, while then is handed to followUpsFromPy even when it is None, so that
// function decides what no follow-up means.
async::TweenOptions tweenOptions(py::handle then, py::handle on_update) {
  async::TweenOptions o;
  o.then = followUpsFromPy(then);
  if (!on_update.is_none()) o.on_update = asyncFromPy(on_update);
  return o;
}

// A tween's target: a list given by the script, or a late call made by it.
async::AsyncValue targetFromPy(py::handle obj) {
  // The object is converted as a single value first, just to learn whether it is a late call. A
  // late call is passed on unresolved. Anything else is read again item by item, so a target that
  // is neither a late call nor iterable raises here, when the tween is made.
  async::AsyncValue v = asyncFromPy(obj);
  if (v.is<async::LateCallPtr>()) return v;
  return listFromPy(obj);
}

// Works for bytes, a list or a tuple, since iterating each of them yields integers: bytes of 255,
// 128, 0 become {255, 128, 0}. A float or a string item fails the cast and raises. Length and
// range are left to the Colour functions.
std::vector<int64_t> bytesOf(py::handle obj) {
  std::vector<int64_t> out;
  for (auto item : obj) out.push_back(item.cast<int64_t>());
  return out;
}

// These classes lean on types bound earlier: AsyncState must already be registered when
// CameraState names it as its base, and the tween results need a binding for Tween by the time a
// script calls them. That is why this registrar's order has to stay above the async one.
void bindCamera(py::module_& m) {
  // Naming PyCameraState here lets script subclasses replace updateCamera for engine callers too.
  // The dynamic attributes give script states a dictionary for fields of their own.
  py::class_<CameraState, AsyncState, PyCameraState, std::shared_ptr<CameraState>>(m, "CameraState",
                                                                                   py::dynamic_attr())
      .def(py::init<>())
      .def_readwrite("update_camera", &CameraState::update_camera)
      .def("updateCamera", &CameraState::updateCamera, py::arg("force") = false);

  using T = std::shared_ptr<async::Tween>;
  // The camera refers to its state rather than owning it, so keep_alive ties the state's script
  // object to the camera's lifetime; without it a script that dropped its state would leave the
  // camera with a dangling reference. Reading pos yields a fresh list, so changing one element of
  // it does not move the camera. Assigning pos only stores the three numbers, while setPosition
  // also takes the choice of rebuilding the matrix.
  py::class_<Camera, PyCamera, std::shared_ptr<Camera>>(m, "Camera", py::dynamic_attr())
      .def(py::init<CameraState&>(), py::arg("state"), py::keep_alive<1, 2>())
      .def_property_readonly("state", [](Camera& c) { return py::cast(c.state, py::return_value_policy::reference); })
      .def_property("pos", [](Camera& c) { return std::vector<double>(c.pos.begin(), c.pos.end()); },
                    [](Camera& c, py::handle v) { c.pos = triple(v); })
      .def_readwrite("rotation_matrix", &Camera::rotation_matrix)
      .def_readwrite("rotation_matrix_cache", &Camera::rotation_matrix_cache)
      .def_readwrite("yaw", &Camera::yaw)
      .def_readwrite("pitch", &Camera::pitch)
      .def_readwrite("roll", &Camera::roll)
      .def_readwrite("look_vector", &Camera::look_vector)
      .def_readwrite("matrix", &Camera::matrix)
      .def_readwrite("matrix_cache", &Camera::matrix_cache)
      .def_readwrite("perspective_cache", &Camera::perspective_cache)
      .def_readwrite("needs_rotation_rebuild", &Camera::needs_rotation_rebuild)
      .def_readwrite("rotation_speed", &Camera::rotation_speed)
      .def_readwrite("movement_direction", &Camera::movement_direction)
      .def_readwrite("movement_speed", &Camera::movement_speed)
      .def_readwrite("default_fov", &Camera::default_fov)
      .def_readwrite("fov", &Camera::fov)
      .def("setYaw", &Camera::setYaw, py::arg("angle_degrees"))
      .def("setPitch", &Camera::setPitch, py::arg("angle_degrees"))
      .def("setRoll", &Camera::setRoll, py::arg("angle_degrees"))
      .def("adjustYaw", &Camera::adjustYaw, py::arg("amt"))
      .def("adjustPitch", &Camera::adjustPitch, py::arg("amt"))
      .def("adjustRoll", &Camera::adjustRoll, py::arg("amt"))
      .def("setRotationMatrix", &Camera::setRotationMatrix, py::arg("matrix") = py::none())
      .def("setDirection", [](Camera& c, py::handle d) { c.setDirection(triple(d)); }, py::arg("direction"))
      .def("setPosition", [](Camera& c, py::handle p, bool rb) { c.setPosition(triple(p), rb); },
           py::arg("position"), py::arg("rebuild_matrix") = true)
      .def("positionVector", &Camera::positionVector)
      .def("applyLocalMovement", [](Camera& c, py::handle ch, double amt) { c.applyLocalMovement(triple(ch), amt); },
           py::arg("positionchanged"), py::arg("move_amt"))
      .def("rebuildMatrix", &Camera::rebuildMatrix)
      .def("lookAt", [](Camera& c, py::handle p) { c.lookAt(vec3Arg(p)); }, py::arg("position"))
      .def_static("toQuaternions", [](py::handle d) { return Camera::toQuaternions(triple(d)); },
                  py::arg("directions"))
      .def_static("toQuaternion", [](py::handle d) { return Camera::toQuaternion(triple(d)); },
                  py::arg("directions"))
      .def_static("rotMat", &Camera::rotMat, py::arg("y") = 0.0, py::arg("p") = 0.0, py::arg("r") = 0.0)
      .def("setRotation", &Camera::setRotation, py::arg("quaternions"), py::arg("rebuild_matrix") = true)
      .def("setQuaternion", &Camera::setQuaternion, py::arg("quaternion"), py::arg("rebuild_matrix") = true)
      .def("setPositionAndRotation", [](Camera& c, py::handle v) { c.setPositionAndRotation(listFromPy(v)); })
      .def("setPositionAndQuaternion", [](Camera& c, py::handle v) { c.setPositionAndQuaternion(listFromPy(v)); })
      .def("getPosition", [](Camera& c) { return std::vector<double>(c.pos.begin(), c.pos.end()); })
      .def("getRotation", &Camera::getRotation)
      .def("getQuaternion", &Camera::getQuaternion)
      .def("getPositionAndRotation", [](Camera& c) { return listToPy(c.getPositionAndRotation()); })
      .def("getPositionAndQuaternion",
           [](Camera& c, py::handle adj) {
             // None has to stay distinct from a zero offset, so it travels as an empty optional.
             // Only a real value is put through triple.
             std::optional<std::array<double, 3>> a;
             if (!adj.is_none()) a = triple(adj);
             return listToPy(c.getPositionAndQuaternion(a));
           },
           py::arg("with_pos_adjustments") = py::none())
      .def("createTweenToPositionAndRotation",
           [](Camera& c, py::handle target, double time, py::handle then, py::handle on_update) -> T {
             // The target may be a list or a late call, as targetFromPy sorts out, and both
             // callbacks are converted before the camera is asked for anything. A bad argument
             // therefore raises without a tween having been made. The other three tween bindings
             // with a target follow the same pattern.
             return c.createTweenToPositionAndRotation(targetFromPy(target), time, tweenOptions(then, on_update));
           },
           py::arg("position_and_rotation"), py::arg("time"), py::arg("then") = py::none(),
           py::arg("on_update") = py::none())
      .def("createTweenToPositionAndQuaternion",
           [](Camera& c, py::handle target, double time, py::handle then, py::handle on_update) -> T {
             return c.createTweenToPositionAndQuaternion(targetFromPy(target), time, tweenOptions(then, on_update));
           },
           py::arg("position_and_quaternion"), py::arg("time"), py::arg("then") = py::none(),
           py::arg("on_update") = py::none())
      .def("startTweenToPositionAndRotation",
           [](Camera& c, py::handle target, double time, py::handle then, py::handle on_update) -> T {
             return c.startTweenToPositionAndRotation(targetFromPy(target), time, tweenOptions(then, on_update));
           },
           py::arg("position_and_rotation"), py::arg("time"), py::arg("then") = py::none(),
           py::arg("on_update") = py::none())
      .def("startTweenToPositionAndQuaternion",
           [](Camera& c, py::handle target, double time, py::handle then, py::handle on_update) -> T {
             return c.startTweenToPositionAndQuaternion(targetFromPy(target), time, tweenOptions(then, on_update));
           },
           py::arg("position_and_quaternion"), py::arg("time"), py::arg("then") = py::none(),
           py::arg("on_update") = py::none())
      .def("getFollowPositionAndQuaternion",
           [](Camera& c, py::handle mode) { return listToPy(c.getFollowPositionAndQuaternion(asyncFromPy(mode))); },
           py::arg("follow_mode"))
      // The target is asked of getFollowPositionAndQuaternion when the tween
      // starts, not when it is made.
      .def("createTweenToFollowModePositionAndQuaternion",
           [](Camera& c, py::handle mode, double time, py::handle then, py::handle on_update) -> T {
             // Only the mode is converted here, because no target exists yet. For a script camera
             // the later question goes through the virtual call and so arrives at PyCamera's
             // override, which asks the script method.
             return c.createTweenToFollowModePositionAndQuaternion(asyncFromPy(mode), time,
                                                                   tweenOptions(then, on_update));
           },
           py::arg("follow_mode"), py::arg("time"), py::arg("then") = py::none(), py::arg("on_update") = py::none())
      .def("startTweenToFollowModePositionAndQuaternion",
           [](Camera& c, py::handle mode, double time, py::handle then, py::handle on_update) -> T {
             return c.startTweenToFollowModePositionAndQuaternion(asyncFromPy(mode), time,
                                                                  tweenOptions(then, on_update));
           },
           py::arg("follow_mode"), py::arg("time"), py::arg("then") = py::none(), py::arg("on_update") = py::none());
}

// No constructor is bound, so scripts use Colour purely as a namespace of static functions and get
// a TypeError if they try to make one. The colour arguments pass through bytesOf, which lets
// scripts give either bytes or a list of integers.
void bindColour(py::module_& m) {
  py::class_<Colour>(m, "Colour")
      .def_static("getHLS", [](py::handle c) { return Colour::getHLS(bytesOf(c)); }, py::arg("colour_bytes"))
      .def_static("getHSV", [](py::handle c) { return Colour::getHSV(bytesOf(c)); }, py::arg("colour_bytes"))
      .def_static("setLightness",
                  [](py::handle c, double l, bool lowest, bool highest) {
                    return Colour::setLightness(bytesOf(c), l, lowest, highest);
                  },
                  py::arg("colour_bytes"), py::arg("lightness"), py::arg("lowest") = false,
                  py::arg("highest") = false)
      .def_static("getPerceivedBrightness", [](py::handle c) { return Colour::getPerceivedBrightness(bytesOf(c)); },
                  py::arg("colour_bytes"))
      .def_static("getColourFromHueDegrees", &Colour::getColourFromHueDegrees, py::arg("hue_degrees"));
}

void bindParticles(py::module_& m) {
  // Being derived from ValueError, this error can be caught by scripts either by its own name or
  // by a general ValueError handler.
  py::register_exception<ParticleDataError>(m, "ParticleDataError", PyExc_ValueError);
  // Scripts cannot construct a Particle, as no constructor is bound; they receive particles from a
  // system. The particle holds its system weakly, so the system property locks the pointer on each
  // read and gives None once the system has gone. Keeping a particle in a script therefore does
  // not keep its system alive.
  py::class_<Particle, std::shared_ptr<Particle>>(m, "Particle", py::dynamic_attr())
      .def_property_readonly("system", [](Particle& p) { return p.system.lock(); })
      .def_readonly("index", &Particle::index)
      .def_readwrite("base_pos", &Particle::base_pos)
      .def_readwrite("start_scale", &Particle::start_scale)
      .def_readwrite("scale", &Particle::scale)
      .def_readwrite("vector", &Particle::vector)
      .def_readwrite("set_rotation", &Particle::set_rotation)
      .def_readwrite("rotation_per_second", &Particle::rotation_per_second)
      .def_readwrite("origin", &Particle::origin)
      .def_readwrite("width", &Particle::width)
      .def_readwrite("height", &Particle::height)
      .def_readwrite("start_time", &Particle::start_time)
      .def_readwrite("max_lifetime", &Particle::max_lifetime)
      .def_readwrite("uvs", &Particle::uvs)
      .def_readwrite("hidden", &Particle::hidden)
      .def_readwrite("alpha", &Particle::alpha)
      .def_readwrite("colour_overlay", &Particle::colour_overlay)
      .def_readwrite("colour_overlay_mode", &Particle::colour_overlay_mode)
      .def_readwrite("age", &Particle::age)
      .def("update", &Particle::update, py::arg("frame_delta") = 1.0 / 60.0);

  // The class object is kept in a variable so that it can be published under a second name before
  // its members are added. Both names mean the very same type, so isinstance gives the same answer
  // with either.
  py::class_<ParticleSystem, std::shared_ptr<ParticleSystem>> ps(m, "ParticleSystem", py::dynamic_attr());
  m.attr("ParticleSystemCore") = ps;
  ps
      .def(py::init([](py::object parent, const std::string& path, py::handle position, double scale,
                       bool start_paused, std::optional<double> depth, py::handle on_complete,
                       bool delete_on_complete) {
             // Optional arguments are only written into the options when the script gave them. A
             // depth of None stays an empty optional, and an on_complete of None leaves the
             // default callback in place.
             ParticleSystemOptions o;
             o.position = triple(position);
             o.scale = scale;
             o.start_paused = start_paused;
             o.depth = depth;
             if (!on_complete.is_none()) o.on_complete = asyncFromPy(on_complete);
             o.delete_on_complete = delete_on_complete;
             auto s = ParticleSystem::create(std::move(parent), path, std::move(o));
             // The renderer is attached as a second step because ParticleShader is built from the
             // finished system. Without a current GL context the step is skipped and the system
             // keeps no renderer from here, which is what lets tools create one with no window.
             if (haveGL()) s->attachRenderer(std::make_shared<ParticleShader>(*s));
             return s;
           }),
           py::arg("parent"), py::arg("file_path"), py::arg("position") = std::vector<double>{0, 0, 0},
           py::arg("scale") = 1.0, py::arg("start_paused") = false, py::arg("depth") = py::none(),
           py::arg("on_complete") = py::none(), py::arg("delete_on_complete") = true)
      .def_readonly("parent", &ParticleSystem::parent)
      .def_readonly("file_path", &ParticleSystem::file_path)
      .def_readonly("position", &ParticleSystem::position)
      .def_readonly("scale", &ParticleSystem::scale)
      .def_readwrite("paused", &ParticleSystem::paused)
      .def_readonly("depth", &ParticleSystem::depth)
      .def_readwrite("delete_on_complete", &ParticleSystem::delete_on_complete)
      .def_readonly("deleted", &ParticleSystem::deleted)
      .def_readwrite("time", &ParticleSystem::time)
      .def_readonly("duration", &ParticleSystem::duration)
      .def_readonly("particles", &ParticleSystem::particles)
      .def_readonly("image_split", &ParticleSystem::image_split)
      .def_readonly("image_max_frames", &ParticleSystem::image_max_frames)
      .def_readonly("image_frame_normalised", &ParticleSystem::image_frame_normalised)
      .def_readonly("image_path", &ParticleSystem::image_path)
      .def("update", &ParticleSystem::update, py::arg("frame_delta") = 1.0 / 60.0)
      .def("draw", &ParticleSystem::draw)
      .def("pause", &ParticleSystem::pause)
      .def("play", &ParticleSystem::play)
      .def("reset", &ParticleSystem::reset)
      .def("setPosition", [](ParticleSystem& s, py::handle p) {
             // None is passed on as an empty optional rather than as a zero position, so
             // setPosition can tell the two apart.
             s.setPosition(p.is_none() ? std::nullopt : std::optional(triple(p)));
           }, py::arg("position") = py::none())
      .def("setScale", &ParticleSystem::setScale, py::arg("scale") = py::none())
      .def("setDepth", &ParticleSystem::setDepth, py::arg("depth") = py::none())
      .def("setCameraMatrix", &ParticleSystem::setCameraMatrix, py::arg("matrix"))
      .def("getParticleUV", &ParticleSystem::getParticleUV, py::arg("frame_id"))
      // A snippet as text is compiled first (a syntax error is reported and
      // nothing runs), so scripts need not compile their own.
      .def("runParticleCode",
           [](ParticleSystem& s, Particle& p, py::object code) {
             // Text is compiled and then passed along with the compiled code, while an already
             // compiled object goes on alone. The pointer to the text refers to a local string, so
             // it is valid only until this call returns and must not be stored.
             if (py::isinstance<py::str>(code)) {
               std::string text = code.cast<std::string>();
               s.runParticleCode(p, compileParticleSnippet(text), &text);
             } else {
               s.runParticleCode(p, code);
             }
           },
           py::arg("particle"), py::arg("code"));

  // The vertex layout of a particle: VERT_LEN floats per vertex, the V_*
  // offsets into it.
  m.attr("VERT_LEN") = VERT_LEN;
  // The string is the name scripts see and the value comes straight from the engine's constant, so
  // the two sides cannot drift apart in number. An offset added to the layout needs its own pair
  // here before scripts can use it.
  for (auto [name, value] : std::initializer_list<std::pair<const char*, int>>{
           {"V_XY", V_XY}, {"V_UV", V_UV}, {"V_BASEPOS", V_BASEPOS}, {"V_SCALE", V_SCALE},
           {"V_VECTOR", V_VECTOR}, {"V_SETROT", V_SETROT}, {"V_ROTPERSEC", V_ROTPERSEC}, {"V_AGE", V_AGE},
           {"V_MAXLIFETIME", V_MAXLIFETIME}, {"V_HIDDEN", V_HIDDEN}, {"V_ALPHA", V_ALPHA},
           {"V_COLOUR", V_COLOUR}, {"V_COLOUR_MODE", V_COLOUR_MODE}, {"V_INDEX", V_INDEX}})
    m.attr(name) = value;
}

// A (object, attribute name) pair read as a Vector3 each time.
DebugTracker trackerFromPy(py::handle pair) {
  // None means no tracking and gives a default tracker.
  if (pair.is_none()) return {};
  // The tuple constructor copies a list or other iterable into a tuple, so a script may write the
  // pair in either form. The size test that follows turns a wrong length into a clear TypeError
  // instead of an index error.
  py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(pair));
  if (t.size() != 2) throw py::type_error("a tracking value is a pair (object, attribute name)");
  py::object obj = t[0];
  std::string name = py::str(t[1]);
  // The closure owns a reference to the object, which therefore stays alive for as long as the
  // tracker does. The attribute is looked up by name on every call, so replacing the whole vector
  // on the object is noticed, not just editing it. The GIL is taken because the call may come from
  // engine code; copying or destroying the tracker also touches a Python reference count and needs
  // it held.
  return [obj, name]() {
    py::gil_scoped_acquire gil;
    return vec3Arg(obj.attr(name.c_str()));
  };
}

RGB rgbOf(py::handle obj) {
  // The first three numbers are used and the rest are dropped, so (1, 0.5, 0, 1) gives {1, 0.5,
  // 0}. Fewer than three raises before the indexing below could run past the end.
  auto v = obj.cast<std::vector<double>>();
  if (v.size() < 3) throw py::type_error("a colour needs 3 numbers");
  return {v[0], v[1], v[2]};
}

void bindDebugDraw(py::module_& m) {
  py::class_<DebugDraw, std::shared_ptr<DebugDraw>> dd(m, "DebugDraw", py::dynamic_attr());
  m.attr("DebugDrawCore") = dd;
  dd.def(py::init([](py::object) {
           // With no GL context the drawing object gets a null renderer and only keeps its data.
           // The state argument is accepted but unused at this level; the Python wrapper installed
           // further down is what stores it.
           return std::make_shared<DebugDraw>(haveGL() ? std::make_shared<DebugDrawShaders>() : nullptr);
         }),
         py::arg("main_state") = py::none())
      .def("addLine",
           [](DebugDraw& d, py::handle pos, py::handle vec, py::handle colours, py::handle track_pos,
              py::handle track_obj) {
             std::optional<std::pair<RGB, RGB>> c;
             // When colours is None the optional stays empty and addLine chooses the colours
             // itself.
             if (!colours.is_none()) {
               py::sequence seq = py::reinterpret_borrow<py::sequence>(colours);
               // The length decides how the argument is read. ((1, 0, 0), (0, 0, 1)) has two
               // items, so each is taken as a colour of its own. (1, 0, 0) has three, so the whole
               // argument is one colour and is used for both places in the pair.
               if (seq.size() == 2) c = std::make_pair(rgbOf(seq[0]), rgbOf(seq[1]));
               else c = std::make_pair(rgbOf(colours), rgbOf(colours));
             }
             return d.addLine(vec3Arg(pos), vec3Arg(vec), c, trackerFromPy(track_pos), trackerFromPy(track_obj));
           },
           py::arg("position"), py::arg("vector"), py::arg("colours") = py::none(), py::arg("track_pos") = py::none(),
           py::arg("track_obj") = py::none())
      .def("removeLine", &DebugDraw::removeLine, py::arg("line_id"))
      .def("addDot",
           [](DebugDraw& d, py::handle pos, py::handle colour, py::handle track_pos) {
             // A dot differs from a line in that its default colour, white, is filled in here
             // rather than by DebugDraw.
             return d.addDot(vec3Arg(pos), colour.is_none() ? RGB{1, 1, 1} : rgbOf(colour), trackerFromPy(track_pos));
           },
           py::arg("position"), py::arg("colour") = py::none(), py::arg("track_pos") = py::none())
      .def("removeDot", &DebugDraw::removeDot, py::arg("dot_id"))
      .def("update", &DebugDraw::update)
      .def("draw", &DebugDraw::draw)
      .def("getNextLineID", &DebugDraw::getNextLineID)
      .def("getNextDotID", &DebugDraw::getNextDotID)
      .def_static("castVector3", [](py::handle v) { return vec3Arg(v); })
      .def_readonly("free_lines", &DebugDraw::free_lines)
      .def_readonly("free_dots", &DebugDraw::free_dots)
      .def_readonly("lines_verts", &DebugDraw::lines_verts)
      .def_readonly("dots_verts", &DebugDraw::dots_verts)
      .def_readonly("line_stride", &DebugDraw::line_stride)
      .def_readonly("dot_stride", &DebugDraw::dot_stride)
      .def_property_readonly("line_shader", [](DebugDraw& d) -> py::object {
        // The cast gives null both when there is no renderer and when the renderer is of another
        // class, so a script sees None in either case instead of an error.
        auto* r = dynamic_cast<DebugDrawShaders*>(d.renderer.get());
        return r ? py::cast(r->line_shader) : py::none();
      })
      .def_property_readonly("dot_shader", [](DebugDraw& d) -> py::object {
        auto* r = dynamic_cast<DebugDrawShaders*>(d.renderer.get());
        return r ? py::cast(r->dot_shader) : py::none();
      });
  // The owning state is kept as given, beside the C++ object.
  py::dict ns;
  // The wrapper calls the bound constructor first, because the C++ object has to exist before
  // anything uses it, and then stores the state as an ordinary attribute. That store relies on the
  // class having dynamic attributes. The reference also keeps the state alive as long as the
  // DebugDraw object.
  py::exec(R"(
def wrap(orig):
    def __init__(self, main_state=None):
        orig(self, main_state)
        self.main_state = main_state
    return __init__
)", ns);
  // The original constructor is read before it is replaced and lives on inside the wrapper's
  // closure. A script subclass with its own __init__ must still call this one, since pybind11
  // refuses an object whose base constructor never ran.
  dd.attr("__init__") = ns["wrap"](dd.attr("__init__"));
}

// ---- models built and subclassed by scripts ----

// A uniform definition as scripts write it: (count, type, length, stage),
// the last two optional; the type is GL_FLOAT, GL_INT, GL_BOOL or "mat4".
UniformDef uniformDefFromPy(py::handle def) {
  // reinterpret_borrow checks nothing, so the handle is not known to be a sequence until the test
  // below has passed. The order of that test matters: the type is checked before len is asked.
  // Strings are turned away by name because they are sequences too, and "mat4" with its four
  // characters would otherwise satisfy the length limits.
  py::sequence seq = py::reinterpret_borrow<py::sequence>(def);
  if (!py::isinstance<py::sequence>(def) || py::isinstance<py::str>(def) || py::len(seq) < 2 || py::len(seq) > 4)
    throw py::type_error("a uniform definition is (count, type[, length[, stage]])");
  UniformDef d;
  d.count = seq[0].cast<int>();
  py::object type = seq[1];
  // Text and numbers are told apart first, so that a misspelt type name gets the ValueError
  // listing the choices and not a failed integer cast.
  if (py::isinstance<py::str>(type)) {
    if (type.cast<std::string>() != "mat4") throw py::value_error("a uniform type is GL_FLOAT, GL_INT, GL_BOOL or 'mat4'");
    d.type = UniformType::Mat4;
  } else {
    // The accepted numbers are the GL header's own constants, so scripts can pass those directly.
    // A type added here also needs its branch in uniformDefToPy, or it would not be shown back
    // correctly.
    switch (type.cast<int64_t>()) {
      case 0x1406: d.type = UniformType::Float; break;  // GL_FLOAT
      case 0x1404: d.type = UniformType::Int; break;    // GL_INT
      case 0x8B56: d.type = UniformType::Bool; break;   // GL_BOOL
      default: throw py::value_error("a uniform type is GL_FLOAT, GL_INT, GL_BOOL or 'mat4'");
    }
  }
  // A missing item and an explicit None both leave the default from UniformDef. That lets (1,
  // "mat4", None, "vert") set the stage while leaving the length alone.
  if (py::len(seq) > 2 && !seq[2].is_none()) d.length = seq[2].cast<int>();
  if (py::len(seq) > 3 && !seq[3].is_none()) d.stage = seq[3].cast<std::string>();
  // Checked after all parts are read, so the default length is covered by the same rule as a given
  // one. Zero and negative numbers are refused for both fields.
  if (d.count < 1 || d.length < 1) throw py::value_error("a uniform's count and length are at least 1");
  // An empty stage stands for both shader stages, which is why it passes here and why None is its
  // script form.
  if (!d.stage.empty() && d.stage != "vert" && d.stage != "frag")
    throw py::value_error("a uniform's stage is 'vert', 'frag' or None for both");
  return d;
}

// Gives the full four-item form, which uniformDefFromPy accepts again: an empty stage becomes
// None, and the reader skips None. Script code can therefore take a definition from one model and
// hand it to another.
py::tuple uniformDefToPy(const UniformDef& d) {
  // Whatever is not Mat4, Float or Int falls through to the GL_BOOL number, so a new UniformType
  // must be added to this chain. The cast to py::object gives both sides of the choice a common
  // type.
  py::object type = d.type == UniformType::Mat4 ? py::object(py::str("mat4"))
                    : py::int_(d.type == UniformType::Float ? 0x1406 : d.type == UniformType::Int ? 0x1404 : 0x8B56);
  return py::make_tuple(d.count, type, d.length, d.stage.empty() ? py::object(py::none()) : py::str(d.stage));
}

// Pairs from a dict (in its order) or from a list of pairs.
std::vector<std::pair<py::object, py::object>> pairsFromPy(py::handle obj, const char* what) {
  // The pairs own their references. Callers pass in temporaries, such as the direct result of a
  // script hook, and the keys and values must outlive that container while the caller loops over
  // them.
  std::vector<std::pair<py::object, py::object>> out;
  if (obj.is_none()) return out;
  if (py::isinstance<py::dict>(obj)) {
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(obj))
      out.emplace_back(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(v));
    return out;
  }
  for (auto item : obj) {
    py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    // A string of two characters has the right length to look like a pair, so strings are refused
    // outright: "ab" raises rather than becoming ("a", "b"). Repeated names in a list are kept as
    // separate pairs, which a dict could not express.
    if (py::isinstance<py::str>(item) || py::len(pair) != 2)
      throw py::type_error(std::string(what) + " are a dict or a list of pairs");
    out.emplace_back(pair[0], pair[1]);
  }
  return out;
}

// A model picture: an RGBAStringImage (its bottom row becomes the texture's
// row at t = 0), or (width, height, RGBA bytes in upload order).
ModelImage modelImageFromPy(py::handle obj) {
  ModelImage img;
  // The image class is tested first, and its pixels are copied out, so the model does not depend
  // on the script's image afterwards.
  if (py::isinstance<RGBAStringImage>(obj)) {
    const auto& i = obj.cast<const RGBAStringImage&>();
    img.width = uint32_t(i.width);
    img.height = uint32_t(i.height);
    // Y_UP asks for the rows with the bottom one first, which matches the upload order that the
    // tuple form expects from scripts.
    const ByteString& rows = i.getString(Y_UP);
    img.pixels.assign(rows.begin(), rows.end());
    return img;
  }
  py::sequence t = py::reinterpret_borrow<py::sequence>(obj);
  if (!py::isinstance<py::sequence>(obj) || py::len(t) != 3)
    throw py::type_error("a model image is an RGBAStringImage or (width, height, RGBA bytes)");
  // The sizes are read as signed 64-bit numbers so that the range test sees the value the script
  // wrote. Narrowed at once, a width of -1 would have turned into 4294967295 and passed as
  // positive.
  int64_t w = t[0].cast<int64_t>(), h = t[1].cast<int64_t>();
  if (w < 1 || h < 1) throw py::value_error("a model image is at least 1 by 1 pixel");
  img.width = uint32_t(w);
  img.height = uint32_t(h);
  // A bytes object is copied with its length, so zero bytes within the pixels are kept.
  img.pixels = t[2].cast<std::string>();
  // Four bytes are needed for each pixel: a 2 by 3 image must bring exactly 24. Both too few and
  // too many are refused.
  if (img.pixels.size() != size_t(w) * size_t(h) * 4)
    throw py::value_error("a " + std::to_string(w) + " by " + std::to_string(h) + " model image needs " +
                          std::to_string(size_t(w) * size_t(h) * 4) + " bytes, not " +
                          std::to_string(img.pixels.size()));
  return img;
}

// Animations as the animations field shows them: name to {"duration",
// "keyframes": bone number to [(time, 16 floats), ...]}, in order.
std::vector<ModelAnimation> animationsFromPy(py::handle obj) {
  // Accepts what the animations property returns, so a model's animations can be read and given to
  // another model. The name is taken from the outer key, and a "name" entry inside the record is
  // ignored. A list of pairs works as well and keeps its order.
  std::vector<ModelAnimation> out;
  for (auto& [name, rec] : pairsFromPy(obj, "animations")) {
    ModelAnimation a;
    a.name = py::str(name);
    py::dict r = rec.cast<py::dict>();
    // A record without a duration gets 0, and one without keyframes yields an animation with no
    // bones. Neither is an error.
    a.duration = r.contains("duration") ? r["duration"].cast<float>() : 0.0f;
    if (r.contains("keyframes")) {
      for (auto& [bone, frames] : pairsFromPy(r["keyframes"], "keyframes")) {
        // Indexing creates the bone's list even if no frames follow, so a bone with an empty list
        // is still present in the result. A bone that occurs twice in a list of pairs has its
        // frames appended to the same list. The bone key must be an integer, not its text.
        auto& list = a.keyframes[bone.cast<int>()];
        for (auto f : frames) {
          py::sequence kf = py::reinterpret_borrow<py::sequence>(f);
          if (py::len(kf) != 2) throw py::type_error("a keyframe is (time, 16 floats)");
          ModelKeyframe k;
          k.time = kf[0].cast<float>();
          auto m = kf[1].cast<std::vector<float>>();
          // The size must be settled before the copy, since the destination has a fixed size and a
          // longer list would be written past its end. Frames stay in the order the script gave;
          // nothing here sorts them by time.
          if (m.size() != 16) throw py::value_error("a keyframe's matrix is 16 floats");
          std::copy(m.begin(), m.end(), k.matrix.begin());
          list.push_back(k);
        }
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Script subclasses override the shader hooks; their results feed the GLSL
// that create() generates.
class PyAnimatedModel : public AnimatedModel {
 public:
  using AnimatedModel::AnimatedModel;
  // The script may answer with a dict or a list of pairs, a freedom the override macro would not
  // give. Both parts are turned into text with str. An answer of None counts as no extra varyings,
  // not as a request for the base version.
  std::vector<std::pair<std::string, std::string>> getExtraVaryings() const override {
    py::gil_scoped_acquire gil;
    if (py::function f = py::get_override(static_cast<const AnimatedModel*>(this), "getExtraVaryings")) {
      std::vector<std::pair<std::string, std::string>> out;
      for (auto& [decl, assign] : pairsFromPy(f(), "extra varyings"))
        out.emplace_back(py::str(decl), py::str(assign));
      return out;
    }
    return AnimatedModel::getExtraVaryings();
  }
  std::vector<std::pair<std::string, UniformDef>> getExtraUniforms() const override {
    py::gil_scoped_acquire gil;
    if (py::function f = py::get_override(static_cast<const AnimatedModel*>(this), "getExtraUniforms")) {
      std::vector<std::pair<std::string, UniformDef>> out;
      // Each definition goes through the same checks as elsewhere, so a wrong uniform raises while
      // the shader source is being put together, before any GLSL with it exists.
      for (auto& [name, def] : pairsFromPy(f(), "extra uniforms")) out.emplace_back(py::str(name), uniformDefFromPy(def));
      return out;
    }
    return AnimatedModel::getExtraUniforms();
  }
  // The result is plain text with no conversion of its own, so the macro is enough here and for
  // the method below. It takes the GIL and falls back to the base version when the script defines
  // no override.
  std::string getFragShaderHeaderCode() const override {
    PYBIND11_OVERRIDE(std::string, AnimatedModel, getFragShaderHeaderCode);
  }
  std::string getFragShaderCode() const override { PYBIND11_OVERRIDE(std::string, AnimatedModel, getFragShaderCode); }
};

void bindModels(py::module_& m) {
  // Both file errors derive from ValueError, so a script that loads several kinds of model can
  // catch them with one handler.
  py::register_exception<ModelFileError>(m, "ModelFileError", PyExc_ValueError);
  py::register_exception<ObjFileError>(m, "ObjFileError", PyExc_ValueError);
  // The constant is copied into a vector and published as a Python list. A script that changes the
  // list does not change the engine's own IDENTITY.
  std::vector<double> identity(IDENTITY.begin(), IDENTITY.end());
  m.attr("IDENTITY") = identity;
  py::class_<AnimatedModel, PyAnimatedModel, std::shared_ptr<AnimatedModel>> am(m, "AnimatedModel",
                                                                               py::dynamic_attr());
  m.attr("AnimatedModelCore") = am;
  // The data is stored here; the Python-level __init__ below calls create()
  // once the object (and a script subclass's hooks) exists.
  am.def(py::init([](py::handle verts, py::handle images, bool has_emissions, py::handle animations,
                     bool has_vertex_colours) {
           // The overriding class is created even for a plain AnimatedModel. pybind11 demands it
           // for script subclasses when a factory returns a shared pointer, and the hooks could
           // not reach Python without it.
           auto a = std::make_shared<PyAnimatedModel>();
           // Made only with a current GL context. A model without a renderer still stores vertices
           // and animations, and its create binding does not insist on an image.
           if (haveGL()) a->renderer = std::make_shared<AnimatedModelShader>();
           if (!verts.is_none()) a->vert_list = verts.cast<std::vector<float>>();
           if (!images.is_none())
             for (auto i : images) a->images.push_back(modelImageFromPy(i));
           a->has_emissions = has_emissions;
           if (!animations.is_none()) a->animations = animationsFromPy(animations);
           a->has_vertex_colours = has_vertex_colours;
           // The number of floats per vertex depends on the two flags, so they must match the
           // data. Were it 8, a triangle would take 24 floats: 48 would pass as two triangles,
           // while 40 leaves a remainder of 16 and raises. An empty list leaves no remainder and
           // is accepted, which allows a model to be filled by load later.
           const size_t per = size_t(velamVertexLength(has_vertex_colours, has_emissions));
           if (a->vert_list.size() % (per * 3) != 0)
             throw py::value_error("vert_list holds " + std::to_string(a->vert_list.size()) +
                                   " floats: whole triangles of " + std::to_string(per) + " floats a vertex are needed");
           // The upcast makes the returned pointer match the holder type the class was declared
           // with, while the object behind it is still the overriding class.
           return std::static_pointer_cast<AnimatedModel>(a);
         }),
         py::arg("vert_list") = py::none(), py::arg("images") = py::none(), py::arg("has_emissions") = false,
         py::arg("animations") = py::none(), py::arg("has_vertex_colours") = false)
      .def("create", [](AnimatedModel& a) {
        // The image rule applies only where a shader will really be built. Without a renderer the
        // model may have no pictures at all.
        if (a.renderer && a.images.empty())
          throw py::value_error("a model needs at least one image to build its shader");
        a.create();
      })
      .def("getExtraVaryings", [](const AnimatedModel& a) {
        // The qualified name calls the base version and skips virtual dispatch. This is what a
        // script reaches with super().getExtraVaryings(); an unqualified call would go back to the
        // script's override. The three other hook methods are bound the same way for the same
        // reason.
        py::list out;
        for (const auto& [decl, assign] : a.AnimatedModel::getExtraVaryings()) out.append(py::make_tuple(decl, assign));
        return out;
      })
      .def("getExtraUniforms", [](const AnimatedModel& a) {
        py::dict out;
        for (const auto& [name, def] : a.AnimatedModel::getExtraUniforms()) out[py::str(name)] = uniformDefToPy(def);
        return out;
      })
      .def("getFragShaderHeaderCode", [](const AnimatedModel& a) { return a.AnimatedModel::getFragShaderHeaderCode(); })
      .def("getFragShaderCode", [](const AnimatedModel& a) { return a.AnimatedModel::getFragShaderCode(); })
      .def_static("glslUniformTypeDecl",
                  [](const std::string& name, py::handle def) {
                    return AnimatedModel::glslUniformTypeDecl(name, uniformDefFromPy(def));
                  },
                  py::arg("name"), py::arg("definition"))
      .def_property_readonly("images", [](const AnimatedModel& a) {
        // Each picture comes out as (width, height, bytes), the tuple form modelImageFromPy reads,
        // so it can be passed straight to another model's constructor.
        py::list out;
        for (const auto& i : a.images) out.append(py::make_tuple(i.width, i.height, py::bytes(i.pixels)));
        return out;
      })
      .def_property_readonly("extra_varyings", [](const AnimatedModel& a) {
        // Unlike the method of the similar name, this call is virtual, so the property shows what
        // the shader source is really given, including a script's override. Reading it runs that
        // override again.
        py::list out;
        for (const auto& [decl, assign] : a.getExtraVaryings()) out.append(py::make_tuple(decl, assign));
        return out;
      })
      .def_property_readonly("extra_uniforms", [](const AnimatedModel& a) {
        py::dict out;
        for (const auto& [name, def] : a.getExtraUniforms()) out[py::str(name)] = uniformDefToPy(def);
        return out;
      })
      .def_property_readonly("shader", [](const AnimatedModel& a) -> py::object {
        // None is returned in three cases: no renderer, a renderer of another class, or one whose
        // shader has not been made yet.
        auto* r = dynamic_cast<AnimatedModelShader*>(a.renderer.get());
        return r && r->shader ? py::cast(r->shader) : py::none();
      })
      .def("load", &AnimatedModel::load, py::arg("path"))
      .def("setTransform", &AnimatedModel::setTransform, py::arg("position") = py::none(),
           py::arg("scale") = py::none(), py::arg("rotation") = py::none())
      .def("setAnimation", &AnimatedModel::setAnimation, py::arg("name"))
      .def("stopAnimation", &AnimatedModel::stopAnimation)
      .def("update", &AnimatedModel::update)
      .def("draw", &AnimatedModel::draw)
      .def_readonly("has_animations", &AnimatedModel::has_animations)
      .def_readwrite("anim_speed", &AnimatedModel::anim_speed)
      .def_readonly("current_animation", &AnimatedModel::current_animation)
      .def_readwrite("ani_time", &AnimatedModel::ani_time)
      .def_readonly("bone_count", &AnimatedModel::bone_count)
      .def_readonly("position", &AnimatedModel::position)
      .def_readonly("scale", &AnimatedModel::scale)
      .def_readonly("rotation", &AnimatedModel::rotation)
      .def_readonly("transform", &AnimatedModel::transform)
      .def_readonly("rotation_matrix", &AnimatedModel::rotation_matrix)
      .def_readonly("has_emissions", &AnimatedModel::has_emissions)
      .def_readonly("has_vertex_colours", &AnimatedModel::has_vertex_colours)
      .def_readonly("vert_list", &AnimatedModel::vert_list)
      .def_readonly("vertex_source", &AnimatedModel::vertex_source)
      .def_readonly("fragment_source", &AnimatedModel::fragment_source)
      .def_property_readonly("animations", [](const AnimatedModel& a) {
        // A new structure is built on every read, so edits to it do not reach the model. The outer
        // dict is keyed by name, and if two animations share one, the later takes the earlier
        // one's place.
        py::dict out;
        for (const auto& an : a.animations) {
          py::dict rec;
          rec["name"] = an.name;
          rec["duration"] = an.duration;
          py::dict kf;
          for (const auto& [bone, frames] : an.keyframes) {
            py::list l;
            for (const auto& f : frames)
              l.append(py::make_tuple(f.time, std::vector<float>(f.matrix.begin(), f.matrix.end())));
            kf[py::int_(bone)] = l;
          }
          rec["keyframes"] = kf;
          out[py::str(an.name)] = rec;
        }
        return out;
      });
  {
    py::dict ns;
    // The hooks can only be found once the C++ object is tied to its script object, which is true
    // after orig returns; calling create inside the factory would miss them. With no vertices
    // create is left to the caller. A subclass whose hooks read its own fields must set them
    // before calling this __init__ with vertices, because the hooks run during that call.
    py::exec(R"(
def wrap(orig):
    def __init__(self, vert_list=None, images=None, has_emissions=False, animations=None,
                 has_vertex_colours=False):
        orig(self, vert_list, images, has_emissions, animations, has_vertex_colours)
        if vert_list:
            self.create()
    return __init__
)", ns);
    am.attr("__init__") = ns["wrap"](am.attr("__init__"));
  }

  // Values the material does not have are left out of the dict rather than set to None, so scripts
  // should test for the key. Only the name and file name are sure to be there. The lambda captures
  // nothing, so the functions below can hold copies that outlive bindModels.
  auto mtlToPy = [](const MtlMaterial& mt) {
    py::dict d;
    d["name"] = mt.name;
    d["file_name"] = mt.file_name;
    if (!mt.ambient.empty()) d["ambient"] = mt.ambient;
    if (!mt.diffuse.empty()) d["diffuse"] = mt.diffuse;
    if (!mt.specular.empty()) d["specular"] = mt.specular;
    // The test asks whether a value is present, not whether it is nonzero, so an opacity of 0 is
    // still reported.
    if (mt.opacity) d["opacity"] = *mt.opacity;
    if (mt.refraction_index) d["refraction_index"] = *mt.refraction_index;
    if (mt.illumination_mode) d["illumination_mode"] = *mt.illumination_mode;
    if (mt.texture_file_path) d["texture_file_path"] = *mt.texture_file_path;
    return d;
  };
  m.def("loadMtl", [mtlToPy](const std::string& dir, const std::string& name) {
    py::list out;
    for (const auto& mt : loadMtl(dir, name)) out.append(mtlToPy(mt));
    return out;
  }, py::arg("directory"), py::arg("file_name"));
  m.def("loadObjFull",
        [mtlToPy](const std::string& path, py::handle order, bool no_materials, bool clamp_uvs) {
          ObjFullOptions o;
          o.no_materials = no_materials;
          o.clamp_uvs = clamp_uvs;
          if (!order.is_none()) {
            // The default order is cleared only when the script gives one, as otherwise the
            // requested parts would be added after the default ones. With ["positions", "normals"]
            // the vertices carry just those two, in that order. An unknown word raises before the
            // file is opened.
            o.vert_order.clear();
            for (auto item : order) {
              std::string w = py::str(item);
              if (w == "positions") o.vert_order.push_back(ObjPart::Positions);
              else if (w == "uvs") o.vert_order.push_back(ObjPart::Uvs);
              else if (w == "normals") o.vert_order.push_back(ObjPart::Normals);
              else throw py::value_error("vert_order takes 'positions', 'uvs' and 'normals', not '" + w + "'");
            }
          }
          py::dict out;
          for (const auto& [name, g] : loadObjFull(path, o)) {
            py::dict rec;
            rec["material"] = g.material ? py::object(mtlToPy(*g.material)) : py::none();
            py::list faces;
            for (const auto& f : g.faces) faces.append(py::make_tuple(f[0], f[1], f[2]));
            rec["faces"] = faces;
            rec["had_quads"] = g.had_quads;
            rec["output_verts"] = g.output_verts;
            // A group without a name is stored under the key None, which no named group can
            // collide with since their keys are text.
            out[name ? py::object(py::str(*name)) : py::none()] = rec;
          }
          return out;
        },
        py::arg("file_path"), py::arg("vert_order") = py::none(), py::arg("no_materials") = false,
        py::arg("clamp_uvs") = true);
  m.def("loadObj",
        [](const std::string& f, bool is_rock, bool include_normals, bool split_faces) -> py::object {
          SimpleObj o = loadObj(f, is_rock, include_normals, split_faces);
          // With split_faces the script gets the list of vertex lists as it is. Otherwise it gets
          // the first list alone, and the test for emptiness keeps an object with no vertices from
          // indexing a missing element; it yields an empty list instead.
          py::object verts = split_faces ? py::cast(o.vertices)
                                         : py::cast(o.vertices.empty() ? std::vector<double>{} : o.vertices[0]);
          // The shape of the result depends on the flag: a rock gives the vertices alone, anything
          // else a tuple of vertices, material name and first_face_quad. A missing material is the
          // number 0, not None, so scripts must compare accordingly.
          if (is_rock) return verts;
          return py::make_tuple(verts, o.material ? py::object(py::str(*o.material)) : py::object(py::int_(0)),
                                o.first_face_quad);
        },
        py::arg("filename"), py::arg("is_rock") = false, py::arg("include_normals") = false,
        py::arg("split_faces") = false);
  m.def("load3ob", &load3ob, py::arg("filename"));
}

// Runs when the module is first imported, as one entry in the sorted registrar list. An exception
// from any of the binders would end that import, so the later ones would not be reached.
void bindRender2(py::module_& m) {
  bindCamera(m);
  bindColour(m);
  bindParticles(m);
  bindDebugDraw(m);
  bindModels(m);
}

// Constructing this object puts the entry in the list, which has to happen before the first import
// of the module because the list is read only then. An order of 55 places it after the core, maths
// and async types it builds on and after order 50, yet before the entries at 60.
Registrar render2Registrar("render2", 55, &bindRender2);

}  // namespace

}  // namespace vantle::bindings
