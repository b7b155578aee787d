/*
 * Loads animated models from a binary file, plays their keyframes and writes the GLSL that draws
 * them. load takes the parsed file from readVelam and calls create, which sizes the bone arrays,
 * lists attributes and uniforms, generates both shader sources and has the renderer build from
 * them. After that, each update picks two keyframes per bone and pushes their matrices and a blend
 * factor, which the vertex shader mixes. The bone arrays and the shader are sized for the first
 * animation and keep that size when setAnimation switches to another. Without a renderer the state
 * is still computed, but nothing is uploaded or drawn.
 */
#include "engineassets/render/animated_model.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engineassets/data/helper.h"

namespace vantle {

const std::array<float, 16> IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

namespace {

// Little-endian reads that check what remains before every read or allocation.
class Reader {
 public:
  Reader(std::string data, std::string path) : data_(std::move(data)), path_(std::move(path)) {}

  // pos_ moves only after need has passed, so it stays within the data and this subtraction cannot
  // wrap.
  size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ >= data_.size(); }

  void need(uint64_t bytes, const std::string& what) const {
    if (bytes > remaining())
      throw ModelFileError("Animated model file " + path_ + " is truncated: " + what + " needs " +
                           std::to_string(bytes) + " bytes at offset " + std::to_string(pos_) + ", " +
                           std::to_string(remaining()) + " left");
  }
  // Checks count items of item_size bytes without overflowing.
  void needItems(uint64_t count, uint64_t item_size, const std::string& what) const {
    // Dividing what remains avoids a product that could wrap. With 10 bytes left and items of 4
    // bytes, 10 / 4 = 2, so a count of 3 is refused.
    if (item_size != 0 && count > remaining() / item_size)
      throw ModelFileError("Animated model file " + path_ + " is truncated: " + what + " (" +
                           std::to_string(count) + " of " + std::to_string(item_size) + " bytes) at offset " +
                           std::to_string(pos_) + ", " + std::to_string(remaining()) + " bytes left");
  }
  uint8_t u8(const std::string& what) {
    need(1, what);
    return uint8_t(data_[pos_++]);
  }
  uint32_t u32(const std::string& what) {
    need(4, what);
    uint32_t v = 0;
    // Runs from the highest byte down to the lowest: bytes 1, 2, 0, 0 give 2 * 256 + 1 = 513. The
    // uint8_t cast keeps bytes above 127 from being sign-extended where char is signed.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(data_[pos_ + size_t(i)]);
    pos_ += 4;
    return v;
  }
  float f32(const std::string& what) {
    uint32_t bits = u32(what);
    float f;
    // Copies the bit pattern; a numeric conversion would change the value, and a pointer cast
    // would break the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
  }
  std::string bytes(uint64_t n, const std::string& what) {
    need(n, what);
    std::string out = data_.substr(pos_, size_t(n));
    pos_ += size_t(n);
    return out;
  }

 private:
  std::string data_;
  std::string path_;
  size_t pos_ = 0;
};

const char* glslVec(int n) {
  switch (n) {
    case 1: return "float";
    case 2: return "vec2";
    case 3: return "vec3";
    default: return "vec4";
  }
}

}  // namespace

// The 18 floats are position 3, normal 3, uv 2, material 1, bone indices 4, bone weights 4 and
// uv_bone 1. Both flags make it 23. This has to agree with the attribute list in create.
int velamVertexLength(bool has_vertex_colours, bool has_emissions) {
  return 18 + (has_vertex_colours ? 4 : 0) + (has_emissions ? 1 : 0);
}

