/*
 * Each frame's picture is put together here from several off-screen passes.
 * setupRenderCompositeShader builds the compositor, its textures and the framebuffers that draw
 * into them, and resize rebuilds the size-dependent part. For reflections, drawReflectionRenders
 * takes each plane below the camera through drawMirror, reflectionDraw and
 * mergeBuffersIntoComposite, collecting the results in "reflected_img". The mirrors draw into the
 * same "colour_and_depth" and "outlined_objects" buffers that the plain merge reads, so the real
 * scene has to be drawn after them, while "reflection_map" has to be filled before them.
 */
#include "plugins/overworld25/game/overworld_class_components/overworld_framebuffers.h"

#include <epoxy/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

#include "engineassets/data/helper.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"
#include "plugins/ui2d/components/state_render.h"

namespace vantle::overworld25 {

namespace {

// Each row is a texture's name and its kind. The name doubles as the sampler uniform's name in
// kCompositeFrag, so the two must stay in step. Any kind other than "depth" is made as a four-byte
// colour texture.
const char* kCompositeTextures[8][2] = {
    {"colour_buffer", "rgba"},          {"depth_buffer", "depth"},
    {"outlined_objects_buffer", "rgba"}, {"outlined_objects_depth_buffer", "depth"},
    {"reflection_map_buffer", "rgba"},   {"reflection_map_depth_buffer", "depth"},
    {"reflected_img_buffer", "rgba"},    {"debug_draw_buffer", "rgba"},
};

// Positions are window pixels and go through the fixed-function matrices, so setup2D has to run
// before the quad is drawn.
const char* kCompositeVert =
    "#version 120\n"
    "attribute vec2 vertex_coords;\n"
    "attribute vec2 texcoords;\n"
    "varying vec2 v_tex;\n"
    "void main() {\n"
    "    v_tex = texcoords;\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * vec4(vertex_coords, 0.0, 1.0);\n"
    "}\n";

const char* kCompositeFrag =
    "#version 120\n"
    "uniform int width;\n"
    "uniform int height;\n"
    "uniform sampler2D colour_buffer;\n"
    "uniform sampler2D depth_buffer;\n"
    "uniform sampler2D outlined_objects_buffer;\n"
    "uniform sampler2D outlined_objects_depth_buffer;\n"
    "uniform sampler2D reflection_map_buffer;\n"
    "uniform sampler2D reflection_map_depth_buffer;\n"
    "uniform sampler2D reflected_img_buffer;\n"
    "uniform sampler2D debug_draw_buffer;\n"
    "uniform float reflection_plane_normalised_id;\n"
    // Lighting happens in each object's shader; these stay for scripts that look.
    "uniform vec4 light_overlay_colour;\n"
    "uniform int light_blend;\n"
    "uniform vec3 fog_colour;\n"
    "uniform float fog_threshold;\n"
    "uniform float fog_start;\n"
    "uniform float fog_stop;\n"
    "varying vec2 v_tex;\n"
    "bool rimFrom(vec2 n, vec4 o, float d) {\n"
    "    if (n.x < 0.0 || n.x > 1.0 || n.y < 0.0 || n.y > 1.0) return false;\n"
    "    vec4 on = texture2D(outlined_objects_buffer, n);\n"
    "    if (on == o) return false;\n"
    "    return d > texture2D(depth_buffer, n).r && d >= texture2D(outlined_objects_depth_buffer, n).r;\n"
    "}\n"
    "void main() {\n"
    "    vec2 tc = v_tex;\n"
    "    if (reflection_plane_normalised_id > 0.0) {\n"
    "        vec4 r = texture2D(reflection_map_buffer, v_tex);\n"
    // Nothing in front of the water is reflected.
    "        if (texture2D(depth_buffer, vec2(1.0 - v_tex.x, v_tex.y)).r < texture2D(reflection_map_depth_buffer, v_tex).r) discard;\n"
    // The terrain wrote the id floored to a 256th, and the buffer kept it to
    // the nearest 255th: compare at that precision, allowing one step for a
    // height that rounds to just below its plane.
    "        float stored_id = floor(floor(reflection_plane_normalised_id * 256.0) / 256.0 * 255.0 + 0.5) / 255.0;\n"
    "        if (abs(r.a - stored_id) >= 1.5 / 255.0) discard;\n"
    "        tc = vec2((1.0 - v_tex.x) + r.r / 8.0 - 0.5 / 8.0, v_tex.y + r.g / 8.0 - 0.5 / 8.0);\n"
    "    }\n"
    "    vec4 c = texture2D(colour_buffer, tc);\n"
    "    float d = texture2D(depth_buffer, tc).r;\n"
    "    vec4 o = texture2D(outlined_objects_buffer, tc);\n"
    "    vec2 px = vec2(1.0 / float(width), 1.0 / float(height));\n"
    "    if (rimFrom(tc + vec2(px.x, 0.0), o, d) || rimFrom(tc - vec2(px.x, 0.0), o, d) ||\n"
    "        rimFrom(tc - vec2(0.0, px.y), o, d) || rimFrom(tc + vec2(0.0, px.y), o, d))\n"
    "        c.rgb -= vec3(clamp(0.3 * ((1.0 - d) + 0.5), 0.05, 0.3));\n"
    "    c.a = 1.0;\n"
    "    vec4 dbg = texture2D(debug_draw_buffer, tc);\n"
    "    if (dbg.a != 0.0) c = dbg;\n"
    "    gl_FragColor = c;\n"
    "}\n";

}  // namespace

// The downcast is unchecked: it holds only while this object is the base part of an Overworld.
Overworld& OverworldFramebuffers::ow() { return static_cast<Overworld&>(*this); }

void OverworldFramebuffers::setupFrameBuffers() { initFramebuffers(); }

// Compiles the compositor and declares its inputs, then builds the textures and framebuffers at
// once, so window_size must be set beforehand.
void OverworldFramebuffers::setupRenderCompositeShader() {
  composite_shader = AShader::create("Overworld Lighting");
  composite_shader->makeShader(kCompositeVert, kCompositeFrag);
  // Two floats of position, then two of texture coordinates: the quad in
  // setupRenderCompositeBuffers is laid out in this order.
  composite_shader->createAttribs({{"vertex_coords", {2, GL_FLOAT}}, {"texcoords", {2, GL_FLOAT}}},
                                  {"vertex_coords", "texcoords"});
  std::vector<std::pair<std::string, AShader::UniformDesc>> u = {{"width", {1, GL_INT}}, {"height", {1, GL_INT}}};
  // Samplers are declared as integers because a sampler uniform holds a texture unit number.
  for (const auto& t : kCompositeTextures) u.push_back({t[0], {1, GL_INT}});
  u.push_back({"reflection_plane_normalised_id", {1, GL_FLOAT}});
  u.push_back({"light_overlay_colour", {4, GL_FLOAT}});
  u.push_back({"light_blend", {1, GL_INT}});
  u.push_back({"fog_colour", {3, GL_FLOAT}});
  for (const char* n : {"fog_threshold", "fog_start", "fog_stop"}) u.push_back({n, {1, GL_FLOAT}});
  composite_shader->createUniforms(u);
  setupRenderCompositeBuffers();
}

// Runs at set-up and again on each resize. It replaces everything that depends on the window's
// size and leaves the compiled shader alone.
void OverworldFramebuffers::setupRenderCompositeBuffers() {
  AShader& s = *composite_shader;
  const auto [w, h] = ow().window_size;
  // Old framebuffers first: they point at the textures about to go.
  deleteFramebuffers();
  s.resetTextures();
  s.setUniform("width", w);
  s.setUniform("height", h);
  // Colour textures start as zeroed RGBA, so 256 x 192 takes 196608 bytes; depth textures get
  // storage without initial data.
  for (const auto& t : kCompositeTextures) {
    if (std::string(t[1]) == "depth")
      s.makeTexture(nullptr, w, h, t[0], GL_DEPTH_COMPONENT32);
    else
      s.makeTexture(std::make_shared<std::vector<uint8_t>>(size_t(w) * size_t(h) * 4, 0), w, h, t[0]);
    s.setTexture(t[0], t[0]);
  }
  const float fw = float(w), fh = float(h);
  // Two triangles of x, y, u, v. The bottom edge (y = fh) has v = 0, because setup2D counts y
  // downwards while texture rows count upwards from the bottom.
  s.setVBO(VertexList(std::vector<float>{0, fh, 0, 0, fw, fh, 1, 0, 0, 0, 0, 1, fw, fh, 1, 0, fw, 0, 1, 1, 0, 0, 0, 1}),
           std::nullopt, true);
  auto ref = [&](const char* name) { return ShaderTextureRef{composite_shader, name}; };
  Framebuffer::create(*this, "colour_and_depth", w, h,
                      {.colour_tex = ref("colour_buffer"), .depth_tex = ref("depth_buffer")});
  Framebuffer::create(*this, "outlined_objects", w, h,
                      {.colour_tex = ref("outlined_objects_buffer"), .depth_tex = ref("outlined_objects_depth_buffer")});
  Framebuffer::create(*this, "debug_draw", w, h, {.colour_tex = ref("debug_draw_buffer")});
  Framebuffer::create(*this, "reflection_map", w, h,
                      {.colour_tex = ref("reflection_map_buffer"), .depth_tex = ref("reflection_map_depth_buffer")});
  // No composite texture holds this buffer's depth, so it asks for a depth buffer of its own.
  Framebuffer::create(*this, "reflected_img", w, h, {.depth = true, .colour_tex = ref("reflected_img_buffer")});
  // The GL binding and the tracked current framebuffer are put back together; changing only one
  // would leave the tracker disagreeing with GL.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  currentFrameBuffer().reset();
}

void OverworldFramebuffers::resize() {
  Overworld& o = ow();
  if (o.engine_game) G().debug("RESIZE", "(" + std::to_string(o.engine_game->screensize.first) + ", " +
                                             std::to_string(o.engine_game->screensize.second) + ")");
  // Must come before the rebuild, which takes its size from window_size.
  o.setWindowSize();
  // The composite textures are the framebuffers' targets: new ones at the new size.
  if (composite_shader) {
    setupRenderCompositeBuffers();
    // The rebuild has replaced the reflected image's texture, so the maps still loaded have to
    // pick up the new one.
    for (auto& [k, m] : o.maps)
      if (!m->unloaded) m->useReflectedImage();
  }
}

// Falls back to the window when the render buffer is absent, is another kind of element or has no
// framebuffer yet. The window branch only binds; mergeBuffersIntoComposite does its own clearing
// afterwards.
void OverworldFramebuffers::clearFramebuffers() {
  Overworld& o = ow();
  if (auto sr = std::dynamic_pointer_cast<ui2d::StateRender>(o.base_render_buffer); sr && sr->framebuffer) {
    sr->framebuffer->bind(std::array<float, 4>{0, 0, 0, 1});
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    currentFrameBuffer().reset();
  }
  glViewport(0, 0, o.window_size.first, o.window_size.second);
}

std::string OverworldFramebuffers::bufferImageName(const std::string& name, int64_t number, bool depth,
                                                   const std::optional<std::string>& suffix) {
  // Number 0 means unnumbered: "debug_draw" gives "buffer_debug_draw.png", while number 7 with
  // depth and suffix "x" gives "b_7_debug_draw_D_x.png".
  std::string n = number ? "b_" + std::to_string(number) + "_" + name : "buffer_" + name;
  if (depth) n += "_D";
  if (suffix) n += "_" + *suffix;
  return n + ".png";
}

std::optional<std::string> OverworldFramebuffers::saveBufferToImage(const std::string& name, int64_t number,
                                                                    bool depth,
                                                                    const std::optional<std::string>& suffix) {
  return frameBuffer(name)->saveBufferToImage(std::string("."), bufferImageName(name, number, depth, suffix), depth);
}

void OverworldFramebuffers::saveAllBuffers() {
  // Iterating over a copy keeps the loop valid even if the registry changes during a save.
  auto copy = frame_buffers;
  for (const auto& [n, fb] : copy) saveBufferToImage(n);
}

// Loads the camera's current matrix, so a flipped camera must be flipped before this call. Without
// a camera the field of view is 60 degrees and the view is the identity.
void OverworldFramebuffers::setup3D() {
  Overworld& o = ow();
  const auto [w, h] = o.window_size;
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(o.camera ? o.camera->fov : 60.0, double(w) / double(h), Overworld::near_plane,
                 Overworld::far_plane);
  // The projection is read back from GL only while the cache is empty; after that the stored copy
  // stays until something clears it.
  if (o.camera && !o.camera->perspective_cache) {
    std::vector<double> p(16);
    glGetDoublev(GL_PROJECTION_MATRIX, p.data());
    o.camera->perspective_cache = p;
  }
  glMatrixMode(GL_MODELVIEW);
  if (o.camera && o.camera->matrix_cache.size() == 16) glLoadMatrixd(o.camera->matrix_cache.data());
  else glLoadIdentity();
}

// Pixel coordinates with the origin at the top left. Both matrices are overwritten, so 3D drawing
// afterwards needs setup3D again.
void OverworldFramebuffers::setup2D() {
  const auto [w, h] = ow().window_size;
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, w, h, 0, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// With no plane the result goes to the output target; with one it is added to "reflected_img".
void OverworldFramebuffers::mergeBuffersIntoComposite(std::optional<double> plane) {
  Overworld& o = ow();
  if (!composite_shader) return;
  if (!plane) {
    composite_shader->setUniform("reflection_plane_normalised_id", 0.0);
    clearFramebuffers();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    composite_shader->setUniform("reflection_plane_normalised_id", o.reflectionPlaneId(*plane));
    // Bound without a clear colour: earlier planes have already left their pixels here, and
    // drawReflectionRenders clears the buffer once for all of them.
    frameBuffer("reflected_img")->bind(std::nullopt);
  }
  setup2D();
  // One full-window quad: what is under it is replaced, whatever the depth.
  glDisable(GL_DEPTH_TEST);
  composite_shader->draw();
  glEnable(GL_DEPTH_TEST);
  if (plane && o.printing_buffers)
    saveBufferToImage("reflected_img", o.printing_buffers, false, "comp_pln_" + floatRepr(*plane));
}

std::optional<std::array<int, 4>> OverworldFramebuffers::mirrorWindow(const std::vector<uint8_t>& rgba, int w,
                                                                       int h, double plane_id) {
  // With no usable pixels the answer is the whole window, which costs drawing time but loses no
  // reflection.
  if (w <= 0 || h <= 0 || rgba.size() < size_t(w) * size_t(h) * 4) return std::array<int, 4>{0, 0, w - 1, h - 1};
  // The composite's test for a pixel of this plane, with a step to spare.
  const double stored = std::floor(std::floor(plane_id * 256.0) / 256.0 * 255.0 + 0.5);
  // Starts as an inside-out rectangle; x1 staying at -1 means that no pixel matched.
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = rgba.data() + size_t(y) * size_t(w) * 4;
    // An id of 0.5 is stored as 128. Alpha values 126 to 130 pass here, against 127 to 129 in the
    // shader, so rounding can't drop a pixel the composite would show.
    for (int x = 0; x < w; ++x)
      if (row[size_t(x) * 4 + 2] != 0 && std::abs(double(row[size_t(x) * 4 + 3]) - stored) < 2.5) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  }
  if (x1 < 0) return std::nullopt;
  // The composite reads the mirrored column, moved by up to a sixteenth of
  // the picture by the reflection's ripple, and its neighbours for the rims.
  const int dx = w / 16 + 3, dy = h / 16 + 3;
  // In a 256 x 192 window dx is 19 and dy is 15. Plane pixels at x 100 to 120 and y 40 to 60 give
  // x 116 to 174 (255 - 120 - 19 and 255 - 100 + 19) and y 25 to 75. Only x is mirrored, and the
  // result is clamped to the window.
  return std::array<int, 4>{std::max(0, w - 1 - x1 - dx), std::max(0, y0 - dy), std::min(w - 1, w - 1 - x0 + dx),
                            std::min(h - 1, y1 + dy)};
}

void OverworldFramebuffers::drawReflectionRenders() {
  Overworld& o = ow();
  const auto [w, h] = o.window_size;
  // Which pixels show which plane: a mirror draws only what they can show.
  reflection_map_pixels_.resize(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 4);
  const auto refmap = frameBuffer("reflection_map");
  // The pixels are used only if the map matches the window's size; otherwise every mirror is drawn
  // over the whole window.
  const bool have_pixels = refmap && refmap->width == w && refmap->height == h && w > 0 && h > 0;
  if (have_pixels) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, refmap->frame_buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Rows arrive bottom first, which is also how mirrorWindow and glScissor count them.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, reflection_map_pixels_.data());
  }
  // Cleared once, before the loop, because every plane's merge adds to this image.
  frameBuffer("reflected_img")->bind(std::array<float, 4>{0, 0, 0, 0});
  const double camera_y = o.camera ? o.camera->pos[1] : 0.0;
  for (double plane : o.reflection_planes_set) {
    // A plane level with the camera or above it shows no upper surface to reflect in.
    if (plane >= camera_y) continue;
    std::optional<std::array<int, 4>> win = std::array<int, 4>{0, 0, w - 1, h - 1};
    // Numbered buffer dumps keep one step per plane.
    if (have_pixels && !o.printing_buffers) win = mirrorWindow(reflection_map_pixels_, w, h, o.reflectionPlaneId(plane));
    if (!win) continue;  // no pixel shows this plane
    const auto [x0, y0, x1, y1] = *win;
    // The bounds are inclusive, so the far edge uses x1 + 1: x 116 to 174 of 256 becomes -0.094 to
    // 0.367.
    mirror_view_ndc = std::array<double, 4>{2.0 * x0 / w - 1.0, 2.0 * y0 / h - 1.0, 2.0 * (x1 + 1) / w - 1.0,
                                            2.0 * (y1 + 1) / h - 1.0};
    // This only sets the box; reflectionDraw turns the scissor test on and off.
    glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    drawMirror(plane);
    // Cleared so that later drawing of the real view isn't culled to this mirror's window.
    mirror_view_ndc.reset();
  }
}

