/*
 * Loads bitmap fonts and turns colour values from settings or scripts into four channel numbers. A
 * font is a .png with a .json description of the same name beside it; getFont answers from the
 * font_list cache and otherwise calls loadFont, which finds both files, has buildFont combine them
 * and stores the result. The GPU texture is made later, when first asked for. Colour parsing
 * shares no state with the fonts and works only from the value and the name table passed in.
 */
#include "plugins/ui2d/components/text/font.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engineassets/data/helper.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"

namespace vantle::ui2d {

namespace fs = std::filesystem;

// ---- Font -----------------------------------------------------------------

Font::Font(std::string name_, std::shared_ptr<vantle::Image> image_, std::vector<std::string> char_list_,
           std::map<std::string, FontChar> characters_, int char_height_,
           std::map<std::string, std::string> alts_, int line_height_)
    : name(std::move(name_)),
      image(std::move(image_)),
      char_list(std::move(char_list_)),
      char_height(char_height_),
      line_height(line_height_),
      alts(std::move(alts_)),
      characters(std::move(characters_)) {}

// Null means the font has no such character. The pointer leads into the font's own map, so it must
// not outlive the font.
const FontChar* Font::find(const std::string& n) const {
  auto it = characters.find(n);
  return it == characters.end() ? nullptr : &it->second;
}

bool Font::inCharList(const std::string& c) const {
  return std::find(char_list.begin(), char_list.end(), c) != char_list.end();
}

// Created on the first call and then shared by all later callers; a font without an image gives
// null.
std::shared_ptr<vantle::SharedTexture> Font::texture() {
  if (!texture_ && image)
    texture_ = vantle::SharedTexture::create(image->stringBuffer(Y_UP), int(image->width), int(image->height));
  return texture_;
}

// ---- Loading --------------------------------------------------------------

std::shared_ptr<Font> buildFont(const std::string& name, const std::string& description,
                                const std::string& desc_path, std::shared_ptr<vantle::Image> image) {
  // Must come before the return statement, which moves the image away while its width and height
  // are still needed here.
  FontDescription d = parseFontDescription(description, desc_path, image->width, image->height);
  return std::make_shared<Font>(name, std::move(image), std::move(d.char_list), std::move(d.characters),
                                d.char_height, std::move(d.alts), d.line_height);
}

FontLib::FontLib(UI* ui_, std::string path_, std::string fallback_path_, ImageLoader load_image)
    : ui(ui_), path(std::move(path_)), fallback_path(std::move(fallback_path_)), load_image_(std::move(load_image)) {
  if (!load_image_)
    load_image_ = [](const std::string& p) {
      vantle::ensureImageCodecs();
      auto img = std::make_shared<vantle::Image>();
      img->load(p);
      return img;
    };
}

std::string FontLib::storageName(const std::string& font_name,
                                 const std::optional<std::string>& plugin_ui_folder_path) {
  if (!plugin_ui_folder_path) return font_name;
  std::string f = *plugin_ui_folder_path;
  // Keeps fonts of the same name from different folders apart: "title" in "plugins/shop" is stored
  // as "plugins:shop:title", while a project font keeps its bare name.
  std::replace(f.begin(), f.end(), '/', ':');
  return f + ":" + font_name;
}

std::shared_ptr<Font> FontLib::getFont(const std::string& font_name,
                                       const std::optional<std::string>& plugin_ui_folder_path) {
  auto it = font_list.find(storageName(font_name, plugin_ui_folder_path));
  if (it != font_list.end()) return it->second;
  return loadFont(font_name, plugin_ui_folder_path);
}

// Unlike getFont, this reads the files every time and replaces the cached entry. Holders of the
// earlier font keep it through their shared pointer.
std::shared_ptr<Font> FontLib::loadFont(const std::string& font_name,
                                        const std::optional<std::string>& plugin_ui_folder_path) {
  std::string folder = plugin_ui_folder_path ? (fs::path(*plugin_ui_folder_path) / "fonts").string() : path;
  std::string image_path = (fs::path(folder) / (font_name + ".png")).string();
  // Only project fonts fall back; a font asked for from a plugin folder must exist there.
  if (!fs::exists(image_path) && !plugin_ui_folder_path && !fallback_path.empty()) {
    // The project has no font of that name: the plugin's own.
    std::string fb = (fs::path(fallback_path) / (font_name + ".png")).string();
    if (fs::exists(fb)) {
      // The folder changes together with the image, so the description is read from beside the
      // image it belongs to.
      folder = fallback_path;
      image_path = fb;
    }
  }
  if (!fs::exists(image_path)) throw FontNotFound("Font image not found at " + image_path);
  std::string desc_path = (fs::path(folder) / (font_name + ".json")).string();
  std::ifstream in(desc_path, std::ios::binary);
  if (!in) throw FontError("Font description " + desc_path + ": the file cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  if (debug_print) G().debug("Loading font", font_name, "from", folder);
  auto font = buildFont(font_name, ss.str(), desc_path, load_image_(image_path));
  // Reached only when image and description both loaded, so a failed load is not cached and the
  // next getFont tries again. A fallback font is stored under the bare name too, and getFont then
  // no longer looks in the project folder for it.
  font_list[storageName(font_name, plugin_ui_folder_path)] = font;
  return font;
}

// ---- Colours --------------------------------------------------------------

namespace {

// Expects 3 or 4 numbers, which the caller has checked, as the loop below reads four entries.
ParsedColour fromNumbers(std::vector<Value> c) {
  if (c.size() == 3) c.push_back(Value(int64_t(255)));
  bool scale = false;
  // One whole number above 1 puts all four channels on the 0 to 255 scale: [255, 128, 0, 255]
  // becomes 1, 0.502, 0, 1. Without one the values are kept, so [1, 0.5, 0, 1] stays as it is.
  for (const auto& v : c)
    if ((v.isInt() && v.asInt() > 1)) scale = true;
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = c[i].asNumber() / (scale ? 255.0 : 1.0);
  return ParsedColour::colour(out);
}

ParsedColour parseColourDepth(const Value& in, const Map& names, int depth) {
  // Opaque black stands in for an unknown name or a hex text of the wrong length. Bad hex digits
  // and values of the wrong type raise instead.
  const ParsedColour fallback = ParsedColour::colour({0, 0, 0, 1});
  if (in.isNone()) return {};
  if (in.isText()) {
    std::string s = in.asText();
    // The lowered copy serves only the "none" test; colour names are looked up with their case
    // kept.
    std::string lower = s;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "none") return ParsedColour::none();
    if (!s.empty() && s[0] == '#') {
      std::string h = s.substr(1);
      // The short form doubles each digit: "#F80" becomes FF8800, then gains FF as alpha, giving
      // 1, 0.533, 0, 1.
      if (h.size() == 3 || h.size() == 4) {
        std::string w;
        for (char c : h) w += std::string(2, c);
        h = w;
      }
      if (h.size() == 6) h += "FF";
      if (h.size() != 8) return fallback;
      std::array<double, 4> out{};
      for (int i = 0; i < 4; ++i) {
        std::string part = h.substr(i * 2, 2);
        // Both digits are tested first because std::stoi would accept a leading space or sign and
        // stop quietly at a bad second digit, reading "1G" as 1.
        if (!std::isxdigit((unsigned char)part[0]) || !std::isxdigit((unsigned char)part[1]))
          throw TextValueError("invalid literal for int() with base 16: '" + part + "' in the colour " + s);
        // Hex digits are always 0 to 255, even when all four are 0 or 1.
        out[i] = std::stoi(part, nullptr, 16) / 255.0;
      }
      return ParsedColour::colour(out);
    }
    const Value* named = names.find(Key(s));
    if (!named) {
      std::string known;
      for (const auto& [k, v] : names.entries()) known += (known.empty() ? "" : ", ") + keyRepr(k);
      G().error("Text colour not found in project settings!", s, "[" + known + "]");
      return fallback;
    }
    // A name may stand for another name, but only to a limited depth. Past it the table is
    // replaced by an empty one, so two names that point at each other end in the logged error and
    // opaque black instead of endless recursion; a #hex text at that depth still works.
    if (named->isText() && depth < 4) return parseColourDepth(*named, names, depth + 1);
    return parseColourDepth(*named, Map(), depth + 1);
  }
  if (in.isList()) {
    const List& l = in.asList();
    bool ok = (l.size() == 3 || l.size() == 4);
    // Booleans are refused explicitly, so that [true, 0, 0] is an error and not a colour.
    for (const auto& v : l) ok = ok && v.isNumber() && !v.isBool();
    if (!ok) throw TextValueError("A colour is 3 or 4 numbers, a name or a #hex text, not " + repr(in));
    return fromNumbers(l);
  }
  throw TextValueError("A colour is 3 or 4 numbers, a name or a #hex text, not " + repr(in));
}

}  // namespace

ParsedColour parseColour(const Value& colour_in, const Map& text_colours) {
  return parseColourDepth(colour_in, text_colours, 0);
}

}  // namespace vantle::ui2d