VelamFile readVelam(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModelFileError("Animated model file " + path + " could not be opened");
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reader r(std::move(data), path);
  VelamFile f;
  f.version = r.u32("the version");
  f.has_emissions = r.u8("the emissions flag") != 0;
  f.vertex_components = r.u32("the vertex component count");
  f.vertex_count = r.u32("the vertex count");
  // Widened before multiplying, since the product of two 32-bit counts may need 64 bits.
  uint64_t floats = uint64_t(f.vertex_count) * f.vertex_components;
  // Checked before the resize, so a wrong count ends in a ModelFileError instead of a huge
  // allocation.
  r.needItems(floats, 4, "the vertices");
  f.vertices.resize(size_t(floats));
  for (auto& v : f.vertices) v = r.f32("a vertex");

  uint32_t image_count = r.u32("the image count");
  // An image takes at least 8 bytes, its width and height, which bounds the count before the loop
  // starts.
  r.needItems(image_count, 8, "the image headers");
  for (uint32_t i = 0; i < image_count; ++i) {
    ModelImage img;
    std::string which = "image " + std::to_string(i);
    img.width = r.u32(which + " width");
    img.height = r.u32(which + " height");
    uint64_t px = uint64_t(img.width) * img.height;
    // Must come before px * 4, which could wrap in 64 bits for the largest sizes. Once this
    // passes, px is at most a quarter of the remaining bytes.
    r.needItems(px, 4, which + " pixels");
    img.pixels = r.bytes(px * 4, which + " pixels");
    f.images.push_back(std::move(img));
  }

  uint32_t anim_count = r.u32("the animation count");
  // The smallest animation is 12 bytes: name length, duration and bone count, with an empty name
  // and no tracks.
  r.needItems(anim_count, 12, "the animations");
  for (uint32_t a = 0; a < anim_count; ++a) {
    ModelAnimation anim;
    std::string which = "animation " + std::to_string(a);
    uint32_t name_len = r.u32(which + " name length");
    anim.name = r.bytes(name_len, which + " name");
    anim.duration = r.f32(which + " duration");
    uint32_t bones = r.u32(which + " bone count");
    r.needItems(bones, 4, which + " bone tracks");
    for (uint32_t b = 0; b < bones; ++b) {
      uint32_t kcount = r.u32(which + " keyframe count");
      // A keyframe is one time and 16 matrix floats: 17 * 4 = 68 bytes.
      r.needItems(kcount, 68, which + " keyframes");
      std::vector<ModelKeyframe> frames(kcount);
      for (auto& k : frames) {
        k.time = r.f32("a keyframe time");
        for (auto& m : k.matrix) m = r.f32("a keyframe matrix");
      }
      // The file stores no bone numbers; a track's place in the list is its bone. A track without
      // keyframes still takes its number, so later bones do not shift.
      anim.keyframes[int(b)] = std::move(frames);
    }
    f.animations.push_back(std::move(anim));
  }
  // The colour flag came later: a file that ends here has no vertex colours.
  if (!r.atEnd()) f.has_vertex_colours = r.u8("the vertex colour flag") != 0;

  // The shader reads the layout the flags give; a vertex list of any other
  // width would send the draw past the end of the buffer.
  uint64_t expected = uint64_t(f.vertex_count) * uint64_t(velamVertexLength(f.has_vertex_colours, f.has_emissions));
  // With no vertices both sides are 0, so the component count is then not judged.
  if (f.vertices.size() != expected)
    throw ModelFileError("Animated model file " + path + " has " + std::to_string(f.vertex_components) +
                         " floats per vertex, but its flags give " +
                         std::to_string(velamVertexLength(f.has_vertex_colours, f.has_emissions)));
  return f;
}

AnimatedModel::AnimatedModel(std::vector<float> verts, std::vector<ModelImage> imgs, bool emissions,
                             std::vector<ModelAnimation> anims, bool vertex_colours,
                             std::shared_ptr<ModelRenderer> r)
    : animations(std::move(anims)),
      has_emissions(emissions),
      has_vertex_colours(vertex_colours),
      vert_list(std::move(verts)),
      images(std::move(imgs)),
      renderer(std::move(r)) {
  // A model made without vertices stays unbuilt until load supplies them.
  if (!vert_list.empty()) create();
}

void AnimatedModel::load(const std::string& path) {
  G().log("LOAD", path);
  // The file is read completely before any member changes, so a failed read leaves the current
  // model as it was.
  VelamFile f = readVelam(path);
  G().log("version", int64_t(f.version));
  G().log("has emissions", f.has_emissions, "has vertex colours", f.has_vertex_colours);
  G().log("vertices", int64_t(f.vertex_count), "images", int64_t(f.images.size()), "animations",
          int64_t(f.animations.size()));
  has_emissions = f.has_emissions;
  has_vertex_colours = f.has_vertex_colours;
  vert_list = std::move(f.vertices);
  images = std::move(f.images);
  animations = std::move(f.animations);
  try {
    // create derives its state from the members assigned above, so it has to run after all of them
    // are in place.
    create();
  } catch (const ModelFileError& e) {
    throw ModelFileError("Animated model file " + path + ": " + e.what());
  }
}

