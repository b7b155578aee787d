/*
 * Supplies the shared pieces for drawing 2D quads with GLSL 1.20: shader headers, uniform tables,
 * vertex lists, two shader builders and a pixel projection. Both builders start from the same
 * headers and position uniforms, so setPosUniforms can place whatever they draw. Vertices are
 * offset in pixels and then go through the fixed-function matrices, so drawing in pixel units
 * belongs between pushProjection and popProjection.
 */
#include "plugins/ui2d/components/ui_draw.h"

#include <cmath>

#include "plugins/ui2d/components/ui_element.h"

namespace vantle::ui2d::draw {

// Must come first in the vertex source, because GLSL wants #version ahead of any other code. zpos
// is divided by 10, so under pushProjection a zpos of 25 lands at depth 2.5 and stays visible
// while that is within DEPTH_RANGE.
std::string vertexHeader() {
  return "#version 120\n"
         "uniform int xpos;\n"
         "uniform int ypos;\n"
         "uniform float zpos;\n"
         "vec4 uiPosition(vec2 p) {\n"
         "    return gl_ModelViewProjectionMatrix * vec4(p.x + float(xpos), p.y + float(ypos), zpos / 10.0, 1.0);\n"
         "}\n";
}

std::string fragmentHeader() { return "#version 120\n" + UIElement::shaderMaskHeader(); }

// The names and types must match the uniforms declared in vertexHeader.
UniformTable positionUniforms() {
  return {{"xpos", {1, GL_INT}}, {"ypos", {1, GL_INT}}, {"zpos", {1, GL_FLOAT}}};
}

// x and y are cut toward zero to whole pixels, so 10.7 becomes 10 and -3.5 becomes -3; z keeps its
// fraction.
void setPosUniforms(AShader& shader, const std::array<double, 3>& pos) {
  shader.setUniform("xpos", int64_t(std::trunc(pos[0])));
  shader.setUniform("ypos", int64_t(std::trunc(pos[1])));
  shader.setUniform("zpos", pos[2]);
}

// Two triangles that share the edge from (0, 1) to (1, 0).
std::vector<std::vector<float>> unitSquare() { return {{0, 0}, {0, 1}, {1, 0}, {1, 0}, {0, 1}, {1, 1}}; }

// Each row is x, y, s, t, with the texture coordinate equal to the corner.
std::vector<std::vector<float>> unitSquareST() {
  return {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
}

// The unit square is stretched in the vertex shader, so a resize needs only new width and height
// uniforms, not a new VBO.
std::shared_ptr<AShader> makeColourQuadShader(const std::string& name) {
  auto s = AShader::create(name);
  std::string vert = vertexHeader() +
                     "uniform int width;\n"
                     "uniform int height;\n"
                     "attribute vec2 position;\n"
                     "void main() {\n"
                     "    gl_Position = uiPosition(position * vec2(float(width), float(height)));\n"
                     "}\n";
  std::string frag = fragmentHeader() +
                     "uniform float red;\n"
                     "uniform float green;\n"
                     "uniform float blue;\n"
                     "uniform float alpha;\n"
                     "void main() {\n" +
                     UIElement::shaderMaskMain() +
                     "    if (alpha <= 0.0) discard;\n"
                     "    gl_FragColor = vec4(red, green, blue, alpha);\n"
                     "}\n";
  s->makeShader(vert, frag);
  s->createAttribs({{"position", {2, GL_FLOAT}}}, {"position"});
  UniformTable u = positionUniforms();
  u.push_back({"width", {1, GL_INT}});
  u.push_back({"height", {1, GL_INT}});
  for (const char* c : {"red", "green", "blue", "alpha"}) u.push_back({c, {1, GL_FLOAT}});
  s->createUniforms(UIElement::withMaskUniforms(u));
  s->setUniform("mask", std::vector<double>{0, 0, 0, 0});
  s->setVBO(VertexList(unitSquare()));
  return s;
}

// Unlike the colour quad, this sets no VBO and has no size uniforms: the caller supplies x, y, s,
// t rows already in pixels.
std::shared_ptr<AShader> makeTextureQuadShader(const std::string& name, bool wrap) {
  auto s = AShader::create(name);
  s->wrap_textures = wrap;
  std::string vert = vertexHeader() +
                     "uniform vec2 bg_offset;\n"
                     "attribute vec2 position;\n"
                     "attribute vec2 texcoord;\n"
                     "varying vec2 v_tex;\n"
                     "void main() {\n"
                     "    v_tex = texcoord + bg_offset;\n"
                     "    gl_Position = uiPosition(position);\n"
                     "}\n";
  // Texture alpha is multiplied by the uniform, so 0.5 and 0.5 give 0.25.
  std::string frag = fragmentHeader() +
                     "uniform sampler2D texture;\n"
                     "uniform float alpha;\n"
                     "varying vec2 v_tex;\n"
                     "void main() {\n" +
                     UIElement::shaderMaskMain() +
                     "    vec4 c = texture2D(texture, v_tex);\n"
                     "    c.a *= alpha;\n"
                     "    if (c.a <= 0.0) discard;\n"
                     "    gl_FragColor = c;\n"
                     "}\n";
  s->makeShader(vert, frag);
  s->createAttribs({{"position", {2, GL_FLOAT}}, {"texcoord", {2, GL_FLOAT}}}, {"position", "texcoord"});
  UniformTable u = positionUniforms();
  u.push_back({"bg_offset", {2, GL_FLOAT}});
  u.push_back({"alpha", {1, GL_FLOAT}});
  u.push_back({"texture", {1, GL_INT}});
  s->createUniforms(UIElement::withMaskUniforms(u));
  s->setUniform("mask", std::vector<double>{0, 0, 0, 0});
  s->setUniform("bg_offset", std::vector<double>{0, 0});
  s->setUniform("alpha", 1.0);
  return s;
}

void pushProjection(double width, double height) {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Bottom is height and top is 0, so y grows downward and (0, 0) is the top left corner.
  glOrtho(0, width, height, 0, -DEPTH_RANGE, DEPTH_RANGE);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
}

// Pops both stacks that pushProjection pushed, so calls must pair up; modelview is left as the
// current mode.
void popProjection() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

}  // namespace vantle::ui2d::draw
