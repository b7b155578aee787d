/*
 * Turns replay text into SDL events filled in like real ones, so SDLEngine::frame can pass them
 * through the same handler as live input. Each line is split at white space into a frame number,
 * an event kind and its values; the kind decides how many values are required and which event
 * fields they fill. The first bad line stops the parse with an exception, so a caller gets the
 * whole list or none. A copy line carries two paths in place of an event.
 */
#include "engineassets/sdl/input_replay.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engineassets/input/input.h"

namespace vantle {

namespace {

bool parseInt(const std::string& s, int64_t& out) {
  // from_chars skips no spaces and takes no plus sign, and the end check refuses leftovers: '12'
  // passes, while '12x', '+5' and an empty string do not.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

SDL_GameControllerButton gamepadButtonFromName(const std::string& name) {
  // The face buttons also by where they sit, whatever their letters.
  if (name == "south") return SDL_CONTROLLER_BUTTON_A;
  if (name == "east") return SDL_CONTROLLER_BUTTON_B;
  if (name == "west") return SDL_CONTROLLER_BUTTON_X;
  if (name == "north") return SDL_CONTROLLER_BUTTON_Y;
  return SDL_GameControllerGetButtonFromString(name.c_str());
}

std::vector<ReplayEvent> parseInputReplay(const std::string& text, const std::string& path,
                                          const InputHandler& input) {
  std::vector<ReplayEvent> out;
  std::istringstream lines(text);
  std::string line;
  int lineno = 0;
  while (std::getline(lines, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fail = [&](const std::string& why) -> InputReplayError {
      return InputReplayError(path + ":" + std::to_string(lineno) + ": " + why + " in line '" +
                              line + "'");
    };
    std::istringstream ws(line);
    std::vector<std::string> w;
    for (std::string t; ws >> t;) w.push_back(t);
    // Only a line's first word can start a comment: in '5 quit # end' the extra words make the
    // count check fail.
    if (w.empty() || w[0][0] == '#') continue;

    int64_t frame = 0;
    if (!parseInt(w[0], frame) || frame < 1) throw fail("the frame must be a whole number from 1");
    if (w.size() < 2) throw fail("an event is missing after the frame number");
    const std::string& kind = w[1];
    auto need = [&](size_t n) {
      // The list w also holds the frame and the kind, hence n + 2. This check has to precede any
      // read of w[2] or later.
      if (w.size() != n + 2)
        throw fail("'" + kind + "' takes " + std::to_string(n) + " value" + (n == 1 ? "" : "s"));
    };
    // Events hold 32-bit numbers: a bigger one would silently become another.
    auto number = [&](size_t i, const char* what) {
      int64_t v;
      if (!parseInt(w[i], v)) throw fail(std::string(what) + " must be a whole number");
      if (v < INT32_MIN || v > INT32_MAX)
        throw fail(std::string(what) + " must lie between -2147483648 and 2147483647");
      return v;
    };

    // Zeroing matters: a nonzero key.repeat would make SDLEngine::handleEvent drop the key press.
    SDL_Event e{};
    if (kind == "down" || kind == "up") {
      need(1);
      // Splitting at white space can never yield a blank word, so the space key needs a name of
      // its own.
      std::string name = w[2] == "SPACE" ? " " : w[2];
      auto code = input.getKeyCode(name);
      if (!code) throw fail("unknown key name '" + w[2] + "'");
      e.type = kind == "down" ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.state = kind == "down" ? SDL_PRESSED : SDL_RELEASED;
      e.key.keysym.sym = *code;
      e.key.keysym.scancode = SDL_GetScancodeFromKey(*code);
    } else if (kind == "click" || kind == "release") {
      need(3);
      int64_t x = number(2, "x"), y = number(3, "y"), b = number(4, "the button");
      if (b < 1 || b > 3) throw fail("the button must be 1, 2 or 3 (use 'scroll' for the wheel)");
      e.type = kind == "click" ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.button = Uint8(b);
      e.button.state = kind == "click" ? SDL_PRESSED : SDL_RELEASED;
      e.button.clicks = 1;
      e.button.x = int32_t(x);
      e.button.y = int32_t(y);
    } else if (kind == "move") {
      need(2);
      e.type = SDL_MOUSEMOTION;
      e.motion.x = int32_t(number(2, "x"));
      e.motion.y = int32_t(number(3, "y"));
    } else if (kind == "scroll") {
      need(1);
      int64_t steps = number(2, "the amount");
      // SDLEngine::handleEvent loops once per step, so 0 would silently do nothing; 3 gives three
      // upward steps.
      if (steps == 0) throw fail("the amount must not be 0");
      e.type = SDL_MOUSEWHEEL;
      e.wheel.y = int32_t(steps);
      e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    } else if (kind == "resize") {
      need(2);
      int64_t wdt = number(2, "the width"), hgt = number(3, "the height");
      if (wdt < 1 || hgt < 1) throw fail("the size must be positive");
      e.type = SDL_WINDOWEVENT;
      e.window.event = SDL_WINDOWEVENT_RESIZED;
      e.window.data1 = int32_t(wdt);
      e.window.data2 = int32_t(hgt);
    } else if (kind == "button") {
      need(2);
      const std::string& state = w[3];
      if (state != "down" && state != "up") throw fail("a button is 'down' or 'up', not '" + state + "'");
      const auto b = gamepadButtonFromName(w[2]);
      if (b == SDL_CONTROLLER_BUTTON_INVALID) throw fail("unknown gamepad button '" + w[2] + "'");
      e.type = state == "down" ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
      e.cbutton.which = kReplayGamepad;
      e.cbutton.button = Uint8(b);
      e.cbutton.state = state == "down" ? SDL_PRESSED : SDL_RELEASED;
    } else if (kind == "axis") {
      need(2);
      const auto a = SDL_GameControllerGetAxisFromString(w[2].c_str());
      if (a == SDL_CONTROLLER_AXIS_INVALID) throw fail("unknown gamepad axis '" + w[2] + "'");
      // The position lasts until the next line for that axis: after 'axis leftx 9000' the right
      // key stays down until something like 'axis leftx 0'.
      int64_t v = number(3, "the axis value");
      if (v < -32768 || v > 32767) throw fail("the axis value must lie between -32768 and 32767");
      e.type = SDL_CONTROLLERAXISMOTION;
      e.caxis.which = kReplayGamepad;
      e.caxis.axis = Uint8(a);
      e.caxis.value = Sint16(v);
    } else if (kind == "minimise" || kind == "restore") {
      need(0);
      // SDLEngine::frame still counts frames while paused, so a later restore line is reached.
      e.type = SDL_WINDOWEVENT;
      e.window.event = kind == "minimise" ? SDL_WINDOWEVENT_MINIMIZED : SDL_WINDOWEVENT_RESTORED;
    } else if (kind == "quit") {
      need(0);
      e.type = SDL_QUIT;
    } else if (kind == "copy") {
      need(2);
      std::filesystem::path from(w[2]), to(w[3]);
      // Relative sources start from the replay file's own folder, not the working directory.
      if (from.is_relative()) from = std::filesystem::path(path).parent_path() / from;
      bool inside = to.is_relative() && !to.empty();
      // Any '..' part is refused, even in 'a/../b', which would end up inside.
      for (const auto& part : to) inside = inside && part != "..";
      if (!inside) throw fail("the copy's target must be a path inside the project folder");
      ReplayEvent c{frame, {}, from.lexically_normal().string(), to.lexically_normal().string()};
      // SDLEngine::frame tells a copy by its non-empty copy_from and does not handle this
      // placeholder event.
      c.event.type = SDL_FIRSTEVENT;
      out.push_back(std::move(c));
      continue;
    } else {
      throw fail("unknown event '" + kind + "'");
    }
    out.push_back({frame, e, {}, {}});
  }
  // SDLEngine::frame walks the list once with an index, so order by frame is required. Stability
  // keeps a press before its release when both name the same frame.
  std::stable_sort(out.begin(), out.end(),
                   [](const ReplayEvent& a, const ReplayEvent& b) { return a.frame < b.frame; });
  return out;
}

std::vector<ReplayEvent> loadInputReplay(const std::string& path, const InputHandler& input) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw InputReplayError(path + ": cannot read the input replay file");
  std::stringstream ss;
  // An empty file gives empty text and so an empty list, which is not an error.
  ss << f.rdbuf();
  return parseInputReplay(ss.str(), path, input);
}

}  // namespace vantle
