/*
 * Turns each added sprite into floats in a fixed slot of a CPU vertex list and packs its picture
 * into two atlases that share one layout. An add goes from duplicate and room checks to the atlas
 * lookup, then to slot assignment and the vertex write; each slot write or clear ends in upload,
 * which tells the hook the range of floats touched. The sprite entries, the free slot lists and
 * the texture records must stay in step, so checks that can throw come before the state they
 * protect is changed. An atlas side has to be settled before pictures are placed, and restoring
 * compile data resets the slots first and the texture records afterwards.
 */
#include "plugins/overworld25/game/sprite_batcher_static.h"

#include <algorithm>
#include <cstring>

#include "engineassets/data/helper.h"
#include "engineassets/sdl/backend_image.h"

namespace vantle::overworld25 {

namespace {

const char* listName(int list) { return list == TRANSL ? "transl" : list == SHADOW ? "shadow" : "opaque"; }

struct Picture {
  int64_t w = 0, h = 0;
  ByteString bytes;  // top row first
  bool present = false;
};

// An empty path gives a picture of 0 x 0 that is not present, so the size comparison in
// placePictures falls to the other picture. A failed load is rethrown as a SpriteBatcherError that
// carries the sprite id.
Picture loadPicture(const std::string& path, const std::string& sprite_id) {
  Picture p;
  if (path.empty()) return p;
  try {
    auto d = Image::loadStringFromPath(path);
    p.w = d.width;
    p.h = d.height;
    p.bytes = std::move(d.bytes);
    p.present = true;
  } catch (const std::exception& e) {
    throw SpriteBatcherError("sprite '" + sprite_id + "': cannot load picture " + path + ": " + e.what());
  }
  return p;
}

// Doubles from 1 until n is reached: 0 and 1 give 1, 32 stays 32, and 33 gives 64.
int powerOfTwoAtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n) p *= 2;
  return int(p);
}

// Copies a picture into the atlas at (x, y), its alpha overwriting; without
// a picture, zeroes a rectangle of the other picture's size.
void blitInto(std::vector<uint8_t>& atlas, int side, int x, int y, const Picture& pic, int64_t zero_w,
              int64_t zero_h) {
  const int64_t w = pic.present ? pic.w : zero_w;
  const int64_t h = pic.present ? pic.h : zero_h;
  // Rows and columns past the atlas edge are cut off rather than wrapped. With side 1024, x 1000
  // and a width of 40, only 24 pixels of each row are written, while the source still advances by
  // the full picture width.
  for (int64_t row = 0; row < h && y + row < side; ++row) {
    const int64_t n = std::min<int64_t>(w, side - x);
    if (n <= 0) break;
    uint8_t* dst = atlas.data() + ((y + row) * side + x) * 4;
    if (pic.present)
      std::memcpy(dst, pic.bytes.data() + row * pic.w * 4, size_t(n) * 4);
    else
      std::memset(dst, 0, size_t(n) * 4);
  }
}

// Doubles a list of the compiler's batcher (which never draws or updates).
void growList(SpriteBatcherStatic& b, int list) {
  const size_t l = size_t(list);
  // Adds as many slots as there already are, but at least one, so an empty list can grow too: 0
  // becomes 1, 1 becomes 2, 512 becomes 1024. The new numbers lie above all existing ones, which
  // keeps the free list ascending.
  const int more = std::max(1, b.slot_counts[l]);
  const size_t stride =
      list == SHADOW ? size_t(SpriteBatcherStatic::shadow_vbo_sprite_length) : size_t(SpriteBatcherStatic::vbo_sprite_length);
  for (int i = 0; i < more; ++i) b.free_slots[l].push_back(b.slot_counts[l] + i);
  b.slot_counts[l] += more;
  b.vbos[l].resize(size_t(b.slot_counts[l]) * stride, 0.0f);
}

}  // namespace

SpriteBatcherStatic::SpriteBatcherStatic(Overworld* overworld, std::string map_id, bool for_compiler)
    : overworld(overworld), map_id(std::move(map_id)), for_compiler(for_compiler) {
  diff_atlas.assign(size_t(tex_size) * tex_size * 4, 0);
  lit_atlas.assign(size_t(tex_size) * tex_size * 4, 0);
  resetLists(default_max_sprites, default_max_sprites, default_max_sprites, shadow_vbo_sprite_length);
}

