// A map's drawing: its terrain and props shaders with their vertex lists,
// per-frame chunk culling against the camera, tile animation, variations,
// the reflection-map mode and the props passes (opaque, translucent,
// outline), hooked up to the overworld's lighting and reflections.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <regex>
#include <unordered_map>

#include "engineassets/data/helper.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/overworld.h"

namespace vantle::overworld25 {

namespace {

// Measured from the camera to a chunk's centre. Closer than this, computeCulls marks the chunk as
// not hidden whichever way the camera looks, since a chunk that surrounds or touches the camera
// can have its centre behind it and still fill the view.
constexpr double kNearChunkDistance = 362.0;

// Finds the corner of the tile's current frame in the texture, in tiles. With T = 8, a 1x1 tile
// with first id 6 on frame 3 gives index 9, so column 1 of row 1. A 2x2 tile at id 4 with four
// frames starts at column 4; frame 3 would reach column 10, so y becomes 2, f drops from 3 to 1
// and x ends at 2.
const char* kTerrainVert =
    "#version 120\n"
    "attribute vec3 vertex_coords;\n"
    "attribute vec2 uv_coords;\n"
    "attribute vec3 normal;\n"
    "attribute float first_stack_id;\n"
    "attribute vec2 rect_size;\n"
    "attribute float rect_animation_frame_count;\n"
    "uniform mat4 map_transform;\n"
    "uniform float texture_size_in_tiles;\n"
    "uniform float normalised_tile_width;\n"
    "uniform int animation_frame;\n"
    "varying vec2 v_uv;\n"
    "varying vec3 v_normal;\n"
    "varying float v_height;\n"
    "varying vec2 v_corner;\n"
    "varying vec2 v_rect;\n"
    "void main() {\n"
    "    vec4 world = map_transform * vec4(vertex_coords, 1.0);\n"
    "    v_height = world.y;\n"
    "    v_normal = mat3(map_transform) * normal;\n"
    "    v_uv = uv_coords;\n"
    "    v_rect = rect_size;\n"
    "    float T = texture_size_in_tiles;\n"
    "    float w = rect_size.x;\n"
    "    float h = rect_size.y;\n"
    "    float frames = max(rect_animation_frame_count, 1.0);\n"
    "    float f = mod(float(animation_frame), frames);\n"
    "    float x;\n"
    "    float y;\n"
    "    if (w + h == 2.0) {\n"
    "        float index = first_stack_id + f;\n"
    "        y = floor(index / T);\n"
    "        x = index - y * T;\n"
    "    } else {\n"
    "        y = floor(first_stack_id / T);\n"
    "        x = first_stack_id - y * T;\n"
    "        if (frames > 1.0) {\n"
    // Frames that run past the row's end go on in the rows below.
    "            if (x + f * w >= T) {\n"
    "                y += h;\n"
    "                f -= floor((T - x) / w);\n"
    "                x = 0.0;\n"
    "            }\n"
    "            float r = floor(f * w / T);\n"
    "            float p = floor(T / w);\n"
    "            if (r >= 1.0) {\n"
    "                f -= r * p;\n"
    "                y += r;\n"
    "            }\n"
    "        }\n"
    "        x += f * w;\n"
    "    }\n"
    "    v_corner = normalised_tile_width * vec2(x, y);\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * world;\n"
    "}\n";

// Built at run time because the shared lighting source is spliced in ahead of main. fract(v_uv)
// repeats one tile across a rectangle whose uv runs past 1. The reflection-map branch returns
// before the transparent-texel discard, so see-through texels write to that map too. A mirror pass
// leaves out the reflected image, so reflections are not sampled while they are being drawn.
std::string terrainFrag() {
  return "#version 120\n"
         "uniform sampler2D tile_texture;\n"
         "uniform sampler2D fx_texture;\n"
         "uniform sampler2D reflected_image;\n"
         "uniform vec3 light_angle;\n"
         "uniform vec4 shadow_colour;\n"
         "uniform vec2 window_size;\n"
         "uniform float normalised_tile_width;\n"
         "uniform int draw_mode;\n"
         "uniform bool drawing_reflection;\n"
         "uniform float reflection_cutoff_plane;\n"
         "uniform float reflections_range_increment;\n"
         "uniform float reflections_range_zero;\n" +
         OverworldEnvironment::shaderLightingFunctionAndUniforms() +
         "varying vec2 v_uv;\n"
         "varying vec3 v_normal;\n"
         "varying float v_height;\n"
         "varying vec2 v_corner;\n"
         "varying vec2 v_rect;\n"
         "void main() {\n"
         "    if (drawing_reflection && v_height < reflection_cutoff_plane) discard;\n"
         "    vec2 tc = v_corner + fract(v_uv) * v_rect * normalised_tile_width;\n"
         "    vec4 e = texture2D(fx_texture, tc);\n"
         "    vec3 n = normalize(v_normal);\n"
         "    if (draw_mode == 1) {\n"
         // Blue is not blank where the picture may show a reflection here: a
         // reflective tile, or a see-through texel over what lies beneath.
         // The compositor reads red, green and alpha; the mirrors, blue.
         "        float beneath = texture2D(tile_texture, tc).a < 1.0 ? 1.0 : 0.0;\n"
         "        if (n.y > 0.98) {\n"
         "            if (e.b != 0.0) {\n"
         "                float id = reflections_range_increment * v_height + reflections_range_zero;\n"
         "                gl_FragColor = vec4(e.rgb, floor(id * 256.0) / 256.0);\n"
         "            } else {\n"
         "                gl_FragColor = vec4(1.0, 0.0, beneath, 1.0);\n"
         "            }\n"
         "        } else {\n"
         "            gl_FragColor = vec4(0.0, 1.0, e.b != 0.0 ? 1.0 : beneath, 1.0);\n"
         "        }\n"
         "        return;\n"
         "    }\n"
         "    vec4 t = texture2D(tile_texture, tc);\n"
         "    if (t.a == 0.0) discard;\n"
         "    float s = dot(n, light_angle) * shadow_colour.a / 2.0 + 0.25;\n"
         "    vec4 c = mix(t, vec4(shadow_colour.rgb, 1.0), s);\n"
         "    c = setLighting(c, vec4(t.rgb, e.a), gl_FragCoord.z);\n"
         "    if (!drawing_reflection && e.b > 0.0) {\n"
         "        vec4 r = texture2D(reflected_image, gl_FragCoord.xy / window_size);\n"
         "        c = mix(c, 1.0 - (1.0 - c) * (1.0 - r), e.b);\n"
         "    }\n"
         "    gl_FragColor = c;\n"
         "}\n";
}

// Heights are taken after map_transform, so v_height compares with a reflection plane in world
// units. The four per-vertex switches travel packed in v_flags: x lit, y shaded, z outlined, w
// tinted; the fragment shader reads them by those letters. The camera comes from the
// fixed-function matrix stack, which must be loaded before drawing.
const char* kPropsVert =
    "#version 120\n"
    "attribute vec3 vertex_coords;\n"
    "attribute vec2 uv_coords;\n"
    "attribute vec3 normal;\n"
    "attribute vec2 outline_id;\n"
    "attribute float is_lit;\n"
    "attribute float is_shaded;\n"
    "attribute float is_outlined;\n"
    "attribute float is_tinted;\n"
    "uniform mat4 map_transform;\n"
    "varying vec2 v_uv;\n"
    "varying vec3 v_normal;\n"
    "varying float v_height;\n"
    "varying vec2 v_outline_id;\n"
    "varying vec4 v_flags;\n"
    "void main() {\n"
    "    vec4 world = map_transform * vec4(vertex_coords, 1.0);\n"
    "    v_height = world.y;\n"
    "    v_normal = mat3(map_transform) * normal;\n"
    "    v_uv = uv_coords;\n"
    "    v_outline_id = outline_id;\n"
    "    v_flags = vec4(is_lit, is_shaded, is_outlined, is_tinted);\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * world;\n"
    "}\n";

// The outline pass writes the map's id and the prop's own id, and just for fully opaque texels of
// outlined props. In the colour pass, tinting touches texels whose red, green and blue are equal,
// so coloured parts keep their look. An opaque grey of 0.25 under a sky of (0, 1, 0) is mixed a
// quarter of the way to (0, 0.25, 0), giving (0.1875, 0.25, 0.1875).
std::string propsFrag() {
  return "#version 120\n"
         "uniform sampler2D diffuse_texture;\n"
         "uniform sampler2D light_texture;\n"
         "uniform vec3 light_angle;\n"
         "uniform vec4 shadow_colour;\n"
         "uniform vec3 skybox_colour;\n"
         "uniform bool drawing_reflection;\n"
         "uniform float reflection_cutoff_plane;\n"
         "uniform int draw_mode;\n"
         "uniform float map_id;\n"
         "uniform vec2 window_size;\n" +
         OverworldEnvironment::shaderLightingFunctionAndUniforms() +
         "varying vec2 v_uv;\n"
         "varying vec3 v_normal;\n"
         "varying float v_height;\n"
         "varying vec2 v_outline_id;\n"
         "varying vec4 v_flags;\n"
         "void main() {\n"
         "    if (drawing_reflection && v_height < reflection_cutoff_plane) discard;\n"
         "    vec4 d = texture2D(diffuse_texture, v_uv);\n"
         "    if (draw_mode == 2) {\n"
         "        if (v_flags.z > 0.5 && d.a == 1.0) gl_FragColor = vec4(map_id, v_outline_id, 1.0);\n"
         "        else discard;\n"
         "        return;\n"
         "    }\n"
         "    if (d.a > 0.0) {\n"
         "        if (v_flags.w > 0.5 && d.r == d.g && d.g == d.b) {\n"
         "            if (d.a == 1.0) {\n"
         "                if (d.r > 0.5) d = vec4(mix(skybox_colour, screenBlend(skybox_colour, d.rgb), d.r), 1.0);\n"
         "                else d = vec4(mix(d.rgb, skybox_colour * d.rgb, d.r), 1.0);\n"
         "            } else {\n"
         "                d = vec4(mix(d.rgb, skybox_colour, d.a), d.a);\n"
         "            }\n"
         "        }\n"
         "        if (v_flags.y > 0.5) {\n"
         "            float s = dot(normalize(v_normal), light_angle) * shadow_colour.a / 2.0 + 0.25;\n"
         "            d = mix(d, vec4(shadow_colour.rgb, 1.0), s);\n"
         "        }\n"
         "    }\n"
         "    vec4 l = v_flags.x > 0.5 ? texture2D(light_texture, v_uv) : vec4(0.0);\n"
         "    vec4 c = setLighting(d, l, gl_FragCoord.z);\n"
         "    if (c.a == 0.0) discard;\n"
         "    gl_FragColor = c;\n"
         "}\n";
}

// The position here is the kind number used throughout: it indexes prop_lists_ and
// prop_lists_outlined_, and drawProps picks its passes by it. A list's name is the prefix plus its
// chunk number, and uploadChangedPropLists splits it at the last underscore, so the number has to
// stay at the end.
const char* kPropKinds[4] = {"op_single_", "op_double_", "tr_single_", "tr_double_"};

// Whether a prop list has a vertex the outline pass keeps (its flag above
// one half; between vertices that all have it at most one half, so does every
// fragment).
bool anyOutlined(const std::vector<float>& list) {
  // Position 3, uv 2, normal 3, outline id 2, lit 1 and shaded 1 come to 12 floats before
  // is_outlined; tinted makes 14. Both numbers must follow the props attributes set in
  // buildShaders.
  constexpr size_t kFloats = 14, kOutlined = 12;  // floats per prop vertex, the is_outlined float
  // Visits floats 12, 26, 40 and so on. The test is negated so that a NaN flag counts as outlined:
  // the list is then drawn and not wrongly left out. An empty list gives false.
  for (size_t i = kOutlined; i < list.size(); i += kFloats)
    if (!(list[i] <= 0.5f)) return true;
  return false;
}

// Decides between the full build and the one without a window. A true result also tells
// buildShaders that the overworld pointer is not null, which it relies on afterwards.
bool haveGL(const Overworld* ow) { return ow && ow->engine_game; }

// A terrain list as its distinct vertices and the indices of its triangles'
// corners, in the same order: the two triangles of a tile share two corners,
// which are then shaded once, and the triangles drawn stay the same.
struct IndexedList {
  // Twelve floats per vertex, in the order in which each distinct vertex first appears in the flat
  // list.
  std::vector<float> vertices;
  // One entry per vertex of the flat list, counting whole vertices and not floats.
  std::vector<GLuint> indices;
};

// Walks the flat list once and gives each vertex the number of its first equal. Six corners A B C
// A C D become four stored vertices and the indices 0 1 2 0 2 3. Triangle order is kept, which
// matters for translucent tiles, where the drawing order shows.
IndexedList indexTerrainList(const std::vector<float>& flat) {
  constexpr size_t kFloats = 12;  // floats per terrain vertex
  IndexedList out;
  // The division rounds down, so floats after the last whole vertex are dropped.
  const size_t n = flat.size() / kFloats;
  out.indices.reserve(n);
  // Room for the worst case, in which no two vertices are equal, so the inserts below never
  // reallocate.
  out.vertices.reserve(flat.size());
  struct Hash {
    // The table's keys are just vertex numbers; hash and comparison look up the floats through
    // this pointer. It points into the input list, which must not change or move while the table
    // is in use. New vertices go into a separate list for that reason.
    const float* base;
    size_t operator()(uint32_t i) const {
      uint64_t h = 1469598103934665603ull;
      const auto* b = reinterpret_cast<const unsigned char*>(base + size_t(i) * kFloats);
      // FNV-1a over the vertex's 48 bytes. It reads the same raw bytes as the comparison in Same,
      // so two vertices that compare equal get equal hashes, as the table requires.
      for (size_t k = 0; k < kFloats * sizeof(float); ++k) h = (h ^ b[k]) * 1099511628211ull;
      return size_t(h);
    }
  };
  struct Same {
    const float* base;
    bool operator()(uint32_t a, uint32_t b) const {
      // Compares bits, not numbers: 0.0 and -0.0 stay two vertices, while NaNs with the same bits
      // are merged. Nearly equal corners are kept apart, so no position shifts.
      return std::memcmp(base + size_t(a) * kFloats, base + size_t(b) * kFloats, kFloats * sizeof(float)) == 0;
    }
  };
  // Vertex number in `flat` -> its index among the distinct ones (equal bits, equal shading).
  std::unordered_map<uint32_t, GLuint, Hash, Same> seen(n * 2, Hash{flat.data()}, Same{flat.data()});
  for (size_t v = 0; v < n; ++v) {
    // The offered index is the count of distinct vertices so far, for example 36 floats / 12 = 3.
    // It is stored just when the vertex is new; otherwise the iterator leads to the index of the
    // earlier equal one.
    auto [it, fresh] = seen.emplace(uint32_t(v), GLuint(out.vertices.size() / kFloats));
    if (fresh) out.vertices.insert(out.vertices.end(), flat.begin() + std::ptrdiff_t(v * kFloats),
                                   flat.begin() + std::ptrdiff_t((v + 1) * kFloats));
    out.indices.push_back(it->second);
  }
  return out;
}

std::vector<double> lightingList(const vantle::Map& l, const char* key, size_t n, std::vector<double> fallback) {
  const Value* v = l.find(key);
  if (v && v->isList()) {
    std::vector<double> out;
    for (const auto& x : v->asList())
      if (x.isNumber()) out.push_back(x.asNumber());
    if (out.size() >= n) {
      out.resize(n);
      return out;
    }
  }
  return fallback;
}

}  // namespace

// Folds the map's name into one of 255 steps from 1/255 to 1. An empty name leaves the start
// value, whose remainder by 255 is 1, so it gives 2/255. Different names can land on the same
// step, so this is a marker for the outline pass and not a unique key.
double Map::outlineIdFor(const std::string& map_id) {
  // FNV-1a: stable across runs, unlike std::hash; never 0, so an outlined
  // prop always differs from the cleared outline buffer.
  uint32_t h = 2166136261u;
  // Reading the bytes as unsigned keeps those above 127 from being sign-extended, so names with
  // non-ASCII letters hash alike on each platform.
  for (unsigned char c : map_id) h = (h ^ c) * 16777619u;
  return double(h % 255u + 1u) / 255.0;
}

bool Map::chunk_culled(uint32_t chunk) const {
  // Asks for the main view, not a mirror's. It reads the coarser hidden list, so a chunk that only
  // the hull test rejected is not reported as culled. Without culls for the frame, or with a chunk
  // number out of range, the answer is false, so callers treat the chunk as visible.
  const ChunkCulls* c = cullsFor(std::nullopt);
  if (!c || chunk >= c->hidden.size()) return false;
  return c->hidden[chunk] != 0;
}

const Map::ChunkCulls* Map::cullsFor(std::optional<double> plane) const {
  auto it = chunk_culls.find(plane);
  // An entry counts only if it was computed for the frame last seen by draw(), which sets
  // last_ow_frame. Older entries stay in the map but are treated as absent until updateChunkCulls
  // renews them.
  if (it == chunk_culls.end() || it->second.frame != last_ow_frame) return nullptr;
  return &it->second;
}

// ---- building ---------------------------------------------------------------------

void Map::buildShaders() {
  const auto started = std::chrono::steady_clock::now();
  // Set ahead of the check for a window, so a map built without GL has its id as well.
  outline_id = outlineIdFor(id);
  if (!haveGL(overworld)) {
    // Tools and tests without a window: the map is ready, with nothing to
    // draw, and its planes still count.
    if (overworld) overworld->addMapReflectionPlanes(*this);
    terrain_shader_is_ready = true;
    return;
  }
  // The cast is unchecked: with an engine present, the overworld has to be an
  // OverworldEnvironment. It is needed for the current range of reflection plane ids.
  auto& env = static_cast<OverworldEnvironment&>(*overworld);
  const auto [ww, wh] = overworld->window_size;

  terrain_shader = AShader::create("Map " + id + " terrain");
  terrain_shader->makeShader(kTerrainVert, terrainFrag());
  // The sizes add up to 3 + 2 + 3 + 1 + 2 + 1 = 12 floats, the vertex length indexTerrainList cuts
  // its lists by. Adding or resizing an attribute means changing both, along with whatever fills
  // the chunk lists.
  terrain_shader->createAttribs({{"vertex_coords", {3, GL_FLOAT}},
                                 {"uv_coords", {2, GL_FLOAT}},
                                 {"normal", {3, GL_FLOAT}},
                                 {"first_stack_id", {1, GL_FLOAT}},
                                 {"rect_size", {2, GL_FLOAT}},
                                 {"rect_animation_frame_count", {1, GL_FLOAT}}},
                                {"vertex_coords", "uv_coords", "normal", "first_stack_id", "rect_size",
                                 "rect_animation_frame_count"});
  UniformTable tu = {{"map_transform", {1, UNIFORM_MAT4}},
                     {"light_angle", {3, GL_FLOAT}},
                     {"shadow_colour", {4, GL_FLOAT}},
                     {"tile_texture", {1, GL_INT}},
                     {"fx_texture", {1, GL_INT}},
                     {"reflected_image", {1, GL_INT}},
                     {"window_size", {2, GL_FLOAT}},
                     {"texture_size_in_tiles", {1, GL_FLOAT}},
                     {"normalised_tile_width", {1, GL_FLOAT}},
                     {"animation_frame", {1, GL_INT}},
                     {"draw_mode", {1, GL_INT}},
                     {"drawing_reflection", {1, GL_BOOL}},
                     {"reflection_cutoff_plane", {1, GL_FLOAT}},
                     {"reflections_range_increment", {1, GL_FLOAT}},
                     {"reflections_range_zero", {1, GL_FLOAT}}};
  // The spliced-in lighting source declares uniforms of its own. They have to join the table
  // before createUniforms, or setLighting could not reach them later.
  OverworldEnvironment::shaderCreateLightingUniforms(tu);
  terrain_shader->createUniforms(tu);
  terrain_shader->setUniform("map_transform", UniformValue(transform_matrix_cache));
  // Stands until setLighting sends real values. With full shadow alpha, a tile facing up has dot
  // -0.5 and so a shadow share of -0.5 / 2 + 0.25 = 0, while a side facing negative z has dot 0.5
  // and gets 0.5.
  terrain_shader->setUniform("light_angle", {0.0, -0.5, -0.5});
  terrain_shader->setUniform("shadow_colour", {0.0, 0.0, 0.0, 1.0});
  terrain_shader->setUniform("window_size", {double(ww), double(wh)});
  terrain_shader->setUniform("texture_size_in_tiles", double(texture_width_in_tiles));
  // The share of the texture's width that one 16-pixel tile takes: a width of 512 gives 0.03125. A
  // map without a static texture has width 0, and the fallback of 1 avoids dividing by it.
  terrain_shader->setUniform("normalised_tile_width",
                             static_texture_width ? 16.0 / double(static_texture_width) : 1.0);
  terrain_shader->setUniform("animation_frame", 0);
  terrain_shader->setUniform("draw_mode", DRAW_COLOUR);
  terrain_shader->setUniform("drawing_reflection", false);
  terrain_shader->setUniform("reflection_cutoff_plane", 0.0);
  terrain_shader->setUniform("reflections_range_increment", env.reflection_plane_range_increment);
  terrain_shader->setUniform("reflections_range_zero", env.reflection_plane_range_zero);
  // Units: the variation's two textures, then the compositor's reflection image.
  const int W = int(static_texture_width);
  // Four zero bytes per pixel. The textures are created at their full size here so that
  // applyVariationTextures can later replace their contents under the same names.
  auto blank = [&] { return std::make_shared<std::vector<uint8_t>>(size_t(W) * size_t(W) * 4, 0); };
  terrain_shader->makeTexture(blank(), W, W, "tileset");
  terrain_shader->makeTexture(blank(), W, W, "fx");
  terrain_shader->setTexture("tile_texture", "tileset");
  terrain_shader->setTexture("fx_texture", "fx");
  useReflectedImage();

  // Without props the shader pointer stays null, and the later code tests that pointer before it
  // touches anything of the props.
  if (has_props) {
    props_shader = AShader::create("Map " + id + " props");
    props_shader->makeShader(kPropsVert, propsFrag());
    // Adds up to 14 floats with is_outlined at offset 12, the layout anyOutlined steps through.
    props_shader->createAttribs({{"vertex_coords", {3, GL_FLOAT}},
                                 {"uv_coords", {2, GL_FLOAT}},
                                 {"normal", {3, GL_FLOAT}},
                                 {"outline_id", {2, GL_FLOAT}},
                                 {"is_lit", {1, GL_FLOAT}},
                                 {"is_shaded", {1, GL_FLOAT}},
                                 {"is_outlined", {1, GL_FLOAT}},
                                 {"is_tinted", {1, GL_FLOAT}}},
                                {"vertex_coords", "uv_coords", "normal", "outline_id", "is_lit", "is_shaded",
                                 "is_outlined", "is_tinted"});
    UniformTable pu = {{"diffuse_texture", {1, GL_INT}},
                       {"light_texture", {1, GL_INT}},
                       {"light_angle", {3, GL_FLOAT}},
                       {"shadow_colour", {4, GL_FLOAT}},
                       {"skybox_colour", {3, GL_FLOAT}},
                       {"drawing_reflection", {1, GL_BOOL}},
                       {"reflection_cutoff_plane", {1, GL_FLOAT}},
                       {"map_transform", {1, UNIFORM_MAT4}},
                       {"draw_mode", {1, GL_INT}},
                       {"map_id", {1, GL_FLOAT}},
                       {"window_size", {2, GL_FLOAT}}};
    OverworldEnvironment::shaderCreateLightingUniforms(pu);
    props_shader->createUniforms(pu);
    props_shader->setUniform("light_angle", {0.0, -0.5, -0.5});
    props_shader->setUniform("shadow_colour", {0.0, 0.0, 0.0, 1.0});
    props_shader->setUniform("skybox_colour", {0.0, 1.0, 0.0});
    props_shader->setUniform("drawing_reflection", false);
    props_shader->setUniform("reflection_cutoff_plane", 0.0);
    props_shader->setUniform("map_transform", UniformValue(transform_matrix_cache));
    props_shader->setUniform("draw_mode", DRAW_COLOUR);
    props_shader->setUniform("map_id", outline_id);
    props_shader->setUniform("window_size", {double(ww), double(wh)});
    const int S = int(prop_texture_side);
    props_shader->makeTexture(texBytes(prop_texture_diffuse_str), S, S, "diffuse");
    props_shader->makeTexture(texBytes(prop_texture_light_str), S, S, "light");
    props_shader->setTexture("diffuse_texture", "diffuse");
    props_shader->setTexture("light_texture", "light");
  }

  // The loop below appends to these lists, so a second build would otherwise draw each prop list
  // twice and keep names of chunks that are gone.
  for (auto& l : prop_lists_) l.clear();
  for (auto& l : prop_lists_outlined_) l.clear();
  // Each chunk starts with two unset names, opaque first and translucent second. A chunk lacking
  // one of them leaves it unset, and draw() skips it.
  terrain_lists_.assign(terrain_chunks.size(), {});
  for (size_t i = 0; i < terrain_chunks.size(); ++i) {
    const MapTerrainChunk& c = terrain_chunks[i];
    const std::string n = std::to_string(i);
    if (!c.opaque_vbo.empty()) {
      terrain_lists_[i][0] = "opaque_" + n;
      IndexedList l = indexTerrainList(c.opaque_vbo);
      terrain_shader->setVBO(VertexList(std::move(l.vertices)), terrain_lists_[i][0], true);
      terrain_shader->setVBOIndices(terrain_lists_[i][0], std::move(l.indices));
    }
    if (!c.transp_vbo.empty()) {
      terrain_lists_[i][1] = "transp_" + n;
      IndexedList l = indexTerrainList(c.transp_vbo);
      terrain_shader->setVBO(VertexList(std::move(l.vertices)), terrain_lists_[i][1], true);
      terrain_shader->setVBOIndices(terrain_lists_[i][1], std::move(l.indices));
    }
    if (!props_shader) continue;
    const std::vector<float>* lists[4] = {&c.props.single_opaque, &c.props.double_opaque, &c.props.single_transl,
                                          &c.props.double_transl};
    for (int k = 0; k < 4; ++k) {
      // An empty list gets neither a buffer nor an entry in prop_lists_, so the prop passes have
      // nothing to show or hide for it.
      if (lists[k]->empty()) continue;
      props_shader->setVBO(VertexList(*lists[k]), kPropKinds[k] + n, true);
      prop_lists_[size_t(k)].emplace_back(RName(kPropKinds[k] + n), i);
      // Pushed in step with the name above: entry j of both lists is the same prop list, and
      // drawProps and uploadChangedPropLists count on that.
      prop_lists_outlined_[size_t(k)].push_back(anyOutlined(*lists[k]));
    }
  }
  if (sprite_batcher_static) {
    // Without an app, or when the lookup finds no path, the shadow image is taken from a path
    // relative to the working directory.
    const auto shadow = overworld->app ? overworld->app->plugin_folder_path({"overworld25", "assets", "images", "shadow.png"})
                                       : std::optional<std::string>();
    sprite_drawing = std::make_unique<SpriteBatcherStaticDrawing>(
        *sprite_batcher_static, shadow ? *shadow : std::string("plugins/overworld25/assets/images/shadow.png"));
  }
  terrain_shader->sortVBOs();
  if (props_shader) props_shader->sortVBOs();
  // The loop above has just uploaded the present contents of the lists, so changes noted before
  // this point are already in the buffers.
  changed_prop_lists.clear();
  setVariation("default");
  overworld->addMapReflectionPlanes(*this);
  // Raised last, because draw, drawProps and setLighting take it as the sign that shaders,
  // textures and lists are all in place.
  terrain_shader_is_ready = true;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  G().log("load time [shaders]:", loadDurationText(secs));
}

void Map::useReflectedImage() {
  // Does nothing while the compositor has no shader yet. If that shader comes later, this has to
  // run again, or the terrain's reflected_image sampler stays unconnected.
  if (!terrain_shader || !overworld || !overworld->composite_shader) return;
  terrain_shader->useTextureFromAnotherShader("reflected_image", *overworld->composite_shader, "reflected_img_buffer");
  terrain_shader->setTexture("reflected_image", "reflected_image");
}

void Map::applyVariationTextures() {
  if (!terrain_shader) return;
  auto it = textures_by_variation.find(current_variation);
  // A variation without textures of its own leaves the previous ones showing. The stored bytes
  // have to fit the side W the textures were created with.
  if (it == textures_by_variation.end()) return;
  const int W = int(static_texture_width);
  terrain_shader->updateTexture(texBytes(it->second.tileset), W, W, "tileset");
  terrain_shader->updateTexture(texBytes(it->second.fx), W, W, "fx");
}

void Map::uploadChangedPropLists() {
  if (!props_shader) return;
  for (const auto& name : changed_prop_lists) {
    // Names without a buffer are passed over, such as those of lists that were empty at the build.
    if (!props_shader->vbos.count(name)) continue;
    // The list name carries its chunk and kind.
    const size_t cut = name.rfind('_');
    // For "tr_single_12" the cut is at 9, so the chunk is 12 and the kind "tr_single_". A name
    // that does not end in a number makes std::stoul throw.
    const size_t chunk = size_t(std::stoul(name.substr(cut + 1)));
    if (chunk >= terrain_chunks.size()) continue;
    const auto& p = terrain_chunks[chunk].props;
    const std::string kind = name.substr(0, cut + 1);
    const std::vector<float>& list = kind == "op_single_"   ? p.single_opaque
                                     : kind == "op_double_" ? p.double_opaque
                                     : kind == "tr_single_" ? p.single_transl
                                                            : p.double_transl;
    props_shader->resetVBO(VertexList(list), name);
    const int k = kind == "op_single_" ? 0 : kind == "op_double_" ? 1 : kind == "tr_single_" ? 2 : 3;
    const auto& names = prop_lists_[size_t(k)];
    // The edit may have added or removed the last outlined prop. With the old flag, the outline
    // pass would skip a list it needs or draw one for nothing.
    for (size_t j = 0; j < names.size(); ++j)
      if (names[j].first == name) prop_lists_outlined_[size_t(k)][j] = anyOutlined(list);
  }
  changed_prop_lists.clear();
}

void Map::releaseShaders() {
  // Lowered before anything is freed, so the drawing methods turn back at their first check until
  // buildShaders has run again.
  terrain_shader_is_ready = false;
  // Without a current context (the window already gone) there is nothing to release.
  if (SDL_GL_GetCurrentContext()) {
    if (terrain_shader) terrain_shader->deleteShader();
    if (props_shader) props_shader->deleteShader();
  }
  // The objects go even when no context is current; only the GL calls above depend on one.
  terrain_shader.reset();
  props_shader.reset();
  sprite_drawing.reset();
  // Culls kept past this point could match the frame number after a quick rebuild and be applied
  // to a different set of chunks.
  chunk_culls.clear();
}

// ---- lighting and reflections ---------------------------------------------------

void Map::setLighting(const vantle::Map& l) {
  // An early call still lights the sprites, but the values are not stored for the terrain and
  // props. Those keep the defaults from buildShaders until the next call.
  if (!terrain_shader_is_ready) {
    G().error("map", id, "terrain shader not ready for setLighting!");
    if (sprite_drawing) sprite_drawing->updateLighting(LightingUniforms::from(l));
    return;
  }
  const LightingUniforms u = LightingUniforms::from(l);
  // Either pointer can be null here: a map without props has no props shader, and one built
  // without a window has neither yet counts as ready.
  for (AShader* s : {terrain_shader.get(), props_shader.get()}) {
    if (!s) continue;
    u.applyTo(*s);
    s->setUniform("light_angle", {u.light_angle[0], u.light_angle[1], u.light_angle[2]});
    s->setUniform("shadow_colour", {u.shadow_colour[0], u.shadow_colour[1], u.shadow_colour[2], u.shadow_colour[3]});
  }
  // Goes to the props alone, as their tinting is what uses the sky colour.
  if (props_shader) props_shader->setUniform("skybox_colour", {u.sky[0], u.sky[1], u.sky[2]});
  if (sprite_drawing) sprite_drawing->updateLighting(u);
}

// The terrain shader turns a height into a plane id as increment * height + zero, rounded down to
// 1/256. With 0.01 and 0.2, height 16 gives 0.36, stored as 92 / 256 = 0.359375. Increment and
// zero belong together, so they are set as a pair.
void Map::updateReflectionPlaneData(double increment, double zero) {
  if (!terrain_shader) return;
  terrain_shader->setUniform("reflections_range_increment", increment);
  terrain_shader->setUniform("reflections_range_zero", zero);
}

// ---- per frame ----------------------------------------------------------------------

namespace {

// The camera's projection times its view, as the GL has them (column major).
std::array<double, 16> viewProjection(const Camera& cam, std::pair<int, int> window) {
  // The caller must make sure that the window's height is not zero; computeCulls does so through
  // have_view.
  const double aspect = double(window.first) / double(window.second);
  // The field of view is the full vertical angle in degrees, so dividing by 360 gives half of it
  // in radians. At 90 degrees the tangent is 1 and f is 1.
  const double f = 1.0 / std::tan(cam.fov * M_PI / 360.0);
  const double n = Overworld::near_plane, fa = Overworld::far_plane;
  std::array<double, 16> p{};
  p[0] = f / aspect;
  p[5] = f;
  p[10] = (fa + n) / (n - fa);
  p[11] = -1.0;
  p[14] = 2.0 * fa * n / (n - fa);
  std::array<double, 16> out{};
  const std::vector<double>& v = cam.matrix_cache;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      // Entry [column * 4 + row] in both matrices. The projection stands on the left, so a point
      // goes through the view first. Swapping the factors would make the hull test reject the
      // wrong chunks.
      for (int k = 0; k < 4; ++k) sum += p[size_t(k * 4 + r)] * v[size_t(c * 4 + k)];
      out[size_t(c * 4 + r)] = sum;
    }
  return out;
}

// True when all the points lie beyond one of the six sides of the view (in
// clip space, so the chunk's hull is wholly out, behind the camera too).
bool allOutside(const std::array<double, 16>& m, const std::vector<Vec3d>& pts,
                const std::array<double, 4>& window = {-1.0, -1.0, 1.0, 1.0}) {
  // With no points there is no proof that the chunk is out, so it stays drawn.
  if (pts.empty()) return false;
  std::array<bool, 6> out;
  // Each side is presumed to have all points beyond it until one point proves otherwise. A hull
  // that passes a corner of the view, with points beyond different sides, is kept although nothing
  // of it shows: the test may draw too much but does not drop a visible chunk.
  out.fill(true);
  for (const Vec3d& q : pts) {
    double c[4];
    for (int r = 0; r < 4; ++r)
      c[r] = m[size_t(r)] * q[0] + m[size_t(4 + r)] * q[1] + m[size_t(8 + r)] * q[2] + m[size_t(12 + r)];
    // A little inside counts as inside: the GL works in floats.
    const double margin = 1e-4 * (std::abs(c[3]) + 1.0);
    // x and y against the window (the whole view, or a mirror's part of it), z against near and far.
    const double lo[3] = {window[0], window[1], -1.0}, hi[3] = {window[2], window[3], 1.0};
    // Compares against multiples of w instead of dividing by it, which would flip the result for
    // points behind the camera. With w = 10 and x = -10.5, the left side gives -0.5, well under
    // the margin of -0.0011, so the point is beyond it.
    for (int a = 0; a < 3; ++a) {
      if (c[a] - lo[a] * c[3] >= -margin) out[size_t(2 * a)] = false;
      if (hi[a] * c[3] - c[a] >= -margin) out[size_t(2 * a + 1)] = false;
    }
  }
  for (bool o : out)
    if (o) return true;
  return false;
}

}  // namespace

