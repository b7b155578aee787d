/*
 * Turns launch arguments into options, writes the console's coloured lines and supplies small
 * numeric and text helpers, mostly through the one object G() returns. Arguments come from a
 * stored text or argv, gain the environment's options and end in parseLaunchArgs, where a later
 * option replaces an earlier one of the same name. Console output passes through put(), which
 * drops colour codes when consoleColour() is false. Error lines also go to the application's log
 * file once the vantle pointer is set and logging is on.
 */
#include "engineassets/data/helper.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <glm/gtc/quaternion.hpp>

#include "engineassets/data/velapp.h"

namespace vantle {

namespace colour {
const std::vector<std::pair<std::string, std::string>>& all() {
  // Listed by hand, so a new colour constant needs its own entry here, at the place that keeps
  // declaration order.
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"BLACK", BLACK}, {"RED", RED}, {"GREEN", GREEN}, {"YELLOW", YELLOW}, {"BLUE", BLUE},
      {"MAGENTA", MAGENTA}, {"CYAN", CYAN}, {"LIGHTGREY", LIGHTGREY}, {"DARKGREY", DARKGREY},
      {"LIGHTRED", LIGHTRED}, {"LIGHTGREEN", LIGHTGREEN}, {"LIGHTYELLOW", LIGHTYELLOW},
      {"LIGHTBLUE", LIGHTBLUE}, {"LIGHTMAGENTA", LIGHTMAGENTA}, {"LIGHTCYAN", LIGHTCYAN},
      {"WHITE", WHITE}, {"ENDC", ENDC}, {"BGBLACK", BGBLACK}, {"BGRED", BGRED},
      {"BGGREEN", BGGREEN}, {"BGYELLOW", BGYELLOW}, {"BGBLUE", BGBLUE}, {"BGMAGENTA", BGMAGENTA},
      {"BGCYAN", BGCYAN}, {"BGLIGHTGREY", BGLIGHTGREY}, {"BGDARKGREY", BGDARKGREY},
      {"BGLIGHTRED", BGLIGHTRED}, {"BGLIGHTGREEN", BGLIGHTGREEN},
      {"BGLIGHTYELLOW", BGLIGHTYELLOW}, {"BGLIGHTBLUE", BGLIGHTBLUE},
      {"BGLIGHTMAGENTA", BGLIGHTMAGENTA}, {"BGLIGHTCYAN", BGLIGHTCYAN}, {"BGWHITE", BGWHITE},
      {"ENDBG", ENDBG}};
  return names;
}
}  // namespace colour

// Built on the first call, once even when threads race for it; later writes to its fields are not
// synchronised.
Helper& G() {
  static Helper instance;
  return instance;
}

bool LaunchArgs::has(const std::string& name) const { return get(name) != nullptr; }

// The pointer aims into keyed, so adding an option can invalidate it. parseLaunchArgs keeps names
// unique, so the first match is the only one.
const OptionValue* LaunchArgs::get(const std::string& name) const {
  for (const auto& [k, v] : keyed)
    if (k == name) return &v;
  return nullptr;
}

std::string LaunchArgs::text(const std::string& name, const std::string& fallback) const {
  const OptionValue* v = get(name);
  // An option without "=" holds a bool and gets the fallback, while "--name=" holds an empty text
  // and returns that.
  if (!v || !std::holds_alternative<std::string>(*v)) return fallback;
  return std::get<std::string>(*v);
}

// Quotes have no meaning here, unlike in environmentLaunchOptions. There is always at least one
// piece: an empty text gives one empty string.
std::vector<std::string> splitAtSpaces(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t sp = text.find(' ', start);
    if (sp == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, sp - start));
    start = sp + 1;
  }
}

// Strips every double quote at either end, not just one pair; quotes inside stay. A text of quotes
// alone becomes empty.
static std::string stripQuotes(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == '"') ++a;
  while (b > a && s[b - 1] == '"') --b;
  return s.substr(a, b - a);
}

