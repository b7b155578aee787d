// The helper object: launch arguments, console lines, numeric helpers, and
// the same helpers as scripts see them.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "engineassets/data/helper.h"
#include "support/capture.h"

namespace helper_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;
using vantle::test::captureStdout;

namespace {

// Checks how launch options are parsed and merged, the exact bytes of console lines, and the
// numeric, list and colour helpers. The table-driven suites each pass one row to one test body: an
// ArgsCase goes through parseLaunchArgs, while a ScriptCase is evaluated in the embedded Python
// interpreter and compared by its repr. The console tests capture standard output around a call
// and compare the whole text. The script tests need a running interpreter that can import vantle.
// One test sets a process-wide environment variable and unsets it again before checking results.
struct ArgsCase {
  std::string name;
  std::vector<std::string> raw;
  std::vector<std::string> positional;
  // The options in the order they should come out. A bare flag carries the bool true, and an
  // option with an equals sign carries text, even when that text is empty.
  std::vector<std::pair<std::string, OptionValue>> keyed;
};

class LaunchArgsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(LaunchArgsTest, Parses) {
  const auto& c = GetParam();
  LaunchArgs a = parseLaunchArgs(c.raw);
  EXPECT_EQ(a.positional, c.positional);
  EXPECT_EQ(a.keyed, c.keyed);
}

// Only a double dash makes an option, so -p stays positional. For --a=b=c the value is b: text
// from the second equals sign on is dropped. A repeated option keeps its first place but takes the
// last value, so --m=1 --x --m=2 gives m=2, then x. The lambda turns each row's name into the test
// name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchArgsTest,
    ::testing::Values(
        ArgsCase{"positional", {"Proj", "overworld25:begin"}, {"Proj", "overworld25:begin"}, {}},
        ArgsCase{"flag_without_value", {"Proj", "--final"}, {"Proj"}, {{"final", true}}},
        ArgsCase{"value", {"--map=town"}, {}, {{"map", std::string("town")}}},
        ArgsCase{"two_equals_keeps_middle", {"--a=b=c"}, {}, {{"a", std::string("b")}}},
        ArgsCase{"quotes_stripped", {"--name=\"x y\""}, {}, {{"name", std::string("x y")}}},
        ArgsCase{"single_dash_is_positional", {"P", "-p", "-faulthandler"}, {"P", "-p", "-faulthandler"}, {}},
        ArgsCase{"later_option_replaces", {"--m=1", "--x", "--m=2"}, {},
                 {{"m", std::string("2")}, {"x", true}}},
        ArgsCase{"empty_value", {"--k="}, {}, {{"k", std::string("")}}}),
    [](const auto& info) { return info.param.name; });

TEST(LaunchArgs, EntryTextSplitsAtEverySpace) {
  // A quoted value with a space is cut at the space: the second word with
  // its trailing quote becomes a positional argument.
  auto raw = splitAtSpaces("Proj  --name=\"two words\" overworld25");
  // The pieces are Proj, an empty one from the double space, --name="two, words" and overworld25.
  ASSERT_EQ(raw.size(), 5u);
  EXPECT_EQ(raw[1], "");
  LaunchArgs a = parseLaunchArgs(raw);
  EXPECT_EQ(a.positional, (std::vector<std::string>{"Proj", "", "words\"", "overworld25"}));
  // The opening quote is removed although its partner went to another piece.
  EXPECT_EQ(a.text("name"), "two");
}

TEST(LaunchArgs, ArgsTextReplacesCommandLine) {
  Helper h;
  h.argv = {"A", "B"};
  EXPECT_EQ(h.loadArgs().positional, (std::vector<std::string>{"A", "B"}));
  // The text takes over from argv, and loadArgs works out its answer on each call, so the same
  // helper now reports C.
  h.argsFromText("C --final");
  EXPECT_EQ(h.loadArgs().positional, (std::vector<std::string>{"C"}));
  EXPECT_TRUE(h.loadArgs().has("final"));
}

