// The breathing key frames of a Titan panel and the particle operations,
// without a window.
#include <gtest/gtest.h>

#include <cmath>

#include "plugins/ui2d/components/panels.h"

namespace vantle::ui2d {
namespace {

// Two keys of 500 each, which become 30 frames: the stretched size at key 0 and the normal size at
// key 1.
TitanAnimation breathing() {
  TitanAnimation a;
  a.anim_data = {{500, {transform(0, 0, 0.9, 1.2)}}, {500, {transform()}}};
  return a;
}

TEST(TitanPanel, BreathesBetweenNormalAndStretchedOverThirtyFrames) {
  auto a = breathing();
  // Frame 1 advances from key 0 to key 1 (the limit starts at 0): normal size.
  struct Key {
    int frame;
    double w, h;
  } keys[] = {{1, 1, 1}, {16, 0.95, 1.1}, {30, 0.9 + 0.1 / 30, 1.2 - 0.2 / 30}, {31, 0.9, 1.2}, {46, 0.95, 1.1},
              {61, 1, 1}};
  // Walks the table in step with f, so its frames must ascend. The check after the loop proves
  // that no entry was skipped.
  size_t k = 0;
  for (int f = 1; f <= 61; ++f) {
    auto t = a.step();
    ASSERT_EQ(t.size(), 1u);
    if (k < std::size(keys) && keys[k].frame == f) {
      EXPECT_NEAR(t[0][2], keys[k].w, 1e-9) << f;
      EXPECT_NEAR(t[0][3], keys[k].h, 1e-9) << f;
      ++k;
    }
    if (f == 1) {
      EXPECT_EQ(a.current_anim_key, 1u);
      EXPECT_EQ(a.next_anim_key, 0u);
      EXPECT_EQ(a.max_anim_frames, 30);
    }
  }
  EXPECT_EQ(k, std::size(keys));
}

TEST(TitanPanel, PauseAndResumeKeepTheKeyAndFrame) {
  auto a = breathing();
  for (int i = 0; i < 10; ++i) a.step();
  a.pause();
  EXPECT_EQ(a.speed, 0);
  a.resume();
  EXPECT_EQ(a.speed, 1);
  EXPECT_EQ(a.current_anim_key, 1u);
  // The first of the ten steps enters key 1 at frame 0, which leaves nine to count.
  EXPECT_EQ(a.current_anim_frame, 9);
  TitanAnimation b;
  b.speed = 2;
  b.resume();  // no pause before: speed 1
  EXPECT_EQ(b.speed, 1);
}

TEST(TitanPanel, MixKeepsEqualComponents) {
  auto m = mix(transform(0, 2, 1, 1), transform(10, 2, 0.5, 1), 0.5);
  // Compared exactly, so components equal on both sides must come back without rounding error.
  EXPECT_EQ(m, (Transform{5, 2, 0.75, 1, 0, 1}));
}

TEST(UIParticles, CellSelectionRotationAndScales) {
  ParticleSystem sys;
  sys.cols = 4;
  sys.rows = 2;
  Particle p;
  // setImage needs the emitter's cols and rows to turn an index into a cell: 5 gives column 5 % 4
  // = 1 and row 5 / 4 = 1.
  p.emitter = &sys;
  struct Case {
    int64_t n;
    int64_t col, row;
  } cells[] = {{5, 1, 1}, {4, 0, 1}, {3, 3, 0}, {0, 0, 0}};
  for (const auto& c : cells) {
    p.setImage(c.n);
    EXPECT_EQ(p.col, c.col) << c.n;
    EXPECT_EQ(p.row, c.row) << c.n;
    EXPECT_EQ(p.normaled_col, double(c.col) / 4);
    EXPECT_EQ(p.normaled_row, double(c.row) / 2);
  }
  p.setImage(2, 1);
  p.setImage(4, 0);  // outside the sheet: ignored
  p.setImage(0, 2);
  EXPECT_EQ(p.col, 2);
  EXPECT_EQ(p.row, 1);
  // Whole turns are removed before the angle is stored in radians: 450 - 360 = 90.
  p.setRotation(450);
  double r450 = p.rotation;
  p.setRotation(90);
  EXPECT_EQ(r450, p.rotation);
  EXPECT_NEAR(p.rotation, M_PI / 2, 1e-12);
  p.rotate(90);
  EXPECT_NEAR(p.rotation, M_PI, 1e-12);
  p.setScale(2);
  // resize multiplies the current scales: 2 * 0.5 = 1 and 2 * 3 = 6.
  p.resize(0.5, 3);
  EXPECT_EQ(p.scale_width, 1);
  EXPECT_EQ(p.scale_height, 6);
  p.setAlpha(3);
  EXPECT_EQ(p.alpha, 1);
  // An absent y is left as it was. The depth given here is divided by 1000 while move adds its own
  // undivided, so 2000 / 1000 + 0.5 = 2.5.
  p.setPos(5, std::nullopt, 2000);
  p.move(1, 1, 0.5);
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 1);
  EXPECT_EQ(p.depth, 2.5);
}

}  // namespace
}  // namespace vantle::ui2d
