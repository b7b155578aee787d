// Text-entry rules that need no window: key repeat from the system's
// settings, the US layout's shifted characters, sanitising for markup and
// the word jumps.
#include <gtest/gtest.h>

#include "plugins/ui2d/components/text/font.h"
#include "plugins/ui2d/components/text_entry.h"

namespace vantle::ui2d {
namespace {

TEST(TextEntryRules, KeyRepeatFromWindowsSettings) {
  struct Case {
    int64_t speed, delay, every, hold;
  } cases[] = {{31, 1, 2, 30}, {0, 0, 24, 15}, {0, 3, 24, 60}, {15, 2, 13, 45}};
  for (const auto& c : cases) {
    KeyRepeat r = keyRepeatFromWindows(c.speed, c.delay);
    EXPECT_EQ(r.every, c.every) << c.speed;
    EXPECT_EQ(r.hold, c.hold) << c.delay;
  }
}

TEST(TextEntryRules, KeyRepeatFromX11Milliseconds) {
  // The X server's defaults: 660 ms, then every 40 ms (25 a second).
  EXPECT_EQ(keyRepeatFromX11(660, 40).hold, 40);
  EXPECT_EQ(keyRepeatFromX11(660, 40).every, 2);
  EXPECT_EQ(keyRepeatFromX11(500, 33).hold, 30);
  EXPECT_EQ(keyRepeatFromX11(500, 33).every, 2);
  EXPECT_EQ(keyRepeatFromX11(5, 1).every, 1);  // never 0 frames
}

TEST(TextEntryRules, ShiftedCharactersOfAUSLayout) {
  struct Case {
    const char* key;
    const char* shifted;
  } cases[] = {{"2", "@"}, {"\\", "|"}, {"'", "\""}, {"0", ")"}, {"/", "?"}, {" ", " "}, {"q", "Q"}, {";", ":"}};
  for (const auto& c : cases) EXPECT_EQ(shiftedCharacter(c.key), c.shifted) << c.key;
  EXPECT_FALSE(shiftedCharacter("SHIFT"));
  EXPECT_FALSE(shiftedCharacter("LEFT"));
}

TEST(TextEntryRules, SanitisingEscapesBrackets) {
  EXPECT_EQ(sanitiseEntryText("go [big]west"), "go \\[big\\]west");
  EXPECT_EQ(sanitiseEntryText("plain"), "plain");
}

TEST(TextEntryRules, WordJumps) {
  auto c = utf8Chars("one two");
  EXPECT_EQ(wordLeft(c, 7), 4);
  EXPECT_EQ(wordLeft(c, 4), 0);
  EXPECT_EQ(wordRight(c, 0), 3);
  EXPECT_EQ(wordRight(c, 3), 7);
  auto d = utf8Chars("a  bc  d");
  EXPECT_EQ(wordLeft(d, 8), 7);
  EXPECT_EQ(wordLeft(d, 7), 3);
  EXPECT_EQ(wordRight(d, 1), 5);
}

}  // namespace
}  // namespace vantle::ui2d