// Returns the first animation of that name, or null. The pointer refers into animations and is
// lost when load replaces the list.
const ModelAnimation* AnimatedModel::findAnimation(const std::string& name) const {
  for (const auto& a : animations)
    if (a.name == name) return &a;
  return nullptr;
}

void AnimatedModel::create() {
  // Animations count only if at least one track holds a keyframe. Otherwise the model is built as
  // a still one, without bone uniforms.
  has_animations = false;
  for (const auto& a : animations)
    for (const auto& [bone, frames] : a.keyframes)
      if (!frames.empty()) has_animations = true;
  if (has_animations) {
    current_animation = animations.front().name;
    bone_count = int(animations.front().keyframes.size());
    bones_next_keyframe.assign(size_t(bone_count), 0);
  } else {
    current_animation.reset();
    bone_count = 0;
    bones_next_keyframe.clear();
  }
  // At least one slot is kept, because the first animation may have no tracks while another one
  // has keyframes.
  int slots = std::max(1, bone_count);
  bone_keyframe_transforms.clear();
  // Each bone owns two neighbouring matrices, the earlier keyframe and the later one, so 3 bones
  // take 6 matrices or 96 floats. Identities stand in until update fills them.
  for (int i = 0; i < 2 * slots; ++i) bone_keyframe_transforms.insert(bone_keyframe_transforms.end(), IDENTITY.begin(), IDENTITY.end());
  bone_keyframe_interp.assign(size_t(slots), 0.0f);

  // The sizes must add up to velamVertexLength: with both flags 8 + 4 + 1 + 1 + 9 = 23. A new
  // attribute needs a change there as well.
  attributes = {{"position", 3}, {"normal", 3}, {"uv", 2}};
  if (has_vertex_colours) attributes.push_back({"vertex_colour", 4});
  attributes.push_back({"material", 1});
  if (has_emissions) attributes.push_back({"emission_material", 1});
  attributes.insert(attributes.end(), {{"bone_indeces", 4}, {"bone_weights", 4}, {"uv_bone", 1}});

  uniforms = {{"transform", {1, UniformType::Mat4, 1, ""}},
              {"textures", {1, UniformType::Int, int(images.size()), "frag"}}};
  if (has_animations) {
    uniforms.push_back({"bone_keyframe_transforms", {2 * slots, UniformType::Mat4, 1, "vert"}});
    uniforms.push_back({"bone_keyframe_interp", {1, UniformType::Float, slots, "vert"}});
  }
  for (auto& u : getExtraUniforms()) uniforms.push_back(u);

  vertex_source = generateVertexSource();
  fragment_source = generateFragmentSource();
  // The renderer receives the whole model, so attributes, uniforms and sources must be complete
  // here. The uniform pushes follow, since they address what was built.
  if (renderer) renderer->build(*this);
  setTransform();
  if (has_animations) {
    push("bone_keyframe_transforms", bone_keyframe_transforms);
    push("bone_keyframe_interp", bone_keyframe_interp);
  }
}

void AnimatedModel::push(const std::string& name, const std::vector<float>& v) {
  if (renderer) renderer->setUniform(name, v);
}

// An argument that is absent keeps its stored value, so a call with none just pushes the current
// transform again. rotation holds the angles about the y, x and z axes in that order, and the
// rotation matrix is recomputed only when new angles arrive.
void AnimatedModel::setTransform(const std::optional<std::array<double, 3>>& pos,
                                 const std::optional<double>& s,
                                 const std::optional<std::array<double, 3>>& rot) {
  if (pos) position = *pos;
  if (s) scale = *s;
  if (rot) {
    rotation = *rot;
    yaw = angleQuaternion({0, 1, 0}, rotation[0]);
    pitch = angleQuaternion({1, 0, 0}, rotation[1]);
    roll = angleQuaternion({0, 0, 1}, rotation[2]);
    rotation_matrix = Matrix44::fromQuaternion(roll * pitch * yaw);
  }
  // Scaling and turning happen about the model's own origin, and the move comes last. In another
  // order the position would be scaled or rotated too.
  transform = Matrix44::translation(position[0], position[1], position[2]) * rotation_matrix *
              Matrix44::scale(scale, scale, scale);
  std::vector<double> gl = transform.to_opengl();
  push("transform", std::vector<float>(gl.begin(), gl.end()));
}

