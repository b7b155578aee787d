// The script runner: name tables, scopes and the error listings.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "engineassets/script/script_runner.h"
#include "support/capture.h"

namespace script_runner_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using vantle::test::captureStdout;

namespace {

// Runs short Python scripts through execReturnLocals and checks the table of names it returns and
// the listings it prints on failure. A failing script does not throw into C++: the report goes to
// stdout, where captureStdout picks it up, and the table still comes back. Listing lines begin
// with this prefix, white on a red background in terminal escape codes.
const std::string kError = "\x1b[41m\x1b[37;1mERROR:\x1b[39m\x1b[49m ";

TEST(ScriptRunner, DefinitionsLandInTheTable) {
  py::dict names;
  names["start"] = 5;
  py::dict out = execReturnLocals("x = start + 1\ndef f(a=2):\n    return a * 3\n", names);
  // Names passed in are visible to the script, so x is 5 + 1, and f() with its default argument
  // gives 2 * 3.
  EXPECT_EQ(out["x"].cast<int>(), 6);
  EXPECT_EQ(out["f"]().cast<int>(), 6);
  EXPECT_FALSE(names.contains("x")) << "the given names are copied, not filled";
}

TEST(ScriptRunner, HelperNamesAreGlobals) {
  py::dict out = execReturnLocals("mode = GAME\nred = RED\nh = G()\n");
  EXPECT_EQ(out["mode"].cast<int>(), 2);
  EXPECT_EQ(out["red"].cast<std::string>(), "\x1b[31m");
  EXPECT_FALSE(out.contains("GAME")) << "without globalise the helper names stay out of the table";
}

TEST(ScriptRunner, GlobaliseSharesOneScope) {
  // With one scope, functions see the script's other top-level names.
  const char* src = "base = 4\ndef f():\n    return base * 2\nresult = f()\n";
  // A Python function looks up free names in its globals, so f finds base only when the top level
  // writes into that same table.
  py::dict out = execReturnLocals(src, py::dict(), true);
  EXPECT_EQ(out["result"].cast<int>(), 8);
  // The price of the shared scope is that the helper names come back mixed with the script's own.
  EXPECT_TRUE(out.contains("GAME_TEST"));
}

struct ErrorCase {
  std::string name;
  std::string script;
  // Compared as a prefix, because what follows, such as the traceback's text, is not fixed.
  std::string expected_start;  // the listing's first lines
  std::vector<std::string> also;  // further lines that must appear
};

class ScriptErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScriptErrorTest, ReportsAndKeepsNames) {
  const auto& c = GetParam();
  py::dict out;
  std::string text = captureStdout([&] { out = execReturnLocals(c.script); });
  EXPECT_EQ(text.substr(0, c.expected_start.size()), c.expected_start) << text;
  for (const auto& line : c.also) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The syntax case stops before the line number, since Python versions differ on whether an
// unclosed bracket is blamed on its own line or a later one. The indentation listing marks lines
// with > where the other two number them from 1. The names become part of the test names, so they
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptErrorTest,
    ::testing::Values(
        ErrorCase{"indentation", "x = 1\n  y = 2\n",
                  kError + "Indentation error. Code: \n" + kError + ">x = 1 \n" + kError + ">  y = 2 \n", {}},
        ErrorCase{"syntax", "a = 1\nb = (\nc = 3 +\n",
                  kError + "Syntax error on line ", {kError + "1:a = 1 \n", kError + "3:c = 3 + \n"}},
        ErrorCase{"runtime", "a = 1\nraise ValueError('boom')\n",
                  kError + "Error! Code: \n" + kError + "Traceback",
                  {"ValueError: boom", kError + "1:a = 1 \n", kError + "2:raise ValueError('boom') \n",
                   kError + "\x1b[39m \n"}}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptRunner, NamesBeforeAFailureStay) {
  py::dict out;
  captureStdout([&] { out = execReturnLocals("a = 1\nb = 1 / 0\nc = 3\n"); });
  EXPECT_EQ(out["a"].cast<int>(), 1);
  // Execution stops at the division, so the line after it never runs and c is not defined.
  EXPECT_FALSE(out.contains("c"));
}

TEST(ScriptRunner, SyntaxErrorNamesTheLine) {
  std::string text = captureStdout([] { execReturnLocals("ok = 1\nbad = = 2\n"); });
  // Lines are counted from 1 in the script as it was passed, with no shift from added code.
  EXPECT_NE(text.find("Syntax error on line 2. Code:"), std::string::npos) << text;
}

TEST(ScriptRunner, ReachableFromScripts) {
  py::dict scope;
  scope["vantle"] = py::module_::import("vantle");
  py::exec("table = vantle.G().execReturnLocals('z = 9', {'w': 1})", scope);
  EXPECT_EQ(scope["table"]["z"].cast<int>(), 9);
  EXPECT_EQ(scope["table"]["w"].cast<int>(), 1);
}

}  // namespace
}  // namespace script_runner_test_file
