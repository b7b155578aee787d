/*
 * Keeps a camera's position and orientation and derives from them the world matrix, the inverse
 * rotation for shaders and the look vector. Angle setters only mark the rotation stale;
 * setRotationMatrix then recomposes it, and rebuildMatrix combines it with the position, so those
 * two must run in that order. Orientation can also arrive as one quaternion, which replaces the
 * rotation matrix but leaves the separate yaw, pitch and roll untouched. Tweens drive the same
 * setters and getters through callables that check whether a shared camera is still alive.
 */
#include "engineassets/render/camera.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vantle {

using async::AsyncList;
using async::AsyncValue;

const Vector3 Camera::YAW_AXIS{0.0, 1.0, 0.0};
const Vector3 Camera::PITCH_AXIS{1.0, 0.0, 0.0};
const Vector3 Camera::ROLL_AXIS{0.0, 0.0, 1.0};

namespace {
constexpr double RAD_TO_DEG = 180.0 / std::numbers::pi;
// Angle readings come back through atan2; a difference this small is the
// same angle, so setting it again must not mark the rotation stale.
constexpr double SAME_ANGLE = 1e-9;

// Rejects a wrongly typed list entry with a message naming the part, so callers can check a whole
// list before changing the camera.
glm::dquat quatOf(const AsyncValue& v, const char* what) {
  if (!v.is<glm::dquat>()) throw async::AsyncTypeError(std::string(what) + " must be a quaternion");
  return v.get<glm::dquat>();
}
}  // namespace

// Values after the third are ignored, so the 4-value and 6-value lists can be passed in whole.
std::array<double, 3> positionOf(const AsyncList& values) {
  if (values.size() < 3) throw async::AsyncTypeError("a position needs 3 numbers");
  return {values[0].number(), values[1].number(), values[2].number()};
}

// The state is kept as a plain pointer and must outlive the camera. Both caches start from a
// default Matrix44 so that they hold usable data before the first rebuild.
Camera::Camera(CameraState& s)
    : state(&s),
      engine(s.engine),
      rotation_matrix_cache(Matrix44().to_opengl()),
      yaw(angleQuaternion(YAW_AXIS, 0.0)),
      pitch(angleQuaternion(PITCH_AXIS, 0.0)),
      roll(angleQuaternion(ROLL_AXIS, 0.0)),
      matrix_cache(Matrix44().to_opengl()),
      rotation_speed(std::numbers::pi / 2.0) {}

// Only replaces the quaternion and marks the rotation stale. Callers setting several angles do so
// first and then call setRotationMatrix once.
void Camera::setAngle(glm::dquat& q, const Vector3& axis, double angle_degrees) {
  if (std::abs(angle_degrees - quatDegrees(q)) <= SAME_ANGLE) return;
  q = angleQuaternion(axis, angle_degrees);
  needs_rotation_rebuild = true;
}

// Unlike setAngle, this recomposes the rotation at once. The world matrix still holds the old
// rotation until rebuildMatrix runs.
void Camera::adjustAngle(glm::dquat& q, const Vector3& axis, double amt) {
  q = angleQuaternion(axis, quatDegrees(q) + amt);
  needs_rotation_rebuild = true;
  setRotationMatrix();
}

void Camera::setYaw(double a) { setAngle(yaw, YAW_AXIS, a); }
void Camera::setPitch(double a) { setAngle(pitch, PITCH_AXIS, a); }
void Camera::setRoll(double a) { setAngle(roll, ROLL_AXIS, a); }
void Camera::adjustYaw(double amt) { adjustAngle(yaw, YAW_AXIS, amt); }
void Camera::adjustPitch(double amt) { adjustAngle(pitch, PITCH_AXIS, amt); }
void Camera::adjustRoll(double amt) { adjustAngle(roll, ROLL_AXIS, amt); }

