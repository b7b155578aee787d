// Script surface of the async machinery: AsyncState (subclassable from
// scripts), Tween, Wait, Action, LateCall and Queue.
#include <pybind11/stl.h>

#include "engineassets/bindings/async_py.h"
#include "engineassets/bindings/maths_py.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/globjects/util.h"

namespace py = pybind11;
using namespace vantle::async;

namespace vantle::bindings {

namespace {

// Owns one reference, taken in bindAsync, and is null until that has run. A raw pointer has no
// destructor, so no reference is dropped at process exit, when the interpreter may already be
// gone.
PyObject* g_pauseMarker = nullptr;  // the script form of a queue's pause marker

// Declared early because PyForeign::unwrap calls it, while its definition needs the foreign()
// helper, which in turn needs the complete PyForeign class.
AsyncValue deepFromPy(py::handle obj);

// A script object seen from the async core.
class PyForeign : public Foreign {
 public:
  explicit PyForeign(py::object o) : obj(std::move(o)) {}
  ~PyForeign() override {
    if (!Py_IsInitialized()) obj.release();  // the interpreter is gone: nothing to release
  }
  // A Vector3 is ruled out even if its Python type can be called, so the async core treats it as a
  // value to work on and not as a function to run.
  bool callable() const override { return PyCallable_Check(obj.ptr()) && !isVector3(obj); }
  // Arguments become Python objects, the object is called, and the result is converted by
  // asyncFromPy. That conversion is shallow: a returned list comes back as another PyForeign
  // around the same list. A Python exception leaves here as a C++ exception.
  AsyncValue call(const AsyncList& args, const AsyncMap& kwargs) override {
    // A new tuple of this size starts with empty slots, so the loop has to fill each one before
    // the tuple is used in the call.
    py::tuple a(args.size());
    for (size_t i = 0; i < args.size(); ++i) a[i] = asyncToPy(args[i]);
    py::dict k;
    for (const auto& [key, v] : kwargs) k[py::str(key)] = asyncToPy(v);
    return asyncFromPy(obj(*a, **k));
  }
  // asyncFromPy keeps containers and vectors as script objects; this is where the core gets their
  // contents. The conversion happens at the time of the call, so changes the script made to the
  // list since then are seen. Other objects give nullopt.
  std::optional<AsyncValue> unwrap() const override {
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr()) || PyDict_Check(obj.ptr()) || isVector3(obj))
      return deepFromPy(obj);
    return std::nullopt;
  }
  // Interpolates with the object's own Python operators, so its type must support subtraction,
  // multiplication by a float on the right, and addition. With a start of 10, an end of 20 and p =
  // 0.25 the sum is 10 + 10 * 0.25 = 12.5.
  AsyncValue lerp(const AsyncValue& b, double p) const override {
    py::object bo = asyncToPy(b);
    return asyncFromPy(obj + (bo - obj) * py::float_(p));
  }
  std::string text() const override { return py::str(obj); }
  std::string reprText() const override { return py::repr(obj); }

  // A strong reference to the original object. asyncToPy returns this same object, which is what
  // preserves identity on the way back to scripts.
  py::object obj;
};

// Lists, tuples and text-keyed dicts as engine lists and maps, all the way down.
AsyncValue deepFromPy(py::handle obj) {
  // Tested before the container checks, so a vector becomes a Vector3 value whatever else its
  // Python type looks like.
  if (isVector3(obj)) return obj.cast<Vector3>();
  // Tuples and lists both become AsyncList, so the difference is lost: (1, (2, 3)) converted here
  // and sent back through asyncToPy arrives as [1, [2, 3]].
  if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
    AsyncList l;
    for (auto item : obj) l.push_back(deepFromPy(item));
    return l;
  }
  if (PyDict_Check(obj.ptr())) {
    AsyncMap m;
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(obj)) {
      // One key that isn't text sends the whole dict back as a script object, and entries already
      // placed in m are dropped: {"a": 1, 2: 3} stays a single PyForeign. Each nested dict is
      // judged by its own keys, so an outer dict can still convert.
      if (!PyUnicode_Check(k.ptr())) return asyncFromPy(obj);  // no keyword form
      m.set(k.cast<std::string>(), deepFromPy(v));
    }
    return m;
  }
  return asyncFromPy(obj);
}

