/*
 * Runs an editable one-line text field whose text and caret are child elements. In a frame, update
 * handles the complete and back callbacks first, then passes the acting keys to act, which edits a
 * copy of the text and needs consent before accept makes it current. An accepted edit replaces the
 * text element, and the caret is then placed by adding up glyph widths. Caret positions and
 * lengths count characters, not bytes.
 */
#include "plugins/ui2d/components/text_entry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "engineassets/data/helper.h"
#include "engineassets/input/input.h"
#include "plugins/ui2d/components/basic_elements.h"
#include "plugins/ui2d/components/ui.h"

namespace vantle::ui2d {

int64_t KEY_REPEAT_HOLD_FRAMES = 30;
int64_t KEY_REPEAT_EVERY_FRAMES = 4;

namespace {

// Rounds halves to even, as the settings' conversions are defined.
int64_t roundEven(double v) { return int64_t(std::nearbyint(v)); }

// Multi-byte characters never count as spaces. The cast is needed because isspace is undefined for
// most negative values.
bool isSpace(const std::string& c) { return c.size() == 1 && std::isspace(static_cast<unsigned char>(c[0])); }

// Only false, 0 and 0.0 refuse. An empty result does not, so a callback that returns nothing
// agrees.
bool equalsFalse(const async::AsyncValue& v) {
  if (v.is<bool>()) return !v.get<bool>();
  if (v.is<int64_t>()) return v.get<int64_t>() == 0;
  if (v.is<double>()) return v.get<double>() == 0.0;
  return false;
}

std::string joined(const std::vector<std::string>& chars) {
  std::string s;
  for (const auto& c : chars) s += c;
  return s;
}

}  // namespace

// Speed runs from 0 to 31 and delay from 0 to 3: speed 31 repeats every 2 frames, speed 0 every
// 24, and delay 1 holds for 30.
KeyRepeat keyRepeatFromWindows(int64_t speed, int64_t delay) {
  KeyRepeat r;
  r.every = roundEven(Helper::lerp(24, 2, double(speed) / 31.0));
  r.hold = roundEven(Helper::lerp(15, 60, double(delay) / 3.0));
  return r;
}

// Converts milliseconds to frames at 60 a second: 500 gives 30 and 33 gives 2. The minimum of 1
// matters because update does not repeat keys with an interval of 0.
KeyRepeat keyRepeatFromX11(int64_t delay_ms, int64_t interval_ms) {
  KeyRepeat r;
  r.hold = std::max<int64_t>(1, roundEven(double(delay_ms) * 60.0 / 1000.0));
  r.every = std::max<int64_t>(1, roundEven(double(interval_ms) * 60.0 / 1000.0));
  return r;
}

void keyRepeatFromSystem() {
  static bool done = false;
  if (done) return;
  // Set before the attempt, so a failed query is not tried again and the built-in values stay.
  done = true;
#if defined(__linux__)
  // The X server's keyboard auto-repeat, through libX11 when it is there
  // (a Wayland-only or headless system keeps the defaults).
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return;
  using OpenFn = void* (*)(const char*);
  using CloseFn = int (*)(void*);
  using RateFn = int (*)(void*, unsigned int, unsigned int*, unsigned int*);
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  auto rate = reinterpret_cast<RateFn>(dlsym(lib, "XkbGetAutoRepeatRate"));
  if (open && close && rate) {
    if (void* d = open(nullptr)) {
      unsigned int delay = 0, interval = 0;
      const unsigned int kXkbUseCoreKbd = 0x0100;
      if (rate(d, kXkbUseCoreKbd, &delay, &interval) && delay > 0 && interval > 0) {
        KeyRepeat r = keyRepeatFromX11(delay, interval);
        KEY_REPEAT_HOLD_FRAMES = r.hold;
        KEY_REPEAT_EVERY_FRAMES = r.every;
      }
      close(d);
    }
  }
  // Must come after the last call, as the function pointers lead into the library.
  dlclose(lib);
#endif
}

// Shifted characters of a US keyboard. No result means the key types nothing, which is how act
// ignores SHIFT, CTRL and ALT themselves.
std::optional<std::string> shiftedCharacter(const std::string& key) {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t{{"1", "!"},  {"2", "@"}, {"3", "#"}, {"4", "$"}, {"5", "%"},  {"6", "^"},
                                         {"7", "&"},  {"8", "*"}, {"9", "("}, {"0", ")"}, {"-", "_"},  {"=", "+"},
                                         {"[", "{"},  {"]", "}"}, {";", ":"}, {"'", "\""}, {"\\", "|"}, {",", "<"},
                                         {".", ">"},  {"/", "?"}, {" ", " "}};
    for (char c = 'a'; c <= 'z'; ++c) t[std::string(1, c)] = std::string(1, char(std::toupper(c)));
    return t;
  }();
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The backslash makes layout show a bracket instead of reading a tag: "[big]" becomes "\[big\]".
std::string sanitiseEntryText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

// Keeps the last word start before the caret. In "ab cd", caret 5 goes to 3, and caret 3 goes to 0
// because the loop stops short of its own word.
int64_t wordLeft(const std::vector<std::string>& c, int64_t caret) {
  int64_t to = 0;
  for (int64_t i = 0; i < caret - 1 && i + 1 < int64_t(c.size()); ++i)
    if (isSpace(c[size_t(i)]) && !isSpace(c[size_t(i + 1)])) to = i + 1;
  return to;
}

// Stops at the end of a word, not the start of the next: in "ab cd", 0 goes to 2 and 2 goes to 5.
int64_t wordRight(const std::vector<std::string>& c, int64_t caret) {
  for (int64_t i = std::max<int64_t>(0, caret); i + 1 < int64_t(c.size()); ++i)
    if (!isSpace(c[size_t(i)]) && isSpace(c[size_t(i + 1)])) return i + 1;
  return int64_t(c.size());
}

const std::string TextEntry::letter_chars = "abcdefghijklmnopqrstuvwxyz";
const std::vector<std::string> TextEntry::nonletter_chars = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
                                                             "[", "]", ";", "'", "\\", ",", ".", "/", " "};

