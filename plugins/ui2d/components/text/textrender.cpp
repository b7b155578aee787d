/*
 * Turns marked-up text into placed glyphs and, if asked, a vertex list. The constructor cleans the
 * text, picks the font and default colours, then runs layoutText, which needs all three.
 * layoutText fills in save variables, then walks the text once with a pen position, a stack of
 * attributes for the open tags and the latest place to break a line. buildVerts comes last because
 * alignment needs the finished line widths. A new layout clears the earlier results, so text can
 * be assigned and laid out again.
 */
#include "plugins/ui2d/components/text/textrender.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "engineassets/data/helper.h"

namespace vantle::ui2d {

// Line breaks are removed last because the patterns before need them to find a line's start:
// "a\n\t b" becomes "a\n b", then "a\nb", then "ab" when neither is allowed.
std::string prepareText(const std::string& text, bool allow_spaces_at_line_start, bool allow_newlines) {
  static const std::regex tabs("\n\t+");
  static const std::regex spaces("\n +");
  std::string t = std::regex_replace(text, tabs, "\n");
  if (!allow_spaces_at_line_start) {
    t = std::regex_replace(t, spaces, "\n");
    if (!t.empty() && t[0] == ' ') t.erase(0, 1);
  }
  if (!allow_newlines) std::erase(t, '\n');
  return t;
}

Textrender::Textrender(std::shared_ptr<TextHost> host_, TextrenderOpts o)
    : host(std::move(host_)),
      width(o.width),
      height(o.height),
      align(o.align),
      ignore_tags(o.ignore_tags),
      allow_newlines(o.allow_newlines),
      has_downarrow(o.has_downarrow),
      create_verts(o.create_verts),
      is_colourised(o.is_colourised) {
  text = prepareText(o.text, o.allow_spaces_at_line_start, o.allow_newlines);
  if (auto* f = std::get_if<std::shared_ptr<Font>>(&o.font); f && *f) {
    font = *f;
  } else if (auto* n = std::get_if<std::string>(&o.font)) {
    font = host->fontLib().getFont(*n, o.plugin_ui_folder_path);
  } else {
    font = host->fontLib().getFont(host->defaultFontName());
  }
  default_colour = parseColour(o.default_colour);
  default_colour2 = parseColour(o.default_colour2);
  layoutText();
}

ParsedColour Textrender::parseColour(const Value& colour_in) const {
  return ui2d::parseColour(colour_in, host->textColours());
}

// Counts code points, not bytes, and includes line breaks, which have no entry in characters.
size_t Textrender::puretextLength() const { return utf8Decode(puretext).size(); }

bool Textrender::noSecond() const { return default_colour2.kind != ParsedColour::Colour; }

// The result replaces text, so a later layout does not read a filled-in variable again. A value
// from the first pass may itself hold "#s{name}", which the second pass then fills.
void Textrender::replaceSaveVars() {
  // "\s{name}" first, then "#s{name}"; unset variables stay as written.
  for (const char* pattern : {R"(\\s\{(.+?)\})", R"(#s\{(.+?)\})"}) {
    std::regex re(pattern);
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), re);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      out += text.substr(last, m.position(0) - last);
      auto v = host->saveVar(m[1].str());
      out += v ? str(*v) : m[0].str();
      last = m.position(0) + m.length(0);
    }
    out += text.substr(last);
    text = out;
  }
}

namespace {

// The whole trimmed value must be a number: " 1.5 " gives 1.5, while "1.5x" or an empty value
// throws.
double parseSize(const std::u32string& v) {
  std::string s = utf8Encode(v);
  size_t a = s.find_first_not_of(" \t\n");
  size_t b = s.find_last_not_of(" \t\n");
  std::string t = a == std::string::npos ? "" : s.substr(a, b - a + 1);
  try {
    size_t used = 0;
    double d = std::stod(t, &used);
    if (used == t.size()) return d;
  } catch (const std::exception&) {
  }
  throw TextValueError("could not convert string to float: '" + s + "' (text size tag)");
}

}  // namespace

