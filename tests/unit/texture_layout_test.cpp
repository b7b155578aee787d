// First-fit slot packing.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "engineassets/pixels/texture_layout.h"
#include "support/capture.h"

namespace texture_layout_test_file {  // apart from the files it shares a unity unit with

namespace py = pybind11;
using namespace vantle;

namespace {

using Frames = std::optional<std::vector<int>>;

// Expected holds the first slot of each frame, with slots numbered row by row (row * side +
// column), or nullopt when the item does not fit.
struct PlaceCase {
  std::string name;
  int side;
  std::vector<TextureLayout::Item> before;  // placed first, in order
  TextureLayout::Item item;
  Frames expected;
};

class TextureLayoutPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(TextureLayoutPlace, FramesOrFailure) {
  const auto& c = GetParam();
  TextureLayout t(c.side);
  // The result is an optional, so a placement at slot 0 still counts as true; only a failed one
  // stops the case here.
  for (const auto& b : c.before) ASSERT_TRUE(t.findAndReserveLayoutSpace(b.w, b.h, b.f, b.key));
  EXPECT_EQ(t.findAndReserveLayoutSpace(c.item.w, c.item.h, c.item.f, c.item.key), c.expected);
}

// In frames_wrap_to_next_band, slot 0 is taken, so the first 2-wide frame covers 1 and 2. The next
// would start at 3 and cross the right edge, so it goes to 4 and the last to 6. In
// first_free_too_late, slots 0 to 11 are full and two 2 x 2 frames need 8 slots where 4 are left.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureLayoutPlace,
    ::testing::Values(
        PlaceCase{"first_item_top_left", 4, {}, {2, 2, 1, Value("A")}, std::vector<int>{0}},
        PlaceCase{"beside_first", 4, {{2, 2, 1, Value("A")}}, {1, 1, 1, Value("B")}, std::vector<int>{2}},
        // Candidate 3 is moved two rows down to slot 8 before candidate 6 is tried.
        PlaceCase{"edge_candidate_moves_down", 4, {{2, 2, 1, Value("A")}, {1, 1, 1, Value("B")}},
                  {2, 2, 1, Value("C")}, std::vector<int>{8}},
        PlaceCase{"needs_row_outside_grid", 4,
                  {{2, 2, 1, Value("A")}, {1, 1, 1, Value("B")}, {2, 2, 1, Value("C")}}, {3, 1, 1, Value("D")},
                  std::nullopt},
        PlaceCase{"frames_wrap_to_next_band", 4, {{1, 1, 1, Value("E")}}, {2, 1, 3, Value("F")},
                  std::vector<int>{1, 4, 6}},
        PlaceCase{"wider_than_grid", 4, {}, {5, 1, 1, Value("W")}, std::nullopt},
        PlaceCase{"grid_full", 2, {{2, 2, 1, Value("A")}}, {1, 1, 1, Value("B")}, std::nullopt},
        PlaceCase{"first_free_too_late", 4, {{4, 3, 1, Value("A")}}, {2, 2, 2, Value("B")}, std::nullopt},
        PlaceCase{"exact_fill", 2, {}, {1, 1, 4, Value("A")}, std::vector<int>{0, 1, 2, 3}}),
    [](const auto& info) { return info.param.name; });

TEST(TextureLayout, RecordsPositionsAndCounter) {
  // A fractional side is cut down, not rounded: 4.9 gives 4 slots.
  TextureLayout t(4.9);
  EXPECT_EQ(t.slots_on_a_side, 4);
  t.findAndReserveLayoutSpace(2, 1, 2);  // key: the counter, 0
  t.findAndReserveLayoutSpace(1, 1, 1, Value("x"));
  // The counter also moves on for items that bring their own key, so it is 2 although only one
  // item used it.
  EXPECT_EQ(t.counter, 2);
  EXPECT_EQ(*t.start_positions.find(Key(0)), Value(0));
  // Two frames of width 2 start at 0 and 2 and fill row 0, so slot 3 holds key 0 as well and "x"
  // goes to slot 4.
  EXPECT_EQ(*t.all_positions.find(Key(0)), Value(List{Value(0), Value(2)}));
  EXPECT_EQ(*t.start_positions.find("x"), Value(4));
  EXPECT_EQ(t.layout[3], Value(0));
  // 9 = 2 * 4 + 1, which is column 1 of row 2.
  EXPECT_EQ(t.getXYFromPosition(9), (std::pair<int, int>{1, 2}));
}

TEST(TextureLayout, RemoveEmptiesOnlyFirstSlotOfEachFrame) {
  TextureLayout t(4);
  // On a side of 4, a 2 x 2 item covers slots 0, 1, 4 and 5.
  t.findAndReserveLayoutSpace(2, 2, 1, Value("big"));
  t.removeItem(Value("big"));
  EXPECT_TRUE(t.layout[0].isNone());
  EXPECT_EQ(t.layout[1], Value("big"));
  EXPECT_EQ(t.layout[5], Value("big"));
  EXPECT_FALSE(t.start_positions.contains("big"));
  // The freed first slot takes a 1x1 item again.
  EXPECT_EQ(t.findAndReserveLayoutSpace(1, 1, 1, Value("s")), Frames(std::vector<int>{0}));
}

TEST(TextureLayout, AddItemKeysAndFullGrid) {
  TextureLayout t(2);
  EXPECT_EQ(t.addItem({1, 1, 1, Value()}), 0);
  EXPECT_EQ(t.addItem({1, 1, 1, Value("named")}), 1);
  // An item without a key takes the one passed beside it; with neither, as in the first call, it
  // takes the counter's value.
  EXPECT_EQ(t.addItem({1, 1, 1, Value()}, Value(7)), 2);
  EXPECT_TRUE(t.start_positions.contains(Key(0)));
  EXPECT_TRUE(t.start_positions.contains("named"));
  EXPECT_TRUE(t.start_positions.contains(Key(7)));
  // Only slot 3 is left, too narrow for a width of 2. The failure is printed and must leave
  // neither a key nor a filled slot.
  std::string out = vantle::test::captureStdout([&] { EXPECT_EQ(t.addItem({2, 1, 1, Value("late")}), std::nullopt); });
  EXPECT_NE(out.find("does not fit"), std::string::npos);
  EXPECT_FALSE(t.start_positions.contains("late")) << "nothing placed";
  EXPECT_TRUE(t.layout[3].isNone());
}

TEST(TextureLayout, AutoPositionDoublesUntilAllFit) {
  TextureLayout t(1);
  std::vector<TextureLayout::Item> items(4, {2, 2, 1, Value()});
  // Four 2 x 2 items need 16 slots, so the side goes from 1 to 2 to 4. Exactly four starts come
  // back, so nothing from the smaller tries is left among them.
  const Map& starts = t.autoPosition(items);
  EXPECT_EQ(t.slots_on_a_side, 4);
  std::vector<int64_t> got;
  for (const auto& [k, v] : starts) got.push_back(v.asInt());
  EXPECT_EQ(got, (std::vector<int64_t>{0, 2, 8, 10}));
}

TEST(TextureLayout, ScriptFormsReturnFalseOnFailure) {
  py::dict scope;
  py::exec(R"(
import vantle
t = vantle.TextureLayout(4)
a = t.findAndReserveLayoutSpace(5, 1)
b = t.addItem({'w': 2, 'h': 2, 'key': 'A'})
c = t.autoPosition([{'w': 1, 'h': 1}])
)", scope);
  // Compared by identity, because in Python 0 == False and a placement at slot 0 would otherwise
  // look like a failure.
  EXPECT_EQ(py::object(scope["a"]).ptr(), Py_False);
  EXPECT_EQ(scope["b"].cast<int>(), 0);
  // Everything fits at the first try, so the grid is kept: A stays at 0 and the new item goes
  // beside it at slot 2.
  EXPECT_EQ(py::repr(scope["c"]).cast<std::string>(), "{'A': 0, 0: 2}");
}

}  // namespace
}  // namespace texture_layout_test_file
