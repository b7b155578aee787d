// Input rules, driven frame by frame the way the engine drives them: reset,
// then the frame's events, then the game's polls.
#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>

#include <sstream>

#include "engineassets/sdl/sdl_input.h"

namespace input_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;

namespace {

// Turns the words of the event scripts into key symbols. The left and right shift need their own
// lines because the key table calls both SHIFT, and a lookup by that name finds only the right
// one. SPACE is spelled out because its real name is a blank, which would be lost when the script
// is split.
int32_t keyCode(const SDLInput& in, const std::string& name) {
  if (name == "LSHIFT") return SDLK_LSHIFT;
  if (name == "RSHIFT") return SDLK_RSHIFT;
  if (name == "SPACE") return SDLK_SPACE;
  if (name == "UNKNOWN") return SDLK_F24;  // not in the table
  auto code = in.getKeyCode(name);
  EXPECT_TRUE(code.has_value()) << name;
  return code.value_or(0);
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream is(s);
  std::vector<std::string> out;
  for (std::string w; is >> w;) out.push_back(w);
  return out;
}

std::pair<int64_t, int64_t> xy(const std::string& s) {
  // The text must hold a comma and two whole numbers, as in "4,5"; std::stoll throws on anything
  // that does not start as a number.
  auto comma = s.find(',');
  return {std::stoll(s.substr(0, comma)), std::stoll(s.substr(comma + 1))};
}

// Events: kd:KEY ku:KEY md:X,Y,B mu:X,Y,B mv:X,Y[#HASH] sc:AMOUNT leave dpi:SCALE
void feed(SDLInput& in, const std::string& events) {
  // Events are applied in the order written, which matters when several fall in one frame: "sc:-4
  // sc:4" leaves 4 as the scroll.
  for (const auto& w : words(events)) {
    auto colon = w.find(':');
    std::string op = w.substr(0, colon), arg = colon == std::string::npos ? "" : w.substr(colon + 1);
    if (op == "kd") in.keyDown(keyCode(in, arg));
    else if (op == "ku") in.keyUp(keyCode(in, arg));
    else if (op == "md" || op == "mu") {
      // The last comma parts the button from the position, so "4,5,1" becomes "4,5" and button 1.
      auto c2 = arg.rfind(',');
      auto [x, y] = xy(arg.substr(0, c2));
      int b = std::stoi(arg.substr(c2 + 1));
      op == "md" ? in.mouseDown(x, y, b) : in.mouseUp(x, y, b);
    } else if (op == "mv") {
      auto hash = arg.find('#');
      auto [x, y] = xy(arg.substr(0, hash));
      // A move without # passes 0 as its hash. It thereby replaces the hash of the move before it,
      // so a later move with #7 counts again.
      in.mouseMove(x, y, hash == std::string::npos ? 0 : std::stoll(arg.substr(hash + 1)));
    } else if (op == "sc") in.mouseScroll(true, std::stoll(arg));
    else if (op == "leave") in.mouseLeaveWindow();
    else if (op == "dpi") in.setDPIScale(std::stod(arg));
    else ADD_FAILURE() << "bad event " << w;
  }
}

std::string opt(std::optional<int> b) { return b ? std::to_string(*b) : "no"; }
std::string pos(Pos p) { return std::to_string(p.first) + "," + std::to_string(p.second); }

// The answer to one poll, as text.
std::string poll(const SDLInput& in, const std::string& what) {
  // The input is const here, so polling cannot change the answers to later polls in the same
  // frame. Bools come out as 1 or 0.
  auto colon = what.find(':');
  std::string q = what.substr(0, colon), arg = colon == std::string::npos ? "" : what.substr(colon + 1);
  if (arg == "SPACE") arg = " ";
  if (q == "pressed") return std::to_string(in.wasPressed(arg));
  if (q == "down") return std::to_string(in.isDown(arg));
  if (q == "released") return std::to_string(in.wasReleased(arg));
  if (q == "frames") return std::to_string(in.framesKeyDownFor(arg));
  if (q == "action") return std::to_string(in.action());
  if (q == "clicked") return opt(in.wasClicked());
  if (q == "unclicked") return opt(in.wasUnClicked());
  if (q == "clickedlast") return opt(in.wasClickedLastFrame());
  if (q == "unclickedlast") return opt(in.wasUnClickedLastFrame());
  if (q == "pos") return pos(in.mousepos);
  if (q == "prevpos") return pos(in.prevpos);
  if (q == "drag") return pos(in.mouseDragDistance(std::stoi(arg)));
  if (q == "dragged") {
    // No value gives "no", while a list without buttons gives empty text. The check "dragged="
    // therefore expects a list that exists but is empty, as in the frame where the button is let
    // go.
    auto d = in.wasDragged();
    if (!d) return "no";
    std::string s;
    for (int b : *d) s += (s.empty() ? "" : ",") + std::to_string(b);
    return s;
  }
  if (q == "moved") return std::to_string(in.wasMoved());
  if (q == "scrolled") return std::to_string(in.wasScrolled());
  if (q == "scroll") return std::to_string(in.last_mouse_scroll.second);
  if (q == "left") return std::to_string(in.mouseLeft());
  ADD_FAILURE() << "bad poll " << what;
  return "";
}

// One turn of the loop in PollsPerFrame. The words of then run from left to right, so an action
// placed between two checks shows the state before and after it.
struct Frame {
  std::string events;
  // In order: checks "poll=answer", and game-side actions "!cancel:KEY",
  // "!cancelAll", "!cancelAllNextFrame".
  std::string then;
};

struct Case {
  const char* name;
  std::vector<Frame> frames;
};

// Keys and the mouse keep different time. A key pressed in frame 1 has pressed=0 and frames=-1
// there, then pressed=1 and frames=0 after the next reset, while a click is reported in its own
// frame. A release counts only for a key that is already held, so kd and ku together leave the key
// down until another ku. Scaled positions lose their fraction: 3 * 1.5 = 4.5 gives 4.
const Case kCases[] = {
    {"PressReportedNextFrameOnly",
     {{"kd:z", "pressed:z=0 down:z=0 frames:z=-1 action=1"},
      {"", "pressed:z=1 down:z=1 frames:z=0"},
      {"", "pressed:z=0 down:z=1 frames:z=1"},
      {"", "frames:z=2"}}},
    {"ReleaseReportedNextFrame",
     {{"kd:z", ""},
      {"", "down:z=1"},
      {"ku:z", "released:z=0 down:z=1 frames:z=1"},
      {"", "released:z=1 down:z=0 frames:z=-1"},
      {"", "released:z=0"}}},
    {"BothShiftsAreOneKey",
     {{"kd:LSHIFT kd:RSHIFT", ""},
      {"", "pressed:SHIFT=1 down:SHIFT=1"},
      {"ku:RSHIFT", ""},
      {"", "released:SHIFT=1 down:SHIFT=0"}}},
    {"PressAndReleaseInOneFrameStaysHeld",
     {{"kd:z ku:z", ""},
      {"", "pressed:z=1 down:z=1 released:z=0"},
      {"", "down:z=1 released:z=0 frames:z=1"},
      {"ku:z", ""},
      {"", "released:z=1 down:z=0"}}},
    {"RepeatedPressOfHeldKeyIsNotANewPress",
     {{"kd:z", ""}, {"", "pressed:z=1"}, {"kd:z", "action=1"}, {"", "pressed:z=0 frames:z=2"}}},
    {"ReleaseOfKeyNotHeldIsDropped",
     {{"ku:z", "action=1"}, {"", "released:z=0 down:z=0"}}},
    {"UnknownSymbolIsIgnored", {{"kd:UNKNOWN", "action=0"}, {"", "action=0"}}},
    {"SpaceBarIsNamedBySpace", {{"kd:SPACE", ""}, {"", "pressed:SPACE=1 down:SPACE=1"}}},
    {"ClickReportedInItsOwnFrame",
     {{"md:4,5,1", "clicked=1 unclicked=no pos=4,5 action=1"},
      {"", "clicked=no clickedlast=1"},
      {"mu:6,7,1", "unclicked=1 pos=6,7"},
      {"", "unclicked=no unclickedlast=1"}}},
    {"ClickAndReleaseInOneFrame", {{"md:1,1,3 mu:1,1,3", "clicked=3 unclicked=3"}}},
    {"DoubleDownAndStrayUpAreIgnored",
     {{"md:1,1,1", ""}, {"md:9,9,1 mu:9,9,2", "clicked=no unclicked=no pos=1,1 action=0"}}},
    {"DpiScalesPointer",
     {{"dpi:2 mv:10,7", "pos=20,14 moved=1"}, {"dpi:1.5 md:3,3,1", "pos=4,4 prevpos=20,14 moved=0"}}},
    {"DragDistanceAndDragged",
     {{"md:5,5,1 mv:15,8", "drag:1=10,3 drag:2=0,0 dragged=1"},
      {"", "dragged=1"},
      {"mu:15,8,1", "drag:1=0,0 dragged="}}},
    {"MoveWithSameHashIsIgnored", {{"mv:1,1#7 mv:5,5#7 mv:6,6", "pos=6,6"}, {"mv:2,2#7", "pos=2,2"}}},
    {"RepeatedHashIgnoredOnlyWhenConsecutive", {{"mv:1,1#7 mv:5,5#7", "pos=1,1"}}},
    {"OnlyLastScrollCounts",
     {{"sc:-4 sc:4", "scrolled=1 scroll=4"}, {"", "scrolled=0 scroll=0"}}},
    {"MouseLeave", {{"leave", "left=1 action=1"}, {"", "left=0"}}},
    {"CancelHidesPressForRestOfFrame",
     {{"kd:z", ""}, {"", "pressed:z=1 !cancel:z pressed:z=0 down:z=1"}, {"", "frames:z=1"}}},
    {"CancelAllReleasesEverything",
     {{"kd:z md:1,1,1", ""},
      {"", "down:z=1 !cancelAll down:z=0 unclicked=1 clicked=no pressed:z=0"},
      {"", "released:z=1 down:z=0 frames:z=-1"},
      {"", "released:z=0"}}},
    {"CancelAllOfKeyPressedThisFrame",
     {{"kd:z", "!cancelAll"}, {"", "pressed:z=0 down:z=0"}}},
    {"CancelAllNextFrame",
     {{"kd:z", ""},
      {"", "!cancelAllNextFrame down:z=1 pressed:z=1"},
      {"", "down:z=0 released:z=1 pressed:z=0 frames:z=-1"},
      {"ku:z", ""},
      {"", "released:z=0"}}},
};

class InputFrames : public ::testing::TestWithParam<Case> {};

TEST_P(InputFrames, PollsPerFrame) {
  // Each case starts with a fresh input, so no held key or pointer position leaks from one case to
  // another.
  SDLInput in;
  int n = 0;
  for (const auto& f : GetParam().frames) {
    ++n;
    // The reset has to come before the events. It moves the key presses of the frame before into
    // the polled state and clears the clicks, so calling it after feed would wipe the clicks the
    // checks are about to ask for.
    in.reset();
    feed(in, f.events);
    for (const auto& w : words(f.then)) {
      if (w == "!cancelAll") in.cancelAll();
      else if (w == "!cancelAllNextFrame") in.cancelAllNextFrame();
      else if (w.rfind("!cancel:", 0) == 0) in.cancel(w.substr(8));
      else {
        // Splits at the last equals sign, so what follows it is the whole expected answer, which
        // may be empty.
        auto eq = w.rfind('=');
        EXPECT_EQ(poll(in, w.substr(0, eq)), w.substr(eq + 1)) << "frame " << n << ": " << w;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Input, InputFrames, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputKeyTable, NamesAndFirstSymbolForSharedNames) {
  SDLInput in;
  struct Row {
    int32_t sym;
    const char* name;
  } rows[] = {{SDLK_SPACE, " "},          {SDLK_BACKSLASH, "\\"},   {SDLK_QUOTE, "'"},
              {SDLK_KP_0, "KP0"},         {SDLK_KP_9, "KP9"},       {SDLK_KP_ENTER, "KP_ENTER"},
              {SDLK_F15, "F15"},          {SDLK_SCROLLLOCK, "SCROLLOCK"},
              {SDLK_NUMLOCKCLEAR, "NUMLOCK"}, {SDLK_LGUI, "LSUPER"}, {SDLK_PRINTSCREEN, "PRINT"},
              {SDLK_q, "q"},              {SDLK_7, "7"},            {SDLK_RETURN, "RETURN"}};
  for (const auto& r : rows) {
    // Stops before at() is called for a symbol that is missing. The lookups are then checked both
    // ways, from symbol to name and from name to symbol.
    ASSERT_TRUE(in.keylist.count(r.sym)) << r.name;
    EXPECT_EQ(in.keylist.at(r.sym), r.name);
    EXPECT_EQ(in.getKeyCode(r.name), r.sym) << r.name;
  }
  // Shared names give the first symbol in table order.
  EXPECT_EQ(in.getKeyCode("SHIFT"), SDLK_RSHIFT);
  EXPECT_EQ(in.getKeyCode("CTRL"), SDLK_RCTRL);
  EXPECT_EQ(in.getKeyCode("ALT"), SDLK_RALT);
  EXPECT_EQ(in.getKeyCode("LSHIFT"), std::nullopt);
  EXPECT_EQ(in.keylist.size(), in.keytable.size());  // no symbol listed twice
}

TEST(InputSnapshot, AnswersFromTheMomentItWasTaken) {
  SDLInput in;
  // By the snapshot, z is newly pressed and button 1 has been dragged from (2, 3) to (7, 9), a
  // distance of (5, 6). The events after it let z go and press x, so that live and stored answers
  // differ.
  in.reset();
  in.keyDown(SDLK_z);
  in.mouseDown(2, 3, 1);
  in.mouseMove(7, 9);
  in.reset();
  Map snap = in.snapshot();
  EXPECT_EQ(repr(Value(snap.at("mouseDragDistance"))), "{1: [5, 6], 2: [0, 0], 3: [0, 0]}");
  EXPECT_EQ(repr(snap.at("wasDragged")), "[1]");
  EXPECT_EQ(repr(snap.at("mousedown")), "[1]");
  in.keyUp(SDLK_z);
  in.keyDown(SDLK_x);
  in.reset();
  in.reset();
  EXPECT_FALSE(in.isDown("z"));
  EXPECT_TRUE(in.isDown("z", &snap));
  EXPECT_TRUE(in.wasPressed("z", &snap));
  EXPECT_FALSE(in.wasPressed("z"));
  EXPECT_FALSE(in.wasReleased("z", &snap));
  EXPECT_EQ(in.framesKeyDownFor("z", &snap), 0);
  EXPECT_EQ(in.framesKeyDownFor("z"), -1);
  // A key the snapshot lacks answers with its live count.
  EXPECT_EQ(in.framesKeyDownFor("x", &snap), 1);
  EXPECT_EQ(in.framesKeyDownFor("q", &snap), -1);
}

TEST(InputKeyBuffer, WatchedSequences) {
  struct Row {
    const char* presses;
    int64_t length;
    int expected_calls;
  } rows[] = {
      {"UP UP DOWN", 5, 1},
      {"LEFT DOWN", 5, 0},
      {"UP UP DOWN UP UP DOWN", 5, 2},
      {"UP LEFT UP DOWN", 5, 0},
      {"UP UP DOWN", 2, 0},  // the buffer is too short to hold the sequence
      {"a UP UP DOWN", 3, 1},
  };
  for (const auto& r : rows) {
    SDLInput in;
    in.startBuffer(r.length);
    int calls = 0, wrong = 0;
    in.watchBuffer({"UP", "UP", "DOWN"}, [&] { ++calls; });
    // The key x is not in any row, so this second watcher shows that a press does not set off
    // callbacks belonging to other sequences.
    in.watchBuffer({"x"}, [&] { ++wrong; });
    for (const auto& k : words(r.presses)) {
      in.reset();  // one press per frame; held keys must be released to press again
      in.keyDown(keyCode(in, k));
      // This reset makes the key held. Without it the release below would be dropped, the key
      // would stay down, and the second UP of a row would not count as a new press.
      in.reset();
      in.keyUp(keyCode(in, k));
      in.reset();
    }
    EXPECT_EQ(calls, r.expected_calls) << r.presses << " / " << r.length;
    EXPECT_EQ(wrong, 0);
  }
}

TEST(InputKeyBuffer, OrderOfCallbacksAndStop) {
  SDLInput in;
  std::string order;
  in.keyDown(SDLK_a);  // no buffer yet: nothing happens
  in.startBuffer(4);
  in.watchBuffer({"b"}, [&] { order += "1"; });
  in.watchBuffer({"a", "b"}, [&] { order += "2"; });
  in.reset();
  in.keyUp(SDLK_a);
  in.reset();
  in.reset();
  // Both keys go down in one frame and the callbacks run inside keyDown, so the order can be
  // checked without a reset. At the press of b the buffer ends in a, b, which completes both
  // sequences, and they fire in the order they were added.
  in.keyDown(SDLK_a);
  in.keyDown(SDLK_b);
  EXPECT_EQ(order, "12");
  in.stopBuffer();
  EXPECT_FALSE(in.input_buffer.has_value());
  // b has to be let go first, or the last press would be ignored as a repeat and prove nothing
  // about the stopped buffer.
  in.reset();
  in.keyUp(SDLK_b);
  in.reset();
  in.reset();
  in.keyDown(SDLK_b);
  EXPECT_EQ(order, "12");
}

}  // namespace
}  // namespace input_test_file
