// The engine's 3D viewpoint: a position and yaw, pitch and roll angle
// quaternions, from which the world matrix, the view rotation handed to
// shaders and the look direction are derived.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "engineassets/async/async.h"
#include "engineassets/globjects/matrix44.h"
#include "engineassets/globjects/quaternion.h"
#include "engineassets/globjects/vector3.h"
#include "engineassets/data/velapp.h"

namespace vantle {

// What a camera needs from the state that owns it: the engine, the
// camera-dirty flag and its refresh, and the async lists for tweens.
class CameraState : public AsyncState {
 public:
  EngineBase* engine = nullptr;
  bool update_camera = false;
  // Refreshes the state's view of the camera; the default only raises the flag.
  virtual void updateCamera(bool force = false) {
    (void)force;
    update_camera = true;
  }
};

// Yaw, pitch and roll as quaternions (the order every triple uses here).
using AngleQuats = std::array<glm::dquat, 3>;

class Camera : public std::enable_shared_from_this<Camera> {
 public:
  explicit Camera(CameraState& state);
  virtual ~Camera() = default;
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  CameraState* state;
  EngineBase* engine;
  std::array<double, 3> pos{0.0, 0.0, 0.0};
  Matrix44 rotation_matrix;
  std::vector<double> rotation_matrix_cache;
  glm::dquat yaw, pitch, roll;
  Vector3 look_vector{0.0, 0.0, -1.0};
  Matrix44 matrix;
  std::vector<double> matrix_cache;
  std::optional<std::vector<double>> perspective_cache;
  bool needs_rotation_rebuild = false;
  double rotation_speed;
  Vector3 movement_direction{0.0, 0.0, 0.0};
  double movement_speed = 16.0;
  double default_fov = 60.0;
  double fov = 60.0;

  static const Vector3 YAW_AXIS, PITCH_AXIS, ROLL_AXIS;

  void setYaw(double angle_degrees);
  void setPitch(double angle_degrees);
  void setRoll(double angle_degrees);
  void adjustYaw(double amt);
  void adjustPitch(double amt);
  void adjustRoll(double amt);
  void setRotationMatrix(const std::optional<Matrix44>& given = std::nullopt);
  void setDirection(const std::array<double, 3>& direction);
  void setPosition(const std::array<double, 3>& position, bool rebuild_matrix = true);
  Vector3 positionVector() const { return Vector3(pos); }
  void applyLocalMovement(const std::array<double, 3>& positionchanged, double move_amt);
  void rebuildMatrix();
  void lookAt(const Vector3& position);

  static AngleQuats toQuaternions(const std::array<double, 3>& directions);
  static glm::dquat toQuaternion(const std::array<double, 3>& directions);
  static Matrix44 rotMat(double y = 0.0, double p = 0.0, double r = 0.0);

  void setRotation(const AngleQuats& quaternions, bool rebuild_matrix = true);
  void setQuaternion(const glm::dquat& quaternion, bool rebuild_matrix = true);
  // 3 position numbers then the 3 angle quaternions.
  virtual void setPositionAndRotation(const async::AsyncList& values);
  // 3 position numbers then 1 quaternion.
  virtual void setPositionAndQuaternion(const async::AsyncList& values);

  std::array<double, 3> getPosition() const { return pos; }
  AngleQuats getRotation() const { return {yaw, pitch, roll}; }
  glm::dquat getQuaternion() const;
  async::AsyncList getPositionAndRotation() const;
  async::AsyncList getPositionAndQuaternion(
      const std::optional<std::array<double, 3>>& with_pos_adjustments = std::nullopt) const;

  std::shared_ptr<async::Tween> createTweenToPositionAndRotation(const async::AsyncValue& position_and_rotation,
                                                                  double time, async::TweenOptions opts = {});
  std::shared_ptr<async::Tween> createTweenToPositionAndQuaternion(
      const async::AsyncValue& position_and_quaternion, double time, async::TweenOptions opts = {});
  std::shared_ptr<async::Tween> createTweenToFollowModePositionAndQuaternion(const async::AsyncValue& follow_mode,
                                                                              double time,
                                                                              async::TweenOptions opts = {});
  std::shared_ptr<async::Tween> startTweenToPositionAndRotation(const async::AsyncValue& position_and_rotation,
                                                                 double time, async::TweenOptions opts = {});
  std::shared_ptr<async::Tween> startTweenToPositionAndQuaternion(const async::AsyncValue& position_and_quaternion,
                                                                   double time, async::TweenOptions opts = {});
  std::shared_ptr<async::Tween> startTweenToFollowModePositionAndQuaternion(const async::AsyncValue& follow_mode,
                                                                             double time,
                                                                             async::TweenOptions opts = {});

  // Provided by cameras with follow modes; this base has none.
  virtual async::AsyncList getFollowPositionAndQuaternion(const async::AsyncValue& follow_mode);

 private:
  void setAngle(glm::dquat& q, const Vector3& axis, double angle_degrees);
  void adjustAngle(glm::dquat& q, const Vector3& axis, double amt);
  std::shared_ptr<async::Tween> makeTween(async::AsyncValue target, async::AsyncValue start, async::AsyncValue end,
                                          double time, async::TweenOptions opts);
  // A callable that forwards to this camera while it lives.
  template <class F>
  async::AsyncValue bound(F f, const char* name);
};

// A position-and-rotation list read back: 3 numbers then quaternions.
std::array<double, 3> positionOf(const async::AsyncList& values);

}  // namespace vantle