const std::vector<std::string>& TextEntry::valid_keys() {
  static const std::vector<std::string> keys = [] {
    // Keys act in this order within a frame, so caret moves and deletions come before typed
    // characters.
    std::vector<std::string> k{"UP", "RIGHT", "DOWN", "LEFT", "SHIFT", "ALT", "CTRL", "BACKSPACE", "DELETE"};
    for (char c : letter_chars) k.emplace_back(1, c);
    k.insert(k.end(), nonletter_chars.begin(), nonletter_chars.end());
    return k;
  }();
  return keys;
}

std::shared_ptr<TextEntry> TextEntry::create(const std::shared_ptr<UIElement>& parent, UI* ui, TextEntryOptions o) {
  auto e = std::make_shared<TextEntry>();
  e->build(parent, ui, std::move(o));
  return e;
}

// The entry must already be held by a shared_ptr, because shared_from_this gives the children
// their parent. ready stays false until the end, so update handles no keys on a half-built entry.
void TextEntry::build(const std::shared_ptr<UIElement>& parent_el, UI* ui_, TextEntryOptions o) {
  keyRepeatFromSystem();
  ready = false;
  ElementOptions b = o.base;
  b.left = o.left;
  b.top = o.top;
  b.width = o.width;
  b.height = o.height;
  b.zindex = o.zindex;
  construct(parent_el, ui_, b);
  default_colour = o.default_colour;
  font = o.font;
  plugin_ui_folder_path = o.plugin_ui_folder_path;
  is_colourised = o.is_colourised;
  max_length = o.max_length;
  text = o.text;
  caret_pos = int64_t(utf8Chars(text).size());
  auto self = shared_from_this();
  AnimatedTextOptions to;
  to.text = text;
  to.font = font;
  to.default_colour = default_colour;
  to.is_colourised = is_colourised;
  to.plugin_ui_folder_path = plugin_ui_folder_path;
  to.left = 0;
  to.top = 0;
  to.zindex = zindex;
  to.width = o.width;
  to.height = o.height;
  to.letter_by_letter = false;
  to.interactive = false;
  to.dismissable = false;
  to.ignore_tags = true;
  to.allow_newlines = false;
  to.base.id = id + "_text";
  // The text covers the entry: a click on it is the entry's.
  to.base.events_pass_through = {"click"};
  text_element = AnimatedTextrender::create(self, ui, to);
  text_element->setPos();
  text_element->activate();
  textrender = text_element->textrender;
  RectOptions ro;
  ro.colour = o.caret_colour;
  ro.width = 1;
  ro.height = 16;
  ro.base.id = id + "_caret";
  caret = Rect::create(self, ui, ro);
  caret->setPos();
  // Needs textrender and caret to be set, since it measures with one and moves the other.
  setCaretPos();
  caret_blink_frame = 0;
  // The entry stores this callback, so a shared pointer in it would keep the entry alive.
  std::weak_ptr<TextEntry> weak = std::static_pointer_cast<TextEntry>(self);
  setCallback("click", async::fn([weak]() {
                if (auto e = weak.lock()) e->makeActive();
              },
                                 "TextEntry.makeActive"));
  ready = true;
  onCreate();
}

