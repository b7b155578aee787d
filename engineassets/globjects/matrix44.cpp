/*
 * Builds, edits, combines, inverts and prints 4x4 transforms kept as 16 doubles, row after row, so
 * element (r, c) is m[r * 4 + c]. The builders begin with the default identity and overwrite the
 * entries that differ. Row setters and the row constructors share writeRow, while element and row
 * access check their positions with inRange before touching m. Points pass through transform,
 * directions through rotate, and both ignore the fourth column. The quaternion conversions use
 * only the upper-left 3x3 block.
 */
#include "engineassets/globjects/matrix44.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace vantle {

namespace {
const char* kElementMsg = "Row and Column should be 0, 1, 2 or 3";

bool inRange(long i) { return i >= 0 && i <= 3; }

// The row number is not checked here, so callers must pass 0 to 3. The size test comes before the
// first write, which leaves m unchanged on a throw.
void writeRow(std::array<double, 16>& m, long row, std::span<const double> values) {
  if (values.size() > 4) throw std::invalid_argument("A row holds at most 4 values");
  for (size_t c = 0; c < values.size(); ++c) m[size_t(row) * 4 + c] = values[c];
}
}  // namespace

Matrix44::Matrix44(std::span<const double> r0, std::span<const double> r1, std::span<const double> r2,
                   std::span<const double> r3) {
  writeRow(m, 0, r0);
  writeRow(m, 1, r1);
  writeRow(m, 2, r2);
  writeRow(m, 3, r3);
}

// Rows may be short or empty: {{2}, {}, {}, {5, 6, 7}} is the identity with m[0] = 2 and a
// translation of (5, 6, 7).
Matrix44::Matrix44(std::initializer_list<std::initializer_list<double>> rows) {
  if (rows.size() != 4)
    throw std::invalid_argument("Matrix44.__init__() takes 0, or 4 arguments (" +
                                std::to_string(rows.size()) + " given)");
  long r = 0;
  for (const auto& row : rows) writeRow(m, r++, std::span<const double>(row.begin(), row.size()));
}

Matrix44 Matrix44::blank() {
  Matrix44 r;
  // A default matrix is the identity, so its ones must be cleared too, including m[15].
  r.m.fill(0.0);
  return r;
}

Matrix44 Matrix44::from_iter(std::span<const double> values) {
  // The copy below writes into a fixed array of 16, so a longer input would run past its end.
  if (values.size() != 16) throw Matrix44Error("Iterable must have 16 values");
  Matrix44 r;
  std::copy(values.begin(), values.end(), r.m.begin());
  return r;
}

Matrix44 Matrix44::scale(double x) { return scale(x, x, x); }

Matrix44 Matrix44::scale(double x, double y, double z) {
  Matrix44 r;
  r.m[0] = x, r.m[5] = y, r.m[10] = z;
  return r;
}

Matrix44 Matrix44::translation(double x, double y, double z) {
  Matrix44 r;
  r.m[12] = x, r.m[13] = y, r.m[14] = z;
  return r;
}

// Angles are in radians. A positive angle turns y towards z: at 90 degrees row 1 becomes (0, 0,
// 1).
Matrix44 Matrix44::x_rotation(double a) {
  double c = std::cos(a), s = std::sin(a);
  Matrix44 r;
  r.m = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  return r;
}

Matrix44 Matrix44::y_rotation(double a) {
  double c = std::cos(a), s = std::sin(a);
  Matrix44 r;
  r.m = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
  return r;
}

Matrix44 Matrix44::z_rotation(double a) {
  double c = std::cos(a), s = std::sin(a);
  Matrix44 r;
  r.m = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return r;
}

// Axis-angle formula with t = 1 - cos. For the axis (0, 0, 1) it reduces to z_rotation: row 0 is
// (c, s, 0) and the last diagonal entry is t + c = 1. A longer axis would break that sum and
// distort the result.
Matrix44 Matrix44::rotation_about_axis(const Vector3& axis, double a) {
  double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
  double x = axis.x, y = axis.y, z = axis.z;
  Matrix44 r;
  r.m = {x * x * t + c,     y * x * t + z * s, x * z * t - y * s, 0,
         x * y * t - z * s, y * y * t + c,     y * z * t + x * s, 0,
         x * z * t + y * s, y * z * t - x * s, z * z * t + c,     0,
         0,                 0,                 0,                 1};
  return r;
}

