// Framebuffers and their owners' table.
#include "engineassets/gl/framebuffer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <typeinfo>

#include "engineassets/sdl/backend_image.h"
#include "engineassets/data/velapp.h"

namespace vantle {

// The hook hands out a pointer to the slot that holds the current framebuffer's name; it may
// return null when there is none.
std::function<std::optional<std::string>*()>& FramebufferHooks::current() {
  static std::function<std::optional<std::string>*()> f;
  return f;
}

// Returns a reference so that bind and unbind can write through it. Without a hook, or when the
// hook returns null, the name lives in the local fallback; it is not carried over once the hook
// starts to supply a slot.
std::optional<std::string>& currentFrameBuffer() {
  static std::optional<std::string> fallback;
  if (FramebufferHooks::current())
    if (auto* p = FramebufferHooks::current()()) return *p;
  return fallback;
}

// rgba must hold w * h * 4 bytes without row padding. Missing parent folders are created, and a
// failure to make or save the image throws.
void writeRGBAPng(const std::string& path, const std::string& rgba, int w, int h, bool bottom_first) {
  std::string top = bottom_first ? flipRows(rgba, w, h) : rgba;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  // The surface uses the memory of top and does not copy it, so top has to outlive the surface. On
  // a little-endian machine this format means the bytes lie in the order R, G, B, A.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(top.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!s) throw std::runtime_error(std::string("Could not make an image: ") + SDL_GetError());
  int rc = IMG_SavePNG(s, path.c_str());
  // Freed before the result is checked, so the throw below does not leak the surface.
  SDL_FreeSurface(s);
  if (rc != 0) throw std::runtime_error("Could not save " + path + ": " + IMG_GetError());
}

namespace {
GLint boundFramebuffer(GLenum which) {
  GLint b = 0;
  glGetIntegerv(which, &b);
  return b;
}
}  // namespace

// Makes the framebuffer and enters it in the parent's table, which shares ownership. A name
// already in the table keeps its position and gets the new object; if the constructor throws, the
// table is unchanged.
std::shared_ptr<Framebuffer> Framebuffer::create(FramebufferState& parent, const std::string& name, int width,
                                                 int height, FramebufferOptions opts) {
  auto fb = std::make_shared<Framebuffer>(parent, name, width, height, std::move(opts));
  auto& table = parent.frame_buffers;
  auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == name; });
  if (it != table.end())
    it->second = fb;
  else
    table.emplace_back(name, fb);
  return fb;
}

// Giving a texture switches its attachment on even when the matching option is false. The flags
// read the members, not o, whose textures have been moved from; members are initialised in
// declaration order, so both textures must be declared ahead of the flags.
Framebuffer::Framebuffer(FramebufferState& p, std::string n, int w, int h, FramebufferOptions o)
    : parent(&p), name(std::move(n)), width(w), height(h), colour_tex(std::move(o.colour_tex)),
      depth_tex(std::move(o.depth_tex)), highp(o.highp), auto_resize(o.auto_resize),
      colour(o.colour || colour_tex), depth(o.depth || depth_tex) {
  glGenFramebuffers(1, &frame_buffer);
  createGLBuffers();
}

