// Fonts, colour parsing, markup, wrapping, paragraphs, alignment and the
// vertex list of text layout, against a small fixed-width font and the
// plugin's default font.
#include <gtest/gtest.h>

#include <cmath>

#include "engineassets/sdl/backend_image.h"
#include "plugins/ui2d/components/text/textrender.h"
#include "support/capture.h"
#include "support/test_paths.h"

namespace vantle::ui2d {
namespace {

const std::string kFontDir = std::string(VANTLE_FIXTURES_DIR) + "/../../plugins/ui2d/assets/fonts";

// Every glyph 6 wide and 8 high; line height 10. Two rows of glyphs plus
// the prompt row, so the image is 8 x 3 = 24 high.
std::shared_ptr<Font> monoFont() {
  std::string row1 = "abcdefghijklmnopqrstuvwxyz";
  std::string row2 = " 0123456789[]/=#.,!?";
  std::string pm;
  auto add = [&](const std::string& c, int top) {
    std::string key = c == "\"" ? "\\\"" : c == "\\" ? "\\\\" : c;
    pm += (pm.empty() ? "" : ",") + std::string("\"") + key + "\":[6," + std::to_string(top) + "]";
  };
  for (char c : row1) add(std::string(1, c), 0);
  for (char c : row2) add(std::string(1, c), 8);
  add("downarrow", 16);
  std::string desc = "{\"charlist\": \"" + row1 + row2 + "\", \"pixelmap\": {" + pm +
                     "}, \"charheight\": 8, \"lineheight\": 10, \"alts\": {\"A\": \"a\"}}";
  // Each glyph cell: a body pixel (red 0) at its top-left corner and a
  // second-tone pixel (red 255) diagonally below it.
  const int W = 26 * 6, H = 24;
  ByteString px(W * H * 4, 0);
  auto put = [&](int x, int y, uint8_t v) {
    uint8_t* p = &px[(y * W + x) * 4];
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  };
  for (int top : {0, 8, 16})
    for (int left = 0; left + 6 <= W; left += 6) {
      put(left, top, 0);
      put(left + 1, top + 1, 255);
    }
  auto img = std::make_shared<Image>();
  img->createFromString(W, H, px, Y_DOWN);
  return buildFont("mono", desc, "mono.json", img);
}

struct FakeHost : TextHost {
  Map colours{{"red", Value(vantle::List{Value(255), Value(0), Value(0)})},
              {"green", Value(vantle::List{Value(0), Value(255), Value(0)})},
              {"half", Value(vantle::List{Value(1.0), Value(0.5), Value(0.0), Value(1.0)})}};
  std::map<std::string, Value> vars;
  FontLib lib{nullptr, kFontDir};
  Map textColours() const override { return colours; }
  std::string defaultFontName() const override { return "default"; }
  std::optional<Value> saveVar(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  FontLib& fontLib() override { return lib; }
};

class TextLayout : public ::testing::Test {
 protected:
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<Font> font = monoFont();
  Textrender lay(const std::string& text, TextrenderOpts o = {}) {
    o.text = text;
    o.font = font;
    return Textrender(host, o);
  }
  static std::string chars(const Textrender& t) {
    std::string s;
    for (const auto& c : t.characters) s += c.character;
    return s;
  }
};

// ---- Fonts ----------------------------------------------------------------

TEST(FontLoading, PackingAndTextureCoordinates) {
  auto f = monoFont();
  const FontChar& b = f->characters.at("b");
  EXPECT_EQ(b.source_rect, (FontRect{6, 0, 12, 8}));
  const FontChar& zero = f->characters.at("0");
  EXPECT_EQ(zero.source_rect, (FontRect{6, 8, 12, 16}));  // second in its row, after the space
  // R = 2 distinct tops + 1 prompt row: rows are a third of t each.
  EXPECT_DOUBLE_EQ(zero.source_scalar_rect.left, 6.0 / 156);
  EXPECT_DOUBLE_EQ(zero.source_scalar_rect.top, 1 - 1.0 / 3);
  EXPECT_DOUBLE_EQ(zero.source_scalar_rect.bottom, 1 - 2.0 / 3);
  EXPECT_EQ(f->char_list.back(), "downarrow");
  EXPECT_EQ(f->characters.at("downarrow").source_rect, (FontRect{0, 16, 6, 24}));
  // Alts borrow their target's glyph.
  EXPECT_EQ(f->characters.at("A").source_rect, f->characters.at("a").source_rect);
}

TEST(FontLoading, DefaultFontHasEveryGlyphAndAliases) {
  FontLib lib(nullptr, "/nonexistent", kFontDir);
  auto f = lib.getFont("default");
  for (int c = 32; c < 127; ++c) EXPECT_TRUE(f->inCharList(std::string(1, char(c)))) << c;
  for (std::string c : {"\u2026", "\u25be", "\u25b6", "\u00e9", "\u2190", "\u2191", "\u2192", "\u2193"})
    EXPECT_TRUE(f->inCharList(c)) << c;
  for (std::string alias : {"...", "downarrow", "rightarrow", "eacute"}) EXPECT_TRUE(f->find(alias)) << alias;
  // The prompt glyph of its own, not the "▾" character.
  EXPECT_NE(f->find("downarrow")->source_rect, f->find("\u25be")->source_rect);
  EXPECT_EQ(f->find("...")->source_rect, f->find("\u2026")->source_rect);
  // Cached under its storage name.
  EXPECT_EQ(lib.getFont("default"), f);
  EXPECT_EQ(FontLib::storageName("big", std::string("plugins/x/ui")), "plugins:x:ui:big");
}

TEST(FontLoading, BadDescriptionsNameTheFile) {
  test::TempDir dir;
  auto img = std::make_shared<Image>();
  img->createBlank(12, 8);
  struct Case {
    std::string desc, expect;
  } cases[] = {
      {R"({"pixelmap": {}, "charheight": 8, "lineheight": 10})", "missing the key \"charlist\""},
      {R"({"charlist": "a", "charheight": 8, "lineheight": 10})", "missing the key \"pixelmap\""},
      {R"({"charlist": "a", "pixelmap": {"a": [6, 0]}, "lineheight": 10})", "missing the key \"charheight\""},
      {R"({"charlist": "a", "pixelmap": {"a": [6, 0]}, "charheight": 8})", "missing the key \"lineheight\""},
      {R"({"charlist": "ab", "pixelmap": {"a": [6, 0]}, "charheight": 8, "lineheight": 10})",
       "no entry for the character \"b\""},
      {R"({"charlist": "a", "pixelmap": {"a": [6, 0], "z": [6, 0]}, "charheight": 8, "lineheight": 10})",
       "\"z\", which is not in \"charlist\""},
      {R"({"charlist": "abc", "pixelmap": {"a": [6, 0], "b": [6, 0], "c": [6, 0]}, "charheight": 8,
          "lineheight": 10})", "the glyph \"c\" (12, 0, 18, 8) lies outside the image (12 x 8)"},
      // Tops 0 and 4 make three rows of 1 px: inside the image, but past the
      // rows its texture coordinates are taken from.
      {R"({"charlist": "ab", "pixelmap": {"a": [6, 0], "b": [6, 4]}, "charheight": 1, "lineheight": 10})",
       "the glyph \"b\" has its top at 4, below the font's 3 rows (\"charheight\" 1)"},
      // A top no integer holds is named as it was written, not wrapped round.
      {R"({"charlist": "a", "pixelmap": {"a": [6, 6e25]}, "charheight": 8, "lineheight": 10})",
       "the glyph \"a\" (0, 6e+25, 6, 6e+25) lies outside the image (12 x 8)"},
      {R"({"charlist": "ab", "pixelmap": {"a": [6, 0], "b": [-2, 0]}, "charheight": 8, "lineheight": 10})",
       "\"pixelmap\" entry \"b\" has a negative width"},
      {R"({"charlist": "a", "pixelmap": {"a": [6, 0]}, "charheight": 8, "lineheight": 10,
          "alts": {"b": "q"}})", "names \"q\", which the font lacks"},
      {R"({"charlist": "a", )", "not valid JSON"},
      // A number too big for a double is the reader's error, not another kind.
      {R"({"charlist": "a", "pixelmap": {"a": 1e3007}, "charheight": 8, "lineheight": 10})", "not valid JSON"},
      // Heights are whole pixels; one that no int holds is refused by name.
      {R"({"charlist": "a", "pixelmap": {"a": [6, 0]}, "charheight": 1e300, "lineheight": 10})",
       "\"charheight\" must be a whole number of pixels"},
      {R"({"charlist": "a", "pixelmap": {"a": [6, 0]}, "charheight": 8, "lineheight": -1e300})",
       "\"lineheight\" must be a whole number of pixels"},
  };
  for (const auto& c : cases) {
    try {
      buildFont("bad", c.desc, "/fonts/bad.json", img);
      ADD_FAILURE() << "loaded: " << c.desc;
    } catch (const FontError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find("/fonts/bad.json"), std::string::npos) << m;
      EXPECT_NE(m.find(c.expect), std::string::npos) << m;
    }
  }
  FontLib lib(nullptr, dir.path());
  try {
    lib.getFont("missing");
    ADD_FAILURE();
  } catch (const FontNotFound& e) {
    EXPECT_EQ(std::string(e.what()), "Font image not found at " + dir.path() + "/missing.png");
  }
}

