// Connects shaders, shared textures, framebuffers and the orientation gizmo
// to the game window's engine: new GPU resources join its registries (so a
// window-size change rebuilds them) and bound framebuffers are recorded in
// its current_frame_buffer.
#include "engineassets/engine.h"
#include "engineassets/gl/framebuffer.h"
#include "engineassets/gl/shader.h"
#include "engineassets/data/velapp.h"

namespace vantle {
namespace {

// The engine of the game window backend, if one is running.
VantleGame* gameWindowEngine() {
  VelApp* app = G().vantle;
  if (!app || app->windowing_system != std::optional<std::string>("sdl")) return nullptr;
  return dynamic_cast<VantleGame*>(app->game);
}

struct RenderLink {
  RenderLink() {
    RenderRegistry::active() = [] { return gameWindowEngine() != nullptr; };
    RenderRegistry::addShader() = [](const std::shared_ptr<AShader>& s) {
      if (auto* g = gameWindowEngine()) g->shaders.add(s);
    };
    RenderRegistry::addSharedTexture() = [](const std::shared_ptr<SharedTexture>& t) {
      if (auto* g = gameWindowEngine()) g->shared_textures.add(t);
    };
    FramebufferHooks::current() = []() -> std::optional<std::string>* {
      auto* g = G().vantle ? dynamic_cast<VantleGame*>(G().vantle->game) : nullptr;
      return g ? &g->current_frame_buffer : nullptr;
    };
    EngineHooks::orientationGizmo() = [](VantleGame&) -> std::function<void()> {
      auto gizmo = makeOrientationGizmo();
      return [gizmo] { gizmo->draw(); };
    };
  }
};
const RenderLink link;

}  // namespace
}  // namespace vantle