// The borrow adds a reference, so the script object lives at least as long as the engine value
// that wraps it.
AsyncValue foreign(py::handle obj) {
  return ForeignPtr(std::make_shared<PyForeign>(py::reinterpret_borrow<py::object>(obj)));
}

// Conversion is one level deep on purpose of identity: a list passed as an argument reaches the
// called function as the same list, not as a copy.
AsyncList argsFromPy(const py::args& args) {
  AsyncList out;
  for (auto a : args) out.push_back(asyncFromPy(a));
  return out;
}

AsyncMap kwargsFromPy(const py::kwargs& kwargs) {
  AsyncMap out;
  // The "then" keyword is the exception to shallow conversion: its list is opened into separate
  // follow-ups. Given then=[a, b] and x=[1, 2], "then" becomes an AsyncList of two values, while x
  // stays the script's own list.
  for (auto [k, v] : kwargs) out.set(k.cast<std::string>(), k.cast<std::string>() == "then" ? followUpsFromPy(v) : asyncFromPy(v));
  return out;
}

// Builds a new list on each call. Appending to a list read from a property such as thens or args
// therefore changes only that copy.
py::list listToPy(const AsyncList& l) {
  py::list out;
  for (const auto& v : l) out.append(asyncToPy(v));
  return out;
}

py::dict mapToPy(const AsyncMap& m) {
  py::dict out;
  for (const auto& [k, v] : m) out[py::str(k)] = asyncToPy(v);
  return out;
}

// The wrapper does not own the state, so it must not be used after the state is destroyed. When
// the state already has a Python object, pybind11 returns that one, so an instance of a script's
// subclass comes back as itself.
py::object stateToPy(AsyncState* s) {
  if (!s) return py::none();
  return py::cast(s, py::return_value_policy::reference);
}

const char* valueTypeName(Tween::ValueType t) {
  switch (t) {
    case Tween::ValueType::Number: return "number";
    case Tween::ValueType::Quaternion: return "quaternion";
    case Tween::ValueType::Sequence: return "sequence";
    case Tween::ValueType::Map: return "map";
    case Tween::ValueType::Other: return "other";
    // Unset has no name and falls through to the null return, which the value_type property turns
    // into None. Callers must test for null before making a string.
    case Tween::ValueType::Unset: break;
  }
  return nullptr;
}

