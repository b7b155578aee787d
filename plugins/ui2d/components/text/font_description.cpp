/*
 * Turns a bitmap font's JSON text into glyph rectangles, in image pixels and in texture
 * coordinates, and holds the UTF-8 helpers that split text into characters. Parsing runs in stages
 * that lean on each other: the shape of the JSON, the two heights, the glyph widths and tops, the
 * agreement of the two glyph lists, then packing, and last the aliases and alts, which copy packed
 * glyphs. The checks report through one thrower that puts the description's path before the
 * message, so a caller gets a complete font or an exception.
 */
#include "plugins/ui2d/components/text/font_description.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "engineassets/data/value.h"

namespace vantle::ui2d {

using json = nlohmann::json;

// ---- UTF-8 ----------------------------------------------------------------

std::u32string utf8Decode(const std::string& s) {
  // Malformed bytes become U+FFFD instead of raising an error, so a caller gets a result for
  // whatever bytes it passes.
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; extra = 1; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; extra = 2; }
    else if ((c >> 3) == 30) { cp = c & 0x07; extra = 3; }
    else { out.push_back(0xFFFD); ++i; continue; }  // stray byte
    // A sequence cut off by the end of the text: a two-byte lead at index 4 of 5 bytes needs index
    // 5, so one U+FFFD stands for whatever is left.
    if (i + extra >= s.size() + (extra ? 0 : 1) && extra) {
      out.push_back(0xFFFD);
      break;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = s[i + k];
      if ((d >> 6) != 2) { ok = false; break; }
      // Each continuation byte adds six bits: E2 96 BE starts as 0x02, grows to 0x96 and ends as
      // 0x25BE.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Only the lead byte is skipped, so the byte that broke the sequence is read again by itself:
    // C3 41 gives U+FFFD and then "A".
    if (!ok) { out.push_back(0xFFFD); ++i; continue; }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

// The ranges pick the shortest form: U+00E9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
// 0xA9.
std::string utf8Encode(char32_t c) {
  std::string o;
  if (c < 0x80) o += char(c);
  else if (c < 0x800) { o += char(0xC0 | (c >> 6)); o += char(0x80 | (c & 0x3F)); }
  else if (c < 0x10000) {
    o += char(0xE0 | (c >> 12)); o += char(0x80 | ((c >> 6) & 0x3F)); o += char(0x80 | (c & 0x3F));
  } else {
    o += char(0xF0 | (c >> 18)); o += char(0x80 | ((c >> 12) & 0x3F));
    o += char(0x80 | ((c >> 6) & 0x3F)); o += char(0x80 | (c & 0x3F));
  }
  return o;
}

std::string utf8Encode(const std::u32string& s) {
  std::string o;
  for (char32_t c : s) o += utf8Encode(c);
  return o;
}

// A character here is one code point, so a letter followed by a separate combining accent gives
// two entries.
std::vector<std::string> utf8Chars(const std::string& s) {
  std::vector<std::string> out;
  for (char32_t c : utf8Decode(s)) out.push_back(utf8Encode(c));
  return out;
}

// ---- Description ----------------------------------------------------------

namespace {

// Marked noreturn because callers go straight on to use the value they have just checked.
[[noreturn]] void bad(const std::string& desc_path, const std::string& what) {
  throw FontError("Font description " + desc_path + ": " + what);
}

double number(const json& j, const std::string& desc_path, const std::string& what) {
  if (!j.is_number()) bad(desc_path, what + " must be a number, not " + j.dump());
  return j.get<double>();
}

// A height in pixels: a number an int can hold (cut to a whole number).
int pixels(const json& j, const std::string& desc_path, const std::string& what) {
  double v = number(j, desc_path, what);
  // The range is tested before the cast, since converting a double that an int cannot hold is
  // undefined. Fractions are cut towards zero, so 15.9 gives 15.
  if (!(v > -2147483648.0 && v < 2147483648.0))
    bad(desc_path, what + " must be a whole number of pixels, not " + j.dump());
  return int(v);
}

std::string oneChar(const json& j, const std::string& desc_path, const std::string& what) {
  if (!j.is_string()) bad(desc_path, what + " must be a one-character text, not " + j.dump());
  std::string s = j.get<std::string>();
  // Counts code points, not bytes: "é" passes with its two bytes, while an empty text fails.
  if (utf8Decode(s).size() != 1) bad(desc_path, what + " must be one character, not \"" + s + "\"");
  return s;
}

}  // namespace

FontDescription parseFontDescription(const std::string& description, const std::string& desc_path,
                                     int64_t image_width, int64_t image_height) {
  json d;
  // The JSON library's exception is turned into FontError here, so callers handle one type for an
  // unusable text.
  try {
    d = json::parse(description);
  } catch (const json::exception& e) {
    bad(desc_path, std::string("not valid JSON (") + e.what() + ")");
  }
  if (!d.is_object()) bad(desc_path, "must hold one JSON object");
  // Presence is checked first because d[key] on a changeable json object would quietly add a null
  // for an absent key.
  for (const char* key : {"charlist", "pixelmap", "charheight", "lineheight"})
    if (!d.contains(key)) bad(desc_path, std::string("missing the key \"") + key + "\"");

  std::vector<std::string> charlist;
  const json& cl = d["charlist"];
  // The text "ab" and the list ["a", "b"] give the same character list.
  if (cl.is_string()) {
    charlist = utf8Chars(cl.get<std::string>());
  } else if (cl.is_array()) {
    for (const auto& c : cl) charlist.push_back(oneChar(c, desc_path, "each \"charlist\" entry"));
  } else {
    bad(desc_path, "\"charlist\" must be a text or a list of characters");
  }
  const json& pm = d["pixelmap"];
  if (!pm.is_object()) bad(desc_path, "\"pixelmap\" must be an object");
  int char_height = pixels(d["charheight"], desc_path, "\"charheight\"");
  int line_height = pixels(d["lineheight"], desc_path, "\"lineheight\"");
  if (char_height <= 0) bad(desc_path, "\"charheight\" must be above 0");

  std::map<std::string, std::pair<double, double>> pixelmap;  // width, top
  for (auto it = pm.begin(); it != pm.end(); ++it) {
    const json& v = it.value();
    if (!v.is_array() || v.size() != 2)
      bad(desc_path, "\"pixelmap\" entry \"" + it.key() + "\" must be [width, top]");
    pixelmap[it.key()] = {number(v[0], desc_path, "a glyph width"), number(v[1], desc_path, "a glyph top")};
    if (pixelmap[it.key()].first < 0)
      bad(desc_path, "\"pixelmap\" entry \"" + it.key() + "\" has a negative width");
  }

  // The character list: "charlist", then the prompt glyphs when present.
  std::vector<std::string> char_list = charlist;
  // These names are longer than one character, so "charlist" cannot supply them and they are added
  // by name.
  for (const char* extra : {"downarrow", "rightarrow"})
    if (pixelmap.count(extra)) char_list.push_back(extra);
  // Together the two loops make both lists name the same glyphs, so the pixelmap[c] lookups below
  // never create an empty entry.
  for (const auto& c : char_list)
    if (!pixelmap.count(c)) bad(desc_path, "\"pixelmap\" has no entry for the character \"" + c + "\"");
  for (const auto& [k, v] : pixelmap)
    if (std::find(char_list.begin(), char_list.end(), k) == char_list.end())
      bad(desc_path, "\"pixelmap\" names \"" + k + "\", which is not in \"charlist\"");

  // Rows are the distinct tops of "charlist" alone. Tops 0 and 16 give two rows, raised to three,
  // so with a "charheight" of 16 the image is taken to be 48 pixels high.
  std::set<double> tops;
  for (const auto& c : charlist) tops.insert(pixelmap[c].second);
  int rows = int(tops.size());
  if (rows > 1) rows += 1;  // the extra row holds the prompt glyphs
  // An empty "charlist" still counts as one row, which keeps the divisions by rows below valid.
  if (rows == 0) rows = 1;

  // Pack each row from x = 0 in list order.
  std::map<double, double> running;
  std::map<std::string, FontChar> characters;
  const double iw = double(image_width), ih = double(image_height);
  for (const auto& c : char_list) {
    if (characters.count(c)) continue;  // listed twice: one glyph
    auto [w, top] = pixelmap[c];
    // A top seen for the first time starts at 0. Widths 5 and 7 on one row take x 0 to 5 and 5 to
    // 12, so list order must match the order in the image.
    double left = running[top];
    double right = left + w;
    running[top] = right;
    // Whole numbers print as integers only where an integer holds them.
    auto num = [](double v) {
      return v == std::floor(v) && std::fabs(v) < 9007199254740992.0 ? std::to_string(int64_t(v)) : floatRepr(v);
    };
    if (right > iw || top < 0 || top + char_height > ih || left < 0)
      bad(desc_path, "the glyph \"" + c + "\" (" + num(left) + ", " + num(top) + ", " + num(right) + ", " +
                         num(top + char_height) + ") lies outside the image (" +
                         std::to_string(image_width) + " x " + std::to_string(image_height) + ")");
    // Texture coordinates take the image to be rows x charheight high: a
    // glyph reaching below that would sample outside the texture.
    if (top + char_height > double(char_height) * rows)
      bad(desc_path, "the glyph \"" + c + "\" has its top at " + num(top) + ", below the font's " +
                         std::to_string(rows) + (rows == 1 ? " row" : " rows") + " (\"charheight\" " +
                         std::to_string(char_height) + ")");
    // With three rows of 16, a top of 16 gives a = 1/3 and b = 2/3; taken from 1 they become t 2/3
    // at the top and 1/3 at the bottom.
    double a = top / (double(char_height) * rows);
    double b = a + 1.0 / rows;
    FontChar fc{c, w, FontRect{left, top, right, top + char_height},
                FontRect{left / iw, 1 - a, right / iw, 1 - b}};
    characters[c] = fc;
  }
  // Aliases in list order, so a "downarrow" entry of its own (listed after
  // the characters) wins over the one borrowed from "▾".
  for (const auto& c : char_list) {
    // An alias copies the whole glyph, its name included: the entry under "..." still has "…" as
    // its name.
    const FontChar fc = characters[c];
    if (c == ELLIPSIS) characters["..."] = fc;
    if (c == DOWNARROW && !pixelmap.count("downarrow")) characters["downarrow"] = fc;
    if (c == RIGHTARROW && !pixelmap.count("rightarrow")) characters["rightarrow"] = fc;
    if (c == EACUTE) characters["eacute"] = fc;
  }

  std::map<std::string, std::string> alts;
  if (d.contains("alts")) {
    const json& al = d["alts"];
    if (!al.is_object()) bad(desc_path, "\"alts\" must be an object");
    for (auto it = al.begin(); it != al.end(); ++it) {
      std::string from = it.key();
      std::string to = oneChar(it.value(), desc_path, "the alt of \"" + from + "\"");
      auto t = characters.find(to);
      if (t == characters.end()) bad(desc_path, "the alt of \"" + from + "\" names \"" + to + "\", which the font lacks");
      alts[from] = to;
      // Adding to a std::map leaves its other entries in place, so t stays valid here. A key that
      // already has a glyph is replaced by the alt.
      characters[from] = t->second;
    }
  }
  FontDescription out;
  out.char_list = std::move(char_list);
  out.characters = std::move(characters);
  out.char_height = char_height;
  out.line_height = line_height;
  out.alts = std::move(alts);
  return out;
}


}  // namespace vantle::ui2d