// With a matrix given, it is adopted if it differs from the current one; without one, the rotation
// is composed from yaw, pitch and roll. When nothing differs and no rebuild is pending, the call
// returns early. A given matrix does not change the three angle quaternions, so the next rebuild
// without an argument goes back to them.
void Camera::setRotationMatrix(const std::optional<Matrix44>& given) {
  if (given && given->m != rotation_matrix.m) {
    rotation_matrix = *given;
    needs_rotation_rebuild = true;
  }
  if (!needs_rotation_rebuild) return;
  if (!given) rotation_matrix = Matrix44::fromQuaternion(roll * (pitch * yaw));
  // Shaders need the inverse, because the view turns the world opposite to the camera. The look
  // vector uses the rotation itself, applied to -Z, which is forward for an unrotated camera.
  rotation_matrix_cache = rotation_matrix.get_inverse().to_opengl();
  look_vector = rotation_matrix.transform_vec3(Vector3(0.0, 0.0, -1.0));
  needs_rotation_rebuild = false;
}

// Takes yaw, pitch and roll in degrees. The rotation has to be recomposed before rebuildMatrix,
// which reads it.
void Camera::setDirection(const std::array<double, 3>& d) {
  setYaw(d[0]);
  setPitch(d[1]);
  setRoll(d[2]);
  setRotationMatrix();
  rebuildMatrix();
  state->update_camera = true;
}

// Passing false leaves the world matrix at the old position; the caller then has to call
// rebuildMatrix, as the combined setters below do.
void Camera::setPosition(const std::array<double, 3>& position, bool rebuild_matrix) {
  pos = position;
  if (rebuild_matrix) rebuildMatrix();
  state->update_camera = true;
}

// Moves along the camera's own axes, read from the first three rows of the world matrix. With an
// identity matrix, a change of {0, 0, -1} and an amount of 2 lowers z by 2. Only pos changes, so
// the matrix stays behind until rebuildMatrix is called.
void Camera::applyLocalMovement(const std::array<double, 3>& changed, double move_amt) {
  if (changed[0] == 0 && changed[1] == 0 && changed[2] == 0) return;
  for (long axis = 0; axis < 3; ++axis) {
    std::array<double, 4> row = matrix.get_row(axis);
    for (size_t i = 0; i < 3; ++i) pos[i] += row[i] * move_amt * changed[size_t(axis)];
  }
}

void Camera::rebuildMatrix() {
  matrix = Matrix44::translation(pos[0], pos[1], pos[2]);
  matrix *= rotation_matrix;
}

void Camera::lookAt(const Vector3& position) {
  // Points from the target back to the camera, since the camera looks along its own -Z and this is
  // therefore where its +Z belongs.
  Vector3 d = positionVector() - position;
  // Looking at the point the camera stands on has no direction: keep the view.
  if (d.length() == 0.0) return;
  d.normalise();
  // Through the setters, so that a pitch or roll being cleared marks the rotation stale.
  setRoll(0.0);
  setPitch(0.0);
  // A camera at (5, 0, 5) looking at the origin has d of about (0.707, 0, 0.707), which gives 45
  // degrees. Straight above the target both arguments are 0, the yaw is 0 and the pitch below
  // becomes 90.
  double yaw_angle = std::atan2(d.x, d.z) * RAD_TO_DEG;
  setYaw(yaw_angle);
  // This rotation is temporary: it is needed only to turn d, so that the pitch can be measured
  // from the turned y and z. The final yaw is the negated angle.
  setRotationMatrix();
  Vector3 p = rotation_matrix.transform_vec3(d);
  double pitch_angle = std::atan2(p.y, p.z) * RAD_TO_DEG;
  setPitch(pitch_angle);
  setYaw(-yaw_angle);
  // Only the rotation is refreshed here. The world matrix and the state's camera flag are left to
  // the caller.
  setRotationMatrix();
}

AngleQuats Camera::toQuaternions(const std::array<double, 3>& d) {
  return {angleQuaternion(YAW_AXIS, d[0]), angleQuaternion(PITCH_AXIS, d[1]), angleQuaternion(ROLL_AXIS, d[2])};
}

