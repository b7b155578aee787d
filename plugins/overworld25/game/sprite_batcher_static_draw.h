// The static sprite batcher's drawing: its two atlases as textures, the
// sprite program (billboard, flat and upright sprites from one list per
// opacity) and the shadow program, fed by the batcher's slot writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engineassets/bindings/py_state.h"
#include "engineassets/gl/shader.h"
#include "plugins/overworld25/game/overworld_class_components/overworld_environment.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"

namespace vantle::overworld25 {

class VANTLE_PY_HIDDEN SpriteBatcherStaticDrawing {
 public:
  // Hooks itself into the batcher's uploads; `shadow_image` is the shadow picture.
  SpriteBatcherStaticDrawing(SpriteBatcherStatic& batcher, const std::string& shadow_image);
  ~SpriteBatcherStaticDrawing();
  SpriteBatcherStaticDrawing(const SpriteBatcherStaticDrawing&) = delete;
  SpriteBatcherStaticDrawing& operator=(const SpriteBatcherStaticDrawing&) = delete;

  std::shared_ptr<AShader> shader, shadow_shader;

  // `camera_rotation`: the camera's rotation cache (view rotation, GL order).
  void uploadCameraMatrix(const std::vector<double>& camera_rotation);
  void updateLighting(const LightingUniforms& lighting);
  // OPAQUE, TRANSL or SHADOW.
  void draw(int what);
  void deleteShaders();

 private:
  void refreshAtlases();
  SpriteBatcherStatic& batcher_;
};

}  // namespace vantle::overworld25