// Fills two lists. hidden comes from the angle between the look direction and a few points of the
// chunk; out_of_view is hidden plus the chunks whose whole hull misses the view. draw and
// drawProps use the second, chunk_culled the first.
void Map::computeCulls(std::optional<double> plane, ChunkCulls& culls) {
  culls.frame = last_ow_frame;
  // Chunks start hidden and are cleared once a point qualifies, so each break below that clears
  // nothing means hidden.
  culls.hidden.assign(terrain_chunks.size(), 1);
  // Without a camera nothing can be judged, so each chunk is shown.
  if (!overworld || !overworld->camera) {
    std::fill(culls.hidden.begin(), culls.hidden.end(), 0);
    culls.out_of_view = culls.hidden;
    return;
  }
  const Camera& cam = *overworld->camera;
  const Vector3 look = cam.look_vector;
  culls.out_of_view.assign(terrain_chunks.size(), 1);
  // viewProjection reads 16 matrix entries and divides by the window's height. If either is
  // missing, the hull test is skipped and the direction test decides alone.
  const bool have_view = cam.matrix_cache.size() == 16 && overworld->window_size.second > 0;
  const std::array<double, 16> view = have_view ? viewProjection(cam, overworld->window_size)
                                                : std::array<double, 16>{};
  // A mirror may fill just a part of the screen. When that part is known, as left, bottom, right
  // and top between -1 and 1, chunks outside it are dropped from the mirror's pass as well.
  const std::array<double, 4> window =
      plane && overworld->mirror_view_ndc ? *overworld->mirror_view_ndc : std::array<double, 4>{-1.0, -1.0, 1.0, 1.0};
  for (size_t i = 0; i < terrain_chunks.size(); ++i) {
    const MapTerrainChunk& c = terrain_chunks[i];
    // Point 0 is the centre and point k is bounds[k - 1]. The centre comes first because it can
    // settle the chunk without the rest.
    const size_t points = 1 + c.bounds.size();
    for (size_t k = 0; k < points; ++k) {
      const Vec3d& p = k == 0 ? c.centre : c.bounds[k - 1];
      // Drawing for a plane: a chunk reaching below it is left out.
      if (plane && k >= 1 && k <= 4 && p[1] < *plane) break;
      // From the camera to the point: in view when that runs along the look direction.
      const double dx = p[0] - cam.pos[0], dy = p[1] - cam.pos[1], dz = p[2] - cam.pos[2];
      const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
      // A point exactly at the camera has no direction, and dividing by its distance would give
      // NaN. The next point decides instead.
      if (dist == 0.0) continue;
      const double dot = (dx * look.x + dy * look.y + dz * look.z) / dist;
      if (k == 0) {
        // A near chunk is settled before its bounds are compared with the plane. In a mirror pass
        // the fragment shaders still discard what lies below the plane.
        if (dist < kNearChunkDistance) {
          culls.hidden[i] = 0;
          break;
        }
        // A far centre behind the camera ends the search without looking at the bounds, and the
        // chunk stays hidden.
        if (dist > kNearChunkDistance && dot < 0) break;
      }
      // One point close enough to the look direction is enough. For a look vector of length 1, the
      // value is the cosine of the angle between the two.
      if (dot > CAMERA_DOT_THRESHOLD) {
        culls.hidden[i] = 0;
        break;
      }
    }
    culls.out_of_view[i] = culls.hidden[i] || (have_view && allOutside(view, c.bounds, window));
  }
}

