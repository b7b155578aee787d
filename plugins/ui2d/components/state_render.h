// StateRender: the element through which a game state is shown in the UI.
// The state renders into the element's framebuffer, whose colour target is
// the element's own texture, and the element draws that picture; a
// displacement map can dissolve and warp it for screen transitions.
#pragma once

#include <memory>
#include <string>

#include "engineassets/gl/framebuffer.h"
#include "plugins/ui2d/components/sprite_cells.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle::ui2d {

struct StateRenderOptions {
  double width = 256, height = 192;
  bool can_activate = true;
  ElementOptions base;
};

class StateRender : public UIElement {
 public:
  static std::shared_ptr<StateRender> create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                             StateRenderOptions opts = {});
  // Construction on an object already made, onCreate included.
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, StateRenderOptions opts);

  bool can_activate = true;
  // The state that renders here (set by that state). Not owned: the state
  // owns this element's use, not the other way round.
  std::weak_ptr<State> state;
  int64_t render_width = 256, render_height = 192;
  std::shared_ptr<Framebuffer> framebuffer;
  DisplacementRun displacement;

  static constexpr int kDisplacementSize = 512;

  void createShader();
  void draw() override;
  // The manager draws only shown elements: a hidden state render takes the
  // effect step of the draw it missed here, so the effect runs on either way.
  void update(int64_t frame = -1) override;
  // Loads name + ".png" from the project's UI "displacements" folder.
  void startDisplacement(const std::string& name, double time_in_seconds);
  void endDisplacement();
  void makeActive() override;
  void makeInactive() override;
  // Rebuilds the framebuffer so it draws into the shader's current texture.
  void refreshFramebuffers() override;
  void destroy(bool ignore_parent = false) override;
  std::string className() const override { return "StateRender"; }

 private:
  // The framebuffer's owner table (logs name the element's class).
  struct Buffers : FramebufferState {
    std::string ownerClassName() const override { return "StateRender"; }
  } buffers_;
  bool drawn_since_update_ = false;
  void stepDisplacement();
};

}  // namespace vantle::ui2d
