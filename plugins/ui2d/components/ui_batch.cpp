#include "plugins/ui2d/components/ui_batch.h"

#include <SDL2/SDL.h>

#include <stdexcept>
#include <string>

#include "engineassets/data/helper.h"
#include "engineassets/gl/shader.h"

namespace vantle::ui2d::draw {

namespace {

constexpr int FRAME_KIND = 1;

// Each kind's branch is that kind's own shader arithmetic, with its
// uniforms read from attributes (constant over an element, so their
// interpolated values are the values themselves).
// The vertex shader: each kind's branch. Only what the fragment shader
// needs is a varying: a software renderer sets up and carries every
// varying of every vertex.
const char* kVertexHead = R"(#version 120
attribute vec4 a_pt;     // x, y, s, t
attribute vec4 a_place;  // xpos, ypos, zpos, kind
attribute vec4 a_misc;   // unit, alpha, flag
attribute vec4 a_v;      // the kind's vertex values
attribute vec4 a_a;
attribute vec4 a_b;
attribute vec4 a_c;
attribute vec4 a_s;      // text scroll
varying vec2 v_tex;
varying vec4 v_misc;  // unit, alpha, kind, flag
varying vec4 v_a;
varying vec4 v_b;
varying vec4 v_c;
void main() {
    float kind = a_place.w;
    float zpos = a_place.z;
    v_tex = a_pt.zw;
    v_misc = vec4(a_misc.x, a_misc.y, kind, a_misc.z);
    v_a = a_a;
    v_b = a_b;
    v_c = a_c;
    vec4 q = vec4(0.0, 0.0, 0.0, 1.0);
)";

const char* kVertexKind[4] = {
    // sprite; a_v: scale
    R"(        vec2 p = a_pt.xy * a_v.xy;
        q = vec4(p.x + a_place.x, p.y + a_place.y, zpos / 10.0, 1.0);
)",
    // frame
    R"(        vec2 p = a_pt.xy;
        q = vec4(p.x + a_place.x, p.y + a_place.y, zpos / 10.0, 1.0);
)",
    // text; a_v: shaking, id, animframe
    R"(        float shaking = a_v.x;
        float id = a_v.y;
        float animframe = a_v.z;
        vec2 p = a_pt.xy;
        float depth = zpos / 10.0;
        if (id < -0.5) {
            p.y += mod(animframe, 8.0) / 4.0;
            depth = max(depth, min(zpos + 1.0, 999.0));
        } else {
            if (shaking > 0.5) {
                float k = animframe + id;
                if (mod(k, 4.0) == 0.0) p.x -= 1.0;
                else if (mod(k, 3.0) == 0.0) p.x += 1.0;
                else if (mod(k, 2.0) == 0.0) p.y -= 1.0;
                else p.y += 1.0;
            }
            p -= vec2(a_s.x, a_s.y);
        }
        q = vec4(p.x + a_place.x, p.y + a_place.y, depth, 1.0);
)",
    // solid colour; a_v: width, height
    R"(        vec2 p = a_pt.xy * a_v.xy;
        q = vec4(p.x + a_place.x, p.y + a_place.y, zpos / 10.0, 1.0);
)"};

const char* kFragmentHead = R"(#version 120
uniform vec4 mask;
uniform float screenheight;
varying vec2 v_tex;
varying vec4 v_misc;
varying vec4 v_a;
varying vec4 v_b;
varying vec4 v_c;
)";

const char* kMaskTest =
    "        if (mask.x != mask.z && (gl_FragCoord.x < mask.x || gl_FragCoord.x > mask.z ||\n"
    "            gl_FragCoord.y < mask.w || gl_FragCoord.y > mask.y)) discard;\n";

