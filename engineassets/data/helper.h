// The process-wide helper object G: launch arguments, the coloured console
// lines every subsystem writes, and small numeric helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engineassets/data/value.h"

namespace vantle {

class VelApp;

constexpr int EDITOR = 0;
constexpr int GAME_TEST = 1;
constexpr int GAME = 2;
constexpr int Y_UP = 0;
constexpr int Y_DOWN = 1;
inline const std::string EPSILON = "\xC6\x90";  // U+0190

namespace colour {
#define VANTLE_SGR(name, params) inline const std::string name = "\x1b[" params "m";
VANTLE_SGR(BLACK, "30") VANTLE_SGR(RED, "31") VANTLE_SGR(GREEN, "32") VANTLE_SGR(YELLOW, "33")
VANTLE_SGR(BLUE, "34") VANTLE_SGR(MAGENTA, "35") VANTLE_SGR(CYAN, "36") VANTLE_SGR(LIGHTGREY, "37")
VANTLE_SGR(DARKGREY, "30;1") VANTLE_SGR(LIGHTRED, "31;1") VANTLE_SGR(LIGHTGREEN, "32;1")
VANTLE_SGR(LIGHTYELLOW, "33;1") VANTLE_SGR(LIGHTBLUE, "34;1") VANTLE_SGR(LIGHTMAGENTA, "35;1")
VANTLE_SGR(LIGHTCYAN, "36;1") VANTLE_SGR(WHITE, "37;1")
VANTLE_SGR(ENDC, "39")
VANTLE_SGR(BGBLACK, "40") VANTLE_SGR(BGRED, "41") VANTLE_SGR(BGGREEN, "42") VANTLE_SGR(BGYELLOW, "43")
VANTLE_SGR(BGBLUE, "44") VANTLE_SGR(BGMAGENTA, "45") VANTLE_SGR(BGCYAN, "46") VANTLE_SGR(BGLIGHTGREY, "47")
VANTLE_SGR(BGDARKGREY, "100") VANTLE_SGR(BGLIGHTRED, "101") VANTLE_SGR(BGLIGHTGREEN, "102")
VANTLE_SGR(BGLIGHTYELLOW, "103") VANTLE_SGR(BGLIGHTBLUE, "104") VANTLE_SGR(BGLIGHTMAGENTA, "105")
VANTLE_SGR(BGLIGHTCYAN, "106") VANTLE_SGR(BGWHITE, "107")
VANTLE_SGR(ENDBG, "49")
#undef VANTLE_SGR
// Every constant by name, in declaration order (for scripts).
const std::vector<std::pair<std::string, std::string>>& all();
}  // namespace colour

// The text form a console line gives a value (as str() would).
inline std::string textOf(const std::string& s) { return s; }
inline std::string textOf(const char* s) { return s ? s : "None"; }
inline std::string textOf(char c) { return std::string(1, c); }
inline std::string textOf(bool b) { return b ? "True" : "False"; }
inline std::string textOf(double d) { return floatRepr(d); }
inline std::string textOf(float d) { return floatRepr(double(d)); }
inline std::string textOf(const Value& v) { return str(v); }
inline std::string textOf(std::nullptr_t) { return "None"; }
template <class T>
  requires std::is_integral_v<T>
std::string textOf(T i) { return std::to_string(i); }

struct ConsoleOpts {
  bool n = false;                     // no line break at the end
  std::optional<std::string> append;  // debug only: written after the values
};

// Keyed launch options: a text value, or true for an option without "=".
using OptionValue = std::variant<std::string, bool>;
struct LaunchArgs {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, OptionValue>> keyed;  // in first-seen order

