// AShader: the engine's one drawing primitive. A GLSL program with a
// described vertex layout, CPU-side uniforms sent at every draw, named vertex
// lists drawn in a settable order and a small table of textures on numbered
// units. It keeps copies of what it uploaded so it can rebuild itself after
// the GL state is rebuilt. SharedTexture is a texture owned by no shader.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/engine.h"
#include "engineassets/data/helper.h"
#include "engineassets/gl/vertex_buffer.h"

namespace vantle {

// Vertex-list and texture names: nothing is a valid name and the default.
using RName = std::optional<std::string>;
std::string nameText(const RName& n);  // "None" for nothing

// Uniform type for matrices (the others are GL_INT, GL_BOOL, GL_FLOAT).
constexpr int UNIFORM_MAT4 = -4;

// GL_TEXTURE0..GL_TEXTURE15; unit numbers index this table.
extern const GLenum TEXTURE_ENUM[16];
bool useAppleVAO();

// Pixel data: 4 bytes a pixel, rows starting at texture coordinate t = 0.
// Shared so a caller that changes its buffer in place (an atlas) has the
// changes re-uploaded by recreate. nullptr means no data.
// The same buffer type images keep their pixels in.
using TexBytes = std::shared_ptr<std::vector<uint8_t>>;
inline TexBytes texBytes(const std::string& s) { return std::make_shared<std::vector<uint8_t>>(s.begin(), s.end()); }
// Reverses the row order of RGBA bytes (images come in both orders).
std::string flipRows(const std::string& rgba, int w, int h);

// A buffer that belongs to a script (a bytearray of pixels, a list of
// vertex rows): kept as the saved copy and read afresh by recreate, so the
// script's later in-place edits are what a rebuild uploads.
class ScriptBuffer {
 public:
  virtual ~ScriptBuffer() = default;
  // nullptr when the buffer no longer reads as pixel data.
  virtual TexBytes bytes() const = 0;
  // Nothing when it no longer reads as a vertex list.
  virtual std::optional<VertexList> vertexList() const = 0;
};

struct AttribRecord {
  GLint location = -1;
  int length = 1;
  GLenum type = GL_FLOAT;
  size_t pointer = 0;
  size_t single_size = 4;
};

// A value given to setUniform: a single number, or a list.
struct UniformValue {
  std::vector<double> items;
  bool list = false;
  UniformValue(double d) : items{d} {}
  UniformValue(int i) : items{double(i)} {}
  UniformValue(int64_t i) : items{double(i)} {}
  UniformValue(bool b) : items{b ? 1.0 : 0.0} {}
  UniformValue(std::vector<double> v) : items(std::move(v)), list(true) {}
  UniformValue(const std::vector<float>& v) : items(v.begin(), v.end()), list(true) {}
  UniformValue(std::initializer_list<double> v) : items(v), list(true) {}
};

struct UniformRecord {
  GLint location = -1;
  int type = GL_FLOAT;  // GL_INT, GL_BOOL, GL_FLOAT or UNIFORM_MAT4
  int length = 1;
  std::vector<double> value;  // one item for a plain length-1 uniform
  bool scalar = true;         // value is a single number
  std::optional<int> count;
  std::string uniform_func;   // e.g. "glUniform3f"; empty for mat4
};

struct TexFormat {
  GLenum pixel_format = GL_RGBA, internal_format = GL_RGBA, component_type = GL_UNSIGNED_BYTE;
};

struct LutRecord {
  std::string data_format;
  GLenum tex_format, tex_internal_format, storage_type;
  int resolution;
};

// Lookup-table positions (0..1) to values: one for "int", four otherwise.
using LutData = std::vector<std::pair<double, std::vector<int>>>;

class SharedTexture;
struct SharedProgramRec;  // a linked program and the uniform values it holds

class AShader : public GpuResource, public std::enable_shared_from_this<AShader> {
 public:
  // Registers with the game window's engine (when there is one).
  static std::shared_ptr<AShader> create(const std::string& name = "");
  explicit AShader(std::string name = "");
  ~AShader() override = default;
  AShader(const AShader&) = delete;
  AShader& operator=(const AShader&) = delete;

