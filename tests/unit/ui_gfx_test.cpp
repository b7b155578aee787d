// Frame layout, sprite-map cells and animations, and the displacement clock.
#include <gtest/gtest.h>

#include "plugins/ui2d/components/frame_geometry.h"
#include "plugins/ui2d/components/sprite_cells.h"
#include "engineassets/sdl/backend_image.h"
#include "support/capture.h"
#include "support/test_paths.h"

namespace ui_gfx_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;
using namespace vantle::ui2d;

namespace {

// One frame size and the layout expected for it: three column widths, three row heights, and the
// splits of the image in s (rising to the right) and t (falling downwards). In these cases cols
// add up to w and rows to h.
struct FrameCase {
  double w, h;
  std::array<double, 3> cols, rows;
  double s1, s2, t1, t2;
};

TEST(UiGfxFrameGeometry, ColumnsRowsAndSplits) {
  // The splits follow from the outer sizes over a 64 x 48 image. For 40 x 24 the rows are 12 and
  // 12, so t2 = 12 / 48 = 0.25 and t1 = 1 - 0.25; the right column is 24 wide, so s2 = 1 - 24 / 64
  // = 0.625.
  const FrameCase cases[] = {
      {256, 48, {16, 208, 32}, {16, 16, 16}, 0.25, 0.5, 2.0 / 3, 1.0 / 3},
      {40, 24, {16, 0, 24}, {12, 0, 12}, 0.25, 0.625, 0.75, 0.25},
      {20, 20, {10, 0, 10}, {10, 0, 10}, 10.0 / 64, 54.0 / 64, 1 - 10.0 / 48, 10.0 / 48},
      // The edges of each regime: exactly 32 high, 48 wide, 32 wide.
      {48, 32, {16, 0, 32}, {16, 0, 16}, 0.25, 0.5, 2.0 / 3, 1.0 / 3},
      {32, 31, {16, 0, 16}, {15.5, 0, 15.5}, 0.25, 0.75, 1 - 15.5 / 48, 15.5 / 48},
      {47, 100, {16, 0, 31}, {16, 68, 16}, 0.25, 33.0 / 64, 2.0 / 3, 1.0 / 3},
  };
  for (const auto& c : cases) {
    // Names the frame size in a failure, since the checks below print at most a column or row
    // number.
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    FrameGeometry g = frameGeometry(c.w, c.h);
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(g.cols[i], c.cols[i]) << "column " << i;
      EXPECT_DOUBLE_EQ(g.rows[i], c.rows[i]) << "row " << i;
    }
    EXPECT_DOUBLE_EQ(g.s1, c.s1);
    EXPECT_DOUBLE_EQ(g.s2, c.s2);
    EXPECT_DOUBLE_EQ(g.t1, c.t1);
    EXPECT_DOUBLE_EQ(g.t2, c.t2);
  }
}

// The vertex list covers the frame exactly once, corners map to the image's
// corners, and each part keeps the triangle winding the renderer expects.
TEST(UiGfxFrameGeometry, NinePartsTileTheFrame) {
  FrameGeometry g = frameGeometry(256, 48);
  // 9 parts x 6 vertices x 4 floats (x, y, s, t) = 216. The lambda below relies on this layout, so
  // a wrong size must stop the test here.
  ASSERT_EQ(g.verts.size(), 216u);
  // Points at vertex k of a part: vert(8, 5) starts at float 8 * 24 + 5 * 4 = 212, the last four
  // of the list.
  auto vert = [&](int part, int k) { return &g.verts[size_t(part * 24 + k * 4)]; };
  double area = 0;
  for (int part = 0; part < 9; ++part) {
    // The six vertices of a part form two triangles: 0, 1, 2 are top-left, bottom-left and
    // top-right, and 3, 4, 5 start again at top-right, then bottom-left and bottom-right.
    const float* tl = vert(part, 0);
    const float* bl = vert(part, 1);
    const float* tr = vert(part, 2);
    const float* br = vert(part, 5);
    EXPECT_EQ(tl[0], bl[0]);
    EXPECT_LT(tl[1], bl[1] + 1e-6);  // y grows downwards
    EXPECT_EQ(tl[1], tr[1]);
    EXPECT_EQ(vert(part, 3)[0], tr[0]);
    EXPECT_EQ(vert(part, 4)[1], bl[1]);
    EXPECT_GE(tl[3], bl[3]);  // t falls from top to bottom
    // The extents are signed, so a part flipped on one axis would lower the sum instead of adding
    // to it.
    area += (br[0] - tl[0]) * (br[1] - tl[1]);
  }
  EXPECT_DOUBLE_EQ(area, 256.0 * 48.0);
  // Top-left corner: image s 0..0.25, t 1..2/3, drawn 16 x 16.
  EXPECT_EQ(vert(0, 0)[2], 0.0f);
  EXPECT_EQ(vert(0, 0)[3], 1.0f);
  EXPECT_FLOAT_EQ(vert(0, 5)[0], 16);
  EXPECT_FLOAT_EQ(vert(0, 5)[1], 16);
  EXPECT_FLOAT_EQ(vert(0, 5)[2], 0.25f);
  EXPECT_FLOAT_EQ(vert(0, 5)[3], 2.0f / 3);
  // Bottom-right corner: from (224, 32) to (256, 48), s 0.5..1, t 1/3..0.
  EXPECT_FLOAT_EQ(vert(8, 0)[0], 224);
  // The last part begins where the first two columns and rows end: 16 + 208 = 224 and 16 + 16 =
  // 32.
  EXPECT_FLOAT_EQ(vert(8, 0)[1], 32);
  EXPECT_FLOAT_EQ(vert(8, 0)[2], 0.5f);
  EXPECT_FLOAT_EQ(vert(8, 0)[3], 1.0f / 3);
  EXPECT_FLOAT_EQ(vert(8, 5)[0], 256);
  EXPECT_FLOAT_EQ(vert(8, 5)[1], 48);
  EXPECT_EQ(vert(8, 5)[2], 1.0f);
  EXPECT_EQ(vert(8, 5)[3], 0.0f);
}

