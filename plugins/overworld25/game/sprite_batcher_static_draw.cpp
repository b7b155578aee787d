/*
 * Draws the batcher's three vertex lists with two GLSL programs, one for opaque and translucent
 * sprites and one for shadows. The constructor copies the atlases and lists to the GPU and then
 * installs a hook, through which later slot writes reach the buffers as float ranges. Changed
 * atlas pixels instead wait for the next draw, which checks the batcher's flag. The batcher must
 * outlive the drawing object, and GL calls need a current context. Camera and lighting values are
 * uniforms that persist until set again.
 */
#include "plugins/overworld25/game/sprite_batcher_static_draw.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include "engineassets/sdl/backend_image.h"

namespace vantle::overworld25 {

namespace {

// An empty slot has key 0, so its vertices go to (2, 2, 2), outside the clip volume. A vector
// times camera_rotation applies the transpose, which turns view axes into world axes. The angle a
// is 0 when the node's up coincides with the camera's up: atan(1, 0) is 1.5707963268 before the
// subtraction. Billboard depth comes from the line through the position along up, not from the
// camera-facing quad; normalised depth 0.5 becomes 0.75 in the 0 to 1 range. Upright sprites turn
// 90 degrees per direction step, so direction 1 maps (x, y) to (0, y, -x).
const char* kSpriteVert =
    "#version 120\n"
    "attribute vec2 vertex_coords;\n"
    "attribute vec2 uv_coords;\n"
    "attribute float orientation;\n"
    "attribute float direction;\n"
    "attribute vec3 world_position;\n"
    "attribute float screen_adjustment;\n"
    "attribute vec4 nm1;\n"
    "attribute vec4 nm2;\n"
    "attribute vec4 nm3;\n"
    "attribute vec4 nm4;\n"
    "attribute float key;\n"
    "uniform mat4 camera_rotation;\n"
    "varying vec2 v_uv;\n"
    "varying float v_depth;\n"
    "varying float v_billboard;\n"
    "void main() {\n"
    "    v_uv = uv_coords;\n"
    "    v_depth = 0.0;\n"
    "    v_billboard = 0.0;\n"
    // Empty slots and zero-width quads stay off screen.
    "    if (abs(key - 0.80081358008135) > 0.000001 || vertex_coords.x == 0.0) {\n"
    "        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);\n"
    "        return;\n"
    "    }\n"
    "    mat4 M = mat4(nm1, nm2, nm3, nm4);\n"
    "    vec3 up = M[1].xyz;\n"
    "    vec3 world;\n"
    "    if (orientation < 0.5) {\n"
    "        vec4 dp = gl_ModelViewProjectionMatrix * vec4(world_position + up * vertex_coords.y, 1.0);\n"
    "        v_depth = ((dp.z - 0.01) / dp.w) / 2.0 + 0.5;\n"
    "        v_billboard = 1.0;\n"
    "        vec3 cam_right = (vec4(1.0, 0.0, 0.0, 0.0) * camera_rotation).xyz;\n"
    "        vec3 cam_up = (vec4(0.0, 1.0, 0.0, 0.0) * camera_rotation).xyz;\n"
    // Stand along the node's up as it looks on screen.
    "        float a = atan(dot(cam_up, up), dot(cam_right, up)) - 1.5707963268;\n"
    "        vec2 c = vec2(vertex_coords.x * cos(a) - vertex_coords.y * sin(a),\n"
    "                      vertex_coords.x * sin(a) + vertex_coords.y * cos(a));\n"
    "        vec3 towards = cross(up, cam_right);\n"
    "        towards = length(towards) > 0.0 ? normalize(towards) * -screen_adjustment : vec3(0.0);\n"
    "        world = world_position + (vec4(c, 0.0, 0.0) * camera_rotation).xyz + towards;\n"
    "    } else if (orientation < 1.5) {\n"
    "        world = world_position + (M * vec4(vertex_coords.x, 0.0, 0.5 - vertex_coords.y, 0.0)).xyz;\n"
    "    } else {\n"
    "        float r = radians(90.0 * direction);\n"
    "        vec3 p = vec3(vertex_coords.x * cos(r), vertex_coords.y, -vertex_coords.x * sin(r));\n"
    "        world = world_position + (M * vec4(p, 0.0)).xyz;\n"
    "    }\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * vec4(world, 1.0);\n"
    "}\n";

// Assembled at run time because the lighting source, which defines setLighting, has to stand
// before main. Billboards use the depth from the vertex stage, other sprites their own depth moved
// slightly nearer. Fully transparent texels are discarded so that they write no depth and cannot
// hide what is behind them.
std::string spriteFrag() {
  return "#version 120\n"
         "uniform sampler2D diff_texture;\n"
         "uniform sampler2D lit_texture;\n"
         "uniform int draw_type;\n" +
         OverworldEnvironment::shaderLightingFunctionAndUniforms() +
         "varying vec2 v_uv;\n"
         "varying float v_depth;\n"
         "varying float v_billboard;\n"
         "void main() {\n"
         "    float depth = v_billboard > 0.5 ? v_depth : gl_FragCoord.z - 0.000001;\n"
         "    vec4 c = setLighting(texture2D(diff_texture, v_uv), texture2D(lit_texture, v_uv), depth);\n"
         "    if (c.a == 0.0) discard;\n"
         "    gl_FragDepth = depth;\n"
         "    gl_FragColor = c;\n"
         "}\n";
}

// The corners are at 0.5 either way, so a shadow size of 14 reaches 7 units to each side. The
// matrix multiplies a direction (w is 0), and the position is added afterwards. No key is needed
// here: a zeroed slot puts all its vertices on one point, and its triangles cover no area.
const char* kShadowVert =
    "#version 120\n"
    "attribute vec2 vertex_coords;\n"
    "attribute vec2 uv_coords;\n"
    "attribute float shadow_size;\n"
    "attribute vec3 world_position;\n"
    "attribute vec4 nm1;\n"
    "attribute vec4 nm2;\n"
    "attribute vec4 nm3;\n"
    "attribute vec4 nm4;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    v_uv = uv_coords;\n"
    "    mat4 M = mat4(nm1, nm2, nm3, nm4);\n"
    // One unit above the node's plane.
    "    vec3 p = (M * vec4(vertex_coords.x * shadow_size, 1.0, vertex_coords.y * shadow_size, 0.0)).xyz;\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * vec4(world_position + p, 1.0);\n"
    "}\n";


// The shader gets its own copy, so the batcher can go on changing its atlas bytes without touching
// the ones handed over.
TexBytes copyOf(const std::vector<uint8_t>& v) { return std::make_shared<std::vector<uint8_t>>(v); }

}  // namespace

// Keeps a reference to the batcher and later hands it a hook that captures this object, so neither
// may go away while the other still uses it.
SpriteBatcherStaticDrawing::SpriteBatcherStaticDrawing(SpriteBatcherStatic& b, const std::string& shadow_image)
    : batcher_(b) {
  shader = AShader::create("SpriteBatcherStatic");
  shader->makeShader(kSpriteVert, spriteFrag());
  // The second list gives the order of the floats in a vertex and must follow writeSlot. The sizes
  // 2, 2, 1, 1, 3, 1, four times 4, and 1 add up to the 27 floats of a vertex.
  shader->createAttribs({{"vertex_coords", {2, GL_FLOAT}},
                         {"uv_coords", {2, GL_FLOAT}},
                         {"orientation", {1, GL_FLOAT}},
                         {"direction", {1, GL_FLOAT}},
                         {"world_position", {3, GL_FLOAT}},
                         {"screen_adjustment", {1, GL_FLOAT}},
                         {"nm1", {4, GL_FLOAT}},
                         {"nm2", {4, GL_FLOAT}},
                         {"nm3", {4, GL_FLOAT}},
                         {"nm4", {4, GL_FLOAT}},
                         {"key", {1, GL_FLOAT}}},
                        {"vertex_coords", "uv_coords", "orientation", "direction", "world_position",
                         "screen_adjustment", "nm1", "nm2", "nm3", "nm4", "key"});
  UniformTable u = {{"camera_rotation", {1, UNIFORM_MAT4}},
                    {"draw_type", {1, GL_INT}},
                    {"diff_texture", {1, GL_INT}},
                    {"lit_texture", {1, GL_INT}}};
  OverworldEnvironment::shaderCreateLightingUniforms(u);
  shader->createUniforms(u);
  const int side = b.tex_size;
  shader->makeTexture(copyOf(b.diff_atlas), side, side, "diff_texture");
  shader->makeTexture(copyOf(b.lit_atlas), side, side, "lit_texture");
  shader->setTexture("diff_texture", "diff_texture");
  shader->setTexture("lit_texture", "lit_texture");
  // The textures were just made from the current bytes; leaving the flag set would send both
  // atlases again at the first draw.
  b.atlas_changed = false;
  // A list with no slots gets no buffer, which is why the hook and draw look a buffer up by name
  // before they use it.
  if (!b.vbos[OPAQUE].empty()) shader->setVBO(VertexList(b.vbos[OPAQUE]), "opaque", true);
  if (!b.vbos[TRANSL].empty()) shader->setVBO(VertexList(b.vbos[TRANSL]), "transl", true);

  shadow_shader = AShader::create("SpriteBatcherStatic-shadows");
  shadow_shader->makeShader(kShadowVert, spriteShadowFragmentShader());
  // Follows writeShadowSlot: 2, 2, 1, 3 and four times 4 make 24 floats per vertex.
  shadow_shader->createAttribs({{"vertex_coords", {2, GL_FLOAT}},
                                {"uv_coords", {2, GL_FLOAT}},
                                {"shadow_size", {1, GL_FLOAT}},
                                {"world_position", {3, GL_FLOAT}},
                                {"nm1", {4, GL_FLOAT}},
                                {"nm2", {4, GL_FLOAT}},
                                {"nm3", {4, GL_FLOAT}},
                                {"nm4", {4, GL_FLOAT}}},
                               {"vertex_coords", "uv_coords", "shadow_size", "world_position", "nm1", "nm2", "nm3",
                                "nm4"});
  UniformTable su = {{"texture", {1, GL_INT}}};
  OverworldEnvironment::shaderCreateLightingUniforms(su);
  shadow_shader->createUniforms(su);
  Image::Decoded pic;
  // This can throw, and a constructor that throws never runs its destructor. The hook is installed
  // only after it, so a failed load leaves the batcher without a hook into a dead object.
  try {
    pic = Image::loadStringFromPath(shadow_image);
  } catch (const std::exception& e) {
    throw SpriteBatcherError("map " + b.map_id + ": cannot load the shadow picture " + shadow_image + ": " + e.what());
  }
  shadow_shader->makeTexture(std::make_shared<std::vector<uint8_t>>(pic.bytes.begin(), pic.bytes.end()),
                             int(pic.width), int(pic.height), "texture");
  shadow_shader->setTexture("texture", "texture");
  if (!b.vbos[SHADOW].empty()) shadow_shader->setVBO(VertexList(b.vbos[SHADOW]), "shadow", true);

  // Slot writes go up as the ranges they touched.
  b.upload_hook = [this](int list, size_t first, size_t count) {
    AShader* s = list == SHADOW ? shadow_shader.get() : shader.get();
    const char* name = list == SHADOW ? "shadow" : list == TRANSL ? "transl" : "opaque";
    // Reached with no buffer when the list was empty at construction, and with no shader after
    // deleteShaders; the write then stays in the CPU array.
    if (!s || !s->vbos.count(std::string(name))) return;
    // The same float offset serves as the start in the source array and in the buffer. Opaque slot
    // 3 arrives as first 486 and count 162.
    s->sliceVBOFloats(batcher_.vbos[size_t(list)].data() + first, count, first, std::string(name));
  };
}

SpriteBatcherStaticDrawing::~SpriteBatcherStaticDrawing() {
  // Must be cleared, since the batcher lives on and its next add or remove would otherwise call
  // into this destroyed object.
  batcher_.upload_hook = nullptr;
  deleteShaders();
}

// GL objects can be deleted only while a context is current; without one, just the C++ objects are
// released. Both pointers end up null, which turns the other methods into no-ops.
void SpriteBatcherStaticDrawing::deleteShaders() {
  if (SDL_GL_GetCurrentContext()) {
    if (shader) shader->deleteShader();
    if (shadow_shader) shadow_shader->deleteShader();
  }
  shader.reset();
  shadow_shader.reset();
}

// Reads the side again because resizeAtlas or preloadFromCompileData may have changed it along
// with the bytes. Clearing the flag afterwards keeps later draws from repeating the upload.
void SpriteBatcherStaticDrawing::refreshAtlases() {
  if (!batcher_.atlas_changed || !shader) return;
  const int side = batcher_.tex_size;
  shader->updateTexture(copyOf(batcher_.diff_atlas), side, side, "diff_texture");
  shader->updateTexture(copyOf(batcher_.lit_atlas), side, side, "lit_texture");
  batcher_.atlas_changed = false;
}

void SpriteBatcherStaticDrawing::uploadCameraMatrix(const std::vector<double>& camera_rotation) {
  // A matrix that does not have 16 values is ignored, and the one set before stays in force.
  if (shader && camera_rotation.size() == 16) shader->setUniform("camera_rotation", UniformValue(camera_rotation));
}

void SpriteBatcherStaticDrawing::updateLighting(const LightingUniforms& lighting) {
  if (shader) lighting.applyTo(*shader);
  if (shadow_shader) lighting.applyTo(*shadow_shader);
}

// Draws one list per call. Testing shader is enough for both programs, because the constructor
// creates them together and deleteShaders drops them together.
void SpriteBatcherStaticDrawing::draw(int what) {
  if (!shader) return;
  refreshAtlases();
  // Billboards face the camera from any side; flat sprites are seen from both.
  glDisable(GL_CULL_FACE);
  if (what == SHADOW) {
    shadow_shader->draw();
  } else {
    // Opaque and translucent buffers belong to the same shader, so the one not wanted is hidden
    // before drawing. Each call sets both states, so nothing carries over from the previous one; a
    // value other than SHADOW or TRANSL draws the opaque list.
    const bool transl = what == TRANSL;
    if (shader->vbos.count(std::string("transl"))) shader->hideVBO(std::string("transl"), !transl);
    if (shader->vbos.count(std::string("opaque"))) shader->hideVBO(std::string("opaque"), transl);
    shader->draw();
  }
  // Culling is switched on whatever its state was before, so callers cannot rely on having it
  // disabled across this call.
  glEnable(GL_CULL_FACE);
}

// The lit input is all zero, so the shadow picture adds no light of its own. The 0.01 shift
// affects only the depth given to the lighting function; gl_FragDepth is not written, so the depth
// test uses the geometry's own depth.
std::string spriteShadowFragmentShader() {
  return "#version 120\n"
         "uniform sampler2D texture;\n" +
         OverworldEnvironment::shaderLightingFunctionAndUniforms() +
         "varying vec2 v_uv;\n"
         "void main() {\n"
         "    vec4 t = texture2D(texture, v_uv);\n"
         "    if (t.a == 0.0) discard;\n"
         "    gl_FragColor = setLighting(t, vec4(0.0), gl_FragCoord.z - 0.01);\n"
         "}\n";
}

}  // namespace vantle::overworld25
