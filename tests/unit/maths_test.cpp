// Vector3, Matrix44, quaternion conversions and their script surface.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cmath>
#include <numbers>

#include "engineassets/globjects/matrix44.h"
#include "engineassets/globjects/quaternion.h"
#include "engineassets/globjects/util.h"
#include "engineassets/globjects/vector3.h"
#include "engineassets/data/helper.h"

namespace maths_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;

namespace {

constexpr double kPi = std::numbers::pi;
// An absolute tolerance, not one relative to the size of the values. Tests whose results pick up
// more rounding pass a wider one.
constexpr double kEps = 1e-12;

void expectNear(const Vector3& got, const Vector3& want, double eps = kEps) {
  EXPECT_NEAR(got.x, want.x, eps) << got.str() << " vs " << want.str();
  EXPECT_NEAR(got.y, want.y, eps) << got.str() << " vs " << want.str();
  EXPECT_NEAR(got.z, want.z, eps) << got.str() << " vs " << want.str();
}

// Compares the sixteen stored entries one by one. A failure names the index and prints the whole
// matrix, so a swapped row or sign can be recognised from the log.
void expectNear(const Matrix44& got, const Matrix44& want, double eps = kEps) {
  for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], eps) << "entry " << i << "\n" << got.str();
}

// Runs script text in a fresh namespace with the engine module imported;
// returns the error text, or "" when it ran cleanly.
std::string runPy(const std::string& code) {
  // Needs a running interpreter, since it does not start one. A failed assert in the script
  // arrives as error_already_set like other Python exceptions, so its text ends up in the
  // comparison with "" that the callers make.
  try {
    py::dict ns;
    // Both exec calls use the same dictionary for globals and locals. The script therefore sees
    // the imported names, also from inside its comprehensions and class bodies.
    py::exec("import vantle\nfrom vantle import *\nimport math\n", ns);
    py::exec(code, ns);
    return "";
  } catch (const py::error_already_set& e) {
    return e.what();
  }
}

}  // namespace

// The number is rounded to the given places, then trailing zeros and a bare point go: 2.0 gives
// "2", while 10.0 at 0 places keeps its zero. A negative value that rounds to nothing loses its
// sign as well, so -0.004 at 2 places is "0" and not "-0".
TEST(MathsFormatNumber, Table) {
  struct Case {
    double n;
    int accuracy;
    const char* want;
  } cases[] = {
      {1.5, 6, "1.5"},          {2.0, 6, "2"},          {2.5 + 1e-7, 6, "2.5"},
      {-0.0, 6, "0"},           {-1e-9, 6, "0"},        {-2.5, 6, "-2.5"},
      {0.1234567, 6, "0.123457"}, {100.0, 6, "100"},   {3.14159, 2, "3.14"},
      {10.0, 0, "10"},          {1e-7, 6, "0"},         {-0.004, 2, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.n, c.accuracy), c.want) << c.n << " at " << c.accuracy;
  // A quarter of the way from 2 to 4: 2 + (4 - 2) * 0.25 = 2.5.
  EXPECT_DOUBLE_EQ(lirp(2.0, 4.0, 0.25), 2.5);
}

TEST(MathsVector3, ConstructionIndexAndErrors) {
  double seq[] = {4, 5, 6, 7};
  // A longer sequence is accepted and its first three values are used, so the 7 is ignored. Fewer
  // than three values throw, as the end of this test checks.
  EXPECT_EQ(Vector3(std::span<const double>(seq)), Vector3(4, 5, 6));
  EXPECT_EQ(Vector3(), Vector3(0, 0, 0));
  Vector3 v(1, 2, 3);
  // The index operator hands out a reference, so writing through it changes the vector.
  v[1] = 9;
  EXPECT_EQ(v, Vector3(1, 9, 3));
  try {
    (void)v[3];
    FAIL() << "index 3 accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "There are 3 values in this object, index should be 0, 1 or 2!");
  }
  // Negative indexes do not count from the end as they would in a Python list.
  EXPECT_THROW((void)v[-1], std::out_of_range);
  double two[] = {1, 2};
  EXPECT_THROW(Vector3(std::span<const double>(two)), std::out_of_range);
}

TEST(MathsVector3, LengthsAndNormalising) {
  Vector3 v(3, 4, 0);
  EXPECT_DOUBLE_EQ(v.length(), 5.0);
  EXPECT_EQ(v.get_normalised(), Vector3(0.6, 0.8, 0));
  EXPECT_EQ(v, Vector3(3, 4, 0)) << "get_normalised must not change the vector";
  // Comparing addresses shows that the call returns the vector itself, which is what makes
  // chaining work. The length goes from 5 to 10, so each component doubles.
  EXPECT_EQ(&v.set_length(10), &v);
  expectNear(v, {6, 8, 0});
  Vector3 zero;
  // A zero vector has no direction to stretch. set_length leaves it alone, but normalise throws,
  // so callers that may hold a zero vector have to choose between the two.
  zero.set_length(5);
  EXPECT_EQ(zero, Vector3(0, 0, 0)) << "a zero vector stays zero";
  EXPECT_THROW(zero.normalise(), DivisionByZero);
  EXPECT_THROW(Vector3(1, 1, 1) / 0.0, DivisionByZero);
  // One zero component in the divisor is enough to throw. No infinity is returned for that
  // component.
  EXPECT_THROW(Vector3(1, 1, 1) / Vector3(1, 0, 1), DivisionByZero);
}