// Makes every slot free and every float zero, and forgets all sprite entries, since their slot
// numbers would no longer mean anything. The last argument only sets how much room the shadow
// array gets per slot, not the distance at which shadow slots are written.
void SpriteBatcherStatic::resetLists(int opaque, int transl, int shadow, size_t shadow_floats_per_slot) {
  const std::array<int, 3> counts{opaque, transl, shadow};
  for (int l = 0; l < 3; ++l) {
    slot_counts[l] = counts[l];
    free_slots[l].clear();
    for (int i = 0; i < counts[l]; ++i) free_slots[l].push_back(i);
    const size_t per = l == SHADOW ? shadow_floats_per_slot : vbo_sprite_length;
    vbos[l].assign(size_t(counts[l]) * per, 0.0f);
    dirty_[l].assign(size_t(counts[l]), 0);
    any_dirty_[l] = false;
  }
  sprite_entities.clear();
}

// Loads both pictures, reserves a square of atlas cells big enough for the larger one, copies the
// pixels and records the place. Loading and reserving come first because they can throw; the
// texture records, the placement order and the atlas bytes are still untouched then.
const SpriteTexture& SpriteBatcherStatic::placePictures(const BatchedSprite& s) {
  if (s.diffuse_path.empty() && s.lit_path.empty())
    throw SpriteBatcherError("sprite '" + s.sprite_id + "' has neither a diffuse nor a lit picture");
  Picture diff = loadPicture(s.diffuse_path, s.sprite_id);
  Picture lit = loadPicture(s.lit_path, s.sprite_id);
  const int64_t w = std::max(diff.w, lit.w), h = std::max(diff.h, lit.h);
  // The square is sized by the longest side of either picture. A 40 x 20 picture gets a side of
  // 64, which is 2 x 2 cells of 32 pixels.
  const int slot_side = powerOfTwoAtLeast(std::max(w, h));
  // A picture under one cell would ask for an item of 0 cells: it takes one.
  const int cells = std::max(1, slot_side / slot_size);
  auto frames = texture_layout.findAndReserveLayoutSpace(cells, cells, 1, Value(s.sprite_id));
  if (!frames)
    throw SpriteAtlasFullError("sprite '" + s.sprite_id + "': its " + std::to_string(slot_side) +
                             "-pixel picture does not fit in the " + std::to_string(tex_size) +
                             "-pixel sprite atlas of map " + map_id);
  // The layout counts in cells, so positions are scaled to pixels and then to fractions of the
  // atlas. Column 3, row 1 is pixel (96, 32), and in a 1024 atlas that gives u 0.09375 and v
  // 0.03125.
  auto [col, row] = texture_layout.getXYFromPosition(frames->front());
  const int px = col * slot_size, py = row * slot_size;
  SpriteTexture t;
  t.sprite_id = s.sprite_id;
  t.u = double(px) / tex_size;
  t.v = double(py) / tex_size;
  t.ts = double(slot_side) / tex_size;
  t.w = int32_t(w);
  t.h = int32_t(h);
  t.canvas_w = s.canvas_w;
  t.canvas_h = s.canvas_h;
  // The quad samples an area of the canvas size, not of the loaded picture's size, so these
  // fractions come from the canvas fields.
  t.canvas_nrm_w = double(s.canvas_w) / tex_size;
  t.canvas_nrm_h = double(s.canvas_h) / tex_size;
  t.usage = 1;
  // Filed once per sprite id, by the translucency of the sprite that caused the placement; later
  // sprites with the same id do not add to it.
  opacity[s.has_semitransparency ? "transl" : "opaque"].push_back(s.sprite_id);
  // Both atlases use the same corner. Each call also gets the other picture's size, so a missing
  // diffuse or lit picture leaves a zeroed rectangle matching its partner.
  blitInto(diff_atlas, tex_size, px, py, diff, lit.w, lit.h);
  blitInto(lit_atlas, tex_size, px, py, lit, diff.w, diff.h);
  atlas_changed = true;
  texture_order.push_back(s.sprite_id);
  G().log("SPRITE TEXTURE ADD", s.sprite_id,
          "{'u': " + floatRepr(t.u) + ", 'v': " + floatRepr(t.v) + ", 'ts': " + floatRepr(t.ts) +
              ", 'w': " + std::to_string(t.w) + ", 'h': " + std::to_string(t.h) +
              ", 'canvas_w': " + std::to_string(t.canvas_w) + ", 'canvas_h': " + std::to_string(t.canvas_h) +
              ", 'canvas_nrm_w': " + floatRepr(t.canvas_nrm_w) + ", 'canvas_nrm_h': " +
              floatRepr(t.canvas_nrm_h) + ", 'usage': 1}");
  return sprite_textures[s.sprite_id] = t;
}

