// The element side of the UI manager's contract: what the manager reads and
// calls on every element. The full element (layout, masking, callbacks)
// builds on this class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantle::ui2d {

class UI;

class UIElement : public std::enable_shared_from_this<UIElement> {
 public:
  virtual ~UIElement() = default;

  std::string id;
  std::weak_ptr<UIElement> parent;
  std::vector<std::shared_ptr<UIElement>> children;
  double zindex = 1;
  bool hidden = false;
  bool DELETED = false;
  bool allow_take_focus = true;
  // Written by the manager while the element has focus.
  bool actionPressed = false, actionDown = false, cancelPressed = false, cancelDown = false;
  std::weak_ptr<UIElement> leftSend, upSend, rightSend, downSend;

  // Called by the manager once a frame, with the UI's frame number.
  virtual void update(int64_t frame) {}
  virtual void draw() {}
  // Input delivered to the focused element.
  virtual void click() {}
  virtual void cancel() {}
  virtual void arrowPress(const std::string& arrow) {}
  virtual void hoverOver() {}
  virtual void hoverOut() {}
  virtual void onScroll(int64_t scroll_amount) {}
  // Called when the focus leaves the element through the manager.
  virtual void blur() {
    actionPressed = actionDown = cancelPressed = cancelDown = false;
  }
  // After a window-size change, for elements holding framebuffers.
  virtual void refreshFramebuffers() {}
  // Whether a point in render pixels is inside the element (hovers, scrolls).
  virtual bool containsPoint(double x, double y) const { return false; }
};

}  // namespace vantle::ui2d
