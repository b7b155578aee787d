/*
 * Holds the overworld's lighting, skybox and reflection plane state and passes it on to the
 * shaders and maps that draw with it. The lighting in use is either a preset or the custom
 * lighting, and readers reach it through currentLighting(). changeLightTo applies a change at once
 * or splits it into per-frame values, which checkLightingTween then writes into the custom
 * lighting one call at a time. setupEnvironment has to run before setupSkyboxShader, which reads
 * the presets and skyboxes it loaded. Reflection planes are gathered from the maps by world height
 * and ranked by distance from a point below the camera, to tell full reflections from cheap ones.
 */
#include "plugins/overworld25/game/overworld_class_components/overworld_environment.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engineassets/data/helper.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/debug_client.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"

namespace fs = std::filesystem;

namespace vantle::overworld25 {

namespace {

// Null gives an empty list and a lone number a list of one. Entries that are not numbers are
// dropped and later ones move up: [1, "x", 3] becomes {1, 3}.
std::vector<double> numbers(const Value* v) {
  std::vector<double> out;
  if (!v) return out;
  if (v->isList())
    for (const auto& x : v->asList())
      if (x.isNumber()) out.push_back(x.asNumber());
  if (v->isNumber()) out.push_back(v->asNumber());
  return out;
}

// A value of the wrong type counts as missing, so text under a numeric key yields the fallback
// instead of failing.
double number(const vantle::Map& m, const char* key, double fallback) {
  const Value* v = m.find(key);
  return v && v->isNumber() ? v->asNumber() : fallback;
}

// Overwrites only the components the value has: a two-number list for a four-number colour leaves
// out[2] and out[3] as the caller set them. Numbers past N are ignored.
template <size_t N>
void fill(std::array<double, N>& out, const vantle::Map& m, const char* key) {
  auto n = numbers(m.find(key));
  for (size_t i = 0; i < N && i < n.size(); ++i) out[i] = n[i];
}

Value numList(const std::vector<double>& v) {
  List l;
  for (double d : v) l.push_back(Value(d));
  return Value(l);
}

// Lightings come from files and scripts: 1 and 1.0 are the same value.
bool sameValue(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) return a.asNumber() == b.asNumber();
  // Lists are compared element by element through this same function, so [1, 0] equals [1.0, 0.0],
  // also when nested.
  if (a.isList() && b.isList()) {
    const auto &x = a.asList(), &y = b.asList();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!sameValue(x[i], y[i])) return false;
    return true;
  }
  return a == b;
}

// A missing key counts as false.
bool truthyKey(const vantle::Map& m, const char* key) {
  const Value* v = m.find(key);
  return v && v->truthy();
}

// Sets the alpha (index 3) of a colour value.
void setAlpha(vantle::Map& m, const char* key, double alpha) {
  // The resize makes index 3 exist whatever the value held: [1, 0.5] with alpha 0 becomes [1, 0.5,
  // 0, 0], and a missing key becomes a black with that alpha.
  auto c = numbers(m.find(key));
  c.resize(4, 0.0);
  c[3] = alpha;
  m.set(key, numList(c));
}

// The skybox cube: two triangles per face, each vertex carrying its face.
const float kSkyboxFaces[6][6][3] = {
    {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}},
    {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}},
    {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {1, -1, -1}},
    {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
    {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}},
    {{-1, -1, -1}, {-1, -1, 1}, {1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}},
};

}  // namespace

// ---- lighting values ------------------------------------------------------------

LightingUniforms LightingUniforms::from(const vantle::Map& l) {
  LightingUniforms u;
  fill(u.overlay, l, "light_overlay_colour");
  u.blend = int(number(l, "light_overlay_blend", 0));
  fill(u.fog_colour, l, "fog_colour");
  // The order is threshold, start, stop, which the shader reads as x, y and z. Without values the
  // threshold of 0 makes setLighting skip the fog.
  u.fog_thresholds = {number(l, "fog_threshold", 0), number(l, "fog_start", 0), number(l, "fog_stop", 1)};
  fill(u.light_angle, l, "terrain_light_angle");
  fill(u.shadow_colour, l, "terrain_shadow_colour");
  fill(u.sky, l, "sky_clear_colour");
  return u;
}

// Sends just the values that shaderLightingFunctionAndUniforms declares. The shadow colour, light
// angle and sky colour stay in the struct for other users.
void LightingUniforms::applyTo(AShader& s) const {
  s.setUniform("light_overlay_colour", {overlay[0], overlay[1], overlay[2], overlay[3]});
  s.setUniform("light_overlay_blend", blend);
  s.setUniform("fog_colour", {fog_colour[0], fog_colour[1], fog_colour[2]});
  s.setUniform("fog_thresholds", {fog_thresholds[0], fog_thresholds[1], fog_thresholds[2]});
}

