/*
 * Implements checked access, scaling, division, text, hashing and distances for 3D vectors.
 * Normalising and division work out new components from the old ones and store them through set.
 * Their zero tests come first, so a throw leaves the vector unchanged.
 */
#include "engineassets/globjects/vector3.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vantle {

namespace {
const char* kIndexMsg = "There are 3 values in this object, index should be 0, 1 or 2!";
}

Vector3::Vector3(std::span<const double> seq) {
  if (seq.size() < 3) throw std::out_of_range("A Vector3 needs 3 values, got " + std::to_string(seq.size()));
  x = seq[0], y = seq[1], z = seq[2];
}

double& Vector3::operator[](long i) {
  switch (i) {
    case 0: return x;
    case 1: return y;
    case 2: return z;
  }
  throw std::out_of_range(kIndexMsg);
}

double Vector3::operator[](long i) const { return const_cast<Vector3&>(*this)[i]; }

double Vector3::length() const { return std::sqrt(x * x + y * y + z * z); }

Vector3& Vector3::set_length(double new_length) {
  double l = length();
  if (l == 0.0) return set(0, 0, 0);
  // A negative length also reverses the direction.
  return *this *= new_length / l;
}

Vector3& Vector3::normalise() {
  double l = length();
  if (l == 0.0) throw DivisionByZero("A zero Vector3 cannot be normalised");
  return set(x / l, y / l, z / l);
}

Vector3& Vector3::operator/=(double s) {
  if (s == 0.0) throw DivisionByZero("Vector3 division by zero");
  return set(x / s, y / s, z / s);
}

Vector3& Vector3::operator/=(const Vector3& o) {
  if (o.x == 0.0 || o.y == 0.0 || o.z == 0.0) throw DivisionByZero("Vector3 division by zero");
  return set(x / o.x, y / o.y, z / o.z);
}

std::vector<double> Vector3::operator()(std::string_view letters) const {
  if (letters.empty()) return {x, y, z};
  std::vector<double> out;
  for (char c : letters) {
    switch (c) {
      case 'x': out.push_back(x); break;
      case 'y': out.push_back(y); break;
      case 'z': out.push_back(z); break;
      default:
        throw std::invalid_argument(std::string("Vector3 has no component '") + c + "'");
    }
  }
  return out;
}

// Treats the double as an exact fraction and reduces it modulo 2**61 - 1, taking 28 bits of the
// mantissa at a time. Infinities and NaN have no such value and get fixed results.
long long floatHash(double d) {
  // Same reduction modulo 2**61 - 1 as the script language, so keys agree with scripts.
  constexpr int kBits = 61;
  constexpr uint64_t kModulus = (uint64_t(1) << kBits) - 1;
  if (std::isinf(d)) return d > 0 ? 314159 : -314159;
  if (std::isnan(d)) return 0;
  int e;
  double m = std::frexp(d, &e);
  int sign = 1;
  if (m < 0) {
    sign = -1;
    m = -m;
  }
  uint64_t h = 0;
  while (m != 0.0) {
    // Since 2**61 counts as 1 under this modulus, turning the 61 bits left by 28 multiplies h by
    // 2**28.
    h = ((h << 28) & kModulus) | h >> (kBits - 28);
    m *= 268435456.0;  // 2**28
    e -= 28;
    uint64_t y = uint64_t(m);
    m -= double(y);
    h += y;
    // One subtraction is enough, because h was at most the modulus and y is below 2**28.
    if (h >= kModulus) h -= kModulus;
  }
  // Brings the exponent into 0 to 60, negative ones included. For 1.0 the loop leaves h = 2**27
  // and e = -27, which becomes 34; turning by 34 gives 2**61, that is 1.
  e = e >= 0 ? e % kBits : kBits - 1 - ((-1 - e) % kBits);
  h = ((h << e) & kModulus) | h >> (kBits - e);
  long long r = (long long)h * sign;
  // -1 is never returned, so -1.0 and -2.0 share the hash -2.
  return r == -1 ? -2 : r;
}

// (1, -1, 0) gives "1/-2/0". Equal keys do not prove equal vectors, since different numbers can
// share a hash.
std::string Vector3::componentHash() const {
  return std::to_string(floatHash(x)) + "/" + std::to_string(floatHash(y)) + "/" +
         std::to_string(floatHash(z));
}

// Points exactly on the surface count as inside.
bool Vector3::in_sphere(const Vector3& position, double radius) const {
  return distance3d(*this, position) <= radius;
}

std::string Vector3::str() const {
  return "Vector3(" + format_number(x) + ", " + format_number(y) + ", " + format_number(z) + ")";
}

double distance3d_squared(const Vector3& a, const Vector3& b) {
  double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

double distance3d(const Vector3& a, const Vector3& b) { return std::sqrt(distance3d_squared(a, b)); }

Vector3 centre_point3d(std::span<const Vector3> points) {
  if (points.empty()) throw DivisionByZero("centre_point3d of no points");
  Vector3 sum;
  for (const auto& p : points) sum += p;
  return sum / double(points.size());
}

}  // namespace vantle