// The unique name identifies one placed sprite and may be present only once, while many sprites
// can share a sprite id and therefore one texture record. Only billboards (orientation 0) take a
// shadow slot, whatever has_shadow says for the others.
void SpriteBatcherStatic::add(const BatchedSprite& s) {
  if (sprite_entities.count(s.unique))
    throw SpriteBatcherError("sprite '" + s.unique + "' is already in the static batcher of map " + map_id);
  const int list = s.has_semitransparency ? TRANSL : OPAQUE;
  const bool shadow = s.has_shadow && s.orientation == 0;
  // The compiler counts a map's slots, however many: its lists grow. The
  // game's lists have exactly the counted slots.
  if (for_compiler) {
    if (free_slots[list].empty()) growList(*this, list);
    if (shadow && free_slots[SHADOW].empty()) growList(*this, SHADOW);
  }
  // Check for room before anything changes, so a failed add leaves no trace.
  if (free_slots[list].empty())
    throw SpriteBatcherError("no free " + std::string(listName(list)) + " slot for sprite '" + s.unique +
                             "' in the static batcher of map " + map_id + " (" +
                             std::to_string(slot_counts[list]) + " slots)");
  if (shadow && free_slots[SHADOW].empty())
    throw SpriteBatcherError("no free shadow slot for sprite '" + s.unique + "' in the static batcher of map " +
                             map_id + " (" + std::to_string(slot_counts[SHADOW]) + " slots)");
  auto it = sprite_textures.find(s.sprite_id);
  const SpriteTexture* tex;
  // An unknown sprite id is packed now, which can still throw, so this happens before any slot
  // leaves a free list. A known id, including one restored by preloadFromCompileData, only has its
  // usage raised.
  if (it == sprite_textures.end()) {
    tex = &placePictures(s);
  } else {
    it->second.usage += 1;
    tex = &it->second;
  }
  Entry e;
  e.vbo = list;
  // The free list is ascending, so its front is the lowest free slot and occupied slots gather at
  // the start of the array.
  e.vbo_slot = free_slots[list].front();
  free_slots[list].erase(free_slots[list].begin());
  e.sprite_id = s.sprite_id;
  e.sprite = s.sprite;
  e.texture = tex;
  e.u = float(tex->u);
  e.v = float(tex->v);
  writeSlot(list, e.vbo_slot, s, *tex);
  if (shadow) {
    e.has_shadow = true;
    e.shadow_slot = free_slots[SHADOW].front();
    free_slots[SHADOW].erase(free_slots[SHADOW].begin());
    writeShadowSlot(e.shadow_slot, s);
  }
  sprite_entities[s.unique] = e;
}

void SpriteBatcherStatic::remove(const std::string& unique) {
  auto it = sprite_entities.find(unique);
  if (it == sprite_entities.end()) return;
  // A copy, because erasing the entry destroys the original while its slot numbers and sprite id
  // are still needed below. An unknown name has already returned without any effect.
  const Entry e = it->second;
  sprite_entities.erase(it);
  ++removals_;
  if (auto t = sprite_textures.find(e.sprite_id); t != sprite_textures.end()) t->second.usage -= 1;
  // Zeroing the slot also clears its key, which is what makes the vertex shader skip it. The slot
  // number goes back at its sorted place: freeing 3 into {2, 5} gives {2, 3, 5}, so add can keep
  // taking the front as the lowest.
  auto release = [&](int list, int slot, size_t stride, size_t len) {
    std::fill_n(vbos[list].begin() + ptrdiff_t(size_t(slot) * stride), len, 0.0f);
    upload(list, size_t(slot) * stride, len);
    auto& fs = free_slots[list];
    fs.insert(std::lower_bound(fs.begin(), fs.end(), slot), slot);
  };
  release(e.vbo, e.vbo_slot, vbo_sprite_length, vbo_sprite_length);
  if (e.has_shadow) release(SHADOW, e.shadow_slot, shadow_stride_, shadow_vbo_sprite_length);
}

