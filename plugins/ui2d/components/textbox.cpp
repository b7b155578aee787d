/*
 * Builds and runs the dialogue box: a framed text written out frame by frame, with an optional
 * speech tail and an optional list of answers. A box starts hidden; activate() shows it, update()
 * passes the key state to the writer, and finishedText() then either runs the finishing code and
 * follow-ups or opens the answer list. In the list, click() runs the follow-ups and the chosen
 * result, then dismisses the owning box, which destroys or hides it. Both classes share the UI's
 * focus, so a closing box checks who holds it before giving input back. Game code can destroy a
 * box from inside its own calls, hence the local shared pointers and the repeated DELETED checks.
 */
#include "plugins/ui2d/components/textbox.h"

#include <algorithm>
#include <cmath>

#include "engineassets/data/helper.h"
#include "plugins/ui2d/components/frame.h"
#include "plugins/ui2d/components/speech_bubble.h"
#include "plugins/ui2d/components/ui.h"

namespace vantle::ui2d {

// The kind tells AnswerBox::click() which of the result fields to read, so each factory sets the
// kind and its matching field together.
Answer Answer::ofText(std::string name, std::string text) {
  Answer a;
  a.name = std::move(name);
  a.kind = TEXT;
  a.text = std::move(text);
  return a;
}

// The answer shares ownership of the box until it is picked; click() does nothing with it if it
// has been deleted by then.
Answer Answer::ofBox(std::string name, std::shared_ptr<Textbox> box) {
  Answer a;
  a.name = std::move(name);
  a.kind = BOX;
  a.box = std::move(box);
  return a;
}

// The action is stored without being run; click() runs it when this answer is picked.
Answer Answer::ofAction(std::string name, async::AsyncValue action) {
  Answer a;
  a.name = std::move(name);
  a.kind = ACTION;
  a.action = std::move(action);
  return a;
}

// A missing, non-numeric, zero or negative setting gives 0.5, so the result is above zero in every
// case.
double gameTextSpeed(const UI* ui) {
  if (ui && ui->vantle) {
    Value v = ui->vantle->getGameSetting(Key(TEXT_SPEED_SETTING), Value());
    if (v.isNumber() && v.asNumber() > 0) return v.asNumber();
  }
  return 0.5;
}

// Walks from the focused element up through its parents. Focus on the element itself or on
// something inside it gives false, and so does no focus or a deleted focused item. True therefore
// means that a live element elsewhere has the input and it must not be taken away.
bool focusHeldOutside(const UI* ui, const UIElement& element) {
  if (!ui || !ui->focused_item || ui->focused_item->DELETED) return false;
  for (auto e = ui->focused_item; e; e = e->parent.lock())
    if (e.get() == &element) return false;
  return true;
}

namespace {

// An empty string counts as no callback, the same as none; update() and changeText() rely on this.
bool emptyCallback(const Callback& c) {
  return c.isNone() || (c.is<std::string>() && c.get<std::string>().empty());
}

// Looks up the frame image by kind in the project's "frames" map. A missing UI, map or entry, or
// an entry that is not text, gives the fallback.
std::string frameSetting(const UI* ui, const char* kind, const char* fallback) {
  if (ui)
    if (const Value* f = ui->PROJECT_SETTINGS.find("frames"); f && f->isMap())
      if (const Value* v = f->asMap().find(kind); v && v->isText()) return v->asText();
  return fallback;
}

// Runs a piece of game code (a follow-up, a finishing callback) so that an
// error in it is reported and the box carries on.
template <class F>
void guarded(const std::string& what, const std::string& id, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    G().error(what, "of text box", id, "failed:", e.what());
  }
}

// Flattens one level: a list adds its items one by one without the empty ones, and a single value
// is added as it is. None adds nothing, so callers can pass an unset option straight in.
void appendThens(std::vector<async::AsyncValue>& into, const async::AsyncValue& items) {
  if (items.isNone()) return;
  if (items.is<async::AsyncList>()) {
    for (const auto& i : items.get<async::AsyncList>())
      if (!i.isNone()) into.push_back(i);
  } else {
    into.push_back(items);
  }
}

// Makes a quoted literal for code text: it's becomes 'it\'s', and a line break becomes a backslash
// and an n, so the literal stays on one line. changeText() needs this to put a queue name into a
// callback given as code.
std::string pyQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

async::AsyncValue dimValue(const Dim& d) { return d.isAuto() ? async::AsyncValue("auto") : async::AsyncValue(d.value); }

}  // namespace

