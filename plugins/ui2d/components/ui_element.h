// UIElement: the base of everything the 2D UI shows, and by itself an
// invisible container. An element sits in a tree (one parent, ordered
// children), is laid out against its parent by anchors, may clip and scroll
// its descendants, takes and gives up focus, and runs callbacks (script text
// or async items) attached to named events.
//
// Building an element (C++): default-construct through std::make_shared,
// then call construct() (the base construction steps), then build whatever
// the subclass draws, then onCreate() last. Subclasses do the same in their
// own build(): set own fields, construct(), shader, onCreate(). The static
// UIElement::create() does this for a plain container.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/async/async.h"

namespace vantle {
class AShader;
}

namespace vantle::ui2d {

class UI;
namespace draw {
class Batch;
}

// A size or anchor: a number, or "auto".
struct Dim {
  double value = 0;
  bool is_auto = false;
  Dim() = default;
  Dim(double v) : value(v) {}
  Dim(int v) : value(v) {}
  Dim(int64_t v) : value(double(v)) {}
  static Dim Auto() {
    Dim d;
    d.is_auto = true;
    return d;
  }
  bool isAuto() const { return is_auto; }
  bool operator==(const Dim& o) const { return is_auto == o.is_auto && (is_auto || value == o.value); }
};
inline const Dim AUTO = Dim::Auto();
// A text box bound: "auto" leaves it open.
inline std::optional<double> boxOf(const Dim& d) { return d.isAuto() ? std::nullopt : std::optional<double>(d.value); }

// (left, top, right, bottom).
using Bounds = std::array<double, 4>;
// A mask area in absolute render pixels, or nothing.
using MaskArea = std::optional<Bounds>;

// A callback: callback code (text) or anything doAsyncAction accepts.
using Callback = async::AsyncValue;
// Keyword arguments of a callback, in order.
using CallbackArgs = async::AsyncMap;

// Base construction options (the keyword options of the constructor).
struct ElementOptions {
  std::string id;
  Dim left = 0, top = 0, right = AUTO, bottom = AUTO, width = AUTO, height = AUTO;
  double zindex = 1;
  bool hidden = false;
  double opacity = 100;
  // Ids; empty means nothing.
  std::string left_send, up_send, right_send, down_send;
  bool allow_take_focus = true;
  bool focus_pass_through = false;
  std::vector<std::string> events_pass_through;
  bool mask_children = false;
  bool never_hide_offscreen = false;
  std::optional<bool> allow_scroll;  // nothing: the value of mask_children
  // Callbacks from "on..." keyword options, already named by event
  // ("onclick" gives "click"; "onhover" gives "hover_in" and "hover_out").
  std::vector<std::pair<std::string, Callback>> callbacks;
  bool debug = false;
};

class UIElement : public std::enable_shared_from_this<UIElement> {
 public:
  UIElement() = default;
  virtual ~UIElement();
  UIElement(const UIElement&) = delete;
  UIElement& operator=(const UIElement&) = delete;

  // A plain container, constructed and created.
  static std::shared_ptr<UIElement> create(const std::shared_ptr<UIElement>& parent, UI* ui,
                                           ElementOptions opts = {});

  static const std::vector<std::string> base_callback_names;

  bool DELETED = false;
  bool create_callback_called = false;
  std::weak_ptr<UIElement> parent;
  UI* ui = nullptr;
  Dim left = 0, top = 0, right = AUTO, bottom = AUTO, width = AUTO, height = AUTO;
  double zindex = 1;
  double opacity = 100;
  bool set_hidden = false;
  bool hidden = false;
  bool hidden_offscreen = false;
  bool mask_children = false;
  bool never_hide_offscreen = false;
  bool allow_scroll = false;
  double scroll_pos = 0;
  bool debug = false;
  std::string id;
  std::vector<std::shared_ptr<UIElement>> children;
  bool actionPressed = false, cancelPressed = false;
  bool actionDown = false, cancelDown = false;  // held keys, set by the manager
  bool active = false;
  bool focus_pass_through = false;
  std::vector<std::string> events_pass_through;
  bool allow_take_focus = true;
  bool has_update_callback = false;
  std::weak_ptr<UIElement> leftSend, rightSend, upSend, downSend;
  // The element's drawing, if it draws (subclasses build it).
  std::shared_ptr<AShader> shader;
  // The mask area last handed down (absolute), for the draw hooks.
  MaskArea mask_area;

  // Set by elements that advance their children themselves (a text box
  // writes its text): the manager's per-frame update then skips the
  // descendants, so nothing is advanced twice in a frame.
  bool updates_children = false;
  // The manager's frame number of the last update it gave this element.
  int64_t last_update_frame = -1;
  // Keeps a script-side object (and its attributes) alive while the element
  // lives; dropped by destroy().
  std::shared_ptr<void> script_object;

  // Base construction steps 1 to 9 (step 10, onCreate for a plain element,
  // is the caller's).
  void construct(const std::shared_ptr<UIElement>& parent, UI* ui, const ElementOptions& opts);

  // ---- tree and identity
  virtual void append(const std::shared_ptr<UIElement>& child, int64_t position = -1);
  virtual void remove(const std::shared_ptr<UIElement>& child);
  void setParent(const std::shared_ptr<UIElement>& parent, bool set_pos = true);
  void setParentById(const std::string& parent_id, bool set_pos = true);
  void setID(const std::string& new_id);
  // `delete`.
  virtual void destroy(bool ignore_parent = false);
  int64_t getDepth() const;
  int64_t indexInParent() const;
  void report(int64_t depth = 0) const;
  virtual std::string className() const { return "UIElement"; }
  std::string str() const { return "<" + className() + ":" + id + ">"; }
  std::shared_ptr<UIElement> parentElement() const { return parent.lock(); }

