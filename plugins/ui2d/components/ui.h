// The UI manager: one per engine, stored as the engine's `ui`. It owns the
// elements, tracks focus, feeds the focused element its input each frame,
// runs callback code and menu scripts, and draws the element tree into a
// render-size target that is scaled to the window by the whole-number
// render scale. It is an async state: its tweens, waits and named queues
// run at the start of its update. docs/ui.md describes the inner working.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engineassets/async/async.h"
#include "engineassets/engine.h"
#include "engineassets/gl/framebuffer.h"
#include "engineassets/data/value.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle {
class Image;
}

namespace vantle::ui2d {

namespace draw {
class Batch;
}
class FontLib;
class SpeechBubble;
struct SpeechBubbleOptions;

class UI : public UIHooks, public AsyncState, public std::enable_shared_from_this<UI> {
 public:
  explicit UI(VantleGame& engine);
  ~UI() override;

  // Builds what needs the GL context (the required elements "fader" and
  // "whiteout"); the constructor calls it when a context is current.
  void createRequiredElements();

  VelApp* vantle;
  VantleGame* engine;
  std::map<std::string, std::shared_ptr<UIElement>> elements_by_id;
  std::shared_ptr<UIElement> focused_item, last_focused_item, active_item;
  bool has_focus = false;
  // The UI had the focus when this frame's input was handed out: the keys of
  // this frame were its own, even if a confirmed answer gave the focus back.
  bool input_taken = false;
  std::map<std::string, std::shared_ptr<UIElement>> textboxes;
  std::map<std::string, std::shared_ptr<UIElement>> state_render_buffers;
  std::shared_ptr<FontLib> font_lib;
  Map PROJECT_SETTINGS;
  int64_t render_scale = 1;
  int64_t frame = 0;  // frames updated so far; the number elements get

  // Render size in pixels: the project's RENDER_SIZE, else the window size
  // over the render scale.
  std::pair<double, double> renderSize() const;
  // The whole-number scale the UI is drawn at: the render scale, lowered
  // until the render size fits the window.
  int64_t drawScale() const;

  // ---- elements
  const std::vector<std::shared_ptr<UIElement>>& elements() const { return elements_; }
  void addElement(const std::shared_ptr<UIElement>& element);
  // Takes the element and its descendants out of storage and the id table;
  // the descendants are marked deleted too.
  void removeElement(const std::shared_ptr<UIElement>& element, bool ignore_parent = false);
  std::shared_ptr<UIElement> getElement(const std::string& id) const;
  // Sends are ids, resolved when the element later gets the arrows (the
  // targets may not exist yet while menus are being built).
  void registerSends(const std::shared_ptr<UIElement>& element, const std::string& left, const std::string& up,
                     const std::string& right, const std::string& down);
  // Resolves every pending send whose target exists now.
  void hookupSends();
  // Elements in drawing order: live, shown, ascending z (ties: storage order).
  std::vector<std::shared_ptr<UIElement>> drawOrder() const;

  void focus() { has_focus = true; }
  void blur() { has_focus = false; }
  // Moves the focus to an element through its focus(); nothing clears it.
  void setFocusedItem(const std::shared_ptr<UIElement>& element);

  // ---- callbacks, menus (Python)
  // Runs a callback script (defines RUN_CALLBACK) for the element with the
  // keyword arguments; script errors are reported and give nothing.
  async::AsyncValue callbackExec(UIElement& element, const std::string& code, const CallbackArgs& kwargs);
  // The local name the current state is bound to in callback code.
  std::string stateVariableName() const;
  void loadMenus(const std::vector<std::string>& names);
  // Runs one menu script; false (after an error report naming the file)
  // when it is missing or raises.
  bool loadMenu(const std::string& name);
  // The namespace a menu script left behind (a script dict), or null.
  std::shared_ptr<void> getMenu(const std::string& name) const;
  std::map<std::string, std::shared_ptr<void>> menus;

