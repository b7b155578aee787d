// Packs rectangular items (sized in whole slots) into a square grid of equal
// slots, first fit in slot order, so small pictures can share one atlas.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "engineassets/data/value.h"

namespace vantle {

class TextureLayout {
 public:
  struct Item {
    int w = 1, h = 1, f = 1;
    Value key;  // nothing: no key of its own
  };

  explicit TextureLayout(double start_side);

  int slots_on_a_side = 0;
  std::vector<Value> layout;  // the key occupying each slot, or nothing
  Map start_positions;        // key -> first slot of the first frame
  Map all_positions;          // key -> first slot of every frame
  int64_t counter = 0;

  void clearAndSetSize(double start_side);
  std::pair<int, int> getXYFromPosition(int position) const;
  // The frames' first slots, or nothing when the item does not fit.
  std::optional<std::vector<int>> findAndReserveLayoutSpace(int w, int h, int f = 1,
                                                            std::optional<Value> key = std::nullopt);
  std::optional<std::vector<int>> layoutShapeFromStartByFrames(int start, int w, int h, int f) const;
  // The item's start slot. When it does not fit, nothing is placed, an error
  // line names the item and nothing is returned: the layout keeps no item
  // sizes, so it cannot grow and lay out again by itself (autoPosition can).
  std::optional<int> addItem(const Item& item, std::optional<Value> key = std::nullopt);
  const Map& autoPosition(const std::vector<Item>& items);
  void removeItem(const Value& key);

 private:
  bool frameIsFree(int first, int w, int h) const;
};

}  // namespace vantle
