// Gamepads stand in for keys: replayed `button` and `axis` lines, through
// the same mapping as a real controller, press the keys the input's
// bindings name.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "engineassets/sdl/gamepad.h"
#include "engineassets/sdl/input_replay.h"
#include "engineassets/sdl/sdl_input.h"

namespace gamepad_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;

namespace {

// Replays `text` for `frames` frames the way the engine does (reset, then
// the frame's events) and returns the keys held in the last frame.
std::set<std::string> heldAfter(const std::string& text, int frames, SDLInput& in, Gamepads& pads) {
  const auto events = parseInputReplay(text, "pad.txt", in);
  size_t next = 0;
  for (int f = 1; f <= frames; ++f) {
    in.reset();
    while (next < events.size() && events[next].frame <= f) {
      const SDL_Event& e = events[next++].event;
      if (!pads.handle(e, in)) {
        if (e.type == SDL_KEYDOWN) in.keyDown(e.key.keysym.sym);
        if (e.type == SDL_KEYUP) in.keyUp(e.key.keysym.sym);
      }
    }
  }
  in.reset();  // what the game sees in the frame after
  return {in.keys_down.begin(), in.keys_down.end()};
}

std::set<std::string> keys(const std::string& s) {
  std::istringstream is(s);
  std::set<std::string> out;
  for (std::string w; is >> w;) out.insert(w);
  return out;
}

}  // namespace

TEST(Gamepad, ButtonsAndTheStickPressTheGamesKeys) {
  struct Case {
    const char* what;
    const char* replay;
    const char* held;  // keys held afterwards, by name
  };
  const Case cases[] = {
      {"south is action", "1 button a down\n", "z"},
      {"by its place too", "1 button south down\n", "z"},
      {"east is cancel", "1 button east down\n", "x"},
      {"start is the menu key", "1 button start down\n", "a"},
      {"a released button lets go", "1 button a down\n2 button a up\n", ""},
      {"the d-pad", "1 button dpup down\n1 button dpleft down\n", "UP LEFT"},
      {"buttons without a role press nothing", "1 button y down\n1 button leftshoulder down\n", ""},
      // The stick, in SDL's units (y grows downwards).
      {"inside the dead zone", "1 axis leftx 7000\n1 axis lefty -3000\n", ""},
      {"just past the dead zone", "1 axis leftx 8200\n", "RIGHT"},
      {"a small wobble beside a push", "1 axis leftx -30000\n1 axis lefty 6000\n", "LEFT"},
      {"straight down", "1 axis lefty 32767\n", "DOWN"},
      {"a diagonal presses both", "1 axis leftx 20000\n1 axis lefty -20000\n", "UP RIGHT"},
      {"30 degrees off the axis is still diagonal", "1 axis leftx 26000\n1 axis lefty 15000\n", "DOWN RIGHT"},
      {"20 degrees off the axis is not", "1 axis leftx 28000\n1 axis lefty 10200\n", "RIGHT"},
      {"back to the centre", "1 axis leftx 30000\n5 axis leftx 1000\n", ""},
      {"the right stick moves nothing", "1 axis rightx 32767\n1 axis righty 32767\n", ""},
      // Stick and d-pad on the same direction: it stays held until both let go.
      {"stick and d-pad together", "1 axis leftx 30000\n1 button dpright down\n3 axis leftx 0\n", "RIGHT"},
      {"a key and a button together", "1 down z\n1 button b down\n", "z x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SDLInput in;
    Gamepads pads([](const std::string&) {});
    EXPECT_EQ(heldAfter(c.replay, 6, in, pads), keys(c.held));
  }
}

TEST(Gamepad, TheStickSectorsAroundTheCircle) {
  // Every 15 degrees at full push: 8 sectors of 45, the diagonals pressing two.
  for (int deg = 0; deg < 360; deg += 15) {
    const double a = deg * M_PI / 180.0;
    const int x = int(std::lround(30000 * std::cos(a))), y = int(std::lround(-30000 * std::sin(a)));
    const auto d = Gamepads::stickDirections(x, y);  // up, down, left, right
    const int n = d[0] + d[1] + d[2] + d[3];
    const int off = deg % 90;  // degrees from the nearest axis going anticlockwise
    SCOPED_TRACE(deg);
    EXPECT_EQ(n, (off > 22 && off < 68) ? 2 : 1);
    EXPECT_FALSE(d[0] && d[1]);
    EXPECT_FALSE(d[2] && d[3]);
    EXPECT_EQ(d[3], std::cos(a) > 0.39);
    EXPECT_EQ(d[0], std::sin(a) > 0.39);
  }
}

TEST(Gamepad, ButtonsFollowTheKeyBindings) {
  SDLInput in;
  KeyBindings b;
  b.bind("action", "RETURN");
  b.bind("up", "w");
  in.applyBindings(b);
  Gamepads pads([](const std::string&) {});
  EXPECT_EQ(heldAfter("1 button a down\n1 axis lefty -30000\n", 4, in, pads), keys("RETURN w"));
}

TEST(Gamepad, BadReplayLinesNameTheLine) {
  SDLInput in;
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"3 button zz down", "pad.txt:1: unknown gamepad button 'zz'"},
      {"3 button a pressed", "pad.txt:1: a button is 'down' or 'up', not 'pressed'"},
      {"3 button a", "pad.txt:1: 'button' takes 2 values"},
      {"3 axis leftx 40000", "pad.txt:1: the axis value must lie between -32768 and 32767"},
      {"3 axis sideways 10", "pad.txt:1: unknown gamepad axis 'sideways'"},
      {"3 axis leftx far", "pad.txt:1: the axis value must be a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      parseInputReplay(c.line, "pad.txt", in);
      ADD_FAILURE() << "accepted";
    } catch (const InputReplayError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// Real devices through SDL's virtual joysticks: one SDL knows as a game
// controller is opened and drives the keys; one without a mapping is named
// on the console and ignored.
TEST(Gamepad, HotPluggedDevicesAreOpenedOrNamedWhenUnmapped) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  std::vector<std::string> lines;
  SDLInput in;
  {
    Gamepads pads([&](const std::string& l) { lines.push_back(l); });
    auto pump = [&] {
      SDL_Event e;
      while (SDL_PollEvent(&e)) pads.handle(e, in);
    };
    const int unknown = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 1, 3, 0);
    ASSERT_GE(unknown, 0) << SDL_GetError();
    pump();
    EXPECT_EQ(pads.openCount(), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("has no controller mapping, so it is not used; the keyboard still works"),
              std::string::npos)
        << lines[0];

    const int known = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(known, 0) << SDL_GetError();
    pump();
    ASSERT_EQ(pads.openCount(), 1u);
    EXPECT_NE(lines.back().find("Gamepad connected"), std::string::npos) << lines.back();
    SDL_Joystick* j = SDL_JoystickOpen(known);
    ASSERT_NE(j, nullptr);
    in.reset();
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_GameControllerUpdate();
    pump();
    in.reset();
    EXPECT_TRUE(in.isDown("z"));
    // Pulled out while held: the key is let go.
    SDL_JoystickClose(j);
    SDL_JoystickDetachVirtual(known);
    pump();
    in.reset();
    EXPECT_FALSE(in.isDown("z"));
    EXPECT_EQ(pads.openCount(), 0u);
    SDL_JoystickDetachVirtual(unknown);
    pump();
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace gamepad_test_file