void bindAsync(py::module_& m) {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const AsyncTypeError& e) {
      // Other exception types pass through to the next translator.
      PyErr_SetString(PyExc_TypeError, e.what());
    }
  });
  {
    // The marker class is defined in a private namespace, so the module gains only the finished
    // instance, under QUEUE_PAUSE.
    py::dict ns;
    py::exec(R"(
class QueuePauseMarker:
    """Placed at the front of a queue by queuePause."""
    def __repr__(self):
        return "QueuePause"
marker = QueuePauseMarker()
)", ns);
    // If binding runs again, the reference from the earlier run is given up first; the X form
    // accepts the null of the first run.
    Py_XDECREF(g_pauseMarker);
    // inc_ref takes the reference that the global keeps. Without it the pointer would depend on
    // the module attribute staying in place, since the temporary and the dict both let go of
    // theirs.
    g_pauseMarker = py::object(ns["marker"]).inc_ref().ptr();
    m.attr("QUEUE_PAUSE") = ns["marker"];
  }

  // dynamic_attr gives instances a __dict__, so scripts can set their own attributes. A subclass
  // that defines __init__ must call the base one, or pybind11 refuses the object. No trampoline
  // class is bound, so C++ calls to a method do not look for a Python override.
  py::class_<AsyncState, std::shared_ptr<AsyncState>>(m, "AsyncState", py::dynamic_attr())
      .def(py::init<>())
      .def("initAsync", &AsyncState::initAsync)
      .def("updateAsync", &AsyncState::updateAsync)
      .def("addToUpdateQueue", [](AsyncState& s, py::handle f, py::args a, py::kwargs k) {
        s.addToUpdateQueue(asyncFromPy(f), argsFromPy(a), kwargsFromPy(k));
      }, py::arg("thing_to_call"))
      .def("createTween", [](AsyncState& s, py::handle target, py::handle start, py::handle end, double time,
                             py::handle then, bool easing, py::handle on_update) {
        // Start and end are converted one level deep, so a list stays a script object whose
        // contents the core can get through unwrap. None for then or on_update becomes the empty
        // value.
        return s.createTween(asyncFromPy(target), asyncFromPy(start), asyncFromPy(end), time,
                             TweenOptions{.then = followUpsFromPy(then), .use_easing = easing,
                                          .on_update = asyncFromPy(on_update)});
      }, py::arg("thing_to_update"), py::arg("start_value"), py::arg("end_value"), py::arg("time"),
         py::arg("then") = py::none(), py::arg("use_easing") = false, py::arg("on_update") = py::none())
      .def("createEasingTween", [](AsyncState& s, py::handle target, py::handle start, py::handle end, double time,
                                   py::handle then, py::handle on_update) {
        return s.createEasingTween(asyncFromPy(target), asyncFromPy(start), asyncFromPy(end), time,
                                   followUpsFromPy(then), asyncFromPy(on_update));
      }, py::arg("thing_to_update"), py::arg("start_value"), py::arg("end_value"), py::arg("time"),
         py::arg("then") = py::none(), py::arg("on_update") = py::none())
      .def("createWait", [](AsyncState& s, double time, py::handle then) {
        return s.createWait(time, followUpsFromPy(then));
      }, py::arg("time"), py::arg("then") = py::none())
      .def("createAction", [](AsyncState& s, py::handle f, py::args a, py::kwargs k) {
        // Keywords meant for the called function and the "then" follow-ups arrive in the same
        // kwargs; kwargsFromPy converts the latter in their own way.
        return s.createAction(asyncFromPy(f), argsFromPy(a), kwargsFromPy(k));
      }, py::arg("thing_to_call"))
      .def("lateCall", [](AsyncState& s, py::handle f, py::args a, py::kwargs k) {
        return s.lateCall(asyncFromPy(f), argsFromPy(a), kwargsFromPy(k));
      }, py::arg("thing_to_call"))
      .def_property_readonly("update_queue", [](const AsyncState& s) {
        // A snapshot: each queued call appears as a pair of its values and its keywords, and
        // changing the result leaves the queue alone.
        py::list out;
        for (const auto& c : s.update_queue()) out.append(py::make_tuple(listToPy(c.values), mapToPy(c.kwargs)));
        return out;
      })
      .def_property_readonly("tweens", [](const AsyncState& s) {
        // The list is new, but its elements stand for the live tweens, so pausing one of them
        // affects the running tween.
        py::list out;
        for (const auto& t : s.tweens()) out.append(asyncToPy(t));
        return out;
      })
      .def_property_readonly("action_queue", [](const AsyncState& s) {
        py::list out;
        for (const auto& a : s.action_queue()) out.append(asyncToPy(a));
        return out;
      });

  // Must be registered before Tween, Wait and Action, because pybind11 requires a base class to be
  // known when a derived one is bound.
  py::class_<AsyncQueueItem, std::shared_ptr<AsyncQueueItem>>(m, "AsyncQueueItem", py::dynamic_attr())
      .def_property_readonly("state", [](const AsyncQueueItem& i) { return stateToPy(i.state()); })
      .def_property("thens", [](const AsyncQueueItem& i) { return listToPy(i.thens); },
                    [](AsyncQueueItem& i, py::handle v) {
                      // Assignment replaces the follow-ups, whereas then() adds to them; the clear
                      // makes the difference.
                      i.thens.clear();
                      i.then(followUpsFromPy(v));
                    })
      .def_readwrite("locks_queue", &AsyncQueueItem::locks_queue)
      .def("then", [](py::object self, py::args followUps) {
        // Taking self as a py::object lets the method return the same Python object, so calls can
        // be chained. Each argument may be one follow-up or a list, so then(a, [b, c]) makes two
        // calls to the C++ then().
        auto& item = self.cast<AsyncQueueItem&>();
        for (auto f : followUps) item.then(followUpsFromPy(f));
        return self;
      });

  // Makes a getter and setter pair for one end of a tween. While the value type is Unset, a read
  // gives the value as stored; afterwards it gives the resolved one from currentStart() or
  // currentEnd(). The setter writes the stored member in both cases. The lambdas copy the member
  // pointers, so they outlive this helper.
  auto valueProp = [](AsyncValue Tween::*given, const AsyncValue& (Tween::*resolved)() const) {
    return std::make_pair(
        [given, resolved](const Tween& t) {
          return asyncToPy(t.value_type == Tween::ValueType::Unset ? t.*given : (t.*resolved)());
        },
        [given](Tween& t, py::handle v) { t.*given = asyncFromPy(v); });
  };
  auto startProp = valueProp(&Tween::start_value, &Tween::currentStart);
  auto endProp = valueProp(&Tween::end_value, &Tween::currentEnd);
  py::class_<Tween, AsyncQueueItem, std::shared_ptr<Tween>>(m, "Tween")
      .def_property("thing_to_update", [](const Tween& t) { return asyncToPy(t.thing_to_update); },
                    [](Tween& t, py::handle v) { t.thing_to_update = asyncFromPy(v); })
      .def_property("start_value", startProp.first, startProp.second)
      .def_property("end_value", endProp.first, endProp.second)
      .def_property_readonly("value_type", [](const Tween& t) -> py::object {
        // The null for an unset type has to be caught here, since a Python string can't be built
        // from a null pointer.
        const char* n = valueTypeName(t.value_type);
        return n ? py::object(py::str(n)) : py::object(py::none());
      })
      .def_readwrite("use_easing", &Tween::use_easing)
      .def_readonly("time", &Tween::time)
      .def_readonly("frame_fraction", &Tween::frame_fraction)
      .def_readwrite("so_far", &Tween::so_far)
      .def_readwrite("paused", &Tween::paused)
      .def_readonly("ended", &Tween::ended)
      .def_property("on_update", [](const Tween& t) { return asyncToPy(t.on_update); },
                    [](Tween& t, py::handle v) { t.on_update = asyncFromPy(v); })
      .def("start", [](py::object self) {
        self.cast<Tween&>().start();
        return self;
      })
      .def("pause", [](Tween& t, std::optional<double> duration, py::handle then) {
        // A duration of None arrives as nullopt, which keeps a pause without a given length apart
        // from one of 0.0.
        t.pause(duration, followUpsFromPy(then));
      }, py::arg("duration") = py::none(), py::arg("then") = py::none())
      .def("resume", &Tween::resume)
      .def("cancel", &Tween::cancel)
      .def("update", &Tween::update)
      .def("end", &Tween::end)
      .def("__repr__", &Tween::text);

  py::class_<Wait, AsyncQueueItem, std::shared_ptr<Wait>>(m, "Wait")
      .def_readonly("time", &Wait::time)
      .def_readonly("frame_fraction", &Wait::frame_fraction)
      .def_readwrite("so_far", &Wait::so_far)
      .def_readonly("ended", &Wait::ended)
      .def("start", [](py::object self) {
        // Returns the same object, so a script can create, start and keep a wait in one
        // expression.
        self.cast<Wait&>().start();
        return self;
      })
      .def("update", &Wait::update)
      .def("end", &Wait::end)
      .def("__repr__", &Wait::text);

  // args and kwargs are read-only copies of the stored values, though lists inside them are still
  // the script's own objects. thing_to_call can be replaced.
  py::class_<Action, AsyncQueueItem, std::shared_ptr<Action>>(m, "Action")
      .def_property("thing_to_call", [](const Action& a) { return asyncToPy(a.thing_to_call); },
                    [](Action& a, py::handle v) { a.thing_to_call = asyncFromPy(v); })
      .def_property_readonly("args", [](const Action& a) { return listToPy(a.values); })
      .def_property_readonly("kwargs", [](const Action& a) { return mapToPy(a.kwargs); })
      .def("enqueue", [](py::object self) {
        self.cast<Action&>().enqueue();
        return self;
      })
      .def("call", [](Action& a) { return asyncToPy(a.call()); })
      .def("__repr__", &Action::text);

  // Not derived from AsyncQueueItem, so it has no thens, state or locks_queue for scripts, and
  // asyncFromPy has to test for it separately.
  py::class_<LateCall, std::shared_ptr<LateCall>>(m, "LateCall")
      .def_property("thing_to_call", [](const LateCall& a) { return asyncToPy(a.thing_to_call); },
                    [](LateCall& a, py::handle v) { a.thing_to_call = asyncFromPy(v); })
      .def_property_readonly("args", [](const LateCall& a) { return listToPy(a.values); })
      .def_property_readonly("kwargs", [](const LateCall& a) { return mapToPy(a.kwargs); })
      .def("call", [](const LateCall& a) { return asyncToPy(a.call()); })
      .def("__repr__", &LateCall::text);

  py::class_<Queue, std::shared_ptr<Queue>>(m, "Queue")
      .def(py::init([](AsyncState& state, py::handle items) {
        // Construction goes through Queue::create, and the pointer it returns becomes the Python
        // object's holder. Items may be one follow-up or a list; None passes the empty value.
        return Queue::create(state, followUpsFromPy(items));
      }), py::arg("state"), py::arg("items") = py::none())
      .def_property_readonly("state", [](const Queue& q) { return stateToPy(q.state()); })
      .def_readwrite("paused", &Queue::paused)
      .def_property_readonly("items", [](const Queue& q) {
        // Shows just the item of each entry, not what else the entry stores. A pause marker among
        // the items appears as the QUEUE_PAUSE object.
        py::list out;
        for (const auto& e : q.items) out.append(asyncToPy(e.item));
        return out;
      })
      .def("append", [](py::object self, py::handle items, bool locking) {
        self.cast<Queue&>().append(followUpsFromPy(items), locking);
        return self;
      }, py::arg("items"), py::arg("locking") = true)
      .def("queuePause", &Queue::queuePause)
      .def("start", &Queue::start)
      .def("clear", &Queue::clear)
      .def("copy", &Queue::copy)
      .def("next", &Queue::next)
      .def("__len__", &Queue::size)
      .def("__str__", [](const Queue& q) {
        // The state's text is made here with Python's str() and passed in, so a script subclass
        // with its own __str__ is named its own way. A queue without a state shows "None".
        py::object s = stateToPy(q.state());
        return q.text(py::str(s));
      });

  // Runs one follow-up as a tween's end or a queue would: a tween or wait is
  // started, an action enqueued, a late call or other callable called (its
  // result returned); anything else writes an error line.
  m.def("doAsyncAction",
        [](py::handle thing, py::handle caller) {
          return asyncToPy(doAsyncAction(asyncFromPy(thing), asyncFromPy(caller)));
        },
        py::arg("thing"), py::arg("caller") = py::none());
}