const char* kFragmentKind[4] = {
    // sprite; a: tint colour; c.x: tint mode
    R"(        vec4 c = tex;
        vec3 t = v_a.rgb;
        float k = v_a.a;
        float mode = v_c.x;
        if (mode > 0.5 && mode < 1.5) c.rgb = mix(c.rgb, t, k);
        else if (mode > 1.5 && mode < 2.5) c.rgb = mix(c.rgb, 1.0 - (1.0 - c.rgb) * (1.0 - t), k);
        else if (mode > 2.5 && mode < 3.5) c.rgb = mix(c.rgb, t * c.rgb, k);
        c.a *= alpha;
        if (c.a == 0.0) discard;
        gl_FragColor = c;
)",
    // frame: no mask, no discard
    R"(        vec4 c = tex;
        gl_FragColor = vec4(c.rgb, c.a * alpha);
)",
    // text; a, b: main and second colour; c: box left, top, right, bottom
    // (open for the prompt arrow and a text allowed outside); flag:
    // colourise
    R"(        float wy = screenheight - gl_FragCoord.y;
        if (gl_FragCoord.x < v_c.x || gl_FragCoord.x >= v_c.z ||
            wy < v_c.y || wy >= v_c.w) discard;
        vec4 t = tex;
        if (t.a == 0.0) discard;
        vec4 c = t;
        if (v_misc.w > 0.5) {
            c = t.r == 0.0 ? v_a : v_b;
            c.a = c.a * t.a;
        }
        c.a = c.a * alpha;
        if (c.a == 0.0) discard;
        gl_FragColor = c;
)",
    // solid colour; a: red, green, blue, alpha
    R"(        if (v_a.a <= 0.0) discard;
        gl_FragColor = vec4(v_a.r, v_a.g, v_a.b, v_a.a);
)"};

// The program for the kinds present (a bit each) and the units in use:
// a software renderer runs every branch of a fragment shader, so a batch
// of one kind gets that kind's code alone, and one texture lookup.
std::pair<std::string, std::string> batchSources(int kinds, int units) {
  int n = 0;
  for (int k = 0; k < 4; ++k) n += (kinds >> k) & 1;
  std::string vs = kVertexHead;
  std::string fs = kFragmentHead;
  for (int u = 0; u < units; ++u) fs += "uniform sampler2D t" + std::to_string(u) + ";\n";
  fs += "void main() {\n"
        "    float kind = v_misc.z;\n"
        "    float alpha = v_misc.y;\n";
  if (units > 0) {
    fs += "    vec2 st = v_tex;\n";
    // A sprite map's cell: flag: is a map; b: cell size and place.
    if (kinds & 1)
      fs += std::string(n > 1 ? "    if (kind < 0.5 && v_misc.w > 0.5)" : "    if (v_misc.w > 0.5)") +
            " st = v_tex * vec2(v_b.x, v_b.y) + vec2(v_b.z * v_b.x, v_b.w * v_b.y);\n";
    fs += "    vec4 tex;\n";
    for (int u = 0; u < units; ++u) {
      std::string look = "texture2D(t" + std::to_string(u) + ", st)";
      if (units == 1) fs += "    tex = " + look + ";\n";
      else if (u == 0) fs += "    if (v_misc.x < 0.5) tex = " + look + ";\n";
      else if (u + 1 < units) fs += "    else if (v_misc.x < " + std::to_string(u) + ".5) tex = " + look + ";\n";
      else fs += "    else tex = " + look + ";\n";
    }
  } else {
    fs += "    vec4 tex = vec4(0.0);\n";
  }
  bool first = true;
  for (int k = 0; k < 4; ++k) {
    if (!((kinds >> k) & 1)) continue;
    std::string cond = "abs(kind - " + std::to_string(k) + ".0) < 0.5";
    std::string open = n == 1 ? "    {\n" : (first ? "    if (" + cond + ") {\n" : "    else if (" + cond + ") {\n");
    vs += open + kVertexKind[k] + "    }\n";
    fs += open + (k == FRAME_KIND ? "" : kMaskTest) + kFragmentKind[k] + "    }\n";
    first = false;
  }
  vs += "    gl_Position = gl_ModelViewProjectionMatrix * q;\n}\n";
  fs += "}\n";
  return {vs, fs};
}

GLuint compileStage(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {0};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    throw std::runtime_error(std::string("The UI batch shader does not compile: ") + log);
  }
  return s;
}

const char* kAttribNames[Batch::kAttribs] = {"a_pt", "a_place", "a_misc", "a_v", "a_a", "a_b", "a_c", "a_s"};

}  // namespace

Batch::Batch() = default;

Batch::~Batch() { reset(); }

void Batch::reset() {
  // In the context they were made in, the names go; in another (or none)
  // they died with theirs.
  if (context_ && context_ == SDL_GL_GetCurrentContext()) {
    for (const auto& p : programs_)
      if (glIsProgram(p.program)) glDeleteProgram(p.program);
    if (vbo_ && glIsBuffer(vbo_)) glDeleteBuffers(1, &vbo_);
  }
  programs_.clear();
  vbo_ = 0;
  vbo_size_ = 0;
  context_ = nullptr;
  verts_.clear();
  slots_.clear();
  kinds_ = 0;
}