// The real view uses the same camera, so each flip must be matched by an unflip at the same
// height, and the skybox's camera position is sent again after both.
void OverworldFramebuffers::drawMirror(double plane) {
  Overworld& o = ow();
  if (!o.camera) return;
  o.camera->flip(plane);
  if (o.skybox_shader) o.skybox_shader->setUniform("camera_pos", {o.camera->pos[0], o.camera->pos[1], o.camera->pos[2]});
  reflectionDraw(plane);
  o.camera->unflip(plane);
  if (o.skybox_shader) o.skybox_shader->setUniform("camera_pos", {o.camera->pos[0], o.camera->pos[1], o.camera->pos[2]});
}

void OverworldFramebuffers::reflectionDraw(double plane) {
  Overworld& o = ow();
  // Needed for every plane, since the previous plane's merge left the 2D matrices loaded.
  setup3D();
  const bool cheap = o.reflectionIsCheap(plane);
  const auto& sky = o.current_uniforms.sky;
  // Outside the mirror's window nothing is read: neither cleared nor drawn.
  glEnable(GL_SCISSOR_TEST);
  frameBuffer("colour_and_depth")->bind(std::array<float, 4>{float(sky[0]), float(sky[1]), float(sky[2]), 1.0f});
  if (o.current_has_skybox) o.drawSkybox();
  for (auto& [k, m] : o.maps) m->draw(false, plane, cheap);
  for (auto& [k, m] : o.maps) {
    // Sprites get the camera separately from the GL matrices, so the flipped one is uploaded
    // before they are drawn.
    m->uploadCameraToSprites();
    m->drawItems(plane, false, false);
  }
  if (o.sprite_batcher_dynamic) {
    o.sprite_batcher_dynamic->uploadCameraMatrix();
    o.sprite_batcher_dynamic->draw(plane, OPAQUE);
  }
  if (o.printing_buffers) saveBufferToImage("colour_and_depth", o.printing_buffers, false, "ref_" + floatRepr(plane));
  frameBuffer("outlined_objects")->bind(std::array<float, 4>{0, 0, 0, 0});
  for (auto& [k, m] : o.maps) m->drawProps(plane, true, false);
  // The merge writes at the plane's own pixels, not at the mirrored ones inside the window: in the
  // example of x 100 to 120, a scissor from 116 would cut most of them off.
  glDisable(GL_SCISSOR_TEST);
  mergeBuffersIntoComposite(plane);
  // Both dumps of a plane share one number, and the next plane gets the next. Zero means dumping
  // is off and must stay zero.
  if (o.printing_buffers) ++o.printing_buffers;
}

}  // namespace vantle::overworld25