Matrix44 Matrix44::xyz_rotation(double ax, double ay, double az) {
  double cx = std::cos(ax), sx = std::sin(ax);
  double cy = std::cos(ay), sy = std::sin(ay);
  double cz = std::cos(az), sz = std::sin(az);
  // x_rotation(ax) * y_rotation(ay) * z_rotation(az) written out: stored Z·Y·X.
  Matrix44 r;
  r.m = {cz * cy,  sz * cx + cz * sy * sx, sz * sx - cz * sy * cx, 0,
         -sz * cy, cz * cx - sz * sy * sx, cz * sx + sz * sy * cx, 0,
         sy,       -cy * sx,               cy * cx,                0,
         0,        0,                      0,                      1};
  return r;
}

Matrix44 Matrix44::rotationFromAxisVectors(Vector3& right, Vector3& up, Vector3& forward) {
  // A zero vector throws DivisionByZero here; vectors before it in the order right, up, forward
  // have by then already been changed in the caller.
  right.normalise();
  up.normalise();
  forward.normalise();
  Matrix44 r;
  r.m = {right.x, right.y, right.z, 0, up.x, up.y, up.z, 0, forward.x, forward.y, forward.z, 0, 0, 0, 0, 1};
  return r;
}

double& Matrix44::operator()(long row, long col) {
  if (!inRange(row) || !inRange(col)) throw std::out_of_range(kElementMsg);
  return m[size_t(row * 4 + col)];
}

// The cast only lets both forms share one range check; the element is read and returned by value,
// never written.
double Matrix44::operator()(long row, long col) const { return const_cast<Matrix44&>(*this)(row, col); }

std::array<double, 4> Matrix44::get_row(long i) const {
  if (!inRange(i)) throw std::out_of_range("Row must be 0, 1, 2 or 3");
  size_t o = size_t(i) * 4;
  return {m[o], m[o + 1], m[o + 2], m[o + 3]};
}

Vector3 Matrix44::get_row_vec3(long i) const {
  if (!inRange(i)) throw std::out_of_range("Row should be 0, 1, 2 or 3");
  size_t o = size_t(i) * 4;
  return {m[o], m[o + 1], m[o + 2]};
}

std::array<double, 4> Matrix44::get_column(long i) const {
  if (!inRange(i)) throw std::out_of_range("Column should be 0, 1, 2 or 3");
  size_t c = size_t(i);
  // Entries of one column lie 4 apart, since storage runs along the rows.
  return {m[c], m[c + 4], m[c + 8], m[c + 12]};
}

Matrix44& Matrix44::set_row(long i, std::span<const double> values) {
  if (!inRange(i)) throw std::out_of_range("Row should be 0, 1, 2 or 3");
  writeRow(m, i, values);
  return *this;
}

// Only three values are passed on, so the fourth entry of the row stays: setting row 3 replaces
// the translation but keeps m[15].
Matrix44& Matrix44::set_row(long i, const Vector3& v) {
  auto a = v.as_tuple();
  return set_row(i, std::span<const double>(a));
}

Matrix44& Matrix44::set_column(long i, std::span<const double> values) {
  if (!inRange(i)) throw std::out_of_range("Column should be 0, 1, 2 or 3");
  // Unlike set_row, a partial column is refused, and before any entry is written.
  if (values.size() != 4) throw std::invalid_argument("A column needs 4 values");
  for (size_t r = 0; r < 4; ++r) m[r * 4 + size_t(i)] = values[r];
  return *this;
}

Matrix44& Matrix44::set(std::span<const double> r0, std::span<const double> r1, std::span<const double> r2,
                        std::span<const double> r3) {
  // All four sizes are tested first, so a bad row leaves the matrix as it was.
  for (auto* r : {&r0, &r1, &r2, &r3})
    if (r->size() != 4) throw std::invalid_argument("Each row needs 4 values");
  // Building aside lets the spans point into this matrix's own m: they are fully read before the
  // assignment overwrites it.
  Matrix44 tmp(r0, r1, r2, r3);
  return *this = tmp;
}

std::array<std::array<double, 4>, 4> Matrix44::rows() const {
  return {get_row(0), get_row(1), get_row(2), get_row(3)};
}