// Attaches a shader's texture to the framebuffer currently bound for drawing, so createGLBuffers
// must have bound this one first. The texture remains the shader's; its wrapping and filter
// settings are changed for other users of it too.
void Framebuffer::attachTexture(const ShaderTextureRef& ref, GLenum attachment, bool is_depth) {
  AShader& s = *ref.shader;
  GLuint tex = GLuint(s.glTexture(ref.texture_name));
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  if (is_depth) {
    // With comparison off, sampling gives the stored depth itself, and the intensity mode repeats
    // it in all four channels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_INTENSITY);
  }
  GLint tw = 0, th = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  // Size 0 at level 0 means the texture has no storage yet, and attaching it would leave the
  // framebuffer incomplete.
  if (tw == 0 || th == 0) {
    G().error(colour::RED + "Framebuffer", name, is_depth ? "Had to recreate depth tex" : "Had to recreate colour tex",
              s.name, nameText(ref.texture_name) + colour::ENDC);
    // The size the shader has recorded is preferred; the framebuffer's own size is used only when
    // there is no record.
    auto size = s.texture_sizes.count(ref.texture_name) ? s.texture_sizes[ref.texture_name]
                                                         : std::pair<int, int>{width, height};
    s.updateTexture(nullptr, size.first, size.second, ref.texture_name);
  }
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, tex, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Framebuffer::createGLBuffers() {
  glUseProgram(0);
  G().debug("create", name, "(" + std::to_string(width) + ", " + std::to_string(height) + ")");
  // Drawing and reading can be bound to different framebuffers, so both are remembered and put
  // back separately at the end.
  GLint previous = boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING);
  GLint previous_read = boundFramebuffer(GL_READ_FRAMEBUFFER_BINDING);
  // Set before the early return, so that recreate() can also judge a framebuffer without
  // attachments by its context.
  made_in_ = SDL_GL_GetCurrentContext();
  if (!colour && !depth) return;
  // Bound for reading too: the read buffer set below belongs to this framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer);
  glViewport(0, 0, width, height);
  if (colour) {
    if (colour_tex) {
      attachTexture(*colour_tex, GL_COLOR_ATTACHMENT0, false);
    } else {
      GLuint rb = 0;
      glGenRenderbuffers(1, &rb);
      glBindRenderbuffer(GL_RENDERBUFFER, rb);
      // highp gives 16 bits per channel instead of 8. A renderbuffer cannot be sampled by a
      // shader; pass colour_tex when the result has to be read as a texture.
      glRenderbufferStorage(GL_RENDERBUFFER, highp ? GL_RGBA16 : GL_RGBA8, width, height);
      glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
      render_colour = rb;
    }
  }
  if (depth) {
    if (depth_tex) {
      attachTexture(*depth_tex, GL_DEPTH_ATTACHMENT, true);
    } else {
      GLuint rb = 0;
      glGenRenderbuffers(1, &rb);
      glBindRenderbuffer(GL_RENDERBUFFER, rb);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
      glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
      render_depth = rb;
    }
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // A framebuffer without colour draws nothing into colour.
  if (!colour) {
    // Otherwise the draw and read buffers would still name the missing colour attachment, which
    // older GL versions treat as an incomplete framebuffer.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  }
  GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  // Only this status is reported, along with the recorded sizes of the attached textures, because
  // an image of size 0 is one cause of it. The log is the only sign: nothing is thrown.
  if (status == GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT) {
    G().error("BUFFER STATUS:", name, int64_t(status), "INCOMPLETE ATTACHMENT");
    for (auto [ref, label] : {std::pair{&colour_tex, "Colour wh"}, std::pair{&depth_tex, "Depth wh"}}) {
      if (!*ref) continue;
      (*ref)->shader->bindTexture((*ref)->texture_name);
      auto sz = (*ref)->shader->texture_sizes[(*ref)->texture_name];
      G().error(label, "(" + std::to_string(sz.first) + ", " + std::to_string(sz.second) + ")");
    }
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous_read));
}

// Without a clear colour the old contents stay, depth included. With one, only the attachments
// that exist are cleared. Passing gl_viewport false keeps the caller's viewport.
void Framebuffer::bind(ClearColour clear_colour, bool gl_viewport) {
  glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer);
  if (gl_viewport) glViewport(0, 0, width, height);
  if (clear_colour) {
    auto c = *clear_colour;
    glClearColor(c[0], c[1], c[2], c[3]);
    GLbitfield bits = (colour ? GL_COLOR_BUFFER_BIT : 0) | (depth ? GL_DEPTH_BUFFER_BIT : 0);
    if (bits) glClear(bits);
  }
  currentFrameBuffer() = name;
}

// Goes back to the window's framebuffer, not to the one bound before, so nested binds must bind
// the outer one again. The viewport keeps the size bind() gave it.
void Framebuffer::unbind() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  currentFrameBuffer().reset();
}

void Framebuffer::resize(int w, int h, bool from_window) {
  // Only size changes that come from the window respect auto_resize; a direct call always resizes.
  if (!auto_resize && from_window) return;
  width = w;
  height = h;
  recreate();
}