  std::string name;
  // 0 before makeShader; false after delete (shader_deleted).
  GLuint shader = 0;
  bool shader_made = false, shader_deleted = false;
  GLuint vertex = 0, fragment = 0;
  GLenum draw_mode = GL_TRIANGLES;
  bool save_for_recreate = false;
  struct SavedTexture {
    RName name;
    int w, h;
    TexBytes data;                 // 2D
    std::vector<TexBytes> faces;   // cube map
    bool cube = false;
    std::shared_ptr<ScriptBuffer> script{};  // when set, the saved data is this
  };
  std::vector<SavedTexture> saved_textures;  // in the order first saved
  std::map<RName, VertexList> saved_vlists;
  // Vertex lists that are a script's own list; setVBO and removeVBO drop them.
  std::map<RName, std::shared_ptr<ScriptBuffer>> script_vlists;
  // Makes a script's buffer the saved copy of a texture or vertex list.
  void keepScriptTexture(const RName& texture_name, std::shared_ptr<ScriptBuffer> buffer);
  void keepScriptVertexList(const RName& vbo_name, std::shared_ptr<ScriptBuffer> buffer);
  std::optional<std::map<std::string, AttribRecord>> attribs;
  std::vector<std::string> attribs_order;
  size_t single_vert_byte_length = 0;
  int single_vert_count = 0;
  std::optional<std::vector<std::pair<std::string, UniformRecord>>> uniforms;
  // Textures.
  std::map<RName, GLint> textures;
  std::vector<RName> texture_order;
  std::map<RName, int64_t> texture_lengths;
  std::map<RName, TexFormat> texture_formats;
  std::map<RName, GLenum> texture_D;
  std::map<RName, std::pair<int, int>> texture_sizes;
  std::vector<RName> external_textures;
  bool wrap_textures = false;
  std::map<RName, LutRecord> lut_meta;
  // Vertex lists.
  std::map<RName, std::unique_ptr<VertexBuffer>> vbos;
  std::vector<RName> vbos_order;
  std::map<RName, bool> vbos_hidden;
  // Vertex lists drawn through indices (a vertex shared by triangles is
  // shaded once); the indices go up with the list's next draw.
  struct IndexList {
    std::vector<GLuint> indices;
    GLuint max_index = 0;
    GLuint buffer = 0;
    bool pending = true;
  };
  std::map<RName, IndexList> vbo_indices;
  void setVBOIndices(const RName& vbo_name, std::vector<GLuint> indices);
  bool use_vao = false;
  std::map<RName, GLuint> vaos;
  bool printing = false;
  std::string vertex_src, fragment_src;

  // Building.
  void makeShader(const std::string& vert, const std::string& frag, GLenum mode = GL_TRIANGLES);
  void makeShader(const std::string& vert, const std::string& frag, const std::string& mode);
  void createAttribs(const std::map<std::string, std::pair<int, GLenum>>& plist,
                     const std::vector<std::string>& key_order);
  struct UniformDesc {
    int length = 1;
    int type = GL_FLOAT;
    std::optional<int> count;
  };
  void createUniforms(const std::vector<std::pair<std::string, UniformDesc>>& uniform_dict);
  void createUniform(const std::string& uniform_name, int length, int var_type,
                     std::optional<int> count = std::nullopt);
  void setUniform(const std::string& uniform_name, const UniformValue& value,
                  std::optional<int> var_type = std::nullopt,
                  std::optional<size_t> component_index = std::nullopt);
  bool hasUniform(const std::string& n) const;
  // Per-frame setting without name lookups or allocation: the handle is the
  // uniform's index, and the values are copied into its stored storage.
  int uniformHandle(const std::string& n) const;
  void setUniformAt(int handle, const double* values, size_t count);
  void setUniformAt(int handle, double value) { setUniformAt(handle, &value, 1); }
  const UniformRecord& uniform(const std::string& n) const;
  void activateUniform(const std::string& uni);
  void activateUniformRecord(const std::string& uni, UniformRecord& r);

  // Vertex lists.
  void setVBO(const VertexList& vlist, const RName& vbo_name = std::nullopt, bool is_static = false);
  void remakeVBO(const VertexList& vlist, const RName& vbo_name = std::nullopt, bool is_static = false);
  void sliceVBO(const VertexList& newlist, size_t start, const RName& vbo_name = std::nullopt);
  // The same for a flat list, straight from floats (no temporary list).
  void sliceVBOFloats(const float* floats, size_t count, size_t start, const RName& vbo_name = std::nullopt);
  void resetVBO(const VertexList& newlist, const RName& vbo_name = std::nullopt) {
    sliceVBO(newlist, 0, vbo_name);
  }
  void removeVBO(const RName& vbo_name);
  // Default order: names compared as text.
  void sortVBOs(bool reverse = false,
                std::function<bool(const RName&, const RName&)> less = nullptr);
  void swapVBOs(const RName& name1, const RName& name2);
  void moveVBOafter(const RName& name1, const RName& name2);
  void hideVBO(const RName& vbo_name, bool hide = true);
  void showVBO(const RName& vbo_name) { hideVBO(vbo_name, false); }
  void draw();
  void drawVBO(const RName& vbo_name = std::nullopt);
  void createVAO(const RName& vbo_name);
  bool bindVAO(const RName& vbo_name);
  bool unbindVAO();

