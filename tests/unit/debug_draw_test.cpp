// Debug lines and dots: id reuse, vertex slots and tracked values.
#include <gtest/gtest.h>

#include "engineassets/render/debug_draw.h"

namespace debug_draw_test_file {  // apart from the files it shares a unity unit with

using namespace vantle;

namespace {

// One recorded call to the renderer. lines tells the line buffer from the dot buffer, and remake
// tells a full replacement from a partial write starting at first_row, which is stored as 0 for a
// remake.
struct Upload {
  bool lines;
  bool remake;
  size_t first_row;
  std::vector<DebugRow> rows;
};

// Keeps a copy of the rows from every call instead of drawing, so later changes to the vertex
// lists do not alter what was recorded.
struct RecordingRenderer : DebugDrawRenderer {
  std::vector<Upload> uploads;
  void remake(bool lines, const std::vector<DebugRow>& rows) override { uploads.push_back({lines, true, 0, rows}); }
  void slice(bool lines, size_t first, const std::vector<DebugRow>& rows) override {
    uploads.push_back({lines, false, first, rows});
  }
  void draw() override {}
};

}  // namespace

TEST(DebugDraw, LineIdsAreReusedLowestPlaceFirst) {
  auto r = std::make_shared<RecordingRenderer>();
  DebugDraw dd(r);
  EXPECT_EQ(dd.addLine({0, 0, 0}, {1, 0, 0}), 0);
  EXPECT_EQ(dd.addLine({0, 0, 0}, {1, 0, 0}), 1);
  EXPECT_EQ(dd.addLine({0, 0, 0}, {1, 0, 0}), 2);
  dd.removeLine(1);
  dd.removeLine(1);  // twice: no duplicate free id
  EXPECT_EQ(dd.free_lines, std::vector<int>{1});
  r->uploads.clear();
  EXPECT_EQ(dd.addLine({0, 0, 0}, {1, 0, 0}), 1);
  EXPECT_FALSE(r->uploads.front().remake);  // the old slot is reused in place
  EXPECT_EQ(dd.addLine({0, 0, 0}, {1, 0, 0}), 3);
  // Ids 0 to 3 are in use with two vertices each, so 8 rows. The reused id 1 added none.
  EXPECT_EQ(dd.lines_verts.size(), 8u);

  // Freed ids come back in the order they were freed.
  dd.removeLine(3);
  dd.removeLine(0);
  EXPECT_EQ(dd.addLine({0, 0, 0}, {1, 0, 0}), 3);
  EXPECT_EQ(dd.addLine({0, 0, 0}, {1, 0, 0}), 0);
  EXPECT_EQ(dd.addLine({0, 0, 0}, {1, 0, 0}), 4);
}

TEST(DebugDraw, VertexRowsOfLinesAndDots) {
  auto r = std::make_shared<RecordingRenderer>();
  DebugDraw dd(r);
  int id = dd.addLine({1, 2, 3}, {1, 0, -1}, std::make_pair(RGB{1, 0, 0}, RGB{0, 0, 1}));
  // The first line needs room, so a remake comes first and one more upload starting at row 0
  // follows. The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(r->uploads.size(), 2u);
  EXPECT_TRUE(r->uploads[0].remake);
  EXPECT_EQ(r->uploads[1].first_row, 0u);
  EXPECT_EQ(dd.lines_verts[0], (DebugRow{1, 2, 3, 1, 0, 0, 1}));
  // The second argument is an offset from the start, not an end point: (1, 2, 3) + (1, 0, -1) =
  // (2, 2, 2). A row is position, colour, then an alpha of 1.
  EXPECT_EQ(dd.lines_verts[1], (DebugRow{2, 2, 2, 0, 0, 1, 1}));
  dd.removeLine(id);
  // Removal keeps the slot and blanks both of its rows, then uploads them so that the renderer's
  // copy is blanked too.
  EXPECT_EQ(dd.lines_verts[0], DebugRow{});
  EXPECT_EQ(r->uploads.back().rows, (std::vector<DebugRow>{DebugRow{}, DebugRow{}}));

  int white = dd.addLine({0, 0, 0}, {0, 1, 0});
  // Line n owns rows 2n and 2n + 1, so this is the end vertex. Without colours both ends are
  // white.
  EXPECT_EQ(dd.lines_verts[2 * size_t(white) + 1], (DebugRow{0, 1, 0, 1, 1, 1, 1}));

  // Dots count their ids separately from lines and take one row each.
  EXPECT_EQ(dd.addDot({5, 5, 5}), 0);
  EXPECT_EQ(dd.addDot({6, 6, 6}, {0, 1, 0}), 1);
  EXPECT_EQ(dd.dots_verts[1], (DebugRow{6, 6, 6, 0, 1, 0, 1}));
  dd.removeDot(0);
  EXPECT_EQ(dd.dots_verts[0], DebugRow{});
  EXPECT_EQ(dd.addDot({7, 7, 7}), 0);
}

TEST(DebugDraw, TrackedValuesUploadOnlyWhenChanged) {
  auto r = std::make_shared<RecordingRenderer>();
  DebugDraw dd(r);
  Vector3 where{0, 0, 0}, span{1, 0, 0};
  // The line and the dot read the same variable by reference, so one assignment to it moves both.
  dd.addLine({9, 9, 9}, {9, 9, 9}, {}, [&] { return where; }, [&] { return span; });
  int dot = dd.addDot({0, 0, 0}, {1, 1, 1}, [&] { return where; });
  // Adding already read the tracked values, so the stored ones are replaced.
  EXPECT_EQ(dd.lines_verts[0], (DebugRow{0, 0, 0, 1, 1, 1, 1}));
  // The tracked span is an offset too: 0 + 1 = 1.
  EXPECT_EQ(dd.lines_verts[1][0], 1.0f);
  r->uploads.clear();
  dd.update();
  EXPECT_TRUE(r->uploads.empty());
  where = {0, 5, 0};
  dd.update();
  // One upload for the line and one for the dot, as both follow the changed value.
  ASSERT_EQ(r->uploads.size(), 2u);
  EXPECT_EQ(dd.lines_verts[0][1], 5.0f);
  EXPECT_EQ(dd.dots_verts[size_t(dot)][1], 5.0f);
}
}  // namespace debug_draw_test_file