// The base that presets are laid over and the start of the custom lighting. changeLightTo drops
// keys the current lighting lacks, so a new lighting key has to be added here before the custom
// lighting can be changed by it.
vantle::Map OverworldEnvironment::defaultLighting() {
  auto list = [](std::initializer_list<double> l) { return numList(std::vector<double>(l)); };
  return vantle::Map{{"light_enabled", Value(true)},
                     {"light_overlay_colour", list({0.0, 0.0, 0.0, 0.0})},
                     {"light_overlay_blend", Value(LIGHT_BLEND_NONE)},
                     {"sky_clear_colour", list({0.0, 1.0, 0.0})},
                     {"has_skybox", Value(false)},
                     {"skybox_img", Value()},
                     {"fog_enabled", Value(true)},
                     {"fog_colour", list({0.0, 0.0, 0.0})},
                     {"fog_threshold", Value(0.0)},
                     {"fog_start", Value(0.0)},
                     {"fog_stop", Value(1.0)},
                     {"terrain_light_angle", list({0.0, -0.5, -0.5})},
                     {"terrain_shadow_colour", list({0.0, 0.0, 0.0, 0.5})}};
}

// The downcast holds only because this object is the base part of an Overworld. It must not be
// used from this class's constructor, where the Overworld's own members do not exist yet.
Overworld& OverworldEnvironment::ow() { return static_cast<Overworld&>(*this); }
const Overworld& OverworldEnvironment::ow() const { return static_cast<const Overworld&>(*this); }

// Without an app there is no project folder, so the path is relative to the working directory.
std::string OverworldEnvironment::skyboxFolder() const {
  return ow().app ? ow().app->project_folder_path({"overworld25", "skyboxes"}) : std::string("skyboxes");
}

// ---- set-up -------------------------------------------------------------------

void OverworldEnvironment::setupEnvironment() {
  // Everything is reset first, so a second call starts from the same state as the first and keeps
  // no planes, skyboxes or half-done transition.
  lighting_presets.clear();
  current_lighting_preset = 0;
  custom_lighting = defaultLighting();
  lighting_transition_step.reset();
  lighting_transition_step_total = 0;
  lighting_transition_vals.clear();
  skyboxes.clear();
  current_skybox.reset();
  reflection_planes.clear();
  reflection_planes_set.clear();
  reflection_plane_range_increment = reflection_plane_range_zero = 0;
  reflection_planes_drawn_cheap.clear();
  const std::string settings = ow().app ? ow().app->project_folder_path({"overworld25", "settings.velson"}) : "";
  if (const Value* presets = ow().PROJECT_SETTINGS.find("lighting_presets"); presets && presets->isList()) {
    size_t i = 0;
    for (const auto& p : presets->asList()) {
      if (!p.isMap())
        throw std::runtime_error(settings + ": lighting preset " + std::to_string(i) + " must be a dictionary");
      // A preset that leaves a key out has the custom lighting's starting value for it.
      vantle::Map full = defaultLighting();
      // The preset's own keys win over the defaults, and keys the defaults lack are kept too, such
      // as the "name" that setLightingPreset searches for.
      for (const auto& [k, v] : p.asMap()) full.set(k, v);
      lighting_presets.push_back(Value(full));
      ++i;
    }
  }
  // Without presets the custom lighting is the one in use.
  if (lighting_presets.empty()) current_lighting_preset.reset();
  const std::string folder = skyboxFolder();
  if (fs::is_directory(folder)) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string f = entry.path().filename().string();
      // The size test comes before the substr, where f.size() - 4 would wrap around for a shorter
      // name. The ending is compared exactly, so "SKY.PNG" is skipped.
      if (f.empty() || f[0] == '.' || f.size() < 4 || f.substr(f.size() - 4) != ".png") continue;
      names.push_back(f.substr(0, f.size() - 4));
    }
    // Directory iteration has no fixed order. Sorting makes the load order, and which bad picture
    // is reported first, the same on each run.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) loadSkybox(n);
  }
  // Only the cached values are set here; setupSkyboxShader sends the current lighting to its
  // shader itself when it builds it.
  current_uniforms = LightingUniforms::from(currentLighting());
  current_has_skybox = truthyKey(currentLighting(), "has_skybox");
  // Has to follow the loading above, since it looks the name up in skyboxes. Preset 0 is held to
  // this because setupSkyboxShader fills the first cube map from it.
  if (!lighting_presets.empty()) {
    const vantle::Map& first = lighting_presets[0].asMap();
    const Value* sky = first.find("skybox_img");
    const std::string name = sky && sky->isText() ? sky->asText() : std::string();
    if (!skyboxes.count(name))
      throw std::runtime_error(settings + ": lighting preset 0 must name a skybox in " + folder +
                               " (\"skybox_img\" is " + (sky ? repr(*sky) : std::string("missing")) + ")" +
                               (name.empty() ? std::string() : "; there is no picture " + (fs::path(folder) / (name + ".png")).string()));
  }
}

