// Speech bubbles, messages and screen fades on a real window: the tail
// drawn towards the speaker with its shadow, the box moving to the other
// screen edge, following a moving speaker, points given in the state
// render's space, messages, input given back when read, and fades counted
// in frames.
#include "gl/ui_dialogue_support.h"
#include "plugins/ui2d/components/basic_elements.h"
#include "plugins/ui2d/components/state_render.h"

namespace vantle::ui2d {
namespace {

using test::captureStdout;
using test::recorder;

class BubbleTest : public test::DialogueWindow {
 protected:
  std::shared_ptr<SpeechBubble> bubble(const std::string& text, SpeechBubbleOptions o = {}) {
    if (o.id.empty()) o.id = "bub";
    o.box.speed = 1;
    std::shared_ptr<SpeechBubble> b;
    captureStdout([&] { b = ui_->createSpeechBubble(text, o); });
    return b;
  }
  static bool white(const test::RGBA& p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }
  std::vector<std::string> log_;
};

TEST_F(BubbleTest, TailPointsDownAtASpeakerBelowAndDraws) {
  SpeechBubbleOptions o;
  o.point_at = Point{200, 150};
  auto b = bubble("Hello there", o);
  EXPECT_FALSE(b->shown);
  EXPECT_TRUE(b->text_box->hidden);
  ASSERT_TRUE(b->text_box->tail);
  EXPECT_EQ(b->text_box->parent.lock(), wrapper_);
  EXPECT_EQ(b->text_box->frametype, "bwspeech");  // the project's speech frame
  captureStdout([&] { b->show(); });
  EXPECT_TRUE(b->shown);
  EXPECT_TRUE(ui_->has_focus);
  EXPECT_EQ(ui_->focused_item, b->text_box);
  auto& tail = *b->text_box->tail;
  EXPECT_FALSE(tail.shape.above);
  EXPECT_EQ(tail.shape.tip, (Point{208, 150}));
  drawUI();
  // Inside the tail below the box: white. Just beside its left edge, where
  // the shadow is 1.5 wider: the shadow only (half grey at half alpha over
  // black). Away from the tail: nothing.
  EXPECT_TRUE(white(at(192, 80)));
  auto shade = at(177, 50);
  EXPECT_NEAR(shade[0], 64, 12);
  EXPECT_TRUE(white(at(178, 50)));
  EXPECT_EQ(at(140, 100), test::kBlack);
}

TEST_F(BubbleTest, SpeakerAboveMovesTheBoxToTheBottomAndTheTailUp) {
  SpeechBubbleOptions o;
  o.point_at = Point{60, 30};  // built pointing above: the first placement never moves the box
  auto b = bubble("Up here!", o);
  EXPECT_EQ(b->text_box->top.value, 0);
  captureStdout([&] { b->show(); });
  b->updatePointAt(Point{60, 30});
  auto& box = *b->text_box;
  EXPECT_TRUE(box.top.isAuto());
  EXPECT_EQ(box.bottom.value, 0);
  EXPECT_EQ(box.getBounds(true)[1], kH - 48);
  auto& tail = *box.tail;
  EXPECT_TRUE(tail.shape.above);
  EXPECT_EQ(tail.shape.root_y, kH - 48 + 4);
  EXPECT_EQ(tail.shape.tip, (Point{52, 30}));
  drawUI();
  EXPECT_TRUE(white(at(67, 120)));  // the tail rising from the box's top edge
  // A speaker anywhere above the box's bottom + 16 keeps it there; only
  // one further down (off the picture) sends it back to the top.
  b->updatePointAt(Point{60, 170});
  EXPECT_EQ(box.bottom.value, 0);
  b->updatePointAt(Point{60, 250});
  EXPECT_EQ(box.top.value, 0);
  EXPECT_TRUE(box.bottom.isAuto());
  EXPECT_FALSE(tail.shape.above);
}

TEST_F(BubbleTest, FollowsItsSpeakerEveryFrameInTheStateRendersSpace) {
  // The game's picture sits 10 right and 20 down; the speaker reports
  // points in the picture.
  ElementOptions so;
  so.id = "overworld25";
  so.left = 10;
  so.top = 20;
  ui_->state_render_buffers["overworld25"] = UIElement::create(nullptr, ui_.get(), so);
  double x = 150;
  SpeechBubbleOptions o;
  o.speaker = [&x]() -> std::optional<Point> { return Point{x, 140}; };
  auto b = bubble("Walking", o);
  EXPECT_EQ(b->point_at, (Point{140, 120}));
  captureStdout([&] { b->show(); });
  std::vector<double> tips;
  for (int i = 0; i < 3; ++i) {
    x += 5;
    step('.');
    tips.push_back(b->text_box->tail->shape.tip.first);
  }
  // 155, 160, 165 less 10, plus the 8-pixel shift to the right.
  EXPECT_EQ(tips, (std::vector<double>{153, 158, 163}));
  // updatePointAt with an explicit point works the same way.
  b->speaker = nullptr;
  b->updatePointAt(Point{30, 140});
  EXPECT_EQ(b->text_box->tail->shape.tip, (Point{12, 120}));
}

TEST_F(BubbleTest, ReadBubbleGivesInputBackAfterItsOwnCode) {
  SpeechBubbleOptions o;
  o.onfinished = std::string("ui.vantle.setSaveVar('bubble_read', 1)");
  o.box.then = recorder(log_, "then");
  o.shown_callback = recorder(log_, "shown");
  o.box.base.callbacks.emplace_back("destroy", recorder(log_, "destroyed"));
  auto b = bubble("Hi", o);
  captureStdout([&] { b->show(); });
  EXPECT_EQ(log_, (std::vector<std::string>{"shown"}));
  EXPECT_TRUE(ui_->has_focus);
  std::string states = run(b->text_box, "....a.");
  EXPECT_EQ(states.back(), 'X');
  EXPECT_EQ(app_->getSaveVar(Key("bubble_read")).asInt(), 1);
  EXPECT_FALSE(ui_->has_focus);
  EXPECT_EQ(log_, (std::vector<std::string>{"shown", "then", "destroyed"}));
  // Without finishing code the bubble still gives input back.
  auto plain = bubble("Hi");
  captureStdout([&] { plain->show(); });
  run(plain->text_box, "....a.");
  EXPECT_TRUE(plain->text_box->DELETED);
  EXPECT_FALSE(ui_->has_focus);
}

// The next bubble of a conversation, opened by a then-item or by the
// finishing code, keeps the input that the read bubble gives back.
TEST_F(BubbleTest, ABubbleOpenedWhenOneIsReadKeepsTheInput) {
  for (bool from_onfinished : {false, true}) {
    std::shared_ptr<SpeechBubble> next;
    auto open_next = async::fn([&]() {
      SpeechBubbleOptions n;
      n.id = "next";
      captureStdout([&] { next = ui_->createSpeechBubbleAndDisplay("And then?", n); });
    });
    SpeechBubbleOptions o;
    if (from_onfinished) o.onfinished = open_next;
    else o.box.then = open_next;
    auto first = bubble("Hi", o);
    captureStdout([&] { first->show(); });
    run(first->text_box, "....a.");
    EXPECT_TRUE(first->text_box->DELETED);
    ASSERT_TRUE(next) << from_onfinished;
    EXPECT_TRUE(ui_->has_focus) << from_onfinished;
    EXPECT_EQ(ui_->focused_item, next->text_box);
    next->destroy();
    EXPECT_FALSE(ui_->has_focus);
  }
}

TEST_F(BubbleTest, ABubbleIsAnActionThatShowsItself) {
  auto b = bubble("Queued");
  ui_->addToQueue("scene", async::AsyncValue(std::static_pointer_cast<async::AsyncQueueItem>(b)));
  captureStdout([&] {
    ui_->startQueue("scene");
    step('.');
  });
  EXPECT_TRUE(b->shown);
  EXPECT_FALSE(b->text_box->hidden);
}

TEST_F(BubbleTest, MessageSitsAtTheBottomWithoutATailAnswersAbove) {
  SpeechBubbleOptions o;
  o.box.answers = std::vector<Answer>{Answer::ofAction("OK", {})};
  std::shared_ptr<SpeechBubble> m;
  captureStdout([&] { m = ui_->createMessageAndDisplay("Saved.", o); });
  auto& box = *m->text_box;
  EXPECT_FALSE(box.tail);
  EXPECT_EQ(box.frametype, "bwtext");
  EXPECT_EQ(box.getBounds(true)[3], kH);
  box.finishedText();
  EXPECT_LT(box.answer_box->getBounds(true)[1], box.getBounds(true)[1]);
}

TEST_F(BubbleTest, FadesCoverAndUncoverOverThirtyOneFrames) {
  auto fader = ui_->getElement("fader");
  ASSERT_TRUE(fader);
  // A white rectangle to cover.
  RectOptions r;
  r.width = kW;
  r.height = kH;
  r.base.zindex = 1;
  Rect::create(nullptr, ui_.get(), r);
  ui_->fadeOut(0.5, recorder(log_, "dark"));
  EXPECT_FALSE(fader->hidden);
  std::vector<double> op;
  for (int i = 0; i < 31; ++i) {
    step('.');
    op.push_back(fader->opacity);
  }
  // The tween adds 1/30 a frame: about 0, 3, 6, ... then 100 on the 31st
  // update, when it ends and its follow-up runs.
  EXPECT_EQ(op[0], 0);
  EXPECT_NEAR(op[15], 50, 1);
  EXPECT_LT(op[29], 100);
  EXPECT_EQ(op[30], 100);
  EXPECT_EQ(log_, (std::vector<std::string>{"dark"}));
  drawUI();
  EXPECT_EQ(at(100, 100), test::kBlack);
  ui_->fadeIn(0.5, recorder(log_, "light"));
  for (int i = 0; i < 31; ++i) step('.');
  EXPECT_EQ(fader->opacity, 0);
  EXPECT_FALSE(fader->hidden);  // stays shown at its final opacity
  EXPECT_EQ(log_, (std::vector<std::string>{"dark", "light"}));
  drawUI();
  EXPECT_EQ(at(100, 100), test::kWhite);
  // The white-out works the same on its own element.
  ui_->whiteOut(0.5);
  for (int i = 0; i < 31; ++i) step('.');
  EXPECT_EQ(ui_->getElement("whiteout")->opacity, 100);
}

TEST_F(BubbleTest, RenderDisplacementStartsOnTheNamedStateRender) {
  auto sr = ui_->createStateRenderBuffer("overworld25");
  ASSERT_TRUE(sr);
  writePng("displacements/swirl.png", 512, 512, [](int, int) { return test::RGBA{128, 128, 0, 255}; });
  captureStdout([&] { ui_->startRenderDisplacement("overworld25", "swirl", 1.0); });
  EXPECT_EQ(std::dynamic_pointer_cast<StateRender>(sr)->displacement.frames_count, 60);
  std::string out = captureStdout([&] { ui_->startRenderDisplacement("nowhere", "swirl", 1.0); });
  EXPECT_NE(out.find("No state render named nowhere"), std::string::npos);
}

}  // namespace
}  // namespace vantle::ui2d

