/*
 * Packs items made of equally sized frames into a square grid and remembers which key holds each
 * slot. findAndReserveLayoutSpace does the placing: it tries free slots in ascending order, has
 * layoutShapeFromStartByFrames lay the frames out from each, and asks frameIsFree before marking
 * slots. addItem places one item on the grid as it stands, while autoPosition places a list and
 * doubles the grid until the whole list fits. Both position maps are keyed through keyOf, and
 * clearAndSetSize resets them together with the grid.
 */
#include "engineassets/pixels/texture_layout.h"

#include <cmath>

#include "engineassets/data/helper.h"

namespace vantle {

namespace {
// Keys are compared as the script language compares them (1 == 1.0 == True).
Key keyOf(const Value& v) {
  if (v.isText()) return Key(v.asText());
  if (v.isInt() || v.isBool()) return Key(v.asInt());
  if (v.isFloat() && std::floor(v.asNumber()) == v.asNumber()) return Key(int64_t(v.asNumber()));
  return Key(repr(v));
}
}  // namespace

TextureLayout::TextureLayout(double start_side) { clearAndSetSize(start_side); }

void TextureLayout::clearAndSetSize(double start_side) {
  slots_on_a_side = int(std::trunc(start_side));
  if (slots_on_a_side < 0) slots_on_a_side = 0;
  layout.assign(size_t(slots_on_a_side) * size_t(slots_on_a_side), Value());
  start_positions.clear();
  all_positions.clear();
  counter = 0;
}

std::pair<int, int> TextureLayout::getXYFromPosition(int position) const {
  int n = slots_on_a_side;
  int row = int(std::floor(double(position) / n));
  return {position - row * n, row};
}

// Frames run to the right, and one that would cross the right edge starts h rows lower at column
// 0. On a side of 4, start 2 with two 2x1 frames gives 2 and 4.
std::optional<std::vector<int>> TextureLayout::layoutShapeFromStartByFrames(int start, int w, int h, int f) const {
  const int n = slots_on_a_side;
  std::vector<int> frames;
  int pos = start;
  int row = start / n;
  for (int i = 0; i < f; ++i) {
    if (pos + w > (row + 1) * n) {
      row += h;
      pos = row * n;
    }
    if (row < 0 || row >= n || row + h - 1 >= n) return std::nullopt;
    frames.push_back(pos);
    pos += w;
  }
  return frames;
}

bool TextureLayout::frameIsFree(int first, int w, int h) const {
  const int n = slots_on_a_side;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int slot = first + r * n + c;
      if (slot < 0 || slot >= int(layout.size()) || !layout[size_t(slot)].isNone()) return false;
    }
  return true;
}

std::optional<std::vector<int>> TextureLayout::findAndReserveLayoutSpace(int w, int h, int f, std::optional<Value> key) {
  const int n = slots_on_a_side;
  const int total = n * n;
  if (w > n) return std::nullopt;
  std::vector<int> free_slots;
  for (int i = 0; i < total; ++i)
    if (layout[size_t(i)].isNone()) free_slots.push_back(i);
  if (free_slots.empty()) return std::nullopt;
  // Past this point fewer slots remain than the item covers: on 16 slots a single 2x2 frame cannot
  // fit when the first free slot is 13.
  if (free_slots.front() > total - w * h * f) return std::nullopt;
  Value k = key ? *key : Value(counter);
  for (int candidate : free_slots) {
    auto frames = layoutShapeFromStartByFrames(candidate, w, h, f);
    if (!frames) return std::nullopt;
    bool fits = true;
    for (int first : *frames) fits = fits && frameIsFree(first, w, h);
    if (!fits) continue;
    List all;
    for (int first : *frames) {
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) layout[size_t(first + r * n + c)] = k;
      all.push_back(Value(first));
    }
    // The first frame may have wrapped, so its own slot is recorded, not candidate: a 2x1 frame
    // tried at slot 3 on a side of 4 lands on 4.
    start_positions.set(keyOf(k), Value(frames->front()));
    all_positions.set(keyOf(k), Value(std::move(all)));
    counter += 1;
    return frames;
  }
  return std::nullopt;
}

std::optional<int> TextureLayout::addItem(const Item& item, std::optional<Value> key) {
  Value k = key && !key->isNone() ? *key : !item.key.isNone() ? item.key : Value(int64_t(start_positions.size()));
  auto frames = findAndReserveLayoutSpace(item.w, item.h, item.f, k);
  if (!frames) {
    G().error("TextureLayout: item", repr(k), "(" + std::to_string(item.w) + "x" + std::to_string(item.h) + ",",
              item.f, "frames) does not fit in the", std::to_string(slots_on_a_side) + "x" +
              std::to_string(slots_on_a_side), "slot grid");
    return std::nullopt;
  }
  return frames->front();
}

const Map& TextureLayout::autoPosition(const std::vector<Item>& items) {
  while (true) {
    bool all_fit = true;
    for (size_t i = 0; i < items.size(); ++i) {
      Value k = items[i].key.isNone() ? Value(int64_t(i)) : items[i].key;
      if (!findAndReserveLayoutSpace(items[i].w, items[i].h, items[i].f, k)) {
        all_fit = false;
        break;
      }
    }
    if (all_fit) return start_positions;
    // Growing empties the grid, so the list is placed again from its first item. The minimum of 1
    // lets a grid of side 0 grow.
    clearAndSetSize(std::max(1, slots_on_a_side * 2));
  }
}

void TextureLayout::removeItem(const Value& key) {
  // The key is normalised as it was on reserving, so 1.0 finds an item stored under 1.
  Key k = keyOf(key);
  if (const Value* frames = all_positions.find(k)) {
    for (const auto& first : frames->asList()) layout[size_t(first.asInt())] = Value();
  }
  start_positions.erase(k);
  all_positions.erase(k);
}

}  // namespace vantle
