// Which cell of an evenly divided sprite sheet a sprite map shows, and its
// named cell animations. Kept apart from the element so the rules can be
// checked without a window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/data/value.h"

namespace vantle::ui2d {

using Cell = std::pair<int64_t, int64_t>;  // column, row (rows from the top)

struct CellAnimation {
  int64_t frames_per_frame = 1;  // updates per cell
  std::vector<Cell> frames;
};

// Reads {"name": {"frames_per_frame": n, "frames": [[col, row], ...]}, ...};
// a malformed record raises std::invalid_argument naming the animation.
std::map<std::string, CellAnimation> parseCellAnimations(const Value& animations);

class SpriteCells {
 public:
  // cols and rows must be at least 1.
  SpriteCells(int64_t cols = 1, int64_t rows = 1);

  int64_t cols, rows;
  int64_t col = 0, row = 0;
  std::vector<std::string> names;  // reading order: left to right, then down
  std::map<std::string, CellAnimation> animations;
  std::optional<std::string> current_animation;
  int64_t frame_counter = 0;
  int64_t anim_frame = 0;

  double singleWidth() const { return 1.0 / double(cols); }
  double singleHeight() const { return 1.0 / double(rows); }

  // Index n is column n mod cols, row n div cols.
  Cell cellOfIndex(int64_t index) const;
  // Raises std::invalid_argument for a name not in `names`.
  Cell cellOfName(const std::string& name) const;
  void select(const std::string& name);
  void select(int64_t index);
  void select(int64_t column, int64_t row_);

  // Restarts the counters; the shown cell stays until the first advance.
  // Nothing stops the animation; an unknown name raises.
  void setAnimation(const std::optional<std::string>& name);
  // One update: returns true when the shown cell changed.
  bool advance();
};

// A displacement transition: `current` falls from 1 to 0, one step per drawn
// frame, over `frames_count` frames.
struct DisplacementRun {
  double frames_count = 0;  // 0 while no effect runs
  double current = 0;

  void start(double time_in_seconds);
  void end() { frames_count = 0, current = 0; }
  bool running() const { return frames_count != 0; }
  // One drawn frame while running: the value for the shader, after which the
  // current value falls. The frame after it has reached 0 the run ends and 0
  // is returned. Nothing when no effect runs.
  std::optional<double> step();
};

}  // namespace vantle::ui2d