// Multiplies in the same order as setRotationMatrix, so both describe the same orientation for the
// same angles.
glm::dquat Camera::toQuaternion(const std::array<double, 3>& d) {
  AngleQuats q = toQuaternions(d);
  return q[2] * q[1] * q[0];
}

Matrix44 Camera::rotMat(double y, double p, double r) {
  return Matrix44::fromQuaternion(quatFromAxisDegrees(ROLL_AXIS, r) * quatFromAxisDegrees(PITCH_AXIS, p) *
                                  quatFromAxisDegrees(YAW_AXIS, y));
}

void Camera::setRotation(const AngleQuats& q, bool rebuild_matrix) {
  yaw = q[0];
  pitch = q[1];
  roll = q[2];
  setRotationMatrix();
  if (rebuild_matrix) rebuildMatrix();
  state->updateCamera(true);
}

// No flag is needed here, because setRotationMatrix compares the given matrix with the current one
// and marks the change itself.
void Camera::setQuaternion(const glm::dquat& q, bool rebuild_matrix) {
  setRotationMatrix(Matrix44::fromQuaternion(q));
  if (rebuild_matrix) rebuildMatrix();
  state->updateCamera(true);
}

void Camera::setPositionAndRotation(const AsyncList& v) {
  if (v.size() < 6) throw async::AsyncTypeError("a position and rotation needs 6 values");
  // All three are checked before the position changes, so a wrong type leaves the camera where it
  // was.
  AngleQuats q{quatOf(v[3], "yaw"), quatOf(v[4], "pitch"), quatOf(v[5], "roll")};
  // setRotation assigns the quaternions without marking them stale; without this flag
  // setRotationMatrix would return early and keep the old rotation.
  needs_rotation_rebuild = true;
  // Both steps skip the world matrix so that it is built once, from the new position and the new
  // rotation together.
  setPosition(positionOf(v), false);
  setRotation(q, false);
  rebuildMatrix();
  state->updateCamera(true);
}

void Camera::setPositionAndQuaternion(const AsyncList& v) {
  if (v.size() < 4) throw async::AsyncTypeError("a position and quaternion needs 4 values");
  glm::dquat q = quatOf(v[3], "the rotation");
  // Forces the inverse and the look vector to be derived again even when the incoming rotation
  // equals the current one.
  needs_rotation_rebuild = true;
  setPosition(positionOf(v), false);
  setQuaternion(q, false);
  rebuildMatrix();
}

glm::dquat Camera::getQuaternion() const { return rotation_matrix.getQuaternion(); }

// The quaternions are made afresh from the angle readings instead of being copied from the stored
// ones. The layout is the one setPositionAndRotation accepts.
AsyncList Camera::getPositionAndRotation() const {
  AngleQuats q = toQuaternions({quatDegrees(yaw), quatDegrees(pitch), quatDegrees(roll)});
  return {pos[0], pos[1], pos[2], q[0], q[1], q[2]};
}

// The adjustment is added to the returned position only; the camera does not move. The result can
// be passed to setPositionAndQuaternion.
AsyncList Camera::getPositionAndQuaternion(const std::optional<std::array<double, 3>>& adj) const {
  std::array<double, 3> p = pos;
  if (adj)
    for (size_t i = 0; i < 3; ++i) p[i] += (*adj)[i];
  return {p[0], p[1], p[2], getQuaternion()};
}

// Whether the camera is held by a shared_ptr is decided when the callable is made. If it is, the
// callable holds only a weak reference, locks it for the length of each call and throws once the
// camera is gone. If not, it uses the raw pointer, and the camera must outlive the callable.
template <class F>
AsyncValue Camera::bound(F f, const char* name) {
  std::weak_ptr<Camera> weak = weak_from_this();
  Camera* raw = this;
  bool owned = !weak.expired();
  return async::fn(
      [weak, raw, owned, f](const AsyncList& a, const async::AsyncMap& k) -> AsyncValue {
        std::shared_ptr<Camera> keep = weak.lock();
        if (owned && !keep) throw std::runtime_error("The camera of this tween no longer exists");
        return f(*(keep ? keep.get() : raw), a, k);
      },
      name);
}