TEST(MathsVector3, ArithmeticTable) {
  Vector3 a(1, 2, 3), b(-2, 0.5, 4);
  struct Case {
    const char* what;
    Vector3 got, want;
  } cases[] = {
      {"add", a + b, {-1, 2.5, 7}},
      {"sub", a - b, {3, 1.5, -1}},
      {"triple minus vector", Vector3(5, 5, 5) - Vector3(1, 1, 1), {4, 4, 4}},
      {"scale", a * 2.0, {2, 4, 6}},
      {"scale left", 0.5 * a, {0.5, 1, 1.5}},
      {"componentwise", a * b, {-2, 1, 12}},
      {"divide", a / 2.0, {0.5, 1, 1.5}},
      {"divide by vector", a / Vector3(1, 4, -3), {1, 0.5, -1}},
      {"negate", -a, {-1, -2, -3}},
      {"x cross y is z", Vector3(1, 0, 0).cross({0, 1, 0}), {0, 0, 1}},
      {"y cross z is x", Vector3(0, 1, 0).cross({0, 0, 1}), {1, 0, 0}},
      {"cross", a.cross(b), {2 * 4 - 0.5 * 3, 3 * -2 - 4 * 1, 1 * 0.5 - -2 * 2}},
  };
  // Exact comparison works because these inputs and results are sums, products and quotients that
  // a double holds without rounding, such as 2 / 4 = 0.5.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_DOUBLE_EQ(a.dot(b), -2 + 1 + 12);
  Vector3 c = a;
  // The compound operators change c step by step: a + b is (-1, 2.5, 7), and doubling it gives
  // (-2, 5, 14).
  c += b;
  c *= 2.0;
  EXPECT_EQ(c, Vector3(-2, 5, 14));
}