void AnimatedModel::setAnimation(const std::string& name) {
  if (!has_animations) return;
  const ModelAnimation* a = findAnimation(name);
  // Thrown before any state changes, so an unknown name leaves the running animation alone. A
  // model without animations has already returned, whatever the name.
  if (!a) throw std::out_of_range("The model has no animation named '" + name + "'");
  current_animation = name;
  // Time 0 also makes the next update search the keyframe pair of each bone anew, so the matrices
  // of the previous animation are replaced.
  ani_time = 0.0;
  bone_count = int(a->keyframes.size());
  bones_next_keyframe.assign(size_t(bone_count), 0);
  std::fill(bone_keyframe_interp.begin(), bone_keyframe_interp.end(), 0.0f);
  push("bone_keyframe_interp", bone_keyframe_interp);
}

// Sets both matrices of each bone to the identity, so the blend gives the identity too. With
// current_animation empty, update returns at once until setAnimation names one again.
void AnimatedModel::stopAnimation() {
  if (!has_animations) return;
  for (size_t i = 0; i + 16 <= bone_keyframe_transforms.size(); i += 16)
    std::copy(IDENTITY.begin(), IDENTITY.end(), bone_keyframe_transforms.begin() + long(i));
  std::fill(bone_keyframe_interp.begin(), bone_keyframe_interp.end(), 0.0f);
  current_animation.reset();
  ani_time = 0.0;
  push("bone_keyframe_transforms", bone_keyframe_transforms);
  push("bone_keyframe_interp", bone_keyframe_interp);
}

void AnimatedModel::update() {
  if (!has_animations || !current_animation) return;
  const ModelAnimation* anim = findAnimation(*current_animation);
  if (!anim) return;
  // The time before it is advanced, so the first update after a start shows time 0.
  double t = ani_time;
  // The uniform arrays were sized for the first animation's bones.
  size_t slots = bone_keyframe_interp.size();
  bool moved = false;
  for (const auto& [b, frames] : anim->keyframes) {
    // Bones without keyframes, or beyond the slots create made, are left out; writing them would
    // run past the uniform arrays.
    if (frames.empty() || b < 0 || size_t(b) >= slots) continue;
    size_t& next = bones_next_keyframe.size() > size_t(b) ? bones_next_keyframe[size_t(b)]
                                                          : bones_next_keyframe.emplace_back(0);
    if (next >= frames.size()) next = 0;
    // The pair is searched again only at the start or once t has passed the later keyframe. In
    // between, the stored matrices stay valid and only the factor moves.
    if (t == 0.0 || t > frames[next].time) {
      // Finds the first keyframe later than t. With times 0, 0.5 and 1 and t = 0.6, next is 2 and
      // prev is 1, and the factor becomes (0.6 - 0.5) / 0.5 = 0.2.
      next = 0;
      while (next < frames.size() && !(frames[next].time > t)) ++next;
      if (next == frames.size()) next = 0;
      size_t prev = next == 0 ? frames.size() - 1 : next - 1;
      // 32 floats per bone: for bone 2 the earlier matrix starts at 64 and the later at 80, which
      // the shader reads as matrices 4 and 5.
      std::copy(frames[prev].matrix.begin(), frames[prev].matrix.end(),
                bone_keyframe_transforms.begin() + long(32 * size_t(b)));
      std::copy(frames[next].matrix.begin(), frames[next].matrix.end(),
                bone_keyframe_transforms.begin() + long(32 * size_t(b) + 16));
      moved = true;
    }
    size_t prev = next == 0 ? frames.size() - 1 : next - 1;
    double span = double(frames[next].time) - double(frames[prev].time);
    // A track with a single keyframe is its own predecessor, so the span is 0; factor 0 then
    // avoids dividing by zero.
    bone_keyframe_interp[size_t(b)] = span == 0.0 ? 0.0f : float((t - frames[prev].time) / span);
  }
  // The matrices are the larger upload and change only with the pair, while the factors are sent
  // on each update.
  if (moved) push("bone_keyframe_transforms", bone_keyframe_transforms);
  push("bone_keyframe_interp", bone_keyframe_interp);
  // Each call counts as a sixtieth of a second whatever the real time passed, so playing speed
  // follows the call rate and anim_speed.
  ani_time += 1.0 / 60.0 * anim_speed;
  if (ani_time > anim->duration) ani_time = 0.0;
}

