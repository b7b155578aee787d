/*
 * Builds and reads rotation quaternions, storing the cosine of half the angle in w and the axis
 * times its sine in x, y, z. Axes are normalised on the way in, so a zero axis throws
 * DivisionByZero. Reading the angle and rotating a vector normalise the quaternion first, so its
 * scale does not matter.
 */
#include "engineassets/globjects/quaternion.h"

#include <cmath>
#include <numbers>

namespace vantle {

namespace {
double wrapPi(double a) {
  constexpr double pi = std::numbers::pi;
  double r = floorMod(a + pi, 2 * pi) - pi;
  // floorMod yields a range that starts at -pi, so a half turn would read -pi; it is moved to pi.
  return r == -pi ? pi : r;
}
}  // namespace

glm::dquat quatFromAxisRadians(const Vector3& axis, double radians) {
  Vector3 n = axis.get_normalised();
  double s = std::sin(radians / 2.0);
  return glm::dquat(std::cos(radians / 2.0), n.x * s, n.y * s, n.z * s);
}

glm::dquat quatFromAxisDegrees(const Vector3& axis, double degrees) {
  return quatFromAxisRadians(axis, degrees * std::numbers::pi / 180.0);
}

glm::dquat angleQuaternion(const Vector3& axis, double degrees) {
  return quatFromAxisDegrees(axis, floorMod(degrees, 360.0));
}

double quatRadians(const glm::dquat& q) {
  glm::dquat n = glm::normalize(q);
  double vlen = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // atan2 stays accurate for tiny angles, where an arccosine of w would lose digits.
  return wrapPi(2.0 * std::atan2(vlen, n.w));
}

double quatDegrees(const glm::dquat& q) { return quatRadians(q) * 180.0 / std::numbers::pi; }

Vector3 quatAxis(const glm::dquat& q) {
  Vector3 v(q.x, q.y, q.z);
  if (v.length() == 0.0) return {};
  return v.normalise();
}

Vector3 quatRotate(const glm::dquat& q, const Vector3& v) {
  glm::dvec3 r = glm::normalize(q) * glm::dvec3(v.x, v.y, v.z);
  return {r.x, r.y, r.z};
}

glm::dquat quatSlerp(const glm::dquat& a, const glm::dquat& b, double t) { return glm::slerp(a, b, t); }

}  // namespace vantle
