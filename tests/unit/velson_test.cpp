// VelSON reading, writing, failures and console lines.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engineassets/data/velson.h"
#include "support/capture.h"

namespace vantle {
namespace {

using test::captureStdout;
using test::readFile;
using test::TempDir;

// Console lines without colour codes or the trailing space every value gets.
std::vector<std::string> consoleLines(const std::string& out) {
  // Colour codes go before the split and the trim, since a code after the trailing space would
  // keep that space from being the last character.
  std::string plain = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*m"), "");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < plain.size()) {
    size_t nl = plain.find('\n', start);
    // Output without a final line break still gives its last line: the end of the text stands in
    // for the break, and start then moves past it and ends the loop. A final break adds no empty
    // line, and empty output gives no lines.
    if (nl == std::string::npos) nl = plain.size();
    std::string line = plain.substr(start, nl - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// What one read gave, so a test can check result, error and console lines together. When the read
// throws, data stays an empty Map, because the assignment never happens.
struct Outcome {
  bool ok = false;
  Map data;
  std::string message;              // the error's message when !ok
  std::vector<std::string> console;  // what the reader wrote to the console
};

// The read error is caught inside the capture, so console lines written before the throw are kept.
// ok is set after the assignment and so means the read returned. Other exception types are not
// turned into an Outcome.
Outcome readString(const std::string& text, std::vector<std::string> options = {}) {
  Outcome o;
  std::string out = captureStdout([&] {
    try {
      o.data = velSON(options).readDataString(text);
      o.ok = true;
    } catch (const VelsonReadError& e) {
      o.message = e.what();
    }
  });
  o.console = consoleLines(out);
  return o;
}

Outcome readFileOutcome(const std::string& path, bool meta = false,
                        std::vector<std::string> options = {}) {
  Outcome o;
  std::string out = captureStdout([&] {
    try {
      o.data = meta ? velSON(options).readDataFileMeta(path) : velSON(options).readDataFile(path);
      o.ok = true;
    } catch (const VelsonReadError& e) {
      o.message = e.what();
    }
  });
  o.console = consoleLines(out);
  return o;
}

// Makes a bytes Value, distinct from the text Value a plain literal gives. Data holding a NUL
// needs a std::string built with its length, as a literal would end at the NUL.
Value bytes(const std::string& s) { return Value(Bytes{s}); }

// ---------------------------------------------------------------- reading

struct TypingCase {
  const char* line;
  Value expected;
};

TEST(VelsonRead, MapValuesAreTypedByTheFirstTestThatMatches) {
  // The order of the reader's tests decides the type: 007 is a whole number, while +5 falls
  // through to the float test. 1e400 is past the range of a double and becomes infinity. A lone
  // quote counts as both ends of an empty text. Two backslashes stay two, as a backslash does not
  // escape itself. AP8= holds the bits 000000 001111 111100, which give the bytes 00 and ff.
  const TypingCase cases[] = {
      {"x 1.5", 1.5},
      {"x -3", int64_t(-3)},
      {"x 007", int64_t(7)},
      {"x 1e3", 1000.0},
      {"x 2.5E-3", 0.0025},
      {"x .5", 0.5},
      {"x +5", 5.0},  // "+" is not among the whole-number characters
      {"x 1e400", HUGE_VAL},
      {"x inf", HUGE_VAL},
      {"x -Infinity", -HUGE_VAL},
      {"x True", true},
      {"x False", false},
      {"x None", Value()},
      {"x \"a b\"", "a b"},
      {"x    \"inner   runs\"   ", "inner   runs"},
      {"x u\"wide\"", "wide"},
      {"x \"\"", ""},
      {"x \"", ""},
      {"x \"say \\\"hi\\\"\\nbye\"", "say \"hi\"\nbye"},
      {"x \"back\\\\slash\"", "back\\\\slash"},
      {"x b\"aGVsbG8=\"", bytes("hello")},
      {"x b\"aGV s*bG8=\"", bytes("hello")},  // characters outside the alphabet are skipped
      {"x b\"aGk=junk\"", bytes("hi")},        // a full padding ends the data
      {"x b\"\"", bytes("")},
      {"x b\"AP8=\"", bytes(std::string("\x00\xff", 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome o = readString(c.line);
    ASSERT_TRUE(o.ok) << o.message;
    ASSERT_TRUE(o.data.contains("x"));
    EXPECT_EQ(o.data.at("x"), c.expected) << repr(o.data.at("x"));
  }
  // NaN is unequal to itself, so it cannot go through the table's EXPECT_EQ.
  Outcome nan = readString("x nan");
  ASSERT_TRUE(nan.ok);
  EXPECT_TRUE(std::isnan(nan.data.at("x").asNumber()));
}

TEST(VelsonRead, ListItemsAreTypedLikeMapValues) {
  Outcome o = readString("l[\n1\n-2\n2.5\n\"t\"\nb\"aGk=\"\nTrue\nNone\n]");
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.data.at("l"), Value(List{int64_t(1), int64_t(-2), 2.5, "t", bytes("hi"), true, Value()}));
}

TEST(VelsonRead, KeysThatReadAsWholeNumbersBecomeNumbers) {
  // As a key +4 becomes the number 4, though +5 as a value is a float. The 20-digit key is above
  // the 64-bit limit of 9223372036854775807. A block opener takes the text before its bracket as
  // the key, so "list key" keeps its inner space while the spaces around 5 are stripped.
  Outcome o = readString(
      "12 \"a\"\n-3 1\n+4 1\n007 1\n1.5 1\n99999999999999999999 1\nlist key[\n]\n 5 {\n}\nk\tx 1");
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.data.at(int64_t(12)), Value("a"));
  // A number key and a text key with the same digits are different keys.
  EXPECT_FALSE(o.data.contains("12"));
  EXPECT_TRUE(o.data.contains(int64_t(-3)));
  EXPECT_TRUE(o.data.contains(int64_t(4)));
  EXPECT_TRUE(o.data.contains(int64_t(7)));
  EXPECT_TRUE(o.data.contains("1.5"));
  // Too large for a whole-number key: kept as its text rather than lost.
  EXPECT_TRUE(o.data.contains("99999999999999999999"));
  EXPECT_EQ(o.data.at("list key"), Value(List{}));
  EXPECT_EQ(o.data.at(int64_t(5)), Value(Map{}));
  // Only single spaces split a line; the tab stays in the key.
  EXPECT_TRUE(o.data.contains("k\tx"));
}

TEST(VelsonRead, NestedBlocksCommentsAndIndentation) {
  // Depth comes from the brackets alone; the mixed tabs and spaces are stripped. Inside the list,
  // the words before the { are dropped, as an item has no key.
  const std::string good =
      "# top comment\n"
      "name \"demo\"\n"
      "   map{\n"
      "\t\t# indented comment\n"
      "        inner   1\n"
      "\tlist[\n"
      "\t\t#item comment\n"
      "\t\t[\n"
      "\t\t\t1\n"
      "\t\t]\n"
      "\t\tignored text {\n"
      "\t\t\tk \"v\"\n"
      "\t\t}\n"
      "\t]\n"
      "}\n"
      "\u00a0tail 2\u3000";  // any white space the script language strips
  Outcome o = readString(good);
  ASSERT_TRUE(o.ok) << o.message;
  Map expected{{"name", "demo"},
               {"map", Map{{"inner", int64_t(1)},
                           {"list", List{List{int64_t(1)}, Map{{"k", "v"}}}}}},
               {"tail", int64_t(2)}};
  EXPECT_EQ(o.data, expected) << repr(o.data);
  // Entries keep the order they were read in.
  std::vector<std::string> keys;
  // Comparing Maps ignores order, as the write tests rely on, so order needs its own check.
  for (const auto& [k, v] : o.data) keys.push_back(k.text());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "map", "tail"}));
}

TEST(VelsonRead, NestingIsCappedSoDeepInputFailsInsteadOfCrashing) {
  // Openers, their closers, then a value, in maps or in lists.
  auto nested = [](size_t levels, const char* opener, const char* closer) {
    std::string t;
    // Each opener gets its own line, so an opener's line index equals the number of levels already
    // open above it.
    for (size_t i = 0; i < levels; ++i) t += opener;
    for (size_t i = 0; i < levels; ++i) t += closer;
    return t + "x 1";
  };
  // The expected message below spells out 1000 as well, so a new cap means changing both.
  constexpr size_t kMaxDepth = 1000;
  struct Case {
    size_t levels;
    const char *opener, *closer;
    bool reads;
  } cases[] = {
      {kMaxDepth, "a{\n", "}\n", true},
      {kMaxDepth, "a[\n", "]\n", true},
      {kMaxDepth + 1, "a{\n", "}\n", false},
      {kMaxDepth + 1, "a[\n[\n", "]\n]\n", false},
      // Deep enough to overflow the stack of a reader without the cap.
      {100000, "a{\n", "}\n", false},
      {100000, "a[\n", "]\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " x " + c.opener);
    Outcome o = readString(nested(c.levels, c.opener, c.closer));
    EXPECT_EQ(o.ok, c.reads) << o.message;
    if (!c.reads) {
      EXPECT_NE(o.message.find("nested deeper than 1000 levels at line 1000!"), std::string::npos) << o.message;
      EXPECT_NE(o.message.find("<string>"), std::string::npos) << o.message;
    }
  }
}

TEST(VelsonRead, LaterEntriesReplaceEarlierOnesWithTheSameKey) {
  // 01 and 1 are both the whole number 1, so the third line replaces the first.
  Outcome o = readString("01 \"a\"\nb 1\n1 \"c\"\nb 2");
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.data, (Map{{int64_t(1), "c"}, {"b", int64_t(2)}}));
}

TEST(VelsonRead, StringMetaReadsOnlyLeadingUnderscoreLines) {
  struct Case {
    const char* text;
    Map expected;
  } cases[] = {
      {"_a 1\n_b \"x\"\nc 3\n_d 4", Map{{"_a", int64_t(1)}, {"_b", "x"}}},
      {"c 3\n_a 1", Map{}},
      {"  _a 1\n_b 2", Map{}},  // indentation counts before stripping
      {"", Map{}},              // the one blank line is not a meta line
      {"_a 1\n", Map{{"_a", int64_t(1)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The option and the method must agree. Lines are taken until the first that does not start
    // with an underscore, so _d after c is left out. The blank line after a final break, an error
    // in a full read, just ends the meta lines.
    Map viaOption = velSON({"meta-only"}).readDataString(c.text);
    Map viaMeta = velSON().readDataStringMeta(c.text);
    EXPECT_EQ(viaOption, c.expected);
    EXPECT_EQ(viaMeta, c.expected);
  }
  // A string meta read does not stop at a block opener, so it meets a block
  // that never closes.
  Outcome o = readString("_a 1\n_m{\n_x 1\n}", {"meta-only"});
  // The lines taken are _a 1, _m{ and _x 1; the } has no underscore and ends them, so the block
  // stays open.
  EXPECT_FALSE(o.ok);
}

TEST(VelsonRead, FileMetaReadStopsBeforeABlockOpener) {
  TempDir dir;
  struct Case {
    const char* content;
    Map expected;
  } cases[] = {
      {"_a 1\n_b 2\n_m{\n_x 1\n}\nc 3\n", Map{{"_a", int64_t(1)}, {"_b", int64_t(2)}}},
      {"_a 1\n_l[\n1\n]\n", Map{{"_a", int64_t(1)}}},
      {"_a 1\r\n_b 2\r\nc 3\r\n", Map{{"_a", int64_t(1)}, {"_b", int64_t(2)}}},
      {"c 1\n_a 2\n", Map{}},
      {"", Map{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = dir.write("meta.velson", c.content);
    // Unlike in the string form, _m{ ends the meta lines here, so the block after it cannot make
    // the read fail.
    Outcome o = readFileOutcome(path, true);
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.data, c.expected) << repr(o.data);
  }
  // A bad meta value fails with the meta ending.
  std::string bad = dir.write("bad.velson", "_a 1\n_b nope\n_c 2\nrest 1\n");
  Outcome o = readFileOutcome(bad, true);
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Error reading data file " + bad + " meta, lines returned after finished read!");
  EXPECT_EQ(o.console, (std::vector<std::string>{"ERROR: ERROR LINES", "ERROR: 2"}));
}

TEST(VelsonRead, FileLineBreaks) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    bool ok;
  } cases[] = {
      {"empty file", "", true},
      {"one final break", "a 1\nb 2\n", true},
      {"no final break", "a 1\nb 2", true},
      {"windows breaks", "a 1\r\nb 2\r\n", true},
      {"old mac breaks", "a 1\rb 2\r", true},
      {"two final breaks", "a 1\nb 2\n\n", false},
      {"blank line inside", "a 1\n\nb 2\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One final break is taken as the end of the last line, but a second leaves a blank line,
    // which is not a key and value. A string gets no such allowance: there a single final break
    // already fails.
    Outcome o = readFileOutcome(dir.write("f.velson", c.content));
    EXPECT_EQ(o.ok, c.ok) << o.message;
    if (c.ok && !c.content.empty()) {
      EXPECT_EQ(o.data, (Map{{"a", int64_t(1)}, {"b", int64_t(2)}}));
    }
  }
}

TEST(VelsonRead, FileMustBeUtf8) {
  TempDir dir;
  std::string good = dir.write("good.velson", "name \"caf\xC3\xA9\"\n");
  Outcome ok = readFileOutcome(good);
  ASSERT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(ok.data.at("name"), Value("caf\xC3\xA9"));

  // Three ways of not being UTF-8: a lone Latin-1 byte, an encoded surrogate (U+D800), and a slash
  // spelled in two bytes where one is enough.
  for (const char* content : {"a 1\nname \"caf\xE9\"\n", "a \"\xED\xA0\x80\"\n", "a \"\xC0\xAF\"\n"}) {
    std::string bad = dir.write("bad.velson", content);
    Outcome o = readFileOutcome(bad);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.message.find("Error reading data file " + bad), std::string::npos) << o.message;
    EXPECT_NE(o.message.find("UTF-8"), std::string::npos) << o.message;
    // No line here starts with an underscore, so a meta read has nothing to take. It still fails,
    // because the bytes are checked beyond the meta lines.
    EXPECT_FALSE(readFileOutcome(bad, true).ok);
  }
}

TEST(VelsonRead, MissingFileIsAFileError) {
  TempDir dir;
  try {
    velSON().readDataFile(dir / "absent.velson");
    FAIL() << "no error";
  } catch (const VelsonFileError& e) {
    // The error carries the system's error number and the path as fields, so a caller can tell a
    // missing file from other failures without parsing the message.
    EXPECT_EQ(e.error_number, ENOENT);
    EXPECT_EQ(e.path, dir / "absent.velson");
    EXPECT_NE(std::string(e.what()).find(dir / "absent.velson"), std::string::npos);
  }
  EXPECT_THROW(velSON().readDataFileMeta(dir / "absent.velson"), VelsonFileError);
}

// ---------------------------------------------------------------- read failures

struct FailureCase {
  const char* name;
  std::string text;
  std::string message;
  std::vector<std::string> console;
};

TEST(VelsonRead, FailuresGiveTheirMessagesAndErrorLines) {
  // Expected where the top level ended before the input did, through a stray closer or a value it
  // could not read. A line that is no key and value gives the other message, with its index and
  // the first line of the input quoted.
  const std::string finished = "Error reading data file <string>, lines returned after finished read!";
  const std::vector<std::string> none;
  const FailureCase cases[] = {
      {"empty text is one blank line", "", "Error reading data file <string>: Could not read data line 0!\n\n",
       none},
      {"text ending with a line feed", "a 1\nb 2\n",
       "Error reading data file <string>: Could not read data line 2!\na 1\n", none},
      {"key without value; first line quoted, not the bad one", "\tfirst 1\nsecond 2\nlonely\nz 1",
       "Error reading data file <string>: Could not read data line 2!\n\tfirst 1\n", none},
      {"blank line in a nested map", "a 1\nm{\n\tx 1\n\n}",
       "Error reading data file <string>: Could not read data line 3!\na 1\n", none},
      {"stray closer at top level", "a 1\n}\nb 2", finished, {"ERROR: ERROR LINES", "ERROR: 2"}},
      {"text that is not a number", "a 1\nx abc\nb 2", finished, {"ERROR: ERROR LINES", "ERROR: 2"}},
      {"bad value on the last line", "a 1\nx abc", finished, {"ERROR: ERROR LINES", "ERROR: 2"}},
      {"unclosed text is a float parse", "x \"abc", finished, {"ERROR: ERROR LINES", "ERROR: 1"}},
      {"whole number with L",
       "a 1\nx 5L",
       finished,
       {"ERROR: Cound't read value \"5L\" as an int @ 1", "ERROR: ERROR LINES", "ERROR: 2"}},
      {"minus inside a number",
       "x 1-2",
       finished,
       {"ERROR: Cound't read value \"1-2\" as an int @ 0", "ERROR: ERROR LINES", "ERROR: 1"}},
      {"whole number too large",
       "x 99999999999999999999",
       finished,
       {"ERROR: Cound't read value \"99999999999999999999\" as an int @ 0", "ERROR: ERROR LINES",
        "ERROR: 1"}},
      {"base64 with wrong padding", "x b\"abc\"\ny 1", finished, {"ERROR: ERROR LINES", "ERROR: 1"}},
      {"base64 with one extra character", "x b\"aGVsb\"", finished, {"ERROR: ERROR LINES", "ERROR: 1"}},
      {"base64 of non-ASCII text", "x b\"aGk\xC3\xA9=\"", finished, {"ERROR: ERROR LINES", "ERROR: 1"}},
      // The nested map is given up at "b abc"; the top level takes "c 2" as
      // its own and is ended by the nested map's closer.
      {"bad value in a nested map", "m{\n\ta 1\n\tb abc\n\tc 2\n}\nz 1", finished,
       {"ERROR: ERROR LINES", "ERROR: 5"}},
      // The list is given up at the blank line; the top level meets "2".
      {"blank line in a list", "l[\n1\n\n2\n]",
       "Error reading data file <string>: Could not read data line 3!\nl[\n", none},
      // In a list a failed whole number writes no error line.
      {"bad whole number in a list", "l[\n5L\n]",
       "Error reading data file <string>: Could not read data line 2!\nl[\n", none},
      {"map closer in a list", "l[\n}\n]", "Error reading data file <string>: Could not read data line 2!\nl[\n",
       none},
      {"list closer in a map", "m{\n]\n}", "Error reading data file <string>: Could not read data line 1!\nm{\n",
       none},
      {"unclosed map", "a 1\nm{\n\tx 1",
       "Error reading data file <string>: the block opened at line 1 is not closed before the end of the input!",
       none},
      // The list takes the "}" for an item, fails on it and is given up; the
      // map then runs to the end of the input.
      {"unclosed list inside a map", "m{\n\tl[\n\t\t1\n}",
       "Error reading data file <string>: the block opened at line 0 is not closed before the end of the input!",
       none},
      // A block given up on its last line never meets its closer: the input
      // ended with it open, so no partial data comes back.
      {"bad value in an unclosed map",
       "m{\n\tx 5L",
       "Error reading data file <string>: the block opened at line 1 is not closed before the end of the input!",
       {"ERROR: Cound't read value \"5L\" as an int @ 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = readString(c.text);
    ASSERT_FALSE(o.ok) << repr(o.data);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.console, c.console);
  }
}

TEST(VelsonRead, FileFailuresNameThePath) {
  TempDir dir;
  std::string path = dir.write("broken.velson", "first 1\nsecond\n");
  // The line "second" has index 1 and no value. The messages are those of the string reads with
  // the path in place of the label.
  Outcome o = readFileOutcome(path);
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Error reading data file " + path + ": Could not read data line 1!\nfirst 1\n");
  path = dir.write("stray.velson", "a 1\n}\n");
  o = readFileOutcome(path);
  EXPECT_EQ(o.message, "Error reading data file " + path + ", lines returned after finished read!");
}

// ---------------------------------------------------------------- debug lines

TEST(VelsonRead, DebugOptionWritesProgressLines) {
  Outcome o = readString("a 1\nl[\n2\n{\n}\n]\nm{\n}", {"debug"});
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.console, (std::vector<std::string>{
                           "DEBUG: reading <string> ...",
                           "DEBUG: read 8 lines.",
                           "DEBUG: readDataDictItem( 0 )",
                           "DEBUG: readDataListItem( 2 )",
                           "DEBUG: readDataDictItem( 4 )",
                           "DEBUG: readDataDictItem end } @ 4",
                           "DEBUG: readDataListItem end ] @ 5",
                           "DEBUG: readDataDictItem( 7 )",
                           "DEBUG: readDataDictItem end } @ 7",
                           "DEBUG: readDataDictItem end None @ 8",
                       }));

  Outcome open = readString("l[\n1", {"debug"});
  ASSERT_FALSE(open.ok);
  // The list's end is the last line written: the read fails before the top level reports an end of
  // its own.
  EXPECT_EQ(open.console.back(), "DEBUG: readDataListItem end None @ 2");

  TempDir dir;
  std::string path = dir.write("d.velson", "_a 1\nb 2\n");
  Outcome file = readFileOutcome(path, false, {"debug"});
  ASSERT_GE(file.console.size(), 2u);
  EXPECT_EQ(file.console[0], "DEBUG: reading " + path + " ...");
  EXPECT_EQ(file.console[1], "DEBUG: read 2 lines.");
  Outcome meta = readFileOutcome(path, true, {"debug"});
  ASSERT_GE(meta.console.size(), 2u);
  EXPECT_EQ(meta.console[0], "DEBUG: reading meta " + path + " ...");
  // The count covers the lines kept for the meta read, so b 2 is not in it.
  EXPECT_EQ(meta.console[1], "DEBUG: read 1 lines.");

  // Without the option the reader is silent.
  EXPECT_TRUE(readString("a 1\nl[\n]").console.empty());
}

// ---------------------------------------------------------------- writing

std::string write(const Value& data) { return velSON().writeDataString(data); }

TEST(VelsonWrite, ExampleMapGivesItsLinesInKeyOrder) {
  // Given as b, a, 10 and written as 10, a, b: number keys come first, then text. The text reads
  // back in that sorted order and still equals data, because Map equality ignores order.
  Map data{{"b", int64_t(2)}, {"a", List{int64_t(1), "x"}}, {int64_t(10), true}};
  std::string text = write(data);
  EXPECT_EQ(text, "10 True\na[\n\t1\n\t\"x\"\n]\nb 2");
  EXPECT_EQ(velSON().readDataString(text), data);
  EXPECT_TRUE(velSON().readDataString(text).contains(int64_t(10)));
}

TEST(VelsonWrite, KeyOrder) {
  struct Case {
    const char* name;
    Map data;
    std::string expected;
  } cases[] = {
      {"numbers by value", Map{{int64_t(10), 1}, {int64_t(2), 1}, {int64_t(-5), 1}, {"3", 1}, {"+4", 1}},
       "-5 1\n2 1\n3 1\n+4 1\n10 1"},
      {"texts by code point", Map{{"b", 1}, {"_x", 1}, {"a", 1}, {"B", 1}, {"\xC3\xA9", 1}, {"Z", 1}},
       "B 1\nZ 1\n_x 1\na 1\nb 1\n\xC3\xA9 1"},
      {"digits sort before meta keys", Map{{"_meta", 1}, {"1st", 1}, {"Name", 1}, {"name", 1}},
       "1st 1\nName 1\n_meta 1\nname 1"},
      {"large numeric texts", Map{{"100000000000000000000", 1}, {"99999999999999999999", 1}},
       "99999999999999999999 1\n100000000000000000000 1"},
      {"equal numbers keep their order", Map{{"07", 1}, {int64_t(7), 2}, {"-0", 3}, {int64_t(0), 4}},
       "-0 3\n0 4\n07 1\n7 2"},
  };
  // Keys that read as whole numbers sort by value, the texts 3 and +4 among them. The two large
  // texts round to the same double, so they pass only if the comparison is exact. -0 and 0 are
  // equal, as are 07 and 7, and each pair keeps its given order. Other texts sort by character
  // code, so 1st (0x31) and Name (0x4e) come ahead of _meta (0x5f).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write(c.data), c.expected);
  }
}

TEST(VelsonWrite, ScalarForms) {
  struct Case {
    Value value;
    std::string written;
  } cases[] = {
      {1.0, "1.0"},          {0.25, "0.25"},         {-3.5, "-3.5"},     {1e-05, "1e-05"},
      {0.0001, "0.0001"},    {2.5e16, "2.5e+16"},    {1e15, "1000000000000000.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {HUGE_VAL, "inf"},     {-HUGE_VAL, "-inf"},    {std::nan(""), "nan"},
      {int64_t(-42), "-42"}, {true, "True"},         {false, "False"},   {Value(), "None"},
      {"plain", "\"plain\""},
      {"q\"uote\nline\r\n", "\"q\\\"uote\\nline\\n\""},
      {"back\\slash", "\"back\\slash\""},
      {bytes("hello"), "b\"aGVsbG8=\""},     {bytes(""), "b\"\""},
      {bytes(std::string("\x00\xff\x10", 3)), "b\"AP8Q\""},
  };
  // 1.0 keeps its .0 so that it reads back as a float, and 0.1 + 0.2 gets the 17 digits needed to
  // restore the same double. 0.0001 and 1e15 are written out in full, while 1e-05 and 2.5e16 use
  // an exponent. Backslashes are not doubled, and carriage returns are dropped. The bytes 00 ff 10
  // are the six-bit groups 0, 15, 60 and 16, which base64 spells AP8Q.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(write(Map{{"k", c.value}}), "k " + c.written);
  }
}

TEST(VelsonWrite, BlocksIndentOneTabPerDepth) {
  // A closer has the indentation of its opener. Blocks inside a list have a bare bracket on their
  // line, since an item has no key, and e comes before inner through sorting.
  Map data{{"top", Map{{"inner", Map{{"deep", List{List{int64_t(1)}, Map{{"k", "v"}}}}}},
                       {"e", List{}}}},
           {"z", Map{}}};
  EXPECT_EQ(write(data),
            "top{\n"
            "\te[\n"
            "\t]\n"
            "\tinner{\n"
            "\t\tdeep[\n"
            "\t\t\t[\n"
            "\t\t\t\t1\n"
            "\t\t\t]\n"
            "\t\t\t{\n"
            "\t\t\t\tk \"v\"\n"
            "\t\t\t}\n"
            "\t\t]\n"
            "\t}\n"
            "}\n"
            "z{\n"
            "}");
  EXPECT_EQ(velSON().readDataString(write(data)), data);
}

TEST(VelsonWrite, KeyForms) {
  // In a bytes key, NUL, 0xff and the line feed are written as two hex digits each, so the key
  // stays on one line. The quote in it's is left as it is.
  Map data{{Bytes{std::string("k\x00\xff\n", 4)}, 1}, {Bytes{"it's"}, 2}};
  EXPECT_EQ(write(data), "b'it's' 2\nb'k\\x00\\xff\\x0a' 1");
  // A key beginning with "#" is written but reads back as a comment; a key
  // with a space reads back only as a block.
  std::string text = write(Map{{"#c", 1}, {"two words", List{int64_t(1)}}, {"a", 2}});
  EXPECT_EQ(text, "#c 1\na 2\ntwo words[\n\t1\n]");
  EXPECT_EQ(velSON().readDataString(text), (Map{{"a", 2}, {"two words", List{int64_t(1)}}}));
  // A line splits at its first space, so the key becomes "two" and "words 1" fails as a value.
  EXPECT_FALSE(readString(write(Map{{"two words", 1}})).ok);
}

// This text reads back from a file but not from a string: an empty file is an empty Map, while an
// empty string is one blank line and fails.
TEST(VelsonWrite, EmptyMapIsEmptyText) { EXPECT_EQ(write(Map{}), ""); }

TEST(VelsonWrite, NonMapDataFailsWithErrorLines) {
  for (const Value& data : {Value(List{int64_t(1), "a"}), Value("text"), Value(int64_t(3))}) {
    std::string message;
    std::string out = captureStdout([&] {
      try {
        // The allow-int-keys option does not lift the need for a Map at the top.
        velSON({"allow-int-keys"}).writeDataString(data);
      } catch (const VelsonTypeError& e) {
        message = e.what();
      }
    });
    EXPECT_EQ(message, std::string("writeDataDictItem requires a dict. Received: ") + data.typeName());
    EXPECT_EQ(consoleLines(out), (std::vector<std::string>{"ERROR: Write attempt failed!", "ERROR: --",
                                                           "ERROR: " + str(data), "ERROR: --"}));
  }
}

// ---------------------------------------------------------------- round trips

TEST(VelsonRoundTrip, DataSurvivesAWriteAndARead) {
  // NaN is left out because it never equals itself, and so is text with a backslash before an n,
  // which changes on the way. INT64_MIN has no positive counterpart, so reading its digits before
  // applying the sign would overflow. 5e-324 and 1.7976931348623157e308 are the smallest and
  // largest positive doubles.
  Map data{
      {"text", "with \"quotes\"\nand a line break"},
      {"empty", ""},
      {"unicode", "\xE2\x9C\x93 \xF0\x9F\x8E\xAE"},
      {"bytes", bytes(std::string("\x00\x01\x02\xfe\xff", 5))},
      {"ints", List{int64_t(0), int64_t(-1), INT64_MAX, INT64_MIN}},
      {"floats", List{0.1, -2.0, 1e-300, 1.7976931348623157e308, 5e-324, 123456789.125, HUGE_VAL}},
      {"flags", List{true, false, Value()}},
      {int64_t(-7), Map{{int64_t(3), "three"}, {"nested", List{Map{}, List{}}}}},
      {"_meta", "m"},
  };
  std::string text = write(data);
  EXPECT_EQ(velSON().readDataString(text), data) << text;
  // The second write catches what equality might pass over, such as -2.0 coming back as a whole
  // number and being written as -2.
  EXPECT_EQ(write(velSON().readDataString(text)), text);
}

TEST(VelsonRoundTrip, BackslashNBecomesALineBreak) {
  // The text holds a backslash and an n. The writer does not double the backslash, so the written
  // form is the same as that of a line break, and the reader cannot tell them apart.
  Map back = velSON().readDataString(write(Map{{"t", "a\\nb"}}));
  EXPECT_EQ(back.at("t"), Value("a\nb"));
  // Carriage returns are dropped on writing.
  back = velSON().readDataString(write(Map{{"t", "a\r\nb"}}));
  EXPECT_EQ(back.at("t"), Value("a\nb"));
}

TEST(VelsonRoundTrip, Files) {
  TempDir dir;
  std::string path = dir / "data.velson";
  Map data{{"a", List{int64_t(1), Map{{"b", 2.5}}}}, {"c", "d"}};
  velSON().writeDataFile(data, path);
  EXPECT_EQ(readFile(path), "a[\n\t1\n\t{\n\t\tb 2.5\n\t}\n]\nc \"d\"");
  EXPECT_EQ(velSON().readDataFile(path), data);

  // Writing replaces the old contents; an empty map gives an empty file.
  velSON().writeDataFile(Map{}, path);
  EXPECT_EQ(readFile(path), "");
  EXPECT_EQ(velSON().readDataFile(path), Map{});

  // A file with one final line break (as editors save) reads the same.
  std::string edited = dir.write("edited.velson", write(data) + "\n");
  EXPECT_EQ(velSON().readDataFile(edited), data);
}

TEST(VelsonRoundTrip, FailedWritesLeaveFilesAlone) {
  TempDir dir;
  std::string path = dir.write("keep.velson", "a 1");
  // The capture keeps the error lines out of the test's own output. The data's type has to be
  // checked before the old contents are given up.
  captureStdout([&] { EXPECT_THROW(velSON().writeDataFile(Value(List{}), path), VelsonTypeError); });
  EXPECT_EQ(readFile(path), "a 1");
  try {
    // The writer does not create folders, so a path through absent ones fails with ENOENT.
    velSON().writeDataFile(Map{{"a", 1}}, dir / "missing/folder/x.velson");
    FAIL() << "no error";
  } catch (const VelsonFileError& e) {
    EXPECT_EQ(e.error_number, ENOENT);
  }
}

}  // namespace
}  // namespace vantle