// ---- Colours --------------------------------------------------------------

TEST(TextColours, ParseTable) {
  Map names{{"red", Value(vantle::List{Value(255), Value(0), Value(0)})}, {"hexy", Value("#00ff00")}};
  using A = std::array<double, 4>;
  struct Case {
    Value in;
    ParsedColour out;
  } cases[] = {
      {Value(), ParsedColour{}},
      {Value("NONE"), ParsedColour::none()},
      {Value("none"), ParsedColour::none()},
      {Value("#abc"), ParsedColour::colour({170 / 255., 187 / 255., 204 / 255., 1})},
      {Value("#abcd"), ParsedColour::colour({170 / 255., 187 / 255., 204 / 255., 221 / 255.})},
      {Value("#102030"), ParsedColour::colour({16 / 255., 32 / 255., 48 / 255., 1})},
      {Value("#10203040"), ParsedColour::colour({16 / 255., 32 / 255., 48 / 255., 64 / 255.})},
      {Value("#01010101"), ParsedColour::colour({1 / 255., 1 / 255., 1 / 255., 1 / 255.})},
      {Value("#12"), ParsedColour::colour({0, 0, 0, 1})},
      {Value("red"), ParsedColour::colour({1, 0, 0, 1})},
      {Value("hexy"), ParsedColour::colour({0, 1, 0, 1})},
      {Value(vantle::List{Value(255), Value(0), Value(0)}), ParsedColour::colour({1, 0, 0, 1})},
      {Value(vantle::List{Value(1), Value(0), Value(0)}), ParsedColour::colour({1 / 255., 0, 0, 1})},
      {Value(vantle::List{Value(0.5), Value(0.5), Value(0.5)}), ParsedColour::colour({0.5 / 255, 0.5 / 255, 0.5 / 255, 1})},
      {Value(vantle::List{Value(1.0), Value(0.5), Value(0.0), Value(1.0)}), ParsedColour::colour(A{1.0, 0.5, 0.0, 1.0})},
      {Value(vantle::List{Value(1), Value(1), Value(1), Value(1)}), ParsedColour::colour(A{1, 1, 1, 1})},
  };
  for (const auto& c : cases) {
    ParsedColour got = parseColour(c.in, names);
    EXPECT_EQ(got.kind, c.out.kind) << repr(c.in);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.rgba[k], c.out.rgba[k], 1e-12) << repr(c.in) << " " << k;
  }
}

