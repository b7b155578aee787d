// Debug lines and dots drawn for real: two AShaders fed by DebugDraw's rows.
#include <filesystem>

#include "engineassets/data/source_dir.h"
#include "engineassets/render/debug_draw.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"
#include "engineassets/data/velapp.h"

namespace vantle {

namespace {

// Puts the rows end to end in one float run but keeps the row count, so 2 rows of DEBUG_STRIDE
// floats become 14 floats with rows = 2. An empty list gives 0 rows and no floats.
VertexList rowsList(const std::vector<DebugRow>& rows) {
  VertexList l;
  l.flat = false;
  l.rows = rows.size();
  for (const DebugRow& r : rows) l.floats.insert(l.floats.end(), r.begin(), r.end());
  return l;
}

std::shared_ptr<AShader> debugShader(const std::string& name, const char* vert, const char* frag, GLenum mode) {
  auto s = AShader::create(name);
  s->makeShader(vert, frag, mode);
  // The order list must follow the layout of DebugRow, and the sizes 3 + 3 + 1 must add up to
  // DEBUG_STRIDE. If one changes alone, attributes read the wrong floats.
  s->createAttribs({{"vertex_pos", {3, GL_FLOAT}}, {"vertex_colour", {3, GL_FLOAT}}, {"is_active", {1, GL_FLOAT}}},
                   {"vertex_pos", "vertex_colour", "is_active"});
  s->createUniforms({});
  // One unnamed list, empty until the first line or dot.
  s->setVBO(rowsList({}));
  return s;
}

}  // namespace

std::string debugDotPath() {
  if (G().vantle) return G().vantle->bundle_internals_folder_path({"engineassets", "images", "debug_dot.png"});
  return (std::filesystem::path(sourceDir()) / "engineassets" / "images" / "debug_dot.png").string();
}

DebugDrawShaders::DebugDrawShaders(const std::string& dot_path) {
  line_shader = debugShader("debug_lines", DEBUG_VERTEX_SOURCE, DEBUG_LINE_FRAGMENT_SOURCE, GL_LINES);
  dot_shader = debugShader("debug_dots", DEBUG_DOT_VERTEX_SOURCE, DEBUG_DOT_FRAGMENT_SOURCE, GL_POINTS);
  Image dot;
  dot.load(dot_path.empty() ? debugDotPath() : dot_path);
  const ByteString& px = dot.getString(Y_UP);
  // The pixels are copied into a vector with shared ownership, so the texture data does not depend
  // on the local Image, which is gone when the constructor ends.
  dot_shader->makeTexture(std::make_shared<std::vector<uint8_t>>(px.begin(), px.end()), int(dot.width),
                          int(dot.height), std::string("texture"));
  dot_shader->setTexture("texture", std::string("texture"));
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  // Point sprite mode with coordinate replacement lets texture coordinates run across each point,
  // so one vertex can show the whole picture. This is context state set once here, not again in
  // draw().
  glEnable(GL_POINT_SPRITE);
  glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
}

void DebugDrawShaders::remake(bool lines, const std::vector<DebugRow>& rows) {
  (lines ? line_shader : dot_shader)->remakeVBO(rowsList(rows));
}

void DebugDrawShaders::slice(bool lines, size_t first_row, const std::vector<DebugRow>& rows) {
  (lines ? line_shader : dot_shader)->sliceVBO(rowsList(rows), first_row);
}

// Dots are drawn after lines. Line width and point size are context state shared with other
// drawing, so each goes back to 1, the GL default.
void DebugDrawShaders::draw() {
  glLineWidth(2.0f);
  line_shader->draw();
  glLineWidth(1.0f);
  glPointSize(8.0f);
  dot_shader->draw();
  glPointSize(1.0f);
}

}  // namespace vantle