// Names, sizes and types have to agree with the declarations in shaderLightingFunctionAndUniforms
// and with what applyTo sets; a new lighting uniform needs a change in all three.
void OverworldEnvironment::shaderCreateLightingUniforms(UniformTable& u) {
  u.push_back({"light_overlay_colour", {4, GL_FLOAT}});
  u.push_back({"light_overlay_blend", {1, GL_INT}});
  u.push_back({"fog_colour", {3, GL_FLOAT}});
  u.push_back({"fog_thresholds", {3, GL_FLOAT}});
}

// GLSL shared by shaders that use the lighting. In setLighting a lit alpha of 1 returns the lit
// colour untouched, and a lower one weakens fog and overlay: with a fog threshold of 0.8, half-way
// between start and stop and a lit alpha of 0.1, the fog amount is 0.5 * 0.8 - 0.1 = 0.3. Fog is
// mixed in before the overlay, so the overlay tints the fog as well. When start equals stop the
// fog becomes a hard edge, which avoids a division by zero.
std::string OverworldEnvironment::shaderLightingFunctionAndUniforms() {
  return "uniform vec4 light_overlay_colour;\n"
         "uniform int light_overlay_blend;\n"
         "uniform vec3 fog_colour;\n"
         "uniform vec3 fog_thresholds;\n"
         "const float near_plane = " + floatRepr(Overworld::near_plane) + ";\n"
         "const float far_plane = " + floatRepr(Overworld::far_plane) + ";\n"
         "vec3 screenBlend(vec3 a, vec3 b) { return 1.0 - (1.0 - a) * (1.0 - b); }\n"
         "vec3 applyOverlay(vec3 c, float density) {\n"
         "    if (light_overlay_blend == 1) return mix(c, light_overlay_colour.rgb, density);\n"
         "    if (light_overlay_blend == 2) return mix(c, screenBlend(c, light_overlay_colour.rgb), density);\n"
         "    if (light_overlay_blend == 3) return mix(c, light_overlay_colour.rgb * c, density);\n"
         "    return c;\n"
         "}\n"
         // d: diffuse colour, l: lit colour, z: fragment depth (0..1).
         "vec4 setLighting(vec4 d, vec4 l, float z) {\n"
         "    if (l.a >= 1.0) return l;\n"
         "    if (d.a + l.a <= 0.0) return vec4(0.0);\n"
         "    vec4 c = d;\n"
         "    if (fog_thresholds.x != 0.0) {\n"
         "        float n = near_plane;\n"
         "        float f = far_plane;\n"
         "        float lin = (-(2.0 * n * f / (z * (f - n) - (f + n))) - n) / (f - n);\n"
         "        float span = fog_thresholds.z - fog_thresholds.y;\n"
         "        float t = span != 0.0 ? clamp((lin - fog_thresholds.y) / span, 0.0, 1.0) : (lin >= fog_thresholds.y ? 1.0 : 0.0);\n"
         "        float amount = clamp(t * fog_thresholds.x - l.a, 0.0, 1.0);\n"
         "        c = mix(c, vec4(fog_colour, 1.0), amount);\n"
         "    }\n"
         "    if (light_overlay_blend != 0) c.rgb = applyOverlay(c.rgb, light_overlay_colour.a * (1.0 - l.a));\n"
         "    if (l.a > 0.0) {\n"
         "        if (d.a > 0.0) c.rgb = mix(c.rgb, screenBlend(c.rgb, l.rgb), l.a);\n"
         "        else c += l;\n"
         "    }\n"
         "    return c;\n"
         "}\n";
}

// ---- presets and transitions ------------------------------------------------------

const vantle::Map& OverworldEnvironment::currentLighting() const {
  // An unset or out-of-range index falls back to the custom lighting. The result is a reference
  // into the stored maps, so writing to custom_lighting can change what a caller is holding.
  if (current_lighting_preset && *current_lighting_preset >= 0 &&
      size_t(*current_lighting_preset) < lighting_presets.size())
    return lighting_presets[size_t(*current_lighting_preset)].asMap();
  return custom_lighting;
}

void OverworldEnvironment::setCurrentLightingPreset(std::optional<int64_t> index) {
  // Stops a running transition, which would otherwise drop the chosen preset again on its next
  // step. This happens before the range check, so a bad index stops it too.
  lighting_transition_step.reset();
  if (index && (*index < 0 || size_t(*index) >= lighting_presets.size()))
    throw std::out_of_range("no lighting preset " + std::to_string(*index) + " (the project has " +
                            std::to_string(lighting_presets.size()) + ")");
  // Set before the calls below, because they all read currentLighting(). An unset index selects
  // the custom lighting.
  current_lighting_preset = index;
  Overworld& o = ow();
  if (o.engine_game && o.engine_game->testing && o.debug_client)
    o.debug_client->sendEnvironmentData(Value(currentLighting()),
                                        index ? std::optional<int>(int(*index)) : std::nullopt);
  updateSkybox();
  updateEnvironment();
}

