// The look of the overworld: lightings (an overlay with a blend mode, fog,
// the sky colour, terrain shading), the presets from the project settings
// with timed transitions between lightings, the skybox, and the horizontal
// reflection planes of the loaded maps. Every overworld shader includes the
// lighting function from here, so all of them light and fog alike.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/bindings/py_state.h"
#include "engineassets/gl/shader.h"
#include "engineassets/data/value.h"

namespace vantle::overworld25 {

class Overworld;
class Map;

constexpr int LIGHT_BLEND_NONE = 0;
constexpr int LIGHT_BLEND_NORMAL = 1;
constexpr int LIGHT_BLEND_SCREEN = 2;
constexpr int LIGHT_BLEND_MULTIPLY = 3;

using UniformTable = std::vector<std::pair<std::string, AShader::UniformDesc>>;

// A lighting's values as the shaders take them.
struct LightingUniforms {
  std::array<double, 4> overlay{0, 0, 0, 0};
  int blend = 0;
  std::array<double, 3> fog_colour{0, 0, 0};
  std::array<double, 3> fog_thresholds{0, 0, 1};
  std::array<double, 3> light_angle{0.0, -0.5, -0.5};
  std::array<double, 4> shadow_colour{0, 0, 0, 0.5};
  std::array<double, 3> sky{0, 1, 0};
  static LightingUniforms from(const vantle::Map& lighting);
  // The four lighting uniforms every overworld shader has.
  void applyTo(AShader& shader) const;
};

class VANTLE_PY_HIDDEN OverworldEnvironment {
 public:
  virtual ~OverworldEnvironment() = default;

  vantle::List lighting_presets;
  std::optional<int64_t> current_lighting_preset = 0;
  vantle::Map custom_lighting = defaultLighting();
  std::optional<int64_t> lighting_transition_step;
  int64_t lighting_transition_step_total = 0;
  std::vector<std::pair<std::string, std::vector<Value>>> lighting_transition_vals;
  // What the stepped keys end on (see checkLightingTween).
  vantle::Map lighting_transition_target;
  struct Skybox {
    int face_w = 0, face_h = 0;
    std::vector<TexBytes> faces;  // cube-map face order
  };
  std::map<std::string, Skybox> skyboxes;
  std::optional<std::string> current_skybox;
  std::shared_ptr<AShader> skybox_shader;
  std::vector<std::pair<double, std::string>> reflection_planes;  // world height, map id; by height
  std::vector<double> reflection_planes_set;
  double reflection_plane_range_increment = 0, reflection_plane_range_zero = 0;
  std::map<double, bool> reflection_planes_drawn_cheap;
  // The lighting in use as the shaders take it, kept by updateEnvironment
  // so drawing reads no dictionary.
  LightingUniforms current_uniforms;
  bool current_has_skybox = false;
  int max_reflection_count = 5;
  bool only_cheap_reflections = false;
  bool enable_lamps = false;

  // The custom lighting's starting values.
  static vantle::Map defaultLighting();
  // The project's "skyboxes" folder.
  std::string skyboxFolder() const;

  void setupEnvironment();
  static void shaderCreateLightingUniforms(UniformTable& uniforms);
  // GLSL: the lighting uniforms, the near and far planes and setLighting(d, l, z).
  static std::string shaderLightingFunctionAndUniforms();
  void setCurrentLightingPreset(std::optional<int64_t> index);
  void setLightingPreset(const std::string& name);
  // Milliseconds; 0, or too short for one frame, changes at once.
  void changeLightTo(const vantle::Map& partial, double time_ms = 0);
  void checkLightingTween();
  static std::vector<std::pair<std::string, std::vector<Value>>> lightingTransition(
      int64_t steps, vantle::Map existing, std::vector<std::string> keys, vantle::Map new_lighting,
      vantle::Map* reconciled = nullptr);
  static std::vector<double> lerpRange(double start, double end, int64_t count);
  const vantle::Map& currentLighting() const;
  void updateEnvironment();
  // Script setters: [r, g, b, threshold, start, stop], [r, g, b, a, blend], [r, g, b, a, x, y, z].
  void setFog(const std::vector<double>& values, double time_ms = 1000);
  void setLight(const std::vector<double>& values, double time_ms = 1000);
  void setShade(const std::vector<double>& values, double time_ms = 1000);

  void setupSkyboxShader();
  void loadSkybox(const std::string& name);
  void updateSkybox();
  void drawSkybox();

  void addMapReflectionPlanes(Map& map);
  void removeMapReflectionPanes(Map& map);
  void computeReflectionPlanes();
  void updateReflectionPlanes();
  // The normalised id of a plane (increment x height + zero).
  double reflectionPlaneId(double height) const {
    return reflection_plane_range_increment * height + reflection_plane_range_zero;
  }
  bool reflectionIsCheap(double height) const;

 private:
  Overworld& ow();
  const Overworld& ow() const;
};

}  // namespace vantle::overworld25
