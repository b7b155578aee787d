/*
 * Keeps one picture as two byte buffers in opposite row orders, each seen through an SDL surface
 * that shares its bytes, and moves pixels between these, files and other images. Loading and
 * importing build both buffers first and hand them to setBuffers; drawing changes one through its
 * surface and then has the other brought up to date. The surfaces point straight into the buffers,
 * so they have to be remade when a buffer is exchanged for a new one.
 */
#include "engineassets/sdl/backend_image.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engineassets/data/velapp.h"

namespace fs = std::filesystem;

namespace vantle {
namespace {

// A surface over the buffer's bytes; the deleter keeps the buffer alive.
SurfacePtr wrapBuffer(const ByteBuffer& buf, int64_t w, int64_t h) {
  // SDL neither copies nor frees pixels passed in this way, so the bytes must outlive the surface.
  // The pitch of w * 4 leaves no padding, to match the tightly packed buffer.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(buf->empty() ? nullptr : buf->data(), int(w), int(h), 32,
                                                      int(w * 4), SDL_PIXELFORMAT_RGBA32);
  if (!s) throw ImageError(std::string("Could not make an image surface: ") + SDL_GetError());
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
  return SurfacePtr(s, [keep = buf](SDL_Surface* p) { SDL_FreeSurface(p); });
}

// Halving the limits lets a clamped position and a clamped size be added without overflowing int:
// 3000000000 becomes 1073741823, and twice that is 2147483646, still below INT_MAX.
int clampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN / 2, INT_MAX / 2)); }

SDL_Rect toRect(const ImageRect& r) { return {clampInt(r.x), clampInt(r.y), clampInt(r.w), clampInt(r.h)}; }

std::string lowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

const bool registered = [] {
  AppHooks::image() = [](VelApp&) { return std::make_shared<ImageBackend>(); };
  return true;
}();

}  // namespace

void ensureImageCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int want = IMG_INIT_PNG | IMG_INIT_JPG;
    const int got = IMG_Init(want);
    if ((got & IMG_INIT_PNG) == 0) G().error("Image decoders: PNG support is missing:", IMG_GetError());
  });
}

// The base constructor cannot reach this class's buffersReplaced, because virtual calls made
// during base construction stay in the base. The first surfaces are therefore made here.
Image::Image() {
  y_direction = Y_UP;
  buffersReplaced();
}

void Image::buffersReplaced() {
  image = wrapBuffer(string, width, height);
  flip_image = wrapBuffer(flip_string, width, height);
}

Image::Decoded Image::loadStringFromPath(const std::string& path) {
  ensureImageCodecs();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw ImageLoadError("Could not load image " + path + ": " +
                             (fs::exists(path, ec) ? "not a file" : "no such file"),
                         !fs::exists(path, ec));
  SDL_Surface* raw = IMG_Load(path.c_str());
  if (!raw) throw ImageLoadError("Could not load image " + path + ": " + IMG_GetError(), false);
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(raw);
  if (!rgba) throw ImageLoadError("Could not load image " + path + ": " + SDL_GetError(), false);
  // From here on, an exception from the size check or the allocation still frees the surface.
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> guard(rgba, SDL_FreeSurface);
  Decoded d;
  d.width = rgba->w;
  d.height = rgba->h;
  checkImageSize(d.width, d.height);
  const size_t row = size_t(d.width) * 4;
  d.bytes.resize(row * size_t(d.height));
  SDL_LockSurface(rgba);
  // The surface may pad its rows, so pitch can exceed width * 4; copying row by row drops the
  // padding.
  for (int64_t y = 0; y < d.height; ++y)
    std::memcpy(&d.bytes[size_t(y) * row], static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch, row);
  SDL_UnlockSurface(rgba);
  return d;
}

Image& Image::load(const std::string& path) {
  // Decoding comes first, so a file that fails to load leaves the current pixels and imagepath as
  // they were.
  Decoded d = loadStringFromPath(path);
  // The file as it looks is flip_string; string is its rows reversed.
  auto flip = std::make_shared<ByteString>(std::move(d.bytes));
  auto str = std::make_shared<ByteString>(flip->size());
  reverseRows(flip->data(), str->data(), d.width, d.height);
  setBuffers(d.width, d.height, std::move(str), std::move(flip));
  imagepath = path;
  return *this;
}

Image& Image::createBlank(int64_t w, int64_t h) {
  ImageHandler::createBlank(w, h);
  return *this;
}

Image& Image::createFromString(int64_t w, int64_t h, const ByteString& data, int y_dir) {
  checkImageSize(w, h);
  const size_t n = size_t(w) * size_t(h) * 4;
  if (data.size() != n)
    throw ImageError("Pixel data of " + std::to_string(data.size()) + " bytes for a " + std::to_string(w) + "x" +
                     std::to_string(h) + " image, which needs " + std::to_string(n));
  // Both buffers are fresh, so the caller's data is not shared. y_dir only decides which slot the
  // given rows take; the reversed rows take the other.
  auto given = std::make_shared<ByteString>(data);
  auto other = std::make_shared<ByteString>(n);
  reverseRows(given->data(), other->data(), w, h);
  if (y_dir == Y_UP) setBuffers(w, h, std::move(given), std::move(other));
  else setBuffers(w, h, std::move(other), std::move(given));
  return *this;
}