  // ---- resources
  std::string plugin_project_folder_path(const std::vector<std::string>& parts = {}) const;
  // Loads an image once per path; later calls return the same image.
  std::shared_ptr<Image> loadImage(const std::string& path);
  std::map<std::string, std::shared_ptr<Image>> imagescache;
  // Plays the sound file that "sounds" names for the preset; nothing when
  // the preset names no file.
  void playSoundPreset(const std::string& name);
  // Reads settings.velson of the project's ui2d folder over the plugin's
  // defaults (plugins/ui2d/assets/settings.velson).
  void loadSettings();
  // The plugin's own assets folder.
  std::string pluginAssetsPath(const std::vector<std::string>& parts = {}) const;

  // A state-render element under parent, stored in state_render_buffers.
  // The element kind registers its maker in stateRenderFactory().
  std::shared_ptr<UIElement> createStateRenderBuffer(const std::string& name,
                                                     const std::shared_ptr<UIElement>& parent = nullptr);
  using StateRenderFactory =
      std::function<std::shared_ptr<UIElement>(UI&, const std::string&, const std::shared_ptr<UIElement>&)>;
  static StateRenderFactory& stateRenderFactory();

  // ---- named queues
  std::map<std::string, async::QueuePtr> queues;
  // Appends items (one or a list) to the named queue, creating it (paused).
  void addToQueue(const std::string& name, const async::AsyncValue& items, bool locking = true);
  void startQueue(const std::string& name);
  void pauseQueue(const std::string& name);
  void clearQueue(const std::string& name);
  // Advances the named queue; a name with no queue does nothing.
  void nextInQueue(const std::string& name);

  // ---- screen fades on the "fader" and "whiteout" elements
  void fadeIn(double time = 0.5, const async::AsyncValue& then = {});
  void fadeOut(double time = 0.5, const async::AsyncValue& then = {});
  void whiteIn(double time = 0.5, const async::AsyncValue& then = {});
  void whiteOut(double time = 0.5, const async::AsyncValue& then = {});

  // ---- speech bubbles and messages (speech_bubble.cpp)
  std::shared_ptr<SpeechBubble> createSpeechBubble(const std::string& text, SpeechBubbleOptions opts);
  std::shared_ptr<SpeechBubble> createSpeechBubbleAndDisplay(const std::string& text, SpeechBubbleOptions opts);
  // A bubble at the bottom of its parent, answers above it, the text frame.
  std::shared_ptr<SpeechBubble> createMessage(const std::string& text, SpeechBubbleOptions opts);
  std::shared_ptr<SpeechBubble> createMessageAndDisplay(const std::string& text, SpeechBubbleOptions opts);
  // The default maker of follow-up bubbles for text answers: a callable
  // (text, frametype=, ondestroy_as_child=, parent=, top=) -> shown bubble.
  async::AsyncValue bubbleMaker();
  // startDisplacement of the named state-render element.
  void startRenderDisplacement(const std::string& state_name, const std::string& displacement, double time);

  std::string asyncText() const override { return "UI"; }

  virtual void update();
  virtual void draw();
  // Runs of elements of the common kinds go to GL in one draw each (see
  // ui_batch.h); off, every element draws itself. Same picture either way.
  bool batch_draws = true;
  // GL draws the last draw() made for elements (batches and self-drawn).
  int drawCalls() const { return draw_calls_; }
  void refreshFramebuffers() override;
  void setRenderScale(int64_t scale) override;
  // Where the render-size picture lands in the window: (x, y) of its top
  // left in window pixels, y down.
  std::pair<int, int> windowOffset() const;
  // A window point (pixels, y down) in render pixels.
  std::pair<double, double> windowToRender(double x, double y) const;

 private:
  void resolveSends(UIElement& e);
  void deliverInput();
  void ensureTarget();
  void screenFade(const std::string& id, double from, double time, const async::AsyncValue& then, bool fade_in);
  std::vector<std::shared_ptr<UIElement>> elements_;
  struct Sends {
    std::weak_ptr<UIElement> element;
    std::string left, up, right, down;
  };
  std::vector<Sends> pending_sends_;
  std::weak_ptr<UIElement> hovered_;
  // The render-size target and the shader that puts it on the window.
  FramebufferState target_owner_;
  std::shared_ptr<Framebuffer> target_;
  std::shared_ptr<AShader> final_shader_;
  int target_w_ = 0, target_h_ = 0;
  std::shared_ptr<draw::Batch> batch_;
  int draw_calls_ = 0;
};

}  // namespace vantle::ui2d