TEST(TextColours, UnknownNameAndBadHex) {
  Map names{{"red", Value(vantle::List{Value(255), Value(0), Value(0)})}};
  ParsedColour got;
  std::string out = test::captureStdout([&] { got = parseColour(Value("mauve"), names); });
  EXPECT_NE(out.find("Text colour not found in project settings!"), std::string::npos) << out;
  EXPECT_NE(out.find("'red'"), std::string::npos) << out;
  EXPECT_EQ(got, ParsedColour::colour({0, 0, 0, 1}));
  EXPECT_THROW(parseColour(Value("#zzz"), names), TextValueError);
  EXPECT_THROW(parseColour(Value(vantle::List{Value(1), Value(2)}), names), TextValueError);
}

// ---- Markup ---------------------------------------------------------------

TEST_F(TextLayout, ColourTagsIndexTheColourList) {
  auto t = lay("[colour=red]hi[/colour] there");
  ASSERT_EQ(chars(t), "hi there");
  EXPECT_EQ(t.colours.size(), 2u);
  EXPECT_EQ(t.colours[1], (std::array<double, 4>{1, 0, 0, 1}));
  for (size_t k = 0; k < t.characters.size(); ++k) EXPECT_EQ(t.characters[k].attrs.c1, k < 2 ? 1 : 0) << k;
  // The same colour used again keeps its index; a new one is appended.
  auto u = lay("[color=green]a[/color][colour=red]b[/colour][colour=#0f0]c[/colour]");
  EXPECT_EQ(u.colours.size(), 3u);
  EXPECT_EQ(u.characters[0].attrs.c1, 1);
  EXPECT_EQ(u.characters[1].attrs.c1, 2);
  EXPECT_EQ(u.characters[2].attrs.c1, 1);
}