std::array<std::array<double, 4>, 4> Matrix44::columns() const {
  return {get_column(0), get_column(1), get_column(2), get_column(3)};
}

std::array<double, 16> Matrix44::transposed_components() const { return get_transpose().m; }

Matrix44& Matrix44::transpose() {
  // Only pairs above the diagonal are visited; going over every pair would swap each one twice and
  // restore the original.
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = r + 1; c < 4; ++c) std::swap(m[r * 4 + c], m[c * 4 + r]);
  return *this;
}

// Treats the point as having a fourth value of 1, which is why m[12] to m[14] are added whole. The
// fourth result is not computed, so there is no perspective divide.
std::array<double, 3> Matrix44::transform(const Vector3& v) const {
  double x = v.x, y = v.y, z = v.z;
  return {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
          x * m[2] + y * m[6] + z * m[10] + m[14]};
}

// Same as transform without the translation, as suits directions. Any scale in the block still
// applies, so lengths can change.
std::array<double, 3> Matrix44::rotate(const Vector3& v) const {
  double x = v.x, y = v.y, z = v.z;
  return {x * m[0] + y * m[4] + z * m[8], x * m[1] + y * m[5] + z * m[9], x * m[2] + y * m[6] + z * m[10]};
}

std::vector<std::array<double, 3>> Matrix44::iter_transform(std::span<const Vector3> points) const {
  std::vector<std::array<double, 3>> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(transform(p));
  return out;
}

std::vector<Vector3> Matrix44::iter_transform_vec3(std::span<const Vector3> points) const {
  std::vector<Vector3> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(transform_vec3(p));
  return out;
}

Matrix44 Matrix44::get_inverse() const {
  // The six products of the 3x3 determinant, kept apart so that positive and negative ones can be
  // summed separately. pos - neg is then their total size, the yardstick for cancellation. A
  // uniform scale of 1e-6 has a determinant of only 1e-18, but its ratio is 1, so it still
  // inverts.
  const auto& i = m;
  const double terms[6] = {i[0] * i[5] * i[10],  i[1] * i[6] * i[8],  i[2] * i[4] * i[9],
                           -i[2] * i[5] * i[8], -i[1] * i[4] * i[10], -i[0] * i[6] * i[9]};
  double pos = 0.0, neg = 0.0;
  for (double t : terms) (t > 0.0 ? pos : neg) += t;
  double det = pos + neg;
  // Relative test: a determinant that is only rounding noise counts as zero.
  if (det == 0.0 || std::fabs(det) / (pos - neg) < 2e-17)
    throw Matrix44Error("This Matrix44 can not be inverted");
  double d = 1.0 / det;
  double a = i[0], b = i[1], c = i[2], e = i[4], f = i[5], g = i[6], h = i[8], k = i[9], l = i[10];
  Matrix44 r;
  // The inverse block is the matrix of cofactors, transposed and divided by the determinant. The
  // fourth column is written as 0, 0, 0, 1 whatever the source holds there.
  r.m = {(f * l - g * k) * d, (c * k - b * l) * d, (b * g - c * f) * d, 0,
         (g * h - e * l) * d, (a * l - c * h) * d, (c * e - a * g) * d, 0,
         (e * k - f * h) * d, (b * h - a * k) * d, (a * f - b * e) * d, 0,
         0, 0, 0, 1};
  auto& o = r.m;
  // The new translation is the old one sent through the inverted block and negated, so the block
  // must be filled first. With scale 2 and an x translation of 6, o[0] is 0.5 and o[12] is -3.
  o[12] = -(i[12] * o[0] + i[13] * o[4] + i[14] * o[8]);
  o[13] = -(i[12] * o[1] + i[13] * o[5] + i[14] * o[9]);
  o[14] = -(i[12] * o[2] + i[13] * o[6] + i[14] * o[10]);
  return r;
}

Matrix44 Matrix44::get_inverse_rot_trans() const {
  Matrix44 r(*this);
  auto& o = r.m;
  // For a pure rotation the transpose is the inverse. Reading from m while writing to the copy
  // keeps entries from being overwritten before use.
  for (size_t a = 0; a < 3; ++a)
    for (size_t b = 0; b < 3; ++b) o[a * 4 + b] = m[b * 4 + a];
  o[12] = -(m[12] * o[0] + m[13] * o[4] + m[14] * o[8]);
  o[13] = -(m[12] * o[1] + m[13] * o[5] + m[14] * o[9]);
  o[14] = -(m[12] * o[2] + m[13] * o[6] + m[14] * o[10]);
  return r;
}

