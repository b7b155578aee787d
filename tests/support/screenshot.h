// Screenshots (and other PNGs) read back as RGB pixels, top row first.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <array>
#include <string>
#include <vector>

namespace vantle::test {

using RGB = std::array<int, 3>;

struct Shot {
  int w = 0, h = 0;
  std::vector<RGB> px;
  bool empty() const { return px.empty(); }
  RGB at(int x, int y) const { return px.at(size_t(y * w + x)); }
  // Pixels of the rectangle [x0, x1) x [y0, y1) that are exactly `c`.
  int count(const RGB& c, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += at(x, y) == c;
    return n;
  }
};

// An empty shot when the file is missing or unreadable.
inline Shot loadShot(const std::string& path) {
  Shot out;
  SDL_Surface* s = IMG_Load(path.c_str());
  if (!s) return out;
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(s);
  if (!rgb) return out;
  out.w = rgb->w;
  out.h = rgb->h;
  out.px.reserve(size_t(out.w) * size_t(out.h));
  for (int y = 0; y < rgb->h; ++y)
    for (int x = 0; x < rgb->w; ++x) {
      auto* p = static_cast<uint8_t*>(rgb->pixels) + y * rgb->pitch + x * 3;
      out.px.push_back({p[0], p[1], p[2]});
    }
  SDL_FreeSurface(rgb);
  return out;
}

}  // namespace vantle::test