// With widths 6 and 5 and caret_pos 2, x is 11. Characters without a glyph add nothing.
void TextEntry::setCaretPos() {
  double x = 0;
  auto chars = utf8Chars(text);
  for (int64_t i = 0; i < caret_pos && i < int64_t(chars.size()); ++i)
    if (textrender && textrender->font)
      if (const FontChar* c = textrender->font->find(chars[size_t(i)])) x += c->width;
  if (caret) caret->moveTo(x);
}

// A new element takes over the old one's place, size and id. textrender must be renewed with it,
// or it would still point to the old layout.
void TextEntry::applyText() {
  auto old = text_element;
  AnimatedTextOptions to;
  to.text = text;
  to.font = font;
  to.default_colour = default_colour;
  to.is_colourised = is_colourised;
  to.plugin_ui_folder_path = plugin_ui_folder_path;
  to.letter_by_letter = old->letter_by_letter;
  to.left = old->left;
  to.top = old->top;
  to.width = old->width;
  to.height = old->height;
  to.interactive = old->interactive;
  to.dismissable = old->dismissable;
  to.zindex = 2;
  to.ignore_tags = true;
  to.allow_newlines = false;
  to.base.id = old->id;
  to.base.events_pass_through = {"click"};
  old->destroy();
  text_element = AnimatedTextrender::create(shared_from_this(), ui, to);
  text_element->setPos();
  text_element->activate();
  textrender = text_element->textrender;
}

// Neither consent nor max_length applies to a text set this way, and the caret goes to its end.
void TextEntry::setText(const std::string& new_text) {
  text = new_text;
  caret_pos = int64_t(utf8Chars(text).size());
  applyText();
  setCaretPos();
}

void TextEntry::makeActive() {
  UIElement::makeActive();
  caret_blink_frame = 0;
  if (caret) caret->show();
}

// update returns early for an inactive entry, so the caret has to be hidden here.
void TextEntry::makeInactive() {
  UIElement::makeInactive();
  caret_blink_frame = CARET_BLINK_FRAMES;
  if (caret) caret->hide();
}

// A callback given by name runs outside the try, so its exceptions reach the caller. Other
// failures are logged and give an empty result, which counts as agreement.
async::AsyncValue TextEntry::runCallback(const std::string& name, const CallbackArgs& kwargs) {
  Callback cb = getCallback(name);
  if (cb.is<std::string>()) return doCallbackByName(name, kwargs);
  try {
    if (async::isCallable(cb)) return async::callValue(cb, {}, kwargs);
    return async::doAsyncAction(cb);
  } catch (const std::exception& e) {
    G().error("The", name, "callback of text entry", id, "failed:", e.what());
  }
  return {};
}

bool TextEntry::consent(const std::string& new_text) {
  if (!hasCallback("text")) return true;
  CallbackArgs kw;
  kw.set("new_text", new_text);
  kw.set("old_text", text);
  return !equalsFalse(runCallback("text", kw));
}

// Does not check the range; act works out the limits first. Restarting the blink keeps the caret
// visible while it moves.
void TextEntry::moveCaret(int64_t to) {
  caret_pos = to;
  setCaretPos();
  caret_blink_frame = 0;
}

