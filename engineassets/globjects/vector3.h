// Vector3: the engine's 3D point and direction type (64-bit floats).
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engineassets/globjects/util.h"

namespace vantle {

class Vector3 {
 public:
  double x = 0.0, y = 0.0, z = 0.0;

  Vector3() = default;
  Vector3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  // The first 3 items of a sequence; fewer is an error.
  explicit Vector3(std::span<const double> seq);
  Vector3(std::initializer_list<double> seq) : Vector3(std::span<const double>(seq.begin(), seq.size())) {}
  explicit Vector3(const std::array<double, 3>& a) : x(a[0]), y(a[1]), z(a[2]) {}

  static Vector3 from_floats(double x, double y, double z) { return {x, y, z}; }
  static Vector3 from_iter(std::span<const double> seq) { return Vector3(seq); }
  Vector3 copy() const { return *this; }

  // Index 0 to 2; anything else throws std::out_of_range.
  double& operator[](long i);
  double operator[](long i) const;

  double length() const;
  double get_length() const { return length(); }
  double get_magnitude() const { return length(); }
  // Scales to the length; a zero vector stays (0, 0, 0).
  Vector3& set_length(double new_length);
  // Scale to length 1 in place; a zero vector throws DivisionByZero.
  Vector3& normalise();
  Vector3& normalize() { return normalise(); }
  Vector3 get_normalised() const { return Vector3(*this).normalise(); }
  Vector3 get_normalized() const { return get_normalised(); }
  Vector3 unit() const { return get_normalised(); }
  Vector3& set(double x_, double y_, double z_) {
    x = x_, y = y_, z = z_;
    return *this;
  }

  double dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  Vector3 cross(const Vector3& o) const {
    return {y * o.z - o.y * z, z * o.x - o.z * x, x * o.y - o.x * y};
  }

  Vector3& operator+=(const Vector3& o) { return set(x + o.x, y + o.y, z + o.z); }
  Vector3& operator-=(const Vector3& o) { return set(x - o.x, y - o.y, z - o.z); }
  Vector3& operator*=(double s) { return set(x * s, y * s, z * s); }
  Vector3& operator*=(const Vector3& o) { return set(x * o.x, y * o.y, z * o.z); }
  Vector3& operator/=(double s);
  Vector3& operator/=(const Vector3& o);
  Vector3 operator-() const { return {-x, -y, -z}; }
  bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }

  // The components named by the letters, in order; no letters: all three.
  std::vector<double> operator()(std::string_view letters = "") const;
  std::array<double, 3> as_tuple() const { return {x, y, z}; }
  // Text key of the components' whole-number hashes, equal for equal components.
  std::string componentHash() const;
  bool in_sphere(const Vector3& position, double radius) const;
  // "Vector3(x, y, z)" with format_number.
  std::string str() const;
};

inline Vector3 operator+(Vector3 a, const Vector3& b) { return a += b; }
inline Vector3 operator-(Vector3 a, const Vector3& b) { return a -= b; }
inline Vector3 operator*(Vector3 a, double s) { return a *= s; }
inline Vector3 operator*(double s, Vector3 a) { return a *= s; }
inline Vector3 operator*(Vector3 a, const Vector3& b) { return a *= b; }
inline Vector3 operator/(Vector3 a, double s) { return a /= s; }
inline Vector3 operator/(Vector3 a, const Vector3& b) { return a /= b; }

double distance3d(const Vector3& p1, const Vector3& p2);
double distance3d_squared(const Vector3& p1, const Vector3& p2);
// The mean of the points; no points throws DivisionByZero.
Vector3 centre_point3d(std::span<const Vector3> points);

// The script language's hash of a float (deterministic for numbers).
long long floatHash(double d);

}  // namespace vantle
