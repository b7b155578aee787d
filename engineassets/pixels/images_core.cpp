/*
 * Keeps RGBA images in memory as two buffers holding the same pixels in opposite row orders, four
 * bytes to a pixel. New buffers enter through setBuffers after a size check; edits change one
 * buffer in place, after which the other must be rebuilt from it and the alpha figures recomputed.
 * pixelsChanged does both for edits to string, while setStringPixels chooses the direction itself.
 * Derived pictures such as RGBimg or subImage are separate images built through createFromString,
 * so the source stays as it was.
 */
#include "engineassets/pixels/images_core.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engineassets/data/md5.h"

namespace vantle {
namespace {

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

uint8_t roundClamp(double v) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (std::isnan(v)) return 0;
  v = std::nearbyint(v);  // default rounding mode: halves to the even neighbour
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

std::string rectText(const ImageRect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
         std::to_string(r.h) + ")";
}

// Walks nested lists depth first, so [[1, 2], [3]] gives 1, 2, 3. Anything else throws, even deep
// inside.
void flattenInto(const Value& v, std::vector<double>& out) {
  if (v.isList()) {
    for (const Value& item : v.asList()) flattenInto(item, out);
  } else if (v.isNumber()) {
    out.push_back(v.asNumber());
  } else {
    throw ImageError(std::string("Coordinates must be numbers or lists of numbers, not ") + v.typeName());
  }
}

}  // namespace

void checkImageSize(int64_t w, int64_t h) {
  if (w < 0 || h < 0) throw ImageError("Image size must not be negative: " + sizeText(w, h));
  constexpr int64_t most = INT_MAX / 4;
  // Dividing instead of multiplying avoids overflow, and the test for h guards the division.
  // 23170x23170 passes, since most / 23170 is 23170; 23171x23171 fails against 23169. Sizes with a
  // zero side pass as empty images.
  if (w > most || h > most || (h != 0 && w > most / h))
    throw ImageError("Image size too large: " + sizeText(w, h) + " (at most " + std::to_string(INT_MAX) +
                     " bytes of pixels)");
}

// Row y lands at h - 1 - y, so a second pass restores the order. Each buffer must hold w * h * 4
// bytes, and they must not overlap, because memcpy is used.
void reverseRows(const uint8_t* src, uint8_t* dst, int64_t w, int64_t h) {
  const size_t row = size_t(w) * 4;
  for (int64_t y = 0; y < h; ++y) std::memcpy(dst + size_t(h - 1 - y) * row, src + size_t(y) * row, row);
}

// ---------------------------------------------------------------- ImageHandler

ImageHandler::ImageHandler()
    : string(std::make_shared<ByteString>()), flip_string(std::make_shared<ByteString>()) {}

// Swaps two pointers and copies no pixels. The buffers still mirror each other and the alpha
// figures still hold.
void ImageHandler::flip() { std::swap(string, flip_string); }

ImageHandler& ImageHandler::create(double w, double h) {
  // Checked before the conversion, because casting a non-finite or far too large double to int64_t
  // is undefined. Fractions are cut towards zero, so 10.9 becomes 10.
  if (!std::isfinite(w) || !std::isfinite(h) || std::fabs(w) > 1e15 || std::fabs(h) > 1e15)
    throw ImageError("Image size must be finite whole numbers");
  return createBlank(int64_t(w), int64_t(h));
}

ImageHandler& ImageHandler::createBlank(int64_t w, int64_t h) {
  checkImageSize(w, h);
  size_t n = size_t(w) * size_t(h) * 4;
  // Two separate allocations, since an edit to one order must not show in the other before the
  // sync. All zeros means transparent black.
  setBuffers(w, h, std::make_shared<ByteString>(n, 0), std::make_shared<ByteString>(n, 0));
  return *this;
}

// y_direction names the row order of string, so any other value selects the mirrored buffer.
const ByteBuffer& ImageHandler::stringBuffer(int y_dir) const {
  return y_dir == y_direction ? string : flip_string;
}

// Nothing is checked here: the caller passes buffers of w * h * 4 bytes that mirror each other.
// The size is stored first because setUsesAlpha computes with it.
void ImageHandler::setBuffers(int64_t w, int64_t h, ByteBuffer str, ByteBuffer flip) {
  width = w;
  height = h;
  string = std::move(str);
  flip_string = std::move(flip);
  buffersReplaced();
  setUsesAlpha();
}

// The buffer just edited must be the source; syncing the other way would overwrite the edit with
// old pixels.
void ImageHandler::syncFlipFromString() { reverseRows(string->data(), flip_string->data(), width, height); }
void ImageHandler::syncStringFromFlip() { reverseRows(flip_string->data(), string->data(), width, height); }

void ImageHandler::pixelsChanged() {
  syncFlipFromString();
  setUsesAlpha();
}

void ImageHandler::clear(std::optional<ImageRect> area) {
  ImageRect r = area.value_or(ImageRect{0, 0, width, height});
  r.x = std::max<int64_t>(r.x, 0);
  r.y = std::max<int64_t>(r.y, 0);
  // Cuts the area at the right edge: x = 8 and w = 5 in a width of 10 leave 2. An area starting
  // beyond the edge gets a negative width and is skipped below.
  r.w = std::min({r.w, width, width - r.x});
  r.h = std::min({r.h, height, height - r.y});
  if (r.w > 0 && r.h > 0)
    for (int64_t y = r.y; y < r.y + r.h; ++y)
      std::memset(string->data() + size_t(y * width + r.x) * 4, 0, size_t(r.w) * 4);
  pixelsChanged();
}

// Covers the bytes of string only, so the result depends on its row order and does not include the
// width or height.
std::string ImageHandler::hash() const { return md5Hex(string->data(), string->size()); }

bool ImageHandler::isSameAsImage(const ImageHandler& other, bool visual) const {
  if (width != other.width || height != other.height) return false;
  // Compare the pictures as seen, whatever each image's own row order.
  const ByteString& a = getString(Y_DOWN);
  const ByteString& b = other.getString(Y_DOWN);
  if (!visual) return a == b;
  for (size_t i = 0; i + 3 < a.size(); i += 4) {
    // In a visual comparison two fully transparent pixels are equal whatever their colours;
    // otherwise all four bytes must match.
    if (a[i + 3] == 0 && b[i + 3] == 0) continue;
    if (std::memcmp(&a[i], &b[i], 4) != 0) return false;
  }
  return true;
}

// The average reaches 1.0 only when every alpha byte is 255, so one lower byte is enough to set
// uses_alpha. An empty image has an average of 0 and counts as using alpha.
void ImageHandler::setUsesAlpha() {
  alpha_amt = getChannelUse(CHANNEL_A);
  uses_alpha = alpha_amt < 1.0;
}

// Mean of one channel on a scale of 0 to 1: two pixels with alpha 255 and 0 give 255 / 510 = 0.5.
// Either row order would give the same sum.
double ImageHandler::getChannelUse(int colour_channel) const {
  if (colour_channel < 0 || colour_channel > 3)
    throw ImageError("Colour channel must be 0 to 3, not " + std::to_string(colour_channel));
  if (width == 0 || height == 0) return 0.0;
  // A 32-bit sum could overflow, as the largest allowed image has over 500 million pixels of up to
  // 255 each.
  uint64_t sum = 0;
  const ByteString& s = *string;
  for (size_t i = size_t(colour_channel); i < s.size(); i += 4) sum += s[i];
  return double(sum) / (255.0 * double(width) * double(height));
}

// A single number is accepted too and gives a list of one.
std::vector<double> ImageHandler::flattenCoords(const Value& coords) {
  std::vector<double> out;
  flattenInto(coords, out);
  return out;
}

std::array<uint8_t, 4> ImageHandler::colourBytes(const std::vector<int>& colour) {
  if (colour.size() != 3 && colour.size() != 4)
    throw ImageError("A colour has 3 or 4 numbers, not " + std::to_string(colour.size()));
  // Alpha starts at 255, so a colour of three numbers comes out opaque.
  std::array<uint8_t, 4> px = {0, 0, 0, 255};
  for (size_t i = 0; i < colour.size(); ++i) {
    if (colour[i] < 0 || colour[i] > 255)
      throw ImageError("Colour numbers must be 0 to 255, not " + std::to_string(colour[i]));
    px[i] = uint8_t(colour[i]);
  }
  return px;
}

// ------------------------------------------------------------- RGBAStringImage

RGBAStringImage& RGBAStringImage::createFromString(int64_t w, int64_t h, const ByteString& data, int y_dir) {
  // Has to come before the product below, which could otherwise overflow for huge or negative
  // sizes.
  checkImageSize(w, h);
  size_t n = size_t(w) * size_t(h) * 4;
  if (data.size() != n)
    throw ImageError("Pixel data of " + std::to_string(data.size()) + " bytes for a " + sizeText(w, h) +
                     " image, which needs " + std::to_string(n));
  auto str = std::make_shared<ByteString>(data);
  auto flipped = std::make_shared<ByteString>(n);
  reverseRows(str->data(), flipped->data(), w, h);
  setBuffers(w, h, std::move(str), std::move(flipped));
  // The data went into string as given; for bottom-up data the swap moves it to flip_string and
  // makes the reversed copy the main buffer.
  if (y_dir != Y_DOWN) flip();
  return *this;
}

// Copies a source area so that its top left corner lands at position. The options are tried in a
// fixed order, mix_func, overwrite_alpha, ignore_alpha, alpha_only, and the first one set decides;
// with none set, the source is blended by its alpha.
void RGBAStringImage::blit(const ImageHandler& other, PixelPos position, const BlitOpts& opts) {
  ImageRect a = opts.sourcearea.value_or(ImageRect{0, 0, other.width, other.height});
  // Each source pixel is visited, so an area no image could have is refused
  // rather than looped over.
  constexpr int64_t limit = int64_t(1) << 31;
  // The bound also keeps the coordinate sums in the loop well inside int64_t.
  auto wild = [](int64_t v) { return v < -limit || v > limit; };
  if (wild(a.x) || wild(a.y) || wild(position.first) || wild(position.second))
    throw ImageError("Blit area or position out of range: " + rectText(a));
  if (a.w > 0 && a.h > 0) checkImageSize(a.w, a.h);

  // Blitting an image into itself reads from a copy, so every source pixel
  // is read as it was before the blit.
  ByteString self_copy;
  // Compares the buffers rather than the image objects, so two images sharing one buffer are
  // covered as well.
  if (other.string == string) self_copy = *other.string;
  const ByteString& src = other.string == string ? self_copy : *other.string;
  ByteString& dst = *string;
  const int64_t ow = other.width, oh = other.height;
  // A source whose buffer does not fit its stated size is treated as wholly outside, so no index
  // is computed into it.
  const bool plain_source = src.size() == size_t(ow * oh * 4);

  // A mix function may throw; the two row orders must still agree after.
  struct Resync {
    RGBAStringImage* self;
    // Runs on normal return as well as when an exception unwinds, so no separate pixelsChanged
    // call is needed.
    ~Resync() { self->pixelsChanged(); }
  } resync{this};

  for (int64_t sx = a.x; sx < a.x + a.w; ++sx) {
    for (int64_t sy = a.y; sy < a.y + a.h; ++sy) {
      if (sx < 0 || sy < 0 || sx >= ow || sy >= oh || !plain_source) {
        G().error("BLIT ERROR: tried to get from outside of otherimage's area");
        G().error("sx,sy:", sx, sy, "otherimage.GetW/H:", ow, oh);
        continue;
      }
      // With a.x = 4 and a position of 10, source column 6 goes to column 12. Pixels falling
      // outside the target are skipped silently, unlike those missing from the source, which are
      // logged.
      const int64_t dx = position.first + sx - a.x;
      const int64_t dy = position.second + sy - a.y;
      if (dx < 0 || dy < 0 || dx >= width || dy >= height) continue;

      const uint8_t* s = &src[size_t(sy * ow + sx) * 4];
      uint8_t* d = &dst[size_t(dy * width + dx) * 4];
      std::array<double, 4> out;
      if (opts.mix_func) {
        // The mix function gets the target pixel first, then the source, with their coordinates in
        // the same order.
        Rgba dp{d[0], d[1], d[2], d[3]}, sp{s[0], s[1], s[2], s[3]};
        out = opts.mix_func(dp, sp, {dx, dy}, {sx, sy}, opts.mix_func_args);
      } else if (opts.overwrite_alpha) {
        out = {double(s[0]), double(s[1]), double(s[2]), double(s[3])};
      } else if (opts.ignore_alpha) {
        out = {double(s[0]), double(s[1]), double(s[2]), double(d[3])};
      } else if (opts.alpha_only) {
        out = {double(d[0]), double(d[1]), double(d[2]), 255.0};
      } else if (s[3] == 255) {
        out = {double(s[0]), double(s[1]), double(s[2]), 255.0};
      } else if (s[3] == 0) {
        continue;
      } else {
        // A source value of 200 with alpha 51 over 100 gives p = 0.2 and 200 * 0.2 + 100 * 0.8 =
        // 120.
        const double p = s[3] / 255.0;
        for (int c = 0; c < 3; ++c) out[c] = s[c] * p + d[c] * (1.0 - p);
        // Alphas add up, so 200 over 100 makes 300, which roundClamp below limits to 255.
        out[3] = double(s[3]) + double(d[3]);
      }
      // Results from a mix function pass through here too, so it may return fractions or values
      // out of range.
      for (int c = 0; c < 4; ++c) d[c] = roundClamp(out[c]);
    }
  }
}

// Replaces pixels without blending. The colour is validated first, so a bad one throws before any
// pixel changes.
void RGBAStringImage::fill(const std::vector<int>& colour, std::optional<ImageRect> area) {
  const std::array<uint8_t, 4> px = colourBytes(colour);
  ImageRect r = area.value_or(ImageRect{0, 0, width, height});
  // Clipping order matters: a negative x is raised to 0 without shortening w.
  r.x = std::max<int64_t>(r.x, 0);
  r.y = std::max<int64_t>(r.y, 0);
  r.w = std::min({r.w, width, width - r.x});
  r.h = std::min({r.h, height, height - r.y});
  // Sizes can be zero or negative after clipping; without this test the row pointer below could be
  // formed outside the buffer.
  if (r.w > 0 && r.h > 0) {
    ByteString& s = *string;
    for (int64_t y = r.y; y < r.y + r.h; ++y) {
      uint8_t* row = &s[size_t(y * width + r.x) * 4];
      for (int64_t x = 0; x < r.w; ++x) std::memcpy(row + x * 4, px.data(), 4);
    }
  }
  pixelsChanged();
}

// Goes through fill with transparent black, so both share the same clipping.
void RGBAStringImage::clear(std::optional<ImageRect> area) { fill({0, 0, 0, 0}, area); }

void RGBAStringImage::setStringPixels(PixelPos pos, const ByteString& pixels, int y_dir) {
  ByteString& target = y_dir == Y_DOWN ? *string : *flip_string;
  // 128-bit arithmetic keeps extreme positions from overflowing before they are compared with the
  // buffer size.
  const __int128 n = target.size();
  // The position is a byte offset in the chosen row order: (3, 2) in a width of 10 starts at 23 *
  // 4 = 92. A run longer than its row carries on into the next one.
  const __int128 start = (__int128(pos.second) * width + pos.first) * 4;
  // Bytes that would land outside the image are dropped.
  for (int64_t i = 0; i < int64_t(pixels.size()); ++i) {
    const __int128 at = start + i;
    // Offsets only grow, so the first one past the end finishes the loop, while negative ones are
    // skipped because later bytes may still land inside.
    if (at >= n) break;
    if (at >= 0) target[size_t(at)] = pixels[size_t(i)];
  }
  if (y_dir == Y_DOWN) syncFlipFromString();
  else syncStringFromFlip();
  setUsesAlpha();
}

int RGBAStringImage::getChannelPixel(int colour_channel, int64_t x, int64_t y, std::optional<int> y_dir) const {
  if (colour_channel < 0 || colour_channel > 3)
    throw ImageError("Colour channel must be 0 to 3, not " + std::to_string(colour_channel));
  // Without a y_dir the main buffer is read, just as for Y_DOWN.
  const ByteString& s = (!y_dir || *y_dir == Y_DOWN) ? *string : *flip_string;
  const __int128 at = (__int128(y) * width + x) * 4 + colour_channel;
  if (at < 0 || at >= __int128(s.size())) return 0;
  return s[size_t(at)];
}

ByteString RGBAStringImage::subsurfacestring(const ImageRect& r, int y_dir) const {
  // Testing r.w against width - r.x avoids the sum r.x + r.w, which could overflow; the earlier
  // tests keep that difference from going negative.
  if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0 || r.x > width || r.y > height || r.w > width - r.x ||
      r.h > height - r.y)
    throw ImageError("Sub-rectangle " + rectText(r) + " is not inside the " + sizeText(width, height) +
                     " image" + (imagepath.empty() ? "" : " " + imagepath));
  ByteString out(size_t(r.w * r.h * 4));
  const size_t row = size_t(r.w) * 4;
  for (int64_t y = 0; y < r.h; ++y) {
    // Y_DOWN keeps the rows in the order of string; any other value writes them from the last row
    // up.
    const int64_t out_row = y_dir == Y_DOWN ? y : r.h - 1 - y;
    // A zero width is skipped because indexing an empty buffer would be invalid.
    if (row) std::memcpy(&out[size_t(out_row) * row], &(*string)[size_t((r.y + y) * width + r.x) * 4], row);
  }
  return out;
}