// The first preset with that name wins. An unknown name falls back to preset 0, and without
// presets nothing happens.
void OverworldEnvironment::setLightingPreset(const std::string& name) {
  for (size_t i = 0; i < lighting_presets.size(); ++i) {
    const Value* n = lighting_presets[i].asMap().find("name");
    if (n && n->isText() && n->asText() == name) return setCurrentLightingPreset(int64_t(i));
  }
  if (!lighting_presets.empty()) setCurrentLightingPreset(0);
}

void OverworldEnvironment::changeLightTo(const vantle::Map& p, double time_ms) {
  const vantle::Map& now = currentLighting();
  // Counts frames at 60 a second and rounds down: 500 ms gives 30 steps, 10 ms gives 0.6 and so 0.
  const int64_t steps = int64_t(time_ms / 1000.0 * 60.0);
  // Too short for one frame counts as at once: there is nothing to step.
  if (time_ms <= 0 || steps <= 0) {
    // Built as a copy because `now` may be custom_lighting itself. Keys the current lighting does
    // not know are ignored.
    vantle::Map next = now;
    for (const auto& [k, v] : p)
      if (next.contains(k)) next.set(k, v);
    custom_lighting = next;
    setCurrentLightingPreset(std::nullopt);
    return;
  }
  // Only keys whose value really differs are stepped; lightingTransition may add partner keys to
  // them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : now) {
    const Value* want = p.find(k);
    if (want && !sameValue(*want, v)) keys.push_back(k.text());
  }
  if (keys.empty()) return;
  vantle::Map partial;
  for (const auto& [k, v] : p)
    if (now.contains(k)) partial.set(k, v);
  vantle::Map target;
  // Computed before custom_lighting is overwritten below. `target` receives the wanted values
  // after lightingTransition has brought switches and amounts into line.
  lighting_transition_vals = lightingTransition(steps, now, keys, partial, &target);
  // The keys not stepped keep the values of the lighting the change started from.
  custom_lighting = now;
  // Limited to the stepped keys, so the final frame sets nothing the transition did not touch.
  lighting_transition_target = vantle::Map();
  for (const auto& [k, vals] : lighting_transition_vals)
    if (const Value* v = target.find(k)) lighting_transition_target.set(k, *v);
  lighting_transition_step_total = steps;
  // Setting the step is what starts the transition. Until checkLightingTween runs, a preset in use
  // stays the current lighting.
  lighting_transition_step = 0;
}

// Includes a but not b: from 0 to 1 in 4 steps gives 0, 0.25, 0.5, 0.75. n of 0 or less gives an
// empty list.
std::vector<double> OverworldEnvironment::lerpRange(double a, double b, int64_t n) {
  std::vector<double> out;
  if (n <= 0) return out;
  out.reserve(size_t(n));
  for (int64_t i = 0; i < n; ++i) out.push_back(a + double(i) * (b - a) / double(n));
  return out;
}

