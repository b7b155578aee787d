// The OpenGL part of the diagnostic report.
#include <SDL.h>
#include <epoxy/gl.h>

#include <string>

#include "engineassets/online/report.h"

namespace vantle {

namespace {

bool haveContext() { return SDL_GL_GetCurrentContext() != nullptr; }

// A null from the driver becomes an empty Value, since a std::string cannot be built from a null
// pointer.
Value glText(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? Value(std::string(reinterpret_cast<const char*>(s))) : Value();
}

int64_t glInt(GLenum name) {
  // Some queries write more than one integer, the ATI memory ones four, so a single GLint would be
  // overrun. Only the first is used, and it stays 0 when the driver rejects the query.
  GLint v[4] = {0, 0, 0, 0};
  glGetIntegerv(name, v);
  return v[0];
}

// Tries the single string first, then joins the indexed names with spaces, so hasExtension can
// search either form alike.
std::string extensionList() {
  if (const GLubyte* s = glGetString(GL_EXTENSIONS)) return reinterpret_cast<const char*>(s);
  glGetError();  // core profiles refuse the one-string form
  std::string out;
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint i = 0; i < n; ++i) {
    if (const GLubyte* e = glGetStringi(GL_EXTENSIONS, GLuint(i))) {
      if (!out.empty()) out += ' ';
      out += reinterpret_cast<const char*>(e);
    }
  }
  return out;
}

// Matches whole names only: a hit counts when it is bounded by a space or an end of the list.
// Searching "GL_EXT_a" in "GL_EXT_ab GL_EXT_a" rejects the first hit and accepts the second.
bool hasExtension(const std::string& list, const std::string& name) {
  size_t pos = 0;
  while ((pos = list.find(name, pos)) != std::string::npos) {
    bool start = pos == 0 || list[pos - 1] == ' ';
    bool end = pos + name.size() == list.size() || list[pos + name.size()] == ' ';
    if (start && end) return true;
    pos += name.size();
  }
  return false;
}

}  // namespace

// Must run on the thread where the context is current, as each value is asked of the driver at
// that moment.
Map Reporter::openGLReport() {
  Map gl;
  if (!haveContext()) return gl;
  gl.set("GL_VENDOR", glText(GL_VENDOR));
  gl.set("GL_RENDERER", glText(GL_RENDERER));
  gl.set("GL_SHADING_LANGUAGE_VERSION", glText(GL_SHADING_LANGUAGE_VERSION));
  gl.set("GL_EXTENSIONS", extensionList());
  gl.set("GL_MAX_TEXTURE_IMAGE_UNITS", glInt(GL_MAX_TEXTURE_IMAGE_UNITS));
  gl.set("GL_MAX_TEXTURE_SIZE", glInt(GL_MAX_TEXTURE_SIZE));
  gl.set("GL_MAX_CUBE_MAP_TEXTURE_SIZE", glInt(GL_MAX_CUBE_MAP_TEXTURE_SIZE));
  gl.set("GL_MAX_RENDERBUFFER_SIZE", glInt(GL_MAX_RENDERBUFFER_SIZE));
  gl.set("GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS", glInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS));
  gl.set("GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS", glInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS));
  gl.set("GL_MAX_VERTEX_ATTRIBS", glInt(GL_MAX_VERTEX_ATTRIBS));
  return gl;
}

bool addOpenGLReportFields(Map& r) {
  // Checked before the first set, so a false result leaves the map untouched.
  if (!haveContext()) return false;
  r.set("openg_version", glText(GL_VERSION));
  Map gl = Reporter::openGLReport();
  // The key is present here because openGLReport sets it whenever there is a context, and that was
  // checked above.
  const std::string ext = gl.at("GL_EXTENSIONS").asText();
  r.set("opengl", gl);
  // Both extensions count in kibibytes; the report gives bytes.
  auto mem = [](GLenum q) { return Reporter::readableMemory(double(glInt(q)) * 1024.0); };
  // The extension is looked up before its queries are made; if both were listed, only the NVX
  // figures would be reported.
  if (hasExtension(ext, "GL_NVX_gpu_memory_info")) {
    r.set("mem_NV_vram_total", mem(0x9047));
    r.set("mem_NV_vram_available", mem(0x9048));
    r.set("mem_NV_vram_available_now", mem(0x9049));
    r.set("mem_NV_vram_memory_evictions", glInt(0x904A));
    r.set("mem_NV_vram_memory_evicted", glInt(0x904B));
  } else if (hasExtension(ext, "GL_ATI_meminfo")) {
    r.set("mem_ATI_free_vbo_memory", mem(0x87FB));
    r.set("mem_ATI_free_texture_memory", mem(0x87FC));
    r.set("mem_ATI_free_renderbuffer_memory", mem(0x87FD));
  }
  glGetError();  // queries a driver does not know leave an error behind
  return true;
}

}  // namespace vantle