std::shared_ptr<RGBAStringImage> RGBAStringImage::subImage(const ImageRect& coords) const {
  // The result owns its buffers, so later edits to either image do not reach the other. A
  // rectangle that is not fully inside throws.
  auto img = std::make_shared<RGBAStringImage>();
  // The bytes come in this image's row order; keep the picture upright.
  img->createFromString(coords.w, coords.h, subsurfacestring(coords, Y_DOWN), y_direction);
  img->imagepath = imagepath;
  return img;
}

void RGBAStringImage::setAlphaFromChannel(const ImageHandler& other, const std::string& channel, bool not_zero) {
  static const std::string names = "rgba";
  if (channel.size() != 1 || names.find(channel[0]) == std::string::npos)
    throw ImageError("Channel must be one of \"r\", \"g\", \"b\", \"a\", not \"" + channel + "\"");
  if (other.width != width || other.height != height)
    throw ImageError("setAlphaFromChannel needs images of the same size: " + sizeText(width, height) + " and " +
                     sizeText(other.width, other.height));
  // The letter's place in "rgba" is also its byte offset in a pixel: "b" gives 2.
  const size_t ch = names.find(channel[0]);
  const ByteString& src = other.getString(y_direction);  // same pixel of the picture
  ByteString& s = *string;
  for (size_t i = 0; i + 3 < s.size(); i += 4) {
    uint8_t v = src[i + ch];
    // With not_zero, a 0 is stored as 1, so no pixel ends up fully transparent.
    s[i + 3] = (not_zero && v == 0) ? 1 : v;
  }
  pixelsChanged();
}