// Returns n values for each changed key. The maps and keys are taken by value because the first
// half edits them: the light and fog switches are tied to the overlay alpha and the fog threshold,
// so that switching fades instead of jumping.
std::vector<std::pair<std::string, std::vector<Value>>> OverworldEnvironment::lightingTransition(
    int64_t n, vantle::Map e, std::vector<std::string> keys, vantle::Map p, vantle::Map* reconciled) {
  auto has = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  auto addKey = [&](const std::string& k) {
    if (!has(k)) keys.push_back(k);
  };
  if (has("light_enabled")) {
    if (!p.contains("light_overlay_colour")) p.set("light_overlay_colour", e["light_overlay_colour"]);
    // Switching off aims for alpha 0, and switching on starts from alpha 0. An overlay at 0.6 that
    // is turned off thus fades from 0.6 to 0 even if the caller gave no colour.
    if (!truthyKey(p, "light_enabled")) setAlpha(p, "light_overlay_colour", 0.0);
    else if (!truthyKey(e, "light_enabled")) setAlpha(e, "light_overlay_colour", 0.0);
    if (!sameValue(p["light_overlay_colour"], e["light_overlay_colour"])) addKey("light_overlay_colour");
  }
  // Runs after the block above, so it also sees a colour key added there. A target alpha of 0
  // means no light, so the switch is turned off with it.
  if (has("light_overlay_colour")) {
    auto c = numbers(p.find("light_overlay_colour"));
    if (c.size() >= 4 && c[3] == 0.0) {
      p.set("light_enabled", Value(false));
      if (!sameValue(p["light_enabled"], e["light_enabled"])) addKey("light_enabled");
    }
  }
  // The same pairing for fog, with the threshold as the amount that fades.
  if (has("fog_enabled")) {
    if (!p.contains("fog_threshold")) p.set("fog_threshold", e["fog_threshold"]);
    if (!truthyKey(p, "fog_enabled")) p.set("fog_threshold", Value(0.0));
    else if (!truthyKey(e, "fog_enabled")) e.set("fog_threshold", Value(0.0));
    if (!sameValue(p["fog_threshold"], e["fog_threshold"])) addKey("fog_threshold");
  }
  // The reverse direction: a target threshold of 0 also switches the fog off, including when the
  // block above has just set it.
  if (has("fog_threshold")) {
    if (!p.contains("fog_enabled")) p.set("fog_enabled", e["fog_enabled"]);
    if (number(p, "fog_threshold", 0) == 0.0) p.set("fog_enabled", Value(false));
    if (!sameValue(p["fog_enabled"], e["fog_enabled"])) addKey("fog_enabled");
  }
  // For values that cannot be blended: with n = 5 the first 2 frames keep the old value and the
  // last 3 have the new one.
  const int64_t h1 = n / 2, h2 = n - h1;
  std::vector<std::pair<std::string, std::vector<Value>>> out;
  for (const auto& k : keys) {
    const Value old_v = e.contains(k) ? e[k] : Value();
    const Value new_v = p.contains(k) ? p[k] : old_v;
    std::vector<Value> vals;
    vals.reserve(size_t(n));
    // A switch stays on while its amount fades. Turning on is false for the first value and true
    // after it; turning off is true up to the last value, so the fade-out remains visible.
    if (k == "light_enabled" || k == "fog_enabled") {
      if (!old_v.truthy()) {
        vals.push_back(Value(false));
        for (int64_t i = 1; i < n; ++i) vals.push_back(Value(true));
      } else if (!new_v.truthy()) {
        for (int64_t i = 1; i < n; ++i) vals.push_back(Value(true));
        vals.push_back(Value(false));
      } else {
        vals.assign(size_t(n), new_v);
      }
    } else if (k == "light_overlay_blend" || k == "has_skybox" || k == "skybox_img") {
      for (int64_t i = 0; i < h1; ++i) vals.push_back(old_v);
      for (int64_t i = 0; i < h2; ++i) vals.push_back(new_v);
    } else if (old_v.isNumber() && new_v.isNumber()) {
      for (double d : lerpRange(old_v.asNumber(), new_v.asNumber(), n)) vals.push_back(Value(d));
    } else {
      auto a = numbers(&old_v), b = numbers(&new_v);
      if (a.size() != b.size() || a.empty()) {
        // Not a number list on both sides: switch half-way, like a mode.
        for (int64_t i = 0; i < h1; ++i) vals.push_back(old_v);
        for (int64_t i = 0; i < h2; ++i) vals.push_back(new_v);
      } else {
        // Each component gets its own range, then the loop regroups them by step: {0, 0} to {1, 2}
        // in 2 steps gives {0, 0} and {0.5, 1}.
        std::vector<std::vector<double>> per(a.size());
        for (size_t c = 0; c < a.size(); ++c) per[c] = lerpRange(a[c], b[c], n);
        for (int64_t i = 0; i < n; ++i) {
          std::vector<double> v(a.size());
          for (size_t c = 0; c < a.size(); ++c) v[c] = per[c][size_t(i)];
          vals.push_back(numList(v));
        }
      }
    }
    out.emplace_back(k, std::move(vals));
  }
  // Hands back the adjusted wishes, since the caller's own map lacks changes made here, such as a
  // switch turned off by an alpha of 0.
  if (reconciled) *reconciled = p;
  return out;
}

// Does one step per call and nothing when no transition runs. The requested time is only met when
// it is called 60 times a second.
void OverworldEnvironment::checkLightingTween() {
  if (!lighting_transition_step) return;
  const int64_t step = *lighting_transition_step;
  // From here on the stepped values are shown, so the preset is dropped and currentLighting()
  // reads custom_lighting. The preset itself is not altered.
  current_lighting_preset.reset();
  for (const auto& [k, vals] : lighting_transition_vals)
    if (size_t(step) < vals.size()) custom_lighting.set(k, vals[size_t(step)]);
  // With 30 steps this is true at step 29, the thirtieth call.
  const bool last = step + 1 >= lighting_transition_step_total;
  // The stepped values stop one step short of the target: the last frame
  // lands on the target itself.
  if (last)
    for (const auto& [k, v] : lighting_transition_target) custom_lighting.set(k, v);
  updateSkybox();
  updateEnvironment();
  if (last) lighting_transition_step.reset();
  else lighting_transition_step = step + 1;
}

