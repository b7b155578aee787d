// The overworld's camera: the engine camera plus eight modes that decide how
// it follows an entity (normally the player), node-locked rotations with soft
// turns between node frames, and mirroring about a horizontal plane for
// reflections.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engineassets/render/camera.h"
#include "plugins/overworld25/game/overworld_types.h"

namespace vantle::overworld25 {

constexpr int FREE = 0;
constexpr int FOLLOW_LOCKED_GLOBAL = 1;
constexpr int FOLLOW_LOCKED_HARD = 2;
constexpr int FOLLOW_LOCKED_SOFT = 3;
constexpr int FOLLOW_FIRSTPERSON = 4;
constexpr int FOLLOW_LOOK_ONLY = 5;
constexpr int FOLLOW_DRAG = 6;
constexpr int FOLLOW_UNLOCKED = 7;
inline const std::array<const char*, 8> MODE_NAMES = {
    "FREE", "FOLLOW_LOCKED_GLOBAL", "FOLLOW_LOCKED_HARD", "FOLLOW_LOCKED_SOFT",
    "FOLLOW_FIRSTPERSON", "FOLLOW_LOOK_ONLY", "FOLLOW_DRAG", "FOLLOW_UNLOCKED"};
inline const std::array<const char*, 8> MODE_EXPLANATIONS = {
    "Not attached to anything. Use arrows and WASD to move, YGHJ to move player",
    "Looks at the player from along a world axis. [] to change axis.",
    "Looks at the player from along an axis of their node. [] to change axis.",
    "Looks at the player from along an axis of their node, but matches the nearest axis when transferring "
    "between nodes. [] to change axis.",
    "Hides the player and puts the camera where they were. Moves with player movement.",
    "Stays in one place, but looks at the player.",
    "Stays in once place, looks at the player, but can be dragged by the player if they move too far away.",
    "Follows the player's movement, but doesn't look at the player."};

inline bool isLockedMode(int mode) {
  return mode == FOLLOW_LOCKED_GLOBAL || mode == FOLLOW_LOCKED_HARD || mode == FOLLOW_LOCKED_SOFT;
}

class VANTLE_PY_HIDDEN OverworldCamera : public Camera {
 public:
  OverworldCamera(Overworld& overworld, CameraState& state);

  Overworld* overworld;
  std::array<int, 8> modes{FREE, FOLLOW_LOCKED_GLOBAL, FOLLOW_LOCKED_HARD, FOLLOW_LOCKED_SOFT,
                           FOLLOW_FIRSTPERSON, FOLLOW_LOOK_ONLY, FOLLOW_DRAG, FOLLOW_UNLOCKED};
  int mode = FREE;
  std::optional<double> flipped_around;
  std::optional<std::pair<glm::dquat, glm::dquat>> softfollow_tween_quaternions;
  int softfollow_end_direction = 0;
  glm::dquat override_quaternion{1.0, 0.0, 0.0, 0.0};
  double default_follow_pitch = 45.0;
  double ideal_follow_distance = 0.0;
  std::weak_ptr<Entity> following_entity;
  double follow_distance = 0.0;
  double follow_distance_multiplier = 1.0;
  double follow_pitch = 45.0;
  int follow_from_direction = SOUTH;
  double follow_yaw_adjustment = 0.0;
  std::optional<Vector3> unlocked_pos_diff;

  // From the overworld window height and the field of view: the distance at
  // which the window height fills the screen.
  void setIdealFollowDistance();
  // The camera rotation that looks at a node of that orientation from the
  // follow direction (unset: the current one).
  glm::dquat getQuaternionFromOrientationAndFollowAngle(const Matrix44& orientation,
                                                        std::optional<int> direction = std::nullopt) const;

  // The player's moves tell the camera (soft turns).
  virtual void playerStartedTravel();
  virtual void playerFinishedTravel();
  // Places and turns the camera for its mode.
  virtual void setFollowingPosition();
  void flip(double plane_height, bool back = false);
  void unflip(double plane_height);

  virtual void follow(const std::shared_ptr<Entity>& entity);
  void setFollowDistanceExact(double distance);
  void setFollowDistance(double multiplier = 1.0);
  void resetFollowDistance() { setFollowDistance(1.0); }
  void setFollowDirection(int direction, bool reset_yaw_adjust = true);
  void setFollowYawAdjustment(double degrees);
  void resetFollowYawAdjustment() { setFollowYawAdjustment(0.0); }
  void setFollowPitch(double degrees);
  void resetFollowPitch() { setFollowPitch(default_follow_pitch); }
  // The projection kept for screen positions was built for the old angle.
  void setFOV(double degrees) {
    fov = degrees;
    perspective_cache.reset();
  }
  virtual void setMode(int new_mode);
  // [x, y, z, rotation quaternion] the camera would take in that mode.
  async::AsyncList getFollowPositionAndQuaternion(const async::AsyncValue& follow_mode) override;
  async::AsyncList followPositionAndQuaternion(std::optional<int> follow_mode = std::nullopt);
  // Both leave the follow modes for FREE first, so a tween is not undone by
  // the next frame's follow placement.
  void setPositionAndRotation(const async::AsyncList& values) override;
  void setPositionAndQuaternion(const async::AsyncList& values) override;
  // The next mode in `modes`, wrapping.
  int nextMode() const;

 private:
  // The locked modes' rotation for the entity (soft turn applied).
  glm::dquat lockedQuaternion(int for_mode, const Entity& e);
  Vector3 lockedPosition(const Entity& e, const glm::dquat& q) const;
  void applyModeRotation();
  // Set when the current move started in the soft mode, so that its end
  // direction is only taken for that move.
  bool softfollow_move_started_ = false;
};

}  // namespace vantle::overworld25
