// Matrix44: 4x4 transform of 64-bit floats in the row-vector convention.
// A point is the row (x, y, z, 1) on the left of the matrix: rows 0 to 2 are
// the images of the x, y and z axes, row 3 the translation. A * B applies B
// first, then A. to_opengl hands the storage order to GL unchanged.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engineassets/globjects/vector3.h"

namespace vantle {

// Matrix operations that cannot be done; the description is also its text.
class Matrix44Error : public std::runtime_error {
 public:
  explicit Matrix44Error(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

class Matrix44 {
 public:
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  Matrix44() = default;
  // Identity with up to 4 values of each row written.
  Matrix44(std::span<const double> r0, std::span<const double> r1, std::span<const double> r2,
           std::span<const double> r3);
  Matrix44(std::initializer_list<std::initializer_list<double>> rows);

  static Matrix44 identity() { return {}; }
  static Matrix44 blank();
  // Exactly 16 values, else Matrix44Error "Iterable must have 16 values".
  static Matrix44 from_iter(std::span<const double> values);
  static Matrix44 clone(const Matrix44& o) { return o; }
  Matrix44 copy() const { return *this; }
  Matrix44& make_copy(const Matrix44& o) { return *this = o; }
  Matrix44& make_identity() { return *this = Matrix44(); }
  Matrix44& make_blank() { return *this = blank(); }

  // Builders: a static form and an overwriting make_ form.
  static Matrix44 scale(double x);
  static Matrix44 scale(double x, double y, double z);
  static Matrix44 translation(double x, double y, double z);
  static Matrix44 x_rotation(double angle);
  static Matrix44 y_rotation(double angle);
  static Matrix44 z_rotation(double angle);
  // The axis must already have length 1.
  static Matrix44 rotation_about_axis(const Vector3& axis, double angle);
  // Rotates about z first, then y, then x.
  static Matrix44 xyz_rotation(double ax, double ay, double az);
  Matrix44& make_scale(double x) { return *this = scale(x); }
  Matrix44& make_scale(double x, double y, double z) { return *this = scale(x, y, z); }
  Matrix44& make_translation(double x, double y, double z) { return *this = translation(x, y, z); }
  Matrix44& make_x_rotation(double a) { return *this = x_rotation(a); }
  Matrix44& make_y_rotation(double a) { return *this = y_rotation(a); }
  Matrix44& make_z_rotation(double a) { return *this = z_rotation(a); }
  Matrix44& make_rotation_about_axis(const Vector3& axis, double a) {
    return *this = rotation_about_axis(axis, a);
  }
  Matrix44& make_xyz_rotation(double ax, double ay, double az) { return *this = xyz_rotation(ax, ay, az); }
  // Normalises the given vectors in place; no check that they are perpendicular.
  static Matrix44 rotationFromAxisVectors(Vector3& right, Vector3& up, Vector3& forward);

  // Element (row, column); bad positions throw std::out_of_range.
  double& operator()(long row, long col);
  double operator()(long row, long col) const;
  double get(long row, long col) const { return (*this)(row, col); }
  void setElement(long row, long col, double v) { (*this)(row, col) = v; }

  std::array<double, 4> get_row(long i) const;
  Vector3 get_row_vec3(long i) const;
  std::array<double, 4> get_column(long i) const;
  std::array<double, 4> get_col(long i) const { return get_column(i); }
  // Writes up to 4 values; missing ones keep their entries.
  Matrix44& set_row(long i, std::span<const double> values);
  Matrix44& set_row(long i, const Vector3& v);
  // Needs exactly 4 values.
  Matrix44& set_column(long i, std::span<const double> values);
  Matrix44& set(std::span<const double> r0, std::span<const double> r1, std::span<const double> r2,
                std::span<const double> r3);
  Vector3 rightVector() const { return get_row_vec3(0); }
  Vector3 upVector() const { return get_row_vec3(1); }
  Vector3 forwardVector() const { return get_row_vec3(2); }

  std::array<std::array<double, 4>, 4> rows() const;
  std::array<std::array<double, 4>, 4> columns() const;
  std::array<double, 16> components() const { return m; }
  std::array<double, 16> transposed_components() const;
  Matrix44& transpose();
  Matrix44 get_transpose() const { return Matrix44(*this).transpose(); }

  std::array<double, 3> transform(const Vector3& v) const;
  Vector3 transform_vec3(const Vector3& v) const { return Vector3(transform(v)); }
  std::array<double, 3> rotate(const Vector3& v) const;
  Vector3 rotate_vec3(const Vector3& v) const { return Vector3(rotate(v)); }
  std::vector<std::array<double, 3>> iter_transform(std::span<const Vector3> points) const;
  std::vector<Vector3> iter_transform_vec3(std::span<const Vector3> points) const;

  // Affine inverse; Matrix44Error when the 3x3 block is (numerically) singular.
  Matrix44 get_inverse() const;
  Matrix44 operator-() const { return get_inverse(); }
  // Inverse of a pure rotation-and-translation matrix; nothing is checked.
  Matrix44 get_inverse_rot_trans() const;
  std::array<double, 3> inverse_transform(const Vector3& v) const { return get_inverse().transform(v); }

  std::vector<double> to_opengl() const { return {m.begin(), m.end()}; }

  // Quaternion of the upper-left block (read as a column-vector rotation);
  // throws std::invalid_argument when the block is not a proper rotation.
  glm::dquat getQuaternion() const;
  static Matrix44 fromQuaternion(const glm::dquat& q);
  Matrix44& setFromQuaternion(const glm::dquat& q) { return *this = fromQuaternion(q); }

  // Padded rows "[ ... ]" joined by line breaks.
  std::string str() const;
  // "Matrix44((..), (..), (..), (..))".
  std::string repr() const;

  bool operator==(const Matrix44& o) const { return m == o.m; }
  Matrix44& operator*=(const Matrix44& o) { return *this = *this * o; }
  friend Matrix44 operator*(const Matrix44& a, const Matrix44& b);
};

}  // namespace vantle