// ---- Textbox --------------------------------------------------------------------

std::shared_ptr<Textbox> Textbox::create(const std::shared_ptr<UIElement>& parent, UI* ui, TextboxOptions o) {
  // Building is a separate step because build() calls shared_from_this(), which needs a shared
  // pointer to own the object already.
  auto t = std::make_shared<Textbox>();
  t->build(parent, ui, std::move(o));
  return t;
}

void Textbox::build(const std::shared_ptr<UIElement>& parent_el, UI* ui_, TextboxOptions o) {
  ui = ui_;
  // Only an axis with neither side given gets a default. On a 256 by 192 screen the box lands at
  // left 256 / 2 - 127 = 1, and a height of 48 puts its top at 144, flush with the bottom edge.
  if (o.created_for_overworld) {
    auto [rw, rh] = ui ? ui->renderSize() : std::pair<double, double>{256, 192};
    if (o.left.isAuto() && o.right.isAuto()) o.left = rw / 2 - 127;
    if (o.top.isAuto() && o.bottom.isAuto()) o.top = rh - o.height;
  }
  ElementOptions b = o.base;
  if (b.id.empty()) b.id = "textbox_" + Helper::randString(6);
  // A box made again under the same id replaces the old one.
  if (ui)
    if (auto it = ui->textboxes.find(b.id); it != ui->textboxes.end()) {
      // The local pointer keeps the old box alive once its map entry is gone. Erasing first also
      // means that the old box finds no entry of its own to remove while it is being destroyed.
      auto old = it->second;
      ui->textboxes.erase(it);
      if (old && !old->DELETED) old->destroy();
    }
  b.left = o.left;
  b.top = o.top;
  b.right = o.right;
  b.bottom = o.bottom;
  b.width = o.width;
  b.height = o.height;
  b.zindex = o.zindex;
  b.allow_take_focus = o.allow_take_focus;
  b.hidden = false;

  text = o.text;
  if (!o.no_frame) frametype = o.frametype ? *o.frametype : frameSetting(ui, "text", "bwtext");
  frame_plugin_ui_folder_path = o.frame_plugin_ui_folder_path;
  font_plugin_ui_folder_path = o.font_plugin_ui_folder_path;
  font = o.font;
  // The word "default" stands for the colour 90, 82, 82; any other value is passed on unchanged.
  color = o.color.isText() && o.color.asText() == "default" ? Value(vantle::List{Value(90), Value(82), Value(82)}) : o.color;
  speed = o.speed ? *o.speed : gameTextSpeed(ui);
  hurry_speed_ = o.hurry_speed;
  lines_ = o.lines;
  interactive = o.interactive;
  dismissable = o.dismissable;
  onfinished = o.onfinished;
  allow_delete = o.allow_delete;
  autostart = o.autostart;
  item = o.item;
  creation_func = o.creation_func;
  ondestroy_child = o.ondestroy_child;
  ondestroy_as_child = o.ondestroy_as_child;
  answer_position = o.answer_position;
  answer_top = o.answer_top;
  host = o.host;
  // The box writes its own text once a frame; the manager leaves its
  // children alone.
  updates_children = true;

  construct(parent_el, ui, b);
  // The box stays hidden while its parts are made and until activate() shows it.
  hide();
  has_finished = false;
  actionPressed = actionDown = cancelPressed = cancelDown = false;
  was_dismissed = false;
  auto self = std::static_pointer_cast<Textbox>(shared_from_this());
  // From here on the element is already part of the UI, so an error while making the parts has to
  // take it out again before it is passed on.
  try {
    if (frametype) {
      FrameOptions fo;
      fo.img = *frametype;
      fo.plugin_ui_folder_path = frame_plugin_ui_folder_path;
      fo.base.id = id + "_frame";
      frame = Frame::create(self, ui, fo);
    }
    // The text area is what the margins leave: a box 254 wide with 16 on the left and 16 on the
    // right gives 222.
    text_left_ = o.text_left;
    text_top_ = o.text_top;
    text_w_ = o.width - o.text_left - o.text_right;
    text_h_ = o.height - o.text_top - o.text_bottom;
    AnimatedTextOptions like;
    like.left = text_left_;
    like.top = text_top_;
    like.width = text_w_;
    like.height = text_h_;
    like.speed = speed;
    like.hurry_speed = hurry_speed_;
    like.lines = lines_;
    like.interactive = interactive;
    like.dismissable = dismissable;
    textelement = makeText(text, like);
    if (o.point_at) {
      TailOptions to;
      to.point_at = o.point_at;
      to.base.id = id + "_tail";
      tail = SpeechBubbleTail::create(self, ui, to);
    }
    // Only now: the tail's first placement never moves the box.
    position_from_tail = o.position_from_tail;
    // The answers come after the text because the answer list reads this box's font and line
    // height, and after the fields above because setAnswers() takes its defaults from them.
    if (o.answers)
      setAnswers(*o.answers, o.cancel_answer, o.answer_position, o.answer_top, o.answer_frametype);
  } catch (...) {
    if (ui) ui->removeElement(self, false);
    DELETED = true;
    throw;
  }
  // Registered only once all parts exist, so a failed build leaves no entry under this id.
  if (ui) ui->textboxes[id] = self;
  then(o.then);
  clicked = false;
  // A click (the action key while focused, or the pointer) counts as an
  // action press for the writer on the next update.
  std::weak_ptr<Textbox> weak = self;
  // The box owns this callback, so it captures a weak pointer; a shared one would make the box
  // keep itself alive.
  setCallback("click", async::fn(
                           [weak]() {
                             if (auto t = weak.lock()) t->clicked = true;
                           },
                           "textbox_click"));
  onCreate();
}

// Used for the first text and for each replacement. Layout and speed come from the given options,
// while text, font, colour, id and host are overwritten with the box's own, so whatever the caller
// puts in those is ignored.
std::shared_ptr<AnimatedTextrender> Textbox::makeText(const std::string& t, const AnimatedTextOptions& like) {
  AnimatedTextOptions to = like;
  to.text = t;
  to.font = font;
  to.default_colour = color;
  to.plugin_ui_folder_path = font_plugin_ui_folder_path;
  to.zindex = 2;
  to.base.id = id + "_text";
  to.host = host;
  auto e = AnimatedTextrender::create(shared_from_this(), ui, to);
  e->setPos();
  return e;
}

// Adds to the follow-ups already there. They run when the text finishes, or, in a box with
// answers, when an answer is picked.
void Textbox::then(const async::AsyncValue& items) { appendThens(thens, items); }

void Textbox::activate() {
  has_finished = false;
  // Keys held for an earlier showing must not hurry this one.
  actionPressed = actionDown = cancelPressed = cancelDown = false;
  if (ui) ui->focus();
  // A box that was hidden instead of destroyed may still have its answer list open from last time;
  // it must wait for the text to finish again.
  if (was_dismissed) {
    if (answer_box) answer_box->hide();
    was_dismissed = false;
  }
  if (frame) frame->activate();
  textelement->activate();
  if (tail) tail->show();
  UIElement::show();
  setChildrenPos();
  if (interactive) focus();
}

void Textbox::update(int64_t frame_no) {
  UIElement::update(frame_no);
  if (hidden || DELETED) return;
  // The speaker hook, the writer and the finishing code below can all destroy this box. This
  // pointer keeps the object valid until the method returns, and each DELETED check stops work on
  // a box that is gone.
  auto keep = shared_from_this();
  if (follow_speaker) follow_speaker();
  if (DELETED) return;
  if (frame) frame->update(frame_no);
  // A local copy, since changeText() may swap textelement while the writer is still running; the
  // old writer must live until its update returns.
  auto t = textelement;
  t->actionPressed = actionPressed || clicked;
  t->actionDown = actionDown;
  t->cancelPressed = cancelPressed;
  t->cancelDown = cancelDown;
  t->last_update_frame = frame_no;
  t->update(frame_no);
  if (DELETED) return;
  // An interactive box is not finished from here, and neither is one without finishing code.
  if (t->lbl_status == STATUS_DONE && !interactive && !emptyCallback(onfinished)) finishedText();
  if (DELETED) return;
  // Clicking the box while its answer list is open hands the input to the list.
  if (clicked && answer_box && !answer_box->set_hidden) answer_box->focus();
  // A click is one press.
  clicked = false;
}

void Textbox::finishedText() {
  has_finished = true;
  auto keep = shared_from_this();
  if (!answer_box) {
    // The callback is taken out before it runs, so it runs once, and a new one that it installs
    // through changeText() is not wiped afterwards.
    Callback cb = onfinished;
    onfinished = {};
    guarded("The finishing code (onfinished)", id, [&] { doCallback(cb); });
    // Loops over a copy because a follow-up may call then() on this box, which would grow the list
    // during the loop. Each one is guarded on its own, so a failing one does not stop the rest.
    for (const auto& t : std::vector(thens)) guarded("A follow-up", id, [&] { async::doAsyncAction(t); });
    if (dismissable && !DELETED) dismiss();
  } else {
    // With answers, the follow-ups wait for the choice: they are copied to the list, unless it has
    // its own, and click() runs them. The onfinished callback is not run on this path.
    if (answer_box->thens.empty()) answer_box->thens = thens;
    answer_box->show();
    answer_box->focus();
  }
}

// With allow_delete the box is gone for good. Otherwise it is only hidden, and was_dismissed tells
// the next activate() to clear away the old answer list.
void Textbox::dismiss() {
  if (DELETED) return;
  if (allow_delete) {
    destroy();
    return;
  }
  was_dismissed = true;
  hide();
  // Only this box's own focus goes; a follow-up may hold it already.
  if (ui && ui->focused_item == shared_from_this()) blur();
}

void Textbox::setAnswers(const std::vector<Answer>& answers, const CancelAnswer& cancel,
                         const std::optional<std::string>& position, std::optional<double> top_distance,
                         const std::optional<std::string>& follow_frametype) {
  // The distance is the argument if given, else the box's answer_top, else 72. "above" forces it
  // negative, so both 72 and -72 become -72.
  std::string pos = position ? *position : answer_position;
  double distance = top_distance ? *top_distance : (answer_top ? *answer_top : 72);
  if (pos == "above") distance = -std::abs(distance);
  // The new list gets the same id as the old one, so the old one goes first.
  if (answer_box && !answer_box->DELETED) answer_box->destroy();
  AnswerBoxOptions ao;
  ao.answers = answers;
  ao.cancel_answer = cancel;
  ao.top = distance;
  ao.answer_frametype = follow_frametype ? follow_frametype : frametype;
  ao.creation_func = creation_func;
  // The names shift by one level here: what this box keeps for its child is, for the answer list,
  // the value it passes on to the follow-up bubble.
  ao.ondestroy_as_child = ondestroy_child;
  ao.base.id = id + "_answers";
  answer_box = AnswerBox::create(std::static_pointer_cast<Textbox>(shared_from_this()), ui, ao);
}

void Textbox::changeText(const std::string& new_text, const Callback& finished, const std::optional<std::string>& queue) {
  auto old = textelement;
  // The layout is read from the old text element and not from the build options, so later changes
  // to it carry over. It must be read before the element is destroyed.
  AnimatedTextOptions like;
  like.letter_by_letter = old->letter_by_letter;
  like.left = old->left;
  like.top = old->top;
  like.width = old->width;
  like.height = old->height;
  like.interactive = old->interactive;
  like.dismissable = old->dismissable;
  like.lines = old->lines;
  like.speed = old->default_speed;
  like.hurry_speed = hurry_speed_;
  old->destroy();
  text = new_text;
  textelement = makeText(new_text, like);
  textelement->activate();
  // The new text is read anew: its end finishes the box again.
  has_finished = false;
  onfinished = finished;
  if (queue && ui) {
    // A callback given as code gets one more line. With finished "done()" and queue "intro" the
    // result is done(), a line break, then ui.nextInQueue('intro').
    if (finished.is<std::string>()) {
      onfinished = finished.get<std::string>() + "\nui.nextInQueue(" + pyQuoted(*queue) + ")";
    } else if (emptyCallback(finished)) {
      onfinished = "ui.nextInQueue(" + pyQuoted(*queue) + ")";
    } else {
      // A callable is wrapped instead: it runs through the box if that still exists, and the queue
      // moves on even if it does not. The UI is held as a plain pointer and must outlive the
      // callback.
      UI* u = ui;
      std::string q = *queue;
      std::weak_ptr<UIElement> weak = shared_from_this();
      onfinished = async::fn(
          [weak, finished, u, q]() {
            if (auto me = weak.lock()) me->doCallback(finished);
            u->nextInQueue(q);
          },
          "finished_then_next_in_queue");
    }
  }
}

void Textbox::destroy(bool ignore_parent) {
  if (DELETED) return;
  // The map may hold the last other reference to this box, so erasing the entry could otherwise
  // free it in the middle of this method.
  auto keep = shared_from_this();
  if (ui) {
    auto it = ui->textboxes.find(id);
    // Removes the entry only if it is this box; another one may be registered under the same id by
    // now.
    if (it != ui->textboxes.end() && it->second == keep) ui->textboxes.erase(it);
    // Input goes back to the game, unless a follow-up (opened by the
    // finishing code or a then-item) has taken it meanwhile.
    if (!answer_box && !focusHeldOutside(ui, *this)) ui->blur();
  }
  UIElement::destroy(ignore_parent);
  // Runs after the element is destroyed. A callable receives the box's id; anything else is run as
  // an action.
  if (!ondestroy_as_child.isNone()) {
    guarded("The ondestroy_as_child callable", id, [&] {
      if (async::isCallable(ondestroy_as_child)) async::callValue(ondestroy_as_child, {id});
      else async::doAsyncAction(ondestroy_as_child);
    });
  }
}

// Mind the order: top, left, right, bottom. All four are replaced, so a side that should not count
// has to be passed as auto.
void Textbox::reposition(Dim t, Dim l, Dim r, Dim b) {
  top = t;
  left = l;
  right = r;
  bottom = b;
  adjustPosition();
}

void Textbox::adjustPosition() {
  setPos();
  setChildrenPos();
  if (answer_box) {
    answer_box->setPos();
    if (frame) frame->setPos();
    textelement->setPos();
  }
}

// ---- AnswerBox ------------------------------------------------------------------

std::shared_ptr<AnswerBox> AnswerBox::create(const std::shared_ptr<Textbox>& parent, UI* ui, AnswerBoxOptions o) {
  auto a = std::make_shared<AnswerBox>();
  a->build(parent, ui, std::move(o));
  return a;
}

void AnswerBox::build(const std::shared_ptr<Textbox>& tb, UI* ui_, AnswerBoxOptions o) {
  if (!tb) throw UIValueError("An answer box needs a text box as its parent");
  ui = ui_;
  ElementOptions b = o.base;
  b.left = o.left;
  b.right = o.right;
  b.top = o.top;
  b.bottom = o.bottom;
  b.zindex = o.zindex;
  // The list stays hidden until the text box has finished its text and calls show().
  b.hidden = true;
  construct(tb, ui, b);
  auto self = std::static_pointer_cast<AnswerBox>(shared_from_this());

  // All names are drawn as one text, a line per answer. setCursorPos() works out the row from the
  // index alone, so each name has to fit on one line.
  std::string joined;
  for (size_t i = 0; i < o.answers.size(); ++i) {
    answer_names.push_back(o.answers[i].name);
    if (i) joined += "\n";
    joined += o.answers[i].name;
  }
  answer_results = o.answers;
  // An unknown result is reported but stays in the list, so names, results and cursor rows keep
  // the same indexes.
  for (const auto& a : answer_results)
    if (a.kind == Answer::UNKNOWN)
      G().error("The answer '" + a.name + "' of text box", tb->id,
                "has a result of an unknown kind (" + a.unknown +
                    "); a result is a text, a text box, or something to run");
  selected = 0;
  // A cancel answer must name an answer; otherwise cancel does nothing.
  cancel_answer = o.cancel_answer;
  // With three answers the valid numbers are 0 to 2; a 3 is reported and dropped, which makes
  // cancel() do nothing.
  if (auto* i = std::get_if<int64_t>(&cancel_answer); i && (*i < 0 || *i >= int64_t(answer_results.size()))) {
    G().error("The cancel answer", *i, "of text box", tb->id, "is outside its", answer_results.size(), "answers");
    cancel_answer = std::monostate{};
  } else if (auto* n = std::get_if<std::string>(&cancel_answer);
             n && std::find(answer_names.begin(), answer_names.end(), *n) == answer_names.end()) {
    G().error("The cancel answer '" + *n + "' of text box", tb->id, "names no answer");
    cancel_answer = std::monostate{};
  }
  answer_frametype = o.answer_frametype;
  creation_func = o.creation_func;
  ondestroy_as_child = o.ondestroy_as_child;

  FontRef f = std::holds_alternative<std::monostate>(o.font) ? tb->font : o.font;
  AnimatedTextOptions lo;
  lo.text = joined;
  lo.font = f;
  lo.left = 16;
  lo.top = 10;
  // Automatic height and no letter-by-letter writing let the whole list be measured right after
  // creation; the box size below depends on those measures.
  lo.height = AUTO;
  lo.zindex = 2;
  lo.letter_by_letter = false;
  lo.plugin_ui_folder_path = tb->font_plugin_ui_folder_path;
  lo.base.id = id + "_text";
  lo.host = tb->host;
  textelement = AnimatedTextrender::create(self, ui, lo);
  const double list_w = textelement->textrender->actual_width;
  const double list_h = textelement->textrender->actual_height;
  textelement->height = list_h;

  const double L = tb->textelement->textrender->font->line_height;
  const auto N = o.answers_shown_without_scroll;
  // The list has 16 on both sides, with a minimum width of 64. For 4 visible answers and a line
  // height of 16 the height limit is 4 * 16 + 8 = 72, so three rows (48 + 16) give 64 and six rows
  // stop at 72. The inner maximum keeps the upper limit from dropping below 48, as std::clamp
  // requires.
  double w = std::max(64.0, list_w + 32);
  double h = std::clamp(list_h + 16, 48.0, std::max(48.0, double(N) * 16 + L * 0.5));
  setSize(w, h);

  FrameOptions fo;
  fo.img = o.frame_type ? *o.frame_type : frameSetting(ui, "question", "bwquestion");
  fo.width = w;
  fo.height = h;
  fo.plugin_ui_folder_path = o.frame_plugin_ui_folder_path;
  fo.base.id = id + "_frame";
  frame = Frame::create(self, ui, fo);

  AnimatedTextOptions co;
  co.text = RIGHTARROW;
  co.font = f;
  co.left = 8;
  co.top = 10;
  co.height = 16;
  co.zindex = 2;
  co.letter_by_letter = false;
  co.plugin_ui_folder_path = tb->font_plugin_ui_folder_path;
  co.base.id = id + "_cursor";
  co.host = tb->host;
  cursor = AnimatedTextrender::create(self, ui, co);

  // More answers than fit are put into a masked scroller, which passes click and cancel on to this
  // box.
  if (int64_t(o.answers.size()) > N) {
    std::weak_ptr<AnswerBox> weak = self;
    ElementOptions so;
    so.id = id + "_scroller";
    so.left = 8;
    so.top = 10;
    so.width = w - 16;
    so.height = h - 20;
    so.mask_children = true;
    so.callbacks.emplace_back("click", async::fn([weak]() {
                                if (auto a = weak.lock()) a->click();
                              }));
    so.callbacks.emplace_back("cancel", async::fn([weak]() {
                                if (auto a = weak.lock()) a->cancel();
                              }));
    scroller = UIElement::create(self, ui, so);
    // The scroller itself starts at 8, 10, so its new children move back by that much: the list
    // goes from 16, 10 to 8, 0 and the cursor from 8, 10 to 0, 0.
    for (const auto& part : {std::static_pointer_cast<UIElement>(textelement), std::static_pointer_cast<UIElement>(cursor)}) {
      part->setParent(scroller, false);
      part->move(-8, -10);
    }
    // A 1 by 1 element directly below the last row, so that the scroller's content reaches to the
    // end of the list.
    ElementOptions st;
    st.id = id + "_scroller_stretcher";
    st.left = 0;
    st.top = list_h;
    st.width = 1;
    st.height = 1;
    st.never_hide_offscreen = true;
    scroll_stretcher = UIElement::create(scroller, ui, st);
    scroller->maskChildren();
    setCursorPos();
  }
  then(o.then);
  onCreate();
}

// Gives null when the parent is gone or is not a text box, so callers have to check.
std::shared_ptr<Textbox> AnswerBox::textbox() const { return std::dynamic_pointer_cast<Textbox>(parent.lock()); }

void AnswerBox::then(const async::AsyncValue& items) { appendThens(thens, items); }

void AnswerBox::show() {
  if (frame) frame->activate();
  if (textelement) textelement->activate();
  if (cursor) cursor->activate();
  UIElement::show();
  setPos();
  setCursorPos();
  // Starts the waiting time that tooFast() measures; showing the list again starts it anew.
  shown_at = ui ? ui->frame : 0;
}

void AnswerBox::setPos() {
  auto tb = textbox();
  if (tb && !top.isAuto()) {
    // Keeps the list on screen: a box at bottom 0 turns a distance of 72 into -72, which places
    // the list above, and a box at top 0 turns -72 into 72. The new sign is stored, so it stays
    // after the box moves away from the edge.
    if (!tb->bottom.isAuto() && tb->bottom.value == 0 && top.value > 0) top = -top.value;
    else if (!tb->top.isAuto() && tb->top.value == 0 && top.value < 0) top = -top.value;
  }
  if (!frame) return;  // still being built
  setChildrenPos();
  if (scroller) scroller->maskChildren();
}

void AnswerBox::setCursorPos() {
  auto tb = textbox();
  if (!cursor || !tb) return;
  const double L = tb->textelement->textrender->font->line_height;
  // Without a scroller the list starts 10 down, inside one it starts at 0. With a line height of
  // 16, index 2 gives 42 or 32.
  cursor->top = L * double(selected) + (scroller ? 0 : 10);
  cursor->setPos();
  if (scroller) scroller->scrollIntoView(cursor, false);
}

// The selection stops at both ends instead of wrapping round; the sound plays even when it does
// not move.
void AnswerBox::arrowPress(const std::string& arrow) {
  if (arrow == "UP") selected = std::max<int64_t>(0, selected - 1);
  else if (arrow == "DOWN") selected = std::min<int64_t>(int64_t(answer_results.size()) - 1, selected + 1);
  if (ui) ui->playSoundPreset("menu-move");
  setCursorPos();
}

// Refuses input for the first ANSWER_GUARD_FRAMES frames after show(), so a press meant for the
// text does not pick an answer. A list that has not been shown, or has no UI, refuses too.
bool AnswerBox::tooFast() const {
  if (!shown_at || !ui || ui->frame - *shown_at < ANSWER_GUARD_FRAMES) {
    G().debug("TOO FAST!!");
    return true;
  }
  return false;
}

// The follow-ups run first, then the chosen result, and the text box is dismissed last. False
// means that the press was refused and nothing ran.
bool AnswerBox::click() {
  if (tooFast()) return false;
  if (answer_results.empty()) return false;
  auto keep = shared_from_this();
  auto tb = textbox();
  const std::string box_id = tb ? tb->id : id;
  if (ui) ui->playSoundPreset("interact");
  for (const auto& t : std::vector(thens)) guarded("A follow-up", box_id, [&] { async::doAsyncAction(t); });
  // A copy, so game code that changes the answers cannot pull it away while it runs. The index is
  // clamped to the list, which is not empty at this point.
  const Answer answer = answer_results[size_t(std::clamp<int64_t>(selected, 0, int64_t(answer_results.size()) - 1))];
  switch (answer.kind) {
    case Answer::TEXT: {
      async::AsyncMap kw;
      kw.set("frametype", answer_frametype ? async::AsyncValue(*answer_frametype) : async::AsyncValue());
      kw.set("ondestroy_as_child", ondestroy_as_child);
      auto p = tb ? tb->parent.lock() : nullptr;
      kw.set("parent", p && !p->id.empty() ? async::AsyncValue(p->id) : async::AsyncValue());
      kw.set("top", tb ? dimValue(tb->top) : async::AsyncValue(0));
      guarded("The follow-up bubble of an answer", box_id, [&] {
        // The bubble comes from the box's own creation function if it has one, else from the UI's
        // maker. The new bubble gets the same parent and top as the old box, and takes the focus
        // if it is a SpeechBubble.
        async::AsyncValue maker = creation_func.isNone() && ui ? ui->bubbleMaker() : creation_func;
        async::AsyncValue made = async::callValue(maker, {answer.text}, kw);
        if (auto bubble = made.item<SpeechBubble>()) bubble->focus();
      });
      break;
    }
    case Answer::BOX:
      if (answer.box && !answer.box->DELETED) {
        answer.box->activate();
        // activate() focuses only interactive boxes, so the focus is set here for the others as
        // well.
        answer.box->focus();
      }
      break;
    case Answer::ACTION:
      guarded("The answer '" + answer.name + "'", box_id, [&] { async::doAsyncAction(answer.action); });
      // Input goes back to the game, unless the answer opened something (the
      // next bubble of the conversation) that took it.
      if (ui && !(tb ? focusHeldOutside(ui, *tb) : focusHeldOutside(ui, *this))) ui->blur();
      break;
    case Answer::UNKNOWN:
      if (ui) ui->blur();
      break;
  }
  // Comes last so that a new bubble or box already has the focus. Textbox::destroy() does not
  // release the input for a box with answers, which is why the cases above do so themselves.
  if (tb) tb->dismiss();
  return true;
}

// Works in two presses: the first moves the cursor to the cancel answer, the next confirms it
// through click(). With cancel answer 2 and the cursor on 0, the first press selects 2 and the
// second picks it.
bool AnswerBox::cancel() {
  if (tooFast()) return false;
  int64_t idx = -1;
  if (auto* i = std::get_if<int64_t>(&cancel_answer)) {
    idx = *i;
  } else if (auto* n = std::get_if<std::string>(&cancel_answer)) {
    // If several answers share the name, the first one is used.
    auto it = std::find(answer_names.begin(), answer_names.end(), *n);
    if (it != answer_names.end()) idx = int64_t(it - answer_names.begin());
  }
  if (idx < 0 || idx >= int64_t(answer_results.size())) return false;
  if (idx == selected) return click();
  selected = idx;
  setCursorPos();
  return true;
}

}  // namespace vantle::ui2d