// Refreshes the cached values and passes the current lighting to its users. The shader and the
// sprite batcher are tested because either may not exist yet, and unloaded maps are skipped.
void OverworldEnvironment::updateEnvironment() {
  const LightingUniforms u = LightingUniforms::from(currentLighting());
  current_uniforms = u;
  current_has_skybox = truthyKey(currentLighting(), "has_skybox");
  if (skybox_shader) u.applyTo(*skybox_shader);
  if (ow().sprite_batcher_dynamic) ow().sprite_batcher_dynamic->updateLighting(u);
  for (auto& [k, m] : ow().maps)
    if (!m->unloaded) m->setLighting(currentLighting());
}

void OverworldEnvironment::setFog(const std::vector<double>& v, double time_ms) {
  if (v.size() < 6) throw std::invalid_argument("setFog takes [r, g, b, threshold, start, stop]");
  // The threshold doubles as the switch: 0 turns the fog off. Values past the sixth are ignored.
  vantle::Map p{{"fog_enabled", Value(v[3] != 0.0)},
                {"fog_colour", numList({v[0], v[1], v[2]})},
                {"fog_threshold", Value(v[3])},
                {"fog_start", Value(v[4])},
                {"fog_stop", Value(v[5])}};
  changeLightTo(p, time_ms);
}

void OverworldEnvironment::setLight(const std::vector<double>& v, double time_ms) {
  if (v.size() < 5) throw std::invalid_argument("setLight takes [r, g, b, a, blend]");
  // An alpha of 0 turns the light off. The blend mode arrives as a double and is cut to an
  // integer, as the shader compares it with whole numbers.
  vantle::Map p{{"light_enabled", Value(v[3] != 0.0)},
                {"light_overlay_colour", numList({v[0], v[1], v[2], v[3]})},
                {"light_overlay_blend", Value(int64_t(v[4]))}};
  changeLightTo(p, time_ms);
}

void OverworldEnvironment::setShade(const std::vector<double>& v, double time_ms) {
  if (v.size() < 7) throw std::invalid_argument("setShade takes [r, g, b, a, x, y, z]");
  // The angle is blended per component and not brought back to unit length: half-way from (0, -1,
  // 0) to (0, 0, -1) it is (0, -0.5, -0.5).
  vantle::Map p{{"terrain_shadow_colour", numList({v[0], v[1], v[2], v[3]})},
                {"terrain_light_angle", numList({v[4], v[5], v[6]})}};
  changeLightTo(p, time_ms);
}

// ---- skybox -----------------------------------------------------------------------

void OverworldEnvironment::loadSkybox(const std::string& name) {
  const std::string path = (fs::path(skyboxFolder()) / (name + ".png")).string();
  Image::Decoded img;
  try {
    // Decoding errors are rethrown with the path, so that the message names the picture.
    img = Image::loadStringFromPath(path);
  } catch (const std::exception& ex) {
    throw std::runtime_error("skybox " + path + ": " + ex.what());
  }
  // A 1024 x 768 picture gives faces of 256 x 256. The remainder tests are needed because the
  // division rounds down, and the test for 0 catches an empty image.
  const int64_t fw = img.width / 4, fh = img.height / 3;
  if (img.width % 4 != 0 || img.height % 3 != 0 || fw != fh || fw == 0)
    throw std::runtime_error("skybox " + path + ": a skybox image is a grid of 4 by 3 square faces, so its width " +
                             "is 4/3 of its height in whole faces; this one is " + std::to_string(img.width) +
                             " x " + std::to_string(img.height));
  // Flipped: the image's bottom row comes first.
  const std::string flipped = flipRows(std::string(img.bytes.begin(), img.bytes.end()), int(img.width), int(img.height));
  // Column and row of each face, with row 0 at the bottom because of the flip. This is the order
  // in which the faces are handed to the cube map, so reordering it moves pictures to other sides.
  static const int cells[6][2] = {{2, 1}, {0, 1}, {1, 0}, {1, 2}, {3, 1}, {1, 1}};
  Skybox s;
  s.face_w = int(fw);
  s.face_h = int(fh);
  for (const auto& cell : cells) {
    auto face = std::make_shared<std::vector<uint8_t>>(size_t(fw * fh * 4));
    for (int64_t row = 0; row < fh; ++row) {
      // Byte offset at 4 bytes a pixel: in a 1024 x 768 picture, cell {2, 1} at row 0 starts at
      // (256 * 1024 + 2 * 256) * 4 = 1050624.
      const size_t src = size_t(((cell[1] * fh + row) * img.width + cell[0] * fw) * 4);
      std::copy_n(flipped.begin() + std::ptrdiff_t(src), size_t(fw * 4),
                  face->begin() + std::ptrdiff_t(row * fw * 4));
    }
    s.faces.push_back(face);
  }
  skyboxes[name] = std::move(s);
  G().log("skybox loaded", name);
}

