// Models drawn for real: the generated GLSL in one AShader.
#include "engineassets/render/animated_model.h"
#include "engineassets/gl/shader.h"

namespace vantle {

namespace {

// Turns a model's uniform definition into the size, type and optional array length that
// createUniforms takes. Matrices fold both numbers into the size: count 1 and length 50 gives 50
// matrices and no array length. Integers and booleans have no vector form here, so count 2 and
// length 3 becomes an array of 6 scalars, while a total of 1 stays a plain scalar.
AShader::UniformDesc descOf(const UniformDef& d) {
  switch (d.type) {
    case UniformType::Mat4:
      return {d.count * d.length, UNIFORM_MAT4, std::nullopt};
    case UniformType::Float:
      // count is the vector size; a length above 1 makes it an array.
      return {d.count, GL_FLOAT, d.length > 1 ? std::optional<int>(d.length) : std::nullopt};
    case UniformType::Int:
    case UniformType::Bool: {
      int total = d.count * d.length;
      return {1, d.type == UniformType::Int ? GL_INT : GL_BOOL,
              total > 1 ? std::optional<int>(total) : std::nullopt};
    }
  }
  return {};
}

}  // namespace

void AnimatedModelShader::build(const AnimatedModel& model) {
  // GLSL has no empty sampler array, and a failed build ends the process.
  if (model.images.empty())
    throw ModelFileError("A model without images cannot be drawn: it samples one texture per image");
  // The image check above runs first, so a rejected model leaves the present shader in place.
  if (shader) shader->deleteShader();
  shader = AShader::create("animatedmodel");
  shader->wrap_textures = true;
  shader->makeShader(model.vertex_source, model.fragment_source);
  std::map<std::string, std::pair<int, GLenum>> plist;
  std::vector<std::string> order;
  for (const auto& a : model.attributes) {
    plist[a.name] = {a.size, GL_FLOAT};
    order.push_back(a.name);
  }
  shader->createAttribs(plist, order);
  std::vector<std::pair<std::string, AShader::UniformDesc>> uniforms;
  // The sampler array is left out here because setTextures fills it below, once the texture names
  // exist.
  for (const auto& [name, def] : model.uniforms)
    if (name != "textures") uniforms.emplace_back(name, descOf(def));
  shader->createUniforms(uniforms);
  std::vector<RName> names;
  // Names follow image order (texture0, texture1 and so on), so the position in the list matches
  // the index in model.images.
  for (size_t i = 0; i < model.images.size(); ++i) {
    const ModelImage& img = model.images[i];
    std::string n = "texture" + std::to_string(i);
    shader->makeTexture(texBytes(img.pixels), int(img.width), int(img.height), n);
    names.push_back(n);
  }
  shader->setTextures("textures", names);
  shader->setVBO(VertexList(model.vert_list));
}

void AnimatedModelShader::setUniform(const std::string& name, const std::vector<float>& values) {
  // Values set before build are dropped, not kept for later.
  if (!shader) return;
  shader->setUniform(name, UniformValue(values));
}

void AnimatedModelShader::draw() {
  if (shader) shader->draw();
}

}  // namespace vantle
