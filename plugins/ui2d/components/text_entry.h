// TextEntry: a one-line text field. The player activates it (a click),
// types with a US layout (shift for the upper row and capitals), moves the
// caret by characters, words (with alt or ctrl) or to either end (up,
// down), deletes backwards and forwards, confirms with return and backs out
// with escape. Callbacks: "text" (new_text, old_text) may veto each change,
// "complete" (sanitised_text, raw_text) may keep the entry open by giving
// false, "back" is told when the player backs out. Held keys repeat after
// a hold time at a rate, in frames, taken from the system where it can be
// read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/ui2d/components/text/text_renderers.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle::ui2d {

class Rect;

// Key repeat in frames (a held key repeats after HOLD frames, then every
// EVERY frames) and the caret's blink period. The first text entry reads
// the system's settings into them (keyRepeatFromSystem).
extern int64_t KEY_REPEAT_HOLD_FRAMES;
extern int64_t KEY_REPEAT_EVERY_FRAMES;
constexpr int64_t CARET_BLINK_FRAMES = 60;

struct KeyRepeat {
  int64_t hold = 30, every = 4;
};
// Windows keyboard settings: KeyboardSpeed 0..31 and KeyboardDelay 0..3.
KeyRepeat keyRepeatFromWindows(int64_t keyboard_speed, int64_t keyboard_delay);
// An X11 auto-repeat delay and interval in milliseconds, in frames.
KeyRepeat keyRepeatFromX11(int64_t delay_ms, int64_t interval_ms);
// Reads the system's settings once (Linux: the X server's keyboard
// auto-repeat); anything unreadable leaves the defaults.
void keyRepeatFromSystem();

// Shifted characters of a US layout; nothing for a key that does not type.
std::optional<std::string> shiftedCharacter(const std::string& key);
// Every "[" and "]" with a backslash before it, safe in marked-up text.
std::string sanitiseEntryText(const std::string& text);
// Caret targets of the word jumps (alt or ctrl with left or right).
int64_t wordLeft(const std::vector<std::string>& chars, int64_t caret);
int64_t wordRight(const std::vector<std::string>& chars, int64_t caret);

struct TextEntryOptions {
  std::string text;
  int64_t max_length = 32;
  Dim left = 16, top = 10;
  double width = 216, height = 24;
  double zindex = 0;
  Value default_colour = vantle::List{Value(90), Value(82), Value(82)};
  std::vector<double> caret_colour{90, 82, 82};
  bool is_colourised = true;
  FontRef font;
  std::optional<std::string> plugin_ui_folder_path;
  // id and "on..." callbacks ("oncomplete", "onback", "ontext").
  ElementOptions base;
};

class TextEntry : public UIElement {
 public:
  static std::shared_ptr<TextEntry> create(const std::shared_ptr<UIElement>& parent, UI* ui, TextEntryOptions opts = {});
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, TextEntryOptions opts);

  bool ready = false;
  Value default_colour;
  FontRef font;
  std::optional<std::string> plugin_ui_folder_path;
  bool is_colourised = true;
  int64_t max_length = 32;
  static const std::string letter_chars;
  static const std::vector<std::string> nonletter_chars;
  static const std::vector<std::string>& valid_keys();
  std::string text;
  int64_t caret_pos = 0;  // in characters
  std::shared_ptr<AnimatedTextrender> text_element;
  std::shared_ptr<Textrender> textrender;
  std::shared_ptr<Rect> caret;
  int64_t caret_blink_frame = 0;

  void setCaretPos();
  void applyText();
  // Replaces the text (no length limit, no "text" callback); caret to the end.
  void setText(const std::string& new_text);
  void makeActive() override;
  void makeInactive() override;
  void update(int64_t frame = -1) override;
  std::string className() const override { return "TextEntry"; }
  // Draws with the base draw: nothing without a shader of its own.
  bool batchInto(draw::Batch&) override { return !shader; }

 private:
  // Runs a callback with keyword arguments; its result.
  async::AsyncValue runCallback(const std::string& name, const CallbackArgs& kwargs);
  // Asks the "text" callback; true when the change may go ahead.
  bool consent(const std::string& new_text);
  void act(const std::string& key, const std::vector<std::string>& down);
  void moveCaret(int64_t to);
  void accept(const std::string& new_text, int64_t new_caret);
  std::shared_ptr<TextHost> host_;
  bool end_update_ = false;
};

}  // namespace vantle::ui2d
