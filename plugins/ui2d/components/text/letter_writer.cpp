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
  // Line, paragraph and end checks only on whole counters: speeds are
  // chosen so their sums land on whole numbers (0.5, 0.25, 1).
  const bool whole = text_counter == std::floor(text_counter);
  const auto n = int64_t(std::floor(text_counter));
  switch (lbl_status) {
    case STATUS_WRITING: {
      if (!whole) {
        incrementTextCounter();
        return;
      }
      if (n >= char_count) {
        lbl_status = STATUS_DONE;
        return;
      }
      if (std::find(newlines.begin(), newlines.end(), n) != newlines.end()) {
        ++newlines_since_last_paragraph;
        if (newlines_since_last_paragraph > lines - 1 || paragraph_positions.count(n)) {
          lbl_status = STATUS_AWAIT_INPUT;
          writerUniform("paused", 1);
          return;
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
