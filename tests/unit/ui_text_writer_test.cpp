// The letter-by-letter writer, frame by frame: speeds, hurrying, line ends,
// scrolling, paragraph jumps, the end of the text and non-interactive use.
#include <gtest/gtest.h>

#include <sstream>

#include "plugins/ui2d/components/text/letter_writer.h"

namespace vantle::ui2d {
namespace {

struct FakeWriter : LetterWriter {
  bool pressed = false, held = false, finished = false, answer_box = false;
  int sounds = 0, finished_calls = 0;
  std::map<std::string, double> uniforms;
  bool inputPressed() const override { return pressed; }
  bool hurrying() const override { return held; }
  bool parentHasFinished() const override { return finished; }
  bool parentHasAnswerBox() const override { return answer_box; }
  void parentFinishedText() override {
    ++finished_calls;
    finished = true;
  }
  void playInteractSound() override { ++sounds; }
  void writerUniform(const std::string& name, double v) override { uniforms[name] = v; }
};

// One character a frame: 'w' writing, 'a' awaiting input, 's' scrolling,
// 'd' done.
char statusChar(int s) { return "pwasd"[s]; }

// Runs frames with the given input ('.' nothing, 'p' pressed, 'h' held) and
// returns the status after each frame.
std::string run(FakeWriter& w, const std::string& input, std::vector<double>* counters = nullptr) {
  std::string out;
  for (char c : input) {
    w.pressed = c == 'p';
    w.held = c == 'h';
    w.writeFrame();
    out += statusChar(w.lbl_status);
    if (counters) counters->push_back(w.text_counter);
  }
  return out;
}

FakeWriter writer(int64_t chars, std::vector<int64_t> newlines = {}, std::map<int64_t, double> paragraphs = {},
                  double speed = 0.5) {
  FakeWriter w;
  w.char_count = chars;
  w.newlines = std::move(newlines);
  w.paragraph_positions = std::move(paragraphs);
  w.lbl_line_scroll_amt = 3;
  w.setSpeeds(speed, 1);
  w.restartWriting();
  return w;
}

TEST(LetterWriter, HalfSpeedShowsOneLetterEveryTwoFrames) {
  auto w = writer(3);
  std::vector<double> c;
  EXPECT_EQ(run(w, "......."), "wwwwwwd");
  w.restartWriting();
  run(w, "......", &c);
  EXPECT_EQ(c, (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3}));
  EXPECT_EQ(w.uniforms["text_counter"], 3);
  EXPECT_EQ(w.hurry_speed, 1);
}

TEST(LetterWriter, HoldingFromAHalfStillStopsAtLineEnds) {
  // Lines end at 3 and 5, one line shown; from 2.5 a held button steps to
  // 3.5, which passes the line end at 3: the writer stops there (the counter
  // back on 3) instead of writing on outside the box.
  auto w = writer(20, {3, 5}, {}, 0.5);
  w.lines = 1;
  std::vector<double> c;
  EXPECT_EQ(run(w, ".....hh", &c), "wwwwwwa");
  EXPECT_EQ(c, (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3.5, 3}));
  EXPECT_EQ(w.uniforms["paused"], 1);
  EXPECT_EQ(w.uniforms["text_counter"], 3);
  // Held from a whole number: one letter a frame, and line ends still pause.
  auto v = writer(20, {3});
  v.lines = 1;
  std::vector<double> d;
  EXPECT_EQ(run(v, "..hhh", &d), "wwwwa");
  EXPECT_EQ(d, (std::vector<double>{0.5, 1, 2, 3, 3}));
}

