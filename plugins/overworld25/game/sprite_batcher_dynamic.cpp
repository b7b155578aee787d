/*
 * Draws the registered sprites with one GL draw per texture and their shadows with one draw in
 * total. add() and remove() keep the sprite list, the lookup by unique, the ids and the textures
 * in step, and mark the groups as stale when they change. In a frame, setCameraPos() empties the
 * billboard caches and uploadCameraMatrix() hands the shader the camera's turn; draw() then
 * rebuilds stale groups, writes the visible quads into batch_ and uploads them. The groups and the
 * lookup hold plain pointers, which stay good because `sprites` owns the objects and each removal
 * marks the groups stale before the next drawing. Nothing is drawn until setupDrawing() has made
 * the shaders, though registering and updating work without them.
 */
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engineassets/render/camera.h"
#include "engineassets/sdl/backend_image.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/overworld_camera.h"
#include "plugins/overworld25/game/overworld_class_components/overworld_environment.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"

namespace vantle::overworld25 {

namespace {

// Each sprite's place, orientation, canvas and frame ride on its six
// vertices, so a texture's sprites go to the GL in one draw.
const char* kSpriteVert =
    "#version 120\n"
    "attribute vec2 vertex_coords;\n"
    "attribute vec2 uv_coords;\n"
    "attribute vec4 node_col0;\n"
    "attribute vec4 node_col1;\n"
    "attribute vec4 node_col2;\n"
    "attribute vec4 node_col3;\n"
    "attribute vec3 world_position;\n"
    "attribute vec4 canvas;\n"         // size, split
    "attribute vec3 sprite_params;\n"  // orientation, direction, frame
    "uniform mat4 camera_rotation;\n"
    "varying vec2 v_uv;\n"
    "varying float v_depth;\n"
    "varying float v_billboard;\n"
    "void main() {\n"
    "    mat4 node_orientation = mat4(node_col0, node_col1, node_col2, node_col3);\n"
    "    vec2 canvas_size = canvas.xy;\n"
    "    vec2 canvas_split = canvas.zw;\n"
    "    int orientation = int(sprite_params.x + 0.5);\n"
    "    float direction = sprite_params.y;\n"
    "    float current_frame = sprite_params.z;\n"
    "    float row = floor(current_frame / canvas_split.x);\n"
    "    float col = current_frame - row * canvas_split.x;\n"
    "    v_uv = vec2(col, row) / canvas_split + uv_coords / canvas_split;\n"
    "    v_depth = 0.0;\n"
    "    v_billboard = 0.0;\n"
    "    vec3 world;\n"
    "    if (orientation == 0) {\n"
    "        vec3 mid = world_position + (node_orientation * vec4(0.0, vertex_coords.y * canvas_size.y, 0.0, 0.0)).xyz;\n"
    "        vec4 dp = gl_ModelViewProjectionMatrix * vec4(mid, 1.0);\n"
    "        v_depth = ((dp.z - 0.01) / dp.w) / 2.0 + 0.5;\n"
    "        v_billboard = 1.0;\n"
    // Faces the camera, then stands along the node's up as seen on screen.
    "        vec4 c = vec4(vertex_coords * canvas_size, 0.0, 0.0) * camera_rotation;\n"
    "        world = world_position + (node_orientation * vec4(c.xyz, 0.0)).xyz;\n"
    "    } else if (orientation == 1) {\n"
    "        vec4 c = vec4(vertex_coords.x * canvas_size.x, 0.0, (0.5 - vertex_coords.y) * canvas_size.y, 0.0);\n"
    "        world = world_position + (node_orientation * c).xyz;\n"
    "    } else {\n"
    "        float r = radians(90.0 * direction);\n"
    "        float x = vertex_coords.x * canvas_size.x;\n"
    "        vec3 p = vec3(x * cos(r), vertex_coords.y * canvas_size.y, -x * sin(r));\n"
    "        world = world_position + (node_orientation * vec4(p, 0.0)).xyz;\n"
    "    }\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * vec4(world, 1.0);\n"
    "}\n";

// Built at run time because the lighting source comes from OverworldEnvironment. The texture holds
// the diffuse picture above the lit one, so each pixel samples both halves: v 0.5 reads the
// diffuse at 0.25 and the lit at 0.75. A billboard takes its depth from the line up its middle, as
// the vertex shader worked it out, so its tilt towards the camera does not cut it into things
// beside it. Other sprites are moved a hair nearer than the surface they may lie on. The discard
// keeps empty pixels from writing depth.
std::string spriteFrag() {
  return "#version 120\n"
         "uniform sampler2D texture;\n"
         "uniform int draw_type;\n" +
         OverworldEnvironment::shaderLightingFunctionAndUniforms() +
         "varying vec2 v_uv;\n"
         "varying float v_depth;\n"
         "varying float v_billboard;\n"
         "void main() {\n"
         "    float depth = v_billboard > 0.5 ? v_depth : gl_FragCoord.z - 0.000001;\n"
         "    vec4 d = texture2D(texture, vec2(v_uv.x, v_uv.y / 2.0));\n"
         "    vec4 l = texture2D(texture, vec2(v_uv.x, v_uv.y / 2.0 + 0.5));\n"
         "    vec4 c = setLighting(d, l, depth);\n"
         "    if (c.a == 0.0) discard;\n"
         "    gl_FragDepth = depth;\n"
         "    gl_FragColor = c;\n"
         "}\n";
}

// The quad lies in the node's own x-z plane, with shadow_size as its full width: size 14 puts the
// corners 7 units from the middle on both axes. The w of 0 leaves out any translation in the
// matrix, so world_position alone places it.
const char* kShadowVert =
    "#version 120\n"
    "attribute vec2 vertex_coords;\n"
    "attribute vec2 uv_coords;\n"
    "attribute vec4 node_col0;\n"
    "attribute vec4 node_col1;\n"
    "attribute vec4 node_col2;\n"
    "attribute vec4 node_col3;\n"
    "attribute vec3 world_position;\n"
    "attribute float shadow_size;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    mat4 orientation_matrix = mat4(node_col0, node_col1, node_col2, node_col3);\n"
    "    v_uv = uv_coords;\n"
    // One unit above the node's plane.
    "    vec3 p = (orientation_matrix * vec4(vertex_coords.x * shadow_size, 1.0, vertex_coords.y * shadow_size, 0.0)).xyz;\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * vec4(world_position + p, 1.0);\n"
    "}\n";

// Two triangles, each vertex x, y, u, v. x runs from -0.5 to 0.5 and y from 0 to 1, so a sprite
// stands on its position: a 32x32 canvas reaches 16 to either side and 32 up. v is 0 at y 1, which
// puts the picture's first row at the top.
const std::vector<float> kQuad = {0.5f, 1.0f, 1.0f, 0.0f, -0.5f, 1.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 1.0f,
                                  0.5f, 0.0f, 1.0f, 1.0f, 0.5f,  1.0f, 1.0f, 0.0f, -0.5f, 0.0f, 0.0f, 1.0f};
// Centred on both axes, unlike kQuad, since a shadow lies around the position instead of standing
// on it.
const std::vector<float> kShadowQuad = {0.5f, -0.5f, 1.0f, 0.0f, -0.5f, -0.5f, 0.0f, 0.0f, -0.5f, 0.5f, 0.0f, 1.0f,
                                        0.5f, 0.5f,  1.0f, 1.0f, 0.5f,  -0.5f, 1.0f, 0.0f, -0.5f, 0.5f, 0.0f, 1.0f};

// Both quad tables must keep to this shape, 24 floats each; appendQuad steps through them with
// these counts.
constexpr size_t kQuadVertices = 6, kQuadFloats = 4;

// The quad's six vertices, each followed by the sprite's own floats.
void appendQuad(std::vector<float>& out, const std::vector<float>& quad, const float* own, size_t n) {
  // One sprite adds 6 * (4 + 26) = 180 floats, one shadow 6 * (4 + 20) = 144. The order within a
  // vertex must be the order of names given to createAttribs, or the attributes read each other's
  // values.
  for (size_t v = 0; v < kQuadVertices; ++v) {
    out.insert(out.end(), quad.begin() + std::ptrdiff_t(v * kQuadFloats),
               quad.begin() + std::ptrdiff_t((v + 1) * kQuadFloats));
    out.insert(out.end(), own, own + n);
  }
}

// `out` needs room for 16 floats. The shader takes them four at a time as node_col0 to node_col3,
// so their order decides what becomes a column.
void putMatrix(float* out, const Matrix44& m) {
  const auto c = m.components();
  for (size_t i = 0; i < 16; ++i) out[i] = float(c[i]);
}

// A mat4 attribute is four column attributes.
const std::vector<std::pair<std::string, std::pair<int, GLenum>>> kMatrixAttribs = {
    {"node_col0", {4, GL_FLOAT}}, {"node_col1", {4, GL_FLOAT}}, {"node_col2", {4, GL_FLOAT}},
    {"node_col3", {4, GL_FLOAT}}};

// Compares the doubles exactly, so up vectors that differ in the last bit get entries of their
// own. The pointer leads into the vector and is good until the next insertion or clear.
template <typename T>
T* findUp(std::vector<std::pair<SpriteBatcherDynamic::UpKey, T>>& cache, const SpriteBatcherDynamic::UpKey& key) {
  for (auto& [k, v] : cache)
    if (k == key) return &v;
  return nullptr;
}

// A missing node counts as not visible.
bool visibleOn(const std::shared_ptr<Node>& n) { return n && n->chunkVisible(); }

}  // namespace

SpriteBatcherDynamic::~SpriteBatcherDynamic() { deleteShaders(); }

// Needs a current GL context. From here on a non-null `shader` is what tells add() to make
// textures and draw() to work.
void SpriteBatcherDynamic::setupDrawing(const std::string& shadow_image) {
  shader = AShader::create("SpriteBatcherDynamic");
  shader->makeShader(kSpriteVert, spriteFrag());
  std::map<std::string, std::pair<int, GLenum>> attribs = {
      {"vertex_coords", {2, GL_FLOAT}}, {"uv_coords", {2, GL_FLOAT}}, {"world_position", {3, GL_FLOAT}},
      {"canvas", {4, GL_FLOAT}}, {"sprite_params", {3, GL_FLOAT}}};
  for (const auto& a : kMatrixAttribs) attribs.insert(a);
  // The name list sets the layout of a vertex: 2 + 2 + 16 + 3 + 4 + 3 = 30 floats. It has to agree
  // with kQuad followed by the `own` array in drawSprites; change one and the other must follow.
  shader->createAttribs(attribs, {"vertex_coords", "uv_coords", "node_col0", "node_col1", "node_col2", "node_col3",
                                  "world_position", "canvas", "sprite_params"});
  UniformTable u = {{"window_size", {2, GL_FLOAT}}, {"camera_rotation", {1, UNIFORM_MAT4}},
                    {"draw_type", {1, GL_INT}}, {"texture", {1, GL_INT}}};
  OverworldEnvironment::shaderCreateLightingUniforms(u);
  shader->createUniforms(u);
  // Unit 0 is also the unit drawSprites binds each texture to.
  shader->setUniform("texture", 0);
  shader->setVBO(VertexList(std::vector<float>{}), "batch", false);

  shadow_shader = AShader::create("SpriteBatcherDynamic-shadows");
  shadow_shader->makeShader(kShadowVert, spriteShadowFragmentShader());
  std::map<std::string, std::pair<int, GLenum>> shadow_attribs = {
      {"vertex_coords", {2, GL_FLOAT}}, {"uv_coords", {2, GL_FLOAT}}, {"world_position", {3, GL_FLOAT}},
      {"shadow_size", {1, GL_FLOAT}}};
  for (const auto& a : kMatrixAttribs) shadow_attribs.insert(a);
  // The shadow's vertex is 2 + 2 + 16 + 3 + 1 = 24 floats, matching kShadowQuad and the 20 floats
  // drawShadows adds.
  shadow_shader->createAttribs(shadow_attribs, {"vertex_coords", "uv_coords", "node_col0", "node_col1", "node_col2",
                                                "node_col3", "world_position", "shadow_size"});
  UniformTable su = {{"texture", {1, GL_INT}}};
  OverworldEnvironment::shaderCreateLightingUniforms(su);
  shadow_shader->createUniforms(su);
  shadow_shader->setUniform("texture", 0);
  shadow_shader->setVBO(VertexList(std::vector<float>{}), "batch", false);
  Image::Decoded pic;
  try {
    pic = Image::loadStringFromPath(shadow_image);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot load the shadow picture " + shadow_image + ": " + e.what());
  }
  shadow_texture = SharedTexture::create(std::make_shared<std::vector<uint8_t>>(pic.bytes.begin(), pic.bytes.end()),
                                         int(pic.width), int(pic.height));
  // Sprites registered before drawing existed get their textures now.
  for (const auto& [unique, sprite] : sprites)
    if (!hasTexture(sprite->sprite_id)) makeTexture(*sprite);
}

// GL objects can be deleted only while a context is current; without one the references are just
// dropped. The sprites stay registered, and since texture_ids_ is emptied, a later setupDrawing()
// makes their textures again.
void SpriteBatcherDynamic::deleteShaders() {
  if (SDL_GL_GetCurrentContext()) {
    if (shader) shader->deleteShader();
    if (shadow_shader) shadow_shader->deleteShader();
    if (shadow_texture) shadow_texture->deleteTexture();
    for (auto& [id, t] : textures) t->deleteTexture();
  }
  shader.reset();
  shadow_shader.reset();
  shadow_texture.reset();
  textures.clear();
  texture_ids_.clear();
  groups_dirty_ = true;
}

// texture_ids_ mirrors the ids in `textures` so that this needs no walk through the list; whoever
// changes one must change the other.
bool SpriteBatcherDynamic::hasTexture(const std::string& id) const { return texture_ids_.count(id) != 0; }

// Makes the texture shared by the sprites of one id, from the pictures of the sprite given.
// Callers ask hasTexture() first, as a second call would append a second entry for the same id.
void SpriteBatcherDynamic::makeTexture(const Sprite& sprite) {
  const std::string who = "sprite " + sprite.unique + (sprite.sprite_id.empty() ? "" : " (" + sprite.sprite_id + ")");
  std::optional<Image::Decoded> diffuse, lit;
  // A kind the sprite does not name gives nullopt; a named picture that fails to load is an error
  // carrying the sprite and the path.
  auto load = [&](const char* kind) -> std::optional<Image::Decoded> {
    auto it = sprite.images.find(kind);
    if (it == sprite.images.end()) return std::nullopt;
    try {
      return Image::loadStringFromPath(it->second);
    } catch (const std::exception& e) {
      throw std::runtime_error(who + ": cannot load its " + kind + " image " + it->second + ": " + e.what());
    }
  };
  diffuse = load("diffuse");
  lit = load("lit");
  // One picture is enough. The half of a missing one stays zero, which is transparent black.
  if (!diffuse && !lit) throw std::runtime_error(who + " has neither a diffuse nor a lit image to draw");
  // Stacked halves only line up when both pictures are the same size.
  if (diffuse && lit && (diffuse->width != lit->width || diffuse->height != lit->height))
    throw std::runtime_error(who + ": its diffuse image is " + std::to_string(diffuse->width) + "x" +
                             std::to_string(diffuse->height) + " but its lit image is " +
                             std::to_string(lit->width) + "x" + std::to_string(lit->height) +
                             "; both must be the same size");
  // Either picture will do for the size, as they are equal when both exist. At four bytes a pixel,
  // a 64x32 picture gives halves of 8192 bytes and a 64x64 texture.
  const Image::Decoded& last = lit ? *lit : *diffuse;
  const int w = int(last.width), h = int(last.height);
  const size_t half = size_t(w) * size_t(h) * 4;
  auto data = std::make_shared<std::vector<uint8_t>>(half * 2, uint8_t(0));
  // The smaller of the two lengths keeps the copy inside both the half and the decoded bytes.
  if (diffuse) std::copy_n(diffuse->bytes.begin(), std::min(half, diffuse->bytes.size()), data->begin());
  if (lit) std::copy_n(lit->bytes.begin(), std::min(half, lit->bytes.size()), data->begin() + std::ptrdiff_t(half));
  textures.emplace_back(sprite.sprite_id, SharedTexture::create(data, w, h * 2));
  texture_ids_.insert(sprite.sprite_id);
  groups_dirty_ = true;
}

// A null sprite or a known unique is ignored.
void SpriteBatcherDynamic::add(const std::shared_ptr<Sprite>& sprite) {
  if (!sprite || has(sprite->unique)) return;
  // Comes before any list is touched: if a picture cannot be loaded, the exception leaves the
  // sprite unregistered.
  if (shader && !hasTexture(sprite->sprite_id)) makeTexture(*sprite);
  auto& ids = entities_by_sprite_id[sprite->sprite_id];
  // The first sprite of an id settles whether the whole id is drawn in the translucent pass, and
  // that holds until its last sprite is removed.
  if (ids.empty() && sprite->has_semitransparency &&
      std::find(translucent_sprite_images.begin(), translucent_sprite_images.end(), sprite->sprite_id) ==
          translucent_sprite_images.end())
    translucent_sprite_images.push_back(sprite->sprite_id);
  sprites.emplace_back(sprite->unique, sprite);
  ids.push_back(sprite->unique);
  by_unique_[sprite->unique] = sprite.get();
  groups_dirty_ = true;
}

// The address must match as well as the unique, so a sprite that was refused by add() cannot
// unregister the one holding its name. The caller must hold its own reference to the sprite,
// because sprite_id is still read after the list has let go of it.
void SpriteBatcherDynamic::remove(const Sprite& sprite) {
  auto known = by_unique_.find(sprite.unique);
  if (known == by_unique_.end() || known->second != &sprite) return;
  by_unique_.erase(known);
  groups_dirty_ = true;
  auto it = std::find_if(sprites.begin(), sprites.end(), [&](const auto& e) { return e.second.get() == &sprite; });
  if (it == sprites.end()) return;
  // Copied, since the entry holding the string is erased next.
  const std::string unique = it->first;
  sprites.erase(it);
  auto ids = entities_by_sprite_id.find(sprite.sprite_id);
  if (ids == entities_by_sprite_id.end()) return;
  std::erase(ids->second, unique);
  // While other sprites share the id, its texture and translucency stay; the last one to go takes
  // both along.
  if (!ids->second.empty()) return;
  entities_by_sprite_id.erase(ids);
  std::erase(translucent_sprite_images, sprite.sprite_id);
  auto t = std::find_if(textures.begin(), textures.end(), [&](const auto& e) { return e.first == sprite.sprite_id; });
  if (t == textures.end()) return;
  if (SDL_GL_GetCurrentContext()) t->second->deleteTexture();
  textures.erase(t);
  texture_ids_.erase(sprite.sprite_id);
}

bool SpriteBatcherDynamic::has(const std::string& unique) const { return by_unique_.count(unique) != 0; }

// The copy holds a reference to each sprite, so one removed during the pass stays alive and still
// gets its update. Sprites added meanwhile are not in the copy and wait for the next pass.
void SpriteBatcherDynamic::update() {
  updating_.clear();
  for (const auto& [unique, sprite] : sprites) updating_.push_back(sprite);
  for (const auto& sprite : updating_) sprite->update();
  // Despawned sprites are not kept alive by the copy until the next frame.
  updating_.clear();
}

// The caches are keyed by the up vector alone, not by the camera. Without this call after the
// camera moves, billboards would keep the turn of the earlier view.
void SpriteBatcherDynamic::setCameraPos() {
  for (auto& m : sprite_rotation_matrices) m.clear();
  for (auto& m : towards_camera_along_node_plane) m.clear();
}

// groups_[i] belongs to textures[i]. Clearing `members` instead of making new groups keeps their
// storage. An id without sprites ends up with an empty list, which drawSprites passes over.
void SpriteBatcherDynamic::rebuildGroups() {
  groups_.resize(textures.size());
  for (size_t i = 0; i < textures.size(); ++i) {
    const auto& [id, texture] = textures[i];
    Group& g = groups_[i];
    g.texture = texture;
    g.transl = std::find(translucent_sprite_images.begin(), translucent_sprite_images.end(), id) !=
               translucent_sprite_images.end();
    g.members.clear();
    auto ids = entities_by_sprite_id.find(id);
    if (ids == entities_by_sprite_id.end()) continue;
    for (const std::string& unique : ids->second)
      if (auto s = by_unique_.find(unique); s != by_unique_.end()) g.members.push_back(s->second);
  }
  groups_dirty_ = false;
}

// A camera set on the batcher wins over the overworld's; null when there is neither.
Camera* SpriteBatcherDynamic::activeCamera() const {
  if (camera) return camera;
  return overworld && overworld->camera ? overworld->camera.get() : nullptr;
}

// hidden_player wins whatever the camera's mode; the overworld's player counts only in first
// person.
const Entity* SpriteBatcherDynamic::firstPersonPlayer() const {
  if (hidden_player) return hidden_player;
  if (overworld && overworld->camera && overworld->camera->mode == FOLLOW_FIRSTPERSON) return overworld->player.get();
  return nullptr;
}

// If a condition fails, the uniform keeps its earlier value. The shader multiplies a row vector by
// this matrix, which applies its transpose, and for a rotation that is the inverse turn.
void SpriteBatcherDynamic::uploadCameraMatrix() {
  Camera* cam = activeCamera();
  if (!shader || sprites.empty() || !cam || cam->rotation_matrix_cache.size() != 16) return;
  shader->setUniform("camera_rotation", UniformValue(cam->rotation_matrix_cache));
}

void SpriteBatcherDynamic::updateLighting(const LightingUniforms& lighting) {
  if (shader) lighting.applyTo(*shader);
  if (shadow_shader) lighting.applyTo(*shadow_shader);
}

// Takes the parts of `up` along the camera's right and up; the part along its forward does not
// show on screen and is dropped. An `up` equal to the camera's up gives x 0, y 1 and no turn;
// parts of 0.6 and 0.8 give atan2(-0.6, 0.8), about -37 degrees. Only their ratio matters, so `up`
// need not have length 1.
Matrix44 SpriteBatcherDynamic::billboardRotation(const Matrix44& cam, const Vector3& up) {
  const double x = cam.rightVector().dot(up), y = cam.upVector().dot(up);
  // This matrix library turns the other way about an axis than the angle
  // -atan2(-x, y) assumes: the camera's up must end along the up as seen on screen.
  return Matrix44::rotation_about_axis(cam.forwardVector(), std::atan2(-x, y));
}

bool SpriteBatcherDynamic::skipped(const Sprite& s, std::optional<double> plane) const {
  // A sprite exactly at the plane's height is still drawn.
  if (plane && s.position.y < *plane) return true;
  // The sprite's own node decides. Without one, the parent's node does, and a sprite with neither
  // is taken as visible.
  if (auto n = s.node.lock()) {
    if (!n->chunkVisible()) return true;
  } else if (auto p = s.parent.lock()) {
    if (auto pn = p->node.lock(); pn && !visibleOn(pn)) return true;
  }
  const Entity* hidden = firstPersonPlayer();
  return hidden && hidden == &s;
}

// The plane has no effect on shadows. Culling is left switched on afterwards, whatever it was
// before, except when the early return leaves it untouched.
void SpriteBatcherDynamic::draw(std::optional<double> plane, int what) {
  if (sprites.empty() || !shader) return;
  // Billboards face the camera from any side; flat sprites are seen from both.
  glDisable(GL_CULL_FACE);
  if (what == SHADOW)
    drawShadows();
  else
    drawSprites(plane, what == TRANSL);
  glEnable(GL_CULL_FACE);
}

void SpriteBatcherDynamic::drawSprites(std::optional<double> plane, bool transl) {
  Camera* cam = activeCamera();
  if (!cam) return;
  if (groups_dirty_) rebuildGroups();
  // The normal view and the reflection keep separate caches, so a turn worked out for one is not
  // used in the other.
  const size_t view = plane ? 1 : 0;
  const Vector3 cam_forward = cam->matrix.forwardVector();
  for (const Group& g : groups_) {
    if (g.transl != transl || g.members.empty()) continue;
    batch_.clear();
    for (Sprite* sp : g.members) {
      Sprite& s = *sp;
      if (skipped(s, plane)) continue;
      // node orientation (16), world position (3), canvas size and split (4),
      // orientation, direction, frame
      float own[26];
      // A copy, so the offsets below move the drawn quad and not the sprite itself.
      Vector3 at = s.position;
      if (s.world_offset) at += *s.world_offset;
      double direction = 0.0;
      if (s.orientation == OR_BILLBOARD) {
        const Vector3 up = s.orientation_matrix.upVector();
        const UpKey key{up.x, up.y, up.z};
        const Matrix44* rot = findUp(sprite_rotation_matrices[view], key);
        const Vector3* towards = findUp(towards_camera_along_node_plane[view], key);
        if (!rot || !towards) {
          // The cross product is at right angles to `up`, so the shift slides the billboard along
          // the node's plane without lifting it off.
          Vector3 t = up.cross(cam->rotation_matrix.rightVector());
          t.set_length(-s.screen_adjustment);
          sprite_rotation_matrices[view].emplace_back(key, billboardRotation(cam->matrix, up));
          towards_camera_along_node_plane[view].emplace_back(key, t);
          // Fetched after both insertions, because a growing vector may move its entries and leave
          // older pointers dangling.
          rot = &sprite_rotation_matrices[view].back().second;
          towards = &towards_camera_along_node_plane[view].back().second;
        }
        // For a billboard these 16 floats are the turn on screen, not the node's orientation; the
        // shader's first branch counts on that.
        putMatrix(own, *rot);
        at += *towards;
        // Must come before getCurrentFrame() below, as the frame shown depends on the facing
        // relative to the camera.
        s.setCameraSide(cam_forward);
      } else {
        putMatrix(own, s.orientation_matrix);
        // The shader turns the quad by this many quarter turns: with 1, a point at x 16 moves to z
        // -16. Flat sprites leave it at 0, which their branch does not read.
        if (s.orientation == OR_UPRIGHT) direction = double(s.facing_on_node);
      }
      // Follows the attribute order world_position, canvas, sprite_params. From the last the
      // shader finds the cell: with a 4x2 split, frame 5 is row 1, column 1, so its uv starts at
      // (0.25, 0.5).
      const double rest[10] = {at.x,
                               at.y,
                               at.z,
                               double(s.canvas_size.first),
                               double(s.canvas_size.second),
                               double(s.canvas_split.first),
                               double(s.canvas_split.second),
                               double(s.orientation),
                               direction,
                               double(s.getCurrentFrame())};
      for (size_t i = 0; i < 10; ++i) own[16 + i] = float(rest[i]);
      appendQuad(batch_, kQuad, own, 26);
    }
    // Every member may have been skipped; then there is nothing to upload.
    if (batch_.empty()) continue;
    shader->bindAnyTexture(g.texture->texture, 0);
    shader->setVBO(VertexList(batch_), "batch", false);
    shader->draw();
  }
}

// All shadows share one picture, so a single draw covers them. The first-person player is not left
// out here and keeps its shadow.
void SpriteBatcherDynamic::drawShadows() {
  if (!shadow_shader || !shadow_texture) return;
  batch_.clear();
  for (const auto& [unique, sp] : sprites) {
    const Sprite& s = *sp;
    // Unlike in skipped(), a parent's node does not stand in: a sprite without a node of its own
    // casts no shadow.
    if (!s.has_shadow || s.shadow_size == 0 || !visibleOn(s.node.lock())) continue;
    float own[20];
    putMatrix(own, s.orientation_matrix);
    // The plain position, without world_offset, so a sprite shifted by its offset leaves its
    // shadow where it stands.
    const double rest[4] = {s.position.x, s.position.y, s.position.z, double(s.shadow_size)};
    for (size_t i = 0; i < 4; ++i) own[16 + i] = float(rest[i]);
    appendQuad(batch_, kShadowQuad, own, 20);
  }
  if (batch_.empty()) return;
  shadow_shader->bindAnyTexture(shadow_texture->texture, 0);
  shadow_shader->setVBO(VertexList(batch_), "batch", false);
  shadow_shader->draw();
}

}  // namespace vantle::overworld25
