// A character's speech bubbles on a real window and UI: the bubble points at
// the character and follows it, the character stands still while it talks,
// reading the bubble forgets it, and text answers are said by the same
// character.
#include <pybind11/embed.h>

#include "gl/ui_dialogue_support.h"
#include "plugins/overworld25/game/overworld.h"

namespace vantle::overworld25 {
namespace {

using test::captureStdout;

class SpeechTest : public test::DialogueWindow {
 protected:
  void SetUp() override {
    DialogueWindow::SetUp();
    if (IsSkipped()) return;
    root_.write("user/Projects/GfxTest/overworld25/settings.velson",
                "sfx{\n\tcollision \"default\"\n\thop \"default\"\n\tland \"default\"\n\talert \"default\"\n}\n"
                "emotes{\n\tdiffuse \"default\"\n\tlit \"default\"\n\tcanvas_split \"default\"\n"
                "\tcanvas_size \"default\"\n\tanimations \"default\"\n}\nlighting_presets[\n]\n");
    OverworldOptions o;
    o.app = app_.get();
    o.start_clock = false;
    captureStdout([&] { ow_ = Overworld::create(engine_.get(), o); });
    // The camera 100 units south of the speaker, looking at it.
    ow_->camera->setPosition({0, 0, 100});
    ow_->camera->lookAt(Vector3(0, 0, 0));
    ow_->updateCamera(true);
    speaker_ = makeEntity<Entity>(nullptr, Entity::Options{.unique = "talker", .position = Vector3(0, 0, 0),
                                                            .overworld = ow_.get()});
    speaker_->spawn();
  }
  void TearDown() override {
    speaker_.reset();
    if (ow_) captureStdout([&] { ow_.reset(); });
    DialogueWindow::TearDown();
  }
  ui2d::SpeechBubbleOptions quick() {
    ui2d::SpeechBubbleOptions o;
    o.box.speed = 1;
    return o;
  }
  // Taps the action key until the box is gone (or the frames run out).
  bool readToTheEnd(const std::shared_ptr<ui2d::Textbox>& box) {
    for (int i = 0; i < 100 && !box->DELETED; ++i) captureStdout([&] { run(box, "a.."); });
    return box->DELETED;
  }

  std::shared_ptr<Overworld> ow_;
  std::shared_ptr<Entity> speaker_;
};

TEST_F(SpeechTest, ABubblePointsAtItsSpeakerFollowsItAndIsForgottenWhenRead) {
  std::shared_ptr<ui2d::SpeechBubble> b;
  captureStdout([&] { b = speaker_->createSpeechBubble("Hello there", true, true, quick()); });
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id.rfind("talker_bubble_", 0), 0u) << b->id;
  ASSERT_EQ(speaker_->speech_bubbles.size(), 1u);
  EXPECT_FALSE(speaker_->is_interacting);
  auto at = speaker_->getSpeechBubblePosition();
  ASSERT_TRUE(at && b->point_at);
  EXPECT_NEAR(b->point_at->first, at->first, 1e-6);
  EXPECT_NEAR(b->point_at->second, at->second, 1e-6);
  EXPECT_NEAR(at->first, kW / 2.0, 1e-6);

  captureStdout([&] { b->show(); });
  EXPECT_TRUE(b->shown);
  EXPECT_EQ(speaker_->getShownBubble(), b);
  EXPECT_TRUE(speaker_->is_interacting);  // it stands still while it talks

  // The speaker moves: its next update points the tail at it again.
  speaker_->position = Vector3(10, 0, 0);
  speaker_->update();
  EXPECT_GT(b->point_at->first, at->first);
  EXPECT_NEAR(b->point_at->first, speaker_->getSpeechBubblePosition()->first, 1e-6);

  ASSERT_TRUE(readToTheEnd(b->text_box));
  EXPECT_TRUE(speaker_->speech_bubbles.empty());
  EXPECT_FALSE(speaker_->is_interacting);
  EXPECT_EQ(speaker_->getShownBubble(), nullptr);
}

TEST_F(SpeechTest, TextAnswersAreSaidByTheSameCharacter) {
  const std::vector<ui2d::Answer> answers = {ui2d::Answer::ofText("Yes", "Glad to hear it."),
                                             ui2d::Answer::ofText("No", "Oh well.")};
  // Each answer in turn, so a follow-up that always says the first answer's
  // text (or the question's) shows.
  for (int pick = 0; pick < int(answers.size()); ++pick) {
    SCOPED_TRACE("answer " + answers[size_t(pick)].name);
    auto o = quick();
    o.box.answers = answers;
    std::shared_ptr<ui2d::SpeechBubble> first;
    captureStdout([&] { first = speaker_->createSpeechBubble("All well?", true, true, o)->show(); });
    for (int i = 0; i < 100 && stateOf(first->text_box) != 'A'; ++i) captureStdout([&] { run(first->text_box, "a.."); });
    ASSERT_EQ(stateOf(first->text_box), 'A') << "the answers never showed";
    // Past the moment a shown answer box takes a confirmation, then down to the pick.
    captureStdout([&] { run(first->text_box, std::string(size_t(ui2d::ANSWER_GUARD_FRAMES) + 1, '.')); });
    captureStdout([&] { run(first->text_box, std::string(size_t(pick), 'd')); });
    ASSERT_EQ(first->text_box->answer_box->selected, pick);
    for (int i = 0; i < 20 && !first->text_box->DELETED; ++i) captureStdout([&] { run(first->text_box, "a.."); });
    ASSERT_TRUE(first->text_box->DELETED);
    // The follow-up is the speaker's: it points at it, is in its list and
    // says the chosen answer's text.
    ASSERT_EQ(speaker_->speech_bubbles.size(), 1u);
    auto follow = speaker_->speech_bubbles.front();
    EXPECT_NE(follow, first);
    EXPECT_TRUE(follow->shown);
    EXPECT_EQ(follow->id.rfind("talker_bubble_", 0), 0u);
    EXPECT_EQ(follow->text_box->text, answers[size_t(pick)].text);
    EXPECT_TRUE(speaker_->is_interacting);
    ASSERT_TRUE(readToTheEnd(follow->text_box));
    EXPECT_TRUE(speaker_->speech_bubbles.empty());
    EXPECT_FALSE(speaker_->is_interacting);
  }
}

TEST_F(SpeechTest, ScriptsSayLinesWithTheUIsOptions) {
  pybind11::gil_scoped_acquire gil;
  auto py_speaker = pybind11::cast(speaker_);
  std::string out = captureStdout([&] {
    py_speaker.attr("say")("Stop right there!", pybind11::arg("frametype") = "bwtext");
  });
  ASSERT_EQ(speaker_->speech_bubbles.size(), 1u) << out;
  auto b = speaker_->speech_bubbles.front();
  EXPECT_TRUE(b->shown);
  EXPECT_EQ(b->text_box->frametype, "bwtext");
  EXPECT_TRUE(speaker_->is_interacting);
  // Not pointing at the speaker: not kept, and it does not hold the speaker.
  out = captureStdout([&] { py_speaker.attr("say")("Psst.", false, false); });
  EXPECT_EQ(speaker_->speech_bubbles.size(), 1u) << out;
}

}  // namespace
}  // namespace vantle::overworld25