void Textrender::layoutText() {
  replaceSaveVars();
  characters.clear();
  puretext.clear();
  newlines.clear();
  paragraph_positions.clear();
  vertlist.clear();
  actual_width = actual_height = 0;
  colours.clear();
  // Slot 0 is the main colour and slot 1 the second default if there is one; the base attributes
  // and the prompt arrow rely on these places.
  colours.push_back(default_colour.kind == ParsedColour::Colour ? default_colour.rgba
                                                                : std::array<double, 4>{0, 0, 0, 1});
  if (!noSecond()) colours.push_back(default_colour2.rgba);

  // The bottom entry holds the defaults and is never popped, so back() is valid with no tag open.
  std::vector<CharAttrs> stack{CharAttrs{0, noSecond() ? -1 : 1, 0, 1.0}};
  std::vector<std::u32string> open_tags;
  // Colour values are parsed once per text; the project's names first.
  Map names = host->textColours();
  std::map<std::u32string, ParsedColour> parsed;
  for (const auto& [k, v] : names.entries())
    if (k.isText()) parsed[utf8Decode(k.text())] = ui2d::parseColour(Value(k.text()), names);

  const double lh = font->line_height;
  const std::u32string T = utf8Decode(text);
  const size_t n = T.size();
  double x = 0, y = 0;
  // Index of the first character after the latest space or line break: the start of the word that
  // moves down on overflow.
  int64_t breakpoint = 0;
  static const std::vector<std::u32string> tag_names = {U"colour", U"color", U"shake", U"big",
                                                        U"small", U"size", U"colour2", U"color2"};

  auto scaledWidth = [&](const LaidChar& lc) { return font->characters.at(lc.character).width * lc.attrs.scale; };

  size_t i = 0;
  while (i < n) {
    char32_t c = T[i];
    bool escaped = false;
    if (c == U'\\' && i + 1 < n) {
      ++i;
      c = T[i];
      puretext += utf8Encode(c);
      escaped = true;
    }
    if (!escaped && !ignore_tags && c == U'[' && i + 1 < n) {
      // Only the innermost tag can be closed: in "[big][shake]a[/big]" the closing tag does not
      // match "shake" and is read as ordinary text.
      if (!open_tags.empty()) {
        std::u32string close = U"[/" + open_tags.back() + U"]";
        if (T.compare(i, close.size(), close) == 0) {
          if (stack.size() > 1) stack.pop_back();
          open_tags.pop_back();
          i += close.size();
          continue;
        }
      }
      bool handled = false;
      for (const auto& name : tag_names) {
        if (T.compare(i + 1, name.size(), name) != 0) continue;
        size_t after = i + 1 + name.size();
        // The name must end here, so "[colour2=" is not taken for "colour".
        if (after >= n || (T[after] != U']' && T[after] != U'=')) continue;
        // Copying the enclosing attributes lets nested tags combine. A scale replaces the outer
        // one: "[big][small]" gives 0.75, not 1.5.
        CharAttrs top = stack.back();
        if (name == U"colour" || name == U"color" || name == U"colour2" || name == U"color2") {
          size_t close = T.find(U']', after);
          if (close == std::u32string::npos) break;  // no "]": ordinary text
          std::u32string value = T[after] == U'=' ? T.substr(after + 1, close - after - 1) : U"";
          auto pc = parsed.find(value);
          if (pc == parsed.end())
            pc = parsed.emplace(value, ui2d::parseColour(Value(utf8Encode(value)), names)).first;
          // Stays -1 for a value that is not a colour. Equal colours share one slot.
          int index = -1;
          if (pc->second.kind == ParsedColour::Colour) {
            auto f = std::find(colours.begin(), colours.end(), pc->second.rgba);
            if (f == colours.end()) {
              colours.push_back(pc->second.rgba);
              index = int(colours.size() - 1);
            } else {
              index = int(f - colours.begin());
            }
          }
          if (name.back() == U'2') top.c2 = index;
          else top.c1 = index;
          i = close + 1;
        } else if (name == U"shake") {
          top.shake = 1;
          i += 7;
        } else if (name == U"big") {
          top.scale = 2.0;
          i += 5;
        } else if (name == U"small") {
          top.scale = 0.75;
          i += 7;
        } else {  // size
          size_t close = T.find(U']', after);
          if (close == std::u32string::npos) {
            top.scale = 1.0;
            i = n;
          } else {
            top.scale = parseSize(T[after] == U'=' ? T.substr(after + 1, close - after - 1) : U"");
            i = close + 1;
          }
        }
        stack.push_back(top);
        open_tags.push_back(name);
        handled = true;
        break;
      }
      if (handled) continue;
    }

    std::string ch = utf8Encode(c);
    if (c == U'\n') {
      // Save variables are filled in after prepareText, so a value can still bring a line break
      // here when breaks are not allowed.
      if (allow_newlines) {
        puretext += "\n";
        x = 0;
        y += lh;
        int64_t idx = int64_t(characters.size()) - 1;
        // The next line's first character: a word that overflows there
        // moves down alone, not with the end of the line above.
        breakpoint = int64_t(characters.size());
        // A run of breaks shares one idx and is recorded once. With line height 16, "ab\n\ncd"
        // records idx 1 and paragraph position 32, the top of "cd".
        if (std::find(newlines.begin(), newlines.end(), idx) == newlines.end()) {
          newlines.push_back(idx);
          if (i + 1 < n && T[i + 1] == U'\n') paragraph_positions[idx] = y + lh;
        }
      }
    } else if (font->inCharList(ch) || font->alts.count(ch)) {
      auto alt = font->alts.find(ch);
      if (alt != font->alts.end()) ch = alt->second;
      const FontChar* fc = font->find(ch);
      puretext += ch;
      characters.push_back(LaidChar{ch, x, y, stack.back()});
      x += fc->width * stack.back().scale;
      // A space may pass the edge without causing a wrap. With glyphs 10 wide and width 40, the
      // "d" of "ab cd" brings x to 50; the word starts at index 3 with x 30, so "c" moves to 0 and
      // "d" to 10 on the next line, and x becomes 20.
      if (ch != " " && width && x > *width) {
        size_t last = characters.size() - 1;
        size_t from = breakpoint < 0 ? size_t(std::max<int64_t>(0, int64_t(characters.size()) + breakpoint))
                                     : std::min<size_t>(size_t(breakpoint), last);
        double d = characters[from].x;
        for (size_t k = from; k <= last; ++k) {
          characters[k].x -= d;
          characters[k].y += lh;
        }
        x = characters[last].x + scaledWidth(characters[last]);
        y = characters[last].y;
        // A wrap records the new line's first character, while a written line break records the
        // last character before it.
        newlines.push_back(breakpoint);
      } else if (ch == " ") {
        breakpoint = int64_t(characters.size());
      }
    }
    // Measured after a wrap, so the overflow that caused it does not count.
    actual_width = std::max(actual_width, x);
    actual_height = std::max(actual_height, y + lh);
    ++i;
  }
  if (create_verts) buildVerts();
}

