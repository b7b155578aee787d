// The overworld camera's follow modes, soft turns and mirroring.
#include "plugins/overworld25/game/overworld_camera.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "engineassets/data/helper.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"

namespace vantle::overworld25 {

using async::AsyncList;
using async::AsyncValue;

namespace {
constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;
// These stay double precision vectors because flip() feeds them to quatFromAxisDegrees, whose
// results are multiplied with double quaternions.
const Vector3 X_AXIS{1.0, 0.0, 0.0};
const Vector3 Y_AXIS{0.0, 1.0, 0.0};

// Eye height over the followed entity in first person.
constexpr double FIRSTPERSON_EYE = 24.0;

Vector3 forwardOf(const glm::dquat& q) { return Matrix44::fromQuaternion(q).forwardVector(); }
}  // namespace

OverworldCamera::OverworldCamera(Overworld& ow, CameraState& s) : Camera(s), overworld(&ow) {
  // Runs before the copy below because follow_distance starts out as the ideal distance.
  setIdealFollowDistance();
  follow_distance = ideal_follow_distance;
}

void OverworldCamera::setIdealFollowDistance() {
  // Without an overworld there is no window to measure, so a height of 192 is assumed.
  double h = overworld ? double(overworld->window_size.second) : 192.0;
  // At this distance something as tall as the window exactly fills the field of view. With a
  // height of 192 and fov at 90 degrees this gives 96 / tan(45°) = 96.
  ideal_follow_distance = (h / 2.0) / std::tan(fov / 2.0 * DEG_TO_RAD);
}

glm::dquat OverworldCamera::getQuaternionFromOrientationAndFollowAngle(const Matrix44& orientation,
                                                                       std::optional<int> direction) const {
  glm::dquat node_q = orientation.getQuaternion();
  // Directions are quarter turns, so direction 1 with an adjustment of 15 gives 105 degrees.
  // Without an argument the current follow_from_direction is used; playerStartedTravel passes one
  // to get the rotation of a direction not yet taken.
  double angle = double(direction.value_or(follow_from_direction)) * 90.0 + follow_yaw_adjustment;
  // Quaternion products do not commute, so the order of node, yaw and pitch matters. The fmod
  // keeps the sign: 370 becomes 10, while -90 stays -90.
  return pitch * (angleQuaternion(YAW_AXIS, std::fmod(angle, 360.0)) * node_q);
}

glm::dquat OverworldCamera::lockedQuaternion(int for_mode, const Entity& e) {
  // During a soft turn travel_so_far is the blend factor, 0 giving the first rotation of the pair
  // and 1 the second. With no pair stored, soft mode gives the same rotation as hard mode.
  if (for_mode == FOLLOW_LOCKED_SOFT && softfollow_tween_quaternions)
    return quatSlerp(softfollow_tween_quaternions->first, softfollow_tween_quaternions->second, e.travel_so_far);
  return getQuaternionFromOrientationAndFollowAngle(e.orientation_matrix);
}

Vector3 OverworldCamera::lockedPosition(const Entity& e, const glm::dquat& q) const {
  Vector3 f = forwardOf(q);
  // The camera sits on the forward side of the entity, so the rotation alone decides the direction
  // and this length the distance. The multiplier scales only follow_distance: 300 * 2 with a
  // screen_adjustment of 5 gives 605.
  f.set_length(follow_distance * follow_distance_multiplier + e.screen_adjustment);
  return e.position + f;
}

void OverworldCamera::applyModeRotation() {
  setPitch(follow_pitch);
  setYaw(90.0 * follow_from_direction + follow_yaw_adjustment);
  setRoll(0.0);
  // The node-locked modes set the matrix directly, leaving the angles as
  // they were: rebuild from the angles even when they did not change.
  needs_rotation_rebuild = true;
  setRotationMatrix();
}

void OverworldCamera::setFollowingPosition() {
  auto e = following_entity.lock();
  // The entity is held weakly, so once it is gone the camera simply stays where it is.
  if (!e || mode == FREE) return;
  switch (mode) {
    case FOLLOW_FIRSTPERSON:
      // Normalised: a travelling entity's up vector is 16 long, which would
      // throw the eye 16 times too high while it walks.
      setPosition((e->position + e->up_vector.get_normalised() * FIRSTPERSON_EYE).as_tuple());
      return;
    case FOLLOW_UNLOCKED:
      if (!unlocked_pos_diff) {
        // The recursion ends after one round, since setMode fills unlocked_pos_diff before it
        // calls this method again. It cannot throw for a missing entity here because e was checked
        // above.
        setMode(FOLLOW_UNLOCKED);  // stores the current offset, then comes back here
        return;
      }
      setPosition((e->position + *unlocked_pos_diff).as_tuple());
      return;
    case FOLLOW_LOOK_ONLY:
    case FOLLOW_DRAG: {
      // Turning before dragging is fine because the drag moves the camera along the line to the
      // entity, which leaves the viewing direction unchanged.
      lookAt(e->position);
      if (mode == FOLLOW_DRAG) {
        Vector3 away = positionVector() - e->position;
        // Only pulls inwards: with a follow_distance of 200 a camera 300 away is brought to 200,
        // and one 150 away is left alone.
        if (away.length() > follow_distance) pos = (e->position + away.set_length(follow_distance)).as_tuple();
      }
      setRotationMatrix();
      setPosition(pos);
      return;
    }
    case FOLLOW_LOCKED_GLOBAL:
      // Must come before getQuaternion(), which would otherwise return the rotation from before
      // the follow angles were applied.
      applyModeRotation();
      setPosition(lockedPosition(*e, getQuaternion()).as_tuple());
      return;
    case FOLLOW_LOCKED_HARD:
    case FOLLOW_LOCKED_SOFT: {
      glm::dquat q = lockedQuaternion(mode, *e);
      // flip() starts from override_quaternion in the locked modes. In soft mode the rotation is
      // not stored while a tween pair exists, so the blended steps never land there.
      if (!softfollow_tween_quaternions || mode == FOLLOW_LOCKED_HARD) override_quaternion = q;
      setRotationMatrix(Matrix44::fromQuaternion(q));
      setPosition(lockedPosition(*e, q).as_tuple());
      return;
    }
    default:
      return;
  }
}

void OverworldCamera::playerStartedTravel() {
  // Cleared first so that every early return below leaves no move marked as started.
  softfollow_move_started_ = false;
  if (mode != FOLLOW_LOCKED_SOFT || !overworld || !overworld->player) return;
  const Entity& p = *overworld->player;
  softfollow_move_started_ = true;
  softfollow_end_direction = follow_from_direction;
  int diff = p.travel_node_direction_difference;
  auto prev = p.previous_node.lock();
  auto now = p.node.lock();
  // A move without a change of direction still counts as started, but its end direction equals the
  // current one and no pair is built, so finishing it changes nothing.
  if (diff == 0 || !prev || !now) return;
  softfollow_end_direction = wrapDirection(follow_from_direction + diff);
  // The start pairs the old node's orientation with the old direction, and the end pairs the new
  // node's with the new one, so the blend covers both changes at once.
  softfollow_tween_quaternions = std::make_pair(
      getQuaternionFromOrientationAndFollowAngle(prev->orientation_matrix, follow_from_direction),
      getQuaternionFromOrientationAndFollowAngle(now->orientation_matrix, softfollow_end_direction));
}

void OverworldCamera::playerFinishedTravel() {
  if (mode != FOLLOW_LOCKED_SOFT || !softfollow_move_started_) {
    // A turn begun in this mode ends with the move even if the mode changed.
    softfollow_tween_quaternions.reset();
    softfollow_move_started_ = false;
    return;
  }
  // Has to run before follow_from_direction is overwritten, or the difference would be 0. The
  // difference is not wrapped: going from 3 to 0 passes -3.
  if (softfollow_tween_quaternions && overworld && overworld->player_controller)
    overworld->player_controller->adjustHeldDirections(softfollow_end_direction - follow_from_direction);
  follow_from_direction = softfollow_end_direction;
  softfollow_tween_quaternions.reset();
  softfollow_move_started_ = false;
}

void OverworldCamera::flip(double y, bool back) {
  if (mode == FOLLOW_LOCKED_HARD || mode == FOLLOW_LOCKED_SOFT) {
    // Going back uses the stored rotation as it is, so nothing has to be undone by calculation.
    glm::dquat q = back ? override_quaternion
                        : quatFromAxisDegrees(X_AXIS, 180.0) *
                              (override_quaternion * quatFromAxisDegrees(Y_AXIS, 180.0));
    setRotationMatrix(Matrix44::fromQuaternion(q));
  } else {
    // Here the way back is the same step again: two half turns make 360 degrees and the roll is
    // negated twice, so back is not needed.
    setYaw(quatDegrees(yaw) + 180.0);
    setPitch(quatDegrees(pitch) + 180.0);
    setRoll(-quatDegrees(roll));
    setRotationMatrix();
  }
  std::array<double, 3> p = pos;
  // Mirrors the height around y + 1 and is its own inverse. With y = 10, a height of 50 becomes 20
  // - 50 + 2 = -28, and a second pass gives 20 + 28 + 2 = 50.
  p[1] = 2.0 * y - p[1] + 2.0;
  setPosition(p);
  matrix_cache = matrix.get_inverse().to_opengl();
  flipped_around = y;
}

void OverworldCamera::unflip(double y) {
  if (!flipped_around || *flipped_around != y)
    G().error("unflip is wrong!", y, "vs", flipped_around ? textOf(*flipped_around) : std::string("None"));
  // This call sets flipped_around again, so the reset has to come after it.
  flip(y, true);
  flipped_around.reset();
}

void OverworldCamera::follow(const std::shared_ptr<Entity>& entity) {
  following_entity = entity;
  setFollowingPosition();
}

void OverworldCamera::setFollowDistanceExact(double d) {
  follow_distance = d;
  setFollowingPosition();
}

void OverworldCamera::setFollowDistance(double multiplier) {
  follow_distance_multiplier = multiplier;
  setFollowingPosition();
}

void OverworldCamera::setFollowDirection(int direction, bool reset_yaw_adjust) {
  follow_from_direction = direction;
  // Both fields must be final before setFollowingPosition uses them to place the camera.
  if (reset_yaw_adjust) follow_yaw_adjustment = 0.0;
  setFollowingPosition();
}

void OverworldCamera::setFollowYawAdjustment(double degrees) {
  follow_yaw_adjustment = degrees;
  setFollowingPosition();
}

void OverworldCamera::setFollowPitch(double degrees) {
  follow_pitch = degrees;
  setFollowingPosition();
}

void OverworldCamera::setMode(int new_mode) {
  // Both checks come before any change, so a throw leaves the old mode and offset in place.
  if (new_mode < FREE || new_mode > FOLLOW_UNLOCKED)
    throw std::invalid_argument("Unknown camera mode " + std::to_string(new_mode));
  auto e = following_entity.lock();
  if (new_mode == FOLLOW_UNLOCKED && !e)
    throw std::runtime_error("The camera follows nothing, so it cannot keep an offset (FOLLOW_UNLOCKED)");
  mode = new_mode;
  // Free and first person keep the current rotation; the other modes start from the follow angles.
  if (mode != FREE && mode != FOLLOW_FIRSTPERSON) applyModeRotation();
  // Taken before setFollowingPosition, which would find no offset and call setMode again. The
  // check above guarantees that e is set here.
  if (mode == FOLLOW_UNLOCKED) unlocked_pos_diff = positionVector() - e->position;
  else unlocked_pos_diff.reset();
  setFollowingPosition();
  if (overworld) overworld->updateCamera(true);
}

AsyncList OverworldCamera::getFollowPositionAndQuaternion(const AsyncValue& follow_mode) {
  if (follow_mode.isNone()) return followPositionAndQuaternion();
  return followPositionAndQuaternion(int(follow_mode.number()));
}

// Works out where following in a given mode would put the camera, without moving it or changing
// its mode. With no entity, or in free mode, that is the current position and rotation.
AsyncList OverworldCamera::followPositionAndQuaternion(std::optional<int> for_mode) {
  int m = for_mode.value_or(mode);
  auto e = following_entity.lock();
  auto result = [](const Vector3& p, const glm::dquat& q) { return AsyncList{p.x, p.y, p.z, q}; };
  if (!e || m == FREE) return result(positionVector(), getQuaternion());
  switch (m) {
    case FOLLOW_FIRSTPERSON:
      // Normalised as in following: the up vector is 16 long during a move.
      return result(e->position + e->up_vector.get_normalised() * FIRSTPERSON_EYE, getQuaternion());
    case FOLLOW_LOCKED_GLOBAL: {
      // Uses the same angles that applyModeRotation sets, but builds the quaternion separately so
      // the camera's own angles stay untouched.
      glm::dquat q = toQuaternion({90.0 * follow_from_direction + follow_yaw_adjustment, follow_pitch, 0.0});
      return result(lockedPosition(*e, q), q);
    }
    case FOLLOW_LOCKED_HARD:
    case FOLLOW_LOCKED_SOFT: {
      glm::dquat q = lockedQuaternion(m, *e);
      return result(lockedPosition(*e, q), q);
    }
    case FOLLOW_UNLOCKED:
      // Where the stored offset puts it, keeping the rotation.
      return result(e->position + unlocked_pos_diff.value_or(positionVector() - e->position), getQuaternion());
    default: {
      // Looking modes: from where the camera stands (dragged in to the
      // follow distance), turned towards the entity.
      Camera probe(*state);
      Vector3 p = positionVector();
      Vector3 away = p - e->position;
      if (m == FOLLOW_DRAG && away.length() > follow_distance) p = e->position + away.set_length(follow_distance);
      probe.pos = p.as_tuple();
      probe.lookAt(e->position);
      return result(p, probe.getQuaternion());
    }
  }
}

void OverworldCamera::setPositionAndRotation(const AsyncList& values) {
  // Leaving the follow mode first keeps the next setFollowingPosition from overwriting the given
  // placement.
  mode = FREE;
  Camera::setPositionAndRotation(values);
}

void OverworldCamera::setPositionAndQuaternion(const AsyncList& values) {
  mode = FREE;
  Camera::setPositionAndQuaternion(values);
}

int OverworldCamera::nextMode() const {
  for (size_t i = 0; i < modes.size(); ++i)
    if (modes[i] == mode) return modes[(i + 1) % modes.size()];
  // Reached when the current mode is not in the list, which must therefore hold at least one
  // entry.
  return modes[0];
}

// ---- the overworld's camera step -------------------------------------------------

void Overworld::applyCameraMode() {
  if (!camera) return;
  // Without an engine game this is null and both lambdas below answer false, so following goes on
  // without keys.
  InputHandler* in = engine_game ? engine_game->Input.get() : nullptr;
  auto down = [&](const char* k) { return in && in->isDown(k); };
  auto pressed = [&](const char* k) { return in && in->wasPressed(k); };
  OverworldCamera& c = *camera;
  switch (c.mode) {
    case FOLLOW_FIRSTPERSON:
      if (allow_camera_controls) {
        if (down("a")) c.adjustYaw(-1.0);
        else if (down("d")) c.adjustYaw(1.0);
        if (down("w")) c.adjustPitch(-1.0);
        else if (down("s")) c.adjustPitch(1.0);
      }
      c.setFollowingPosition();
      c.rebuildMatrix();
      update_camera = true;
      break;
    case FREE: {
      if (!allow_camera_controls) break;
      double step = 4.0, turn = 1.0;
      // SHIFT is tested first, so it wins when ALT is held too.
      if (down("SHIFT")) step = 0.4, turn = 0.5;
      else if (down("ALT")) step = 40.0, turn = 2.0;
      auto turnKey = [&](const char* minus, const char* plus, void (Camera::*adjust)(double)) {
        // When both keys of a pair are held, the minus key wins.
        if (down(minus)) (c.*adjust)(-turn), update_camera = true;
        else if (down(plus)) (c.*adjust)(turn), update_camera = true;
      };
      turnKey("LEFT", "RIGHT", &Camera::adjustYaw);
      turnKey("DOWN", "UP", &Camera::adjustPitch);
      // In the editor the 1 and 3 keys do not roll the camera.
      if (!editor) turnKey("1", "3", &Camera::adjustRoll);
      std::array<double, 3> move{0.0, 0.0, 0.0};
      auto moveKey = [&](const char* minus, const char* plus, size_t axis) {
        if (down(minus)) move[axis] = -1.0;
        else if (down(plus)) move[axis] = 1.0;
        if (move[axis] != 0.0) {
          update_camera = true;
          // This holds the scaled step while move keeps only the sign: holding "a" with ALT stores
          // -40 here and leaves move[0] at -1. The step is handed to applyLocalMovement
          // separately.
          c.movement_direction[long(axis)] = move[axis] * step;
        }
      };
      moveKey("a", "d", 0);
      moveKey("q", "e", 1);
      moveKey("w", "s", 2);
      if (update_camera && (move[0] != 0.0 || move[1] != 0.0 || move[2] != 0.0)) {
        c.applyLocalMovement(move, step);
        c.rebuildMatrix();
        if (on_free_camera_moved) on_free_camera_moved();
      }
      break;
    }
    case FOLLOW_LOCKED_GLOBAL:
    case FOLLOW_LOCKED_HARD:
    case FOLLOW_LOCKED_SOFT:
      if (allow_camera_controls) {
        // Writing the field directly is enough because setFollowingPosition runs right after.
        // Testing for a press rather than a held key keeps the view from turning on every step.
        if (pressed("[")) c.follow_from_direction = wrapDirection(c.follow_from_direction + 1);
        else if (pressed("]")) c.follow_from_direction = wrapDirection(c.follow_from_direction - 1);
      }
      c.setFollowingPosition();
      update_camera = true;
      break;
    default:
      // The remaining follow modes take no keys and only keep up with the entity.
      c.setFollowingPosition();
      update_camera = true;
      break;
  }
}

}  // namespace vantle::overworld25
