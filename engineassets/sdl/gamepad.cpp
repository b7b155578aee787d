/*
 * Turns controller events into presses and releases of named keys. A button or left stick event
 * changes a per-device record, then refresh works out the keys that record calls for and sends the
 * InputHandler only the differences from what the device already holds. Records are keyed by SDL's
 * instance id and appear with a device's first button or axis event, so they need no opened
 * controller and replayed input works too. Opened devices are tracked separately.
 */
#include "engineassets/sdl/gamepad.h"

#include <cmath>
#include <filesystem>

#include "engineassets/input/input.h"

namespace vantle {

std::array<bool, 4> Gamepads::stickDirections(int x, int y) {
  // Doubles are needed: at (-32768, -32768) the sum of squares is 2147483648, one more than a
  // 32-bit int holds.
  const double fx = x, fy = y;
  const double r = std::sqrt(fx * fx + fy * fy);
  if (r < kDeadZone) return {false, false, false, false};
  // sin(22.5 degrees): a direction counts when the stick leans within 67.5
  // degrees of it.
  const double lean = 0.38268343236508984 * r;
  // SDL's y grows downwards, so negative means up. At (10000, -5000) r is about 11180 and lean
  // about 4278, giving up and right; at (10000, -3000) lean is about 3995 and only right counts.
  return {fy < -lean, fy > lean, fx < -lean, fx > lean};
}

Gamepads::~Gamepads() {
  // There is no InputHandler here, so no key releases are sent. This must run before SDL's
  // controller subsystem is shut down.
  for (auto& [id, c] : controllers_) SDL_GameControllerClose(c);
}

int Gamepads::addMappingFiles(const std::vector<std::string>& paths) {
  int added = 0;
  for (const auto& p : paths) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) continue;
    int n = SDL_GameControllerAddMappingsFromFile(p.c_str());
    if (n < 0) log_("Could not read the gamepad mappings in " + p + ": " + SDL_GetError());
    else added += n;
  }
  return added;
}

void Gamepads::deviceAdded(int index) {
  if (!SDL_IsGameController(index)) {
    // Opened only to learn the instance id, the number that the removal event carries; index is
    // just a place in the current device list. A failed open counts as -1.
    SDL_Joystick* j = SDL_JoystickOpen(index);
    const SDL_JoystickID id = j ? SDL_JoystickInstanceID(j) : -1;
    if (unmapped_.insert(id).second) {
      char guid[64] = "";
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
      const char* name = SDL_JoystickNameForIndex(index);
      log_(std::string("Gamepad '") + (name ? name : "unnamed") + "' (" + guid +
           ") has no controller mapping, so it is not used; the keyboard still works. Add its line to "
           "gamecontrollerdb.txt in the engine or project folder, or to SDL_GAMECONTROLLERCONFIG.");
    }
    if (j) SDL_JoystickClose(j);
    return;
  }
  SDL_GameController* c = SDL_GameControllerOpen(index);
  if (!c) {
    log_(std::string("Could not open gamepad ") + std::to_string(index) + ": " + SDL_GetError());
    return;
  }
  const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
  if (controllers_.count(id)) {
    SDL_GameControllerClose(c);  // already open: SDL reports devices found at start twice
    return;
  }
  controllers_[id] = c;
  const char* name = SDL_GameControllerName(c);
  log_(std::string("Gamepad connected: ") + (name ? name : "unnamed"));
}

void Gamepads::deviceRemoved(SDL_JoystickID id, InputHandler& in) {
  if (auto p = pads_.find(id); p != pads_.end()) {
    // Emptying the record and refreshing it sends the key releases; erasing it first would leave
    // those keys down.
    p->second.buttons.clear();
    p->second.x = p->second.y = 0;
    refresh(p->second, in);
    pads_.erase(p);
  }
  if (auto c = controllers_.find(id); c != controllers_.end()) {
    const char* name = SDL_GameControllerName(c->second);
    log_(std::string("Gamepad disconnected: ") + (name ? name : "unnamed"));
    SDL_GameControllerClose(c->second);
    controllers_.erase(c);
  }
}

void Gamepads::refresh(Pad& pad, InputHandler& in) {
  const auto stick = stickDirections(pad.x, pad.y);
  auto has = [&](SDL_GameControllerButton b) { return pad.buttons.count(int(b)) != 0; };
  std::set<std::string> want;
  // The d-pad and the stick share a role: with both pushed right, letting one go keeps the key
  // down. The bindings are read afresh on each call.
  const std::pair<bool, const std::string*> roles[] = {
      {has(SDL_CONTROLLER_BUTTON_DPAD_UP) || stick[0], &in.UP},
      {has(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || stick[1], &in.DOWN},
      {has(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || stick[2], &in.LEFT},
      {has(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || stick[3], &in.RIGHT},
      {has(SDL_CONTROLLER_BUTTON_A), &in.ACTION},
      {has(SDL_CONTROLLER_BUTTON_B), &in.CANCEL},
      {has(SDL_CONTROLLER_BUTTON_START), &in.MENU},
  };
  for (const auto& [on, key] : roles)
    if (on) want.insert(*key);
  // Releases first, so a key rebound under a held button is let go.
  for (auto it = pad.held.begin(); it != pad.held.end();) {
    if (!want.count(*it)) {
      in.keyUpByName(*it);
      it = pad.held.erase(it);
    } else {
      ++it;
    }
  }
  // The insert succeeds only for a key not yet held, so a stream of stick motion presses it once.
  for (const auto& k : want)
    if (pad.held.insert(k).second) in.keyDownByName(k);
}

bool Gamepads::handle(const SDL_Event& e, InputHandler& in) {
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED:
      // In the added events `which` is a device index, but in the removed ones it is an instance
      // id.
      deviceAdded(e.cdevice.which);
      return true;
    case SDL_JOYDEVICEADDED:
      // Mapped devices also arrive as SDL_CONTROLLERDEVICEADDED.
      if (!SDL_IsGameController(e.jdevice.which)) deviceAdded(e.jdevice.which);
      return true;
    case SDL_CONTROLLERDEVICEREMOVED:
      deviceRemoved(e.cdevice.which, in);
      return true;
    case SDL_JOYDEVICEREMOVED:
      unmapped_.erase(e.jdevice.which);
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      Pad& pad = pads_[e.cbutton.which];
      if (e.type == SDL_CONTROLLERBUTTONDOWN) pad.buttons.insert(e.cbutton.button);
      else pad.buttons.erase(e.cbutton.button);
      refresh(pad, in);
      return true;
    }
    case SDL_CONTROLLERAXISMOTION: {
      Pad& pad = pads_[e.caxis.which];
      if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) pad.x = e.caxis.value;
      else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) pad.y = e.caxis.value;
      else return true;
      refresh(pad, in);
      return true;
    }
    default:
      return false;
  }
}

void Gamepads::releaseAll(InputHandler& in) {
  for (auto& [id, pad] : pads_) {
    // The records stay, but a button still physically down counts again only after a new press.
    pad.buttons.clear();
    pad.x = pad.y = 0;
    refresh(pad, in);
  }
}

}  // namespace vantle
