// Particle systems drawn for real: one AShader animated by its time uniform.
#include "engineassets/render/particles.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/gl/shader.h"

namespace vantle {

ParticleShader::ParticleShader(const ParticleSystem& system) {
  Image sheet;
  // The sheet is loaded before any shader is made. A failure is rethrown as ParticleDataError, so
  // the message names the data file that asked for the image.
  try {
    sheet.load(system.image_path);
  } catch (const ImageError& e) {
    throw ParticleDataError("Particle data file " + system.file_path + ": " + e.what());
  }
  shader = AShader::create("ParticleSystem");
  shader->makeShader(PARTICLE_VERTEX_SOURCE, PARTICLE_FRAGMENT_SOURCE);
  // The order and sizes must match the floats that Particle::vertices() writes, and the names must
  // match the attributes in PARTICLE_VERTEX_SOURCE. The sizes add up to 21 floats per vertex.
  const std::pair<const char*, int> layout[] = {
      {"vertex_coords", 2}, {"tex_coords", 2},   {"base_position", 2},        {"particle_scale", 1},
      {"move_vector", 2},   {"set_rotation", 1}, {"rotations_per_second", 1}, {"start_time", 1},
      {"max_lifetime", 1},  {"hidden", 1},       {"alpha", 1},                {"colour_overlay", 4},
      {"colour_overlay_mode", 1}, {"index", 1}};
  // A map sorts its keys by name and loses the layout order, so that order is kept in a separate
  // list.
  std::map<std::string, std::pair<int, GLenum>> plist;
  std::vector<std::string> order;
  for (const auto& [n, len] : layout) {
    plist[n] = {len, GL_FLOAT};
    order.push_back(n);
  }
  shader->createAttribs(plist, order);
  shader->createUniforms({{"time", {1, GL_FLOAT}},
                          {"system_scale", {1, GL_FLOAT}},
                          {"system_position", {3, GL_FLOAT}},
                          {"camera_matrix", {1, UNIFORM_MAT4}},
                          {"texture", {1, GL_INT}},
                          {"depth", {1, GL_FLOAT}}});
  // A depth that is not above 0 makes the fragment shader keep the ordinary fragment depth.
  shader->setUniform("depth", -1.0);
  // The sheet goes up bottom row first, so frame row 0 is the bottom row.
  const ByteString& px = sheet.getString(Y_UP);
  shader->makeTexture(std::make_shared<std::vector<uint8_t>>(px.begin(), px.end()), int(sheet.width),
                      int(sheet.height));
  shader->setTexture("texture");
}

// The list is created on the first call, reset while the number of floats stays the same, and
// remade when it changes.
void ParticleShader::setVertices(const std::vector<float>& data) {
  if (!shader->vbos.count(std::nullopt)) shader->setVBO(VertexList(data));
  else if (shader->vbos.at(std::nullopt)->length() == data.size()) shader->resetVBO(VertexList(data));
  else shader->remakeVBO(VertexList(data));
}

void ParticleShader::setFloat(const std::string& uniform, const std::vector<float>& values) {
  if (values.size() == 1) shader->setUniform(uniform, double(values[0]));
  else shader->setUniform(uniform, UniformValue(values));
}

// With the depth test off, particles paint over what is already there and leave the depth buffer
// unchanged. The test is on afterwards even if the caller had it off.
void ParticleShader::draw() {
  glDisable(GL_DEPTH_TEST);
  shader->draw();
  glEnable(GL_DEPTH_TEST);
}

void ParticleShader::destroy() { shader->deleteShader(); }

}  // namespace vantle