// Builds new GL objects at the current size and then drops the old ones, so what was drawn into
// the renderbuffers is lost. References to the Framebuffer stay valid, but the GL name in
// frame_buffer changes.
void Framebuffer::recreate() {
  G().debug("RECREATE", name);
  // This block only reports a texture without storage; attachTexture is what gives it one.
  if (colour_tex) {
    glBindTexture(GL_TEXTURE_2D, GLuint(colour_tex->shader->glTexture(colour_tex->texture_name)));
    GLint tw = 0, th = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    if (tw == 0 || th == 0)
      G().error(colour::RED + "framebuffer.recreate(), colour tex is 0,0 before deleting old one" + colour::ENDC);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  GLuint old_fb = frame_buffer;
  auto old_colour = render_colour, old_depth = render_depth;
  // Has to be worked out before createGLBuffers, which overwrites made_in_ with the current
  // context.
  bool same_context = made_in_ == SDL_GL_GetCurrentContext();
  // Emptied first because createGLBuffers fills them only for attachments without a texture; an
  // old name left here would be deleted below and later used again.
  render_colour.reset();
  render_depth.reset();
  glGenFramebuffers(1, &frame_buffer);
  createGLBuffers();
  // Objects of a context that is gone are forgotten, not deleted: their
  // names may already belong to new objects.
  if (same_context) {
    glDeleteFramebuffers(1, &old_fb);
    if (old_colour) glDeleteRenderbuffers(1, &*old_colour);
    if (old_depth) glDeleteRenderbuffers(1, &*old_depth);
  }
}

// A second call finds nothing left to delete. Attached textures are left to their shaders. The
// table may hold the last reference to this object, so the caller should keep its own for the
// duration, as deleteFramebuffers does.
void Framebuffer::deleteBuffer() {
  if (render_colour) glDeleteRenderbuffers(1, &*render_colour);
  if (render_depth) glDeleteRenderbuffers(1, &*render_depth);
  render_colour.reset();
  render_depth.reset();
  if (frame_buffer) glDeleteFramebuffers(1, &frame_buffer);
  frame_buffer = 0;
  auto& table = parent->frame_buffers;
  // The pointer is compared as well as the name, so a newer framebuffer created under the same
  // name stays in the table.
  table.erase(std::remove_if(table.begin(), table.end(),
                             [&](const auto& e) { return e.first == name && e.second.get() == this; }),
              table.end());
}

// Returns the path written, or nothing if GL reports an error while reading. Without a directory
// it uses the app's home folder, or the working directory when there is no app; without a file
// name it builds one from the buffer's name and the local time.
std::optional<std::string> Framebuffer::saveBufferToImage(std::optional<std::string> directory,
                                                          std::optional<std::string> file_name,
                                                          bool output_depth) {
  glBindTexture(GL_TEXTURE_2D, 0);
  std::string dir = directory ? *directory : (G().vantle ? G().vantle->home_folder_path : std::string("."));
  if (!file_name) {
    std::time_t t = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", std::localtime(&t));
    file_name = name + "_" + stamp + ".png";
  }
  std::string path = (std::filesystem::path(dir) / *file_name).string();
  G().log("Saving buffer", parent->ownerClassName() + ":" + name, "to file", path, "...");
  GLint prev_draw = boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING);
  GLint prev_read = boundFramebuffer(GL_READ_FRAMEBUFFER_BINDING);
  glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer);
  // Empties older errors from the queue, so the check after the read sees only errors raised from
  // here on.
  while (glGetError() != GL_NO_ERROR) {
  }
  std::string rgba(size_t(width) * size_t(height) * 4, '\0');
  // GL pads rows to 4 bytes by default. A depth row 5 pixels wide would then take 8 bytes and run
  // past the end of d, which has 5 per row.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Asking for depth on a framebuffer that has none falls through to the colour image.
  if (output_depth && depth) {
    std::string d(size_t(width) * size_t(height), '\0');
    glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, d.data());
    for (size_t i = 0; i < d.size(); ++i) {
      // Each depth byte becomes an opaque grey pixel: depth 128 gives 128, 128, 128, 255.
      rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = d[i];
      rgba[i * 4 + 3] = char(255);
    }
  } else {
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }
  GLenum err = glGetError();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(prev_draw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev_read));
  if (err != GL_NO_ERROR) {
    G().error("GLError trying to read this buffer");
    G().error("GL error", int64_t(err));
    return std::nullopt;
  }
  // GL's rows come bottom first; the file gets the top row first.
  Image img;
  img.createFromString(width, height, ByteString(rgba.begin(), rgba.end()), Y_UP);
  img.save(path, Y_DOWN);
  G().log("...saved!");
  return path;
}