void AnimatedModel::draw() {
  if (renderer) renderer->draw();
}

// Builds a declaration without the closing semicolon, which the callers add. For Float, count is
// the vector size and length the array size: count 3 and length 2 give a vec3 array of 2, while
// count 1 gives a plain float.
std::string AnimatedModel::glslUniformTypeDecl(const std::string& name, const UniformDef& d) {
  auto brackets = [](long n) { return "[" + std::to_string(n) + "]"; };
  long total = long(d.count) * long(d.length);
  switch (d.type) {
    case UniformType::Mat4:
      return "uniform mat4 " + name + (d.count > 1 ? brackets(total) : "");
    case UniformType::Float:
      return std::string("uniform ") + (d.count == 1 ? "float" : "vec" + std::to_string(d.count)) + " " + name +
             (d.length > 1 ? brackets(d.length) : "");
    case UniformType::Int:
    case UniformType::Bool:
      return std::string("uniform ") + (d.type == UniformType::Int ? "int " : "bool ") + name +
             (total > 1 ? brackets(total) : "");
  }
  return "";
}

std::string AnimatedModel::generateVertexSource() const {
  std::ostringstream s;
  int slots = std::max(1, bone_count);
  s << "#version 120\n";
  if (has_animations) s << "const int bone_count = " << bone_count << ";\n";
  for (const auto& a : attributes) s << "attribute " << glslVec(a.size) << " " << a.name << ";\n";
  if (has_animations) {
    // Equals the 2 * slots matrices that create allocates, including the minimum of one bone; the
    // two sizes must change together.
    s << "uniform mat4 bone_keyframe_transforms[" << std::max(2, 2 * bone_count) << "];\n";
    s << "uniform float bone_keyframe_interp[" << slots << "];\n";
  }
  s << "uniform mat4 transform;\n";
  // A uniform whose stage is neither vert nor frag is declared in both shaders.
  for (const auto& [name, def] : getExtraUniforms())
    if (def.stage != "frag") s << glslUniformTypeDecl(name, def) << ";\n";
  s << "varying vec2 v_uv;\nvarying vec3 v_normal;\nvarying float v_material;\n";
  if (has_emissions) s << "varying float v_emission_material;\n";
  if (has_vertex_colours) s << "varying vec4 v_vertex_colour;\n";
  for (const auto& [decl, assign] : getExtraVaryings()) s << "varying " << decl << ";\n";
  // GLSL 1.20 has no built-in matrix inverse, so it is written out here. The transposed inverse
  // keeps normals perpendicular to the surface under uneven scaling.
  s << "mat3 transpose3(mat3 m) {\n"
       "  return mat3(m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2], m[2][2]);\n"
       "}\n"
       "mat3 inverse3(mat3 m) {\n"
       "  float a00 = m[0][0], a01 = m[0][1], a02 = m[0][2];\n"
       "  float a10 = m[1][0], a11 = m[1][1], a12 = m[1][2];\n"
       "  float a20 = m[2][0], a21 = m[2][1], a22 = m[2][2];\n"
       "  float b01 = a22 * a11 - a12 * a21;\n"
       "  float b11 = -a22 * a10 + a12 * a20;\n"
       "  float b21 = a21 * a10 - a11 * a20;\n"
       "  float det = a00 * b01 + a01 * b11 + a02 * b21;\n"
       "  return mat3(b01, (-a22 * a01 + a02 * a21), (a12 * a01 - a02 * a11),\n"
       "              b11, (a22 * a00 - a02 * a20), (-a12 * a00 + a02 * a10),\n"
       "              b21, (-a21 * a00 + a01 * a20), (a11 * a00 - a01 * a10)) / det;\n"
       "}\n";
  // Blends the bone's two matrices linearly: a factor of 0.25 takes three quarters of the earlier
  // and one quarter of the later.
  if (has_animations)
    s << "mat4 boneTransform(int b) {\n"
         "  float i = bone_keyframe_interp[b];\n"
         "  return bone_keyframe_transforms[2 * b] * (1.0 - i) + bone_keyframe_transforms[2 * b + 1] * i;\n"
         "}\n";
  // In a model without animations this stays the identity, so full is then simply transform.
  s << "void main() {\n  mat4 bone_transform = mat4(1.0);\n";
  // Bone numbers come from the file: one outside the arrays is skipped, never read.
  if (has_animations)
    s << "  for (int k = 0; k < 4; k++) {\n"
         "    int b = int(bone_indeces[k]);\n"
         "    if (b >= 0 && b < bone_count && bone_weights[k] != 0.0)\n"
         "      bone_transform = bone_transform * (boneTransform(b) * bone_weights[k]);\n"
         "  }\n";
  s << "  mat4 full = transform * bone_transform;\n"
       "  gl_Position = gl_ModelViewProjectionMatrix * full * vec4(position, 1.0);\n"
       "  v_normal = normalize(transpose3(inverse3(mat3(full))) * normal);\n"
       "  v_uv = uv;\n";
  // A negative uv_bone leaves the uv alone. Rounding up in thousandths before the whole division
  // absorbs small float errors: 1.9999 becomes 2000 / 1000 = 2, where plain truncation would give
  // bone 1.
  if (has_animations)
    s << "  if (uv_bone >= 0.0) {\n"
         "    int ub = int(ceil(uv_bone * 1000.0)) / 1000;\n"
         "    if (ub < bone_count) v_uv = (boneTransform(ub) * vec4(uv.x, 0.0, uv.y, 1.0)).xy;\n"
         "  }\n";
  s << "  v_material = material;\n";
  if (has_emissions) s << "  v_emission_material = emission_material;\n";
  if (has_vertex_colours) s << "  v_vertex_colour = vertex_colour;\n";
  // Here assign is written as a whole statement and must bring its own semicolon, unlike decl,
  // which gets one added.
  for (const auto& [decl, assign] : getExtraVaryings()) s << "  " << assign << "\n";
  s << "}\n";
  return s.str();
}