// A repeated option keeps its first place but takes its last value: "--a=1 --b --a=2" gives a as
// "2", then b as true.
LaunchArgs parseLaunchArgs(const std::vector<std::string>& raw) {
  LaunchArgs out;
  for (const auto& arg : raw) {
    if (arg.rfind("--", 0) != 0) {
      out.positional.push_back(arg);
      continue;
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
      size_t eq = arg.find('=', start);
      pieces.push_back(arg.substr(start, eq == std::string::npos ? std::string::npos : eq - start));
      if (eq == std::string::npos) break;
      start = eq + 1;
    }
    std::string name = pieces[0].substr(2);
    OptionValue value = true;
    // The value ends at the next "=", so "--x=a=b" gives x the text "a".
    if (pieces.size() > 1) value = stripQuotes(pieces[1]);
    bool replaced = false;
    for (auto& [k, v] : out.keyed)
      if (k == name) {
        v = value;
        replaced = true;
      }
    if (!replaced) out.keyed.emplace_back(name, value);
  }
  return out;
}

// Null, which getenv returns for an unset variable, gives no options. The text --a="b c" x gives
// the option "--a=b c" and the ignored word "x"; a bare "--" is ignored too, having no name.
EnvironmentOptions environmentLaunchOptions(const char* text) {
  EnvironmentOptions out;
  if (!text) return out;
  // Words split at white space; double quotes keep spaces inside a word and are dropped.
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (const char* c = text; *c; ++c) {
    if (*c == '"') {
      quoted = !quoted;
      // A quote alone starts a word, so a pair with nothing between still counts as an empty word.
      in_word = true;
    } else if (!quoted && (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += *c;
      in_word = true;
    }
  }
  // The last word has no white space after it to end it. An unclosed quote also ends here, with
  // its spaces kept.
  if (in_word) words.push_back(word);
  // Only keyed options: a positional word would change the project or the entry.
  for (auto& w : words) (w.rfind("--", 0) == 0 && w.size() > 2 ? out.options : out.ignored).push_back(w);
  return out;
}

// A stored args_text replaces argv entirely, even when it is empty. Words the environment parser
// ignored are dropped without a message.
LaunchArgs Helper::loadArgs() const {
  std::vector<std::string> raw = args_text ? splitAtSpaces(*args_text) : argv;
  // Last, so they win over the command line and entry-game.txt.
  for (const auto& o : environmentLaunchOptions(std::getenv(LAUNCH_OPTIONS_ENV)).options) raw.push_back(o);
  return parseLaunchArgs(raw);
}

namespace {
// Empty means no override, leaving the choice to the terminal check.
std::optional<bool>& forcedColour() {
  static std::optional<bool> f;
  return f;
}
}  // namespace

bool Helper::consoleColour() {
  if (forcedColour()) return *forcedColour();
  // Worked out once and remembered: redirecting the output or changing NO_COLOR afterwards has no
  // effect. The forced setting is read on each call instead, so it can change at any time.
  static const bool on = [] {
    const char* no = std::getenv("NO_COLOR");
    return isatty(fileno(stdout)) && !(no && *no);
  }();
  return on;
}

void Helper::forceConsoleColour(std::optional<bool> on) { forcedColour() = on; }

std::string Helper::forConsole(const std::string& text) {
  if (consoleColour() || text.find('\x1b') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // ESC [ parameters m: select graphic rendition, the only codes we write.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
      // Landing on the 'm' lets the loop's increment step past it. A sequence with another ending,
      // such as ESC [ 2 K, is copied unchanged.
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// One console write per piece, as the lines may come from several threads.
static void put(const std::string& s) {
  const std::string t = Helper::forConsole(s);
  std::fwrite(t.data(), 1, t.size(), stdout);
}

// Each part brings its own trailing space, so the values "a" and "b" print as "a b " before the
// line break.
void Helper::debugParts(const std::vector<std::string>& parts, const ConsoleOpts& opts) {
  put(colour::BGGREEN + colour::BLACK + "DEBUG:" + colour::ENDC + colour::ENDBG + " ");
  for (const auto& p : parts) put(p + " ");
  if (opts.append) put(*opts.append + " ");
  if (!opts.n) put("\n");
  std::fflush(stdout);
}

void Helper::logParts(const std::vector<std::string>& parts, const ConsoleOpts& opts) {
  for (const auto& p : parts) put(p + " ");
  if (!opts.n) put("\n");
  std::fflush(stdout);
}

void Helper::errorParts(const std::vector<std::string>& parts, const ConsoleOpts& opts) {
  put(colour::BGRED + colour::WHITE + "ERROR:" + colour::ENDC + colour::ENDBG + " ");
  for (const auto& p : parts) put(p + " ");
  if (!opts.n) put("\n");
  std::fflush(stdout);
  // The log gets the parts without the "ERROR:" label, and put() is not involved, so colour codes
  // inside a part stay in.
  appendToLogFile(parts, !opts.n);
}

void Helper::appendToLogFile(const std::vector<std::string>& parts, bool linebreak) {
  if (!vantle || !vantle->logging_to_file || vantle->log_file.empty()) return;
  // Opened and closed for each message, so the text is handed over before the call returns. A file
  // that cannot be opened is passed over silently; reporting it through error() would lead
  // straight back here.
  std::ofstream f(vantle->log_file, std::ios::app | std::ios::binary);
  if (!f) return;
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i ? " " : "") + parts[i];
  f << joined;
  if (linebreak) f << "\n\n";
}

// Ends the process with status 1. _exit runs no destructors or exit handlers and flushes no
// streams, hence the flushes by hand before it.
void Helper::ddParts(const std::vector<std::string>& parts) {
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? " " : "") + parts[i];
  put(line + "\n");
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(1);
}

void Helper::windowsColourablePrint(const std::string& text) {
  put(text + "\n");
  std::fflush(stdout);
}

// Smallest power of two not below n: 5 gives 8, 8 stays 8, and anything up to 1 gives 1. n must
// not exceed 2 to the 62nd, the largest power int64_t holds.
int64_t Helper::po2(double n) {
  int64_t p = 1;
  while (double(p) < n) p *= 2;
  return p;
}

// Rounds the root up: 10 gives 4, because 3 * 3 is still below it. It counts up one by one, so the
// time grows with the root.
int64_t Helper::nearestSqrt(double n) {
  int64_t s = 1;
  while (double(s) * double(s) < n) ++s;
  return s;
}

// The lower bound is applied last and wins if the bounds are crossed.
double Helper::clamp(double n, double lo, double hi) { return std::max(std::min(n, hi), lo); }

double Helper::wrap(double n, double lo, double hi) {
  double d = hi - lo;
  // fmod keeps the sign of n, so wrap(-10, 0, 360) first gets -10 and the correction makes it 350.
  // Equal bounds give NaN.
  double m = std::fmod(n, d);
  // The modulo takes the divisor's sign.
  if (m != 0 && ((m < 0) != (d < 0))) m += d;
  return lo + m;
}

int64_t Helper::wrapInt(int64_t n, int64_t lo, int64_t hi) {
  int64_t d = hi - lo;
  // Integer modulo by zero is undefined behaviour, so equal bounds must stop here; wrap() gets NaN
  // instead.
  if (d == 0) throw std::domain_error("integer division or modulo by zero");
  int64_t m = n % d;
  if (m != 0 && ((m < 0) != (d < 0))) m += d;
  return lo + m;
}

// Scales by the sum, not the vector length: {1, 3} becomes {0.25, 0.75}. A zero sum gives zeros of
// the same count instead of dividing by it.
std::vector<double> Helper::normalise(const std::vector<double>& nums) {
  double sum = 0;
  for (double x : nums) sum += x;
  std::vector<double> out(nums.size(), 0.0);
  if (sum == 0) return out;
  for (size_t i = 0; i < nums.size(); ++i) out[i] = nums[i] / sum;
  return out;
}

std::pair<int64_t, int64_t> Helper::idToXY(int64_t i, int64_t width) {
  int64_t y = i / width;
  if ((i % width != 0) && ((i < 0) != (width < 0))) --y;  // floor division
  // Taking x from the floored row keeps it in 0 to width - 1 for a positive width: -1 at width 5
  // gives row -1, column 4. width must not be zero.
  return {i - y * width, y};
}

std::pair<glm::dquat, glm::dquat> Helper::slerpable(const glm::dquat& q1, const glm::dquat& q2) {
  glm::dquat mid = glm::normalize(glm::slerp(q1, q2, 0.5));
  glm::dvec3 v = mid * glm::dvec3(0, 0, -1);
  if (v.x > 1.0 || v.y > 1.0 || v.z > 1.0) return {glm::inverse(q1), q2};
  return {q1, q2};
}

// A width or height replaces that axis's edges with ones centred on zero: width 4 spans -2 to 2.
// The six corners form two triangles sharing the diagonal from left bottom to right top.
std::vector<std::vector<double>> Helper::quad(const QuadOpts& o) {
  double left = o.left, top = o.top, right = o.right, bottom = o.bottom;
  if (o.width) {
    left = -*o.width / 2;
    right = *o.width / 2;
  }
  if (o.height) {
    top = *o.height / 2;
    bottom = -*o.height / 2;
  }
  std::vector<std::vector<double>> v = {{left, bottom}, {right, top}, {left, top},
                                        {left, bottom}, {right, bottom}, {right, top}};
  if (o.with_uvs) {
    // Both tables follow the corner order of v, so a change there needs the same change here. The
    // flipped one swaps 0 and 1 in the second coordinate.
    static const double uv[6][2] = {{0, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}};
    static const double fuv[6][2] = {{0, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 6; ++i) {
      const double* t = o.flipped_uvs ? fuv[i] : uv[i];
      v[size_t(i)].push_back(t[0]);
      v[size_t(i)].push_back(t[1]);
    }
  }
  return v;
}

std::string Helper::randString(int length) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded on first use, so threads share no state and need no lock.
  static thread_local std::mt19937 rng{std::random_device{}()};
  // Both bounds are inclusive: 0 to 35 covers the 36 characters and leaves out the array's closing
  // zero.
  std::uniform_int_distribution<int> pick(0, 35);
  std::string out;
  for (int i = 0; i < length; ++i) out += alphabet[pick(rng)];
  return out;
}

// Orders each pair by itself: {5, 2, 1, 9} becomes {2, 5, 1, 9}. A last value without a partner is
// dropped.
std::vector<double> Helper::multiMinMax(const std::vector<double>& flat) {
  std::vector<double> out;
  for (size_t i = 0; i + 1 < flat.size(); i += 2) {
    out.push_back(std::min(flat[i], flat[i + 1]));
    out.push_back(std::max(flat[i], flat[i + 1]));
  }
  return out;
}

// Rewrites floatRepr's exponent form as plain digits; anything without an 'e', including "nan" and
// "inf", returns unchanged.
std::string Helper::floatToStr(double d) {
  std::string r = floatRepr(d);
  size_t e = r.find('e');
  if (e == std::string::npos) return r;
  int exp = std::stoi(r.substr(e + 1));
  bool neg = r[0] == '-';
  if (exp < 0) {
    std::string digits;
    for (size_t i = neg ? 1 : 0; i < e; ++i)
      if (r[i] != '.') digits += r[i];
    // For 1.5e-05 the digits are "15" and the exponent -5, so four zeros go between, giving
    // 0.000015.
    return (neg ? "-" : "") + std::string("0.") + std::string(size_t(-exp - 1), '0') + digits;
  }
  // floatRepr uses a positive exponent only from 1e+16 up, where every double is whole, so no
  // fraction is lost. The largest double has 309 digits, which fits the buffer.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.0f", d);
  return std::string(buf) + ".0";
}

// The first byte is the highest: 1, 2, 3 gives 3 + 512 + 65536 = 66051. The unsigned cast keeps
// bytes from 128 up from turning negative.
int64_t Helper::colourBytesToNumber(const std::string& b) {
  if (b.size() < 3) throw std::out_of_range("colourBytesToNumber needs at least 3 bytes");
  auto u = [&](size_t i) { return int64_t(static_cast<unsigned char>(b[i])); };
  return u(2) + u(1) * 256 + u(0) * 65536;
}

// Short input gives fewer numbers, where colourBytesToNumber throws.
std::vector<int64_t> Helper::colourBytesToRgbNumbers(const std::string& b) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < 3 && i < b.size(); ++i) out.push_back(static_cast<unsigned char>(b[i]));
  return out;
}

std::vector<int64_t> Helper::numberToColourNumbers(int64_t n) {
  if (n < 0) throw std::invalid_argument("numberToColourNumbers needs a non-negative number");
  char buf[32];
  // Padding to six digits keeps each pair in its place: 255 becomes "0000ff" and so 0, 0, 255.
  // Only the first six digits are read, so n has to fit in 24 bits.
  std::snprintf(buf, sizeof buf, "%06llx", static_cast<unsigned long long>(n));
  std::string hex(buf);
  std::vector<int64_t> out;
  for (int i = 0; i < 3; ++i) out.push_back(std::stoll(hex.substr(size_t(i) * 2, 2), nullptr, 16));
  return out;
}

}  // namespace vantle
