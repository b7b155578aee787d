// libFuzzer target for bitmap-font description files (see docs/fuzzing.md).
// Any text may be refused, but only with a FontError naming the file. A
// description that is accepted must place every glyph inside the image, with
// texture coordinates between 0 and 1, and every alt must lead to a glyph.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugins/ui2d/components/text/font_description.h"

using namespace vantle::ui2d;

namespace {

const char* kPath = "fonts/fuzz.json";

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "font_fuzz: %s\n", what.c_str());
  std::abort();
}

bool unit(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

void check(const std::string& text, int64_t w, int64_t h) {
  FontDescription d;
  try {
    d = parseFontDescription(text, kPath, w, h);
  } catch (const FontError& e) {
    if (std::string(e.what()).find(kPath) == std::string::npos) broken("error without the file: " + std::string(e.what()));
    return;
  }
  if (d.char_height <= 0) broken("accepted a char height of " + std::to_string(d.char_height));
  for (const auto& c : d.char_list) {
    auto it = d.characters.find(c);
    if (it == d.characters.end()) broken("no glyph for listed character " + c);
    const FontRect& r = it->second.source_rect;
    if (!(r.left >= 0 && r.left <= r.right && r.right <= double(w) && r.top >= 0 && r.top <= r.bottom &&
          r.bottom <= double(h)))
      broken("glyph " + c + " outside the image or inverted");
    const FontRect& s = it->second.source_scalar_rect;
    if (!unit(s.left) || !unit(s.right) || !unit(s.top) || !unit(s.bottom))
      broken("glyph " + c + " has texture coordinates outside 0..1");
  }
  for (const auto& [from, to] : d.alts)
    if (!d.characters.count(from) || !d.characters.count(to)) broken("alt " + from + " leads nowhere");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The default font's image, and one too small for most glyphs.
  check(text, 256, 48);
  check(text, 8, 8);
  return 0;
}