  // Textures.
  void makeTexture(const TexBytes& image_data, int w, int h, const RName& texture_name = std::nullopt,
                   GLenum tex_internal_format = GL_RGBA, bool generate_mipmaps = false);
  void reserveTexture(const RName& texture_name = std::nullopt);
  void bindAnyTexture(GLuint gl_texture_int, int gl_position_int = 0, bool use_mipmaps = false);
  void useTextureFromAnotherShader(const RName& my_texture_name, const AShader& other_shader,
                                   const RName& other_shader_texture_name);
  void useSharedTexture(const RName& my_texture_name, const SharedTexture& shared_texture);
  void setTexture(const std::string& uniform_name, const RName& texture_name = std::nullopt);
  void setTextures(const std::string& uniform_name, const std::vector<RName>& texture_names);
  void updateTexture(const TexBytes& image_data, int w, int h, const RName& texture_name = std::nullopt,
                     bool generate_mipmaps = false);
  void updateTextureArea(const std::string& image_data, std::array<int, 4> area,
                         const RName& texture_name = std::nullopt);
  std::string retrieveTextureData(const RName& texture_name = std::nullopt);
  void resetTextures();
  static std::string formatLUTData(const LutData& data_dict, int resolution = 128,
                                   const std::string& data_format = "int");
  void makeLUT(const LutData& data_dict, const RName& texture_name, int resolution = 128,
               const std::string& data_format = "int");
  void makeLUTBytes(const std::string& data, const RName& texture_name, int resolution = 128,
                    const std::string& data_format = "int");
  void updateLUT(const LutData& data_dict, const RName& texture_name,
                 std::optional<int> resolution = std::nullopt);
  void updateLUTBytes(const std::string& data, const RName& texture_name,
                      std::optional<int> resolution = std::nullopt);
  void setUniformToLUT(const std::string& uniname, const RName& texture_name);
  void makeCubeMap(const std::vector<TexBytes>& images, int w, int h,
                   const RName& texture_name = std::nullopt, GLenum tex_internal_format = GL_RGBA);
  void updateCubeMap(const std::vector<TexBytes>& images, int w, int h,
                     const RName& texture_name = std::nullopt);
  void bindTexture(const RName& texture_name);
  // The texture unit of a name (its first place in the order).
  int textureUnit(const RName& texture_name) const;
  GLint glTexture(const RName& texture_name) const;

  void deleteShader();  // `delete` for scripts
  void recreate() override;

  // Trace (only while printing) and minor-error lines.
  void p(const std::vector<std::string>& items);
  void e(const std::vector<std::string>& items);

 private:
  void compileAndLink(bool fatal, bool relink = false);
  [[noreturn]] void fatalReport(const std::string& failure, const std::string& what);
  void setAttribPointers();
  void disableAttribs();
  GLint unitOf(const RName& n, const char* op) const;
  void activeUnit(int unit);
  void texParams(GLenum target, bool depth, bool mipmap, bool set_wrap);
  std::string readLevel0(GLenum target, const TexFormat& f, int w, int h, bool* gl_failed = nullptr);
  void saveTexture(SavedTexture s);
  void keepSlice(const RName& vbo_name, const VertexBuffer& b, size_t off, size_t count);
  void lutUpload(const std::string& data, const RName& texture_name, bool make);
  void* made_in_ = nullptr;  // the GL context the program was made in
  // The linked program, shared by every shader of the same sources in the
  // same context: software renderers keep compiled variants per program, so
  // hundreds of UI elements each with a program of their own recompile
  // every frame. The record also remembers what each uniform last held.
  std::shared_ptr<SharedProgramRec> program_;
  void sendUniform(const std::string& uni, UniformRecord& r);
 public:
  // Forgets the programs of a context about to go (its names die with it).
  static void forgetContextPrograms(void* context);
};

class SharedTexture : public GpuResource, public std::enable_shared_from_this<SharedTexture> {
 public:
  static std::shared_ptr<SharedTexture> create(const TexBytes& image_data, int w, int h,
                                               GLenum tex_internal_format = GL_RGBA,
                                               GLenum texture_dimension = GL_TEXTURE_2D,
                                               bool generate_mipmaps = false);
  SharedTexture() = default;
  ~SharedTexture() override = default;

  GLuint texture = 0;
  GLenum texture_dimension = GL_TEXTURE_2D;
  bool mipmaps = false;
  int64_t texture_length = 0;
  bool save_for_recreate = false;
  struct Saved {
    int w = 0, h = 0;
    TexBytes data;
    std::shared_ptr<ScriptBuffer> script{};  // when set, the saved data is this
  };
  std::optional<Saved> saved_texture;
  GLenum internal_format = GL_RGBA;

  void makeTexture(const TexBytes& image_data, int w, int h, GLenum tex_internal_format = GL_RGBA,
                   bool generate_mipmaps = false);
  void updateTexture(const TexBytes& image_data, int w, int h, bool generate_mipmaps = false);
  void recreate() override;
  void deleteTexture();
};

// Where new shaders and shared textures register. The engine installs these
// when its game window exists; without them nothing registers or saves.
struct RenderRegistry {
  static std::function<bool()>& active();
  static std::function<void(const std::shared_ptr<AShader>&)>& addShader();
  static std::function<void(const std::shared_ptr<SharedTexture>&)>& addSharedTexture();
};

// The orientation gizmo: three coloured double pyramids along x, y and z.
std::shared_ptr<AShader> makeOrientationGizmo();
// Its triangles: rows of x, y, z, r, g, b.
std::vector<std::vector<float>> orientationGizmoGeometry();

}  // namespace vantle
