// Script surface of the maths types: Vector3, Matrix44, Quaternion and the
// module helpers (distance3d, centre_point3d, format_number, lirp).
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <cmath>
#include <numbers>

#include "engineassets/bindings/maths_py.h"
#include "engineassets/bindings/registry.h"
#include "engineassets/data/helper.h"

namespace py = pybind11;

namespace vantle::bindings {

namespace {

// A global because the exception translator is a plain function pointer and cannot capture the
// class. It is a raw owned reference rather than a py::object, whose destructor would run at
// process exit, possibly after the interpreter has gone.
PyObject* g_matrixError = nullptr;  // the script class Matrix44Error (kept for the process)

// Reads one number, or returns nothing when the object is not one. Ints, bools and floats convert
// directly; other numeric types go through their float conversion. The arithmetic operators use
// the empty result to go on and try the operand as a vector.
std::optional<double> numberOf(py::handle h) {
  if (PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr())) return h.cast<double>();
  // A type that is both number and sequence, as array types can be, is refused here so that the
  // operators treat it as a vector rather than squeeze it into one number.
  if (PyNumber_Check(h.ptr()) && !PyUnicode_Check(h.ptr()) && !PySequence_Check(h.ptr())) {
    try {
      return py::float_(py::reinterpret_borrow<py::object>(h)).cast<double>();
    } catch (const py::error_already_set&) {
      // A type can look numeric and still fail to convert. Catching the exception also drops the
      // Python error it carries, so none is left pending.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The first n numbers of any iterable (fewer when it ends early).
std::vector<double> firstNumbers(py::handle obj, size_t n) {
  std::vector<double> out;
  for (auto item : py::iter(obj)) {
    // The test comes after the next item has been fetched, so a generator with more than n items
    // loses one extra: for n = 3 a fourth is taken and discarded. It also means that an endless
    // iterable stops. Items beyond n are not checked for being numbers.
    if (out.size() == n) break;
    auto d = numberOf(item);
    if (!d) throw py::type_error("expected numbers, got " + std::string(py::str(py::type::of(item))));
    out.push_back(*d);
  }
  return out;
}

// Gives one to four values, or none for an empty iterable; what a short row means is decided by
// Matrix44.
std::vector<double> rowValues(py::handle obj) {
  if (isVector3(obj)) {
    auto v = obj.cast<const Vector3&>().as_tuple();
    return {v.begin(), v.end()};
  }
  // Asking for five is how an overlong row shows itself: with a limit of four, the fifth value
  // would be cut off silently instead of raising ValueError.
  auto vals = firstNumbers(obj, 5);
  if (vals.size() > 4) throw py::value_error("A row holds at most 4 values");
  return vals;
}

// Copies the numbers into a new tuple of Python floats, so scripts hold a snapshot that later
// changes to the vector or matrix do not reach.
py::tuple tup(std::span<const double> v) {
  py::tuple t(v.size());
  for (size_t i = 0; i < v.size(); ++i) t[i] = py::float_(v[i]);
  return t;
}

// Looser than vec3FromPy: it accepts any iterable, generators included, and uses only the first
// three numbers. So (1, 2, 3, 4) makes Vector3(1, 2, 3) here, while vec3Arg refuses it for its
// length. Too few values raise IndexError.
Vector3 vecFromIterable(py::handle obj) {
  if (isVector3(obj)) return obj.cast<Vector3>();
  auto vals = firstNumbers(obj, 3);
  if (vals.size() < 3) throw py::index_error("A Vector3 needs 3 values, got " + std::to_string(vals.size()));
  return Vector3(std::span<const double>(vals));
}

// Works out which constructor form was used: keywords with an axis, no arguments, one quaternion
// or iterable, or four numbers. Components are in the order w, x, y, z throughout.
glm::dquat quatFromArgs(const py::args& args, const py::kwargs& kw) {
  if (kw.contains("axis")) {
    Vector3 axis = vec3Arg(kw["axis"], "an axis of 3 numbers");
    // If several angle keywords are given, degrees wins over radians, and radians over angle. A
    // plain angle is in radians.
    if (kw.contains("degrees")) return quatFromAxisDegrees(axis, kw["degrees"].cast<double>());
    if (kw.contains("radians")) return quatFromAxisRadians(axis, kw["radians"].cast<double>());
    if (kw.contains("angle")) return quatFromAxisRadians(axis, kw["angle"].cast<double>());
    throw py::type_error("Quaternion(axis=...) needs degrees, radians or angle");
  }
  if (!kw.empty()) throw py::type_error("Quaternion takes w, x, y, z or axis with degrees/radians/angle");
  // The identity quaternion, which rotates nothing.
  if (args.size() == 0) return glm::dquat(1, 0, 0, 0);
  if (args.size() == 1) {
    if (isQuaternion(args[0])) return args[0].cast<glm::dquat>();
    // Five are requested so that an iterable with more than four values fails the size test below
    // instead of being shortened.
    auto v = firstNumbers(args[0], 5);
    if (v.size() != 4) throw py::value_error("A quaternion needs 4 values (w, x, y, z)");
    return glm::dquat(v[0], v[1], v[2], v[3]);
  }
  if (args.size() == 4)
    return glm::dquat(args[0].cast<double>(), args[1].cast<double>(), args[2].cast<double>(),
                      args[3].cast<double>());
  throw py::type_error("Quaternion takes 0, 1 or 4 parameters");
}

// Prints w first, in the order the constructor takes its arguments.
std::string quatRepr(const glm::dquat& q) {
  return "Quaternion(" + floatRepr(q.w) + ", " + floatRepr(q.x) + ", " + floatRepr(q.y) + ", " +
         floatRepr(q.z) + ")";
}

void bindVector3(py::module_& m) {
  // Methods bound with reference_internal return the vector they were called on; pybind11
  // recognises the address and hands back the existing Python object, so v.normalise() is v
  // itself. Iteration runs over a tuple made at the start, so changing the vector inside a loop
  // does not alter the values still to come.
  py::class_<Vector3, std::shared_ptr<Vector3>> v(m, "Vector3");
  v.def(py::init([](py::args a) {
     if (a.size() == 0) return Vector3();
     if (a.size() == 3) return Vector3(a[0].cast<double>(), a[1].cast<double>(), a[2].cast<double>());
     // A single argument can be another vector, which is copied, or an iterable of numbers.
     if (a.size() == 1) return vecFromIterable(a[0]);
     throw py::type_error("Vector3.__init__ takes 0, 1 or 3 parameters");
   }))
      .def_static("from_floats", &Vector3::from_floats, py::arg("x"), py::arg("y"), py::arg("z"))
      .def_static("from_iter", [](py::handle it) { return vecFromIterable(it); }, py::arg("iterable"))
      .def("copy", &Vector3::copy)
      .def("__copy__", &Vector3::copy)
      .def_readwrite("x", &Vector3::x)
      .def_readwrite("y", &Vector3::y)
      .def_readwrite("z", &Vector3::z)
      .def("__getitem__", [](const Vector3& s, long i) { return s[i]; })
      .def("__setitem__", [](Vector3& s, long i, double d) { s[i] = d; })
      .def("__len__", [](const Vector3&) { return 3; })
      .def("__iter__", [](const Vector3& s) { return py::iter(tup(s.as_tuple())); })
      .def_property("length", &Vector3::length, [](Vector3& s, double l) { s.set_length(l); })
      .def("get_length", &Vector3::get_length)
      .def("get_magnitude", &Vector3::get_magnitude)
      .def("set_length", &Vector3::set_length, py::arg("new_length"), py::return_value_policy::reference_internal)
      .def("normalise", &Vector3::normalise, py::return_value_policy::reference_internal)
      .def("normalize", &Vector3::normalize, py::return_value_policy::reference_internal)
      .def("get_normalised", &Vector3::get_normalised)
      .def("get_normalized", &Vector3::get_normalized)
      .def("unit", &Vector3::unit)
      .def("set", &Vector3::set, py::arg("x"), py::arg("y"), py::arg("z"),
           py::return_value_policy::reference_internal)
      .def("dot", [](const Vector3& s, py::handle o) { return s.dot(vec3Arg(o)); }, py::arg("other"))
      .def("cross", [](const Vector3& s, py::handle o) { return s.cross(vec3Arg(o)); }, py::arg("other"))
      .def("as_tuple", [](const Vector3& s) { return tup(s.as_tuple()); })
      .def("componentHash", &Vector3::componentHash)
      .def("in_sphere", [](const Vector3& s, py::handle sphere) {
        // Works with any object that has position and radius attributes; the position may be a
        // Vector3 or a plain triple.
        return s.in_sphere(vec3Arg(sphere.attr("position")), sphere.attr("radius").cast<double>());
      }, py::arg("sphere"))
      .def("__call__", [](const Vector3& s, const std::string& letters) {
        return tup(s(letters));
      }, py::arg("letters") = "")
      .def("__str__", &Vector3::str)
      .def("__repr__", &Vector3::str)
      .def("__neg__", [](const Vector3& s) { return -s; })
      .def("__eq__", [](const Vector3& s, py::handle o) {
        // A triple of numbers compares like a vector, so Vector3(1, 2, 3) == (1, 2, 3) holds.
        // Anything that cannot be read as a vector is simply unequal and raises nothing.
        auto ov = vec3FromPy(o);
        return ov && *ov == s;
      })
      .def("__ne__", [](const Vector3& s, py::handle o) {
        auto ov = vec3FromPy(o);
        return !(ov && *ov == s);
      });
  // Arithmetic with vectors or triples on either side; numbers for * and /.
  auto notImpl = [] { return py::reinterpret_borrow<py::object>(Py_NotImplemented); };
  // Returning NotImplemented rather than throwing lets Python try the other operand's reflected
  // method, and raise its usual TypeError if that fails as well.
  v.def("__add__", [notImpl](const Vector3& s, py::handle o) -> py::object {
     auto ov = vec3FromPy(o);
     return ov ? py::cast(s + *ov) : notImpl();
   })
      .def("__radd__", [notImpl](const Vector3& s, py::handle o) -> py::object {
        auto ov = vec3FromPy(o);
        return ov ? py::cast(*ov + s) : notImpl();
      })
      .def("__sub__", [notImpl](const Vector3& s, py::handle o) -> py::object {
        auto ov = vec3FromPy(o);
        return ov ? py::cast(s - *ov) : notImpl();
      })
      .def("__rsub__", [notImpl](const Vector3& s, py::handle o) -> py::object {
        auto ov = vec3FromPy(o);
        // Python calls this with the operands swapped, so the order is restored here: (5, 5, 5) -
        // Vector3(1, 2, 3) gives (4, 3, 2).
        return ov ? py::cast(*ov - s) : notImpl();
      })
      .def("__mul__", [notImpl](const Vector3& s, py::handle o) -> py::object {
        // The number is tried first and a vector second. No operand fits both, because numberOf
        // refuses sequences.
        if (auto d = numberOf(o)) return py::cast(s * *d);
        auto ov = vec3FromPy(o);
        return ov ? py::cast(s * *ov) : notImpl();
      })
      .def("__rmul__", [notImpl](const Vector3& s, py::handle o) -> py::object {
        if (auto d = numberOf(o)) return py::cast(s * *d);
        auto ov = vec3FromPy(o);
        return ov ? py::cast(*ov * s) : notImpl();
      })
      .def("__truediv__", [notImpl](const Vector3& s, py::handle o) -> py::object {
        // There is no reflected form of division, so a number divided by a vector ends in a
        // TypeError.
        if (auto d = numberOf(o)) return py::cast(s / *d);
        auto ov = vec3FromPy(o);
        return ov ? py::cast(s / *ov) : notImpl();
      })
      .def("__iadd__", [](py::object self, py::handle o) {
        // Returning self keeps the script's variable on the same object, and other names for that
        // vector see the change. Returning a Vector3 by value would rebind the variable to a copy.
        // Unlike __add__, a wrong operand raises TypeError directly through vec3Arg.
        self.cast<Vector3&>() += vec3Arg(o);
        return self;
      })
      .def("__isub__", [](py::object self, py::handle o) {
        self.cast<Vector3&>() -= vec3Arg(o);
        return self;
      })
      .def("__imul__", [](py::object self, py::handle o) {
        if (auto d = numberOf(o)) self.cast<Vector3&>() *= *d;
        else self.cast<Vector3&>() *= vec3Arg(o);
        return self;
      })
      .def("__itruediv__", [](py::object self, py::handle o) {
        auto d = numberOf(o);
        // Stricter than the / operator, which also takes a vector as divisor.
        if (!d) throw py::type_error("a Vector3 divides in place by a number");
        self.cast<Vector3&>() /= *d;
        return self;
      });

  m.def("distance3d", [](py::handle a, py::handle b) { return distance3d(vec3Arg(a), vec3Arg(b)); },
        py::arg("p1"), py::arg("p2"));
  m.def("distance3d_squared",
        [](py::handle a, py::handle b) { return distance3d_squared(vec3Arg(a), vec3Arg(b)); },
        py::arg("p1"), py::arg("p2"));
  m.def("centre_point3d", [](py::iterable pts) {
    std::vector<Vector3> points;
    // Points may mix vectors and triples. All are converted before the calculation, and an empty
    // iterable arrives there as an empty vector.
    for (auto p : pts) points.push_back(vec3Arg(p));
    return centre_point3d(points);
  }, py::arg("points"));
  m.def("format_number", &format_number, py::arg("n"), py::arg("accuracy") = 6);
  // Generic, like the script language's own a + (b - a) * i.
  m.def("lirp", [](py::object a, py::object b, py::object i) { return a + (b - a) * i; },
        py::arg("a"), py::arg("b"), py::arg("i"));
}

void bindMatrix44(py::module_& m) {
  {
    py::dict ns;
    // The class is written in Python so that it is an ordinary exception with a description
    // attribute for scripts to read.
    py::exec(R"(
class Matrix44Error(Exception):
    """A matrix operation that cannot be done."""
    def __init__(self, description):
        Exception.__init__(self, description)
        self.description = description
    def __str__(self):
        return self.description
)", ns);
    py::object cls = ns["Matrix44Error"];
    // The code was run in a bare dict that belongs to no module, so the module name is set by
    // hand.
    cls.attr("__module__") = "vantle";
    m.attr("Matrix44Error") = cls;
    // Null on the first run, which Py_XDECREF accepts; on a later run it releases the class stored
    // before.
    Py_XDECREF(g_matrixError);
    // The global needs a reference of its own, because the one held by cls ends with this block.
    g_matrixError = cls.inc_ref().ptr();
  }

  // Unary minus is bound to get_inverse, so -m is the inverse matrix and not a matrix with its
  // components negated. The make_ and set methods change the matrix in place and return that same
  // object; the static ones build a new matrix.
  py::class_<Matrix44, std::shared_ptr<Matrix44>> c(m, "Matrix44");
  c.def(py::init([](py::args a) {
     if (a.size() == 0) return Matrix44();
     if (a.size() != 4)
       throw py::type_error("Matrix44.__init__() takes 0, or 4 arguments (" + std::to_string(a.size()) +
                            " given)");
     // Each argument is one row of the matrix, given as a vector or an iterable of up to four
     // numbers.
     auto r0 = rowValues(a[0]), r1 = rowValues(a[1]), r2 = rowValues(a[2]), r3 = rowValues(a[3]);
     return Matrix44(r0, r1, r2, r3);
   }))
      .def_static("identity", &Matrix44::identity)
      .def_static("blank", &Matrix44::blank)
      .def_static("from_iter", [](py::iterable it) {
        std::vector<double> vals;
        // The values are gathered in the order given and in any number; checking the count is left
        // to Matrix44::from_iter.
        for (auto item : it) vals.push_back(item.cast<double>());
        return Matrix44::from_iter(vals);
      }, py::arg("iterable"))
      .def_static("clone", &Matrix44::clone, py::arg("m"))
      .def("copy", &Matrix44::copy)
      .def("__copy__", &Matrix44::copy)
      .def("make_copy", &Matrix44::make_copy, py::arg("other"), py::return_value_policy::reference_internal)
      .def_static("scale", [](double x, std::optional<double> y, std::optional<double> z) {
        // Both missing factors default to x: scale(2) is (2, 2, 2), and scale(2, 3) is (2, 3, 2),
        // with z following x and not y.
        return Matrix44::scale(x, y.value_or(x), z.value_or(x));
      }, py::arg("x"), py::arg("y") = py::none(), py::arg("z") = py::none())
      .def("make_scale", [](Matrix44& s, double x, std::optional<double> y, std::optional<double> z) -> Matrix44& {
        return s.make_scale(x, y.value_or(x), z.value_or(x));
      }, py::arg("x"), py::arg("y") = py::none(), py::arg("z") = py::none(),
         py::return_value_policy::reference_internal)
      .def_static("translation", &Matrix44::translation, py::arg("x"), py::arg("y"), py::arg("z"))
      .def("make_translation", &Matrix44::make_translation, py::arg("x"), py::arg("y"), py::arg("z"),
           py::return_value_policy::reference_internal)
      .def_static("x_rotation", &Matrix44::x_rotation, py::arg("angle"))
      .def_static("y_rotation", &Matrix44::y_rotation, py::arg("angle"))
      .def_static("z_rotation", &Matrix44::z_rotation, py::arg("angle"))
      .def("make_x_rotation", &Matrix44::make_x_rotation, py::arg("angle"), py::return_value_policy::reference_internal)
      .def("make_y_rotation", &Matrix44::make_y_rotation, py::arg("angle"), py::return_value_policy::reference_internal)
      .def("make_z_rotation", &Matrix44::make_z_rotation, py::arg("angle"), py::return_value_policy::reference_internal)
      .def_static("rotation_about_axis", [](py::handle axis, double a) {
        return Matrix44::rotation_about_axis(vec3Arg(axis), a);
      }, py::arg("axis"), py::arg("angle"))
      .def("make_rotation_about_axis", [](Matrix44& s, py::handle axis, double a) -> Matrix44& {
        return s.make_rotation_about_axis(vec3Arg(axis), a);
      }, py::arg("axis"), py::arg("angle"), py::return_value_policy::reference_internal)
      .def_static("xyz_rotation", &Matrix44::xyz_rotation, py::arg("angle_x"), py::arg("angle_y"), py::arg("angle_z"))
      .def("make_xyz_rotation", &Matrix44::make_xyz_rotation, py::arg("angle_x"), py::arg("angle_y"),
           py::arg("angle_z"), py::return_value_policy::reference_internal)
      .def_static("rotationFromAxisVectors", [](py::handle r, py::handle u, py::handle f) {
        // Script vectors are normalised in place, as C++ callers see theirs.
        auto ref = [](py::handle h, Vector3& tmp) -> Vector3& {
          // Returns a reference to the vector inside the script's object, so the normalising
          // reaches it. A triple is copied into tmp instead, and the script's tuple or list stays
          // as it was.
          if (isVector3(h)) return h.cast<Vector3&>();
          tmp = vec3Arg(h);
          return tmp;
        };
        // One temporary for each axis: they have to outlive the call, and sharing one between two
        // triples would make both references see the last value.
        Vector3 a, b, d;
        return Matrix44::rotationFromAxisVectors(ref(r, a), ref(u, b), ref(f, d));
      }, py::arg("right"), py::arg("up"), py::arg("forward"))
      .def("get_row", [](const Matrix44& s, long i) { return tup(s.get_row(i)); }, py::arg("row_no"))
      .def("get_row_vec3", &Matrix44::get_row_vec3, py::arg("row_no"))
      .def("get_column", [](const Matrix44& s, long i) { return tup(s.get_column(i)); }, py::arg("col_no"))
      .def("get_col", [](const Matrix44& s, long i) { return tup(s.get_column(i)); }, py::arg("col_no"))
      .def("set_row", [](Matrix44& s, long i, py::handle vals) -> Matrix44& {
        auto r = rowValues(vals);
        return s.set_row(i, r);
      }, py::arg("row_no"), py::arg("row"), py::return_value_policy::reference_internal)
      .def("set_column", [](Matrix44& s, long i, py::handle vals) -> Matrix44& {
        // Up to five values are passed on, so an overlong column arrives with its excess still
        // visible in the size instead of cut to four.
        auto r = firstNumbers(vals, 5);
        return s.set_column(i, r);
      }, py::arg("col_no"), py::arg("col"), py::return_value_policy::reference_internal)
      .def("set", [](Matrix44& s, py::handle a, py::handle b, py::handle c2, py::handle d) -> Matrix44& {
        // All four rows are read before the matrix is touched, so a bad row raises with the old
        // contents intact.
        auto r0 = rowValues(a), r1 = rowValues(b), r2 = rowValues(c2), r3 = rowValues(d);
        return s.set(r0, r1, r2, r3);
      }, py::arg("row1"), py::arg("row2"), py::arg("row3"), py::arg("row4"),
         py::return_value_policy::reference_internal)
      .def("rightVector", &Matrix44::rightVector)
      .def("upVector", &Matrix44::upVector)
      .def("forwardVector", &Matrix44::forwardVector)
      .def("__getitem__", [](const Matrix44& s, py::handle idx) {
        // Python passes m[1, 2] as the single tuple (1, 2), meaning row 1, column 2. A lone index
        // such as m[1] is refused.
        if (!PyTuple_Check(idx.ptr()) || py::len(idx) != 2)
          throw py::type_error("index should be two values containing the row and column");
        auto t = py::reinterpret_borrow<py::tuple>(idx);
        return s(t[0].cast<long>(), t[1].cast<long>());
      })
      .def("__setitem__", [](Matrix44& s, py::handle idx, double v) {
        if (!PyTuple_Check(idx.ptr()) || py::len(idx) != 2)
          throw py::type_error("index should be two values containing the row and column");
        auto t = py::reinterpret_borrow<py::tuple>(idx);
        // The call operator gives a reference to the component on a non-const matrix, which is
        // what makes this assignment work.
        s(t[0].cast<long>(), t[1].cast<long>()) = v;
      })
      .def("rows", [](const Matrix44& s) {
        py::list l;
        // The list and its tuples are copies, so editing them leaves the matrix alone.
        for (const auto& r : s.rows()) l.append(tup(r));
        return l;
      })
      .def("columns", [](const Matrix44& s) {
        py::list l;
        for (const auto& r : s.columns()) l.append(tup(r));
        return l;
      })
      .def("components", [](const Matrix44& s) { return tup(s.m); })
      .def("transposed_components", [](const Matrix44& s) { return tup(s.transposed_components()); })
      .def("__iter__", [](const Matrix44& s) { return py::iter(tup(s.m)); })
      .def("transpose", &Matrix44::transpose, py::return_value_policy::reference_internal)
      .def("get_transpose", &Matrix44::get_transpose)
      .def("transform", [](const Matrix44& s, py::handle v) { return tup(s.transform(vec3Arg(v))); }, py::arg("v"))
      .def("transform_vec3", [](const Matrix44& s, py::handle v) { return s.transform_vec3(vec3Arg(v)); }, py::arg("v"))
      .def("rotate", [](const Matrix44& s, py::handle v) { return tup(s.rotate(vec3Arg(v))); }, py::arg("v"))
      .def("rotate_vec3", [](const Matrix44& s, py::handle v) { return s.rotate_vec3(vec3Arg(v)); }, py::arg("v"))
      .def("iter_transform", [](py::object self, py::handle points) {
        // Python's map is lazy: each point is transformed when the script asks for it, using the
        // matrix as it is at that moment. The bound method keeps the matrix alive until the
        // iterator is dropped.
        return py::module_::import("builtins").attr("map")(self.attr("transform"), points);
      }, py::arg("points"))
      .def("iter_transform_vec3", [](py::object self, py::handle points) {
        return py::module_::import("builtins").attr("map")(self.attr("transform_vec3"), points);
      }, py::arg("points"))
      .def("get_inverse", &Matrix44::get_inverse)
      .def("__neg__", &Matrix44::get_inverse)
      .def("get_inverse_rot_trans", &Matrix44::get_inverse_rot_trans)
      .def("inverse_transform", [](const Matrix44& s, py::handle v) {
        return tup(s.inverse_transform(vec3Arg(v)));
      }, py::arg("v"))
      .def("to_opengl", &Matrix44::to_opengl)
      .def("getQuaternion", &Matrix44::getQuaternion)
      .def("__mul__", [](const Matrix44& a, const Matrix44& b) { return a * b; }, py::is_operator())
      .def("__imul__", [](py::object self, const Matrix44& b) {
        // As with the vector's in-place operators, returning self keeps the script's variable on
        // the same matrix.
        self.cast<Matrix44&>() *= b;
        return self;
      }, py::is_operator())
      .def("__eq__", [](const Matrix44& a, py::handle o) {
        // The type test comes first because the cast would throw for an object that is not a
        // matrix.
        return py::isinstance<Matrix44>(o) && a == o.cast<const Matrix44&>();
      })
      .def("__str__", &Matrix44::str)
      .def("__repr__", &Matrix44::repr);

  struct NamedRow {
    const char* name;
    long row;
  };
  // Several names share a row, so right and x_axis read and write the same values. Rows 0 to 2 are
  // the axes and row 3 is the translation.
  for (NamedRow nr : {NamedRow{"x_axis", 0}, {"right", 0}, {"y_axis", 1}, {"up", 1}, {"z_axis", 2},
                      {"forward", 2}, {"translate", 3}}) {
    // Copied into a local so that the lambdas can capture it by value; they run long after the
    // loop variable is gone.
    long row = nr.row;
    c.def_property(nr.name, [row](const Matrix44& s) { return tup(s.get_row(row)); },
                   [row](Matrix44& s, py::handle vals) { s.set_row(row, rowValues(vals)); });
  }

  // fromQuaternion on the class builds a new matrix; on a matrix it overwrites it.
  py::dict ns;
  ns["_new"] = py::cpp_function([](const glm::dquat& q) { return Matrix44::fromQuaternion(q); });
  // Returns the matrix it was called on, so the call can be chained.
  ns["_set"] = py::cpp_function([](Matrix44& s, const glm::dquat& q) -> Matrix44& {
    return s.setFromQuaternion(q);
  }, py::return_value_policy::reference_internal);
  // pybind11 does not allow a static and an instance method under one name, so a small descriptor
  // chooses between them. Python calls __get__ with obj set to None for access through the class,
  // which yields the building function; through a matrix it yields a function tied to that matrix.
  py::exec(R"(
class _ClassOrInstance:
    def __init__(self, on_class, on_instance):
        self.on_class, self.on_instance = on_class, on_instance
    def __get__(self, obj, cls=None):
        if obj is None:
            return self.on_class
        on_instance = self.on_instance
        return lambda q: on_instance(obj, q)
fromQuaternion = _ClassOrInstance(_new, _set)
)", ns);
  c.attr("fromQuaternion") = ns["fromQuaternion"];
}

void bindQuaternion(py::module_& m) {
  // The components have no setters and no in-place operators are bound, so scripts get a new
  // quaternion from each operation. The angle property is another name for radians, and unit for
  // normalised.
  py::class_<glm::dquat, std::shared_ptr<glm::dquat>> q(m, "Quaternion");
  q.def(py::init([](py::args a, py::kwargs kw) { return quatFromArgs(a, kw); }))
      .def_property_readonly("w", [](const glm::dquat& s) { return s.w; })
      .def_property_readonly("x", [](const glm::dquat& s) { return s.x; })
      .def_property_readonly("y", [](const glm::dquat& s) { return s.y; })
      .def_property_readonly("z", [](const glm::dquat& s) { return s.z; })
      .def_property_readonly("scalar", [](const glm::dquat& s) { return s.w; })
      .def_property_readonly("vector", [](const glm::dquat& s) { return py::make_tuple(s.x, s.y, s.z); })
      .def_property_readonly("elements", [](const glm::dquat& s) { return py::make_tuple(s.w, s.x, s.y, s.z); })
      .def_property_readonly("degrees", [](const glm::dquat& s) { return quatDegrees(s); })
      .def_property_readonly("radians", [](const glm::dquat& s) { return quatRadians(s); })
      .def_property_readonly("angle", [](const glm::dquat& s) { return quatRadians(s); })
      .def_property_readonly("axis", [](const glm::dquat& s) { return quatAxis(s); })
      .def_property_readonly("norm", [](const glm::dquat& s) { return glm::length(s); })
      .def_property_readonly("inverse", [](const glm::dquat& s) { return glm::inverse(s); })
      .def_property_readonly("conjugate", [](const glm::dquat& s) { return glm::conjugate(s); })
      .def_property_readonly("normalised", [](const glm::dquat& s) { return glm::normalize(s); })
      .def_property_readonly("unit", [](const glm::dquat& s) { return glm::normalize(s); })
      .def_property_readonly("rotation_matrix", [](const glm::dquat& s) {
        return Matrix44::fromQuaternion(s);
      })
      .def("rotate", [](const glm::dquat& s, py::handle v) -> py::object {
        Vector3 r = quatRotate(s, vec3Arg(v));
        // The result follows the kind of the argument: a Vector3 gives a Vector3, and a plain
        // triple gives a tuple.
        if (isVector3(v)) return py::cast(r);
        return tup(r.as_tuple());
      }, py::arg("vector"))
      .def_static("slerp", [](const glm::dquat& a, const glm::dquat& b, double t) { return quatSlerp(a, b, t); },
                  py::arg("q0"), py::arg("q1"), py::arg("amount") = 0.5)
      .def("__mul__", [](const glm::dquat& a, py::handle o) -> py::object {
        // A quaternion operand means the quaternion product, where order matters; a number scales
        // all four components.
        if (isQuaternion(o)) return py::cast(glm::dquat(a * o.cast<glm::dquat>()));
        if (auto d = numberOf(o)) return py::cast(glm::dquat(a * *d));
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
      })
      .def("__rmul__", [](const glm::dquat& a, py::handle o) -> py::object {
        // Only numbers need handling here, since a quaternion on the left is already dealt with by
        // its own __mul__.
        if (auto d = numberOf(o)) return py::cast(glm::dquat(a * *d));
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
      })
      .def("__add__", [](const glm::dquat& a, const glm::dquat& b) { return glm::dquat(a + b); })
      .def("__sub__", [](const glm::dquat& a, const glm::dquat& b) {
        return glm::dquat(a.w - b.w, a.x - b.x, a.y - b.y, a.z - b.z);
      })
      .def("__neg__", [](const glm::dquat& a) { return glm::dquat(-a.w, -a.x, -a.y, -a.z); })
      .def("__eq__", [](const glm::dquat& a, py::handle o) {
        // Compares components, so q and -q differ here although they describe the same rotation.
        return isQuaternion(o) && a == o.cast<glm::dquat>();
      })
      .def("__iter__", [](const glm::dquat& s) { return py::iter(py::make_tuple(s.w, s.x, s.y, s.z)); })
      .def("__getitem__", [](const glm::dquat& s, long i) {
        // Negative indices are refused, so q[-1] raises instead of counting from the end as a
        // tuple would. Index 0 is w.
        if (i < 0 || i > 3) throw py::index_error("Quaternion index should be 0, 1, 2 or 3");
        return i == 0 ? s.w : i == 1 ? s.x : i == 2 ? s.y : s.z;
      })
      .def("__repr__", &quatRepr)
      .def("__str__", &quatRepr);
}

void bindSlerpable() {
  // The helper object's script class is bound by the core; add the method when it exists.
  if (!py::detail::get_type_info(typeid(Helper))) return;
  auto cls = py::type::of<Helper>();
  // The class was bound elsewhere, so the method is attached by hand; is_method makes Python pass
  // the instance, which goes unused because the C++ function is static.
  cls.attr("slerpable") = py::cpp_function(
      [](py::handle /*self*/, const glm::dquat& q1, const glm::dquat& q2) {
        auto [a, b] = Helper::slerpable(q1, q2);
        return py::make_tuple(a, b);
      },
      py::is_method(cls), py::name("slerpable"), py::arg("q1"), py::arg("q2"));
}

void bindMaths(py::module_& m) {
  // Registered before the Matrix44Error class exists, which works because g_matrixError is read
  // only when an exception is translated, after bindMatrix44 has filled it.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Matrix44Error& e) {
      py::object cls = py::reinterpret_borrow<py::object>(g_matrixError);
      // An instance is built, rather than only a message set, so that the script's exception
      // carries its description attribute.
      py::object inst = cls(e.description());
      PyErr_SetObject(g_matrixError, inst.ptr());
    } catch (const DivisionByZero& e) {
      PyErr_SetString(PyExc_ZeroDivisionError, e.what());
    }
  });
  bindVector3(m);
  bindQuaternion(m);
  bindMatrix44(m);
  // Runs after bindQuaternion, so the Quaternion type that slerpable takes and returns is already
  // registered.
  bindSlerpable();
}

// Constructed during static initialisation, and the only thing here that refers to bindMaths.
Registrar mathsRegistrar("maths", 10, &bindMaths);

}  // namespace