// Easing is forced on for camera tweens, whatever the caller's options say.
std::shared_ptr<async::Tween> Camera::makeTween(AsyncValue target, AsyncValue start, AsyncValue end, double time,
                                                async::TweenOptions opts) {
  opts.use_easing = true;
  return state->createTween(std::move(target), std::move(start), std::move(end), time, std::move(opts));
}

namespace {
// The setters receive the whole value list as their first argument. The returned reference points
// into that argument list and is valid only as long as it is.
const AsyncList& listArg(const AsyncList& a) {
  if (a.empty() || !a[0].is<AsyncList>()) throw async::AsyncTypeError("a list of values was expected");
  return a[0].get<AsyncList>();
}
}  // namespace

// The start is read when the tween starts, so a queued tween begins where the camera is then.
std::shared_ptr<async::Tween> Camera::createTweenToPositionAndRotation(const AsyncValue& target, double time,
                                                                       async::TweenOptions opts) {
  auto setter = bound([](Camera& c, const AsyncList& a, const async::AsyncMap&) -> AsyncValue {
    // This call is virtual, so a derived camera's override also handles the steps of a tween.
    c.setPositionAndRotation(listArg(a));
    return {};
  }, "setPositionAndRotation");
  auto getter = bound([](Camera& c, const AsyncList&, const async::AsyncMap&) -> AsyncValue {
    return c.getPositionAndRotation();
  }, "getPositionAndRotation");
  return makeTween(setter, state->lateCall(getter), target, time, std::move(opts));
}

std::shared_ptr<async::Tween> Camera::createTweenToPositionAndQuaternion(const AsyncValue& target, double time,
                                                                         async::TweenOptions opts) {
  auto setter = bound([](Camera& c, const AsyncList& a, const async::AsyncMap&) -> AsyncValue {
    c.setPositionAndQuaternion(listArg(a));
    return {};
  }, "setPositionAndQuaternion");
  auto getter = bound([](Camera& c, const AsyncList&, const async::AsyncMap&) -> AsyncValue {
    return c.getPositionAndQuaternion();
  }, "getPositionAndQuaternion");
  return makeTween(setter, state->lateCall(getter), target, time, std::move(opts));
}

std::shared_ptr<async::Tween> Camera::createTweenToFollowModePositionAndQuaternion(const AsyncValue& follow_mode,
                                                                                   double time,
                                                                                   async::TweenOptions opts) {
  auto follow = bound([](Camera& c, const AsyncList& a, const async::AsyncMap&) -> AsyncValue {
    return c.getFollowPositionAndQuaternion(a.empty() ? AsyncValue() : a[0]);
  }, "getFollowPositionAndQuaternion");
  // The target is a late call as well, so the pose for the follow mode is not computed here. The
  // rest is the ordinary position and quaternion tween.
  return createTweenToPositionAndQuaternion(state->lateCall(follow, {follow_mode}), time, std::move(opts));
}

std::shared_ptr<async::Tween> Camera::startTweenToPositionAndRotation(const AsyncValue& target, double time,
                                                                      async::TweenOptions opts) {
  auto t = createTweenToPositionAndRotation(target, time, std::move(opts));
  t->start();
  return t;
}

std::shared_ptr<async::Tween> Camera::startTweenToPositionAndQuaternion(const AsyncValue& target, double time,
                                                                        async::TweenOptions opts) {
  auto t = createTweenToPositionAndQuaternion(target, time, std::move(opts));
  t->start();
  return t;
}

std::shared_ptr<async::Tween> Camera::startTweenToFollowModePositionAndQuaternion(const AsyncValue& follow_mode,
                                                                                  double time,
                                                                                  async::TweenOptions opts) {
  auto t = createTweenToFollowModePositionAndQuaternion(follow_mode, time, std::move(opts));
  t->start();
  return t;
}

AsyncList Camera::getFollowPositionAndQuaternion(const AsyncValue&) {
  throw std::logic_error("This camera has no follow modes (getFollowPositionAndQuaternion)");
}

}  // namespace vantle