std::shared_ptr<Image> Image::copy() const {
  auto img = std::make_shared<Image>();
  img->y_direction = y_direction;
  img->setBuffers(width, height, std::make_shared<ByteString>(*string), std::make_shared<ByteString>(*flip_string));
  img->imagepath = imagepath;
  return img;
}

void Image::blit(const ImageHandler& other, PixelPos position, const BlitOpts& opts) {
  if (opts.overwrite_alpha || opts.ignore_alpha || opts.alpha_only || opts.mix_func) {
    RGBAStringImage::blit(other, position, opts);
    return;
  }
  // The other image's pixels in this image's row order: its `image` when it
  // is a backend image too. Blitting into itself reads from a copy.
  ByteBuffer src = other.stringBuffer(y_direction);
  if (src == string || src == flip_string) src = std::make_shared<ByteString>(*src);
  SurfacePtr src_surface = wrapBuffer(src, other.width, other.height);
  SDL_Rect from = toRect(opts.sourcearea.value_or(ImageRect{0, 0, other.width, other.height}));
  // SDL uses only the position of the target rectangle, so its size stays 0; the source area sets
  // the extent.
  SDL_Rect to = {clampInt(position.first), clampInt(position.second), 0, 0};
  // SDL clips to both surfaces, so nothing lands outside this image.
  if (SDL_BlitSurface(src_surface.get(), &from, image.get(), &to) != 0)
    throw ImageError(std::string("Blit failed: ") + SDL_GetError());
  // SDL wrote only into string's bytes, so flip_string is out of date until the base is told.
  pixelsChanged();
}

void Image::fill(const std::vector<int>& colour, std::optional<ImageRect> area) { fill(colour, area, y_direction); }

void Image::fill(const std::vector<int>& colour, std::optional<ImageRect> area, int y_dir) {
  const std::array<uint8_t, 4> c = colourBytes(colour);
  const bool own = y_dir == y_direction;
  // The area counts rows in the order of y_dir: on a 10-row image, row 0 of the other order is row
  // 9 of string.
  SDL_Surface* target = own ? image.get() : flip_image.get();
  SDL_Rect r;
  if (area) r = toRect(*area);
  // SDL_FillRect overwrites without blending, so a colour with alpha 0 really clears pixels. A
  // null rectangle covers the whole surface.
  if (SDL_FillRect(target, area ? &r : nullptr, SDL_MapRGBA(target->format, c[0], c[1], c[2], c[3])) != 0)
    throw ImageError(std::string("Fill failed: ") + SDL_GetError());
  // The painted buffer must be the source of the sync; the opposite direction would erase the
  // fill.
  if (own) syncFlipFromString();
  else syncStringFromFlip();
  setUsesAlpha();
}

void Image::flip() {
  ImageHandler::flip();
  std::swap(image, flip_image);
}

// The pointer is borrowed: the image owns the surface, and replacing the buffers can free it.
SDL_Surface* Image::getImage(int y_dir) const { return (y_dir == y_direction ? image : flip_image).get(); }

void Image::save(const std::string& path, int y_dir) {
  ensureImageCodecs();
  // The extension is checked before any folder is made, so an unsupported name leaves nothing on
  // disk.
  const std::string ext = lowerExtension(path);
  if (ext != ".png" && ext != ".bmp" && ext != ".jpg" && ext != ".jpeg")
    throw ImageError("Cannot tell the image format of " + path + " from its extension (use .png, .bmp or .jpg)");
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw ImageError("Could not create the folder " + parent.string() + " for " + path + ": " + ec.message());
  }
  SDL_Surface* s = getImage(y_dir);
  int rc;
  if (ext == ".png") rc = IMG_SavePNG(s, path.c_str());
  else if (ext == ".bmp") rc = SDL_SaveBMP(s, path.c_str());
  else rc = IMG_SaveJPG(s, path.c_str(), 90);
  if (rc != 0) throw ImageError("Could not save image " + path + ": " + SDL_GetError());
}

std::shared_ptr<RGBAStringImage> Image::newLike(int64_t w, int64_t h, const ByteString& data) const {
  auto img = std::make_shared<Image>();
  img->createFromString(w, h, data, Y_UP);
  img->imagepath = imagepath;
  return img;
}

std::shared_ptr<Image> ImageBackend::operator()(const std::string& path) const {
  auto img = std::make_shared<Image>();
  // Nothing is cached: asking twice for one path decodes twice and gives two independent images.
  img->load(path);
  return img;
}

std::shared_ptr<Image> ImageBackend::operator()(int64_t w, int64_t h) const {
  auto img = std::make_shared<Image>();
  img->createBlank(w, h);
  return img;
}

}  // namespace vantle
