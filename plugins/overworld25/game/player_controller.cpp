/*
 * Turns held keys into player turns, steps, interactions and menu opening. Each handleInput call
 * first takes the overworld's current player and refreshes the held-key list, then acts only if
 * takingInput agrees. The oldest held key is translated by calcWorldDirection into a node
 * direction, and last_move remembers that result so a continuing hold keeps its course while the
 * camera turns.
 */
#include "plugins/overworld25/game/player_controller.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engineassets/input/input.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/ui2d/components/ui.h"

namespace vantle::overworld25 {

namespace {
constexpr double PI = std::numbers::pi;
// In FREE mode the arrows and WASD move the camera, so the player walks on YGHJ.
const std::array<std::pair<int, const char*>, 4> FREE_KEYS = {
    {{FORWARDS, "y"}, {RIGHTWARDS, "j"}, {BACKWARDS, "h"}, {LEFTWARDS, "g"}}};

// Null without an engine game or when its UI is not a ui2d::UI, so callers test the result before
// using it.
std::shared_ptr<ui2d::UI> uiOf(const Overworld& ow) {
  if (!ow.engine_game) return nullptr;
  return std::dynamic_pointer_cast<ui2d::UI>(ow.engine_game->ui);
}
}  // namespace

PlayerController::PlayerController(Overworld& ow) : overworld(&ow) {}

// Adding a key already held changes nothing, so its place in the press order survives the repeated
// call each frame.
void PlayerController::addDirKey(int relative) {
  if (std::find(direction_keys.begin(), direction_keys.end(), relative) == direction_keys.end())
    direction_keys.push_back(relative);
}

void PlayerController::removeDirKey(int relative) {
  direction_keys.erase(std::remove(direction_keys.begin(), direction_keys.end(), relative), direction_keys.end());
}

// A focused UI, locked controls or any path, including a repeating or random one between steps,
// keeps the keys from acting.
bool PlayerController::takingInput() const {
  if (auto ui = uiOf(*overworld); ui && (ui->has_focus || ui->input_taken)) return false;
  if (!player || controls_locked) return false;
  return !player->hasPath();
}

bool PlayerController::wantsToTravel() const { return !direction_keys.empty() && takingInput(); }

int PlayerController::calcWorldDirection(int relative) const {
  if (!player || !overworld->camera) return SOUTH;
  Vector3 cam_forward = overworld->camera->matrix.forwardVector();
  const Matrix44& o = player->orientation_matrix;
  // Adding PI moves atan2's result into 0 to 2 PI. A camera looking along the player's forward
  // vector gives atan2(0, 1) + PI = PI, so side is SOUTH and FORWARDS becomes NORTH.
  double angle = std::atan2(o.rightVector().dot(cam_forward), o.forwardVector().dot(cam_forward)) + PI;
  int side;
  if (angle < PI / 4 || angle >= 7 * PI / 4) side = NORTH;
  else if (angle < 3 * PI / 4) side = EAST;
  else if (angle < 5 * PI / 4) side = SOUTH;
  else side = WEST;
  int d = oppositeDirection(side);
  if (relative == RIGHTWARDS) d += 1;
  else if (relative == BACKWARDS) d += 2;
  else if (relative == LEFTWARDS) d += 3;
  d = wrapDirection(d);
  // For these two sides the result is turned by half: with side WEST, FORWARDS goes from EAST to
  // WEST.
  if (side == WEST || side == EAST) d = oppositeDirection(d);
  return d;
}

std::string PlayerController::keyFor(const InputHandler& in, int relative) const {
  if (overworld->camera && overworld->camera->mode == FREE) {
    for (const auto& [r, k] : FREE_KEYS)
      if (r == relative) return k;
    return "";
  }
  // The direction keys as the player bound them.
  switch (relative) {
    case FORWARDS: return in.UP;
    case RIGHTWARDS: return in.RIGHT;
    case BACKWARDS: return in.DOWN;
    default: return in.LEFT;
  }
}

void PlayerController::handleInput() {
  player = overworld->player;
  InputHandler* in = input ? input : overworld->engine_game ? overworld->engine_game->Input.get() : nullptr;
  if (!in) return;
  // Runs even when input is blocked, so releases are still noticed. Keys first seen down in the
  // same frame are queued in this order.
  for (int relative : {FORWARDS, RIGHTWARDS, BACKWARDS, LEFTWARDS}) {
    if (in->isDown(keyFor(*in, relative))) addDirKey(relative);
    else removeDirKey(relative);
  }
  if (takingInput()) {
    // During a move that will trigger something, neither action nor menu is accepted.
    if (!player->is_travelling || !player->checkTravelWillTriggerSomething()) {
      if (in->wasPressed(in->ACTION)) {
        int facing = player->facing_on_node;
        if (auto n = player->getNode())
          if (auto front = n->getNeighbourInDirection(facing)) front->onInteract(player, facing);
        return;
      }
      if (in->wasPressed(in->MENU)) {
        auto ui = uiOf(*overworld);
        if (auto bottom = ui ? ui->getElement("bottom_screen") : nullptr) {
          ui->setFocusedItem(bottom);
          ui->focus();
          ui->playSoundPreset("menu-open");
        }
      }
    }
    if (!player->is_travelling && !direction_keys.empty()) {
      int relative = direction_keys.front();
      int direction = calcWorldDirection(relative);
      // With TAP_FRAMES at 4, frames 1 to 4 only turn the player and the fifth starts walking.
      if (in->framesKeyDownFor(keyFor(*in, relative)) <= TAP_FRAMES) {
        player->setFacing(direction);
      } else {
        double t = player->travel_time;
        if (in->isDown(in->CANCEL)) t /= 2.0;
        // A held key keeps walking the same node direction through a camera turn.
        if (last_move && last_move->first == relative && last_move->second != direction)
          direction = last_move->second;
        player->travel(direction, t, true, std::string("walk"));
        last_move = std::make_pair(relative, direction);
      }
    }
    if (in->wasPressed("p")) {
      if (player->unique == "player-velbot") player->setAnimation("wave");
      else if (player->unique == "tamberlow") player->setAnimation("guitar");
    }
  }
  // Once no direction is held, the next press is worked out afresh from the camera.
  if (direction_keys.empty()) last_move.reset();
}

// Shifts only the remembered node direction, wrapping both ways: EAST (3) plus 1 gives SOUTH (0).
// The relative key stays, so handleInput still matches the hold.
void PlayerController::adjustHeldDirections(int amount) {
  if (last_move) last_move->second = wrapDirection(last_move->second + amount);
}

}  // namespace vantle::overworld25