// The texture's alpha says how far a texel glows by itself: at 1 it gets neither fog nor overlay.
// Fog thickens downwards, from none straight up to its full amount once the direction's y is 1/3
// or lower, as (1 - 1/3) / 2 * 3 = 1. The fixed fragment depth just below 1 keeps the sky behind
// nearer geometry whatever the cube's size.
void OverworldEnvironment::setupSkyboxShader() {
  skybox_shader = AShader::create("Skybox");
  skybox_shader->save_for_recreate = true;
  skybox_shader->makeShader(
      "#version 120\n"
      "attribute vec3 vertex_coords;\n"
      "attribute float face;\n"
      "uniform vec3 camera_pos;\n"
      "uniform float size_multiplier;\n"
      "varying vec3 direction;\n"
      "void main() {\n"
      "    direction = vertex_coords;\n"
      "    if (face == 0.0 || face == 3.0) direction.x = -direction.x;\n"
      "    else direction.z = -direction.z;\n"
      "    gl_Position = gl_ModelViewProjectionMatrix * vec4(camera_pos + vertex_coords * size_multiplier, 1.0);\n"
      "}\n",
      "#version 120\n"
      "uniform samplerCube skybox;\n" +
          shaderLightingFunctionAndUniforms() +
          "varying vec3 direction;\n"
          "void main() {\n"
          "    vec4 t = textureCube(skybox, direction);\n"
          "    float lightness = t.a;\n"
          "    vec4 c = vec4(t.rgb, 1.0);\n"
          "    if (lightness < 1.0) {\n"
          "        float fog_y = (1.0 - normalize(direction).y) / 2.0 * 3.0;\n"
          "        c = mix(c, vec4(fog_colour, 1.0), fog_thresholds.x * clamp(fog_y, 0.0, 1.0) * (1.0 - lightness));\n"
          "        if (light_overlay_blend != 0) c.rgb = applyOverlay(c.rgb, light_overlay_colour.a * (1.0 - lightness));\n"
          "        if (lightness > 0.0) c.rgb = mix(c.rgb, screenBlend(c.rgb, t.rgb), t.a);\n"
          "    }\n"
          "    gl_FragDepth = 0.99999;\n"
          "    gl_FragColor = c;\n"
          "}\n");
  // The order is the layout of the vertex buffer below: three coordinates, then the face number,
  // four floats a vertex.
  skybox_shader->createAttribs({{"vertex_coords", {3, GL_FLOAT}}, {"face", {1, GL_FLOAT}}}, {"vertex_coords", "face"});
  UniformTable u = {{"skybox", {1, GL_INT}}, {"camera_pos", {3, GL_FLOAT}}, {"size_multiplier", {1, GL_FLOAT}}};
  shaderCreateLightingUniforms(u);
  skybox_shader->createUniforms(u);
  std::vector<float> verts;
  verts.reserve(6 * 6 * 4);
  for (int f = 0; f < 6; ++f)
    for (const auto& v : kSkyboxFaces[f]) verts.insert(verts.end(), {v[0], v[1], v[2], float(f)});
  skybox_shader->setVBO(VertexList(verts), std::nullopt, true);
  // The cube map starts as preset 0's skybox; without presets, one black texel a face.
  std::optional<std::string> first;
  if (!lighting_presets.empty())
    if (const Value* s = lighting_presets[0].asMap().find("skybox_img"); s && s->isText()) first = s->asText();
  // Recording the name lets updateSkybox skip loading the same picture again.
  if (first && skyboxes.count(*first)) {
    const Skybox& s = skyboxes.at(*first);
    skybox_shader->makeCubeMap(s.faces, s.face_w, s.face_h, "skybox");
    current_skybox = first;
  } else {
    // The alpha of 255 makes the shader treat the texel as fully glowing, so it stays black under
    // any fog or overlay. current_skybox is left alone, as no named picture is shown.
    std::vector<TexBytes> black(6, std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{0, 0, 0, 255}));
    skybox_shader->makeCubeMap(black, 1, 1, "skybox");
  }
  skybox_shader->setTexture("skybox", "skybox");
  skybox_shader->setUniform("size_multiplier", 20.0);
  LightingUniforms::from(currentLighting()).applyTo(*skybox_shader);
}