Batch::Program& Batch::program(int kinds, int units) {
  const int key = kinds | (units << 4);
  for (auto& p : programs_)
    if (p.key == key) return p;
  auto [vsrc, fsrc] = batchSources(kinds, units);
  GLuint vs = compileStage(GL_VERTEX_SHADER, vsrc.c_str());
  GLuint fs = compileStage(GL_FRAGMENT_SHADER, fsrc.c_str());
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  for (int i = 0; i < kAttribs; ++i) glBindAttribLocation(p, GLuint(i), kAttribNames[i]);
  glLinkProgram(p);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {0};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    glDeleteProgram(p);
    throw std::runtime_error(std::string("The UI batch shader does not link: ") + log);
  }
  Program out;
  out.key = key;
  out.program = p;
  for (int i = 0; i < kAttribs; ++i) out.attribs[i] = glGetAttribLocation(p, kAttribNames[i]);
  glUseProgram(p);
  for (int u = 0; u < units; ++u) glUniform1i(glGetUniformLocation(p, ("t" + std::to_string(u)).c_str()), u);
  glUseProgram(0);
  out.mask = glGetUniformLocation(p, "mask");
  out.screenheight = glGetUniformLocation(p, "screenheight");
  programs_.push_back(out);
  return programs_.back();
}

int Batch::unitFor(const void* key, GLuint texture, bool font) {
  const void* k = key ? key : reinterpret_cast<const void*>(uintptr_t(texture));
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].key == k) return int(i);
  if (slots_.size() >= size_t(kUnits)) return -1;
  slots_.push_back({k, texture, font});
  return int(slots_.size() - 1);
}

void Batch::flush() {
  if (!verts_.empty()) draw(verts_.size());
  verts_.clear();
  slots_.clear();
  kinds_ = 0;
  has_mask_ = has_screen_h_ = false;
  elements_ = 0;
  last_kind_ = -1;
}

void Batch::flushBefore(size_t start) {
  if (start == 0 || start > verts_.size()) return;
  draw(start);
  verts_.erase(verts_.begin(), verts_.begin() + std::ptrdiff_t(start));
  element_start_ = element_start_ >= start ? element_start_ - start : 0;
}

bool Batch::outsideSince(size_t start, float w, float h) const {
  // Where the quads land, near enough (a shaking letter moves one pixel, the
  // prompt arrow bobs two): the clipper's business is only far outside.
  constexpr float kMargin = 4;
  for (size_t at = start; at + kFloats <= verts_.size(); at += kFloats) {
    const float* v = verts_.data() + at;
    const int kind = int(v[7]);
    const bool scaled = kind == SPRITE || kind == COLOUR;
    const float x = v[0] * (scaled ? v[12] : 1.f) + v[4] - (kind == TEXT ? v[28] : 0.f);
    const float y = v[1] * (scaled ? v[13] : 1.f) + v[5] - (kind == TEXT ? v[29] : 0.f);
    if (x < -kMargin || y < -kMargin || x > w + kMargin || y > h + kMargin) return true;
  }
  return false;
}

void Batch::draw(size_t float_count) {
  if (context_ != SDL_GL_GetCurrentContext() || (vbo_ && !glIsBuffer(vbo_))) {
    // Another context, a rebuilt one, or the first draw: the old names mean
    // nothing here.
    programs_.clear();
    vbo_ = 0;
    vbo_size_ = 0;
    context_ = SDL_GL_GetCurrentContext();
  }
  if (!vbo_) glGenBuffers(1, &vbo_);
  Program& prog = program(kinds_, int(slots_.size()));
  glUseProgram(prog.program);
  if (prog.mask >= 0) glUniform4f(prog.mask, mask_[0], mask_[1], mask_[2], mask_[3]);
  if (prog.screenheight >= 0) glUniform1f(prog.screenheight, screen_h_);
  // Each element's own draw binds its texture with these parameters: a
  // font texture as bindAnyTexture does, the others as bindTexture does.
  for (size_t u = 0; u < slots_.size(); ++u) {
    glActiveTexture(TEXTURE_ENUM[u]);
    glBindTexture(GL_TEXTURE_2D, slots_[u].texture);
    if (slots_[u].font) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  const size_t bytes = float_count * sizeof(float);
  if (bytes > vbo_size_) {
    vbo_size_ = std::max(bytes, vbo_size_ * 2);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vbo_size_), nullptr, GL_STREAM_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), verts_.data());
  const GLsizei stride = GLsizei(kFloats * sizeof(float));
  for (int i = 0; i < kAttribs; ++i) {
    if (prog.attribs[i] < 0) continue;
    glEnableVertexAttribArray(GLuint(prog.attribs[i]));
    glVertexAttribPointer(GLuint(prog.attribs[i]), 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(uintptr_t(i * 4 * sizeof(float))));
  }
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(float_count / kFloats));
  for (int i = 0; i < kAttribs; ++i)
    if (prog.attribs[i] >= 0) glDisableVertexAttribArray(GLuint(prog.attribs[i]));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  ++draws;
}