// Extra options from the environment: keyed words only, quotes keep spaces,
// and they come last, so they win over entry-game.txt's.
TEST(LaunchArgs, EnvironmentOptionsAreAddedToEveryRun) {
  struct Case {
    const char* text;
    std::vector<std::string> options, ignored;
  };
  // Tabs and newlines separate words as spaces do, and quotes are removed after they have held a
  // value together. A plain word, a single-dash word and a lone -- all land in ignored.
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"  --frames=300\t--uncapped\n", {"--frames=300", "--uncapped"}, {}},
      {"--screenshot=\"/tmp/a b/shot.png\" --fresh", {"--screenshot=/tmp/a b/shot.png", "--fresh"}, {}},
      {"OtherGame --map=x -p --", {"--map=x"}, {"OtherGame", "-p", "--"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EnvironmentOptions e = environmentLaunchOptions(c.text);
    EXPECT_EQ(e.options, c.options);
    EXPECT_EQ(e.ignored, c.ignored);
  }
  // getenv returns null for an unset variable, so null has to mean no options.
  EXPECT_TRUE(environmentLaunchOptions(nullptr).options.empty());

  Helper h;
  h.argsFromText("Game --final --map=exvill --frames=10");
  ::setenv(LAUNCH_OPTIONS_ENV, "--frames=300 Other --screenshot=/tmp/s.png", 1);
  // Must run while the variable is set. The result is kept in a, so the checks below can follow
  // the unset.
  LaunchArgs a = h.loadArgs();
  ::unsetenv(LAUNCH_OPTIONS_ENV);
  // Other came from the environment and is not a keyed option, so it does not become a second
  // positional argument.
  EXPECT_EQ(a.positional, std::vector<std::string>{"Game"});
  EXPECT_EQ(a.text("frames"), "300");
  EXPECT_EQ(a.text("screenshot"), "/tmp/s.png");
  EXPECT_EQ(a.text("map"), "exvill");
  // With the variable gone, the entry text's 10 is back: the environment is read on each call, not
  // stored in the helper.
  EXPECT_EQ(h.loadArgs().text("frames"), "10");
}

TEST(Console, LinesAreByteExact) {
  const std::string debug_prefix = "\x1b[42m\x1b[30mDEBUG:\x1b[39m\x1b[49m ";
  const std::string error_prefix = "\x1b[41m\x1b[37;1mERROR:\x1b[39m\x1b[49m ";
  // Every part is followed by a space, the last one included, which is why a space stands before
  // the newline.
  EXPECT_EQ(captureStdout([] { G().debug(1, "a"); }), debug_prefix + "1 a \n");
  // n = true means no newline. The appended text is treated as one more part and gets its own
  // trailing space.
  EXPECT_EQ(captureStdout([] { G().debugParts({"x"}, {.n = true, .append = "tail"}); }),
            debug_prefix + "x tail ");
  // A bool prints as True, the Python spelling, so C++ and script lines look alike.
  EXPECT_EQ(captureStdout([] { G().log("plain", 2.5, true); }), "plain 2.5 True \n");
  EXPECT_EQ(captureStdout([] { G().error("bad"); }), error_prefix + "bad \n");
  EXPECT_EQ(captureStdout([] { G().logParts({"no break"}, {.n = true}); }), "no break ");
}

TEST(Console, ScriptLinesUseTextForms) {
  std::string out = captureStdout([] {
    py::exec(R"(
import vantle
g = vantle.G()
g.debug(1, "a", append="!")
g.log([1, 'x'], None, 1.0)
g.log("joined", n=True)
g.log("", n=False)
)");
  });
  // The two spaces after joined come from two calls: one follows the word itself, the other
  // follows the empty string of the last call, which then ends the line.
  EXPECT_EQ(out, "\x1b[42m\x1b[30mDEBUG:\x1b[39m\x1b[49m 1 a ! \n[1, 'x'] None 1.0 \njoined  \n");
}

TEST(Constants, ColourCodesAndModes) {
  EXPECT_EQ(colour::LIGHTRED, "\x1b[31;1m");
  EXPECT_EQ(colour::BGDARKGREY, "\x1b[100m");
  EXPECT_EQ(colour::ENDC, "\x1b[39m");
  EXPECT_EQ(colour::ENDBG, "\x1b[49m");
  py::module_ m = py::module_::import("vantle");
  EXPECT_EQ(m.attr("GAME").cast<int>(), 2);
  EXPECT_EQ(m.attr("Y_DOWN").cast<int>(), 1);
  EXPECT_EQ(m.attr("EPSILON").cast<std::string>(), "\xC6\x90");
  EXPECT_EQ(m.attr("BGWHITE").cast<std::string>(), "\x1b[107m");
}

