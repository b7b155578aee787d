// Script surface of the engine object and its input object.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/py_state.h"
#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "engineassets/sdl/sdl_audio.h"
#include "engineassets/sdl/sdl_engine.h"
#include "engineassets/sdl/sdl_input.h"

namespace py = pybind11;

namespace vantle::bindings {

namespace {

// Builds the tuple from what live() yields, keeping the items whose dynamic type is T and skipping
// others without an error. The cast items share ownership, so a shader or texture stays alive
// while a script holds the tuple, even if the engine has let go of it.
template <class T>
py::tuple registryTuple(ResourceRegistry& r) {
  py::list out;
  for (const auto& item : r.live())
    if (auto t = std::dynamic_pointer_cast<T>(item)) out.append(py::cast(t));
  return py::tuple(out);
}

// Gives scripts the button number, or False when there is none. In Python 0 == False, so a script
// that has to tell button 0 from no button must test with "is False" rather than by truth or
// equality.
py::object buttonOrFalse(std::optional<int> b) { return b ? py::object(py::int_(*b)) : py::object(py::bool_(false)); }

// Snapshot argument: nothing, or the dictionary snapshot() gave.
std::optional<Map> snapshotArg(const py::object& o) {
  // None is the default of the snapshot parameters below, and the empty optional it gives becomes
  // a null pointer in the calls to InputHandler.
  if (o.is_none()) return std::nullopt;
  // The map is held by value in the returned optional, so callers can point to it without
  // depending on the temporary that fromPy made.
  return fromPy(o).asMap();
}

// Binds the handler's event methods, its queries and its state. Fields are exposed read-only
// except mousepos, focused, mouse_locked and mousesensitivity, which scripts may assign; the rest
// of the state is meant to change through methods such as keyDown, mouseMove and cancel. Queries
// that return an optional are wrapped in lambdas so that an empty result reads as False instead of
// None.
void bindInput(py::module_& m) {
  using I = InputHandler;
  // dynamic_attr lets scripts hang attributes of their own on the object, and the shared_ptr
  // holder lets Python and the engine own the same handler together.
  py::class_<I, std::shared_ptr<I>>(m, "InputHandler", py::dynamic_attr())
      .def(py::init<>())
      .def("reset", &I::reset)
      .def("keyDown", &I::keyDown, py::arg("key_code"))
      .def("keyUp", &I::keyUp, py::arg("key_code"))
      .def("mouseDown", &I::mouseDown, py::arg("x"), py::arg("y"), py::arg("button"))
      .def("mouseUp", &I::mouseUp, py::arg("x"), py::arg("y"), py::arg("button"))
      .def("mouseScroll", &I::mouseScroll, py::arg("is_vertical"), py::arg("amount"))
      .def("mouseMove", &I::mouseMove, py::arg("x"), py::arg("y"), py::arg("evthash") = 0)
      .def("mouseLeaveWindow", &I::mouseLeaveWindow)
      .def("setDPIScale", &I::setDPIScale, py::arg("scale"))
      .def("isDown", [](const I& in, const std::string& n, py::object snap) {
             // s has to be a named local: isDown receives a pointer into it, which must stay valid
             // until the call returns. Without a snapshot the pointer is null. The three queries
             // that follow use the same pattern.
             auto s = snapshotArg(snap);
             return in.isDown(n, s ? &*s : nullptr);
           }, py::arg("key"), py::arg("snapshot") = py::none())
      .def("wasPressed", [](const I& in, const std::string& n, py::object snap) {
             auto s = snapshotArg(snap);
             return in.wasPressed(n, s ? &*s : nullptr);
           }, py::arg("key"), py::arg("snapshot") = py::none())
      .def("wasReleased", [](const I& in, const std::string& n, py::object snap) {
             auto s = snapshotArg(snap);
             return in.wasReleased(n, s ? &*s : nullptr);
           }, py::arg("key"), py::arg("snapshot") = py::none())
      .def("framesKeyDownFor", [](const I& in, const std::string& n, py::object snap) {
             auto s = snapshotArg(snap);
             return in.framesKeyDownFor(n, s ? &*s : nullptr);
           }, py::arg("key"), py::arg("snapshot") = py::none())
      .def("action", &I::action)
      .def("wasClicked", [](const I& in) { return buttonOrFalse(in.wasClicked()); })
      .def("wasUnClicked", [](const I& in) { return buttonOrFalse(in.wasUnClicked()); })
      .def("wasClickedLastFrame", [](const I& in) { return buttonOrFalse(in.wasClickedLastFrame()); })
      .def("wasUnClickedLastFrame", [](const I& in) { return buttonOrFalse(in.wasUnClickedLastFrame()); })
      .def("wasDragged", [](const I& in) -> py::object {
        // A drag converts to its Python value and no drag becomes False, so a script can write "if
        // d:" on the result before reading it.
        auto d = in.wasDragged();
        return d ? py::object(py::cast(*d)) : py::object(py::bool_(false));
      })
      .def("wasMoved", &I::wasMoved)
      .def("wasScrolled", &I::wasScrolled)
      .def("mouseLeft", &I::mouseLeft)
      .def("mouseDragDistance", &I::mouseDragDistance, py::arg("button"))
      .def("getKeyCode", &I::getKeyCode, py::arg("key"))
      .def("getDPIScaledposition", &I::getDPIScaledposition, py::arg("x"), py::arg("y"))
      .def("snapshot", &I::snapshot)
      .def("cancel", &I::cancel, py::arg("key"))
      .def("cancelAll", &I::cancelAll)
      .def("cancelAllNextFrame", &I::cancelAllNextFrame)
      .def("startBuffer", &I::startBuffer, py::arg("length"))
      .def("stopBuffer", &I::stopBuffer)
      .def("watchBuffer", [](I& in, std::vector<std::string> seq, py::object cb) {
             // callableOf turns the script's object into something the C++ handler can call. Both
             // arguments are moved in, since neither is used here again.
             in.watchBuffer(std::move(seq), callableOf(std::move(cb)));
           }, py::arg("sequence"), py::arg("callback"))
      .def_property_readonly("keylist", [](const I& in) { return in.keylist; })
      .def_readonly("keys_pressed", &I::keys_pressed)
      .def_readonly("lf_keys_pressed", &I::lf_keys_pressed)
      .def_readonly("keys_down", &I::keys_down)
      .def_readonly("lf_keys_down", &I::lf_keys_down)
      .def_readonly("keys_down_for_frames", &I::keys_down_for_frames)
      .def_readonly("keys_released", &I::keys_released)
      .def_readonly("lf_keys_released", &I::lf_keys_released)
      .def_readonly("mousedown", &I::mousedown)
      .def_readonly("prevmouse", &I::prevmouse)
      .def_readonly("clicked", &I::clicked)
      .def_readonly("unclicked", &I::unclicked)
      .def_readonly("clicked_lastframe", &I::clicked_lastframe)
      .def_readonly("unclicked_lastframe", &I::unclicked_lastframe)
      .def_readwrite("mousepos", &I::mousepos)
      .def_readonly("prevpos", &I::prevpos)
      .def_readonly("mousemoved", &I::mousemoved)
      .def_readonly("mouse_left", &I::mouse_left)
      .def_readonly("wasdragged", &I::wasdragged)
      .def_readonly("mousescrolled", &I::mousescrolled)
      .def_readonly("last_mouse_scroll", &I::last_mouse_scroll)
      .def_readonly("action_this_frame", &I::action_this_frame)
      .def_readonly("action_last_frame", &I::action_last_frame)
      .def_readonly("ACTION", &I::ACTION)
      .def_readonly("CANCEL", &I::CANCEL)
      .def_readonly("MENU", &I::MENU)
      .def_readonly("LEFT", &I::LEFT)
      .def_readonly("RIGHT", &I::RIGHT)
      .def_readonly("UP", &I::UP)
      .def_readonly("DOWN", &I::DOWN)
      .def_readonly("directions", &I::directions)
      .def_readonly("dpi_scale", &I::dpi_scale)
      .def_readonly("mousehash", &I::mousehash)
      .def_readonly("cancelling_next_frame", &I::cancelling_next_frame)
      .def_readonly("ib_length", &I::ib_length)
      .def_readwrite("focused", &I::focused)
      .def_readwrite("mouse_locked", &I::mouse_locked)
      .def_readwrite("mousesensitivity", &I::mousesensitivity);
  // pybind11 needs the base class registered first, so this must stay after the InputHandler
  // binding. The methods and fields bound there are inherited, and only the constructor is added.
  py::class_<SDLInput, InputHandler, std::shared_ptr<SDLInput>>(m, "SDLInput").def(py::init<>());
}

// Adds the engine's properties and methods to a class_ object. It is a template because bindEngine
// creates that object with or without EngineBase as its base, which are two different C++ types,
// and both need the same script surface. Where a property may hold either a native object or a
// wrapped script object, its getter undoes the wrapping its setter did.
template <class C>
void defineEngine(C& c) {
  using E = VantleGame;
  c.def_property_readonly("vantle", [](E& e) -> py::object {
     if (!e.vantle) return py::none();
     try {
       // The normal path: the script becomes a co-owner of the object. shared_from_this throws
       // bad_weak_ptr when no shared_ptr owns it, which the handler below catches.
       return py::cast(e.vantle->shared_from_this());
     } catch (const std::bad_weak_ptr&) {
       // With no shared owner there is nothing to share, so the script gets a plain reference. It
       // does not keep the object alive, and must not be used after the C++ side destroys it.
       return py::cast(e.vantle, py::return_value_policy::reference);
     }
   })
      .def_property("ui",
                    [](E& e) -> py::object {
                      if (!e.ui) return py::none();
                      // When the hooks came from a script, this gives back the object held by the
                      // adapter rather than the adapter itself. Native hooks fail the dynamic_cast
                      // and are cast directly.
                      if (auto* p = dynamic_cast<PyUIHooks*>(e.ui.get())) return p->object();
                      return py::cast(e.ui);
                    },
                    [](E& e, py::object v) {
                      // The order of the tests matters. None must be caught first, or it would be
                      // wrapped as if it were a hooks object; native UIHooks are stored directly;
                      // anything else is wrapped in PyUIHooks, so a script class need not derive
                      // from a bound type.
                      if (v.is_none()) e.ui = nullptr;
                      else if (py::isinstance<UIHooks>(v)) e.ui = v.cast<std::shared_ptr<UIHooks>>();
                      else e.ui = std::make_shared<PyUIHooks>(v);
                    })
      .def_property("state",
                    [](E& e) -> py::object {
                      if (!e.state) return py::none();
                      // state follows the same scheme as ui, with PyState as the adapter: a
                      // script's own object is unwrapped on reading, and a native State is handed
                      // over as it is.
                      if (auto* p = dynamic_cast<PyState*>(e.state.get())) return p->object();
                      return py::cast(e.state);
                    },
                    [](E& e, py::object v) {
                      if (v.is_none()) e.state = nullptr;
                      else if (py::isinstance<State>(v)) e.state = v.cast<std::shared_ptr<State>>();
                      else e.state = std::make_shared<PyState>(v);
                    })
      .def_property_readonly("Input", [](E& e) { return e.Input; })
      .def_property_readonly("Audio", [](E& e) -> py::object {
        if (!e.Audio) return py::none();
        // HandlerAudio is an adapter around another object, so scripts get the handler inside it
        // and can call that object's own methods. Other audio objects are passed on through the
        // FrameAudio type.
        if (auto* h = dynamic_cast<HandlerAudio*>(e.Audio.get())) return py::cast(h->handler);
        return py::cast(e.Audio);
      })
      .def_readonly("screensize", &E::screensize)
      .def_readonly("monitor_size", &E::monitor_size)
      .def_property_readonly("matchmaker_connections", [](E& e) {
        // The dictionary is built anew on each read, so adding or removing keys in it leaves the
        // engine's own connections alone.
        py::dict d;
        for (const auto& [k, c] : e.matchmaker_connections) d[py::str(k)] = py::cast(c);
        return d;
      })
      .def_readonly("time_passed", &E::time_passed)
      .def_readonly("time_passed_seconds", &E::time_passed_seconds)
      .def_readonly("maxfps", &E::maxfps)
      .def_readonly("minfps", &E::minfps)
      .def_readonly("thischunk", &E::thischunk)
      .def_readonly("fpschunks", &E::fpschunks)
      .def_readonly("secount", &E::secount)
      .def_readwrite("current_frame_buffer", &E::current_frame_buffer)
      .def_readwrite("testing", &E::testing)
      .def_readonly("dpi_scale", &E::dpi_scale)
      .def_readwrite("showorientation", &E::showorientation)
      .def_readonly("auto_report", &E::auto_report)
      .def_readwrite("display_caption_fps", &E::display_caption_fps)
      .def_readwrite("display_caption_camera", &E::display_caption_camera)
      .def_property("going", [](E& e) { return e.going.load(); }, [](E& e, int v) { e.going = v; })
      .def_property_readonly("shader_count", [](E& e) { return e.shaders.size(); })
      .def_property_readonly("shared_texture_count", [](E& e) { return e.shared_textures.size(); })
      // The registries as scripts may read them: a fresh tuple of the live
      // shaders and shared textures, so a script cannot add or drop entries.
      .def_property_readonly("shaders", [](E& e) { return registryTuple<AShader>(e.shaders); })
      .def_property_readonly("shared_textures", [](E& e) { return registryTuple<SharedTexture>(e.shared_textures); })
      .def("mainloop", &E::mainloop)
      .def("frame", &E::frame)
      .def("setWindowSize", [](E& e, std::pair<int, int> size) { e.setWindowSize(size); }, py::arg("size"))
      .def("setWindowCaption", &E::setWindowCaption, py::arg("caption") = py::none())
      .def("setDPIScale", &E::setDPIScale, py::arg("scale"))
      // The player's settings: applied at once and saved with the settings.
      .def_property_readonly("fullscreen", [](E& e) { return e.fullscreen; })
      .def_property_readonly("window_scale", [](E& e) { return e.window_scale; })
      .def("setFullscreen",
           [](E& e, bool on) {
             e.setFullscreen(on);
             // Saves e.fullscreen as it stands after the call, not the requested value, so the
             // setting matches the state the engine really ended up in. Without a vantle object
             // the window still changes but nothing is saved.
             if (e.vantle) e.vantle->setGameSetting("fullscreen", Value(e.fullscreen), true);
           },
           py::arg("on"))
      .def("setWindowScale",
           [](E& e, int scale) {
             e.setWindowScale(scale);
             if (e.vantle) e.vantle->setGameSetting("window_scale", Value(int64_t(e.window_scale)), true);
             // Returns the scale now in force, which lets a script see the outcome if the engine
             // settled on something other than the number asked for.
             return e.window_scale;
           },
           py::arg("scale"))
      .def("keyBindings", [](E& e) {
        py::dict d;
        // Without an input object the result is an empty dictionary, so scripts can loop over it
        // without a check. The dictionary is a copy; bindings are changed through bindKey and
        // resetKeyBindings.
        if (e.Input)
          for (const auto& [n, k] : e.Input->bindings.entries()) d[py::str(n)] = py::str(k);
        return d;
      })
      .def("bindKey", [](E& e, const std::string& name, const std::string& key) -> py::object {
             try {
               auto swapped = e.bindKey(name, key);
               // The engine's optional text becomes a str, or None when it is empty, so a script
               // can tell from the return value whether there was a swap.
               return swapped ? py::object(py::str(*swapped)) : py::object(py::none());
             } catch (const std::invalid_argument& err) {
               // A rejected name or key reaches the script as a ValueError with the engine's own
               // message, which it can catch and show to the player.
               throw py::value_error(err.what());
             }
           },
           py::arg("name"), py::arg("key"))
      .def("resetKeyBindings", &E::resetKeyBindings)
      .def("image", [](E& e, const std::string& path) { return e.image(path); }, py::arg("path"))
      .def("image", [](E& e, int64_t w, int64_t h) { return e.image(w, h); }, py::arg("width"), py::arg("height"))
      .def("startGL", &E::startGL)
      .def("gl_init", &E::gl_init)
      .def("startMatchmaker",
           [](E& e, std::optional<std::string> key, std::optional<std::string> user_name,
              std::optional<std::string> game, py::kwargs callbacks) {
             // Keywords other than key, user_name and game land in callbacks, and each becomes an
             // entry under its own name: on_join=f is stored as "on_join". Those three names can
             // therefore not be used for callbacks.
             MatchmakerCallbacks cbs;
             for (auto [k, v] : callbacks) {
               // The keyword dictionary only lends its values, so a reference of our own is taken
               // to keep each callback alive after this call. Holding it through a shared_ptr
               // means copies of the C++ function share one PyRef and do not touch the Python
               // reference count.
               auto ref = std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(v));
               cbs[py::str(k).cast<std::string>()] = [ref](const List& args) {
                 // The tuple starts with empty slots, and each must be filled before Python sees
                 // it. Unpacking it passes the values as separate positional arguments, so a list
                 // of 1 and "a" calls f(1, "a"). What the callback returns is discarded.
                 py::tuple t(args.size());
                 for (size_t i = 0; i < args.size(); ++i) t[i] = toPy(args[i]);
                 ref->obj(*t);
               };
             }
             return e.startMatchmaker(key, user_name, game, cbs);
           },
           py::arg("key") = py::none(), py::arg("user_name") = py::none(),
           py::arg("game") = py::none());
}

// Registers the types in dependency order: input first, then the small interfaces the engine's
// properties hand out, then VantleGame, and SDLEngine last because it derives from VantleGame.
// Moving a derived class ahead of its base makes pybind11 raise while the module loads.
void bindEngine(py::module_& m) {
  bindInput(m);
  // No constructor is bound for State or for the three interfaces after it, so scripts can't
  // create or subclass them usefully. They assign an ordinary object to the engine's state or ui
  // instead, and the setters wrap it.
  py::class_<State, std::shared_ptr<State>>(m, "State")
      .def("update", &State::update)
      .def("draw", &State::draw)
      .def("refreshFramebuffers", &State::refreshFramebuffers);
  py::class_<UIHooks, std::shared_ptr<UIHooks>>(m, "UIHooks")
      .def("setRenderScale", &UIHooks::setRenderScale, py::arg("scale"))
      .def("refreshFramebuffers", &UIHooks::refreshFramebuffers);
  py::class_<FrameAudio, std::shared_ptr<FrameAudio>>(m, "FrameAudio").def("update", &FrameAudio::update);
  py::class_<MatchmakerLink, std::shared_ptr<MatchmakerLink>>(m, "MatchmakerLink")
      .def("check", &MatchmakerLink::check);

  // The foundation may bind EngineBase; derive from it when it does, so that
  // whatever holds an EngineBase hands scripts the full engine.
  if (py::detail::get_type_info(typeid(EngineBase))) {
    // Naming an unregistered base would make pybind11 raise, hence the lookup at run time. This
    // branch is taken only if EngineBase was bound before bindEngine runs, so the order in which
    // the binding functions run decides which form of the class scripts get.
    py::class_<VantleGame, EngineBase, std::shared_ptr<VantleGame>> c(m, "VantleGame", py::dynamic_attr());
    defineEngine(c);
  } else {
    // Without the base, VantleGame stands alone with the same members, and the class name scripts
    // see is unchanged.
    py::class_<VantleGame, std::shared_ptr<VantleGame>> c(m, "VantleGame", py::dynamic_attr());
    defineEngine(c);
  }
  // Inherits everything defineEngine added and has no constructor bound, so scripts work with an
  // engine that the C++ side created.
  py::class_<SDLEngine, VantleGame, std::shared_ptr<SDLEngine>>(m, "SDLEngine")
      .def_property_readonly("frame_number", &SDLEngine::frameNumber)
      .def("saveScreenshot", &SDLEngine::saveScreenshot, py::arg("path"));
}

// As a namespace-scope object it is constructed during static initialisation. Only the address of
// bindEngine is passed here, so no Python call is made by this line itself.
const Registrar engineRegistrar("engine", 40, &bindEngine);

}  // namespace

}  // namespace vantle::bindings
