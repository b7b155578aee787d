// The UI's drawing primitive: element shaders are AShaders that place their
// vertices in render pixels (x right, y down, origin top left) through the
// projection the UI manager sets while it draws, at depth zpos / 10.
//
// A vertex shader starts with vertexHeader() and ends with
//   gl_Position = uiPosition(local_xy);
// which adds (xpos, ypos) and applies the UI projection. A fragment shader
// starts with fragmentHeader() and puts UIElement::shaderMaskMain() first in
// main(). Uniforms xpos, ypos (whole numbers) and zpos come from
// positionUniforms(); setPosUniforms() copies an element position into them.
//
// Depth: the UI draws elements back to front (ascending z) with the depth
// test at GL_LEQUAL, so a larger z is in front and the order never depends
// on depth-buffer precision; the depth buffer only sorts within one draw
// (a text's down arrow at zpos + 1).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/gl/shader.h"

namespace vantle::ui2d::draw {

// Eye-space depth range of the UI projection: z / 10 from -DEPTH_RANGE
// (back) to +DEPTH_RANGE (front), so z up to 10000 either way.
constexpr double DEPTH_RANGE = 1000.0;

using UniformTable = std::vector<std::pair<std::string, AShader::UniformDesc>>;

std::string vertexHeader();
std::string fragmentHeader();
UniformTable positionUniforms();
// xpos and ypos as whole numbers (truncated), zpos as given.
void setPosUniforms(AShader& shader, const std::array<double, 3>& pos);

// The unit square as two triangles, rows of (x, y): (0,0) (0,1) (1,0) (1,0) (0,1) (1,1).
std::vector<std::vector<float>> unitSquare();
// The same with texture coordinates, rows of (x, y, s, t), s = x and t = y.
std::vector<std::vector<float>> unitSquareST();

// A solid-colour quad of the unit square scaled by (width, height):
// uniforms xpos, ypos, width, height (whole numbers), zpos, red, green,
// blue, alpha and mask. Fragments with alpha 0 are discarded.
std::shared_ptr<AShader> makeColourQuadShader(const std::string& name);
// A textured quad: vertex rows (x, y, s, t) already in pixels; texture
// "texture", offset uniform bg_offset (2 floats) added to s, t; alpha;
// mask. With wrap the texture repeats.
std::shared_ptr<AShader> makeTextureQuadShader(const std::string& name, bool wrap);

// Sets the orthographic projection in render pixels (y down) and an
// identity model-view; restores both with popProjection().
void pushProjection(double width, double height);
void popProjection();

}  // namespace vantle::ui2d::draw
