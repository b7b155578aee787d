/*
 * Builds the table that pairs SDL2 key symbols with key names, and gives it to the input handler
 * when an SDLInput is constructed. The table is made once, on first use, and shared by later
 * callers. Its order matters: where two symbols carry the same name, the earlier one answers a
 * lookup by name.
 */
#include "engineassets/sdl/sdl_input.h"

#include <SDL2/SDL_keycode.h>

namespace vantle {

const std::vector<std::pair<int32_t, std::string>>& SDLInput::sdlKeyTable() {
  // A function-local static is initialised once, even with several threads, and lives until the
  // program ends, so the returned reference stays good.
  static const auto table = [] {
    std::vector<std::pair<int32_t, std::string>> t = {
        {SDLK_BACKSPACE, "BACKSPACE"}, {SDLK_TAB, "TAB"},     {SDLK_CLEAR, "CLEAR"},
        {SDLK_RETURN, "RETURN"},       {SDLK_PAUSE, "PAUSE"}, {SDLK_ESCAPE, "ESCAPE"},
        {SDLK_SPACE, " "},             {SDLK_QUOTE, "'"},     {SDLK_COMMA, ","},
        {SDLK_MINUS, "-"},             {SDLK_PERIOD, "."},    {SDLK_SLASH, "/"},
    };
    // SDL2 gives the digit and letter keys their ASCII codes, so adding to the first symbol works
    // here: i = 7 yields SDLK_7 and "7".
    for (int i = 0; i <= 9; ++i) t.emplace_back(SDLK_0 + i, std::to_string(i));
    t.insert(t.end(), {{SDLK_SEMICOLON, ";"},
                       {SDLK_EQUALS, "="},
                       {SDLK_LEFTBRACKET, "["},
                       {SDLK_BACKSLASH, "\\"},
                       {SDLK_RIGHTBRACKET, "]"}});
    for (char c = 'a'; c <= 'z'; ++c) t.emplace_back(SDLK_a + (c - 'a'), std::string(1, c));
    t.emplace_back(SDLK_DELETE, "DELETE");
    // Keypad digits are not contiguous in SDL2 (KP_0 follows KP_9).
    const int32_t kp[] = {SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,
                          SDLK_KP_5, SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9};
    for (int i = 0; i <= 9; ++i) t.emplace_back(kp[i], "KP" + std::to_string(i));
    t.insert(t.end(), {{SDLK_KP_PERIOD, "KP_PERIOD"},
                       {SDLK_KP_DIVIDE, "KP_DIVIDE"},
                       {SDLK_KP_MULTIPLY, "KP_MULTIPLY"},
                       {SDLK_KP_MINUS, "KP_MINUS"},
                       {SDLK_KP_PLUS, "KP_PLUS"},
                       {SDLK_KP_ENTER, "KP_ENTER"},
                       {SDLK_KP_EQUALS, "KP_EQUALS"},
                       {SDLK_UP, "UP"},
                       {SDLK_DOWN, "DOWN"},
                       {SDLK_RIGHT, "RIGHT"},
                       {SDLK_LEFT, "LEFT"},
                       {SDLK_INSERT, "INSERT"},
                       {SDLK_HOME, "HOME"},
                       {SDLK_END, "END"},
                       {SDLK_PAGEUP, "PAGEUP"},
                       {SDLK_PAGEDOWN, "PAGEDOWN"}});
    // Listed one by one because F13 does not directly follow F12 in SDL2's numbering; index 12
    // holds SDLK_F13 and becomes "F13".
    const int32_t fkeys[] = {SDLK_F1,  SDLK_F2,  SDLK_F3,  SDLK_F4,  SDLK_F5,
                             SDLK_F6,  SDLK_F7,  SDLK_F8,  SDLK_F9,  SDLK_F10,
                             SDLK_F11, SDLK_F12, SDLK_F13, SDLK_F14, SDLK_F15};
    for (int i = 0; i < 15; ++i) t.emplace_back(fkeys[i], "F" + std::to_string(i + 1));
    // Left and right modifiers share a name, with the right one first, so "SHIFT" resolves to
    // SDLK_RSHIFT; swapping the lines would change that. The two GUI keys keep separate names.
    t.insert(t.end(), {{SDLK_NUMLOCKCLEAR, "NUMLOCK"},
                       {SDLK_CAPSLOCK, "CAPSLOCK"},
                       {SDLK_SCROLLLOCK, "SCROLLOCK"},
                       {SDLK_RSHIFT, "SHIFT"},
                       {SDLK_LSHIFT, "SHIFT"},
                       {SDLK_RCTRL, "CTRL"},
                       {SDLK_LCTRL, "CTRL"},
                       {SDLK_RALT, "ALT"},
                       {SDLK_LALT, "ALT"},
                       {SDLK_LGUI, "LSUPER"},
                       {SDLK_RGUI, "RSUPER"},
                       {SDLK_HELP, "HELP"},
                       {SDLK_PRINTSCREEN, "PRINT"},
                       {SDLK_MENU, "MENU"}});
    return t;
  }();
  return table;
}

SDLInput::SDLInput() { setKeyTable(sdlKeyTable()); }

}  // namespace vantle