// An instance test, so objects of script subclasses of Vector3 pass as well.
bool isVector3(py::handle obj) { return py::isinstance<Vector3>(obj); }
bool isQuaternion(py::handle obj) { return py::isinstance<glm::dquat>(obj); }

// Reads a vector strictly, from a Vector3 or a sequence of exactly three numbers, and returns
// nothing for a mismatch in type, length or element. The operators and comparisons depend on that
// quiet failure; vec3Arg turns it into an error.
std::optional<Vector3> vec3FromPy(py::handle obj) {
  if (isVector3(obj)) return obj.cast<Vector3>();
  // Bytes have to be named because they are sequences of ints: b"abc" would otherwise read as (97,
  // 98, 99). Generators and sets are not sequences and are refused too.
  if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) return std::nullopt;
  Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n != 3) {
    // A negative size means that the length call failed and left a Python error pending, as with a
    // Quaternion, which has __getitem__ but no __len__. It must be cleared, or it would surface in
    // some later, unrelated call.
    if (n < 0) PyErr_Clear();
    return std::nullopt;
  }
  auto seq = py::reinterpret_borrow<py::sequence>(obj);
  Vector3 out;
  for (long i = 0; i < 3; ++i) {
    auto d = numberOf(seq[size_t(i)]);
    if (!d) return std::nullopt;
    out[i] = *d;
  }
  return out;
}

// The form for arguments that must be a vector. It returns a copy, so work on the result does not
// reach the script's object. The error text shows what was expected and the repr of what came.
Vector3 vec3Arg(py::handle obj, const char* what) {
  auto v = vec3FromPy(obj);
  if (!v) throw py::type_error(std::string("expected ") + what + ", got " + std::string(py::repr(obj)));
  return *v;
}

}  // namespace vantle::bindings
