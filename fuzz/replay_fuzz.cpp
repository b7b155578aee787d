// libFuzzer target for input replay files (--input; see docs/fuzzing.md).
// Any text may be refused, but only with an InputReplayError naming the file
// and the line. Each line is also read on its own: the whole text is accepted
// exactly when every line is, a refused text names its first bad line, and
// every accepted event holds the very numbers its line gives (nothing wraps
// around silently).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engineassets/sdl/input_replay.h"
#include "engineassets/sdl/sdl_input.h"

using namespace vantle;

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "replay_fuzz: %s\n", what.c_str());
  std::abort();
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream ws(line);
  std::vector<std::string> w;
  for (std::string t; ws >> t;) w.push_back(t);
  return w;
}

// The numbers the event holds, in the order its line gives them.
std::vector<int64_t> numbersOf(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return {e.button.x, e.button.y, e.button.button};
    case SDL_MOUSEMOTION: return {e.motion.x, e.motion.y};
    case SDL_MOUSEWHEEL: return {e.wheel.y};
    case SDL_WINDOWEVENT: return {e.window.data1, e.window.data2};
    default: return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SDLInput input;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string whole_error;
  try {
    parseInputReplay(text, "fuzz.txt", input);
  } catch (const InputReplayError& e) {
    whole_error = e.what();
    if (whole_error.rfind("fuzz.txt:", 0) != 0) broken("error without file and line: " + whole_error);
  }

  // Line by line, as getline splits the text.
  std::istringstream lines(text);
  std::string line;
  int lineno = 0;
  while (std::getline(lines, line)) {
    ++lineno;
    std::vector<ReplayEvent> one;
    try {
      one = parseInputReplay(line, "fuzz.txt", input);
    } catch (const InputReplayError&) {
      std::string want = "fuzz.txt:" + std::to_string(lineno) + ":";
      if (whole_error.rfind(want, 0) != 0)
        broken("line " + std::to_string(lineno) + " is bad alone, but the text says: " +
               (whole_error.empty() ? "(accepted)" : whole_error));
      return 0;
    }
    if (one.empty()) continue;
    auto w = words(line);
    std::vector<int64_t> got = numbersOf(one[0].event);
    for (size_t i = 0; i < got.size(); ++i) {
      int64_t want = 0;
      std::from_chars(w[2 + i].data(), w[2 + i].data() + w[2 + i].size(), want);
      if (got[i] != want) broken("line '" + line + "' became the number " + std::to_string(got[i]));
    }
  }
  if (!whole_error.empty()) broken("every line reads alone, but the text fails: " + whole_error);
  return 0;
}
