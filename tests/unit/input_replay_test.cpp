// Input replay files: what each line becomes, and bad lines stopping with
// their line number.
#include <gtest/gtest.h>

#include "engineassets/sdl/input_replay.h"
#include "engineassets/sdl/sdl_input.h"
#include "support/capture.h"

namespace input_replay_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;

namespace {

TEST(InputReplay, LinesBecomeWindowEventsInFrameOrder) {
  SDLInput in;
  // The lines are out of order on purpose, since the parser has to sort them by frame. The text
  // also holds a comment, a blank line, a Windows line ending and a key whose name is a single
  // backslash.
  auto events = parseInputReplay(
      "# a comment, then a blank line\n"
      "\n"
      "3 down SPACE\n"
      "1 down SHIFT\r\n"
      "3 up z\n"
      "2 click 10 20 3\n"
      "2 release 11 21 3\n"
      "2 move 5 6\n"
      "4 scroll -2\n"
      "4 resize 512 768\n"
      "5 quit\n"
      "1 down \\\n",
      "r.txt", in);
  // An assertion that stops the test, because the checks below index up to 9.
  ASSERT_EQ(events.size(), 10u);
  std::vector<int64_t> frames;
  for (const auto& e : events) frames.push_back(e.frame);
  EXPECT_EQ(frames, (std::vector<int64_t>{1, 1, 2, 2, 2, 3, 3, 4, 4, 5}));
  // Same-frame lines keep their file order.
  EXPECT_EQ(events[0].event.key.keysym.sym, SDLK_RSHIFT);
  EXPECT_EQ(events[1].event.key.keysym.sym, SDLK_BACKSLASH);
  EXPECT_EQ(events[2].event.type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(events[2].event.button.button, 3);
  EXPECT_EQ(events[2].event.button.x, 10);
  EXPECT_EQ(events[2].event.button.y, 20);
  EXPECT_EQ(events[3].event.type, SDL_MOUSEBUTTONUP);
  EXPECT_EQ(events[4].event.type, SDL_MOUSEMOTION);
  EXPECT_EQ(events[4].event.motion.x, 5);
  EXPECT_EQ(events[5].event.type, SDL_KEYDOWN);
  EXPECT_EQ(events[5].event.key.keysym.sym, SDLK_SPACE);
  EXPECT_EQ(events[6].event.type, SDL_KEYUP);
  EXPECT_EQ(events[7].event.type, SDL_MOUSEWHEEL);
  EXPECT_EQ(events[7].event.wheel.y, -2);
  EXPECT_EQ(events[8].event.type, SDL_WINDOWEVENT);
  EXPECT_EQ(events[8].event.window.event, SDL_WINDOWEVENT_RESIZED);
  EXPECT_EQ(events[8].event.window.data1, 512);
  EXPECT_EQ(events[9].event.type, SDL_QUIT);

  // The widest numbers an event holds come through as they are.
  auto edges = parseInputReplay("1 move 2147483647 -2147483648\n", "r.txt", in);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].event.motion.x, 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is applied
  // only after the number has been read.
  EXPECT_EQ(edges[0].event.motion.y, -2147483647 - 1);
}

TEST(InputReplay, BadLineStopsWithItsNumber) {
  // The reason is only part of the expected message, so the wording around it may change. The
  // range rows use numbers that would look harmless if cut to 32 bits: 4294967296 would become 0
  // and 2147483648 would become -2147483648.
  struct Row {
    const char* line;
    const char* reason;
  } rows[] = {
      {"x down z", "frame must be a whole number"},
      {"0 down z", "frame must be a whole number from 1"},
      {"-3 down z", "frame must be a whole number"},
      {"2", "event is missing"},
      {"2 press z", "unknown event 'press'"},
      {"2 down NOPE", "unknown key name 'NOPE'"},
      {"2 down", "'down' takes 1 value"},
      {"2 down a b", "'down' takes 1 value"},
      {"2 click 1 2", "'click' takes 3 values"},
      {"2 click 1 2 4", "button must be 1, 2 or 3"},
      {"2 move 1 y", "y must be a whole number"},
      {"2 scroll 0", "must not be 0"},
      {"2 scroll 1.5", "must be a whole number"},
      {"2 resize 0 10", "size must be positive"},
      {"2 quit now", "'quit' takes 0 values"},
      // Numbers an event cannot hold are refused, not wrapped around.
      {"2 move 2147483648 0", "x must lie between -2147483648 and 2147483647"},
      {"2 click 0 -2147483649 1", "y must lie between"},
      {"2 scroll 4294967296", "amount must lie between"},
      {"2 resize 10 9223372036854775807", "height must lie between"},
  };
  SDLInput in;
  for (const auto& r : rows) {
    // The bad line comes third, after a comment, so the expected 3 also proves that skipped lines
    // are counted. The good lines around it show that one bad line makes the whole text fail.
    std::string text = "1 down z\n# fine\n" + std::string(r.line) + "\n4 up z\n";
    try {
      parseInputReplay(text, "replay.txt", in);
      ADD_FAILURE() << "accepted: " << r.line;
    } catch (const InputReplayError& e) {
      std::string msg = e.what();
      // Searching backwards from position 0 can only match at the very start, so this checks that
      // the message begins with the file name and line.
      EXPECT_EQ(msg.rfind("replay.txt:3: ", 0), 0u) << msg;
      EXPECT_NE(msg.find(r.reason), std::string::npos) << msg;
    }
  }
}

TEST(InputReplay, MissingFileIsAClearError) {
  SDLInput in;
  test::TempDir dir;
  // The inner catch looks at the message and throws again, so that EXPECT_THROW still sees the
  // exception and its type. Without the second throw the test would fail even with the right
  // message.
  EXPECT_THROW(
      {
        try {
          loadInputReplay(dir / "none.txt", in);
        } catch (const InputReplayError& e) {
          EXPECT_NE(std::string(e.what()).find("none.txt: cannot read"), std::string::npos);
          throw;
        }
      },
      InputReplayError);
  auto path = dir.write("ok.txt", "7 down UP\n");
  auto events = loadInputReplay(path, in);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].frame, 7);
}

}  // namespace
}  // namespace input_replay_test_file