void TextEntry::accept(const std::string& new_text, int64_t new_caret) {
  text = new_text;
  applyText();
  moveCaret(new_caret);
}

void TextEntry::act(const std::string& key, const std::vector<std::string>& down) {
  auto has = [&](const char* k) { return std::find(down.begin(), down.end(), k) != down.end(); };
  auto chars = utf8Chars(text);
  const auto len = int64_t(chars.size());
  const bool word = has("ALT") || has("CTRL");
  if (key == "LEFT") {
    moveCaret(word ? wordLeft(chars, caret_pos) : std::max<int64_t>(0, caret_pos - 1));
  } else if (key == "RIGHT") {
    moveCaret(word ? wordRight(chars, caret_pos) : std::min(len, caret_pos + 1));
  } else if (key == "UP") {
    moveCaret(0);
  } else if (key == "DOWN") {
    moveCaret(len);
  } else if (key == "BACKSPACE") {
    if (len == 0 || caret_pos <= 0) return;
    // Removes the character before the caret: "abc" with caret 2 becomes "ac" with caret 1.
    chars.erase(chars.begin() + (caret_pos - 1));
    std::string n = joined(chars);
    if (consent(n)) accept(n, caret_pos - 1);
  } else if (key == "DELETE") {
    if (caret_pos >= len) return;
    chars.erase(chars.begin() + caret_pos);
    std::string n = joined(chars);
    if (consent(n)) accept(n, caret_pos);
  } else if (auto shifted = shiftedCharacter(key)) {
    // A full entry ignores typing without asking for consent.
    if (len >= max_length) return;
    const bool shift = has("SHIFT");
    if (key == "\\" && !shift) {
      // The backslash alone types nothing (it would start markup) and ends
      // this frame's keys.
      end_update_ = true;
      return;
    }
    std::string ch = shift ? *shifted : key;
    if (key == "e" && has("ALT")) ch = EACUTE;
    chars.insert(chars.begin() + std::clamp<int64_t>(caret_pos, 0, len), ch);
    std::string n = joined(chars);
    if (consent(n)) accept(n, caret_pos + 1);
  }
}

void TextEntry::update(int64_t frame) {
  UIElement::update(frame);
  if (!active || DELETED || !ready || !ui || !ui->engine || !ui->engine->Input) return;
  // A callback may drop the last other reference to the entry; this one keeps it alive until
  // update returns.
  auto keep = shared_from_this();
  const InputHandler& in = *ui->engine->Input;
  ++caret_blink_frame;
  if (in.wasPressed("RETURN") && hasCallback("complete")) {
    CallbackArgs kw;
    kw.set("sanitised_text", sanitiseEntryText(text));
    kw.set("raw_text", text);
    if (!equalsFalse(runCallback("complete", kw))) {
      makeInactive();
      return;
    }
  } else if (in.wasPressed("ESCAPE") && hasCallback("back")) {
    runCallback("back", {});
    makeInactive();
    return;
  }
  // Collected first so that act sees all held modifiers, whichever key it is handling.
  std::vector<std::string> down;
  for (const auto& k : valid_keys())
    if (in.isDown(k)) down.push_back(k);
  end_update_ = false;
  for (const auto& k : down) {
    int64_t n = in.framesKeyDownFor(k);
    // Acts on the first frame, then on multiples of the interval once the hold time is reached:
    // with 30 and 4, repeats come at frames 32, 36 and so on. The check above 0 prevents a
    // remainder by zero.
    bool acts = n == 0 || (n >= KEY_REPEAT_HOLD_FRAMES && KEY_REPEAT_EVERY_FRAMES > 0 && n % KEY_REPEAT_EVERY_FRAMES == 0);
    if (!acts) continue;
    act(k, down);
    // A callback run by act may have destroyed or deactivated the entry, so the other keys and the
    // caret are left alone.
    if (end_update_ || DELETED || !active) return;
  }
  if (caret_blink_frame > CARET_BLINK_FRAMES) caret_blink_frame = 0;
  if (caret) {
    // The caret shows for the first half of the cycle and hides for the rest.
    if (caret_blink_frame > CARET_BLINK_FRAMES / 2) caret->hide();
    else caret->show();
  }
}

}  // namespace vantle::ui2d
