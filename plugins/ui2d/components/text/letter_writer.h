// The letter-by-letter writer of AnimatedTextrender, kept apart from the
// element and its shader so its frame-by-frame states can be driven and
// checked without a window. The element supplies input, its parent's
// answers and the uniforms through the hooks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantle::ui2d {

constexpr int STATUS_PRE_DRAW = 0;
constexpr int STATUS_WRITING = 1;
constexpr int STATUS_AWAIT_INPUT = 2;
constexpr int STATUS_SCROLLING = 3;
constexpr int STATUS_DONE = 4;

class LetterWriter {
 public:
  virtual ~LetterWriter() = default;

  bool interactive = true;
  bool dismissable = true;
  bool letter_by_letter = true;
  double scroll_position = 0;
  double text_counter = 0;
  int64_t lines = 2;
  std::vector<int64_t> newlines;
  std::map<int64_t, double> paragraph_positions;
  double lbl_line_scroll_amt = 0;
  int64_t lbl_scroll_frame = 0;
  int lbl_status = STATUS_PRE_DRAW;
  double default_speed = 0.5;
  double current_speed = 0.5;
  double hurry_speed = 1;
  int64_t newlines_since_last_paragraph = 0;
  // Laid-out characters of the text.
  int64_t char_count = 0;

  // Speeds as the element's options give them.
  void setSpeeds(double speed, double hurry_option);
  // One frame of writing (only meaningful with letter_by_letter).
  void writeFrame();
  void incrementTextCounter(bool full = false);
  // Restarts from the first letter (activate).
  void restartWriting();

 protected:
  // actionPressed or cancelPressed of the element.
  virtual bool inputPressed() const = 0;
  // The player holds a button (the parent's actionDown or cancelDown).
  virtual bool hurrying() const = 0;
  virtual bool parentHasFinished() const = 0;
  virtual bool parentHasAnswerBox() const = 0;
  virtual void parentFinishedText() = 0;
  virtual void playInteractSound() = 0;
  // "text_counter", "paused" or "scrollY".
  virtual void writerUniform(const std::string& name, double value) = 0;

 private:
  // The last whole counter value whose line, paragraph and end checks ran.
  int64_t last_checked_ = -1;
};

}  // namespace vantle::ui2d