TEST(MathsVector3, LettersHashSphereAndText) {
  Vector3 v(1, 2, 3);
  // Each letter picks one component, in the order written, and letters may repeat. Without an
  // argument the result is x, y, z.
  EXPECT_EQ(v("zyx"), (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(v("xx"), (std::vector<double>{1, 1}));
  EXPECT_EQ(v(), (std::vector<double>{1, 2, 3}));
  EXPECT_THROW(v("w"), std::invalid_argument);

  // The two zeros compare equal, so vectors differing only in the sign of a zero must share a key.
  // The next check makes sure that the order of the components still matters.
  EXPECT_EQ(Vector3(1.5, -0.0, 2).componentHash(), Vector3(1.5, 0.0, 2).componentHash());
  EXPECT_NE(Vector3(1.5, 0, 2).componentHash(), Vector3(2, 0, 1.5).componentHash());
  // Keys agree with the script language's own hash of the numbers.
  for (double d : {0.5, -2.25, 1e300, 123456.789, -1.0, 3.0}) {
    // Python hashes a whole float like the equal integer, so 3.0 gives 3. It reserves -1 for
    // errors, so -1.0 hashes to -2. Fractions and huge values such as 1e300 go through its modular
    // reduction, which floatHash has to reproduce.
    long long want = py::hash(py::float_(d));
    EXPECT_EQ(floatHash(d), want) << d;
  }
  EXPECT_EQ(Vector3(1, 2, 3).componentHash(), "1/2/3");

  // The distance is exactly 5 here. With z at 0.1 the squared distance is 25.01 against 25, just
  // outside.
  EXPECT_TRUE(Vector3(3, 4, 0).in_sphere({0, 0, 0}, 5.0)) << "the boundary is inside";
  EXPECT_FALSE(Vector3(3, 4, 0.1).in_sphere({0, 0, 0}, 5.0));
  EXPECT_EQ(Vector3(1.5, -2, 1e-9).str(), "Vector3(1.5, -2, 0)");

  EXPECT_DOUBLE_EQ(distance3d({1, 2, 3}, {4, 6, 3}), 5.0);
  EXPECT_DOUBLE_EQ(distance3d_squared({1, 2, 3}, {4, 6, 3}), 25.0);
  std::vector<Vector3> pts{{0, 0, 0}, {2, 4, 6}, {4, 2, 0}};
  // The centre is the mean of each component, for y (0 + 4 + 2) / 3 = 2. With no points the
  // divisor is zero, hence the error in the next check.
  EXPECT_EQ(centre_point3d(pts), Vector3(2, 2, 2));
  EXPECT_THROW(centre_point3d({}), DivisionByZero);
}

TEST(MathsMatrix44, ConstructionAndRows) {
  Matrix44 m{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  EXPECT_EQ(m.get_column(3), (std::array<double, 4>{0, 0, 0, 1})) << "rows of 3 keep the identity's fourth column";
  EXPECT_EQ(m.get_row(3), (std::array<double, 4>{10, 11, 12, 1}));
  // The first index is the row and the second the column, both from zero: row 2 is (7, 8, 9) and
  // its entry 1 is 8.
  EXPECT_EQ(m(2, 1), 8);
  // Entry 1 of the transposed list is row 1, column 0 of the matrix, which is 4.
  EXPECT_EQ(m.transposed_components()[1], 4);
  EXPECT_EQ(m.get_transpose().get_row(0), (std::array<double, 4>{1, 4, 7, 10}));
  try {
    Matrix44{{1}, {2}, {3}};
    // FAIL ends the test function at once and throws nothing, so the handler below sees only the
    // constructor's own error.
    FAIL() << "3 rows accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Matrix44.__init__() takes 0, or 4 arguments (3 given)");
  }
  double fifteen[15] = {};
  try {
    Matrix44::from_iter(std::span<const double>(fifteen));
    FAIL() << "15 values accepted";
  } catch (const Matrix44Error& e) {
    EXPECT_EQ(e.description(), "Iterable must have 16 values");
  }
  // Each operation is wrapped in a function so that it runs inside the try block below and not
  // while the table is built. The messages are compared to the letter: get_row says "must" where
  // the others say "should".
  struct BadIndex {
    std::function<void()> op;
    const char* msg;
  } bad[] = {
      {[&] { m.get_row(4); }, "Row must be 0, 1, 2 or 3"},
      {[&] { m.get_row_vec3(-1); }, "Row should be 0, 1, 2 or 3"},
      {[&] { m.set_row(5, Vector3()); }, "Row should be 0, 1, 2 or 3"},
      {[&] { m.get_column(4); }, "Column should be 0, 1, 2 or 3"},
      {[&] { (void)m(0, 4); }, "Row and Column should be 0, 1, 2 or 3"},
  };
  for (const auto& b : bad) {
    try {
      b.op();
      ADD_FAILURE() << "no error for " << b.msg;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), b.msg);
    }
  }
  // Partial row writes leave the rest of the row alone.
  Matrix44 p;
  double two[] = {5, 6};
  // Two values overwrite the first two columns, while the 0 and 1 of the identity's last row stay.
  // A Vector3 likewise leaves the fourth column untouched.
  p.set_row(3, std::span<const double>(two));
  EXPECT_EQ(p.get_row(3), (std::array<double, 4>{5, 6, 0, 1}));
  p.set_row(0, Vector3(7, 8, 9));
  EXPECT_EQ(p.get_row(0), (std::array<double, 4>{7, 8, 9, 0}));
  double three[] = {1, 2, 3};
  // Columns are stricter than rows: three values are refused here, while set_row took two above.
  EXPECT_THROW(p.set_column(0, std::span<const double>(three)), std::invalid_argument);
}

TEST(MathsMatrix44, TransformTable) {
  const double h = kPi / 2;
  // In a product the right-hand matrix acts first. Scaling (1, 0, 0) by 2 and then moving by 1
  // gives 3; moving first and then scaling gives (1 + 1) * 2 = 4.
  struct Case {
    const char* what;
    Matrix44 m;
    Vector3 in, want;
    // True sends the vector through rotate_vec3, which leaves out the translation, as directions
    // need. The other cases go through transform_vec3.
    bool direction = false;
  } cases[] = {
      {"scale applies before translation", Matrix44::translation(1, 0, 0) * Matrix44::scale(2), {1, 0, 0}, {3, 0, 0}},
      {"translation then scale", Matrix44::scale(2) * Matrix44::translation(1, 0, 0), {1, 0, 0}, {4, 0, 0}},
      {"z rotation turns x to y", Matrix44::z_rotation(h), {1, 0, 0}, {0, 1, 0}},
      {"x rotation turns y to z", Matrix44::x_rotation(h), {0, 1, 0}, {0, 0, 1}},
      {"y rotation turns z to x", Matrix44::y_rotation(h), {0, 0, 1}, {1, 0, 0}},
      {"axis rotation about z", Matrix44::rotation_about_axis({0, 0, 1}, h), {1, 0, 0}, {0, 1, 0}},
      {"axis rotation about x", Matrix44::rotation_about_axis({1, 0, 0}, h), {0, 1, 0}, {0, 0, 1}},
      {"non-uniform scale", Matrix44::scale(1, 2, 3), {1, 1, 1}, {1, 2, 3}},
      {"rotate ignores translation", Matrix44::translation(5, 6, 7) * Matrix44::z_rotation(h), {1, 0, 0}, {0, 1, 0}, true},
      {"translate", Matrix44::translation(5, 6, 7), {1, 1, 1}, {6, 7, 8}},
  };
  for (const auto& c : cases) {
    Vector3 got = c.direction ? c.m.rotate_vec3(c.in) : c.m.transform_vec3(c.in);
    SCOPED_TRACE(c.what);
    expectNear(got, c.want);
  }
  // A projective fourth column is ignored by transform.
  Matrix44 m;
  // With these entries the fourth component of (1, 2, 3) would come to 1 * 5 + 9 = 14. A transform
  // that divided by it would shrink the point, so the unchanged result shows there is no
  // perspective divide.
  m(0, 3) = 5;
  m(3, 3) = 9;
  expectNear(m.transform_vec3({1, 2, 3}), {1, 2, 3});
  std::vector<Vector3> pts{{1, 0, 0}, {0, 1, 0}};
  auto out = Matrix44::translation(1, 1, 1).iter_transform_vec3(pts);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], Vector3(1, 2, 1));
}