// Helper results as a script sees them (repr of the returned value).
struct ScriptCase {
  std::string expr;
  // Comparing the repr checks the type as well as the value: 4 is an int, 3.0 a float and '4'
  // would be text.
  std::string repr;
};

class HelperScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(HelperScriptTest, Result) {
  py::dict scope;
  scope["vantle"] = py::module_::import("vantle");
  // The lambda binds g to the helper, so a case can be any single expression that uses g.
  py::object r = py::eval("(lambda g: " + GetParam().expr + ")(vantle.G())", scope);
  EXPECT_EQ(py::repr(r).cast<std::string>(), GetParam().repr) << GetParam().expr;
}

// The wrap rows fit x % (hi - lo) + lo with Python's remainder: 8 % 4 + 4 = 4 and -90 % 360 + 0 =
// 270. With crossed limits clamp returns the lower one, so (5, 10, 0) gives 10. normalise divides
// by the sum, not the length: [1, 3] becomes [0.25, 0.75]. Colour bytes pack as 1 * 65536 + 2 *
// 256 + 3 = 66051, and a fourth byte is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelperScriptTest,
    ::testing::Values(
        ScriptCase{"g.wrap(8, 4, 8)", "4"}, ScriptCase{"g.wrap(3.5, 0, 360)", "3.5"},
        ScriptCase{"g.wrap(1, 1, 4)", "2"}, ScriptCase{"g.wrap(5, 4, 8)", "5"},
        ScriptCase{"g.wrap(-90, 0, 360)", "270"}, ScriptCase{"g.clamp(5, 10, 0)", "10"},
        ScriptCase{"g.clamp(5, 0, 3)", "3"}, ScriptCase{"g.po2(0)", "1"}, ScriptCase{"g.po2(1)", "1"},
        ScriptCase{"g.po2(3)", "4"}, ScriptCase{"g.po2(1024)", "1024"}, ScriptCase{"g.nearestSqrt(10)", "4"},
        ScriptCase{"g.nearestSqrt(0)", "1"}, ScriptCase{"g.nearestSqrt(16)", "4"},
        ScriptCase{"g.diff(3, 10)", "7"}, ScriptCase{"g.normalise(0, 0, 0)", "[0.0, 0.0, 0.0]"},
        ScriptCase{"g.normalise([1, 3])", "[0.25, 0.75]"}, ScriptCase{"g.normalize(1, 1)", "[0.5, 0.5]"},
        ScriptCase{"g.idToXY(7, 3)", "(1, 2)"}, ScriptCase{"g.idToXY(-1, 3)", "(2, -1)"},
        ScriptCase{"g.xyToID(1, 2, 3)", "7"}, ScriptCase{"g.lerp(0, 10, 0.25)", "2.5"},
        ScriptCase{"g.lirp(2, 4, 0.5)", "3.0"},
        ScriptCase{"g.s(1)", "''"}, ScriptCase{"g.s(2)", "'s'"}, ScriptCase{"g.s(0)", "'s'"},
        ScriptCase{"g.multiMinMax(3, 1, [5, [2]])", "[1, 3, 2, 5]"},
        ScriptCase{"g.flattenAnyD([[1, 2], [3, [4]]])", "[1, 2, 3, 4]"},
        ScriptCase{"g.flatten2D([[1, 2], [3]])", "[1, 2, 3]"},
        ScriptCase{"g.flatten3D([[[1], [2]], [[3]]])", "[1, 2, 3]"},
        ScriptCase{"g.listsIntersect([1, 2, 2, 3], [2, 3, 4])", "2"},
        ScriptCase{"g.floatToStr(1e-05)", "'0.00001'"}, ScriptCase{"g.floatToStr(0.5)", "'0.5'"},
        ScriptCase{"g.floatToStr(1.25e-05)", "'0.0000125'"}, ScriptCase{"g.floatToStr(-0.0)", "'-0.0'"},
        ScriptCase{"g.floatToStr(1e16)", "'10000000000000000.0'"},
        ScriptCase{"g.floatToStr(-2.5e-07)", "'-0.00000025'"}, ScriptCase{"g.floatToStr(0.1)", "'0.1'"},
        ScriptCase{"g.floatToStr(3.0)", "'3.0'"},
        ScriptCase{"g.colourBytesToNumber(bytes([1, 2, 3, 9]))", "66051"},
        ScriptCase{"g.colourBytesToRgbNumbers(bytes([1, 2, 3, 9]))", "[1, 2, 3]"},
        ScriptCase{"g.numberToColourNumbers(255)", "[0, 0, 255]"},
        ScriptCase{"g.numberToColourNumbers(0x123456)", "[18, 52, 86]"},
        ScriptCase{"g.numberToColourNumbers(0x12345678)", "[18, 52, 86]"},
        ScriptCase{"g.colourNumbersToNumber(1, 2, 3)", "66051"},
        ScriptCase{"g.isClass(True, int)", "True"}, ScriptCase{"g.isClass(bool, int)", "True"},
        ScriptCase{"g.isClass(int, bool)", "False"}, ScriptCase{"g.isClass(3, str)", "False"},
        ScriptCase{"len(g.randString())", "6"}, ScriptCase{"len(g.randString(12))", "12"},
        ScriptCase{"set(g.randString(200)) <= set('abcdefghijklmnopqrstuvwxyz0123456789')", "True"},
        ScriptCase{"g.quad()", "[[0.0, 0.0], [1.0, 1.0], [0.0, 1.0], [0.0, 0.0], [1.0, 0.0], [1.0, 1.0]]"},
        ScriptCase{"g.quad(width=4, height=2)",
                   "[[-2.0, -1.0], [2.0, 1.0], [-2.0, 1.0], [-2.0, -1.0], [2.0, -1.0], [2.0, 1.0]]"},
        ScriptCase{"g.quad(with_uvs=True)[1]", "[1.0, 1.0, 1.0, 1.0]"},
        ScriptCase{"[v[2:] for v in g.quad(with_uvs=True, flipped_uvs=True)]",
                   "[[0.0, 1.0], [1.0, 0.0], [0.0, 0.0], [0.0, 1.0], [1.0, 1.0], [1.0, 0.0]]"}));

