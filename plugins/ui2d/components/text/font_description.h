// Font description files: the JSON text that lists a bitmap font's glyphs,
// their widths and their rows, turned into glyph rectangles for an image of
// a given size. Needs nothing but the text, so it can be checked on its own.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::ui2d {

inline const std::string ELLIPSIS = "\u2026";
inline const std::string DOWNARROW = "\u25be";
inline const std::string RIGHTARROW = "\u25b6";
inline const std::string EACUTE = "\u00e9";

// A font description that cannot be used; the message names the file.
class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FontRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool operator==(const FontRect&) const = default;
};

struct FontChar {
  std::string name;
  double width = 0;           // advance, also the glyph's width in the image
  FontRect source_rect;       // pixels, y from the image's top
  FontRect source_scalar_rect;  // s left, t top, s right, t bottom (t = 0 at the bottom)
};

struct FontDescription {
  std::vector<std::string> char_list;
  std::map<std::string, FontChar> characters;  // with the aliases and alts
  int char_height = 0;
  int line_height = 0;
  std::map<std::string, std::string> alts;
};

// Reads a description for an image of the given size; throws FontError
// naming desc_path for anything unusable.
FontDescription parseFontDescription(const std::string& description, const std::string& desc_path,
                                     int64_t image_width, int64_t image_height);

// UTF-8 helpers: the characters of a text, each as its own UTF-8 text.
std::vector<std::string> utf8Chars(const std::string& s);
std::u32string utf8Decode(const std::string& s);
std::string utf8Encode(char32_t c);
std::string utf8Encode(const std::u32string& s);

}  // namespace vantle::ui2d
