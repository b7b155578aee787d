/*
 * Draws laid-out text on the CPU: glyph pixels are copied from the font's image into an RGBA byte
 * buffer, which becomes a new Image at the end. The layout supplies positions, colours and scales,
 * and also the size where width or height is not given. Source and target both run top row first,
 * so y grows downwards. Glyphs are painted in layout order, so a later one lands on top of an
 * earlier one.
 */
#include <algorithm>
#include <cmath>

#include "engineassets/sdl/backend_image.h"
#include "plugins/ui2d/components/text/textrender.h"

namespace vantle::ui2d {

std::shared_ptr<vantle::Image> renderTextImage(const Textrender& layout, BoxSize width, BoxSize height,
                                               const std::array<int, 4>& background, bool is_colourised) {
  // At least one pixel each way: an empty text still makes a valid texture.
  const int64_t W = std::max<int64_t>(1, int64_t(std::trunc(width ? *width : layout.actual_width)));
  // Glyphs drawn larger than the line ([big]) reach below the laid-out lines.
  double tallest = layout.actual_height;
  for (const auto& lc : layout.characters)
    tallest = std::max(tallest, lc.y + double(layout.font->char_height) * std::max(lc.attrs.scale, 1.0));
  const int64_t H = std::max<int64_t>(1, int64_t(std::trunc(height ? *height : tallest)));
  ByteString out(size_t(W * H * 4), 0);
  // With a background alpha of 0 the buffer stays all zero, whatever the RGB values are.
  if (background[3] != 0)
    for (int64_t i = 0; i < W * H; ++i)
      for (int k = 0; k < 4; ++k) out[size_t(i * 4 + k)] = uint8_t(std::clamp(background[k], 0, 255));

  const Font& font = *layout.font;
  const ByteString& src = font.image->getString(Y_DOWN);  // top row first
  const int64_t fw = font.image->width, fh = font.image->height;
  auto colourBytes = [&](int index) {
    std::array<uint8_t, 3> c{0, 0, 0};
    // An index outside the colour table, negative ones included, gives black.
    if (index >= 0 && size_t(index) < layout.colours.size())
      for (int k = 0; k < 3; ++k) c[k] = uint8_t(std::lround(layout.colours[size_t(index)][k] * 255));
    return c;
  };
  for (const auto& lc : layout.characters) {
    const FontChar* fc = font.find(lc.character);
    if (!fc) continue;
    const int64_t x0 = int64_t(std::trunc(lc.x)), y0 = int64_t(std::trunc(lc.y));
    const int64_t gl = int64_t(fc->source_rect.left), gt = int64_t(fc->source_rect.top);
    const int64_t gw = int64_t(fc->width), gh = font.char_height;
    const auto main = colourBytes(lc.attrs.c1);
    const auto second = lc.attrs.c2 == -1 ? main : colourBytes(lc.attrs.c2);
    // [big], [small] and [size]: the glyph is drawn at its scale (nearest
    // pixel), as wide as the layout spaced it.
    const double scale = lc.attrs.scale > 0 ? lc.attrs.scale : 1.0;
    const int64_t dw = std::max<int64_t>(1, std::lround(double(gw) * scale));
    const int64_t dh = std::max<int64_t>(1, std::lround(double(gh) * scale));
    for (int64_t r = 0; r < dh; ++r) {
      for (int64_t c = 0; c < dw; ++c) {
        // Dividing by the scale finds the source pixel: a glyph 5 wide at scale 2 is drawn 10
        // wide, and column 9 reads floor(4.5) = 4.
        const int64_t sc = std::min(gw - 1, int64_t(std::floor(double(c) / scale)));
        const int64_t sr = std::min(gh - 1, int64_t(std::floor(double(r) / scale)));
        const int64_t sx = gl + sc, sy = gt + sr, dx = x0 + c, dy = y0 + r;
        // Glyphs may hang over the target's edges, so both positions are tested before either
        // buffer is indexed.
        if (sx < 0 || sy < 0 || sx >= fw || sy >= fh || dx < 0 || dy < 0 || dx >= W || dy >= H) continue;
        const uint8_t* p = &src[size_t((sy * fw + sx) * 4)];
        uint8_t* d = &out[size_t((dy * W + dx) * 4)];
        // A clear glyph pixel leaves the background as it is.
        if (p[3] == 0) continue;
        if (is_colourised) {
          // A red value of 0 selects the main colour, anything else the second. The glyph's alpha
          // replaces the background's here instead of blending with it.
          const auto& col = p[0] == 0 ? main : second;
          d[0] = col[0];
          d[1] = col[1];
          d[2] = col[2];
          d[3] = p[3];
        } else {
          // Source over destination.
          const double sa = p[3] / 255.0, da = d[3] / 255.0;
          // A glyph value of 200 at alpha 128 over an opaque 100 gives oa = 1 and 200 * 0.502 +
          // 100 * 0.498, about 150.
          const double oa = sa + da * (1 - sa);
          for (int k = 0; k < 3; ++k)
            d[k] = uint8_t(std::lround(oa > 0 ? (p[k] * sa + d[k] * da * (1 - sa)) / oa : 0));
          d[3] = uint8_t(std::lround(oa * 255));
        }
      }
    }
  }
  auto img = std::make_shared<vantle::Image>();
  img->createFromString(W, H, out, Y_DOWN);
  return img;
}

}  // namespace vantle::ui2d