const std::vector<char>& Map::updateChunkCulls(std::optional<double> plane) {
  // The key is the mirror's plane, or none for the main view, so each view has its own entry.
  // Passes of one frame share the result; a new frame or a changed number of chunks makes it
  // stale.
  ChunkCulls& culls = chunk_culls[plane];
  if (culls.frame != last_ow_frame || culls.hidden.size() != terrain_chunks.size()) computeCulls(plane, culls);
  return culls.hidden;
}

void Map::draw(bool reflection_map, std::optional<double> plane, bool cheap_reflections) {
  glEnable(GL_CULL_FACE);
  // These passes draw no terrain for a mirror. Leaving here also means that no culls are computed
  // for that plane, which drawProps takes as its sign to draw nothing.
  if (plane && (reflection_map || cheap_reflections)) return;
  if (!terrain_shader_is_ready || !terrain_shader || !overworld) return;
  // A frame may draw the map several times, for the view, the mirrors and the reflection map. Just
  // the first call counts towards the animation, so its speed does not depend on the number of
  // passes. The new number also makes last frame's culls stale.
  if (last_ow_frame != overworld->frame_id) {
    last_ow_frame = overworld->frame_id;
    if (++tile_animations_increment >= tile_animation_speed) {
      tile_animations_increment = 0;
      // The counter is shared by all tiles; the vertex shader takes it modulo each tile's frame
      // count, so at 11 a four-frame tile shows frame 3. Its wrap goes unnoticed on tiles whose
      // frame count divides tile_animation_max. A maximum of 0 holds it at 0.
      tile_animation_frame = tile_animation_max > 0 ? int((tile_animation_frame + 1) % int64_t(tile_animation_max)) : 0;
      terrain_shader->setUniform("animation_frame", tile_animation_frame);
    }
  }
  // Called for its effect: it refreshes the entry whose out_of_view list is read next.
  updateChunkCulls(plane);
  const std::vector<char>& hidden = chunk_culls[plane].out_of_view;
  for (size_t i = 0; i < terrain_lists_.size() && i < hidden.size(); ++i)
    for (const RName& n : terrain_lists_[i])
      if (n) terrain_shader->hideVBO(n, hidden[i] != 0);
  // Uniforms keep their values between draws, so all three are sent each time. Otherwise a
  // mirror's plane would still cut the terrain in the main view.
  terrain_shader->setUniform("drawing_reflection", plane.has_value());
  terrain_shader->setUniform("reflection_cutoff_plane", plane.value_or(0.0));
  terrain_shader->setUniform("draw_mode", reflection_map ? DRAW_REFLECTION_MAP : DRAW_COLOUR);
  const bool lines = overworld->draw_maps_wireframe;
  if (lines) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  terrain_shader->draw();
  // Polygon mode is global GL state; left on lines, it would turn whatever is drawn next into
  // wireframe.
  if (lines) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void Map::drawProps(std::optional<double> plane, bool draw_outlines, bool transl) {
  if (!has_props || !props_shader || !terrain_shader_is_ready) return;
  // A cheap reflection drew no terrain, so it has no culls: its props are left out too.
  const ChunkCulls* culls = cullsFor(plane);
  // draw() must have run for the same plane in this frame. It is what computes the culls used
  // here.
  if (!culls) return;
  props_shader->setUniform("draw_mode", draw_outlines ? DRAW_OUTLINE : DRAW_COLOUR);
  props_shader->setUniform("drawing_reflection", plane.has_value());
  props_shader->setUniform("reflection_cutoff_plane", plane.value_or(0.0));
  // A buffer's hidden flag outlasts the pass that set it, so each pass has to set it for all four
  // kinds. Otherwise lists from the pass before would be drawn again.
  auto setAll = [&](int kind, bool hide) {
    for (const auto& [name, chunk] : prop_lists_[size_t(kind)]) props_shader->hideVBO(name, hide);
  };
  auto byCulls = [&](int kind) {
    const auto& lists = prop_lists_[size_t(kind)];
    const auto& outlined = prop_lists_outlined_[size_t(kind)];
    for (size_t j = 0; j < lists.size(); ++j) {
      const auto& [name, chunk] = lists[j];
      // Lists without an outlined vertex are left out of the outline pass, where the shader would
      // discard each of their fragments anyway.
      props_shader->hideVBO(name, (chunk < culls->out_of_view.size() && culls->out_of_view[chunk] != 0) ||
                                      (draw_outlines && j < outlined.size() && !outlined[j]));
    }
  };
  // kinds: 0 op_single, 1 op_double, 2 tr_single, 3 tr_double
  const int single = transl ? 2 : 0, dbl = transl ? 3 : 1;
  const bool any = transl ? (prop_types.single_transl || prop_types.double_transl)
                          : (prop_types.single_opaque || prop_types.double_opaque);
  if (!any) return;
  // Hides the two kinds of the other pass: 2 and 3 when drawing opaque props, 0 and 1 when drawing
  // translucent ones.
  setAll(transl ? 0 : 2, true);
  setAll(transl ? 1 : 3, true);
  // Double-sided props need their back faces, so face culling is off for this one draw. It goes
  // back on before the single-sided props, which rely on it.
  if (transl ? prop_types.double_transl : prop_types.double_opaque) {
    glDisable(GL_CULL_FACE);
    setAll(single, true);
    byCulls(dbl);
    props_shader->draw();
    glEnable(GL_CULL_FACE);
  }
  if (transl ? prop_types.single_transl : prop_types.single_opaque) {
    // Hides the double-sided lists just drawn, which would otherwise be drawn a second time with
    // their back faces missing.
    setAll(dbl, true);
    byCulls(single);
    props_shader->draw();
  }
}

void Map::drawSprites(std::optional<double>, bool draw_outlines, bool transl) {
  // Static sprites are drawn whole in reflections; they have no outlines.
  if (draw_outlines || !sprite_drawing || !terrain_shader_is_ready) return;
  sprite_drawing->draw(transl ? TRANSL : OPAQUE);
}

void Map::drawItems(std::optional<double> plane, bool draw_outlines, bool transl) {
  // Props depend on the culls draw() left for this plane, while sprites do not, so in a cheap
  // reflection the sprites can still appear without the props.
  drawProps(plane, draw_outlines, transl);
  drawSprites(plane, draw_outlines, transl);
}

void Map::drawShadows() {
  if (sprite_drawing && terrain_shader_is_ready) sprite_drawing->draw(SHADOW);
}

void Map::uploadCameraToSprites() {
  // Hands over the camera's rotation only, and does nothing before the sprite drawing and the
  // camera exist.
  if (sprite_drawing && overworld && overworld->camera)
    sprite_drawing->uploadCameraMatrix(overworld->camera->rotation_matrix_cache);
}

void Map::hidePropVBOsRegex(const std::string& pattern) {
  if (!props_shader) return;
  // Matches anywhere in the name unless anchored: "_1$" hides "op_single_1" but not
  // "op_single_11", while "_1" hides both. A malformed pattern throws std::regex_error. drawProps
  // sets the same flags afresh for the lists of its passes.
  const std::regex re(pattern);
  for (auto& [name, buffer] : props_shader->vbos)
    if (name && std::regex_search(*name, re)) props_shader->hideVBO(name, true);
}

}  // namespace vantle::overworld25
