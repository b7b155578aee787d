// Speech bubbles: a SpeechBubble is an async action (its call shows it)
// that owns a text box placed over the game's view, with a triangular tail
// pointing at the speaker's position on screen. Without a tail the same
// wrapper is a plain message. The UI manager makes them
// (createSpeechBubble, createMessage and their ...AndDisplay forms).
//
// A speaker is anything that can report where it is on screen: give the
// bubble a `speaker` function returning that point (or nothing while it is
// off screen) and the bubble points its tail there every frame by itself;
// or call updatePointAt each frame from the speaker's own update. Points
// are in the space of the "overworld25" state-render element (its top
// left is 0, 0); the bubble moves them into render pixels.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engineassets/async/async.h"
#include "plugins/ui2d/components/textbox.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle::ui2d {

// The tail's shape for a text box with bounds B (relative to its parent)
// and size (w, h), pointing at a target.
struct TailShape {
  bool above = false, left = false;
  double root_y = 0, left_root_x = 0, right_root_x = 0;
  Point tip;       // the target, moved 8 pixels away from the box's middle
  Bounds anchors;  // left, top, right, bottom of roots and tip
  std::array<Point, 3> main, shadow;
};
// Whether a target counts as above the box (less than 16 below its bottom).
bool tailTargetAbove(const Bounds& box, double h, Point target);
TailShape tailShape(const Bounds& box, double w, double h, Point target);

struct TailOptions {
  std::optional<Point> point_at;
  std::array<double, 4> colour{1, 1, 1, 1};  // red, green, blue (0..1); alpha becomes 1
  ElementOptions base;
};

class SpeechBubbleTail : public UIElement {
 public:
  // The parent must be a text box.
  static std::shared_ptr<SpeechBubbleTail> create(const std::shared_ptr<Textbox>& parent, UI* ui, TailOptions opts);
  void build(const std::shared_ptr<Textbox>& parent, UI* ui, TailOptions opts);

  std::array<double, 4> colour{1, 1, 1, 1};
  std::array<double, 4> shadow{0.5, 0.5, 0.5, 0.5};
  Point default_point_at;
  std::optional<Point> point_at_position;
  std::vector<float> main_verts, shadow_verts;  // x, y, r, g, b, a a vertex
  TailShape shape;

  std::shared_ptr<Textbox> textbox() const;
  void updatePointAt(std::optional<Point> point_at, bool update_vbo = true);
  // The text box's size: 256 for an "auto" width, 48 for an "auto" height.
  std::pair<double, double> getParentSize() const;
  void setPos() override;
  void setOpacity(double opacity) override;
  void setAlpha();
  void show() override;
  void draw() override;
  void createShader();
  std::string className() const override { return "SpeechBubbleTail"; }
};

struct SpeechBubbleOptions {
  // Nothing: the element "overworld-wrapper" (or the render area when
  // there is none).
  std::shared_ptr<UIElement> parent;
  std::string id;  // empty: a random one
  std::optional<Callback> onfinished;
  std::optional<Point> point_at;
  std::optional<std::string> frametype;  // nothing: the project's "frames" "speech"
  async::AsyncValue shown_callback;
  std::function<std::optional<Point>()> speaker;
  // Given here, these win over the text box's (createMessage fills the
  // ones not given).
  std::optional<Dim> top, bottom;
  std::optional<std::string> answer_position;
  // Everything else of the text box (answers, cancel_answer, creation_func,
  // ondestroy_child, ondestroy_as_child, top, bottom, "on..." callbacks, ...).
  TextboxOptions box;
};

class SpeechBubble : public async::Action {
 public:
  static std::shared_ptr<SpeechBubble> create(UI& ui, const std::string& text, SpeechBubbleOptions opts = {});
  SpeechBubble(UI& ui);

  UI* ui = nullptr;
  bool shown = false;
  async::AsyncValue shown_callback;
  std::string id;
  std::optional<Point> point_at;
  std::shared_ptr<Textbox> text_box;
  std::function<std::optional<Point>()> speaker;

  std::shared_ptr<SpeechBubble> show();
  // Stores a point in the state render's space, moved into render pixels.
  void setPointAt(std::optional<Point> p);
  void updatePointAt(std::optional<Point> p);
  void then(const async::AsyncValue& items);
  void setAnswers(const std::vector<Answer>& answers, const CancelAnswer& cancel_answer = {},
                  const std::optional<std::string>& answer_position = std::nullopt,
                  std::optional<double> top = std::nullopt,
                  const std::optional<std::string>& answer_frametype = std::nullopt);
  bool focus();
  void blur();
  void destroy();
  std::string text() const override;
};

}  // namespace vantle::ui2d
