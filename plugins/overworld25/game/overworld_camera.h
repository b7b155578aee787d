// The overworld's camera: the engine camera plus the follow modes. This
// part holds the modes, the followed entity and the script rules; the
// follow placement itself is the camera work that builds on it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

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

class VANTLE_PY_HIDDEN OverworldCamera : public Camera {
 public:
  OverworldCamera(Overworld& overworld, CameraState& state);

  Overworld* overworld;
  std::array<int, 8> modes{FREE, FOLLOW_LOCKED_GLOBAL, FOLLOW_LOCKED_HARD, FOLLOW_LOCKED_SOFT,
                           FOLLOW_FIRSTPERSON, FOLLOW_LOOK_ONLY, FOLLOW_DRAG, FOLLOW_UNLOCKED};
  int mode = FREE;
  std::weak_ptr<Entity> following_entity;
  double default_follow_pitch = 45.0;
  double follow_distance_multiplier = 1.0;
  double follow_pitch = 45.0;
  int follow_from_direction = SOUTH;
  double follow_yaw_adjustment = 0.0;

  // Follows the entity. Placement for the mode is the follow-camera work;
  // here only the followed entity is kept.
  virtual void follow(const std::shared_ptr<Entity>& entity);
  virtual void setMode(int new_mode);
  // Places the camera for its mode; this base leaves it where it is.
  virtual void setFollowingPosition() {}
  // The player's moves tell the camera (soft turns).
  virtual void playerStartedTravel() {}
  virtual void playerFinishedTravel() {}
  // The next mode in `modes`, wrapping.
  int nextMode() const;
};

}  // namespace vantle::overworld25
