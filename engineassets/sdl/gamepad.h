// Gamepads through SDL's game-controller interface: the d-pad and the left
// stick press the direction keys, the south button the action key, the east
// button the cancel key and start the menu key, as the input's bindings name
// them, so everything that reads keys works with a gamepad unchanged.
#pragma once

#include <SDL2/SDL.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace vantle {

class InputHandler;

class Gamepads {
 public:
  // Stick positions nearer the centre than this (of 32767) press nothing.
  static constexpr int kDeadZone = 8000;

  // Which of up, down, left, right a stick position presses. Outside the
  // dead zone the stick has eight sectors of 45 degrees; the diagonal ones
  // press two directions, like a d-pad pressed on its corner.
  static std::array<bool, 4> stickDirections(int x, int y);

  explicit Gamepads(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  ~Gamepads();

  // Reads the mapping database files that exist (SDL's own database and
  // SDL_GAMECONTROLLERCONFIG are always in use); the count of mappings added.
  int addMappingFiles(const std::vector<std::string>& paths);

  // Takes one SDL event; true when it was a gamepad event.
  bool handle(const SDL_Event& e, InputHandler& in);
  // Lets go of everything every gamepad holds.
  void releaseAll(InputHandler& in);
  size_t openCount() const { return controllers_.size(); }

 private:
  struct Pad {
    std::set<int> buttons;  // SDL_GameControllerButton values held
    int x = 0, y = 0;       // left stick
    std::set<std::string> held;  // key names this pad holds down
  };
  void refresh(Pad& pad, InputHandler& in);
  void deviceAdded(int index);
  void deviceRemoved(SDL_JoystickID id, InputHandler& in);

  std::function<void(const std::string&)> log_;
  std::map<SDL_JoystickID, Pad> pads_;
  std::map<SDL_JoystickID, SDL_GameController*> controllers_;
  std::set<SDL_JoystickID> unmapped_;  // reported once each
};

}  // namespace vantle