void Textrender::buildVerts() {
  vertlist.clear();
  std::map<double, double> line_width;
  bool centre = align == "centre" || align == "center";
  if (align != "left") {
    for (const auto& lc : characters) {
      double right = lc.x + font->characters.at(lc.character).width * lc.attrs.scale;
      auto [it, fresh] = line_width.emplace(lc.y, right);
      if (!fresh) it->second = std::max(it->second, right);
    }
  }
  // Two triangles of three vertices, eight floats each: 48 per glyph. Spaces get quads too, so
  // character k starts at float 48 * k.
  auto quad = [&](double lx, double ty, double rx, double by, const FontRect& st, double c1, double c2,
                  double shake, double id) {
    const double v[6][4] = {{lx, ty, st.left, st.top},  {lx, by, st.left, st.bottom},
                            {rx, ty, st.right, st.top}, {rx, ty, st.right, st.top},
                            {lx, by, st.left, st.bottom}, {rx, by, st.right, st.bottom}};
    for (const auto& p : v)
      for (double f : {p[0], p[1], p[2], p[3], c1, c2, shake, id}) vertlist.push_back(float(f));
  };
  for (size_t k = 0; k < characters.size(); ++k) {
    const LaidChar& lc = characters[k];
    const FontChar& fc = font->characters.at(lc.character);
    double offset = 0;
    if (align != "left") {
      // Alignment is within the widest extent of the text, not the box. With actual_width 100 and
      // a line of 41, centred text moves by 29 and right-aligned text by 59.
      double w = actual_width - line_width[lc.y];
      offset = centre ? std::floor(w / 2) : w;
    }
    double lx = offset + lc.x;
    double rx = lx + fc.width * lc.attrs.scale;
    double by = lc.y + font->char_height * lc.attrs.scale;
    quad(lx, lc.y, rx, by, fc.source_scalar_rect, lc.attrs.c1, lc.attrs.c2, lc.attrs.shake, double(k));
  }
  // The arrow follows the letters so that their places in the list do not shift, and has id -1 as
  // it is no character. It stands just right of the box, on its last line.
  if (has_downarrow) {
    const FontChar* arrow = font->find("downarrow");
    if (!arrow) throw FontError("The font " + font->name + " has no \"downarrow\" glyph for the text prompt");
    double bw = width ? *width : actual_width;
    double bh = height ? *height : actual_height;
    double ty = bh - font->line_height;
    int c2 = noSecond() ? -1 : 1;
    quad(bw, ty, bw + arrow->width, ty + font->char_height, arrow->source_scalar_rect, 0, c2, 0, -1);
  }
}

}  // namespace vantle::ui2d
