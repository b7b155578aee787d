// CPU-side RGBA pictures from which textures are made. Every image keeps its
// pixels twice, once in each row order, so a texture upload never reorders
// rows: GL wants the bottom row first, files and the UI want the top row first.
//
// Texture code takes the pixel bytes through stringBuffer(y_direction): a
// shared, mutable buffer that blits, fills and pixel writes change in place,
// so a texture that keeps the pointer sees those edits. Size changes
// (createBlank, createFromString, load) install new buffers instead.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/data/helper.h"  // Y_UP, Y_DOWN
#include "engineassets/data/value.h"

namespace vantle {

constexpr int CHANNEL_R = 0;
constexpr int CHANNEL_G = 1;
constexpr int CHANNEL_B = 2;
constexpr int CHANNEL_A = 3;

using ByteString = std::vector<uint8_t>;
using ByteBuffer = std::shared_ptr<ByteString>;

// Bad sizes, rectangles outside an image, mismatched data.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImageRect {
  int64_t x = 0, y = 0, w = 0, h = 0;
};

using Rgba = std::array<int, 4>;
using PixelPos = std::pair<int64_t, int64_t>;
// Called with the destination pixel, the source pixel, the destination and
// source positions and the caller's extra arguments; returns the new pixel,
// which is rounded (halves to even) and clamped to 0..255.
using MixFunc = std::function<std::array<double, 4>(const Rgba& dst, const Rgba& src, PixelPos dst_pos,
                                                    PixelPos src_pos, const List& args)>;

// Refuses negative sizes and sizes whose byte count does not fit an int
// (SDL surfaces and GL uploads both count in int).
void checkImageSize(int64_t w, int64_t h);
// Copies rows of w*4 bytes from src to dst in reverse order (sizes must fit).
void reverseRows(const uint8_t* src, uint8_t* dst, int64_t w, int64_t h);

// Options of RGBAStringImage::blit; the first rule that applies wins:
// mix_func, overwrite_alpha, ignore_alpha, alpha_only, then alpha blending.
struct BlitOpts {
  std::optional<ImageRect> sourcearea;  // default: the whole other image
  bool overwrite_alpha = false;
  bool ignore_alpha = false;
  bool alpha_only = false;
  MixFunc mix_func;
  List mix_func_args;
};

class ImageHandler : public std::enable_shared_from_this<ImageHandler> {
 public:
  ImageHandler();
  virtual ~ImageHandler() = default;
  ImageHandler(const ImageHandler&) = delete;
  ImageHandler& operator=(const ImageHandler&) = delete;

  ByteBuffer string;       // rows in y_direction's order
  ByteBuffer flip_string;  // the same rows reversed
  int y_direction = Y_DOWN;
  int64_t width = 0, height = 0;
  bool uses_alpha = false;
  double alpha_amt = 0.0;

  // Turns the picture upside down by exchanging the two row orders.
  virtual void flip();
  ImageHandler& create(double w, double h);
  // Sets the size and both strings to zero bytes.
  virtual ImageHandler& createBlank(int64_t w, int64_t h);

  // The pixels with the first row being the bottom (Y_UP) or top (Y_DOWN) of
  // the picture as the image is now. The buffer is shared and edited in place.
  const ByteBuffer& stringBuffer(int y_dir = Y_UP) const;
  const ByteString& getString(int y_dir = Y_UP) const { return *stringBuffer(y_dir); }

  virtual void clear(std::optional<ImageRect> area = std::nullopt);
  std::string hash() const;
  bool isSameAsImage(const ImageHandler& other, bool visual = false) const;
  void setUsesAlpha();
  double getChannelUse(int colour_channel) const;
  // ((x, y), (w, h)) -> (x, y, w, h); numbers pass through, lists are opened.
  static std::vector<double> flattenCoords(const Value& coords);
  // r, g, b (alpha 255) or r, g, b, a, each 0 to 255; anything else is refused.
  static std::array<uint8_t, 4> colourBytes(const std::vector<int>& colour);

 protected:
  // Installs new buffers of a new size (both must be w*h*4 long).
  void setBuffers(int64_t w, int64_t h, ByteBuffer str, ByteBuffer flip);
  // Copies string's rows reversed into flip_string, or the other way round.
  void syncFlipFromString();
  void syncStringFromFlip();
  // Backends that keep other views of the buffers rebuild them here.
  virtual void buffersReplaced() {}
  // After pixels changed: bring flip_string in line and recompute figures.
  void pixelsChanged();
};

class RGBAStringImage : public ImageHandler {
 public:
  using BlitOpts = vantle::BlitOpts;

  RGBAStringImage() = default;
  std::string imagepath;

  // data is w*h*4 bytes, rows in y_dir's order.
  virtual RGBAStringImage& createFromString(int64_t w, int64_t h, const ByteString& data, int y_dir = Y_DOWN);
  // Copies pixels of other into this image at position (x, y).
  virtual void blit(const ImageHandler& other, PixelPos position, const BlitOpts& opts = {});
  // colour is r, g, b (alpha 255) or r, g, b, a.
  virtual void fill(const std::vector<int>& colour, std::optional<ImageRect> area = std::nullopt);
  void clear(std::optional<ImageRect> area = std::nullopt) override;
  void setStringPixels(PixelPos pos, const ByteString& pixels, int y_dir = Y_DOWN);
  // y_dir nothing or Y_DOWN reads string, Y_UP reads flip_string; 0 outside.
  int getChannelPixel(int colour_channel, int64_t x, int64_t y, std::optional<int> y_dir = std::nullopt) const;
  int getRed(int64_t x, int64_t y, std::optional<int> d = std::nullopt) const { return getChannelPixel(0, x, y, d); }
  int getGreen(int64_t x, int64_t y, std::optional<int> d = std::nullopt) const { return getChannelPixel(1, x, y, d); }
  int getBlue(int64_t x, int64_t y, std::optional<int> d = std::nullopt) const { return getChannelPixel(2, x, y, d); }
  int getAlpha(int64_t x, int64_t y, std::optional<int> d = std::nullopt) const { return getChannelPixel(3, x, y, d); }
  // The rectangle counted in string's rows; rows in string's order, or
  // reversed when y_dir is not Y_DOWN. Refuses a rectangle not inside.
  ByteString subsurfacestring(const ImageRect& coords, int y_dir = Y_DOWN) const;
  std::shared_ptr<RGBAStringImage> subImage(const ImageRect& coords) const;
  // channel is "r", "g", "b" or "a"; both images must be the same size.
  void setAlphaFromChannel(const ImageHandler& other, const std::string& channel = "r", bool not_zero = false);
  std::shared_ptr<RGBAStringImage> RGBimg() const;
  std::shared_ptr<RGBAStringImage> monochromeimg(bool preserve_alpha = false) const;
  std::shared_ptr<RGBAStringImage> Aimg() const;
  std::string toString() const;
  bool operator==(const RGBAStringImage& other) const;
  virtual void save(const std::string& path, int y_dir = Y_UP);

 protected:
  // A new image of the same kind holding data (rows in this image's order).
  virtual std::shared_ptr<RGBAStringImage> newLike(int64_t w, int64_t h, const ByteString& data) const;
  std::shared_ptr<RGBAStringImage> mapPixels(const std::function<void(uint8_t*)>& fn) const;
};

}  // namespace vantle