// Writes the body of main in the fragment shader. A material number that matches no image leaves
// the colour at zero, fully transparent black.
std::string AnimatedModel::getFragShaderCode() const {
  std::ostringstream s;
  s << "  int t = textureIndex(v_material);\n  vec4 colour = vec4(0.0);\n";
  // Samplers may only be indexed by constants here, so each texture is its own branch.
  for (size_t i = 0; i < images.size(); ++i)
    s << "  " << (i ? "else if" : "if") << " (t == " << i << ") colour = texture2D(textures[" << i
      << "], v_uv);\n";
  if (has_vertex_colours) s << "  colour *= v_vertex_colour;\n";
  s << "  gl_FragColor = colour;\n";
  return s.str();
}

// The varyings must match those of generateVertexSource in name and type, or the program will not
// link; both follow the same flags and getExtraVaryings.
std::string AnimatedModel::generateFragmentSource() const {
  std::ostringstream s;
  s << "#version 120\n";
  s << "varying vec2 v_uv;\nvarying vec3 v_normal;\nvarying float v_material;\n";
  if (has_emissions) s << "varying float v_emission_material;\n";
  if (has_vertex_colours) s << "varying vec4 v_vertex_colour;\n";
  for (const auto& [decl, assign] : getExtraVaryings()) s << "varying " << decl << ";\n";
  s << "uniform sampler2D textures[" << images.size() << "];\n";
  for (const auto& [name, def] : getExtraUniforms())
    if (def.stage != "vert") s << glslUniformTypeDecl(name, def) << ";\n";
  // The material number arrives interpolated and may fall slightly short, so it is rounded up in
  // thousandths first: 1.9999 selects texture 2.
  s << "int textureIndex(float m) {\n  return int(ceil(m * 1000.0)) / 1000;\n}\n";
  // Goes before main, because GLSL needs functions declared before they are used.
  s << getFragShaderHeaderCode();
  s << "void main() {\n" << getFragShaderCode() << "}\n";
  return s.str();
}

}  // namespace vantle