// The names run along the rows, so "f" is index 5: column 5 % 4 = 1, row 5 / 4 = 1.
SpriteCells sheet4x2() {
  SpriteCells c(4, 2);
  c.names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  return c;
}

TEST(UiGfxSpriteCells, SelectionByNameIndexAndCell) {
  struct Case {
    const char* what;
    std::function<void(SpriteCells&)> pick;
    Cell want;
  } cases[] = {
      {"name f", [](SpriteCells& c) { c.select("f"); }, {1, 1}},
      {"name a", [](SpriteCells& c) { c.select("a"); }, {0, 0}},
      {"index 6", [](SpriteCells& c) { c.select(int64_t(6)); }, {2, 1}},
      {"index 3", [](SpriteCells& c) { c.select(int64_t(3)); }, {3, 0}},
      {"column and row", [](SpriteCells& c) { c.select(3, 1); }, {3, 1}},
  };
  for (auto& k : cases) {
    // A fresh sheet for each case, so none can pass on the cell a previous pick left behind.
    SpriteCells c = sheet4x2();
    k.pick(c);
    EXPECT_EQ(Cell(c.col, c.row), k.want) << k.what;
  }
  SpriteCells c = sheet4x2();
  EXPECT_DOUBLE_EQ(c.singleWidth(), 0.25);
  EXPECT_DOUBLE_EQ(c.singleHeight(), 0.5);
}

TEST(UiGfxSpriteCells, BadSheetsAndNamesAreRefused) {
  EXPECT_THROW(SpriteCells(0, 1), std::invalid_argument);
  EXPECT_THROW(SpriteCells(2, -1), std::invalid_argument);
  SpriteCells c = sheet4x2();
  // Moves off the first cell, so that a failed select which reset the cell would show in the
  // comparison below.
  c.select(2, 1);
  try {
    c.select("zz");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'zz'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Cell(c.col, c.row), Cell(2, 1));  // unchanged
  EXPECT_THROW(c.setAnimation("nope"), std::invalid_argument);
}

TEST(UiGfxSpriteCells, AnimationStepsEveryFramesPerFrameUpdates) {
  SpriteCells c = sheet4x2();
  // Two steps, cells (0, 0) and (1, 0), held for five updates each.
  c.animations = parseCellAnimations(Value(Map{
      {"blink", Value(Map{{"frames_per_frame", Value(int64_t(5))},
                          {"frames", Value(vantle::List{Value(vantle::List{Value(int64_t(0)), Value(int64_t(0))}),
                                                Value(vantle::List{Value(int64_t(1)), Value(int64_t(0))})})}})}}));
  // Starts on a cell outside the animation, which makes the wait before the first change visible.
  c.select(3, 1);
  c.setAnimation(std::string("blink"));
  // The cell stays until the first advance, which shows step 1.
  std::vector<Cell> seen;
  std::vector<int> changes;
  for (int u = 1; u <= 20; ++u) {
    // advance returns true only on the update that changes the step. Entry i of seen is the state
    // after update i + 1, so the change at update 5 is seen[4], and the wrap to step 0 at update
    // 10 is seen[9].
    if (c.advance()) changes.push_back(u);
    seen.emplace_back(c.col, c.row);
  }
  EXPECT_EQ(changes, (std::vector<int>{5, 10, 15, 20}));
  EXPECT_EQ(seen[3], Cell(3, 1));
  EXPECT_EQ(seen[4], Cell(1, 0));
  EXPECT_EQ(seen[9], Cell(0, 0));
  EXPECT_EQ(seen[14], Cell(1, 0));
  // Restarting resets the counters; stopping freezes the cell.
  c.advance(), c.advance();
  c.setAnimation(std::string("blink"));
  EXPECT_EQ(c.frame_counter, 0);
  EXPECT_EQ(c.anim_frame, 0);
  // Ten updates are twice the five a step lasts, so an animation still running would have changed
  // the cell.
  c.setAnimation(std::nullopt);
  for (int u = 0; u < 10; ++u) EXPECT_FALSE(c.advance());
}

