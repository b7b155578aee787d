// Keyboard to player actions: directions pressed relative to the screen
// become node directions seen from the side the camera looks from, in the
// player's own node frame; a short tap turns, a hold walks.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/overworld25/game/overworld.h"

namespace vantle::overworld25 {

constexpr int FORWARDS = 100;
constexpr int LEFTWARDS = 101;
constexpr int RIGHTWARDS = 102;
constexpr int BACKWARDS = 103;

class VANTLE_PY_HIDDEN PlayerController : public PlayerControllerBase {
 public:
  explicit PlayerController(Overworld& overworld);

  // Taps of this many frames or fewer turn the player without moving it.
  static constexpr int64_t TAP_FRAMES = 4;

  Overworld* overworld;
  // The input read each frame; unset: the engine's.
  InputHandler* input = nullptr;
  std::shared_ptr<Entity> player;
  std::vector<int> direction_keys;                  // held, in the order pressed
  std::optional<std::pair<int, int>> last_move;     // [relative, node direction]

  void addDirKey(int relative);
  void removeDirKey(int relative);
  void clearDirectionKeys() override { direction_keys.clear(); }
  bool wantsToTravel() const override;
  int calcWorldDirection(int relative) const;
  bool takingInput() const;
  // Key names per relative direction for the current camera mode.
  void handleInput() override;
  void adjustHeldDirections(int amount) override;

 private:
  std::string keyFor(const InputHandler& in, int relative) const;
};

}  // namespace vantle::overworld25
