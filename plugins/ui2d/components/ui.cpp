#include "plugins/ui2d/components/ui.h"

#include <algorithm>

namespace vantle::ui2d {

namespace {

bool live(const std::shared_ptr<UIElement>& e) { return e && !e->DELETED; }

std::vector<std::shared_ptr<UIElement>> byDepthOrder(std::vector<std::shared_ptr<UIElement>> v) {
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->zindex < b->zindex; });
  return v;
}

void drawTree(const std::shared_ptr<UIElement>& e) {
  if (!live(e) || e->hidden) return;
  e->draw();
  for (const auto& c : byDepthOrder(e->children)) drawTree(c);
}

}  // namespace

UI::UI(VantleGame& eng) : vantle(eng.vantle), engine(&eng) {}

UI::~UI() = default;

void UI::addElement(const std::shared_ptr<UIElement>& element) {
  if (!element) return;
  if (std::find(elements_.begin(), elements_.end(), element) == elements_.end())
    elements_.push_back(element);
  if (!element->id.empty()) elements_by_id[element->id] = element;
}

void UI::removeElement(const std::shared_ptr<UIElement>& element, bool ignore_parent) {
  if (!element) return;
  // Keep the element alive while it is being taken apart.
  auto keep = element;
  std::erase(elements_, element);
  if (!element->id.empty()) {
    auto it = elements_by_id.find(element->id);
    if (it != elements_by_id.end() && it->second == element) elements_by_id.erase(it);
  }
  if (focused_item == element) focused_item = nullptr;
  if (active_item == element) active_item = nullptr;
  if (auto p = element->parent.lock(); p && !ignore_parent) {
    std::erase(p->children, element);
    element->parent.reset();
  }
  // Descendants go with it: nothing below a removed element is drawn,
  // updated or found by id.
  for (const auto& c : std::vector(element->children)) removeElement(c, true);
}

std::shared_ptr<UIElement> UI::getElement(const std::string& id) const {
  auto it = elements_by_id.find(id);
  return it == elements_by_id.end() ? nullptr : it->second;
}

void UI::registerSends(const std::shared_ptr<UIElement>& element, const std::string& left,
                       const std::string& up, const std::string& right, const std::string& down) {
  pending_sends_.push_back({element, left, up, right, down});
  resolveSends(*element);
}

void UI::resolveSends(UIElement& e) {
  for (auto it = pending_sends_.begin(); it != pending_sends_.end();) {
    auto owner = it->element.lock();
    if (!owner || owner->DELETED) {
      it = pending_sends_.erase(it);
      continue;
    }
    if (owner.get() == &e) {
      bool all = true;
      auto fill = [&](std::weak_ptr<UIElement>& slot, const std::string& id) {
        if (id.empty()) return;
        if (auto t = getElement(id)) slot = t;
        else all = false;
      };
      fill(e.leftSend, it->left);
      fill(e.upSend, it->up);
      fill(e.rightSend, it->right);
      fill(e.downSend, it->down);
      if (all) {
        it = pending_sends_.erase(it);
        continue;
      }
    }
    ++it;
  }
}

void UI::setFocusedItem(const std::shared_ptr<UIElement>& element) {
  if (focused_item == element) return;
  if (focused_item) focused_item->blur();
  focused_item = element;
  if (element) last_focused_item = element;
}

std::string UI::plugin_project_folder_path(const std::vector<std::string>& parts) const {
  std::vector<std::string> all{"ui2d"};
  all.insert(all.end(), parts.begin(), parts.end());
  return vantle->project_folder_path(all);
}

void UI::update() {
  ++frame;
  updateAsync();
  // Copy: updates may add or delete elements.
  for (const auto& e : std::vector(elements_))
    if (live(e)) e->update(frame);
  deliverInput();
}

void UI::deliverInput() {
  if (!engine || !engine->Input) return;
  const InputHandler& in = *engine->Input;
  if (auto fi = focused_item; live(fi)) {
    fi->actionPressed = in.wasPressed(in.ACTION);
    fi->actionDown = in.isDown(in.ACTION);
    fi->cancelPressed = in.wasPressed(in.CANCEL);
    fi->cancelDown = in.isDown(in.CANCEL);
    if (has_focus) {
      if (fi->actionPressed) fi->click();
      if (fi->cancelPressed && focused_item == fi) fi->cancel();
      for (const auto& dir : in.directions) {
        if (focused_item != fi || !in.wasPressed(dir)) continue;
        resolveSends(*fi);
        std::weak_ptr<UIElement>& send = dir == "LEFT" ? fi->leftSend
                                          : dir == "RIGHT" ? fi->rightSend
                                          : dir == "UP"  ? fi->upSend
                                                         : fi->downSend;
        if (auto target = send.lock(); live(target) && target->allow_take_focus)
          setFocusedItem(target);
        else
          fi->arrowPress(dir);
      }
    }
  }

  // The pointer: the topmost shown element under it gets hovers, clicks and
  // scrolls, in frames with pointer events (a pointer never seen hovers
  // nothing). Positions are window pixels; elements use render pixels.
  if (!in.wasMoved() && !in.wasClicked() && !in.wasScrolled()) return;
  double scale = double(std::max<int64_t>(1, render_scale));
  double x = double(in.mousepos.first) / scale, y = double(in.mousepos.second) / scale;
  std::shared_ptr<UIElement> top;
  for (const auto& e : byDepthOrder(elements_))
    if (live(e) && !e->hidden && e->containsPoint(x, y)) top = e;
  auto old = hovered_.lock();
  if (old != top) {
    if (live(old)) old->hoverOut();
    if (top) top->hoverOver();
    hovered_ = top;
  }
  if (top) {
    if (in.wasClicked() == 1) top->click();
    if (in.wasScrolled()) top->onScroll(in.last_mouse_scroll.second);
  }
}

void UI::nextInQueue(const std::string& name) {
  auto it = queues.find(name);
  if (it != queues.end() && it->second) it->second->next();
}

void UI::draw() {
  for (const auto& e : byDepthOrder(elements_))
    if (e->parent.expired()) drawTree(e);
}

void UI::refreshFramebuffers() {
  for (const auto& e : std::vector(elements_))
    if (live(e)) e->refreshFramebuffers();
}

void UI::setRenderScale(int64_t scale) { render_scale = std::max<int64_t>(1, scale); }

}  // namespace vantle::ui2d
