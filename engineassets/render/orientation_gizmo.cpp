// The orientation gizmo: a red, a green and a blue double pyramid along the
// x, y and z axes, drawn with the fixed-function matrices.
#include "engineassets/gl/shader.h"

namespace vantle {

// Each axis is a double pyramid from the origin to a tip at 10, with a ring of four corners at 5.
// It has 8 triangles of 3 corners, so the three axes give 72 rows of 6 floats: position, then the
// axis colour.
std::vector<std::vector<float>> orientationGizmoGeometry() {
  using P = std::array<float, 3>;
  struct Axis {
    P e, a, b, c, d, colour;
  };
  const Axis axes[3] = {
      {{10, 0, 0}, {5, 0, 1}, {5, 1, 0}, {5, 0, -1}, {5, -1, 0}, {1, 0, 0}},
      {{0, 10, 0}, {0, 5, 1}, {1, 5, 0}, {0, 5, -1}, {-1, 5, 0}, {0, 1, 0}},
      {{0, 0, 10}, {1, 0, 5}, {0, 1, 5}, {-1, 0, 5}, {0, -1, 5}, {0, 0, 1}},
  };
  const P s{0, 0, 0};
  std::vector<std::vector<float>> rows;
  for (const Axis& ax : axes) {
    // The first four triangles go round the ring from the origin and the last four go round it
    // from the tip. Corners are repeated in the rows because no index list is used.
    const P* tris[8][3] = {{&s, &ax.b, &ax.a},    {&s, &ax.c, &ax.b},    {&s, &ax.d, &ax.c},
                           {&s, &ax.a, &ax.d},    {&ax.e, &ax.b, &ax.a}, {&ax.e, &ax.c, &ax.b},
                           {&ax.e, &ax.d, &ax.c}, {&ax.e, &ax.a, &ax.d}};
    for (auto& t : tris)
      for (const P* v : t)
        rows.push_back({(*v)[0], (*v)[1], (*v)[2], ax.colour[0], ax.colour[1], ax.colour[2]});
  }
  return rows;
}

std::shared_ptr<AShader> makeOrientationGizmo() {
  auto s = AShader::create("orientation");
  s->makeShader(
      "#version 120\n"
      "attribute vec3 vertex_coords;\n"
      "attribute vec3 colour;\n"
      "varying vec3 v_colour;\n"
      "void main() {\n"
      "  v_colour = colour;\n"
      "  gl_Position = gl_ModelViewProjectionMatrix * vec4(vertex_coords, 1.0);\n"
      "}\n",
      "#version 120\n"
      "varying vec3 v_colour;\n"
      "void main() {\n"
      "  gl_FragColor = vec4(v_colour, 1.0);\n"
      "}\n");
  // Names must match the attributes in the vertex source, and their order must match the rows:
  // three floats of position, then three of colour.
  s->createAttribs({{"vertex_coords", {3, GL_FLOAT}}, {"colour", {3, GL_FLOAT}}}, {"vertex_coords", "colour"});
  s->setVBO(VertexList(orientationGizmoGeometry()), std::nullopt, true);
  return s;
}

}  // namespace vantle
