#include "plugins/ui2d/components/text/letter_writer.h"

#include <algorithm>
#include <cmath>

namespace vantle::ui2d {

void LetterWriter::setSpeeds(double speed, double hurry_option) {
  default_speed = speed;
  current_speed = speed;
  hurry_speed = std::max(1.0, std::min(speed, hurry_option));
}

void LetterWriter::restartWriting() {
  lbl_status = STATUS_WRITING;
  newlines_since_last_paragraph = 0;
  text_counter = 0;
  last_checked_ = -1;
}

void LetterWriter::incrementTextCounter(bool full) {
  if (full) {
    text_counter += 1;
  } else {
    current_speed = hurrying() ? hurry_speed : default_speed;
    text_counter += current_speed;
  }
  writerUniform("text_counter", text_counter);
}

void LetterWriter::writeFrame() {
  // Line, paragraph and end checks happen once for every whole number the
  // counter reaches or passes: a speed whose sums never land exactly on a
  // whole number (0.3, 0.7), or a hurry step from a half, still stops at
  // each line end and reaches the end of the text. A pause puts the counter
  // on the whole number it stopped at.
  const auto n = int64_t(std::floor(text_counter));
  switch (lbl_status) {
    case STATUS_WRITING: {
      for (int64_t k = last_checked_ + 1; k <= n; ++k) {
        last_checked_ = k;
        if (k >= char_count) {
          text_counter = double(std::max<int64_t>(char_count, 0));
          writerUniform("text_counter", text_counter);
          lbl_status = STATUS_DONE;
          return;
        }
        if (std::find(newlines.begin(), newlines.end(), k) != newlines.end()) {
          ++newlines_since_last_paragraph;
          if (newlines_since_last_paragraph > lines - 1 || paragraph_positions.count(k)) {
            text_counter = double(k);
            writerUniform("text_counter", text_counter);
            lbl_status = STATUS_AWAIT_INPUT;
            writerUniform("paused", 1);
            return;
          }
        }
      }
      incrementTextCounter();
      return;
    }
    case STATUS_AWAIT_INPUT: {
      if (!(inputPressed() || !interactive)) return;
      writerUniform("paused", 0);
      if (interactive) playInteractSound();
      auto p = paragraph_positions.find(n);
      if (p != paragraph_positions.end()) {
        scroll_position = p->second;
        writerUniform("scrollY", scroll_position);
        newlines_since_last_paragraph = 0;
        lbl_status = STATUS_WRITING;
        incrementTextCounter(true);
      } else {
        lbl_status = STATUS_SCROLLING;
        lbl_scroll_frame = 0;
      }
      return;
    }
    case STATUS_SCROLLING: {
      if (lbl_scroll_frame < lbl_line_scroll_amt) {
        ++lbl_scroll_frame;
        scroll_position += 1;
        writerUniform("scrollY", scroll_position);
      } else {
        lbl_status = STATUS_WRITING;
        incrementTextCounter(true);
      }
      return;
    }
    case STATUS_DONE: {
      if (parentHasFinished()) return;
      if (!parentHasAnswerBox()) {
        if (inputPressed() && dismissable) parentFinishedText();
      } else {
        parentFinishedText();
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace vantle::ui2d