TEST_F(TextLayout, TagTable) {
  struct Case {
    std::string text, laid;
    std::vector<CharAttrs> attrs;  // of the laid-out characters, in order
  } cases[] = {
      // A closing tag that does not match the innermost open tag is text.
      {"[colour=red]a[/color]b", "a[/color]b", {{1, -1, 0, 1}, {1, -1, 0, 1}, {1, -1, 0, 1}, {1, -1, 0, 1}, {1, -1, 0, 1}, {1, -1, 0, 1}, {1, -1, 0, 1}, {1, -1, 0, 1}, {1, -1, 0, 1}, {1, -1, 0, 1}}},
      {"\\[big]x", "[big]x", {{0, -1, 0, 1}, {0, -1, 0, 1}, {0, -1, 0, 1}, {0, -1, 0, 1}, {0, -1, 0, 1}, {0, -1, 0, 1}}},
      {"[big]a[/big]b", "ab", {{0, -1, 0, 2.0}, {0, -1, 0, 1}}},
      {"[small]a", "a", {{0, -1, 0, 0.75}}},
      {"[size=1.5]a[/size]b", "ab", {{0, -1, 0, 1.5}, {0, -1, 0, 1}}},
      {"[shake]a[big]b[/big]c[/shake]d", "abcd", {{0, -1, 1, 1}, {0, -1, 1, 2}, {0, -1, 1, 1}, {0, -1, 0, 1}}},
      {"[colour2=red]a", "a", {{0, 1, 0, 1}}},
      {"[colour2=none]a", "a", {{0, -1, 0, 1}}},
      {"[colour=none]a", "a", {{-1, -1, 0, 1}}},
      // No "]" after a colour: the "[" is ordinary text.
      {"[colour=red", "[colour=red", std::vector<CharAttrs>(11, CharAttrs{0, -1, 0, 1})},
      // Not a tag name: ordinary text.
      {"[bigger]", "[bigger]", std::vector<CharAttrs>(8, CharAttrs{0, -1, 0, 1})},
      // "size" without "]": scale 1 and the walk ends.
      {"a[size=2", "a", {{0, -1, 0, 1}}},
  };
  for (const auto& c : cases) {
    auto t = lay(c.text, {.width = std::nullopt});
    EXPECT_EQ(chars(t), c.laid) << c.text;
    ASSERT_EQ(t.characters.size(), c.attrs.size()) << c.text;
    for (size_t k = 0; k < c.attrs.size(); ++k) EXPECT_EQ(t.characters[k].attrs, c.attrs[k]) << c.text << " @" << k;
  }
  auto ignored = lay("[big]a", {.width = std::nullopt, .ignore_tags = true});
  EXPECT_EQ(chars(ignored), "[big]a");
  EXPECT_THROW(lay("[size=huge]a"), TextValueError);
}

