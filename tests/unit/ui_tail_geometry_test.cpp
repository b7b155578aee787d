// The speech-bubble tail's shape: which edge it leaves, where its root sits,
// the 8-pixel shift of its tip, its bounding box and its shadow.
#include <gtest/gtest.h>

#include "plugins/ui2d/components/speech_bubble.h"

namespace vantle::ui2d {
namespace {

using Tri = std::array<Point, 3>;

TEST(TailGeometry, EdgeRootTipAndShadow) {
  const Bounds top_box{0, 0, 256, 48}, bottom_box{0, 144, 256, 192};
  struct Case {
    const char* name;
    Bounds box;
    Point target;
    bool above, left;
    Bounds anchors;
    Tri main, shadow;
  } cases[] = {
      // Below and right of the centre: from the bottom edge at 0.75 of the
      // width, tip 8 right; the shadow tip 2 below.
      {"below right", top_box, {200, 150}, false, false, {176, 44, 208, 150},
       {{{176, 44}, {208, 150}, {192, 44}}}, {{{174.5, 44}, {208, 152}, {193.5, 44}}}},
      // Below and left: at 0.25 of the width, tip 8 left.
      {"below left", top_box, {40, 120}, false, true, {32, 44, 80, 120},
       {{{64, 44}, {32, 120}, {80, 44}}}, {{{62.5, 44}, {32, 122}, {81.5, 44}}}},
      // Above a box at the bottom: from its top edge (4 inside), the shadow
      // tip 5 above the tip.
      {"above left", bottom_box, {100, 60}, true, true, {64, 60, 92, 148},
       {{{64, 148}, {80, 148}, {92, 60}}}, {{{62.5, 148}, {81.5, 148}, {92, 55}}}},
      {"above right", bottom_box, {130, 20}, true, false, {138, 20, 192, 148},
       {{{176, 148}, {192, 148}, {138, 20}}}, {{{174.5, 148}, {193.5, 148}, {138, 15}}}},
      // Less than 16 below the box still counts as above (no room for a tail).
      {"just below", top_box, {100, 63}, true, true, {64, 4, 92, 63},
       {{{64, 4}, {80, 4}, {92, 63}}}, {{{62.5, 4}, {81.5, 4}, {92, 58}}}},
      {"16 below", top_box, {100, 64}, false, true, {64, 44, 92, 64},
       {{{64, 44}, {92, 64}, {80, 44}}}, {{{62.5, 44}, {92, 66}, {81.5, 44}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TailShape s = tailShape(c.box, 256, 48, c.target);
    EXPECT_EQ(s.above, c.above);
    EXPECT_EQ(s.left, c.left);
    EXPECT_EQ(s.anchors, c.anchors);
    EXPECT_EQ(s.main, c.main);
    EXPECT_EQ(s.shadow, c.shadow);
  }
}

TEST(TailGeometry, RootXCountsFromTheBoxsLeftEdge) {
  // A box 40 pixels in: the root sits at 0.25 and 0.75 of the box's width
  // from its own left edge, so it stays on the box.
  TailShape s = tailShape({40, 0, 296, 48}, 256, 48, {300, 100});
  EXPECT_FALSE(s.left);
  EXPECT_EQ(s.right_root_x, 232);
  EXPECT_EQ(s.left_root_x, 216);
  TailShape l = tailShape({40, 0, 296, 48}, 256, 48, {60, 100});
  EXPECT_TRUE(l.left);
  EXPECT_EQ(l.left_root_x, 104);
  EXPECT_EQ(l.right_root_x, 120);
}

}  // namespace
}  // namespace vantle::ui2d
