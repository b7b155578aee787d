// Per-frame keyboard and mouse state, polled by key name. The engine resets
// it at the start of each frame and then feeds it that frame's events, so key
// presses and releases show up one frame after their events arrive.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/input/key_bindings.h"
#include "engineassets/data/value.h"

namespace vantle {

using Pos = std::pair<int64_t, int64_t>;

class InputHandler {
 public:
  InputHandler();
  virtual ~InputHandler() = default;

  // Backends fill this: key symbol to key name, in table order.
  std::vector<std::pair<int32_t, std::string>> keytable;
  std::map<int32_t, std::string> keylist;
  void setKeyTable(std::vector<std::pair<int32_t, std::string>> table);

  std::vector<std::string> keys_pressed, lf_keys_pressed;
  std::vector<std::string> keys_down, lf_keys_down;
  std::map<std::string, int64_t> keys_down_for_frames;
  std::vector<std::string> keys_released, lf_keys_released;
  std::vector<int> mousedown, prevmouse;
  std::vector<int> clicked, unclicked, clicked_lastframe, unclicked_lastframe;
  Pos mousepos{0, 0}, prevpos{0, 0};
  int mousemoved = 0;
  bool mouse_left = false;
  int wasdragged = 0;
  std::map<int, Pos> mouse_start_drag_pos;
  int mousescrolled = 0;
  std::pair<bool, int64_t> last_mouse_scroll{true, 0};
  bool action_this_frame = false, action_last_frame = false;

  // The keys the game's own key names are bound to (applyBindings); every
  // part that reads the game's keys reads them through these.
  std::string ACTION = "z", CANCEL = "x", MENU = "a";
  std::string LEFT = "LEFT", RIGHT = "RIGHT", UP = "UP", DOWN = "DOWN";
  std::vector<std::string> directions{"UP", "DOWN", "LEFT", "RIGHT"};
  KeyBindings bindings;
  // Takes new bindings; held keys are let go so none stays stuck.
  void applyBindings(const KeyBindings& b);
  // Whether the key name is one of the key table's.
  bool isKeyName(const std::string& name) const { return getKeyCode(name).has_value(); }
  // Presses and releases by key name, for devices that stand in for keys
  // (gamepads); unknown names are ignored.
  void keyDownByName(const std::string& name);
  void keyUpByName(const std::string& name);

  double dpi_scale = 1.0;
  int64_t mousehash = 0;
  bool cancelling_next_frame = false;

  // Key-sequence buffer; nothing until startBuffer.
  std::optional<std::deque<std::string>> input_buffer;
  int64_t ib_length = 0;
  std::vector<std::pair<std::vector<std::string>, std::function<void()>>> ib_checks;

  int focused = 1;
  bool mouse_locked = false;
  double mousesensitivity = 0.5;

  // Feeding.
  void reset();
  void keyDown(int32_t key_code);
  void keyUp(int32_t key_code);
  void mouseDown(int64_t x, int64_t y, int button);
  void mouseUp(int64_t x, int64_t y, int button);
  void mouseScroll(bool is_vertical, int64_t amount);
  void mouseMove(int64_t x, int64_t y, int64_t evthash = 0);
  void mouseLeaveWindow();
  void setDPIScale(double scale) { dpi_scale = scale; }

  // Polling; a snapshot (see snapshot()) answers instead of the live state.
  bool isDown(const std::string& name, const Map* snapshot = nullptr) const;
  bool wasPressed(const std::string& name, const Map* snapshot = nullptr) const;
  bool wasReleased(const std::string& name, const Map* snapshot = nullptr) const;
  int64_t framesKeyDownFor(const std::string& name, const Map* snapshot = nullptr) const;
  bool action() const;
  std::optional<int> wasClicked() const;
  std::optional<int> wasUnClicked() const;
  std::optional<int> wasClickedLastFrame() const;
  std::optional<int> wasUnClickedLastFrame() const;
  // The held buttons when the last pointer move happened with buttons held.
  std::optional<std::vector<int>> wasDragged() const;
  bool wasMoved() const { return mousemoved != 0; }
  bool wasScrolled() const { return mousescrolled != 0; }
  bool mouseLeft() const { return mouse_left; }
  Pos mouseDragDistance(int button) const;
  std::optional<int32_t> getKeyCode(const std::string& name) const;
  Pos getDPIScaledposition(double x, double y) const;

  Map snapshot() const;

  // Control.
  void cancel(const std::string& name);
  void cancelAll();
  void cancelAllNextFrame() { cancelling_next_frame = true; }
  void startBuffer(int64_t length);
  void stopBuffer();
  void watchBuffer(std::vector<std::string> sequence, std::function<void()> callback);

 private:
  const std::string* nameOf(int32_t key_code) const;
  void bufferKey(const std::string& name);
};

}  // namespace vantle
