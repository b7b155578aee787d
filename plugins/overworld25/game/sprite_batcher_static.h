// The static sprite batcher: every placed sprite of a map owns a fixed slot of
// 6 vertices in one of two big vertex lists (opaque, translucent) and, with a
// shadow, a slot in the shadow list; all pictures share two atlases (diffuse
// and lit). The map compiler uses the same class with `for_compiler` to pack
// the atlas and count the slots; the map loader restores that packing from the
// file with `preloadFromCompileData`, so the game never packs map sprites.
//
// This file holds the CPU side: slots, vertex arrays, atlas packing and the
// compile data. Drawing code uploads through `upload_hook` and builds its
// textures from the atlas bytes (`atlas_changed` says when to rebuild them).
//
// Atlas bytes: A x A x 4 RGBA, rows top first (row 0 is texture v = 0), each
// sprite picture upright with its top-left at its slot corner. This is the
// order the map file stores, and the quad's top vertices take the smaller v.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engineassets/globjects/vector3.h"
#include "engineassets/pixels/texture_layout.h"

namespace vantle::overworld25 {

class Overworld;
class Sprite;

// What the batcher draws (`draw`'s `what`) and the lists' indexes.
constexpr int OPAQUE = 0;
constexpr int TRANSL = 1;
constexpr int SHADOW = 2;

// Stored in every vertex of an occupied slot; empty slots hold 0.0.
constexpr double VBO_KEY = 0.80081358008135;

// Raised when a sprite cannot be added (no free slot, atlas full, picture
// missing); the message names the sprite.
class SpriteBatcherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A picture that has no room left in the sprite atlas (a larger atlas may hold it).
class SpriteAtlasFullError : public SpriteBatcherError {
 public:
  using SpriteBatcherError::SpriteBatcherError;
};

// Where one sprite id's picture lies in the atlases (the record the map file
// stores, plus the number of added sprites using it).
struct SpriteTexture {
  std::string sprite_id;
  double u = 0, v = 0, ts = 0;  // slot corner and side, fractions of the atlas side
  int32_t w = 0, h = 0;         // picture size (larger of diffuse and lit)
  int32_t canvas_w = 0, canvas_h = 0;
  double canvas_nrm_w = 0, canvas_nrm_h = 0;
  int64_t usage = 0;
};

// What the batcher reads from a sprite when it is added. The runtime sprite
// fills this from its fields; the compiler from the map source.
struct BatchedSprite {
  std::string unique;
  std::string sprite_id;
  std::string diffuse_path;  // empty: no diffuse picture
  std::string lit_path;      // empty: no lit picture
  int canvas_w = 32, canvas_h = 32;
  bool has_semitransparency = false;
  bool has_shadow = true;  // ignored (false) for any orientation but billboard
  double shadow_size = 14;
  int orientation = 0;  // 0 billboard, 1 flat, 2 upright
  int facing_on_node = 0;
  std::array<double, 3> position{};      // world position
  std::array<double, 3> world_offset{};  // added to the position for the picture
  double screen_adjustment = 2;
  // The sprite's orientation matrix in GL column-major order.
  std::array<double, 16> orientation_gl{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The game's sprite, followed frame by frame by `update`; the compiler has none.
  std::weak_ptr<Sprite> sprite;
};

// What `getCompileData` reports and the map file stores.
struct SpriteCompileData {
  int32_t opaque = 0, transl = 0, shadow = 0;  // slot counts ("vbo_lens")
  int32_t tex_size = 0;                        // atlas side A
  std::vector<uint8_t> diff, lit;              // A x A x 4 each
  std::vector<SpriteTexture> sprite_textures;  // placement order
};

class SpriteBatcherStatic {
 public:
  static constexpr int slot_size = 32;          // atlas cell, pixels
  static constexpr int verts_per_canvas = 6;
  static constexpr int attribs_per_vert = 27;
  static constexpr int vbo_sprite_length = 162;
  static constexpr int shadow_attribs_per_vert = 24;
  static constexpr int shadow_vbo_sprite_length = 144;
  static constexpr int default_tex_size = 1024;
  static constexpr int default_max_sprites = 512;
  // Vertex offsets used when rewriting slots.
  static constexpr int V_U = 2, V_V = 3, V_WORLD_POSITION = 6, V_ORIENTATION_MATRIX = 10, V_KEY = 26;
  static constexpr int V_S_SIZE = 4, V_S_WORLD_POSITION = 5, V_S_ORIENTATION_MATRIX = 8;