TEST_F(TextLayout, SecondDefaultColourAndScaledAdvance) {
  auto t = lay("[big]ab", {.default_colour2 = Value("green")});
  EXPECT_EQ(t.colours.size(), 2u);
  EXPECT_EQ(t.characters[0].attrs.c2, 1);
  EXPECT_DOUBLE_EQ(t.characters[1].x, 12);
  EXPECT_DOUBLE_EQ(t.actual_width, 24);
  auto none2 = lay("a", {.default_colour2 = Value("none")});
  EXPECT_EQ(none2.colours.size(), 1u);
  EXPECT_EQ(none2.characters[0].attrs.c2, -1);
}

TEST_F(TextLayout, SaveVariablesAndEscapes) {
  host->vars["coins"] = Value(12);
  host->vars["name"] = Value("[big]bo");
  EXPECT_EQ(chars(lay("#s{coins} coins")), "12 coins");
  EXPECT_EQ(lay("#s{coins} coins").text, "12 coins");
  EXPECT_EQ(chars(lay("\\s{coins}")), "12");
  // An unset variable stays as written.
  EXPECT_EQ(lay("#s{gems} x").text, "#s{gems} x");
  // Replaced text takes part in markup.
  auto t = lay("\\s{name}");
  EXPECT_EQ(chars(t), "bo");
  EXPECT_EQ(t.characters[0].attrs.scale, 2.0);
  // The escaping backslash's character is in the plain text as well.
  EXPECT_EQ(lay("a\\[b", {.width = std::nullopt}).puretext, "a[[b");
}

// ---- Wrapping and paragraphs -----------------------------------------------

TEST_F(TextLayout, WrapsAtTheLastSpace) {
  auto t = lay("ab cd", {.width = 20.0});
  ASSERT_EQ(chars(t), "ab cd");
  EXPECT_DOUBLE_EQ(t.characters[2].x, 12);  // the space ends at 18: no wrap
  EXPECT_DOUBLE_EQ(t.characters[3].x, 0);
  EXPECT_DOUBLE_EQ(t.characters[3].y, 10);
  EXPECT_DOUBLE_EQ(t.characters[4].x, 6);
  EXPECT_DOUBLE_EQ(t.characters[4].y, 10);
  EXPECT_EQ(t.newlines, (std::vector<int64_t>{3}));
  EXPECT_DOUBLE_EQ(t.actual_width, 18);
  EXPECT_DOUBLE_EQ(t.actual_height, 20);
}

TEST_F(TextLayout, SpacesNeverWrap) {
  auto t = lay("ab      ", {.width = 20.0});
  EXPECT_TRUE(t.newlines.empty());
  EXPECT_DOUBLE_EQ(t.actual_width, 48);
  for (const auto& c : t.characters) EXPECT_EQ(c.y, 0);
}