// Writes 6 vertices of 27 floats, 162 in all, and reports exactly that range. The float order has
// to match the attribute list the drawing code declares.
void SpriteBatcherStatic::writeSlot(int list, int slot, const BatchedSprite& s, const SpriteTexture& t) {
  const double w = t.canvas_w, h = t.canvas_h;
  const bool flat = s.orientation == 1;
  const double left = t.u, right = t.u + t.canvas_nrm_w, top = t.v, bottom = t.v + t.canvas_nrm_h;
  // Vertex order of the quad: two triangles sharing the right-top and
  // left-bottom corners.
  struct Corner {
    double x, y, u, v;
  };
  // Flat sprites are centred on their position, others stand on it. A canvas 32 wide and 48 high
  // spans x from -16 to 16, and y from 0 to 48 when standing or from -24 to 24 when flat.
  const double y_top = flat ? h / 2 : h, y_bottom = flat ? -h / 2 : 0;
  const std::array<Corner, 6> corners{{{w / 2, y_top, right, top},
                                       {-w / 2, y_top, left, top},
                                       {-w / 2, y_bottom, left, bottom},
                                       {w / 2, y_bottom, right, bottom},
                                       {w / 2, y_top, right, top},
                                       {-w / 2, y_bottom, left, bottom}}};
  float* out = vbos[list].data() + size_t(slot) * vbo_sprite_length;
  for (const auto& c : corners) {
    float* v = out;
    v[0] = float(c.x);
    v[1] = float(c.y);
    v[V_U] = float(c.u);
    v[V_V] = float(c.v);
    v[4] = float(s.orientation);
    v[5] = float(s.facing_on_node);
    // The world offset moves only the picture; writeShadowSlot uses the bare position, so the
    // shadow stays at the sprite's place.
    for (int i = 0; i < 3; ++i) v[V_WORLD_POSITION + i] = float(s.position[i] + s.world_offset[i]);
    v[9] = float(s.screen_adjustment);
    for (int i = 0; i < 16; ++i) v[V_ORIENTATION_MATRIX + i] = float(s.orientation_gl[i]);
    v[V_KEY] = float(VBO_KEY);
    out += attribs_per_vert;
  }
  upload(list, size_t(slot) * vbo_sprite_length, vbo_sprite_length);
}

// Writes a unit square of 6 vertices with 24 floats each; the shader scales it by the shadow size.
// Slots are shadow_stride_ floats apart even when the array was allocated with more room per slot.
void SpriteBatcherStatic::writeShadowSlot(int slot, const BatchedSprite& s) {
  static const std::array<std::array<float, 4>, 6> corners{{{0.5f, -0.5f, 1, 1},
                                                           {-0.5f, -0.5f, 0, 1},
                                                           {-0.5f, 0.5f, 0, 0},
                                                           {0.5f, 0.5f, 1, 0},
                                                           {0.5f, -0.5f, 1, 1},
                                                           {-0.5f, 0.5f, 0, 0}}};
  float* out = vbos[SHADOW].data() + size_t(slot) * shadow_stride_;
  for (const auto& c : corners) {
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
    out[3] = c[3];
    out[V_S_SIZE] = float(s.shadow_size);
    for (int i = 0; i < 3; ++i) out[V_S_WORLD_POSITION + i] = float(s.position[i]);
    for (int i = 0; i < 16; ++i) out[V_S_ORIENTATION_MATRIX + i] = float(s.orientation_gl[i]);
    out += shadow_attribs_per_vert;
  }
  upload(SHADOW, size_t(slot) * shadow_stride_, shadow_vbo_sprite_length);
}

