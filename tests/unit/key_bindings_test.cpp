// The game's key names and their keys: rebinding swaps, never leaves a game
// key without a key, and a settings file with a bad entry keeps the rest.
#include <gtest/gtest.h>

#include <set>

#include "engineassets/input/key_bindings.h"
#include "engineassets/sdl/sdl_input.h"

namespace key_bindings_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;

namespace {

// Builds one string in the order entries() yields, with a space after each pair, the last
// included. That is why the expected strings below end in a space.
std::string show(const KeyBindings& b) {
  std::string out;
  for (const auto& [n, k] : b.entries()) out += n + "=" + k + " ";
  return out;
}

// The set folds equal keys together, so its size matches the number of defaults only when no two
// names share a key. With action and cancel both on "q", seven names would give six keys and the
// check would fail.
void expectEveryKeyOnce(const KeyBindings& b) {
  std::set<std::string> ks;
  for (const auto& [n, k] : b.entries()) {
    EXPECT_FALSE(k.empty()) << n;
    ks.insert(k);
  }
  EXPECT_EQ(ks.size(), KeyBindings::defaults().size()) << show(b);
}

}  // namespace

TEST(KeyBindings, RebindingFlows) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> binds;
    const char* expect;
    // Entry i is read for bind i, so this list must be as long as binds.
    std::vector<std::string> swapped;  // what each bind returned ("" for nothing)
  };
  // In the WASD case "a" belongs to menu when left asks for it, so menu receives LEFT, the key
  // left gives up, and the bind returns "menu". In the swap and back, down holds the wanted key
  // both times, so both binds return "down".
  const Case cases[] = {
      {"the defaults", {}, "action=z cancel=x menu=a up=UP down=DOWN left=LEFT right=RIGHT ", {}},
      {"a free key", {{"action", "RETURN"}}, "action=RETURN cancel=x menu=a up=UP down=DOWN left=LEFT right=RIGHT ", {""}},
      {"a key in use swaps", {{"action", "x"}}, "action=x cancel=z menu=a up=UP down=DOWN left=LEFT right=RIGHT ", {"cancel"}},
      {"the same key again is no change", {{"menu", "a"}}, "action=z cancel=x menu=a up=UP down=DOWN left=LEFT right=RIGHT ", {""}},
      {"WASD", {{"up", "w"}, {"left", "a"}, {"down", "s"}, {"right", "d"}},
       "action=z cancel=x menu=LEFT up=w down=s left=a right=d ", {"", "menu", "", ""}},
      {"a swap and back", {{"up", "DOWN"}, {"up", "UP"}}, "action=z cancel=x menu=a up=UP down=DOWN left=LEFT right=RIGHT ",
       {"down", "down"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyBindings b;
    for (size_t i = 0; i < c.binds.size(); ++i) {
      auto s = b.bind(c.binds[i].first, c.binds[i].second);
      EXPECT_EQ(s.value_or(""), c.swapped[i]) << i;
    }
    EXPECT_EQ(show(b), c.expect);
    expectEveryKeyOnce(b);
    b.reset();
    EXPECT_TRUE(b.isDefault());
  }
  KeyBindings b;
  // An unknown game key throws here, whereas the same name in a settings file only produces a
  // line, as the next test shows.
  EXPECT_THROW(b.bind("jump", " "), std::invalid_argument);
}

TEST(KeyBindings, SettingsReadBackAndBadEntriesKeepTheirDefault) {
  SDLInput in;
  auto isKey = [&](const std::string& k) { return in.isKeyName(k); };
  struct Case {
    const char* what;
    Value setting;
    const char* expect;
    std::vector<std::string> lines;  // a piece of each line, in order
  };
  // Entries apply one after another. For "one key twice", action first moves from z to q, then
  // cancel takes q and hands action its own x. Applied the other way round, the result would be
  // action=q cancel=z.
  const Case cases[] = {
      {"none saved", Value(), "action=z cancel=x menu=a up=UP down=DOWN left=LEFT right=RIGHT ", {}},
      {"saved ones", Value(Map{{"action", "RETURN"}, {"up", "w"}}),
       "action=RETURN cancel=x menu=a up=w down=DOWN left=LEFT right=RIGHT ", {}},
      {"an unknown key name", Value(Map{{"action", "RETRUN"}, {"cancel", "ESCAPE"}}),
       "action=z cancel=ESCAPE menu=a up=UP down=DOWN left=LEFT right=RIGHT ",
       {"binds 'action' to the unknown key 'RETRUN'; it keeps the key 'z'"}},
      {"a game key the game lacks", Value(Map{{"jump", " "}}),
       "action=z cancel=x menu=a up=UP down=DOWN left=LEFT right=RIGHT ", {"names the game key 'jump'"}},
      {"not a text", Value(Map{{"menu", Value(int64_t(3))}}),
       "action=z cancel=x menu=a up=UP down=DOWN left=LEFT right=RIGHT ", {"binds 'menu' to the unknown key a int"}},
      // A hand-edited file giving one key twice: the second swaps, so both keep a key.
      {"one key twice", Value(Map{{"action", "q"}, {"cancel", "q"}}),
       "action=x cancel=q menu=a up=UP down=DOWN left=LEFT right=RIGHT ", {}},
      {"not a map", Value("z"), "action=z cancel=x menu=a up=UP down=DOWN left=LEFT right=RIGHT ",
       {"is not a map of game keys to keys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    auto b = KeyBindings::fromValue(&c.setting, isKey, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(show(b), c.expect);
    expectEveryKeyOnce(b);
    // The loop below indexes both lists by the same i, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
    // Written and read back, the bindings are the same.
    const Value saved = b.toValue();
    // The second read must accept its own output without complaint: a single reported line counts
    // as a failure.
    auto again = KeyBindings::fromValue(&saved, isKey, [](const std::string& l) { ADD_FAILURE() << l; });
    EXPECT_EQ(show(again), show(b));
  }
}

TEST(KeyBindings, TheInputReportsTheGamesKeysAsBound) {
  SDLInput in;
  KeyBindings b;
  b.bind("action", "RETURN");
  b.bind("left", "a");  // menu takes LEFT
  // The bindings are applied after both binds, so the swap that gave menu LEFT is already in them.
  in.applyBindings(b);
  EXPECT_EQ(in.ACTION, "RETURN");
  EXPECT_EQ(in.MENU, "LEFT");
  EXPECT_EQ(in.LEFT, "a");
  // The order stays up, down, left, right, and the third entry follows the rebinding to "a".
  EXPECT_EQ(in.directions, (std::vector<std::string>{"UP", "DOWN", "a", "RIGHT"}));
}

}  // namespace key_bindings_test_file
