// Text layout: markup (colours, shaking, sizes, save-variable values,
// escapes), wrapping, line and paragraph breaks for the letter-by-letter
// writer, alignment and the vertex list the text shaders draw. It draws
// nothing itself.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engineassets/data/value.h"
#include "plugins/ui2d/components/text/font.h"

namespace vantle::ui2d {

// What layout needs from the UI manager. The UI provides one (textHost);
// tests can give a small fake.
class TextHost {
 public:
  virtual ~TextHost() = default;
  // The "text-colours" of the UI settings.
  virtual Map textColours() const = 0;
  // "fonts" -> "default" of the UI settings.
  virtual std::string defaultFontName() const = 0;
  // A save variable, or nothing when it is not set.
  virtual std::optional<Value> saveVar(const std::string& name) const = 0;
  virtual FontLib& fontLib() = 0;
  virtual UI* ui() const { return nullptr; }
};

// The UI manager's host (defined with the UI glue).
std::shared_ptr<TextHost> textHost(UI& ui);

constexpr int A_C1 = 0;
constexpr int A_C2 = 1;
constexpr int A_SHAKE = 2;
constexpr int A_SCALE = 3;

struct CharAttrs {
  int c1 = 0;       // index of the main colour in `colours`
  int c2 = -1;      // index of the second colour; -1: main colour at half alpha
  int shake = 0;
  double scale = 1.0;
  bool operator==(const CharAttrs&) const = default;
};

struct LaidChar {
  std::string character;
  double x = 0, y = 0;  // top-left corner relative to the box, y down
  CharAttrs attrs;
};

// A box size: a number, or "auto" (nothing here).
using BoxSize = std::optional<double>;

// Font choice: nothing (the project's default), a name, or a loaded font.
using FontRef = std::variant<std::monostate, std::string, std::shared_ptr<Font>>;

struct TextrenderOpts {
  std::string text;
  BoxSize width = 216.0;
  BoxSize height = 32.0;
  std::string align = "left";
  bool is_colourised = true;
  FontRef font;
  std::optional<std::string> plugin_ui_folder_path;
  Value default_colour = vantle::List{Value(90), Value(82), Value(82)};
  Value default_colour2;
  bool has_downarrow = false;
  bool allow_spaces_at_line_start = true;
  bool create_verts = true;
  bool ignore_tags = false;
  bool allow_newlines = true;
};

class Textrender {
 public:
  Textrender(std::shared_ptr<TextHost> host, TextrenderOpts opts);

  std::shared_ptr<TextHost> host;
  BoxSize width, height;
  std::string align;
  double actual_width = 0, actual_height = 0;
  std::string text;
  bool ignore_tags, allow_newlines, has_downarrow, create_verts, is_colourised;
  std::string puretext;
  std::vector<LaidChar> characters;
  std::vector<int64_t> newlines;
  std::map<int64_t, double> paragraph_positions;
  std::vector<std::array<double, 4>> colours;
  ParsedColour default_colour, default_colour2;
  std::shared_ptr<Font> font;
  std::vector<float> vertlist;

  // Lays `text` out again from scratch.
  void layoutText();
  ParsedColour parseColour(const Value& colour_in) const;
  // Number of characters in the plain text.
  size_t puretextLength() const;

  static constexpr int FLOATS_PER_VERTEX = 8;
  static constexpr int VERTS_PER_CHAR = 6;

 private:
  void replaceSaveVars();
  void buildVerts();
  bool noSecond() const;
};

// Prepares a source text as the constructor does (tabs after line breaks,
// spaces at line starts, line breaks when not allowed).
std::string prepareText(const std::string& text, bool allow_spaces_at_line_start, bool allow_newlines);

}  // namespace vantle::ui2d

namespace vantle::ui2d {

// Renders a laid-out text into a new image (StaticTextrender's picture):
// the layout's extent, or the given size where it is a number, truncated;
// filled with background (0 to 255 each) unless its alpha is 0. Colourised
// glyph pixels take the main colour where their red is 0 and the second
// colour elsewhere, keeping the glyph's alpha; other glyphs are blended
// over the background as they are.
std::shared_ptr<vantle::Image> renderTextImage(const Textrender& layout, BoxSize width, BoxSize height,
                                               const std::array<int, 4>& background, bool is_colourised);

}  // namespace vantle::ui2d