// Every speed a player can pick pauses at each line end and paragraph and
// reaches the end: sums of 0.3 or 0.7 never land on a whole number, so the
// checks run for every whole number the counter passes.
TEST(LetterWriter, EverySpeedPausesAtLineEndsAndFinishes) {
  struct Case {
    double speed;
    int frames_to_first_pause;  // line end at 3 (ten sums of 0.3 stay below 3)
  } cases[] = {{0.3, 12}, {0.5, 7}, {0.7, 6}, {1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    // "abcd" / "efgh" (line end at 3), blank line, "ijkl" (paragraph at 7).
    auto w = writer(12, {3, 7}, {{7, 30}}, c.speed);
    w.lines = 2;
    int frames = 0;
    while (w.lbl_status == STATUS_WRITING && frames < 1000) {
      w.writeFrame();
      ++frames;
    }
    // The first line end only counts (two lines shown); the paragraph end waits.
    ASSERT_EQ(w.lbl_status, STATUS_AWAIT_INPUT);
    EXPECT_EQ(w.text_counter, 7);
    EXPECT_EQ(w.newlines_since_last_paragraph, 2);
    w.pressed = true;
    w.writeFrame();
    w.pressed = false;
    EXPECT_EQ(w.scroll_position, 30);
    frames = 0;
    while (w.lbl_status != STATUS_DONE && frames < 1000) {
      w.writeFrame();
      ++frames;
    }
    ASSERT_EQ(w.lbl_status, STATUS_DONE);
    EXPECT_EQ(w.text_counter, 12);
    EXPECT_EQ(w.uniforms["text_counter"], 12);
    // The first line end pauses at 3 with one line shown.
    auto one = writer(12, {3}, {}, c.speed);
    one.lines = 1;
    EXPECT_EQ(run(one, std::string(size_t(c.frames_to_first_pause), '.')),
              std::string(size_t(c.frames_to_first_pause - 1), 'w') + "a");
    EXPECT_EQ(one.text_counter, 3);
  }
}

TEST(LetterWriter, FullBoxWaitsScrollsOneLineAndWaitsAgain) {
  // Four lines "ab", "cd", "ef", "gh" (line ends at 1, 3, 5), two lines shown,
  // line height 3.
  auto w = writer(8, {1, 3, 5});
  // 0.5 1(line 1 ends: count 1) 1.5 2 2.5 3 | 3 is the second line end: wait.
  EXPECT_EQ(run(w, "......."), "wwwwwwa");
  EXPECT_EQ(w.text_counter, 3);
  EXPECT_EQ(w.uniforms["paused"], 1);
  EXPECT_EQ(run(w, ".."), "aa");  // waits for the player
  EXPECT_EQ(run(w, "p"), "s");
  EXPECT_EQ(w.uniforms["paused"], 0);
  EXPECT_EQ(w.sounds, 1);
  // One pixel a frame for the line height, then writing on from 4.
  std::vector<double> c;
  EXPECT_EQ(run(w, "...."), "sssw");
  EXPECT_EQ(w.scroll_position, 3);
  EXPECT_EQ(w.uniforms["scrollY"], 3);
  EXPECT_EQ(w.text_counter, 4);
  // 4.5 5: the third line end waits again (the count is not reset).
  EXPECT_EQ(run(w, "...p...."), "wwassssw");
  EXPECT_EQ(w.scroll_position, 6);
  EXPECT_EQ(run(w, "....."), "wwwwd");
}

TEST(LetterWriter, BlankLineJumpsToTheNextParagraph) {
  // "a", blank line, "b": the paragraph after character 0 starts at y 20.
  auto w = writer(2, {0}, {{0, 20}});
  EXPECT_EQ(run(w, "."), "a");
  EXPECT_EQ(run(w, "p"), "w");
  EXPECT_EQ(w.scroll_position, 20);
  EXPECT_EQ(w.uniforms["scrollY"], 20);
  EXPECT_EQ(w.text_counter, 1);
  EXPECT_EQ(w.newlines_since_last_paragraph, 0);
  EXPECT_EQ(run(w, "..."), "wwd");
}

TEST(LetterWriter, NonInteractiveNeverWaitsAndMakesNoSound) {
  auto w = writer(8, {1, 3, 5});
  w.interactive = false;
  std::string s = run(w, std::string(30, '.'));
  EXPECT_EQ(s.find("aa"), std::string::npos) << s;  // each wait lasts one frame
  EXPECT_NE(s.find('s'), std::string::npos);
  EXPECT_EQ(s.back(), 'd');
  EXPECT_EQ(w.sounds, 0);
}

TEST(LetterWriter, DoneTellsTheParent) {
  struct Case {
    bool answer_box, dismissable;
    std::string input;
    int calls;
  } cases[] = {
      {false, true, "...", 0},   // waits for the player
      {false, true, "..p", 1},   // dismissed
      {false, false, "..p", 0},  // not dismissable
      {true, false, ".", 1},     // an answer box follows at once
  };
  for (const auto& c : cases) {
    auto w = writer(0);
    w.answer_box = c.answer_box;
    w.dismissable = c.dismissable;
    EXPECT_EQ(run(w, "."), "d");
    run(w, c.input);
    EXPECT_EQ(w.finished_calls, c.calls) << c.input;
    run(w, "ppp");  // has_finished now stops further calls
    EXPECT_LE(w.finished_calls, 1);
  }
}

TEST(LetterWriter, HurrySpeedIsAtLeastOne) {
  FakeWriter w;
  w.setSpeeds(0.25, 1);
  EXPECT_EQ(w.hurry_speed, 1);
  w.setSpeeds(2, 3);
  EXPECT_EQ(w.hurry_speed, 2);
  w.setSpeeds(0.5, 0.25);
  EXPECT_EQ(w.hurry_speed, 1);
}

}  // namespace
}  // namespace vantle::ui2d