// Hands bindAsync to the registry during static initialisation; nothing else here refers to that
// function.
Registrar asyncRegistrar("async", 20, &bindAsync);

}  // namespace

AsyncValue asyncFromPy(py::handle obj) {
  PyObject* p = obj.ptr();
  // A null handle and None both become the empty value, so nothing after this line has to deal
  // with a null pointer.
  if (!p || p == Py_None) return {};
  // Must precede the integer test: Python's bool is a subclass of int, so True would otherwise
  // turn into the number 1.
  if (PyBool_Check(p)) return p == Py_True;
  if (PyLong_Check(p)) {
    int overflow = 0;
    // Integers that don't fit in 64 bits are reported through the flag without raising. 2**63 - 1
    // still becomes an int64_t, while 2**63 is kept as a script object and so loses no digits.
    long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (!overflow) return int64_t(v);
    return foreign(obj);
  }
  if (PyFloat_Check(p)) return PyFloat_AsDouble(p);
  if (PyUnicode_Check(p)) return obj.cast<std::string>();
  // Compared by identity, so it is the one instance made in bindAsync that counts as a pause, not
  // any object that prints alike.
  if (p == g_pauseMarker) return PauseMarker{};
  if (isQuaternion(obj)) return obj.cast<glm::dquat>();
  // One test covers Tween, Wait and Action through their shared base. The shared_ptr cast shares
  // ownership, so the item stays alive when the script drops its own reference.
  if (py::isinstance<AsyncQueueItem>(obj)) return obj.cast<std::shared_ptr<AsyncQueueItem>>();
  if (py::isinstance<LateCall>(obj)) return obj.cast<std::shared_ptr<LateCall>>();
  if (py::isinstance<Queue>(obj)) return obj.cast<std::shared_ptr<Queue>>();
  // What is left, such as functions, lists, dicts and Vector3 objects, is wrapped unchanged. A new
  // engine type needs its own test above this line to arrive as anything other than a PyForeign.
  return foreign(obj);
}