  // ---- layout
  std::pair<double, double> getSize() const;
  // Sets those given; no relayout.
  virtual void setSize(std::optional<Dim> w = std::nullopt, std::optional<Dim> h = std::nullopt);
  Bounds getBounds(bool absolute = false) const;
  std::array<double, 3> getPos(bool relative_to_parent = false) const;
  void move(double x = 0, double y = 0, double z = 0);
  void moveTo(std::optional<double> x = std::nullopt, std::optional<double> y = std::nullopt,
              std::optional<double> z = std::nullopt);
  virtual void setPos() {}
  void setChildrenPos();
  // Render size (the root's parent size).
  std::pair<double, double> renderSize() const;

  // ---- scrolling and masking
  void scroll(double amount);
  void scrollTo(double position);
  double getScrollAmount() const;
  void scrollToAmount(double amount);
  void scrollIntoView(const std::shared_ptr<UIElement>& child, bool propagate = true);
  double getScrollAreaHeight() const;
  void maskChildren(std::optional<bool> affirmative = std::nullopt, std::optional<bool> allow_scroll = std::nullopt);
  virtual void setMaskArea(const MaskArea& area);
  static std::string shaderMaskHeader();
  static std::string shaderMaskMain();
  // Adds the 4-float "mask" uniform to a uniform table for AShader::createUniforms.
  template <class Table>
  static Table withMaskUniforms(Table t);
  void setMaskUniforms(const MaskArea& mask);

  // ---- callbacks
  void setCallback(const std::string& event, const Callback& code);
  Callback getCallback(const std::string& event) const;
  bool hasCallback(const std::string& event) const;
  static std::string processCallbackCode(const std::string& codelines);
  // Builds the script that defines cb and RUN_CALLBACK for callback code.
  std::string callbackScript(const std::string& code, const CallbackArgs& kwargs) const;
  async::AsyncValue doCallback(const Callback& callback, const std::optional<std::string>& queue = std::nullopt,
                               const CallbackArgs& kwargs = {});
  async::AsyncValue doCallbackByName(const std::string& name, const CallbackArgs& kwargs = {});
  virtual async::AsyncValue onCreate(const CallbackArgs& kw = {});
  virtual async::AsyncValue onDestroy(const CallbackArgs& kw = {});
  virtual async::AsyncValue onUpdate(const CallbackArgs& kw = {});
  virtual async::AsyncValue onClick(const CallbackArgs& kw = {});
  virtual async::AsyncValue onCancel(const CallbackArgs& kw = {});
  virtual async::AsyncValue onScroll(const CallbackArgs& kw = {});
  virtual async::AsyncValue onLeft(const CallbackArgs& kw = {});
  virtual async::AsyncValue onRight(const CallbackArgs& kw = {});
  virtual async::AsyncValue onUp(const CallbackArgs& kw = {});
  virtual async::AsyncValue onDown(const CallbackArgs& kw = {});
  virtual async::AsyncValue onFocus(const CallbackArgs& kw = {});
  virtual async::AsyncValue onBlur(const CallbackArgs& kw = {});
  virtual async::AsyncValue onHoverIn(const CallbackArgs& kw = {});
  virtual async::AsyncValue onHoverOut(const CallbackArgs& kw = {});
  // True, 1 or 1.0.
  static bool isTrue(const async::AsyncValue& v);

  // ---- input and state
  virtual bool click();
  virtual bool cancel();
  virtual bool hoverOver();
  virtual bool hoverOut();
  virtual void arrowPress(const std::string& arrow);
  virtual bool focus();
  virtual void blur();
  virtual void makeActive();
  virtual void makeInactive();
  virtual void show();
  virtual void hide(bool offscreen = false);
  bool checkHidden(bool propagate_children = true);
  virtual void setOpacity(double num);
  std::shared_ptr<async::Tween> fadeOut(double duration, const async::AsyncValue& then = {}, bool start = true);
  std::shared_ptr<async::Tween> fadeIn(double duration, const async::AsyncValue& then = {}, bool start = true);
  virtual void update(int64_t frame = -1);
  virtual void draw();
  // Puts what draw() would draw into the UI's draw batch instead; false
  // (having added nothing) when the element must draw itself. A plain
  // container draws nothing and so batches.
  virtual bool batchInto(draw::Batch& batch);
  // The shader the element built for itself: only that one batches (a
  // script may have put another in `shader`).
  const AShader* batch_shader = nullptr;
  // Where the batch found each uniform it reads in that shader (index + 1;
  // 0 until looked up), so a frame's reads are no name searches.
  int batch_uniform_at[28] = {};

  // After a window-size change, for elements holding framebuffers.
  virtual void refreshFramebuffers() {}
  // Whether a point in render pixels is inside the element's absolute bounds.
  virtual bool containsPoint(double x, double y) const;

 private:
  std::vector<std::pair<std::string, Callback>> callbacks_;
  std::shared_ptr<async::Tween> fade(double duration, double target, const async::AsyncValue& then, bool start);
};

template <class Table>
Table UIElement::withMaskUniforms(Table t) {
  typename Table::value_type entry;
  entry.first = "mask";
  entry.second.length = 4;
  t.push_back(entry);
  return t;
}

// Errors with the messages scripts see.
class UIValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class UIKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vantle::ui2d
