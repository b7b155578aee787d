// Draw batching for the UI: consecutive elements of the common kinds
// (sprites, frames, text, solid rectangles) put their quads into one vertex
// buffer, and the run goes to GL in one draw with one program, instead of a
// program, uniforms and a draw call each. On a software renderer the
// per-draw cost is what a screen of a few hundred elements spends its frame
// on.
//
// The picture stays the same: each element still takes its values from its
// own shader (position, opacity, tint, mask, colours, writer state), so a
// script that sets a uniform on an element's shader is honoured; the batch
// program repeats each kind's vertex and fragment arithmetic as written in
// that kind's own shader, with the per-element uniforms carried as vertex
// attributes; the draw order is kept (one draw rasterises its triangles in
// order, with the same depth test and blending). Glyphs the writer has not
// reached yet, and the prompt arrow while not waiting, are left out (their
// own shader discards every fragment of them).
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
class AShader;
}

namespace vantle::ui2d {

class UIElement;

namespace draw {

class Batch {
 public:
  // The kinds the batch program draws (a vertex attribute).
  enum Kind { SPRITE = 0, FRAME = 1, TEXT = 2, COLOUR = 3 };
  static constexpr int kUnits = 4;
  // Floats a vertex: 8 vec4 attributes.
  static constexpr int kAttribs = 8;
  static constexpr int kFloats = kAttribs * 4;

  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // The texture unit the next quads of a texture use, binding it into the
  // run when it is new; -1 when the run has no free unit left (flush, then
  // ask again). Textures with the same key are taken as the same picture
  // (two elements showing one loaded image each hold a copy of it), else
  // the key is the GL name.
  int unitFor(const void* key, GLuint texture, bool font);

  // Vertex data of the run, kFloats a vertex; an element appends to it.
  std::vector<float>& vertices() { return verts_; }

  // Draws the run (if any) and starts an empty one.
  void flush();
  // Draws the run's first `start` floats and keeps the rest (and the
  // run's textures and uniforms) as the run.
  void flushBefore(size_t start);
  // Where the last prepared element's floats begin.
  size_t elementStart() const { return element_start_; }
  // Whether a vertex from float `start` on lands well outside w x h: a
  // draw with one vertex to clip sends all its triangles through the
  // software clipper's slow path, whose cost grows with the draw's size,
  // so such elements go in short runs of their own.
  bool outsideSince(size_t start, float w, float h) const;
  // Forgets the GL objects (the context is going or was rebuilt).
  void reset();

  // Readies the run for an element: the texture unit its quads use (0
  // without a texture). The mask and the screen height are the program's
  // uniforms: an element with other values than the run's so far, or a
  // texture that no unit is left for, flushes the run first.
  int prepare(Kind kind, const void* key, GLuint texture, bool font, const std::array<float, 4>* mask,
              const float* screen_h = nullptr);

  // Notes that the run holds a kind (its program has that kind's code).
  void mark(int kind) { kinds_ |= 1 << kind; }

  // Draws of the last frame, for the benchmark and tests.
  int draws = 0;

 private:
  struct Program {
    int key = 0;
    GLuint program = 0;
    GLint attribs[kAttribs] = {-1, -1, -1, -1, -1, -1, -1, -1};
    GLint mask = -1, screenheight = -1;
  };
  Program& program(int kinds, int units);
  void draw(size_t float_count);
  std::vector<Program> programs_;
  GLuint vbo_ = 0;
  int kinds_ = 0;
  std::array<float, 4> mask_{0, 0, 0, 0};
  float screen_h_ = 0;
  bool has_mask_ = false, has_screen_h_ = false;
  int last_kind_ = -1, elements_ = 0;  // elements in the run
  size_t element_start_ = 0;
  void* context_ = nullptr;
  std::vector<float> verts_;
  struct Slot {
    const void* key;
    GLuint texture;
    bool font;
  };
  std::vector<Slot> slots_;
  size_t vbo_size_ = 0;
};

// The vertex records of one quad corner: helpers for elements that batch.
struct BatchVertex {
  float* v;
  explicit BatchVertex(float* p) : v(p) {}
  void set(int vec, float a, float b, float c, float d) {
    v[vec * 4] = a, v[vec * 4 + 1] = b, v[vec * 4 + 2] = c, v[vec * 4 + 3] = d;
  }
  void set(int vec, const std::array<float, 4>& a) { set(vec, a[0], a[1], a[2], a[3]); }
};

// The per-element part of the vertex records, copied to every vertex of
// the element: attributes 1 to 7 (attribute 0 is position and texcoord):
// place (xpos, ypos, zpos, kind), misc (unit, alpha, flag), the kind's
// vertex values, three varyings a, b, c, and the text scroll.
using ElementRecord = std::array<float, Batch::kFloats - 4>;

// Appends vertex rows (rowlen floats each, the first four x, y, s, t or
// just x, y when rowlen is 2) with the element record.
void appendRows(Batch& b, const float* rows, size_t count, int rowlen, const ElementRecord& rec);

// The vertex list a shader of one of the batched kinds draws: its only
// list, named `name`, shown, of rows of `rowlen` floats, drawn as
// triangles. 1 with rows and count set; 0 when it draws nothing; -1 when
// the shader has something else (another list, a hidden one, rows of
// another length): the element then draws itself.
int soleVertexList(const AShader& s, const std::optional<std::string>& name, int rowlen, const float*& rows,
                   size_t& count);

// The mask uniform of a shader as the batch carries it.
std::array<float, 4> maskOf(const AShader& s, int& at);
// A uniform's value (first `n` items) as floats; false when it is missing
// or shorter.
bool uniformFloats(const AShader& s, const char* name, float* out, size_t n);
// The same, remembering where the uniform was found in `at` (index + 1).
bool uniformFloats(const AShader& s, const char* name, float* out, size_t n, int& at);

}  // namespace draw
}  // namespace vantle::ui2d
