// Input replay files for headless runs: one event per line, delivered in the
// frame the line names (see docs/input-replay.md).
#pragma once

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_gamecontroller.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {

class InputHandler;

class InputReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The device id of replayed gamepad lines (no real device has it).
constexpr SDL_JoystickID kReplayGamepad = 0x7ffffff0;
// A gamepad button by SDL's name ("a", "b", "start", "dpup", ...) or by the
// face button's place ("south", "east", "west", "north").
SDL_GameControllerButton gamepadButtonFromName(const std::string& name);

struct ReplayEvent {
  int64_t frame;  // 1 is the first frame of the loop
  SDL_Event event;
  // A `copy` line (no SDL event): a file put in place at that frame, to test
  // what the game does with a file changed while it runs. `copy_from` is
  // absolute; `copy_to` is relative to the project folder, inside it.
  std::string copy_from, copy_to;
};

// Parses replay text; key names are those of the input object. Throws
// InputReplayError "PATH:LINE: reason" on the first bad line. The result is
// in frame order, lines of one frame in file order.
std::vector<ReplayEvent> parseInputReplay(const std::string& text, const std::string& path,
                                          const InputHandler& input);
std::vector<ReplayEvent> loadInputReplay(const std::string& path, const InputHandler& input);

}  // namespace vantle
