// Bitmap fonts: one image holding every glyph at one height, and a JSON
// description listing the glyphs, their widths and their rows. FontLib
// loads each font once and shares it between every text.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engineassets/data/value.h"
#include "plugins/ui2d/components/text/font_description.h"

namespace vantle {
class Image;
class SharedTexture;
}  // namespace vantle

namespace vantle::ui2d {

class UI;

// A missing font image (a lookup error for scripts).
class FontNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text laid out with bad markup (a "size" that is not a number, a bad hex
// colour): a value error for scripts.
class TextValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Font {
 public:
  Font(std::string name, std::shared_ptr<vantle::Image> image, std::vector<std::string> char_list,
       std::map<std::string, FontChar> characters, int char_height,
       std::map<std::string, std::string> alts, int line_height);

  std::string name;
  std::shared_ptr<vantle::Image> image;
  std::vector<std::string> char_list;
  int char_height;
  int line_height;
  std::map<std::string, std::string> alts;
  std::map<std::string, FontChar> characters;

  // The glyph stored under a name, or nullptr.
  const FontChar* find(const std::string& name) const;
  bool inCharList(const std::string& c) const;
  // The shared texture of the image (bottom row first), made on first use so
  // fonts can be loaded and laid out without a GL context.
  std::shared_ptr<vantle::SharedTexture> texture();

 private:
  std::shared_ptr<vantle::SharedTexture> texture_;
};

class FontLib {
 public:
  using ImageLoader = std::function<std::shared_ptr<vantle::Image>(const std::string&)>;
  // path: the project's UI fonts folder. fallback_path: the plugin's own
  // fonts, used for a font the project does not have.
  FontLib(UI* ui, std::string path, std::string fallback_path = "", ImageLoader load_image = {});

  UI* ui;
  std::map<std::string, std::shared_ptr<Font>> font_list;
  std::string path;
  std::string fallback_path;
  bool debug_print = false;

  static std::string storageName(const std::string& font_name,
                                 const std::optional<std::string>& plugin_ui_folder_path);
  std::shared_ptr<Font> getFont(const std::string& font_name,
                                const std::optional<std::string>& plugin_ui_folder_path = std::nullopt);
  std::shared_ptr<Font> loadFont(const std::string& font_name,
                                 const std::optional<std::string>& plugin_ui_folder_path = std::nullopt);

 private:
  ImageLoader load_image_;
};

// Builds a font from a description text and its image. desc_path only
// names the file in errors.
std::shared_ptr<Font> buildFont(const std::string& name, const std::string& description,
                                const std::string& desc_path, std::shared_ptr<vantle::Image> image);

// Colour parsing result: nothing, -1 ("none") or four numbers 0 to 1.
struct ParsedColour {
  enum Kind { Nothing, NoneColour, Colour } kind = Nothing;
  std::array<double, 4> rgba{0, 0, 0, 1};
  static ParsedColour none() { return {NoneColour, {0, 0, 0, 1}}; }
  static ParsedColour colour(std::array<double, 4> c) { return {Colour, c}; }
  bool operator==(const ParsedColour&) const = default;
};

// Parses a colour value (text, list of 3 or 4 numbers, or nothing) against
// the project's named text colours.
ParsedColour parseColour(const Value& colour_in, const Map& text_colours);

}  // namespace vantle::ui2d