TEST_F(TextLayout, OverlongWordKeepsMovingDown) {
  // No break inside a word: each further overflowing character moves it
  // down one more line.
  auto t = lay("abcdef", {.width = 20.0});
  EXPECT_EQ(t.newlines, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(t.characters[0].y, 30);
  EXPECT_DOUBLE_EQ(t.characters[5].x, 30);
}

TEST_F(TextLayout, OverlongWordAfterALineBreakLeavesTheLineAbove) {
  auto t = lay("ab\ncdefg", {.width = 20.0});
  EXPECT_DOUBLE_EQ(t.characters[1].x, 6);  // "b" stays where it was
  EXPECT_DOUBLE_EQ(t.characters[1].y, 0);
  EXPECT_DOUBLE_EQ(t.characters[2].x, 0);  // "c" starts its word's line
  EXPECT_GE(t.characters[2].y, 20);
}

TEST_F(TextLayout, LineBreaksAndParagraphs) {
  auto t = lay("a\n\nb");
  EXPECT_EQ(t.newlines, (std::vector<int64_t>{0}));
  EXPECT_EQ(t.paragraph_positions, (std::map<int64_t, double>{{0, 20}}));
  EXPECT_DOUBLE_EQ(t.characters[1].y, 20);
  EXPECT_EQ(t.puretext, "a\n\nb");
  // A single line break is no paragraph; one that ends the text starts none.
  auto u = lay("ab\ncd\n");
  EXPECT_EQ(u.newlines, (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(u.paragraph_positions.empty());
  EXPECT_DOUBLE_EQ(u.actual_height, 30);
  EXPECT_NO_THROW(lay("x\n\n"));
}

TEST_F(TextLayout, PreparationTable) {
  struct Case {
    std::string in;
    bool spaces_at_start, newlines;
    std::string out;
  } cases[] = {
      {"a\n\t\tb", true, true, "a\nb"},
      {" a\n  b", false, true, "a\nb"},
      {"  a", false, true, " a"},
      {" a\n  b", true, true, " a\n  b"},
      {"a\nb\n", true, false, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepareText(c.in, c.spaces_at_start, c.newlines), c.out) << c.in;
}

// ---- Alignment and vertices ------------------------------------------------

TEST_F(TextLayout, AlignmentOffsetsFollowTheWidestLine) {
  struct Case {
    std::string align;
    float offset;
  } cases[] = {{"left", 0}, {"right", 6}, {"centre", 3}, {"center", 3}, {"anything", 6}};
  for (const auto& c : cases) {
    auto t = lay("ab\nc", {.align = c.align});
    // Vertex 0 of character 2 ("c") holds its left x.
    EXPECT_FLOAT_EQ(t.vertlist[2 * 48], c.offset) << c.align;
    EXPECT_FLOAT_EQ(t.vertlist[0], 0) << c.align;
  }
}

TEST_F(TextLayout, VertexList) {
  auto t = lay("[big]a[/big][colour=red]b", {.width = 216.0, .height = 32.0, .has_downarrow = true});
  ASSERT_EQ(t.vertlist.size(), 3u * 48);
  const FontRect& sa = font->characters.at("a").source_scalar_rect;
  // top-left, bottom-left, top-right, top-right, bottom-left, bottom-right
  std::vector<std::array<float, 8>> a = {
      {0, 0, float(sa.left), float(sa.top), 0, -1, 0, 0},    {0, 16, float(sa.left), float(sa.bottom), 0, -1, 0, 0},
      {12, 0, float(sa.right), float(sa.top), 0, -1, 0, 0},  {12, 0, float(sa.right), float(sa.top), 0, -1, 0, 0},
      {0, 16, float(sa.left), float(sa.bottom), 0, -1, 0, 0}, {12, 16, float(sa.right), float(sa.bottom), 0, -1, 0, 0}};
  for (int v = 0; v < 6; ++v)
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(t.vertlist[v * 8 + k], a[v][k]) << v << "," << k;
  EXPECT_FLOAT_EQ(t.vertlist[48 + 0], 12);  // "b" after the doubled "a"
  EXPECT_FLOAT_EQ(t.vertlist[48 + 4], 1);   // red
  EXPECT_FLOAT_EQ(t.vertlist[48 + 7], 1);   // character index
  // The down arrow: unscaled, at (box width, box height - line height), index -1.
  const float* d = &t.vertlist[96];
  EXPECT_FLOAT_EQ(d[0], 216);
  EXPECT_FLOAT_EQ(d[1], 22);
  EXPECT_FLOAT_EQ(d[5 * 8 + 0], 222);
  EXPECT_FLOAT_EQ(d[5 * 8 + 1], 30);
  EXPECT_FLOAT_EQ(d[7], -1);
  EXPECT_FLOAT_EQ(d[4], 0);
  auto none = lay("ab", {.create_verts = false});
  EXPECT_TRUE(none.vertlist.empty());
}

TEST_F(TextLayout, RenderedImage) {
  auto t = lay("a[colour=red][colour2=green]b", {.create_verts = false});
  auto px = [](const Image& im, int x, int y) {
    const uint8_t* p = &im.getString(Y_DOWN)[(y * im.width + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Colourised over a blue background: body pixels in the main colour,
  // second-tone pixels in the second (the main colour when there is none),
  // clear glyph pixels leave the background.
  auto img = renderTextImage(t, std::nullopt, std::nullopt, {0, 0, 255, 255}, true);
  ASSERT_EQ(img->width, 12);
  ASSERT_EQ(img->height, 10);  // extent: one line height
  EXPECT_EQ(px(*img, 0, 0), (std::array<int, 4>{90, 82, 82, 255}));
  EXPECT_EQ(px(*img, 1, 1), (std::array<int, 4>{90, 82, 82, 255}));
  EXPECT_EQ(px(*img, 6, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(*img, 7, 1), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(px(*img, 3, 3), (std::array<int, 4>{0, 0, 255, 255}));
  // Not colourised: the glyph's own pixels; a numeric size wins.
  auto plain = renderTextImage(t, 20.0, 5.0, {0, 0, 0, 0}, false);
  ASSERT_EQ(plain->width, 20);
  ASSERT_EQ(plain->height, 5);
  EXPECT_EQ(px(*plain, 6, 0), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(px(*plain, 7, 1), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(px(*plain, 8, 0), (std::array<int, 4>{0, 0, 0, 0}));

  // [big] draws the glyph twice the size where the layout spaced it, and
  // the picture is tall enough for it; the next letter is back at 1:1.
  auto big = lay("[big]a[/big]b", {.create_verts = false});
  auto bimg = renderTextImage(big, std::nullopt, std::nullopt, {0, 0, 255, 255}, true);
  ASSERT_EQ(bimg->width, 18);
  ASSERT_EQ(bimg->height, 16);
  const std::array<int, 4> body{90, 82, 82, 255}, back{0, 0, 255, 255};
  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) EXPECT_EQ(px(*bimg, x, y), body) << x << "," << y;
  for (auto [x, y] : {std::pair{2, 2}, {3, 3}}) EXPECT_EQ(px(*bimg, x, y), body) << x << "," << y;  // second tone
  EXPECT_EQ(px(*bimg, 4, 4), back);
  EXPECT_EQ(px(*bimg, 12, 0), body);  // "b" at 12
  EXPECT_EQ(px(*bimg, 13, 0), back);
}

TEST_F(TextLayout, DefaultFontThroughTheHost) {
  TextrenderOpts o;
  o.text = "Hello \u2026 \u00e9\u2192";
  Textrender t(host, o);
  EXPECT_EQ(t.font->name, "default");
  EXPECT_EQ(t.characters.size(), 10u);
  EXPECT_GT(t.actual_width, 0);
}

}  // namespace
}  // namespace vantle::ui2d
