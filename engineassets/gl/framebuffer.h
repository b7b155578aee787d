// Off-screen render targets. A Framebuffer has a colour attachment, a depth
// attachment or both, each a renderbuffer of its own or a texture living in
// an AShader (so the shader can sample what was rendered). FramebufferState
// is the mixin of any owner: it keeps framebuffers by name and resizes,
// recreates, deletes and unbinds them together.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/gl/shader.h"

namespace vantle {

class FramebufferState;

// A texture of a shader used as an attachment.
struct ShaderTextureRef {
  std::shared_ptr<AShader> shader;
  RName texture_name;
};

struct FramebufferOptions {
  bool colour = false;
  bool depth = false;
  std::optional<ShaderTextureRef> colour_tex;
  std::optional<ShaderTextureRef> depth_tex;
  bool highp = false;
  bool auto_resize = true;
};

using ClearColour = std::optional<std::array<float, 4>>;

class Framebuffer {
 public:
  // Creates the GL objects and enters the owner's table under the name.
  static std::shared_ptr<Framebuffer> create(FramebufferState& parent, const std::string& name, int width,
                                             int height, FramebufferOptions opts = {});
  Framebuffer(FramebufferState& parent, std::string name, int width, int height, FramebufferOptions opts);

  FramebufferState* parent;
  std::string name;
  int width, height;
  GLuint frame_buffer = 0;
  std::optional<GLuint> render_colour, render_depth;
  std::optional<ShaderTextureRef> colour_tex, depth_tex;
  bool highp = false;
  bool auto_resize = true;
  bool colour = false, depth = false;  // what it has, fixed at construction

  void bind(ClearColour clear_colour = std::array<float, 4>{0, 0, 0, 1}, bool gl_viewport = true);
  void unbind();
  void resize(int width, int height, bool from_window = true);
  void recreate();
  void deleteBuffer();  // `delete` for scripts
  // Returns the path written, or nothing when the read failed.
  std::optional<std::string> saveBufferToImage(std::optional<std::string> directory = std::nullopt,
                                               std::optional<std::string> file_name = std::nullopt,
                                               bool output_depth = false);
  // RGBA bytes of (x, y, w, h) in GL coordinates (y from the bottom), rows
  // from the bottom; the whole framebuffer by default.
  std::string retrievePixels(std::optional<std::array<int, 4>> area = std::nullopt);
  // Pixels with y from the top.
  int64_t getPixelInt(int x, int y);
  std::array<int, 3> getPixelColours(int x, int y);
  // area is (x, y, w, h) with y from the top; its y is rewritten in GL rows.
  std::vector<std::array<int, 3>> getListOfColoursInArea(std::array<int, 4>& area);
  std::vector<int64_t> getListOfIntsInArea(std::array<int, 4>& area);

 private:
  void createGLBuffers();
  void attachTexture(const ShaderTextureRef& ref, GLenum attachment, bool is_depth);
  void* made_in_ = nullptr;
};

class FramebufferState {
 public:
  virtual ~FramebufferState() = default;
  // In order of creation; a new framebuffer replaces an entry of its name.
  std::vector<std::pair<std::string, std::shared_ptr<Framebuffer>>> frame_buffers;

  void initFramebuffers() { frame_buffers.clear(); }
  void resizeFramebuffers(int width, int height,
                          std::optional<std::vector<std::string>> buffers_list = std::nullopt);
  void refreshFramebuffers();
  void deleteFramebuffers();
  void clearFramebuffers();
  std::shared_ptr<Framebuffer> frameBuffer(const std::string& name) const;
  // Used in log lines.
  virtual std::string ownerClassName() const { return "FramebufferState"; }
};

// The engine's current_frame_buffer (a stand-in until an engine provides it).
struct FramebufferHooks {
  static std::function<std::optional<std::string>*()>& current();
};
std::optional<std::string>& currentFrameBuffer();

// RGBA bytes as a PNG file; rows given bottom first are written top first.
void writeRGBAPng(const std::string& path, const std::string& rgba, int w, int h, bool bottom_first);

}  // namespace vantle