TEST(HelperNumbers, CppForms) {
  EXPECT_EQ(Helper::wrap(8, 4, 8), 4);
  EXPECT_EQ(Helper::wrap(-90, 0, 360), 270);
  EXPECT_EQ(Helper::wrapInt(-1, 0, 4), 3);
  // Division rounds down, not towards zero: -4 / 3 gives row -2, and -4 - (-2 * 3) leaves column
  // 2.
  EXPECT_EQ(Helper::idToXY(-4, 3), (std::pair<int64_t, int64_t>{2, -2}));
  EXPECT_EQ(Helper::floatToStr(2.5e16), "25000000000000000.0");
  EXPECT_EQ(Helper::floatToStr(1e-4), "0.0001");
  // The sum is zero here, so the values come back as zeros instead of the NaN a division would
  // give.
  EXPECT_EQ(Helper::normalise({0, 0}), (std::vector<double>{0.0, 0.0}));
  // Two bytes cannot supply the three channels the number is built from.
  EXPECT_THROW(Helper::colourBytesToNumber("ab"), std::out_of_range);
}

TEST(FloatRepr, MatchesScriptLanguage) {
  // The values sit on both sides of the points where Python's repr changes to an exponent: 1e-4 is
  // written plainly and 1e-5 is not, and likewise 9999999999999998.0 and 1e16. Negative zero must
  // keep its sign, and 5e-324 is the smallest positive double.
  for (double d : {0.0, -0.0, 1.0, 0.1, 0.25, -3.5, 1e-4, 1e-5, 1.5e-7, 123456.789, 1e15, 9999999999999998.0,
                   1e16, 2.5e16, 1e300, 5e-324, 1.0 / 3, 1e22, 100.0}) {
    // The running interpreter supplies the expected text, so no digits are written by hand here.
    std::string expected = py::repr(py::float_(d)).cast<std::string>();
    EXPECT_EQ(floatRepr(d), expected) << d;
  }
}

}  // namespace
}  // namespace helper_test_file