// Cheap to call on each transition step, because the cube map is only refilled when the wanted
// name differs from current_skybox. Turning the skybox off forgets the name, so turning it on
// again fills the cube map anew.
void OverworldEnvironment::updateSkybox() {
  const vantle::Map& l = currentLighting();
  if (!truthyKey(l, "has_skybox")) {
    current_skybox.reset();
    return;
  }
  const Value* s = l.find("skybox_img");
  if (!s || !s->isText() || (current_skybox && *current_skybox == s->asText())) return;
  auto it = skyboxes.find(s->asText());
  // The former picture stays in the cube map and current_skybox is unchanged.
  if (it == skyboxes.end()) {
    G().error("no skybox", s->asText(), "in", skyboxFolder());
    return;
  }
  if (skybox_shader) skybox_shader->updateCubeMap(it->second.faces, it->second.face_w, it->second.face_h, "skybox");
  current_skybox = s->asText();
}

// Does not look at has_skybox; it draws whenever the shader exists.
void OverworldEnvironment::drawSkybox() {
  if (skybox_shader) skybox_shader->draw();
}

// ---- reflection planes ------------------------------------------------------------

void OverworldEnvironment::addMapReflectionPlanes(Map& m) {
  // Plane heights are relative to the map: height 2 in a map at y 16 is stored as 18. The map's id
  // is kept with each so that removeMapReflectionPanes can find them again.
  auto it = m.reflection_planes.find("default");
  if (it != m.reflection_planes.end())
    for (double h : it->second) reflection_planes.emplace_back(h + m.position[1], m.id);
  computeReflectionPlanes();
}

void OverworldEnvironment::removeMapReflectionPanes(Map& m) {
  // The size comparison avoids recomputing for a map that had no planes.
  const size_t before = reflection_planes.size();
  std::erase_if(reflection_planes, [&](const auto& p) { return p.second == m.id; });
  if (reflection_planes.size() != before) computeReflectionPlanes();
}

void OverworldEnvironment::computeReflectionPlanes() {
  // The sort is what lets the next loop find duplicates by looking only at the last height kept,
  // and what puts the lowest and highest at the ends.
  std::stable_sort(reflection_planes.begin(), reflection_planes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  reflection_planes_set.clear();
  for (const auto& [h, id] : reflection_planes)
    if (reflection_planes_set.empty() || reflection_planes_set.back() != h) reflection_planes_set.push_back(h);
  double inc = 0, zero = 0;
  if (!reflection_planes.empty()) {
    // Starting 1 below the lowest plane keeps the range at 1 or more, so the division holds for a
    // single plane. Heights 0 and 4 give lowest -1, range 5, increment 0.2 and zero 0.2, so height
    // * inc + zero is 0.2 for the lower plane and 1 for the upper.
    const double lowest = reflection_planes_set.front() - 1.0;
    const double range = reflection_planes_set.back() - lowest;
    inc = 1.0 / range;
    zero = -inc * lowest;
    G().log("reflection_plane_range_increment", inc);
    G().log("reflection_plane_range_zero", zero);
  } else {
    G().log("clear reflections!");
    for (const auto& [n, fb] : ow().frame_buffers)
      if (n == "reflection_map") {
        fb->bind(std::array<float, 4>{0, 0, 0, 0});
        fb->unbind();
      }
  }
  // Loaded maps are only updated when the numbers changed, which spares them the work when a plane
  // is added inside the existing range.
  if (inc != reflection_plane_range_increment || zero != reflection_plane_range_zero) {
    reflection_plane_range_increment = inc;
    reflection_plane_range_zero = zero;
    for (auto& [k, m] : ow().maps)
      if (!m->unloaded) m->updateReflectionPlaneData(inc, zero);
  }
  // Needed even when the range is unchanged, because the set of heights may differ.
  updateReflectionPlanes();
}

void OverworldEnvironment::updateReflectionPlanes() {
  reflection_planes_drawn_cheap.clear();
  const double camera_y = ow().camera ? ow().camera->pos[1] : 0.0;
  // Distances are measured from 128 below the camera. At camera height 200 the point is 72, so a
  // plane at 80 ranks before one at 60.
  const double reference = camera_y - 128.0;
  std::vector<double> order = reflection_planes_set;
  // The 0.01 breaks ties towards the lower plane: with the point at 72, plane 71 is 0.99 away and
  // plane 73 is 1.01.
  std::stable_sort(order.begin(), order.end(), [&](double a, double b) {
    return std::abs(reference - 0.01 - a) < std::abs(reference - 0.01 - b);
  });
  // The nearest max_reflection_count planes are drawn in full and the rest cheaply; a maximum of 0
  // makes them all cheap.
  for (size_t i = 0; i < order.size(); ++i)
    reflection_planes_drawn_cheap[order[i]] = int(i) >= max_reflection_count;
}

// The height must equal a stored world height exactly. An unknown height counts as not cheap,
// unless only_cheap_reflections is set.
bool OverworldEnvironment::reflectionIsCheap(double height) const {
  if (only_cheap_reflections) return true;
  auto it = reflection_planes_drawn_cheap.find(height);
  return it != reflection_planes_drawn_cheap.end() && it->second;
}

}  // namespace vantle::overworld25