int Batch::prepare(Kind kind, const void* key, GLuint texture, bool font, const std::array<float, 4>* mask,
                   const float* screen_h) {
  // A program of fewer kinds is cheaper a fragment (a software renderer
  // runs every branch): a kind new to a run of some length starts a run of
  // its own; short alternations (a box's frame, its text, the next box's
  // frame) stay together.
  const bool new_kind = kinds_ && !((kinds_ >> kind) & 1) && elements_ >= 8;
  const bool clash = new_kind || (mask && has_mask_ && *mask != mask_) ||
                     (screen_h && has_screen_h_ && *screen_h != screen_h_);
  int unit = clash ? -1 : (texture ? unitFor(key, texture, font) : 0);
  if (unit < 0) {
    flush();
    unit = texture ? unitFor(key, texture, font) : 0;
  }
  if (mask) mask_ = *mask, has_mask_ = true;
  if (screen_h) screen_h_ = *screen_h, has_screen_h_ = true;
  element_start_ = verts_.size();
  ++elements_;
  last_kind_ = kind;
  return unit;
}

void appendRows(Batch& b, const float* rows, size_t count, int rowlen, const ElementRecord& rec) {
  b.mark(int(rec[3]));
  auto& v = b.vertices();
  size_t at = v.size();
  v.resize(at + count * Batch::kFloats);
  float* out = v.data() + at;
  for (size_t i = 0; i < count; ++i, out += Batch::kFloats) {
    const float* r = rows + i * size_t(rowlen);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = rowlen >= 4 ? r[2] : 0.f;
    out[3] = rowlen >= 4 ? r[3] : 0.f;
    std::copy(rec.begin(), rec.end(), out + 4);
  }
}

int soleVertexList(const AShader& s, const std::optional<std::string>& name, int rowlen, const float*& rows,
                   size_t& count) {
  if (!s.shader_made || s.shader_deleted || s.draw_mode != GL_TRIANGLES) return -1;
  if (s.vbos.empty()) return 0;
  if (s.vbos.size() != 1) return -1;
  auto it = s.vbos.find(name);
  if (it == s.vbos.end()) return -1;
  if (auto h = s.vbos_hidden.find(name); h != s.vbos_hidden.end() && h->second) return 0;
  if (s.single_vert_count != rowlen) return -1;
  const VertexList& l = it->second->list();
  if (!l.flat && l.rowLength() != size_t(rowlen)) return -1;
  count = l.flat ? l.floats.size() / size_t(rowlen) : l.rows;
  if (count * size_t(rowlen) > l.floats.size()) return -1;
  count -= count % 3;  // whole triangles, as GL draws them
  rows = l.floats.data();
  return count ? 1 : 0;
}

bool uniformFloats(const AShader& s, const char* name, float* out, size_t n) {
  if (!s.uniforms) return false;
  for (const auto& [k, r] : *s.uniforms) {
    if (k != name) continue;
    if (r.value.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      out[i] = r.type == GL_FLOAT || r.type == UNIFORM_MAT4 ? float(r.value[i]) : float(GLint(r.value[i]));
    return true;
  }
  return false;
}

std::array<float, 4> maskOf(const AShader& s, int& at) {
  std::array<float, 4> m{0, 0, 0, 0};
  uniformFloats(s, "mask", m.data(), 4, at);
  return m;
}

bool uniformFloats(const AShader& s, const char* name, float* out, size_t n, int& at) {
  if (!s.uniforms) return false;
  const auto& u = *s.uniforms;
  if (at <= 0 || size_t(at) > u.size() || u[size_t(at - 1)].first != name) {
    at = 0;
    for (size_t k = 0; k < u.size(); ++k)
      if (u[k].first == name) {
        at = int(k) + 1;
        break;
      }
    if (!at) return false;
  }
  const UniformRecord& r = u[size_t(at - 1)].second;
  if (r.value.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    out[i] = r.type == GL_FLOAT || r.type == UNIFORM_MAT4 ? float(r.value[i]) : float(GLint(r.value[i]));
  return true;
}

}  // namespace vantle::ui2d::draw