TEST(MathsMatrix44, BuildersAgree) {
  expectNear(Matrix44::rotation_about_axis({0, 0, 1}, kPi / 2), Matrix44::z_rotation(kPi / 2));
  expectNear(Matrix44::rotation_about_axis({1, 0, 0}, 0.7), Matrix44::x_rotation(0.7));
  expectNear(Matrix44::rotation_about_axis({0, 1, 0}, -1.3), Matrix44::y_rotation(-1.3));
  // The angle sets mix signs and go beyond a quarter turn, so a wrong sign or a swapped sine and
  // cosine in the combined formula does not cancel out. The reference product applies z first,
  // then y, then x.
  for (auto [ax, ay, az] : {std::tuple{0.3, 0.5, 0.7}, {-1.0, 2.0, 0.1}, {3.0, -0.4, -2.2}}) {
    SCOPED_TRACE(std::to_string(ax) + " " + std::to_string(ay) + " " + std::to_string(az));
    expectNear(Matrix44::xyz_rotation(ax, ay, az),
               Matrix44::x_rotation(ax) * Matrix44::y_rotation(ay) * Matrix44::z_rotation(az));
  }
  // make_ forms overwrite and return the matrix itself.
  Matrix44 m = Matrix44::translation(9, 9, 9);
  // The matrix starts out with a translation of 9, so an entry that make_scale failed to overwrite
  // would show up in the comparison with a fresh scale matrix.
  EXPECT_EQ(&m.make_scale(2, 3, 4), &m);
  EXPECT_EQ(m, Matrix44::scale(2, 3, 4));
  m.make_xyz_rotation(0.1, 0.2, 0.3);
  EXPECT_EQ(m, Matrix44::xyz_rotation(0.1, 0.2, 0.3));
  EXPECT_EQ(Matrix44::scale(2), Matrix44::scale(2, 2, 2));

  // The lengths 2, 3 and 4 differ from 1 so that normalising has a visible effect, and the
  // negative z must keep its sign: (0, 0, -4) becomes (0, 0, -1).
  Vector3 r(2, 0, 0), u(0, 3, 0), f(0, 0, -4);
  // The three vectors become rows 0, 1 and 2, and row 3 stays that of the identity. Callers that
  // still need the original lengths must pass copies.
  Matrix44 a = Matrix44::rotationFromAxisVectors(r, u, f);
  EXPECT_EQ(r, Vector3(1, 0, 0)) << "the given vectors are normalised in place";
  EXPECT_EQ(a.get_row(2), (std::array<double, 4>{0, 0, -1, 0}));
  EXPECT_EQ(a.get_row(3), (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_EQ(a.forwardVector(), Vector3(0, 0, -1));

  // A *= B is A * B: B applies first.
  Matrix44 t = Matrix44::translation(1, 0, 0);
  t *= Matrix44::scale(2);
  EXPECT_EQ(t, Matrix44::translation(1, 0, 0) * Matrix44::scale(2));
  // The list is written row by row, which puts the translation at indexes 12 to 14.
  EXPECT_EQ(Matrix44::translation(1, 2, 3).to_opengl(),
            (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
}

TEST(MathsMatrix44, InverseTable) {
  const Matrix44 general = Matrix44::translation(3, -1, 2) * Matrix44::xyz_rotation(0.3, -0.8, 1.1) *
                           Matrix44::scale(2, 0.5, 3);
  // Whether a matrix can be inverted must not hang on a fixed smallest determinant. Scaling by
  // 1e-30 has a determinant near 1e-90 and is still invertible. In the last case 1 + 2^-52 is the
  // next double above 1, so the difference of the two products is tiny but real.
  struct Case {
    const char* what;
    Matrix44 m;
  } invertible[] = {
      {"translation", Matrix44::translation(1, 2, 3)},
      {"rotation", Matrix44::xyz_rotation(0.3, 0.5, 0.7)},
      {"scaled, rotated, moved", general},
      {"tiny but well conditioned", Matrix44::scale(1e-30)},
      {"cancelling terms with a real determinant", Matrix44{{1, 1, 0}, {1, 1 + 0x1p-52, 0}, {0, 0, 1}, {0, 0, 0}}},
  };
  for (const auto& c : invertible) {
    SCOPED_TRACE(c.what);
    Matrix44 inv = c.m.get_inverse();
    // The product is checked from both sides, since an inverse has to undo the matrix whichever of
    // the two acts first.
    expectNear(c.m * inv, Matrix44(), 1e-9);
    expectNear(inv * c.m, Matrix44(), 1e-9);
  }
  expectNear(Matrix44::translation(1, 2, 3).get_inverse(), Matrix44::translation(-1, -2, -3));
  // Unary minus on a matrix means its inverse, not the negation of its entries, unlike the same
  // operator on Vector3.
  EXPECT_EQ(-Matrix44::translation(1, 2, 3), Matrix44::translation(1, 2, 3).get_inverse());
  // inverse_transform takes a moved point back to where it came from, without the caller building
  // the inverse.
  expectNear(Vector3(general.inverse_transform(general.transform_vec3({4, 5, 6}))), {4, 5, 6}, 1e-12);

  // The fourth column is read as (0, 0, 0, 1) whatever it holds.
  Matrix44 proj = Matrix44::translation(1, 2, 3);
  proj(0, 3) = 0.5;
  proj(3, 3) = 4;
  expectNear(proj.get_inverse(), Matrix44::translation(-1, -2, -3));

  // These determinants come out as exactly zero in double arithmetic. 1e-200 cubed is below the
  // smallest double, and 1 + 1e-17 rounds to 1, which makes two rows equal. In the dependent case
  // the middle row is the mean of its neighbours.
  Case singular[] = {
      {"scale by 0", Matrix44::scale(0)},
      {"dependent rows", Matrix44{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0}}},
      {"underflowing determinant", Matrix44::scale(1e-200)},
      {"cancels to zero", Matrix44{{1, 1, 0}, {1, 1 + 1e-17, 0}, {0, 0, 1}, {0, 0, 0}}},
  };
  for (const auto& c : singular) {
    try {
      c.m.get_inverse();
      ADD_FAILURE() << c.what << " was inverted";
    } catch (const Matrix44Error& e) {
      EXPECT_EQ(e.description(), "This Matrix44 can not be inverted") << c.what;
    }
  }

  // Only a rotation and a translation are combined here, with no scale, and for such a matrix the
  // special inverse has to match the general one.
  Matrix44 rt = Matrix44::translation(4, 5, 6) * Matrix44::xyz_rotation(0.2, 1.0, -0.6);
  expectNear(rt.get_inverse_rot_trans(), rt.get_inverse(), 1e-12);
}

TEST(MathsMatrix44, StringForms) {
  EXPECT_EQ(Matrix44().str(), "[ 1 0 0 0 ]\n[ 0 1 0 0 ]\n[ 0 0 1 0 ]\n[ 0 0 0 1 ]");
  Matrix44 m = Matrix44::translation(1.5, -2, 3);
  m(0, 3) = 2.25;
  // Entries are padded to the width of the longest one in the whole matrix, not column by column.
  // Here "2.25" sets a width of 4, so "1" is followed by three padding spaces and the separator.
  // In the identity above the longest entry has one character, so nothing is padded.
  EXPECT_EQ(m.str(),
            "[ 1    0    0    2.25 ]\n"
            "[ 0    1    0    0    ]\n"
            "[ 0    0    1    0    ]\n"
            "[ 1.5  -2   3    1    ]");
  EXPECT_EQ(m.repr(), "Matrix44((1, 0, 0, 2.25), (0, 1, 0, 0), (0, 0, 1, 0), (1.5, -2, 3, 1))");
  // The entries go through the same rounding as other numbers in text, so -1e-9 prints as 0
  // without a sign.
  EXPECT_EQ(Matrix44::scale(-1e-9).repr(), "Matrix44((0, 0, 0, 0), (0, 0, 0, 0), (0, 0, 0, 0), (0, 0, 0, 1))");
}

TEST(MathsQuaternion, DegreesReading) {
  const Vector3 up(0, 1, 0);
  struct Case {
    double built;
    // True reduces the angle modulo 360 before the quaternion is built, false passes it on as it
    // is. Only negative or large angles can tell the two apart.
    bool wrapped;  // through the camera's modulo-360 construction
    double reads;
  } cases[] = {
      {0, true, 0},     {90, true, 90},    {180, true, 180},   {270, true, -90},
      {-90, true, -90}, {360, true, 0},    {185, true, -175},  {540, true, 180},
      {-180, true, 180}, {359, true, -1},
      // Without the modulo, -90 gives a vector part along -y: its own axis, read as +90.
      {-90, false, 90}, {270, false, -90},
  };
  // Angles read back lie above -180 and reach up to 180 inclusive. Built from 185, the result is
  // 185 - 360 = -175, and 540 first becomes 180 and stays so. Wrapped, -90 turns into 270 and
  // reads as -90 again, which is the sign the unwrapped build loses.
  for (const auto& c : cases) {
    glm::dquat q = c.wrapped ? angleQuaternion(up, c.built) : quatFromAxisDegrees(up, c.built);
    EXPECT_NEAR(quatDegrees(q), c.reads, 1e-9) << "built from " << c.built << (c.wrapped ? " (mod 360)" : "");
  }
  // A non-unit quaternion reads the angle of its direction.
  EXPECT_NEAR(quatDegrees(angleQuaternion(up, 60) * 3.0), 60, 1e-9);
}

TEST(MathsQuaternion, MatrixConversions) {
  // Round trips through both directions give the matrix back.
  for (const Matrix44& m : {Matrix44(), Matrix44::xyz_rotation(0.3, 0.5, 0.7), Matrix44::z_rotation(kPi),
                            Matrix44::rotation_about_axis(Vector3(1, 2, 3).normalise(), 2.5),
                            Matrix44::x_rotation(-3.0)}) {
    SCOPED_TRACE(m.str());
    // Matrices are compared and not quaternions, because q and -q describe the same rotation. The
    // half turn about z is among the inputs since its w is practically zero, where a conversion
    // that divides by w would break down.
    expectNear(Matrix44::fromQuaternion(m.getQuaternion()), m, 1e-12);
  }
  // The block is the column-vector matrix of the quaternion, so transforming
  // row vectors applies the inverse rotation.
  glm::dquat z90 = quatFromAxisDegrees({0, 0, 1}, 90);
  // The same quaternion turns x to +y here and to -y once it has become a matrix. getQuaternion
  // has the matching reversal, so z_rotation of a quarter turn gives a quaternion that turns x to
  // -y. Mixing the two routes without allowing for this turns things backwards.
  expectNear(quatRotate(z90, {1, 0, 0}), {0, 1, 0});
  Matrix44 m = Matrix44::fromQuaternion(z90);
  expectNear(m.transform_vec3({1, 0, 0}), {0, -1, 0});
  expectNear(quatRotate(Matrix44::z_rotation(kPi / 2).getQuaternion(), {1, 0, 0}), {0, -1, 0});
  EXPECT_EQ(m.get_row(3), (std::array<double, 4>{0, 0, 0, 1}));

  // The facility refuses blocks that are not proper rotations, within about 1e-5.
  Matrix44 almost = Matrix44::z_rotation(0.4);
  // An error of 1e-7, of the kind that repeated products build up, stays within the tolerance.
  almost(0, 0) += 1e-7;
  EXPECT_NO_THROW(almost.getQuaternion());
  // Scaling by 2 fails because its rows are not of unit length. The mirror (1, 1, -1) has unit
  // rows at right angles but a determinant of -1, so checking lengths alone would let it through.
  for (const Matrix44& bad : {Matrix44::scale(2), Matrix44::scale(1, 1, -1), Matrix44::blank()})
    EXPECT_THROW(bad.getQuaternion(), std::invalid_argument) << bad.str();
  // Translation does not matter to the conversion.
  EXPECT_NO_THROW((Matrix44::translation(1, 2, 3) * Matrix44::y_rotation(1)).getQuaternion());
}

TEST(MathsQuaternion, CameraOrientationConventions) {
  // Angle quaternions combined as roll * (pitch * yaw) and converted with
  // fromQuaternion give the look directions the camera relies on.
  auto look = [](double yaw, double pitch, double roll) {
    // The matrix applies the inverse rotation, so roll acts first on the look vector, then pitch,
    // then yaw, each turned backwards. For yaw 90 and pitch 45, (0, 0, -1) first tips down to (0,
    // -r, -r) and then swings to (r, -r, 0).
    glm::dquat q = angleQuaternion({0, 0, 1}, roll) *
                   (angleQuaternion({1, 0, 0}, pitch) * angleQuaternion({0, 1, 0}, yaw));
    // With no rotation the camera looks along -z. Positive yaw turns that towards +x and positive
    // pitch towards -y.
    return Matrix44::fromQuaternion(q).transform_vec3({0, 0, -1});
  };
  const double r = std::sqrt(0.5);
  // The roll case turns about the line of sight itself, so the look direction must stay as it was.
  struct Case {
    double yaw, pitch, roll;
    Vector3 want;
  } cases[] = {
      {0, 0, 0, {0, 0, -1}},   {90, 0, 0, {1, 0, 0}},    {180, 0, 0, {0, 0, 1}},
      {0, 45, 0, {0, -r, -r}}, {90, 45, 0, {r, -r, 0}},  {0, 0, 90, {0, 0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.yaw) + " " + std::to_string(c.pitch));
    expectNear(look(c.yaw, c.pitch, c.roll), c.want, 1e-12);
  }
}

TEST(MathsQuaternion, SlerpableKeepsOrdinaryPairs) {
  glm::dquat a = quatFromAxisDegrees({0, 1, 0}, 30), b = quatFromAxisDegrees({0, 1, 0}, 120);
  // The pair must come back bit for bit, hence the exact comparisons that follow.
  auto [p, q] = Helper::slerpable(a, b);
  EXPECT_EQ(p, a);
  EXPECT_EQ(q, b);
  // Halfway between 30 and 120 degrees about the same axis is 75. Comparing where a vector ends up
  // avoids depending on the sign of the quaternion.
  expectNear(quatRotate(quatSlerp(a, b, 0.5), {0, 0, -1}), quatRotate(quatFromAxisDegrees({0, 1, 0}, 75), {0, 0, -1}));
}

// The script surface: one case per behaviour, each a short script with asserts.
TEST(MathsScript, Table) {
  // Each script gets its own namespace from runPy, so names such as v and m can be reused and a
  // case cannot lean on an earlier one.
  struct Case {
    const char* what;
    // The text is a raw string, so the \n in the expected matrix text reaches Python as written
    // and becomes a line break there. Script lines must start at the left margin, because Python
    // would reject an unexpected indent.
    const char* code;
  } cases[] = {
      {"vector basics", R"PY(
v = Vector3(1, 2, 3)
assert (v.x, v[1], list(v), len(v)) == (1.0, 2.0, [1.0, 2.0, 3.0], 3)
assert Vector3([4, 5, 6, 7]) == (4, 5, 6) and Vector3() == [0, 0, 0]
assert Vector3.from_iter(iter([1, 2, 3, 4])) == Vector3.from_floats(1, 2, 3)
assert v("zyx") == (3.0, 2.0, 1.0) and v() == (1.0, 2.0, 3.0)
assert str(v) == "Vector3(1, 2, 3)" and repr(Vector3(0.5, -0.0, 2)) == "Vector3(0.5, 0, 2)"
assert v != "abc" and v != (1, 2) and not (v == None)
)PY"},
      {"vector errors", R"PY(
try:
    Vector3(1, 2)
    raise AssertionError("two parameters accepted")
except TypeError as e:
    assert str(e) == "Vector3.__init__ takes 0, 1 or 3 parameters", str(e)
try:
    Vector3()[3]
    raise AssertionError("index 3 accepted")
except IndexError as e:
    assert str(e) == "There are 3 values in this object, index should be 0, 1 or 2!"
try:
    Vector3().normalise()
    raise AssertionError("zero normalised")
except ZeroDivisionError:
    pass
)PY"},
      {"vector operators", R"PY(
v = Vector3(1, 1, 1)
r = (5, 5, 5) - v
assert isinstance(r, Vector3) and r == (4, 4, 4)
assert [1, 2, 3] + v == Vector3(2, 3, 4) and v - [1, 2, 3] == (0, -1, -2)
assert v * 3 == (3, 3, 3) and 2 * v == (2, 2, 2) and v * (1, 2, 3) == (1, 2, 3)
assert Vector3(2, 4, 6) / 2 == (1, 2, 3) and -v == (-1, -1, -1)
w = v
w += (1, 2, 3)
assert w is v and v == (2, 3, 4)
w *= 2
w /= 4
assert v == (1, 1.5, 2)
assert v.set(3, 4, 0) is v and v.length == 5
v.length = 10
assert v == (6, 8, 0)
z = Vector3(); z.length = 3
assert z == (0, 0, 0)
assert Vector3(1, 0, 0).cross([0, 1, 0]) == (0, 0, 1) and v.dot((1, 1, 1)) == 14
class Sphere: position = (0, 0, 0); radius = 5
assert Vector3(3, 4, 0).in_sphere(Sphere()) and not Vector3(3, 4, 1).in_sphere(Sphere())
assert Vector3(1.5, 2, 3).componentHash() == "/".join(str(hash(x)) for x in (1.5, 2.0, 3.0))
assert distance3d((0, 0, 0), Vector3(3, 4, 0)) == 5 and distance3d_squared((0, 0, 0), (3, 4, 0)) == 25
assert centre_point3d([(0, 0, 0), (2, 2, 2)]) == (1, 1, 1)
assert format_number(2.5 + 1e-7) == "2.5" and format_number(-0.0) == "0" and format_number(1.23456, 2) == "1.23"
assert lirp(Vector3(0, 0, 0), Vector3(2, 4, 6), 0.5) == (1, 2, 3) and lirp(0, 10, 0.25) == 2.5
)PY"},
      {"matrix construction and errors", R"PY(
m = Matrix44((1, 2, 3), (4, 5, 6), (7, 8, 9), (10, 11, 12))
assert m.get_column(3) == (0, 0, 0, 1) and m[3, 2] == 12
try:
    Matrix44((1, 2, 3), (4, 5, 6))
    raise AssertionError("two rows accepted")
except TypeError as e:
    assert str(e) == "Matrix44.__init__() takes 0, or 4 arguments (2 given)", str(e)
try:
    Matrix44.from_iter(range(15))
    raise AssertionError("15 values accepted")
except Matrix44Error as e:
    assert e.description == "Iterable must have 16 values" and str(e) == e.description
try:
    Matrix44.scale(0).get_inverse()
    raise AssertionError("scale 0 inverted")
except Matrix44Error as e:
    assert e.description == "This Matrix44 can not be inverted"
for bad, msg in [((0, 4), "Row and Column should be 0, 1, 2 or 3"), (1, "index should be two values containing the row and column")]:
    try:
        Matrix44()[bad]
        raise AssertionError("bad index accepted")
    except (IndexError, TypeError) as e:
        assert str(e) == msg, str(e)
assert list(Matrix44.from_iter(range(16))) == list(range(16))
)PY"},
      {"matrix named rows and products", R"PY(
m = Matrix44()
m.translate = (1, 2, 3)
assert m.translate == (1, 2, 3, 1) and m.to_opengl()[12:15] == [1, 2, 3]
m.right = Vector3(0, 1, 0)
assert m.x_axis == (0, 1, 0, 0) and m.rightVector() == (0, 1, 0)
m.up = (5,)
assert m.y_axis == (5, 1, 0, 0)
t = Matrix44.translation(1, 0, 0) * Matrix44.scale(2)
assert t.transform((1, 0, 0)) == (3, 0, 0) and t.transform_vec3((1, 0, 0)) == Vector3(3, 0, 0)
a = Matrix44.translation(1, 0, 0)
b = a
a *= Matrix44.scale(2)
assert b is a and a == t
r = Matrix44.z_rotation(math.pi / 2)
assert all(abs(x - y) < 1e-12 for x, y in zip(r.transform((1, 0, 0)), (0, 1, 0)))
assert all(abs(x - y) < 1e-12 for x, y in zip(Matrix44.rotation_about_axis((0, 0, 1), math.pi / 2), r))
x = Matrix44.xyz_rotation(0.3, 0.5, 0.7)
y = Matrix44.x_rotation(0.3) * Matrix44.y_rotation(0.5) * Matrix44.z_rotation(0.7)
assert all(abs(p - q) < 1e-12 for p, q in zip(x, y))
s = Matrix44()
assert s.make_translation(1, 2, 3) is s and s == Matrix44.translation(1, 2, 3)
assert (-s) == Matrix44.translation(-1, -2, -3)
it = Matrix44.translation(0, 0, 1).iter_transform([(0, 0, 0), (1, 1, 1)])
assert not isinstance(it, list) and list(it) == [(0, 0, 1), (1, 1, 2)]
assert str(Matrix44()) == "[ 1 0 0 0 ]\n[ 0 1 0 0 ]\n[ 0 0 1 0 ]\n[ 0 0 0 1 ]"
assert repr(Matrix44.translation(1.5, 0, 0)).startswith("Matrix44((1, 0, 0, 0), ")
rv, uv, fv = Vector3(2, 0, 0), Vector3(0, 2, 0), Vector3(0, 0, 2)
Matrix44.rotationFromAxisVectors(rv, uv, fv)
assert rv == (1, 0, 0) and fv == (0, 0, 1)
)PY"},
      {"quaternions", R"PY(
q = Quaternion(axis=(0, 1, 0), degrees=270)
assert abs(q.degrees + 90) < 1e-9
assert Quaternion() == Quaternion(1, 0, 0, 0)
z = Quaternion(axis=[0, 0, 1], degrees=90)
v = z.rotate(Vector3(1, 0, 0))
assert isinstance(v, Vector3) and abs(v.y - 1) < 1e-12
m = Matrix44.fromQuaternion(z)
assert isinstance(m, Matrix44) and abs(m.transform((1, 0, 0))[1] + 1) < 1e-12
n = Matrix44.translation(5, 5, 5)
assert n.fromQuaternion(z) is n and n.translate == (0, 0, 0, 1)
back = m.getQuaternion()
assert all(abs(a - b) < 1e-12 for a, b in zip(Matrix44.fromQuaternion(back), m))
h = Quaternion.slerp(Quaternion(), z, 0.5)
assert abs(h.degrees - 45) < 1e-9
p = z * z.inverse
assert abs(p.w - 1) < 1e-12
try:
    Matrix44.scale(2).getQuaternion()
    raise AssertionError("a scale converted")
except ValueError:
    pass
)PY"},
  };
  // A failing script yields its error text in place of "", and the case name tells which one it
  // was. The first failed assert ends that script, while the remaining cases still run.
  for (const auto& c : cases) EXPECT_EQ(runPy(c.code), "") << c.what;
}

TEST(MathsScript, SlerpableOnTheHelperClass) {
  // Importing the module registers its types. The lookup below asks for the type directly, so
  // without this line it would depend on an earlier test having done the import.
  py::module_::import("vantle");
  // The core binds the helper class and the maths add the method to it: a
  // build that lost the class fails here, one that binds them the other way
  // round fails in the script.
  ASSERT_TRUE(py::detail::get_type_info(typeid(Helper))) << "vantle.Helper is not bound";
  // Looking in __dict__ shows that the method sits on the class itself and is not inherited. The
  // call then has to return both quaternions unchanged, as in the C++ test of the same function.
  EXPECT_EQ(runPy(R"PY(
a = Quaternion(axis=(0, 1, 0), degrees=30)
b = Quaternion(axis=(0, 1, 0), degrees=120)
assert "slerpable" in vantle.Helper.__dict__
p, q = vantle.G().slerpable(a, b)
assert p == a and q == b
)PY"), "");
}
}  // namespace maths_test_file