// Opens one level: [a, [b, c]] gives two values, the second being the inner list as a script
// object. An empty list gives an empty AsyncList, which is not the same as the empty value that
// None gives.
AsyncValue followUpsFromPy(py::handle obj) {
  if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
    AsyncList l;
    for (auto item : obj) l.push_back(asyncFromPy(item));
    return l;
  }
  return asyncFromPy(obj);
}

py::object asyncToPy(const AsyncValue& v) {
  // std::visit needs a matching call for every alternative the value can hold, so a type added to
  // AsyncValue also needs an overload here.
  struct Visitor {
    py::object operator()(std::monostate) const { return py::none(); }
    py::object operator()(bool b) const { return py::bool_(b); }
    py::object operator()(int64_t i) const { return py::int_(i); }
    py::object operator()(double d) const { return py::float_(d); }
    py::object operator()(const std::string& s) const { return py::str(s); }
    py::object operator()(const Vector3& x) const { return py::cast(x); }
    py::object operator()(const glm::dquat& q) const { return py::cast(q); }
    py::object operator()(const AsyncList& l) const { return listToPy(l); }
    py::object operator()(const AsyncMap& m) const { return mapToPy(m); }
    py::object operator()(const CallablePtr& c) const {
      if (!c) return py::none();
      // The lambda copies c, so the engine callable lives as long as the Python function made from
      // it. Arguments and result are converted on each call, with "then" treated as in the other
      // calls.
      return py::cpp_function([c](py::args a, py::kwargs k) { return asyncToPy(c->fn(argsFromPy(a), kwargsFromPy(k))); });
    }
    py::object operator()(const LateCallPtr& c) const { return c ? py::cast(c) : py::none(); }
    py::object operator()(const ItemPtr& i) const { return i ? py::cast(i) : py::none(); }
    py::object operator()(const QueuePtr& q) const { return q ? py::cast(q) : py::none(); }
    // The borrow adds a reference for the caller. Without it, each time a script dropped the
    // marker it would use up the reference held by the global.
    py::object operator()(PauseMarker) const { return py::reinterpret_borrow<py::object>(g_pauseMarker); }
    py::object operator()(const ForeignPtr& f) const {
      // A script object is returned as the original. A foreign value of another kind has no Python
      // form and is given as its text; a null pointer fails the cast and the test below and
      // becomes None.
      if (auto pf = std::dynamic_pointer_cast<PyForeign>(f)) return pf->obj;
      return f ? py::object(py::str(f->text())) : py::object(py::none());
    }
  };
  return std::visit(Visitor{}, v.v);
}

}  // namespace vantle::bindings
