/*
 * Works out which cell of a divided sheet is showing and times a displacement effect, without any
 * graphics calls. Animations parsed from script data are chosen with setAnimation and played by
 * calling advance once per update, which writes to the same col and row that select sets.
 * DisplacementRun is independent of the cells: start sets its length and step hands out one value
 * per frame until the run ends.
 */
#include "plugins/ui2d/components/sprite_cells.h"

#include <algorithm>
#include <stdexcept>

namespace vantle::ui2d {

namespace {

// For a positive b the result lies in 0 to b - 1, where % alone would keep the sign of a. Index -1
// with 4 columns gives column 3, and floorDiv then gives row -1.
int64_t floorMod(int64_t a, int64_t b) {
  int64_t m = a % b;
  return m < 0 ? m + b : m;
}

int64_t floorDiv(int64_t a, int64_t b) { return (a - floorMod(a, b)) / b; }

}  // namespace

std::map<std::string, CellAnimation> parseCellAnimations(const Value& animations) {
  std::map<std::string, CellAnimation> out;
  if (animations.isNone()) return out;
  if (!animations.isMap()) throw std::invalid_argument("Sprite map animations must be a dictionary of name to record");
  for (const auto& [key, rec] : animations.asMap()) {
    std::string name = key.isText() ? key.text() : key.isInt() ? std::to_string(key.integer()) : "?";
    auto bad = [&](const std::string& why) {
      return std::invalid_argument("Sprite map animation '" + name + "': " + why);
    };
    if (!rec.isMap()) throw bad("the record must be a dictionary with \"frames_per_frame\" and \"frames\"");
    const Value* fpf = rec.asMap().find(Key{std::string("frames_per_frame")});
    const Value* frames = rec.asMap().find(Key{std::string("frames")});
    if (!fpf || !fpf->isNumber()) throw bad("\"frames_per_frame\" must be a number");
    if (!frames || !frames->isList()) throw bad("\"frames\" must be a list of [column, row] cells");
    CellAnimation a;
    // Fractions are cut off and anything below one becomes 1, so 0.5 means a new cell at every
    // update.
    a.frames_per_frame = std::max<int64_t>(1, int64_t(fpf->asNumber()));
    for (const Value& f : frames->asList()) {
      if (!f.isList() || f.asList().size() != 2 || !f.asList()[0].isNumber() || !f.asList()[1].isNumber())
        throw bad("every frame must be a [column, row] pair");
      a.frames.emplace_back(int64_t(f.asList()[0].asNumber()), int64_t(f.asList()[1].asNumber()));
    }
    out[name] = std::move(a);
  }
  return out;
}

SpriteCells::SpriteCells(int64_t c, int64_t r) : cols(c), rows(r) {
  if (cols < 1 || rows < 1)
    throw std::invalid_argument("A sprite map needs at least one column and one row (got " + std::to_string(cols) +
                                " x " + std::to_string(rows) + ")");
}

Cell SpriteCells::cellOfIndex(int64_t index) const { return {floorMod(index, cols), floorDiv(index, cols)}; }

Cell SpriteCells::cellOfName(const std::string& name) const {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) throw std::invalid_argument("Sprite map has no cell named '" + name + "'");
  return cellOfIndex(int64_t(it - names.begin()));
}

void SpriteCells::select(const std::string& name) { std::tie(col, row) = cellOfName(name); }
void SpriteCells::select(int64_t index) { std::tie(col, row) = cellOfIndex(index); }
void SpriteCells::select(int64_t column, int64_t row_) { col = column, row = row_; }

void SpriteCells::setAnimation(const std::optional<std::string>& name) {
  // Checked before anything is assigned, so an unknown name leaves the running animation and its
  // counters as they were.
  if (name && !animations.count(*name)) throw std::invalid_argument("Sprite map has no animation named '" + *name + "'");
  current_animation = name;
  frame_counter = 0;
  anim_frame = 0;
}

bool SpriteCells::advance() {
  if (!current_animation) return false;
  auto it = animations.find(*current_animation);
  // An empty cell list stops here, which also keeps the modulo below from dividing by zero.
  if (it == animations.end() || it->second.frames.empty()) return false;
  const CellAnimation& a = it->second;
  if (++frame_counter < a.frames_per_frame) return false;
  frame_counter = 0;
  // With two updates per cell and three cells, the second update after setAnimation shows
  // frames[1], the fourth frames[2] and the sixth frames[0].
  anim_frame = (anim_frame + 1) % int64_t(a.frames.size());
  std::tie(col, row) = a.frames[size_t(anim_frame)];
  return true;
}

void DisplacementRun::start(double time_in_seconds) {
  // A run of no frames would divide by zero; it simply does not start.
  if (!(time_in_seconds > 0)) return end();
  frames_count = time_in_seconds * 60;
  current = 1;
}

std::optional<double> DisplacementRun::step() {
  if (!running()) return std::nullopt;
  if (current == 0) {
    end();
    return 0.0;
  }
  double shown = current;
  // The clamp matters for runs shorter than one frame: 0.01 s is 0.6 frames, and 1 - 1 / 0.6 is
  // negative, which would miss the test for 0 above. A run of 4 frames returns 1, 0.75, 0.5, 0.25
  // and then 0 as it ends.
  current = std::max(0.0, current - 1.0 / frames_count);
  return shown;
}

}  // namespace vantle::ui2d