// first and count are in floats from the start of the list, not in slots or bytes. Without a hook
// the write stays in the CPU array, which the drawing object reads whole when it is built.
void SpriteBatcherStatic::upload(int list, size_t first, size_t count) {
  if (upload_hook && !for_compiler) upload_hook(list, first, count);
}

void SpriteBatcherStatic::resizeAtlas(int side) {
  if (!sprite_textures.empty() || !sprite_entities.empty())
    throw SpriteBatcherError("map " + map_id + ": the sprite atlas cannot be resized once pictures are placed");
  // A power of two shares no bit with the number below it: 64 & 63 is 0, whereas 96 & 95 is 64 and
  // is refused.
  if (side < slot_size || (side & (side - 1)))
    throw SpriteBatcherError("map " + map_id + ": sprite atlas side " + std::to_string(side) +
                             " is not a power of two of at least " + std::to_string(slot_size));
  tex_size = side;
  texture_layout.clearAndSetSize(double(side / slot_size));
  diff_atlas.assign(size_t(side) * side * 4, 0);
  lit_atlas.assign(size_t(side) * side * 4, 0);
  atlas_changed = true;
}

SpriteCompileData SpriteBatcherStatic::getCompileData() const {
  SpriteCompileData d;
  // Counts the slots sprites occupy, not those allocated: three opaque sprites in a list of 512
  // report 3. The game's lists are later sized to exactly these numbers.
  for (const auto& [unique, e] : sprite_entities) {
    (e.vbo == TRANSL ? d.transl : d.opaque) += 1;
    if (e.has_shadow) d.shadow += 1;
  }
  d.tex_size = tex_size;
  d.diff = diff_atlas;
  d.lit = lit_atlas;
  for (const auto& id : texture_order) d.sprite_textures.push_back(sprite_textures.at(id));
  return d;
}

void SpriteBatcherStatic::preloadFromCompileData(int32_t opaque, int32_t transl, int32_t shadow, int32_t side,
                                                 const std::vector<uint8_t>& diff,
                                                 const std::vector<uint8_t>& lit,
                                                 const std::vector<SpriteTexture>& records) {
  G().log(opaque, transl, shadow);
  if (opaque < 0 || transl < 0 || shadow < 0)
    throw SpriteBatcherError("map " + map_id + ": negative sprite slot count");
  // The sign is tested first because the product is taken as size_t, where a negative side would
  // become huge. A side of 1024 needs 4194304 bytes in each atlas. All checks come before the
  // first change.
  if (side < 0 || size_t(side) * size_t(side) * 4 != diff.size() || diff.size() != lit.size())
    throw SpriteBatcherError("map " + map_id + ": sprite atlas of side " + std::to_string(side) +
                             " does not match its " + std::to_string(diff.size()) + " and " +
                             std::to_string(lit.size()) + " bytes");
  // The shadow array keeps the sprite lists' per-slot size; shadow slots
  // stay 144 floats apart inside it.
  resetLists(opaque, transl, shadow, vbo_sprite_length);
  tex_size = side;
  texture_layout.clearAndSetSize(double(side / slot_size));
  diff_atlas = diff;
  lit_atlas = lit;
  atlas_changed = true;
  // Safe for the texture pointers held by entries only because resetLists has already dropped
  // every entry.
  sprite_textures.clear();
  texture_order.clear();
  opacity.clear();
  for (const auto& r : records) {
    SpriteTexture t = r;
    // Usage counts sprites added to this batcher, so a stored count is discarded and each add
    // raises it from 0. If an id is repeated, the later record wins but its place in the order
    // stays the first one.
    t.usage = 0;
    if (!sprite_textures.count(t.sprite_id)) texture_order.push_back(t.sprite_id);
    sprite_textures[t.sprite_id] = t;
  }
}

void SpriteBatcherStatic::outputTextures() const {
  for (auto [bytes, suffix] : {std::pair{&diff_atlas, "-diff.png"}, std::pair{&lit_atlas, "-lit.png"}}) {
    Image img;
    img.createFromString(tex_size, tex_size, *bytes, Y_DOWN);
    img.save("sprites-" + map_id + suffix, Y_DOWN);
  }
}

}  // namespace vantle::overworld25