// Returns RGBA bytes, bottom row first, with area given as x, y, width, height and y counted from
// the bottom. Sizes below 1 are raised to 1, so the result has at least 4 bytes. Only the read
// binding changes, and it is restored.
std::string Framebuffer::retrievePixels(std::optional<std::array<int, 4>> area) {
  auto [x, y, w, h] = area.value_or(std::array<int, 4>{0, 0, width, height});
  w = std::max(w, 1);
  h = std::max(h, 1);
  GLint prev_read = boundFramebuffer(GL_READ_FRAMEBUFFER_BINDING);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_buffer);
  if (colour) glReadBuffer(GL_COLOR_ATTACHMENT0);
  std::string out(size_t(w) * size_t(h) * 4, '\0');
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev_read));
  return out;
}

std::array<int, 3> Framebuffer::getPixelColours(int x, int y) {
  // y counts from the top here and from the bottom in GL: with height 100, y 0 reads row 99.
  std::string px = retrievePixels(std::array<int, 4>{x, height - 1 - y, 1, 1});
  // char may be signed, so without the cast a channel of 200 could come out as -56.
  return {uint8_t(px[0]), uint8_t(px[1]), uint8_t(px[2])};
}

int64_t Framebuffer::getPixelInt(int x, int y) {
  auto c = getPixelColours(x, y);
  return Helper::colourNumbersToNumber(c[0], c[1], c[2]);
}

// Returns each colour once, sorted by red, then green, then blue; alpha is ignored.
std::vector<std::array<int, 3>> Framebuffer::getListOfColoursInArea(std::array<int, 4>& area) {
  // Turns the distance from the top into one from the bottom: with height 100, y 10 and 20 rows,
  // it becomes 70. This is written into the caller's array, so a second call with the same array
  // would turn it back to 10.
  area[1] = height - area[1] - area[3];
  std::string px = retrievePixels(area);
  std::set<std::array<int, 3>> seen;
  for (size_t i = 0; i + 3 < px.size(); i += 4) seen.insert({uint8_t(px[i]), uint8_t(px[i + 1]), uint8_t(px[i + 2])});
  return {seen.begin(), seen.end()};
}

std::vector<int64_t> Framebuffer::getListOfIntsInArea(std::array<int, 4>& area) {
  std::vector<int64_t> out;
  for (const auto& c : getListOfColoursInArea(area)) out.push_back(Helper::colourNumbersToNumber(c[0], c[1], c[2]));
  return out;
}

// ---- owner ----------------------------------------------------------------

std::shared_ptr<Framebuffer> FramebufferState::frameBuffer(const std::string& name) const {
  for (const auto& [n, fb] : frame_buffers)
    if (n == name) return fb;
  // An unknown name in the list given to resizeFramebuffers ends up here, after the ones before it
  // have been resized.
  throw std::out_of_range(name);
}

// No list means every framebuffer, while an empty list means none. The size change counts as
// coming from the window, so those without auto_resize keep their size.
void FramebufferState::resizeFramebuffers(int width, int height, std::optional<std::vector<std::string>> list) {
  std::vector<std::string> names;
  if (list)
    names = *list;
  else
    for (const auto& [n, _] : frame_buffers) names.push_back(n);
  if (names.empty()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  for (const auto& n : names) frameBuffer(n)->resize(width, height, true);
}

void FramebufferState::refreshFramebuffers() {
  // Goes by a list of names and looks each one up again, so no iterator into the table is held
  // from one recreate() to the next. A name that has gone by then is skipped.
  std::vector<std::string> names;
  for (const auto& [n, _] : frame_buffers) names.push_back(n);
  for (const auto& n : names) {
    for (const auto& [k, fb] : frame_buffers)
      if (k == n) {
        fb->recreate();
        break;
      }
  }
}

void FramebufferState::deleteFramebuffers() {
  // deleteBuffer erases its own entry from frame_buffers, so the loop runs over a copy, which also
  // keeps each object alive during its call.
  auto copy = frame_buffers;
  for (const auto& [_, fb] : copy) fb->deleteBuffer();
}

// Deletes nothing and clears no pixels: it only makes the window the target again and forgets the
// current name.
void FramebufferState::clearFramebuffers() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  currentFrameBuffer().reset();
}

}  // namespace vantle