namespace vantle::ui2d {
namespace {

void collectTree(const std::shared_ptr<UIElement>& e, std::vector<std::weak_ptr<UIElement>>& out) {
  if (!e) return;
  out.push_back(e);
  for (const auto& c : e->children) collectTree(c, out);
}

// A game that shows and deletes bubbles all the time must get their memory
// back: after delete, nothing may keep the bubble or any of its elements.
TEST_F(BubbleTest, DeletedBubblesAndMessagesFreeEveryElement) {
  for (bool message : {false, true}) {
    SCOPED_TRACE(message ? "message" : "speech bubble");
    std::vector<std::weak_ptr<UIElement>> parts;
    std::weak_ptr<SpeechBubble> gone;
    {
      std::shared_ptr<SpeechBubble> b;
      if (message) {
        SpeechBubbleOptions o;
        o.id = "msg";
        o.box.speed = 1;
        captureStdout([&] { b = ui_->createMessage("All is well", o); });
      } else {
        SpeechBubbleOptions o;
        o.point_at = Point{200, 150};
        b = bubble("Hello there", o);
      }
      captureStdout([&] { b->show(); });
      for (int i = 0; i < 20; ++i) captureStdout([&] { ui_->update(); });
      drawUI();
      collectTree(b->text_box, parts);
      ASSERT_GT(parts.size(), 1u);
      gone = b;
      captureStdout([&] { b->destroy(); });
    }
    for (int i = 0; i < 3; ++i) captureStdout([&] { ui_->update(); });
    EXPECT_TRUE(gone.expired());
    size_t alive = 0;
    for (const auto& w : parts)
      if (auto e = w.lock()) {
        ++alive;
        ADD_FAILURE() << e->className() << " " << e->id << " kept, use_count " << e.use_count() - 1;
      }
    EXPECT_EQ(alive, 0u) << "of " << parts.size() << " elements";
  }
}

}  // namespace
}  // namespace vantle::ui2d