// Hands fn a pointer to the four bytes of each pixel in a copy, to be changed in place; this image
// is not touched.
std::shared_ptr<RGBAStringImage> RGBAStringImage::mapPixels(const std::function<void(uint8_t*)>& fn) const {
  ByteString data = *string;
  for (size_t i = 0; i + 3 < data.size(); i += 4) fn(&data[i]);
  return newLike(width, height, data);
}

std::shared_ptr<RGBAStringImage> RGBAStringImage::RGBimg() const {
  return mapPixels([](uint8_t* p) { p[3] = 255; });
}

std::shared_ptr<RGBAStringImage> RGBAStringImage::monochromeimg(bool preserve_alpha) const {
  return mapPixels([preserve_alpha](uint8_t* p) {
    // Summed as int so that it cannot wrap at 255, then cut to a whole number: 10, 20 and 31 give
    // 61 / 3 = 20.
    uint8_t m = uint8_t((int(p[0]) + p[1] + p[2]) / 3);
    p[0] = p[1] = p[2] = m;
    if (!preserve_alpha) p[3] = 255;
  });
}

std::shared_ptr<RGBAStringImage> RGBAStringImage::Aimg() const {
  return mapPixels([](uint8_t* p) {
    // The alpha has to be copied into the colours before the next line overwrites it.
    p[0] = p[1] = p[2] = p[3];
    p[3] = 255;
  });
}

// Expects data in this image's own row order, and createFromString throws if its length does not
// fit w and h. The image path is not carried over.
std::shared_ptr<RGBAStringImage> RGBAStringImage::newLike(int64_t w, int64_t h, const ByteString& data) const {
  auto img = std::make_shared<RGBAStringImage>();
  img->createFromString(w, h, data, y_direction);
  return img;
}

std::string RGBAStringImage::toString() const {
  return "<RGBAStringImage (" + std::to_string(width) + "x" + std::to_string(height) + ")>";
}

// Needs the same dynamic type, so a subclass object never equals a plain RGBAStringImage. For a
// non-zero width, equal width and equal byte count already imply equal height.
bool RGBAStringImage::operator==(const RGBAStringImage& other) const {
  return typeid(*this) == typeid(other) && width == other.width && *string == *other.string;
}

// Throws on every call, whatever the arguments.
void RGBAStringImage::save(const std::string&, int) { throw ImageError("RGBAStringImage can't save!"); }

}  // namespace vantle
