// Script surface of the online services: MatchmakerConnection, Presence,
// Reporter.
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/engine.h"
#include "engineassets/online/engine_link.h"
#include "engineassets/online/matchmaker.h"
#include "engineassets/online/presence.h"
#include "engineassets/online/report.h"
#include "engineassets/data/velapp.h"

namespace py = pybind11;

namespace vantle::bindings {
namespace {

// A script callable kept inside a C++ callback, so it can be handed back.
// A connection may outlive the interpreter (held by the engine until exit):
// the reference is then left alone instead of being released.
struct PyCallback {
  // Copies of the callback share this one pointer, so copying it never changes the Python
  // reference count and needs no lock. The custom deleter runs once, when the last copy goes.
  std::shared_ptr<py::object> fn;
  explicit PyCallback(py::object f)
      : fn(new py::object(std::move(f)), [](py::object* o) {
          // The last copy may be dropped on a thread that does not hold the interpreter lock, so
          // the lock is taken before the delete lowers the Python count.
          if (Py_IsInitialized()) {
            py::gil_scoped_acquire gil;
            delete o;
          } else {
            // release() empties the wrapper without lowering the count, so the delete after it
            // frees only the C++ object and makes no Python call.
            o->release();
            delete o;
          }
        }) {}
  // Callers need not hold the interpreter lock. It is taken before the arguments are converted,
  // because building them already creates Python objects. The script's return value is dropped.
  void operator()(const Map& message, const Key& key) const {
    py::gil_scoped_acquire gil;
    (*fn)(toPy(Value(message)), keyToPy(key));
  }
};

// None becomes an empty callback. Anything else that cannot be called is refused here, so the
// script sees the type error when it sets the callback and not when a message arrives.
MatchmakerCallback fromScript(const py::object& fn) {
  if (fn.is_none()) return {};
  if (!PyCallable_Check(fn.ptr())) throw py::type_error("a matchmaker callback must be callable");
  return PyCallback(fn);
}

// target() finds a PyCallback only if the callback came from a script, and then the script gets
// back the very object it passed in. Other callbacks are wrapped in a new Python function that
// converts both arguments back to C++ values.
py::object toScript(const MatchmakerCallback& cb) {
  if (const auto* p = cb.target<PyCallback>()) return *p->fn;
  // The callback is captured by copy, so the Python function stays usable after the entry it was
  // read from is replaced.
  return py::cpp_function([cb](py::object message, py::object key) {
    cb(fromPy(message).asMap(), keyFromPy(key));
  });
}

// Keyword names become text keys and values go through fromPy, so a value with no data form raises
// a type error before the map reaches its user.
Map kwargsMap(const py::kwargs& kw) {
  Map m;
  for (auto item : kw) m.set(Key(py::str(item.first).cast<std::string>()), fromPy(item.second));
  return m;
}

void bindOnline(py::module_& m) {
  // Scripts catch an unreachable server as ConnectionError.
  py::register_exception<MatchmakerConnectError>(m, "MatchmakerConnectError", PyExc_ConnectionError);

  // The shared_ptr holder lets scripts and C++ own one connection together. The startMatchmaker
  // wrapper below relies on it when it casts the engine's connection pointer for a script.
  py::class_<MatchmakerConnection, std::shared_ptr<MatchmakerConnection>>(m, "MatchmakerConnection")
      .def(py::init([](py::object key, std::optional<std::string> host, std::optional<int> port,
                       std::string name, py::kwargs kw) {
             MatchmakerConnection::Options o;
             // The key must be a str, int or bytes. Other types raise before a connection is
             // built.
             o.key = keyFromPy(key);
             o.host = std::move(host);
             // An omitted host or port is passed on as an empty optional, so no default is chosen
             // here.
             o.port = port;
             o.name = std::move(name);
             for (auto item : kw) {
               std::string n = py::str(item.first);
               // rfind with position 0 can match only at the start, so this is a prefix test:
               // "onFoo" is stored as a callback, while "button" is skipped without an error.
               if (n.rfind("on", 0) == 0)
                 o.callbacks[n] = fromScript(py::reinterpret_borrow<py::object>(item.second));
             }
             return std::make_shared<MatchmakerConnection>(std::move(o));
           }),
           py::arg("key"), py::arg("host") = py::none(), py::arg("port") = py::none(),
           py::arg("name") = "velbot")
      .def("setCallback",
           [](MatchmakerConnection& c, const std::string& name, py::object fn) {
             // Passing None from a script hands the connection an empty callback under that name.
             c.setCallback(name, fromScript(fn));
           })
      .def("send", &MatchmakerConnection::send, py::arg("packet"))
      .def("say", &MatchmakerConnection::say, py::arg("text"))
      .def("stop", &MatchmakerConnection::stop)
      .def("check", &MatchmakerConnection::check)
      .def("makeConnection", &MatchmakerConnection::makeConnection, py::arg("peer_address"),
           py::arg("authority"))
      .def_property_readonly("key", [](const MatchmakerConnection& c) { return keyToPy(c.key); })
      .def_readonly("server_host", &MatchmakerConnection::server_host)
      .def_readonly("server_port", &MatchmakerConnection::server_port)
      .def_readwrite("name", &MatchmakerConnection::name)
      .def_property_readonly("priv_address",
                             [](const MatchmakerConnection& c) { return toPy(c.priv_address); })
      .def_property_readonly("pub_address",
                             [](const MatchmakerConnection& c) { return toPy(c.pub_address); })
      .def_readonly("matched", &MatchmakerConnection::matched)
      .def_property_readonly("callbacks", [](const MatchmakerConnection& c) {
        // The dict is built afresh on each read, so editing it does not alter the connection.
        // Scripts change a callback through setCallback.
        py::dict d;
        for (const auto& [n, cb] : c.callbacks) d[py::str(n)] = toScript(cb);
        return d;
      });

  // In update, reset is an argument of its own and never lands in the keyword map. The status
  // fields are read with load(), so each read is a separate snapshot and two of them may not
  // belong to the same moment.
  py::class_<PresenceClient, std::shared_ptr<PresenceClient>>(m, "Presence")
      .def(py::init<std::optional<std::string>>(), py::arg("discord_app_id") = py::none())
      .def("start", &PresenceClient::start)
      .def(
          "update",
          [](PresenceClient& p, bool reset, py::kwargs kw) { p.update(reset, kwargsMap(kw)); },
          py::arg("reset") = false)
      .def_readonly("discord_app_id", &PresenceClient::discord_app_id)
      .def_property_readonly("starting", [](const PresenceClient& p) { return p.starting.load(); })
      .def_property_readonly("started", [](const PresenceClient& p) { return p.started.load(); })
      .def_property_readonly("start_attempted_at",
                             [](const PresenceClient& p) { return p.start_attempted_at.load(); })
      .def_property_readonly("start_attempts",
                             [](const PresenceClient& p) { return p.start_attempts.load(); })
      .def_property_readonly("cannot_run", [](const PresenceClient& p) { return p.cannot_run.load(); })
      .def_property_readonly("last_update", [](const PresenceClient& p) { return p.lastUpdate(); })
      .def_property_readonly_static("MAX_ATTEMPTS",
                                    [](py::object) { return PresenceClient::MAX_ATTEMPTS; });

  py::class_<Reporter, std::shared_ptr<Reporter>>(m, "Reporter")
      .def_readwrite("print_report_info", &Reporter::print_report_info)
      .def("sendReportHome", &Reporter::sendReportHome, py::arg("with_opengl_data") = true,
           py::arg("report_key") = py::none())
      .def_static("openGLReport", &Reporter::openGLReport)
      .def_static("readableMemory", &Reporter::readableMemory, py::arg("number"));

  // The application object's online fields, once their types are known.
  py::object app = py::type::of<VelApp>();
  // The built-in property is used because the VelApp class already exists by now. With a getter
  // alone, the attributes cannot be assigned from scripts.
  py::object property = py::module_::import("builtins").attr("property");
  // An attribute the class already has is kept, not replaced.
  if (!py::hasattr(app, "reporter"))
    app.attr("reporter") = property(py::cpp_function([](VelApp& a) { return a.reporter; }));
  if (!py::hasattr(app, "Presence"))
    app.attr("Presence") = property(py::cpp_function([](VelApp& a) { return a.Presence; }));
}

// Scripts get the connection itself (send, say, stop) from startMatchmaker.
void bindEngineMatchmaker(py::module_& m) {
  // VantleGame must already be bound with its startMatchmaker method, or these lookups raise.
  py::object engine_cls = py::type::of<VantleGame>();
  // The old method is saved before the attribute is overwritten, since the wrapper has to call it.
  py::object original = engine_cls.attr("startMatchmaker");
  // is_method makes Python pass the engine instance as self, as it does for an ordinary method.
  engine_cls.attr("startMatchmaker") = py::cpp_function(
      [original](py::object self, py::args args, py::kwargs kwargs) -> py::object {
        // The original was taken from the class, not from an instance, so self is passed
        // explicitly. The other arguments go through unchanged.
        py::object link = original(self, *args, **kwargs);
        // A None result casts to a null pointer, fails the dynamic_cast below and is returned as
        // it came. Links of other kinds are also returned untouched.
        auto* l = link.cast<MatchmakerLink*>();
        if (auto* e = dynamic_cast<MatchmakerEngineLink*>(l)) return py::cast(e->connection);
        return link;
      },
      py::is_method(engine_cls), py::name("startMatchmaker"));
}

// Both registrars are built during static initialisation, so they are given only function
// addresses and make no Python calls in these arguments.
Registrar onlineRegistrar("online", 80, &bindOnline);
Registrar reg_engine_link("online-engine", 81, &bindEngineMatchmaker);

}  // namespace
}  // namespace vantle::bindings
