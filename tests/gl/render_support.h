// A real SDL window with an OpenGL 2.1 compatibility context for the
// rendering tests, and small shaders and read-back helpers they share.
#pragma once

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "engineassets/gl/shader.h"

namespace vantle::test {

constexpr int kWin = 64;

class GLWindow {
 public:
  static GLWindow& get() {
    static GLWindow w;
    return w;
  }
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;

  // Replaces the context with a new one, as a rebuilt GL state would.
  void rebuildContext() {
    SDL_GLContext fresh = SDL_GL_CreateContext(window);
    if (!fresh) throw std::runtime_error(SDL_GetError());
    SDL_GL_MakeCurrent(window, fresh);
    SDL_GL_DeleteContext(context);
    context = fresh;
    initState();
  }
  void initState() {
    SDL_GL_MakeCurrent(window, context);
    glViewport(0, 0, kWin, kWin);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

 private:
  GLWindow() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    window = SDL_CreateWindow("render tests", 0, 0, kWin, kWin, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) throw std::runtime_error(SDL_GetError());
    context = SDL_GL_CreateContext(window);
    if (!context) throw std::runtime_error(SDL_GetError());
    SDL_GL_MakeCurrent(window, context);
    initState();
  }
};

// Every test starts with the window current, cleared to black.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs DISPLAY (run under Xvfb)";
    GLWindow::get().initState();
  }
};

using RGBA = std::array<int, 4>;

// The pixel of the bound read framebuffer at GL coordinates (y from the bottom).
inline RGBA pixelAt(int x, int y) {
  unsigned char p[4] = {0, 0, 0, 0};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2], p[3]};
}

inline ::testing::AssertionResult near(const RGBA& got, const RGBA& want, int tol = 2) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(got[i] - want[i]) > tol)
      return ::testing::AssertionFailure() << "got (" << got[0] << "," << got[1] << "," << got[2] << ","
                                           << got[3] << ") want (" << want[0] << "," << want[1] << ","
                                           << want[2] << "," << want[3] << ")";
  return ::testing::AssertionSuccess();
}

// Positions in clip space, one uniform colour.
inline const char* kFlatVert =
    "#version 120\n"
    "attribute vec2 pos;\n"
    "void main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
inline const char* kFlatFrag =
    "#version 120\n"
    "uniform vec4 colour;\n"
    "void main() { gl_FragColor = colour; }\n";

// Positions and texture coordinates; samples one texture.
inline const char* kTexVert =
    "#version 120\n"
    "attribute vec2 pos;\n"
    "attribute vec2 uv;\n"
    "varying vec2 v_uv;\n"
    "void main() { v_uv = uv; gl_Position = vec4(pos, 0.0, 1.0); }\n";
inline const char* kTexFrag =
    "#version 120\n"
    "uniform sampler2D tex;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = texture2D(tex, v_uv); }\n";

// Two triangles covering the clip-space rectangle (x0, y0)-(x1, y1), as rows of x, y.
inline std::vector<std::vector<float>> quadRows(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
}
// The same with texture coordinates 0..1.
inline std::vector<std::vector<float>> texQuadRows(float x0, float y0, float x1, float y1) {
  return {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y0, 0, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
}

inline std::shared_ptr<AShader> flatShader(const std::string& name = "flat") {
  auto s = AShader::create(name);
  s->makeShader(kFlatVert, kFlatFrag);
  s->createAttribs({{"pos", {2, GL_FLOAT}}}, {"pos"});
  s->createUniforms({{"colour", {4, GL_FLOAT}}});
  return s;
}

inline std::shared_ptr<AShader> texShader(const std::string& name = "textured") {
  auto s = AShader::create(name);
  s->makeShader(kTexVert, kTexFrag);
  s->createAttribs({{"pos", {2, GL_FLOAT}}, {"uv", {2, GL_FLOAT}}}, {"pos", "uv"});
  s->createUniforms({{"tex", {1, GL_INT}}});
  return s;
}

// RGBA bytes of a w x h image from a per-pixel function.
template <class F>
std::string rgbaImage(int w, int h, F f) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      RGBA c = f(x, y);
      for (int v : c) s.push_back(char(v));
    }
  return s;
}

}  // namespace vantle::test
