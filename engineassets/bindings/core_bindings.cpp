// The helper object, its constants and the script runner, for scripts.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "engineassets/bindings/pyvalue.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/data/helper.h"
#include "engineassets/script/script_runner.h"
#include "engineassets/data/velapp.h"

namespace py = pybind11;

namespace vantle::bindings {
namespace {

// Each argument goes through Python's str(), so None, numbers and custom objects come out as their
// usual Python text, and an exception raised by a __str__ travels back to the script. The printing
// methods of Helper bound below take their text from here, one string for each argument, in order.
std::vector<std::string> textsOf(const py::args& args) {
  std::vector<std::string> out;
  for (auto a : args) out.push_back(py::str(a).cast<std::string>());
  return out;
}

// Keywords it doesn't look for are ignored rather than rejected. with_append separates debug,
// which honours append, from log and error, which pass false, so an append given to those two has
// no effect.
ConsoleOpts consoleOpts(const py::kwargs& kw, bool with_append) {
  ConsoleOpts o;
  // Any value other than False switches the line break off.
  if (kw.contains("n")) o.n = py::object(kw["n"]).ptr() != Py_False;
  // append=None counts as not given and leaves the field at its default. Any other value is stored
  // as its str() text, so append=3 becomes "3".
  if (with_append && kw.contains("append") && !kw["append"].is_none())
    o.append = py::str(kw["append"]).cast<std::string>();
  return o;
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// Numbers taken as given or as one list, as normalise and multiMinMax accept.
py::list argsOrList(const py::args& args) {
  // A single list isn't copied: py::list takes another reference to the same object, so callers
  // must only read the result or they would change the script's own list. A tuple or several
  // separate arguments give a new list, and one plain value such as 5 becomes [5].
  if (args.size() == 1 && (py::isinstance<py::list>(args[0]) || py::isinstance<py::tuple>(args[0])))
    return py::list(args[0]);
  return py::list(args);
}

// Walks depth first and keeps the order, so [1, (2, [3])] appends 1, 2, 3 to out, and an empty
// list adds nothing. Strings, sets and dictionaries are appended whole, because only lists, tuples
// and objects with tolist are opened.
void flattenInto(py::handle obj, py::list& out) {
  if (py::isinstance<py::list>(obj) || py::isinstance<py::tuple>(obj)) {
    for (auto item : obj) flattenInto(item, out);
  } else if (py::hasattr(obj, "tolist") && !py::isinstance<py::str>(obj)) {
    // The result of tolist, as on a NumPy array, runs through the same tests again, since it may
    // be a nested list or, for a zero-dimensional array, a bare number.
    flattenInto(obj.attr("tolist")(), out);
  } else {
    out.append(obj);
  }
}

// Doubles from 1 until n is reached, giving the smallest power of two that is not below n: 5
// passes 1, 2, 4 and stops at 8, while 8 stays 8. Zero and negative n give 1. Python integers
// carry the value, so large n cannot overflow.
py::object pyPo2(py::object n) {
  py::object p = py::int_(1);
  while (p < n) p = p * py::int_(2);
  return p;
}

// Counts up to the first whole number whose square is at least n, so it rounds up: 16 gives 4 and
// 17 gives 5. The loop runs about sqrt(n) times, and n of 1 or less gives 1.
py::object pyNearestSqrt(py::object n) {
  py::object s = py::int_(1);
  while (s * s < n) s = s + py::int_(1);
  return s;
}

void bindCore(py::module_& m) {
  m.attr("EDITOR") = EDITOR;
  m.attr("GAME_TEST") = GAME_TEST;
  m.attr("GAME") = GAME;
  m.attr("Y_UP") = Y_UP;
  m.attr("Y_DOWN") = Y_DOWN;
  m.attr("EPSILON") = EPSILON;
  // These names share the module's namespace with the constants set above, so a colour with the
  // same name as one of them would replace it.
  for (const auto& [name, code] : colour::all()) m.attr(name.c_str()) = code;

  // The nodelete holder means that a Python wrapper going away never destroys the Helper. No
  // constructor is bound, so scripts reach the object through G() at the end of this function.
  py::class_<Helper, std::unique_ptr<Helper, py::nodelete>> h(m, "Helper");
  h.def_property_readonly(
       "vantle",
       [](Helper& self) -> py::object {
         if (!self.vantle) return py::none();
         // Casting the shared pointer makes the Python wrapper a co-owner, so the object stays
         // alive for as long as a script holds it.
         return py::cast(self.vantle->shared_from_this());
       })
      .def_property(
          "args_text",
          [](Helper& self) -> py::object {
            return self.args_text ? py::object(py::str(*self.args_text)) : py::object(py::none());
          },
          [](Helper& self, py::object v) {
            if (v.is_none()) self.args_text.reset();
            else self.args_text = v.cast<std::string>();
          })
      .def("loadArgs",
           [](Helper& self) {
             // Scripts get a (positional, keyed) pair. An entry holding a bool arrives as True and
             // the others as text, so a script must convert numbers itself.
             LaunchArgs a = self.loadArgs();
             py::dict keyed;
             for (const auto& [k, v] : a.keyed) {
               if (std::holds_alternative<bool>(v)) keyed[py::str(k)] = py::bool_(true);
               else keyed[py::str(k)] = py::str(std::get<std::string>(v));
             }
             return py::make_tuple(py::cast(a.positional), keyed);
           })
      .def("argsFromText", &Helper::argsFromText)
      .def("debug", [](Helper& self, py::args args, py::kwargs kw) {
        self.debugParts(textsOf(args), consoleOpts(kw, true));
      })
      .def("log", [](Helper& self, py::args args, py::kwargs kw) {
        self.logParts(textsOf(args), consoleOpts(kw, false));
      })
      .def("error", [](Helper& self, py::args args, py::kwargs kw) {
        self.errorParts(textsOf(args), consoleOpts(kw, false));
      })
      .def("dd", [](Helper& self, py::args args) { self.ddParts(textsOf(args)); })
      .def("windowsColourablePrint",
           [](Helper& self, py::args args, py::kwargs kw) {
             std::string sep = kw.contains("sep") ? py::str(kw["sep"]).cast<std::string>() : " ";
             std::string end = kw.contains("end") ? py::str(kw["end"]).cast<std::string>() : "\n";
             std::string text;
             auto parts = textsOf(args);
             // The separator goes before every part except the first: "a" and "b" with sep "-"
             // give "a-b". With no arguments, just end is written.
             for (size_t i = 0; i < parts.size(); ++i) text += (i ? sep : "") + parts[i];
             // This writes to the C stdout, not to Python's sys.stdout, so a script that replaces
             // sys.stdout won't capture it. Passing the sizes lets text with embedded zero
             // characters through whole.
             std::fwrite(text.data(), 1, text.size(), stdout);
             std::fwrite(end.data(), 1, end.size(), stdout);
             std::fflush(stdout);
           })
      .def("execReturnLocals",
           [](Helper&, const std::string& text, py::dict names, bool globalise) {
             return execReturnLocals(text, names, globalise);
           },
           py::arg("text"),
           py::arg("names") = py::dict(), py::arg("globalise") = false)
      .def("isClass",
           [](Helper&, py::object value, py::object cls) {
             if (py::isinstance(value, cls)) return true;
             // Asking for a subclass check on something that is not a class raises TypeError in
             // Python, so only type objects get that far. A class therefore matches itself and its
             // bases, and an instance matches through the test above.
             if (PyType_Check(value.ptr()))
               return bool(PyObject_IsSubclass(value.ptr(), cls.ptr()) == 1);
             return false;
           })
      .def("po2", [](Helper&, py::object n) { return pyPo2(n); })
      .def("nearestSqrt", [](Helper&, py::object n) { return pyNearestSqrt(n); })
      .def("diff", [](Helper&, py::object a, py::object b) { return builtin("abs")(a - b); })
      .def("clamp",
           [](Helper&, py::object n, py::object lo, py::object hi) {
             // The lower bound is applied last, so it wins if lo is above hi. With bounds 0 and
             // 10, 12 becomes 10 and -3 becomes 0.
             return builtin("max")(builtin("min")(n, hi), lo);
           })
      .def("wrap",
           [](Helper&, py::object n, py::object lo, py::object hi) {
             py::object mod = py::reinterpret_steal<py::object>(
                 PyNumber_Remainder(n.ptr(), (hi - lo).ptr()));
             if (!mod) throw py::error_already_set();
             return lo + mod;
           })
      .def("idToXY",
           [](Helper&, py::object i, py::object w) {
             // Floor division gives the row and the remainder the column: id 7 at width 3 gives y
             // = 2 and x = 7 - 6 = 1. xyToID reverses it with 2 * 3 + 1. A width of zero makes the
             // C call return null, which the next line turns into the pending Python exception.
             py::object y = py::reinterpret_steal<py::object>(PyNumber_FloorDivide(i.ptr(), w.ptr()));
             if (!y) throw py::error_already_set();
             return py::make_tuple(i - y * w, y);
           })
      .def("xyToID", [](Helper&, py::object x, py::object y, py::object w) { return y * w + x; })
      .def("randString", [](Helper&, int length) { return Helper::randString(length); },
           py::arg("length") = 6)
      .def("s", [](Helper&, py::object n) { return n.equal(py::int_(1)) ? "" : "s"; })
      .def("multiMinMax",
           [](Helper&, py::args args) {
             py::list flat;
             flattenInto(args, flat);
             py::list out;
             // Values are taken in pairs, each put out smaller first: 5, 2, 1, 9 becomes 2, 5, 1,
             // 9. An unpaired last value is dropped, and testing i + 1 keeps the unsigned
             // arithmetic right for an empty list.
             for (size_t i = 0; i + 1 < flat.size(); i += 2) {
               out.append(builtin("min")(flat[i], flat[i + 1]));
               out.append(builtin("max")(flat[i], flat[i + 1]));
             }
             return out;
           })
      .def("flattenAnyD",
           [](Helper&, py::object arr) {
             py::list flat;
             flattenInto(arr, flat);
             return flat;
           })
      .def("flatten2D",
           [](Helper&, py::object l) {
             py::list out;
             // Opens exactly one level, unlike flattenAnyD: deeper lists stay as items, a string
             // inside l splits into characters, and an item that cannot be iterated raises.
             for (auto a : l)
               for (auto x : a) out.append(x);
             return out;
           })
      .def("flatten3D",
           [](Helper&, py::object l) {
             py::list out;
             for (auto a : l)
               for (auto b : a)
                 for (auto x : b) out.append(x);
             return out;
           })
      .def("listsIntersect",
           [](Helper&, py::object a, py::object b) {
             // The result is the number of distinct shared values, not a bool: [1, 1, 2] and [1,
             // 3] give 1, and 0 reads as false. Items must be hashable to go into a set.
             py::set sa(a), sb(b);
             return py::len(sa.attr("intersection")(sb));
           })
      .def("floatToStr", [](Helper&, double d) { return Helper::floatToStr(d); })
      .def("colourBytesToNumber",
           [](Helper&, py::bytes b) { return Helper::colourBytesToNumber(std::string(b)); })
      .def("colourBytesToRgbNumbers",
           [](Helper&, py::bytes b) { return Helper::colourBytesToRgbNumbers(std::string(b)); })
      .def("numberToColourNumbers",
           [](Helper&, int64_t n) { return Helper::numberToColourNumbers(n); })
      .def("colourNumbersToNumber",
           [](Helper&, py::object r, py::object g, py::object b) {
             // Red is the highest byte and blue the lowest: (1, 2, 3) gives 3 + 512 + 65536 =
             // 66051. Channels are not range-checked, so one above 255 spills into the next.
             return b + g * py::int_(256) + r * py::int_(65536);
           })
      .def("quad",
           [](Helper&, double left, double top, double right, double bottom, py::object width,
              py::object height, bool with_uvs, bool flipped_uvs) {
             // The fields are filled by position, so this list must follow the order of QuadOpts.
             // Width and height start empty and are set only when the script gives something other
             // than None.
             Helper::QuadOpts o{left, top, right, bottom, std::nullopt, std::nullopt, with_uvs,
                                flipped_uvs};
             if (!width.is_none()) o.width = width.cast<double>();
             if (!height.is_none()) o.height = height.cast<double>();
             return Helper::quad(o);
           },
           py::arg("left") = 0, py::arg("top") = 1, py::arg("right") = 1, py::arg("bottom") = 0,
           py::arg("width") = py::none(), py::arg("height") = py::none(),
           py::arg("with_uvs") = false, py::arg("flipped_uvs") = false);

  auto normalise = [](Helper&, py::args args) {
    py::list nums = argsOrList(args);
    py::object total = builtin("sum")(nums);
    py::list out;
    // A zero sum would make the division below fail, so every entry becomes 0.0 instead, also for
    // values that cancel out such as 1 and -1. Otherwise 1 and 3 give 0.25 and 0.75. No arguments
    // give an empty list.
    if (total.equal(py::int_(0))) {
      for (size_t i = 0; i < nums.size(); ++i) out.append(py::float_(0.0));
      return out;
    }
    for (auto x : nums) {
      py::object q = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(x.ptr(), total.ptr()));
      if (!q) throw py::error_already_set();
      out.append(q);
    }
    return out;
  };
  h.def("normalise", normalise).def("normalize", normalise);
  // i is not clamped: from 10 to 20, 0.25 gives 12.5 and 2 gives 30. Plain Python operators are
  // used, so any type that supports them works.
  auto lerp = [](Helper&, py::object a, py::object b, py::object i) { return a + (b - a) * i; };
  h.def("lerp", lerp).def("lirp", lerp);

  // The reference policy is needed because pybind11 would otherwise take ownership of a returned
  // raw pointer, while this object belongs to the C++ side.
  m.def("G", []() { return &G(); }, py::return_value_policy::reference);
}

Registrar coreRegistrar("core", 0, &bindCore);

}  // namespace
}  // namespace vantle::bindings