  SpriteBatcherStatic(Overworld* overworld, std::string map_id, bool for_compiler = false);

  // Gives the sprite a slot (and a shadow slot) and writes its vertices;
  // places its pictures in the atlas when its sprite id is new.
  void add(const BatchedSprite& sprite);
  // Clears and frees the sprite's slots; the picture stays in the atlas.
  void remove(const std::string& unique);

  // A new, empty atlas of another side (a power of two, at least one cell).
  // Only before any sprite was added: placed pictures cannot move. The map
  // compiler offers it to keep files of maps with few sprites small.
  void resizeAtlas(int side);

  SpriteCompileData getCompileData() const;
  // Prints the 3 counts, sizes the lists to exactly those slots (all free),
  // takes the atlas side and bytes, and the texture records (usage 0), so
  // that adding the map's sprites finds every sprite id already placed.
  void preloadFromCompileData(int32_t opaque, int32_t transl, int32_t shadow, int32_t tex_size,
                              const std::vector<uint8_t>& diff, const std::vector<uint8_t>& lit,
                              const std::vector<SpriteTexture>& sprite_textures);

  // Saves the atlases as "sprites-<map id>-diff.png" and "-lit.png" in the
  // working folder (debug).
  void outputTextures() const;

  // Once per frame: every added sprite's own update, then each slot is
  // rewritten where its sprite changed (orientation, place, animation frame,
  // and for billboards the facing the camera's side shows) and only the
  // touched slots go up. `camera_forward` is the camera matrix's forward
  // vector; without one billboards keep their side.
  void update(const std::optional<Vector3>& camera_forward);

  struct Entry {
    int vbo = OPAQUE;  // OPAQUE or TRANSL
    int vbo_slot = 0;
    std::string sprite_id;
    bool has_shadow = false;
    int shadow_slot = -1;
    std::weak_ptr<Sprite> sprite;
    const SpriteTexture* texture = nullptr;  // its record (std::map nodes stay put)
    float u = 0, v = 0;  // atlas corner of the frame now written
  };

  Overworld* overworld = nullptr;
  std::string map_id;
  bool for_compiler = false;
  int tex_size = default_tex_size;
  TextureLayout texture_layout{double(default_tex_size / slot_size)};
  std::map<std::string, SpriteTexture> sprite_textures;
  std::vector<std::string> texture_order;  // sprite ids in placement order
  std::map<std::string, Entry> sprite_entities;
  std::array<std::vector<int>, 3> free_slots;   // ascending; lowest taken first
  std::array<std::vector<float>, 3> vbos;       // opaque, transl, shadow
  std::array<int, 3> slot_counts{};             // slots per list
  std::map<std::string, std::vector<std::string>> opacity;  // "opaque"/"transl" -> sprite ids
  std::vector<uint8_t> diff_atlas, lit_atlas;   // tex_size^2 * 4, rows top first
  bool atlas_changed = true;                    // drawing code rebuilds its textures

  // Called with the list and the range of floats just written (drawing code
  // uploads them); unset for the compiler.
  std::function<void(int list, size_t first, size_t count)> upload_hook;

 private:
  const SpriteTexture& placePictures(const BatchedSprite& sprite);
  void resetLists(int opaque, int transl, int shadow, size_t shadow_stride);
  void writeSlot(int list, int slot, const BatchedSprite& s, const SpriteTexture& t);
  void writeShadowSlot(int slot, const BatchedSprite& s);
  void upload(int list, size_t first, size_t count);
  void markDirty(int list, int slot);
  void flushDirty();
  size_t shadow_stride_ = shadow_vbo_sprite_length;
  std::array<std::vector<uint8_t>, 3> dirty_;  // per list, slots written this frame
  std::array<bool, 3> any_dirty_{};
  uint64_t removals_ = 0;  // counts removes, so `update` knows when to look again
  std::vector<std::pair<Entry*, std::shared_ptr<Sprite>>> updating_;  // reused every frame
};

// The fragment stage both batchers draw shadows with: the shadow picture,
// lit like the scene, transparent texels discarded.
std::string spriteShadowFragmentShader();

}  // namespace vantle::overworld25
