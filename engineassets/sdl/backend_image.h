// The backend image: an RGBAStringImage whose two row orders are also SDL
// surfaces, so it can decode and write image files and blit with SDL's alpha
// blending. Each surface is a view of its byte buffer (no copy): an edit
// through either shows in the other, and only the reversed buffer needs
// rebuilding after a change.
#pragma once

#include <memory>
#include <string>

#include "engineassets/pixels/images_core.h"

struct SDL_Surface;

namespace vantle {

using SurfacePtr = std::shared_ptr<SDL_Surface>;

// A file that is missing or cannot be decoded; the message names the path.
class ImageLoadError : public ImageError {
 public:
  ImageLoadError(const std::string& msg, bool missing) : ImageError(msg), missing(missing) {}
  bool missing;
};

class Image : public RGBAStringImage {
 public:
  Image();

  SurfacePtr image;       // rows of string, top surface row = first row
  SurfacePtr flip_image;  // rows of flip_string

  struct Decoded {
    int64_t width = 0, height = 0;
    ByteString bytes;  // RGBA, the file's top row first
  };
  // Decodes a file without making an image.
  static Decoded loadStringFromPath(const std::string& path);

  // After loading, getString(Y_DOWN) is the file's rows from the top.
  Image& load(const std::string& path);
  Image& createBlank(int64_t w, int64_t h) override;
  // setup is accepted for callers that pass it; the strings always exist.
  Image& createBlank(int64_t w, int64_t h, bool setup) { return createBlank(w, h); }
  // Y_UP data become string, other data flip_string. (Call with an explicit
  // order through a base pointer: the default there is Y_DOWN.)
  Image& createFromString(int64_t w, int64_t h, const ByteString& data, int y_dir = Y_UP) override;
  std::shared_ptr<Image> copy() const;
  // Without per-pixel options: SDL alpha blending of the other image's
  // pixels in this image's row order onto image. With overwrite_alpha,
  // ignore_alpha, alpha_only or mix_func: the per-pixel rules of the base.
  void blit(const ImageHandler& other, PixelPos position, const BlitOpts& opts = {}) override;
  void fill(const std::vector<int>& colour, std::optional<ImageRect> area = std::nullopt) override;
  // Fills on image (own order) or flip_image (the other order).
  void fill(const std::vector<int>& colour, std::optional<ImageRect> area, int y_dir);
  void flip() override;
  // Creates missing folders; the format follows the extension (.png, .bmp,
  // .jpg/.jpeg). The file's top row is the first row of getString(y_dir).
  void save(const std::string& path, int y_dir = Y_UP) override;
  SDL_Surface* getImage(int y_dir = Y_UP) const;

 protected:
  void buffersReplaced() override;
  std::shared_ptr<RGBAStringImage> newLike(int64_t w, int64_t h, const ByteString& data) const override;
};

// Kept apart so callers can tell it was asked for; it adds nothing.
class EditableImage : public Image {};

// The facility the application object and the engine hold as `Image`:
// one argument loads a file, two make a blank image.
class ImageBackend {
 public:
  std::shared_ptr<Image> operator()(const std::string& path) const;
  std::shared_ptr<Image> operator()(int64_t w, int64_t h) const;
};

// Initialises the image decoders once (no window needed).
void ensureImageCodecs();

}  // namespace vantle