TEST(UiGfxSpriteCells, MalformedAnimationsNameTheAnimation) {
  auto cell = [](int64_t a, int64_t b) { return Value(vantle::List{Value(a), Value(b)}); };
  struct Case {
    const char* what;
    // Each record is broken in a single respect, and it is parsed under the key "walk" so the
    // message can be searched for that name.
    Value rec;
  } cases[] = {
      {"not a record", Value(int64_t(3))},
      {"no frames_per_frame", Value(Map{{"frames", Value(vantle::List{cell(0, 0)})}})},
      {"frames not a list", Value(Map{{"frames_per_frame", Value(int64_t(2))}, {"frames", Value("x")}})},
      {"frame not a pair",
       Value(Map{{"frames_per_frame", Value(int64_t(2))}, {"frames", Value(vantle::List{Value(vantle::List{Value(int64_t(1))})})}})},
  };
  for (auto& k : cases) {
    try {
      parseCellAnimations(Value(Map{{"walk", k.rec}}));
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << k.what << ": no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("'walk'"), std::string::npos) << k.what << ": " << e.what();
    }
  }
  // A default-constructed Value means there are no animations, which is not an error.
  EXPECT_TRUE(parseCellAnimations(Value()).empty());
}

TEST(UiGfxDisplacement, OneSecondRunsSixtyStepsThenEnds) {
  DisplacementRun d;
  // A run that was never started hands out no value.
  EXPECT_FALSE(d.step());
  d.start(1.0);
  EXPECT_EQ(d.frames_count, 60);
  // step returns the current value before lowering it by 1/60, so 60 steps give 61 values, 1.0
  // down to 0. The limit of 100 stops the loop if a run never ends.
  std::vector<double> values;
  while (d.running() && values.size() < 100) values.push_back(*d.step());
  ASSERT_GE(values.size(), 61u);
  ASSERT_LE(values.size(), 62u);  // floating-point subtraction may leave one extra step
  EXPECT_EQ(values.front(), 1.0);
  EXPECT_NEAR(values[1], 1 - 1.0 / 60, 1e-12);
  // The margin accepts two equal neighbours but no real rise.
  for (size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i], values[i - 1] + 1e-15);
  EXPECT_EQ(values.back(), 0.0);  // the frame after reaching 0 ends the run
  EXPECT_FALSE(d.running());
  EXPECT_EQ(d.current, 0.0);
}

TEST(UiGfxDisplacement, ZeroOrNegativeTimeEndsAtOnce) {
  for (double t : {0.0, -1.0}) {
    DisplacementRun d;
    d.start(t);
    EXPECT_FALSE(d.running()) << t;
    EXPECT_FALSE(d.step()) << t;
  }
  DisplacementRun d;
  // Interrupts a run after one step: end has to clear the remaining displacement as well as stop
  // the clock.
  d.start(0.5);
  d.step();
  d.end();
  EXPECT_FALSE(d.running());
  EXPECT_EQ(d.current, 0.0);
}

}  // namespace


namespace {

// The committed frame images show exactly what their generator draws (pixels
// compared, not compressed bytes), so neither is edited without the other.
TEST(UiGfxFrameImages, CommittedImagesMatchTheirGenerator) {
  // Registers the image decoders, which has to come before the PNG files are loaded.
  vantle::ensureImageCodecs();
  vantle::test::TempDir out;
  std::string assets = std::string(VANTLE_SOURCE_DIR) + "/plugins/ui2d/assets";
  // The generator takes its output directory as the argument, so the committed images are not
  // overwritten. The test needs python3 on the path.
  auto r = vantle::test::runCommand("python3 " + assets + "/generate_textframes.py " + out.path());
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* name : {"bwspeech", "bwtext", "bwquestion"}) {
    auto committed = vantle::Image::loadStringFromPath(assets + "/textframes/" + name + ".png");
    auto fresh = vantle::Image::loadStringFromPath(out / (std::string(name) + ".png"));
    // The frame cases above divide by this size: a 16 pixel corner gives 16 / 64 = 0.25 and 16 /
    // 48 = 1/3.
    EXPECT_EQ(committed.width, 64) << name;
    EXPECT_EQ(committed.height, 48) << name;
    // Wrapped in EXPECT_TRUE so that a mismatch prints the file name and not two pixel buffers.
    EXPECT_TRUE(committed.bytes == fresh.bytes) << name << ".png differs from what generate_textframes.py draws";
  }
}

}  // namespace
}  // namespace ui_gfx_test_file