glm::dquat Matrix44::getQuaternion() const {
  // The block read row by row is R with v' = R·v; glm matrices are column-major.
  glm::dmat3 R;
  // Because transform puts the vector on the left, this reading gives the opposite turn: a
  // z_rotation(a) matrix yields the quaternion for -a about z.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[c][r] = m[size_t(r * 4 + c)];
  constexpr double kTol = 1e-5;
  // Each entry of p is the dot product of two rows, so orthonormal rows give the identity within
  // kTol.
  glm::dmat3 p = R * glm::transpose(R);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(p[c][r] - (r == c ? 1.0 : 0.0)) > kTol)
        throw std::invalid_argument("Matrix is not a rotation: its rows are not orthonormal");
  // A mirror such as scale(-1, 1, 1) passes the row test but has determinant -1, and no quaternion
  // can express it.
  if (std::fabs(glm::determinant(R) - 1.0) > kTol)
    throw std::invalid_argument("Matrix is not a rotation: its determinant is not 1");
  return glm::normalize(glm::quat_cast(R));
}

// Uses the same index order as getQuaternion, so a round trip returns the same rotation, though
// possibly with all four signs flipped. Normalising first keeps a scaled quaternion from adding
// scale to the block.
Matrix44 Matrix44::fromQuaternion(const glm::dquat& q) {
  glm::dmat3 R = glm::mat3_cast(glm::normalize(q));
  Matrix44 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[size_t(r * 4 + c)] = R[c][r];
    out.m[size_t(r * 4 + 3)] = 0.0;
  }
  out.m[12] = out.m[13] = out.m[14] = 0.0;
  out.m[15] = 1.0;
  return out;
}

// Example: translation(1, 0, 0) * scale(2) sends x = 3 to 6, then to 7. The result is built in its
// own matrix, so operator*= can pass its target as an operand.
Matrix44 operator*(const Matrix44& A, const Matrix44& B) {
  // Row vectors: v·(A*B) must equal (v·B)·A, so the stored product is B·A.
  Matrix44 r;
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j)
      r.m[i * 4 + j] = B.m[i * 4] * A.m[j] + B.m[i * 4 + 1] * A.m[4 + j] + B.m[i * 4 + 2] * A.m[8 + j] +
                       B.m[i * 4 + 3] * A.m[12 + j];
  return r;
}

// Cells are padded on the right to the widest number so columns line up. Padding at the end of
// each row is then cut, and rows are filled again only to the longest one, which aligns the
// closing brackets without excess space.
std::string Matrix44::str() const {
  std::array<std::string, 16> vals;
  size_t width = 0;
  for (size_t k = 0; k < 16; ++k) {
    vals[k] = format_number(m[k]);
    width = std::max(width, vals[k].size());
  }
  for (auto& v : vals) v.resize(width, ' ');
  std::array<std::string, 4> rows;
  size_t rowWidth = 0;
  for (size_t r = 0; r < 4; ++r) {
    std::string row = vals[r * 4] + " " + vals[r * 4 + 1] + " " + vals[r * 4 + 2] + " " + vals[r * 4 + 3];
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows[r] = row;
    rowWidth = std::max(rowWidth, row.size());
  }
  std::string out;
  for (size_t r = 0; r < 4; ++r) {
    rows[r].resize(rowWidth, ' ');
    if (r) out += "\n";
    out += "[ " + rows[r] + " ]";
  }
  return out;
}

// Values pass through format_number with its default 6 decimals, so the text is rounded and may
// not rebuild the exact matrix.
std::string Matrix44::repr() const {
  std::string out = "Matrix44(";
  for (size_t r = 0; r < 4; ++r) {
    if (r) out += ", ";
    out += "(";
    for (size_t c = 0; c < 4; ++c) {
      if (c) out += ", ";
      out += format_number(m[r * 4 + c]);
    }
    out += ")";
  }
  return out + ")";
}

}  // namespace vantle
