// Textbox: the dialogue box. A nine-part frame with a text written letter
// by letter inside, optionally a tail pointing at the speaker and a box of
// answers. It passes the player's action and cancel presses to its writer
// once a frame, and when the text is read runs its finishing code and
// follow-ups and goes away, or shows its answers.
//
// AnswerBox: the answers of a text box, a cursor moved with up and down; a
// confirmation opens a follow-up speech bubble (a text result), activates a
// prepared text box, or runs the answer's action.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engineassets/data/value.h"
#include "plugins/ui2d/components/text/text_renderers.h"
#include "plugins/ui2d/components/ui_element.h"

namespace vantle::ui2d {

class Frame;
class Textbox;
class AnswerBox;
class SpeechBubbleTail;

// One answer: the name shown in the list and its result.
struct Answer {
  std::string name;
  enum Kind { TEXT, BOX, ACTION, UNKNOWN } kind = ACTION;
  std::string text;              // TEXT: the follow-up bubble's text
  std::shared_ptr<Textbox> box;  // BOX: shown next
  async::AsyncValue action;      // ACTION: anything doAsyncAction accepts
  std::string unknown;           // UNKNOWN: what was given, for the report

  static Answer ofText(std::string name, std::string text);
  static Answer ofBox(std::string name, std::shared_ptr<Textbox> box);
  static Answer ofAction(std::string name, async::AsyncValue action);
};

// A cancel answer: nothing, an index, or an answer's name.
using CancelAnswer = std::variant<std::monostate, int64_t, std::string>;

// A point in render pixels.
using Point = std::pair<double, double>;

// Frames before a shown answer box takes a confirmation (0.2 seconds).
constexpr int64_t ANSWER_GUARD_FRAMES = 12;
constexpr double TIME_BEFORE_INTERACTIVE = 0.2;

// The writer speed a box takes when none is given: the game setting
// "text_speed" (letters per frame), else 0.5.
double gameTextSpeed(const UI* ui);
constexpr const char* TEXT_SPEED_SETTING = "text_speed";

// Whether a live element outside `element` (not it, not below it) has the
// focus: something the game opened meanwhile (the next bubble) took input.
bool focusHeldOutside(const UI* ui, const UIElement& element);

struct TextboxOptions {
  std::string text;
  // Frame image name; nothing: the project's "frames" "text". no_frame: none.
  std::optional<std::string> frametype;
  bool no_frame = false;
  std::optional<std::string> frame_plugin_ui_folder_path, font_plugin_ui_folder_path;
  FontRef font;
  Value color = Value("default");
  std::optional<double> speed;  // nothing: the game's text speed
  double hurry_speed = 1;
  Dim left = 0, top = 0, right = AUTO, bottom = AUTO;
  double zindex = 5;
  double width = 256, height = 48;
  double text_left = 16, text_top = 8, text_right = 24, text_bottom = 6;
  std::optional<Point> point_at;
  bool position_from_tail = true;
  int64_t lines = 2;
  bool interactive = true, dismissable = true;
  Callback onfinished;
  bool allow_delete = true;
  std::optional<std::vector<Answer>> answers;
  CancelAnswer cancel_answer;
  std::string answer_position = "below";
  std::optional<double> answer_top = 72;
  std::optional<std::string> answer_frametype;
  // Makes follow-up bubbles for text answers: called with the text and the
  // keyword options frametype, ondestroy_as_child, parent (an id) and top.
  // Nothing: the UI manager's createSpeechBubbleAndDisplay.
  async::AsyncValue creation_func;
  async::AsyncValue ondestroy_child, ondestroy_as_child;
  async::AsyncValue item;
  bool created_for_overworld = false;
  bool autostart = true;
  async::AsyncValue then;
  bool allow_take_focus = false;
  // id, callbacks ("ondestroy", ...) and the other element options; the
  // anchors, size and zindex above win.
  ElementOptions base;
  std::shared_ptr<TextHost> host;
};

class Textbox : public UIElement, public TextWriterParent {
 public:
  static std::shared_ptr<Textbox> create(const std::shared_ptr<UIElement>& parent, UI* ui, TextboxOptions opts = {});
  void build(const std::shared_ptr<UIElement>& parent, UI* ui, TextboxOptions opts);

