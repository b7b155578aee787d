// `vantle-tool velson` on files made by hand and by other programs.
#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"
#include "support/test_paths.h"

namespace vantle {
namespace {

using test::readFile;
using test::TempDir;

// Runs the velson command as a separate process and compares its exit status, standard output and
// standard error with exact expected text. Input comes from fixture files or from files that a
// test writes into its own temporary directory, so the tests share no changing state. Together
// they fix three exit statuses: 0 for a file that was read, 1 for one that could not be, and 2 for
// wrong arguments.
const std::string kFixtures = std::string(VANTLE_FIXTURES_DIR) + "/velson/";

using ToolRun = test::SplitResult;
using test::shellQuote;

// Runs the tool with standard output and standard error kept apart.
ToolRun runTool(const std::string& args) {
  // The arguments go to the shell as they stand, so callers quote paths themselves and may pass
  // several arguments, or none, in one string.
  return test::runSplit(std::string(VANTLE_TOOL_BIN) + " velson " + args);
}

TEST(VelsonTool, PrintsAHandEditedFileNormalised) {
  ToolRun r = runTool(shellQuote(kFixtures + "hand_edited.velson"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, readFile(kFixtures + "expected_hand_edited.txt"));
}

TEST(VelsonTool, PrintsJson) {
  ToolRun r = runTool(shellQuote(kFixtures + "hand_edited.velson") + " --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, readFile(kFixtures + "expected_hand_edited.json"));
}

// Feeds the tool its own output: normalising a second time must change nothing, otherwise saved
// files would keep changing.
TEST(VelsonTool, NormalisedOutputIsStable) {
  TempDir dir;
  ToolRun first = runTool(shellQuote(kFixtures + "hand_edited.velson"));
  ASSERT_EQ(first.status, 0);
  dir.write("again.velson", first.out);
  ToolRun second = runTool(shellQuote(dir / "again.velson"));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
}

TEST(VelsonTool, ReadsFilesWrittenByOtherPrograms) {
  TempDir dir;
  // Windows line breaks, space indentation, unsorted keys, numbers in other
  // spellings, written by another language's runtime.
  std::string py = dir / "make.py";
  // Python's newline argument turns each \n into \r\n on writing, so the lines themselves are
  // joined with plain \n.
  dir.write("make.py",
            "import sys\n"
            "lines = ['zeta 1', '# note', 'Alpha{', '  +7 .25', '  10 \"ten\"', '  2 -0', '}',\n"
            "         'list[', '  nan', '  -inf', '  1E-7', ']', 'bytes b\"/w==\"']\n"
            "open(sys.argv[1], 'w', newline='\\r\\n').write('\\n'.join(lines) + '\\n')\n");
  ASSERT_EQ(std::system(("python3 " + shellQuote(py) + " " + shellQuote(dir / "py.velson")).c_str()), 0);
  // Without this check the test could pass on a file that has no Windows line breaks at all.
  ASSERT_NE(readFile(dir / "py.velson").find("\r\n"), std::string::npos);

  ToolRun r = runTool(shellQuote(dir / "py.velson"));
  EXPECT_EQ(r.status, 0) << r.err;
  // The text form drops the comment line and sorts keys. Number keys sort by value, giving 2, 7,
  // 10 where text order would put 10 first. Numbers are respelled too: +7 becomes 7, .25 becomes
  // 0.25, -0 becomes 0 and 1E-7 becomes 1e-07.
  EXPECT_EQ(r.out,
            "Alpha{\n"
            "\t2 0\n"
            "\t7 0.25\n"
            "\t10 \"ten\"\n"
            "}\n"
            "bytes b\"/w==\"\n"
            "list[\n"
            "\tnan\n"
            "\t-inf\n"
            "\t1e-07\n"
            "]\n"
            "zeta 1\n");

  r = runTool(shellQuote(dir / "py.velson") + " --json");
  EXPECT_EQ(r.status, 0) << r.err;
  // The JSON form keeps the file's own order: zeta stays first, and the number keys stay 7, 10, 2,
  // now as strings. JSON has no nan or infinity, so both become null, and bytes are wrapped in an
  // object with a base64 member.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"Alpha\": {\n"
            "    \"7\": 0.25,\n"
            "    \"10\": \"ten\",\n"
            "    \"2\": 0\n"
            "  },\n"
            "  \"list\": [\n"
            "    null,\n"
            "    null,\n"
            "    1e-07\n"
            "  ],\n"
            "  \"bytes\": {\n"
            "    \"base64\": \"/w==\"\n"
            "  }\n"
            "}\n");

  // printf, with tabs and no final line break.
  ASSERT_EQ(std::system(("printf 'b\\t\\t2\\na 1' > " + shellQuote(dir / "pf.velson")).c_str()), 0);
  r = runTool(shellQuote(dir / "pf.velson"));
  // "b\t\t2" has no space to split at.
  EXPECT_EQ(r.status, 1);
  // Now each line has a space to split at. In the first, the tab after the space is skipped and
  // the value is 2. In the second, the tab stands before the space, so it belongs to the key and
  // is printed again.
  ASSERT_EQ(std::system(("printf 'b \\t2\\na\\t 1' > " + shellQuote(dir / "pf.velson")).c_str()), 0);
  r = runTool(shellQuote(dir / "pf.velson"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\t 1\nb 2\n");
}

// A file with no lines is valid and holds an empty map, so the text form prints nothing and the
// JSON form prints an empty object.
TEST(VelsonTool, EmptyFile) {
  TempDir dir;
  dir.write("empty.velson", "");
  ToolRun r = runTool(shellQuote(dir / "empty.velson"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = runTool(shellQuote(dir / "empty.velson") + " --json");
  EXPECT_EQ(r.out, "{}\n");
}

TEST(VelsonTool, BadFilesExitWithTheReadersMessage) {
  TempDir dir;
  std::string bad_value = kFixtures + "bad_value.velson";
  std::string stray = kFixtures + "stray_closer.velson";
  // In UTF-8 the byte E9 opens a three-byte sequence, and the quote after it cannot continue one.
  dir.write("latin1.velson", "name \"caf\xE9\"\n");
  // The second line break leaves an empty line with index 1, as the messages count lines from 0.
  dir.write("two_breaks.velson", "a 1\n\n");
  struct Case {
    std::string path;
    std::string message;  // the end of standard error
  } cases[] = {
      {bad_value, "Error reading data file " + bad_value + ": Could not read data line 4!\na 1\n"},
      {stray, "Error reading data file " + stray + ", lines returned after finished read!\n"},
      {dir / "latin1.velson", "Error reading data file " + (dir / "latin1.velson") +
                                  ": not valid UTF-8 text (line 0)!\n"},
      {dir / "two_breaks.velson",
       "Error reading data file " + (dir / "two_breaks.velson") + ": Could not read data line 1!\na 1\n"},
      {dir / "absent.velson", "Error reading data file " + (dir / "absent.velson") +
                                  ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Both output forms must fail alike and leave standard output empty, so a redirected result
    // never holds half a document.
    for (const char* extra : {"", " --json"}) {
      ToolRun r = runTool(shellQuote(c.path) + extra);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // Stops before the subtraction below could wrap around and make substr throw.
      ASSERT_GE(r.err.size(), c.message.size());
      EXPECT_EQ(r.err.substr(r.err.size() - c.message.size()), c.message) << r.err;
    }
  }
  // The reader's error lines go to standard error too, ahead of the message.
  ToolRun r = runTool(shellQuote(stray));
  EXPECT_NE(r.err.find("ERROR LINES"), std::string::npos) << r.err;
}

TEST(VelsonTool, WrongArgumentsShowUsage) {
  // No file, an unknown switch, and two files. The names need not exist: the expected status is 2,
  // not the 1 that an absent file gives.
  for (const char* args : {"", "--bogus", "a.velson b.velson"}) {
    SCOPED_TRACE(args);
    ToolRun r = runTool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: vantle-tool velson FILE [--json]"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantle
