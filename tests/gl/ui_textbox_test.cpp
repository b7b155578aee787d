// Text boxes and answer boxes on a real window, driven frame by frame by
// the UI manager's own update and replayed keys: writing, finishing,
// dismissing, answers and their guard, cancel answers, scrolling lists,
// follow-up bubbles, changeText with queues, placement and bad input.
#include "gl/ui_dialogue_support.h"

namespace vantle::ui2d {
namespace {

using test::captureStdout;
using test::recorder;

class TextboxTest : public test::DialogueWindow {
 protected:
  std::shared_ptr<Textbox> box(TextboxOptions o) {
    if (o.base.id.empty()) o.base.id = "box";
    auto b = Textbox::create(wrapper_, ui_.get(), std::move(o));
    b->activate();
    return b;
  }
  std::vector<Answer> yesNoMaybe() {
    return {Answer::ofAction("Yes", recorder(log_, "yes")), Answer::ofAction("No", recorder(log_, "no")),
            Answer::ofAction("Maybe", recorder(log_, "maybe"))};
  }
  std::vector<std::string> log_;
};

// "Hi" at speed 0.5: a letter every two frames, done on the fifth frame.
TEST_F(TextboxTest, FlowsWithoutAnswers) {
  struct Case {
    const char* name;
    bool interactive = true, dismissable = true, allow_delete = true, with_onfinished = true;
    std::string input, states;
    std::vector<std::string> log;
  } cases[] = {
      // Done, then waits for the player; the press finishes on the next update.
      {"read and closed", true, true, true, true, ".......a.", "wwwwddddX", {"finished", "then"}},
      // Holding action writes a letter a frame; the key must be pressed anew.
      {"hurried", true, true, true, true, "H...Ra.", "wwwdddX", {"finished", "then"}},
      // A press while writing is no dismissal; the key held that frame hurries.
      {"press while writing", true, true, true, true, ".a.....", "wwwdddd", {}},
      {"not dismissable", true, false, true, true, ".....a...", "wwwwddddd", {}},
      {"dismissed, kept", true, true, false, true, ".....a..", "wwwwddhh", {"finished", "then"}},
      // Not interactive: closes itself when written, if it has finishing code.
      {"non-interactive", false, true, true, true, ".......", "wwwwXXX", {"finished", "then"}},
      {"non-interactive, no onfinished", false, true, true, false, ".......", "wwwwddd", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    TextboxOptions o;
    o.text = "Hi";
    o.speed = 0.5;
    o.interactive = c.interactive;
    o.dismissable = c.dismissable;
    o.allow_delete = c.allow_delete;
    if (c.with_onfinished) o.onfinished = recorder(log_, "finished");
    o.then = recorder(log_, "then");
    auto b = box(o);
    EXPECT_EQ(ui_->textboxes.count("box"), 1u);
    EXPECT_EQ(ui_->has_focus, true);
    EXPECT_EQ(run(b, c.input), c.states);
    EXPECT_EQ(log_, c.log);
    if (b->DELETED) {
      EXPECT_EQ(ui_->textboxes.count("box"), 0u);
      EXPECT_FALSE(ui_->has_focus);  // input back to the game
      EXPECT_FALSE(ui_->getElement("box_text"));
    } else if (b->hidden) {
      EXPECT_TRUE(b->was_dismissed);
      // Shown again, it writes from the first letter.
      b->activate();
      EXPECT_FALSE(b->was_dismissed);
      EXPECT_EQ(run(b, "."), "w");
      EXPECT_EQ(b->textelement->text_counter, 0.5);
      b->destroy();
    } else {
      b->destroy();
    }
  }
}

TEST_F(TextboxTest, AnswersAppearWhenWrittenAndTakeConfirmationAfterTwelveFrames) {
  TextboxOptions o;
  o.text = "Hi";
  o.speed = 0.5;
  o.answers = yesNoMaybe();
  o.onfinished = recorder(log_, "finished");
  o.then = recorder(log_, "then");
  auto b = box(o);
  ASSERT_TRUE(b->answer_box);
  EXPECT_TRUE(b->answer_box->hidden);
  // Written on frame 5, answers on frame 6 without a press. Presses on
  // frames 7 (1 frame after showing) and 16 (10) are too fast; the down
  // arrow is not guarded; frame 18 (12 frames after) confirms "No".
  std::string out;
  captureStdout([&] { out = run(b, "......a.d.......a.a"); });
  EXPECT_EQ(out, "wwwwdAAAAAAAAAAAAAX");
  EXPECT_EQ(b->answer_box->shown_at, 6);
  EXPECT_EQ(log_, (std::vector<std::string>{"then", "no"}));  // then-items first; onfinished not run
  EXPECT_FALSE(ui_->has_focus);
  EXPECT_FALSE(ui_->getElement("box_answers"));
}

TEST_F(TextboxTest, GuardCountsFramesFromShowing) {
  struct Case {
    int64_t frames_after;
    bool accepted;
  } cases[] = {{0, false}, {11, false}, {12, true}, {40, true}};
  for (const auto& c : cases) {
    log_.clear();
    TextboxOptions o;
    o.answers = yesNoMaybe();
    auto b = box(o);
    b->finishedText();
    ASSERT_TRUE(b->answer_box->shown_at);
    ui_->frame = *b->answer_box->shown_at + c.frames_after;
    std::string out = captureStdout([&] { b->answer_box->click(); });
    EXPECT_EQ(!log_.empty(), c.accepted) << c.frames_after;
    EXPECT_EQ(out.find("TOO FAST!!") != std::string::npos, !c.accepted) << c.frames_after;
    if (!b->DELETED) b->destroy();
  }
}

TEST_F(TextboxTest, CancelJumpsToTheCancelAnswerThenConfirmsIt) {
  for (const CancelAnswer& cancel : {CancelAnswer(std::string("No")), CancelAnswer(int64_t(1))}) {
    log_.clear();
    TextboxOptions o;
    o.text = "Hi";
    o.speed = 1;
    o.answers = yesNoMaybe();
    o.cancel_answer = cancel;
    auto b = box(o);
    // Written by frame 3, answers on 4, cancel on 17 (13 after) moves the
    // cursor to "No"; cancel on 19 confirms it.
    EXPECT_EQ(run(b, "....").back(), 'A');
    run(b, std::string(12, '.'));
    EXPECT_EQ(b->answer_box->selected, 0);
    double cursor_top = b->answer_box->cursor->getBounds(false)[1];
    EXPECT_EQ(run(b, "c"), "A");
    EXPECT_EQ(b->answer_box->selected, 1);
    EXPECT_GT(b->answer_box->cursor->getBounds(false)[1], cursor_top);  // the cursor followed
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(run(b, ".c"), "AX");
    EXPECT_EQ(log_, (std::vector<std::string>{"no"}));
  }
}

TEST_F(TextboxTest, LongListsScrollTheCursorIntoView) {
  TextboxOptions o;
  o.text = "Pick";
  o.speed = 1;
  std::vector<Answer> five;
  for (const char* n : {"One", "Two", "Three", "Four", "Five"}) five.push_back(Answer::ofAction(n, recorder(log_, n)));
  o.answers = five;
  auto b = box(o);
  auto& a = *b->answer_box;
  ASSERT_TRUE(a.scroller);
  ASSERT_TRUE(a.scroll_stretcher);
  EXPECT_EQ(a.cursor->parent.lock(), a.scroller);
  EXPECT_EQ(a.textelement->parent.lock(), a.scroller);
  // At most 4 answers of 16 plus half a line of the font (line height 14).
  EXPECT_EQ(a.getSize().second, 4 * 16 + 7);
  run(b, "......");
  ASSERT_FALSE(a.set_hidden);
  EXPECT_EQ(a.scroller->scroll_pos, 0);
  run(b, "d.d.d.d.");
  EXPECT_EQ(a.selected, 4);
  EXPECT_GT(a.scroller->scroll_pos, 0);
  // The cursor lies inside the scroll area's visible part.
  Bounds area = a.scroller->getBounds(true), cur = a.cursor->getBounds(true);
  EXPECT_GE(cur[1], area[1]);
  EXPECT_LE(cur[3], area[3]);
  run(b, "d.");  // not past the last
  EXPECT_EQ(a.selected, 4);
  run(b, std::string(12, '.') + "a");
  EXPECT_EQ(log_, (std::vector<std::string>{"Five"}));
}

TEST_F(TextboxTest, TextAnswerOpensAFollowUpBubbleAtTheSameTop) {
  std::vector<std::pair<std::string, async::AsyncMap>> made;
  TextboxOptions o;
  o.text = "Hi";
  o.speed = 1;
  o.top = 20;
  o.answers = std::vector<Answer>{Answer::ofText("Tell me", "Once upon a time"), Answer::ofAction("Bye", {})};
  o.ondestroy_child = recorder(log_, "child gone");
  // The maker of follow-up bubbles: records, then makes the UI's own.
  auto maker = ui_->bubbleMaker();
  o.creation_func = async::fn(
      [&made, maker](const async::AsyncList& args, const async::AsyncMap& kw) {
        made.emplace_back(args[0].get<std::string>(), kw);
        return async::callValue(maker, args, kw);
      },
      "maker");
  auto b = box(o);
  std::string out = run(b, std::string(16, '.') + "a");
  EXPECT_EQ(out.back(), 'X');
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].first, "Once upon a time");
  EXPECT_EQ(made[0].second.find("top")->number(), 20);
  EXPECT_EQ(made[0].second.find("parent")->get<std::string>(), "overworld-wrapper");
  // The follow-up is shown, focused and at the same top.
  ASSERT_EQ(ui_->textboxes.size(), 1u);
  auto follow = std::dynamic_pointer_cast<Textbox>(ui_->textboxes.begin()->second);
  ASSERT_TRUE(follow);
  EXPECT_FALSE(follow->hidden);
  EXPECT_EQ(ui_->focused_item, follow);
  EXPECT_TRUE(ui_->has_focus);
  EXPECT_EQ(follow->top.value, 20);
  EXPECT_EQ(follow->parent.lock(), wrapper_);
  EXPECT_EQ(follow->textelement->textrender->puretext, "Once upon a time");
  // The follow-up's destruction reports to the answered box's ondestroy_child.
  follow->destroy();
  EXPECT_EQ(log_, (std::vector<std::string>{"child gone"}));
}

TEST_F(TextboxTest, BoxAnswerIsActivatedNext) {
  TextboxOptions next;
  next.base.id = "next";
  next.text = "Then this";
  auto second = Textbox::create(wrapper_, ui_.get(), next);
  EXPECT_TRUE(second->hidden);
  TextboxOptions o;
  o.text = "Hi";
  o.speed = 1;
  o.answers = std::vector<Answer>{Answer::ofBox("Go on", second)};
  auto b = box(o);
  run(b, std::string(16, '.') + "a");
  EXPECT_TRUE(b->DELETED);
  EXPECT_FALSE(second->hidden);
  EXPECT_EQ(ui_->focused_item, second);
  EXPECT_EQ(second->textelement->lbl_status, STATUS_WRITING);
}

TEST_F(TextboxTest, AnswersGoAboveABoxAtTheBottom) {
  struct Case {
    Dim top, bottom;
    std::string position;
    bool above;
  } cases[] = {
      {0, AUTO, "below", false},
      {AUTO, 0, "below", true},  // a box at the bottom shows them above anyway
      {AUTO, 0, "above", true},
      {0, AUTO, "above", false},  // and a box at the top below
      {40, AUTO, "above", true},
  };
  for (const auto& c : cases) {
    TextboxOptions o;
    o.top = c.top;
    o.bottom = c.bottom;
    o.answer_position = c.position;
    o.answers = yesNoMaybe();
    auto b = box(o);
    b->finishedText();
    auto ab = b->answer_box->getBounds(true), bb = b->getBounds(true);
    EXPECT_EQ(ab[1] < bb[1], c.above) << c.position;
    EXPECT_EQ(std::abs(ab[1] - bb[1]), 72) << c.position;
    EXPECT_EQ(ab[2], bb[2]);  // right-aligned with the box
    b->destroy();
  }
}

TEST_F(TextboxTest, ChangeTextWithAQueueMovesTheQueueWhenRead) {
  TextboxOptions o;
  o.text = "One";
  o.speed = 1;
  o.dismissable = false;
  auto b = box(o);
  run(b, ".....");
  EXPECT_EQ(stateOf(b), 'd');
  ui_->addToQueue("talk", recorder(log_, "next"));
  ui_->queues["talk"]->paused = false;  // waiting on the box
  b->changeText("Two", {}, "talk");
  EXPECT_EQ(ui_->getElement("box_text"), b->textelement);
  EXPECT_EQ(b->textelement->textrender->puretext, "Two");
  EXPECT_EQ(b->textelement->default_speed, 1);
  // Not dismissable: the writer itself never finishes it; finishing code does.
  run(b, ".....a..");
  EXPECT_TRUE(log_.empty());
  b->finishedText();
  run(b, "..");
  EXPECT_EQ(log_, (std::vector<std::string>{"next"}));
}

TEST_F(TextboxTest, RaisingFinishingCodeIsReportedAndTheBoxGoesOn) {
  TextboxOptions o;
  o.text = "Hi";
  o.speed = 1;
  o.onfinished = std::string("raise ValueError('boom in onfinished')");
  o.then = recorder(log_, "then");
  auto b = box(o);
  std::string out;
  std::string states;
  out = captureStdout([&] { states = run(b, "....a."); });
  EXPECT_EQ(states.back(), 'X');
  EXPECT_NE(out.find("boom in onfinished"), std::string::npos) << out;
  EXPECT_NE(out.find("Callback error from box"), std::string::npos) << out;
  EXPECT_EQ(log_, (std::vector<std::string>{"then"}));
  EXPECT_FALSE(ui_->has_focus);
}

TEST_F(TextboxTest, BadAnswersAreReported) {
  Answer odd;
  odd.name = "Odd";
  odd.kind = Answer::UNKNOWN;
  odd.unknown = "int 5";
  TextboxOptions o;
  o.answers = std::vector<Answer>{odd, Answer::ofAction("Fine", recorder(log_, "fine"))};
  o.cancel_answer = std::string("Never");
  std::string out = captureStdout([&] { box(o); });
  EXPECT_NE(out.find("The answer 'Odd' of text box box has a result of an unknown kind (int 5)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("The cancel answer 'Never' of text box box names no answer"), std::string::npos) << out;
  auto b = std::dynamic_pointer_cast<Textbox>(ui_->textboxes["box"]);
  b->finishedText();
  ui_->frame += 20;
  EXPECT_FALSE(b->answer_box->cancel());  // no cancel answer left
  EXPECT_TRUE(b->answer_box->click());     // the odd answer closes the box, nothing runs
  EXPECT_TRUE(b->DELETED);
  EXPECT_TRUE(log_.empty());
  TextboxOptions p;
  p.base.id = "box2";
  p.answers = std::vector<Answer>{Answer::ofAction("A", {})};
  p.cancel_answer = int64_t(3);
  out = captureStdout([&] { box(p); });
  EXPECT_NE(out.find("The cancel answer 3 of text box box2 is outside its 1 answers"), std::string::npos) << out;
}

TEST_F(TextboxTest, SpeedComesFromTheGameSetting) {
  app_->setGameSetting(Key(TEXT_SPEED_SETTING), Value(0.3));
  TextboxOptions o;
  o.text = "abcd\nefgh";
  auto b = box(o);
  EXPECT_EQ(b->speed, 0.3);
  EXPECT_EQ(b->textelement->default_speed, 0.3);
  // 0.3 still finishes (9 letters, one line end).
  std::string s = run(b, std::string(60, '.'));
  EXPECT_EQ(s.back(), 'd') << s;
  TextboxOptions given;
  given.base.id = "given";
  given.speed = 1;
  EXPECT_EQ(box(given)->speed, 1);
}

TEST_F(TextboxTest, AnIdInUseReplacesTheOldBox) {
  auto first = box({});
  auto second = box({});
  EXPECT_TRUE(first->DELETED);
  EXPECT_EQ(ui_->textboxes["box"], second);
  EXPECT_EQ(ui_->getElement("box"), second);
}

TEST_F(TextboxTest, BoxAndAnswersDraw) {
  TextboxOptions o;
  o.text = "Hi";
  o.speed = 1;
  o.top = 0;
  o.answers = yesNoMaybe();
  auto b = box(o);
  drawUI();
  // The frame's ink-blue border line, 2 pixels in from the box's top left,
  // and its light inside; the answers not yet.
  EXPECT_EQ(at(2, 2), (test::RGBA{52, 60, 104, 255}));
  EXPECT_EQ(at(100, 24), (test::RGBA{248, 246, 236, 255}));
  run(b, "......");
  drawUI();
  Bounds ab = b->answer_box->getBounds(true);
  EXPECT_EQ(at(int(ab[0]) + 2, int(ab[1]) + 2), (test::RGBA{52, 60, 104, 255}));
}

}  // namespace
}  // namespace vantle::ui2d