  std::string text;
  std::optional<std::string> frametype;  // nothing: no frame
  std::optional<std::string> frame_plugin_ui_folder_path, font_plugin_ui_folder_path;
  FontRef font;
  Value color;
  double speed = 0.5;
  bool has_finished = false;
  bool clicked = false;
  Callback onfinished;
  bool autostart = true;
  async::AsyncValue item;
  bool interactive = true, dismissable = true, allow_delete = true;
  bool was_dismissed = false;
  bool position_from_tail = false;
  std::shared_ptr<Frame> frame;
  std::shared_ptr<AnimatedTextrender> textelement;
  std::shared_ptr<SpeechBubbleTail> tail;
  std::shared_ptr<AnswerBox> answer_box;
  async::AsyncValue creation_func;
  async::AsyncValue ondestroy_child, ondestroy_as_child;
  std::string answer_position = "below";
  std::optional<double> answer_top;
  std::vector<async::AsyncValue> thens;
  std::shared_ptr<TextHost> host;
  // Run first in every update while shown: a bubble follows its speaker.
  std::function<void()> follow_speaker;

  void then(const async::AsyncValue& items);
  void activate();
  void update(int64_t frame = -1) override;
  void setAnswers(const std::vector<Answer>& answers, const CancelAnswer& cancel_answer = {},
                  const std::optional<std::string>& answer_position = std::nullopt,
                  std::optional<double> top = std::nullopt,
                  const std::optional<std::string>& answer_frametype = std::nullopt);
  // A new text on the same box; with a queue name, reading it moves that
  // UI queue on.
  void changeText(const std::string& text, const Callback& onfinished = {},
                  const std::optional<std::string>& queue = std::nullopt);
  void destroy(bool ignore_parent = false) override;
  void finishedText() override;
  void reposition(Dim top = AUTO, Dim left = AUTO, Dim right = AUTO, Dim bottom = AUTO);
  void adjustPosition();
  // Goes away: deleted when allowed, else hidden (was_dismissed) and blurred.
  void dismiss();
  std::string className() const override { return "Textbox"; }
  // Draws with the base draw: nothing without a shader of its own.
  bool batchInto(draw::Batch&) override { return !shader; }

  bool textHasFinished() const override { return has_finished; }
  bool textHasAnswerBox() const override { return answer_box != nullptr; }

 private:
  std::shared_ptr<AnimatedTextrender> makeText(const std::string& text, const AnimatedTextOptions& like);
  double text_left_ = 16, text_top_ = 8, text_w_ = 216, text_h_ = 34;
  double hurry_speed_ = 1;
  int64_t lines_ = 2;
};

struct AnswerBoxOptions {
  std::vector<Answer> answers;
  CancelAnswer cancel_answer;
  std::optional<std::string> frame_type;  // nothing: the project's "frames" "question"
  std::optional<std::string> frame_plugin_ui_folder_path;
  FontRef font;  // nothing: the text box's font
  std::optional<std::string> answer_frametype;
  async::AsyncValue creation_func;
  async::AsyncValue ondestroy_as_child;
  int64_t answers_shown_without_scroll = 4;
  Dim left = AUTO, right = 0, top = 72, bottom = AUTO;
  double zindex = 2;
  async::AsyncValue then;
  ElementOptions base;
};

class AnswerBox : public UIElement {
 public:
  // The parent must be a text box.
  static std::shared_ptr<AnswerBox> create(const std::shared_ptr<Textbox>& parent, UI* ui, AnswerBoxOptions opts);
  void build(const std::shared_ptr<Textbox>& parent, UI* ui, AnswerBoxOptions opts);

  // The UI frame number when shown (the guard counts frames from it).
  std::optional<int64_t> shown_at;
  std::vector<std::string> answer_names;
  std::vector<Answer> answer_results;
  int64_t selected = 0;
  CancelAnswer cancel_answer;
  std::shared_ptr<AnimatedTextrender> textelement, cursor;
  std::shared_ptr<Frame> frame;
  std::shared_ptr<UIElement> scroller, scroll_stretcher;
  std::optional<std::string> answer_frametype;
  async::AsyncValue creation_func;
  async::AsyncValue ondestroy_as_child;
  std::vector<async::AsyncValue> thens;

  std::shared_ptr<Textbox> textbox() const;
  void then(const async::AsyncValue& items);
  // Shows the answers (frame, list, cursor) and starts the guard.
  void show() override;
  void setPos() override;
  void arrowPress(const std::string& arrow) override;
  void setCursorPos();
  bool cancel() override;
  // Confirms the selected answer.
  bool click() override;
  std::string className() const override { return "AnswerBox"; }
  // Draws with the base draw: nothing without a shader of its own.
  bool batchInto(draw::Batch&) override { return !shader; }

 private:
  bool tooFast() const;
};

}  // namespace vantle::ui2d
