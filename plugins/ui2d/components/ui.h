// The UI manager: one per engine, stored as the engine's `ui`. It owns the
// elements, tracks focus, feeds the focused element its input each frame
// and draws the element tree. It is an async state: its tweens, waits and
// named queues run at the start of its update.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engineassets/async/async.h"
#include "engineassets/engine.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle::ui2d {

class UI : public UIHooks, public AsyncState, public std::enable_shared_from_this<UI> {
 public:
  explicit UI(VantleGame& engine);
  ~UI() override;

  VelApp* vantle;
  VantleGame* engine;
  std::map<std::string, std::shared_ptr<UIElement>> elements_by_id;
  std::shared_ptr<UIElement> focused_item, last_focused_item, active_item;
  bool has_focus = false;
  std::map<std::string, std::shared_ptr<UIElement>> textboxes;
  std::map<std::string, std::shared_ptr<UIElement>> state_render_buffers;
  Map PROJECT_SETTINGS;
  int64_t render_scale = 1;
  int64_t frame = 0;

  // Every live element, in the order they were added (the manager owns them).
  const std::vector<std::shared_ptr<UIElement>>& elements() const { return elements_; }

  void addElement(const std::shared_ptr<UIElement>& element);
  void removeElement(const std::shared_ptr<UIElement>& element, bool ignore_parent = false);
  std::shared_ptr<UIElement> getElement(const std::string& id) const;
  // Sends are ids, resolved when the element later gets the arrows (the
  // targets may not exist yet while menus are being built).
  void registerSends(const std::shared_ptr<UIElement>& element, const std::string& left,
                     const std::string& up, const std::string& right, const std::string& down);

  void focus() { has_focus = true; }
  void blur() { has_focus = false; }
  // Moves the focus to an element (nothing clears it), blurring the old one.
  void setFocusedItem(const std::shared_ptr<UIElement>& element);

  std::string plugin_project_folder_path(const std::vector<std::string>& parts = {}) const;

  // Named queues that elements and menu scripts advance by name.
  std::map<std::string, async::QueuePtr> queues;
  // Advances the named queue; a name with no queue does nothing.
  void nextInQueue(const std::string& name);

  std::string asyncText() const override { return "UI"; }

  virtual void update();
  virtual void draw();
  void refreshFramebuffers() override;
  void setRenderScale(int64_t scale) override;

 private:
  void resolveSends(UIElement& e);
  void deliverInput();
  std::vector<std::shared_ptr<UIElement>> elements_;
  struct Sends {
    std::weak_ptr<UIElement> element;
    std::string left, up, right, down;
  };
  std::vector<Sends> pending_sends_;
  std::weak_ptr<UIElement> hovered_;
};

}  // namespace vantle::ui2d