  bool has(const std::string& name) const;
  const OptionValue* get(const std::string& name) const;
  // The option's text, or fallback when absent or given without a value.
  std::string text(const std::string& name, const std::string& fallback = "") const;
};

// Extra launch options from the environment, added to every run (the command
// line's or entry-game.txt's): how tests and a game maker's CI drive a
// packaged game headless, e.g. "--frames=300 --screenshot=/tmp/shot.png".
inline constexpr const char* LAUNCH_OPTIONS_ENV = "VANTLE_LAUNCH_OPTIONS";
struct EnvironmentOptions {
  std::vector<std::string> options;  // the --keyed words, in order
  std::vector<std::string> ignored;  // anything else
};
EnvironmentOptions environmentLaunchOptions(const char* text);

class Helper {
 public:
  // The application object; set by its constructor.
  VelApp* vantle = nullptr;
  std::optional<std::string> args_text;
  // Arguments after the executable's own name, as the launcher received them.
  std::vector<std::string> argv;

  LaunchArgs loadArgs() const;
  void argsFromText(const std::string& text) { args_text = text; }

  template <class... A>
  void debug(const A&... a) { debugParts({textOf(a)...}); }
  template <class... A>
  void log(const A&... a) { logParts({textOf(a)...}); }
  template <class... A>
  void error(const A&... a) { errorParts({textOf(a)...}); }
  void debugParts(const std::vector<std::string>& parts, const ConsoleOpts& opts = {});
  void logParts(const std::vector<std::string>& parts, const ConsoleOpts& opts = {});
  void errorParts(const std::vector<std::string>& parts, const ConsoleOpts& opts = {});
  [[noreturn]] void ddParts(const std::vector<std::string>& parts);
  // Plain console write (standard output here; Windows would translate colours).
  void windowsColourablePrint(const std::string& text);
  // Colour codes go out only to a terminal, and not when NO_COLOR is set
  // (to anything but the empty text). Tests that compare the codes force it.
  static bool consoleColour();
  static void forceConsoleColour(std::optional<bool> on);
  // The text without its colour codes when the console takes none.
  static std::string forConsole(const std::string& text);

  static int64_t po2(double n);
  static int64_t nearestSqrt(double n);
  static double diff(double a, double b) { return a > b ? a - b : b - a; }
  static double clamp(double n, double lo, double hi);
  static double wrap(double n, double lo, double hi);
  static int64_t wrapInt(int64_t n, int64_t lo, int64_t hi);
  static std::vector<double> normalise(const std::vector<double>& nums);
  static std::pair<int64_t, int64_t> idToXY(int64_t i, int64_t width);
  static int64_t xyToID(int64_t x, int64_t y, int64_t width) { return y * width + x; }
  static double lerp(double a, double b, double i) { return a + (b - a) * i; }
  static std::pair<glm::dquat, glm::dquat> slerpable(const glm::dquat& q1, const glm::dquat& q2);
  struct QuadOpts {
    double left = 0, top = 1, right = 1, bottom = 0;
    std::optional<double> width, height;
    bool with_uvs = false, flipped_uvs = false;
  };
  static std::vector<std::vector<double>> quad(const QuadOpts& o);
  static std::string randString(int length = 6);
  static std::string s(double n) { return n == 1 ? "" : "s"; }
  static std::vector<double> multiMinMax(const std::vector<double>& flat);
  static std::string floatToStr(double d);
  static int64_t colourBytesToNumber(const std::string& bytes);
  static std::vector<int64_t> colourBytesToRgbNumbers(const std::string& bytes);
  static std::vector<int64_t> numberToColourNumbers(int64_t n);
  static int64_t colourNumbersToNumber(int64_t r, int64_t g, int64_t b) {
    return b + g * 256 + r * 65536;
  }

 private:
  void appendToLogFile(const std::vector<std::string>& parts, bool linebreak);
};

Helper& G();

// Parses launch arguments as the launcher does (exposed for tests and tools).
LaunchArgs parseLaunchArgs(const std::vector<std::string>& raw);
// Splits at every single space: two spaces in a row give an empty piece.
std::vector<std::string> splitAtSpaces(const std::string& text);

}  // namespace vantle
