// Quaternion helpers on GLM double quaternions (w, x, y, z; Hamilton products).
#pragma once

#include <glm/gtc/quaternion.hpp>

#include "engineassets/globjects/vector3.h"

namespace vantle {

using Quaternion = glm::dquat;

// Rotation by an angle about an axis (normalised here); the angle is not wrapped.
glm::dquat quatFromAxisRadians(const Vector3& axis, double radians);
glm::dquat quatFromAxisDegrees(const Vector3& axis, double degrees);
// The angle-quaternion convention of the camera: the angle taken modulo 360 first.
glm::dquat angleQuaternion(const Vector3& axis, double degrees);

// Rotation angle about the quaternion's own axis (the direction of its vector
// part), wrapped into (-pi, pi] / (-180, 180]. Built from 270 degrees reads -90.
double quatRadians(const glm::dquat& q);
double quatDegrees(const glm::dquat& q);
// Direction of the vector part; (0, 0, 0) for the identity.
Vector3 quatAxis(const glm::dquat& q);

Vector3 quatRotate(const glm::dquat& q, const Vector3& v);
// Spherical interpolation along the shorter arc.
glm::dquat quatSlerp(const glm::dquat& a, const glm::dquat& b, double t);

}  // namespace vantle
