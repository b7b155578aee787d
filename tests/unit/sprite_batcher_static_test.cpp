// The static sprite batcher's CPU side: slots, atlas packing and the compile
// data that the map compiler writes and the map loader restores.
#include <gtest/gtest.h>

#include <string>

#include "engineassets/sdl/backend_image.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"
#include "support/capture.h"

namespace vantle::overworld25 {
namespace {

using test::TempDir;

// Writes a w x h PNG filled with one colour.
std::string picture(const TempDir& dir, const std::string& name, int w, int h, std::array<uint8_t, 4> rgba) {
  ByteString bytes;
  // Four bytes are appended per pixel, so a 32 x 32 picture gives 4096 bytes.
  for (int i = 0; i < w * h; ++i) bytes.insert(bytes.end(), rgba.begin(), rgba.end());
  Image img;
  img.createFromString(w, h, bytes, Y_DOWN);
  std::string path = dir / name;
  img.save(path, Y_DOWN);
  return path;
}

// Leaves the canvas size, lit picture and orientation at their defaults, which give an upright
// billboard that also takes a shadow slot. Tests set those fields afterwards when they need
// something else.
BatchedSprite sprite(const std::string& unique, const std::string& id, const std::string& diffuse,
                     bool translucent = false) {
  BatchedSprite s;
  s.unique = unique;
  s.sprite_id = id;
  s.diffuse_path = diffuse;
  s.has_semitransparency = translucent;
  return s;
}

class StaticBatcher : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and the picture is
  // written into that directory.
  std::string small = picture(dir, "small.png", 32, 32, {255, 0, 0, 255});
};

TEST_F(StaticBatcher, SheetTakesPowerOfTwoSlotAndAtlasCoordinates) {
  // A 4 x 5 sheet of 32 x 48 frames is 128 x 240: a 256-pixel slot, 8 x 8 cells.
  std::string sheet = picture(dir, "sheet.png", 128, 240, {0, 255, 0, 255});
  std::string lit = picture(dir, "sheet-lit.png", 64, 64, {9, 9, 9, 255});
  SpriteBatcherStatic b(nullptr, "m1", true);
  BatchedSprite s = sprite("a00001", "sheet1", sheet);
  s.lit_path = lit;
  s.canvas_w = 32;
  s.canvas_h = 48;
  // The output of this add is swallowed and not checked.
  test::captureStdout([&] { b.add(s); });
  b.add(sprite("a00002", "small1", small));
  const SpriteTexture& t = b.sprite_textures.at("sheet1");
  EXPECT_EQ(t.u, 0.0);
  // The slot's share of the atlas, not the picture's: 256 / 1024 = 0.25, while the sheet itself is
  // only 128 pixels wide.
  EXPECT_EQ(t.ts, 0.25);
  EXPECT_EQ(t.w, 128);
  EXPECT_EQ(t.h, 240);
  EXPECT_EQ(t.canvas_nrm_w, 32.0 / 1024);
  EXPECT_EQ(t.canvas_nrm_h, 48.0 / 1024);
  // The next picture starts right of the 8 cells.
  EXPECT_EQ(b.sprite_textures.at("small1").u, 256.0 / 1024);
  EXPECT_EQ(b.sprite_textures.at("small1").v, 0.0);
  // Lit picture at the same corner; beyond its 64 pixels the lit atlas holds
  // zeros where the diffuse picture is larger.
  EXPECT_EQ(b.lit_atlas[0], 9);
  // Atlas bytes are addressed as (row * 1024 + column) * 4 + channel. Pixel (100, 100) lies inside
  // the 128 x 240 sheet but outside the 64 x 64 lit picture.
  EXPECT_EQ(b.lit_atlas[(100 * 1024 + 100) * 4], 0);
  // Column 127 of row 239 is the sheet's last pixel, and + 1 picks green. Row 240 is still inside
  // the reserved slot but below the picture, so it stays zero.
  EXPECT_EQ(b.diff_atlas[(239 * 1024 + 127) * 4 + 1], 255);
  EXPECT_EQ(b.diff_atlas[(240 * 1024) * 4 + 1], 0);
}

TEST_F(StaticBatcher, SlotsAreLowestFreeFirstAndVerticesCarryTheKey) {
  SpriteBatcherStatic b(nullptr, "m1", true);
  // Three entities share one sprite id, so the texture's usage rises to 3 while each entity gets a
  // vertex slot of its own.
  for (const char* u : {"s00001", "s00002", "s00003"}) b.add(sprite(u, "small1", small));
  EXPECT_EQ(b.sprite_textures.at("small1").usage, 3);
  EXPECT_EQ(b.sprite_entities.at("s00002").vbo_slot, 1);
  b.remove("s00001");
  EXPECT_EQ(b.sprite_textures.at("small1").usage, 2);
  EXPECT_EQ(b.vbos[OPAQUE][SpriteBatcherStatic::V_KEY], 0.0f);  // emptied slot 0
  // Slots 1 and 2 are still taken, so the newcomer goes into the gap at 0 instead of growing the
  // list to slot 3.
  b.add(sprite("s00004", "small1", small));
  EXPECT_EQ(b.sprite_entities.at("s00004").vbo_slot, 0);
  const float* v = b.vbos[OPAQUE].data();
  EXPECT_FLOAT_EQ(v[SpriteBatcherStatic::V_KEY], float(VBO_KEY));
  // A billboard is centred in x and stands on its lower edge: the 32-pixel picture reaches x = 16
  // on the right and runs from y = 0 up to y = 32.
  EXPECT_FLOAT_EQ(v[0], 16.0f);   // vertex 0: right, top
  EXPECT_FLOAT_EQ(v[1], 32.0f);
  // A vertex is 27 floats and a sprite has 6 of them, which makes the 162 floats per slot used
  // below.
  EXPECT_FLOAT_EQ(v[27 * 2 + 1], 0.0f);  // vertex 2: bottom
  // Shadows: one per billboard, none for flat sprites.
  BatchedSprite flat = sprite("s00005", "small1", small);
  flat.orientation = 1;
  b.add(flat);
  auto cd = b.getCompileData();
  // Live opaque sprites are s00002, s00003, s00004 and the flat s00005; the removed s00001 is not
  // counted.
  EXPECT_EQ(cd.opaque, 4);
  EXPECT_EQ(cd.shadow, 3);
  EXPECT_FLOAT_EQ(b.vbos[OPAQUE][size_t(b.sprite_entities.at("s00005").vbo_slot) * 162 + 1], 16.0f);  // flat: +h/2
}

TEST_F(StaticBatcher, TranslucentSpritesUseTheirOwnList) {
  SpriteBatcherStatic b(nullptr, "m1", true);
  b.add(sprite("t00001", "glass1", small, true));
  b.add(sprite("o00001", "small1", small));
  EXPECT_EQ(b.sprite_entities.at("t00001").vbo, TRANSL);
  EXPECT_EQ(b.sprite_entities.at("o00001").vbo, OPAQUE);
  // Each list numbers its own slots, so the first opaque sprite gets slot 0 although a translucent
  // one was added before it.
  EXPECT_EQ(b.sprite_entities.at("o00001").vbo_slot, 0);
  auto cd = b.getCompileData();
  EXPECT_EQ(cd.transl, 1);
  EXPECT_EQ(cd.opaque, 1);
}

TEST_F(StaticBatcher, PreloadRestoresPackingAndExactSlotCounts) {
  SpriteBatcherStatic compiler(nullptr, "m1", true);
  compiler.add(sprite("a00001", "small1", small));
  SpriteCompileData cd = compiler.getCompileData();

  SpriteBatcherStatic game(nullptr, "m1");
  // The counts go in as opaque, translucent, shadow, and the lists are sized to exactly that many
  // sprites.
  std::string printed = test::captureStdout(
      [&] { game.preloadFromCompileData(3, 1, 2, cd.tex_size, cd.diff, cd.lit, cd.sprite_textures); });
  EXPECT_NE(printed.find("3 1 2"), std::string::npos) << printed;
  EXPECT_EQ(game.diff_atlas, cd.diff);
  EXPECT_EQ(game.vbos[OPAQUE].size(), 3u * 162u);
  EXPECT_EQ(game.vbos[SHADOW].size(), 2u * 162u);
  // Known ids are never loaded again: this path does not exist.
  const std::string gone = dir / "gone.png";
  // Flat sprites take no shadow slot, so they can still fill the opaque and translucent lists once
  // both shadow slots are gone.
  auto flat = [&](const std::string& u, bool translucent) {
    BatchedSprite s = sprite(u, "small1", gone, translucent);
    s.orientation = 1;
    return s;
  };
  game.add(sprite("g00001", "small1", gone));
  game.add(sprite("g00002", "small1", gone));
  // An opaque slot is still free here, only the shadow is missing. The failed add must give back
  // whatever it took, or the flat g00003 below would find no opaque slot and usage would not be 3.
  EXPECT_THROW(game.add(sprite("g00003", "small1", gone)), SpriteBatcherError);  // no third shadow slot
  game.add(flat("g00003", false));
  EXPECT_EQ(game.sprite_textures.at("small1").usage, 3);
  EXPECT_EQ(game.diff_atlas, cd.diff);
  try {
    game.add(flat("g00004", false));
    FAIL() << "a fourth opaque sprite found a slot";
  } catch (const SpriteBatcherError& e) {
    EXPECT_NE(std::string(e.what()).find("no free opaque slot"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(game.sprite_entities.count("g00004"));
  // The list is chosen by the entity's own translucency flag, not by the texture: small1 also
  // serves the opaque sprites above.
  game.add(flat("g00005", true));
  EXPECT_THROW(game.add(flat("g00006", true)), SpriteBatcherError);
  // Removing one frees its slot for the next.
  game.remove("g00003");
  game.add(flat("g00004", false));
  EXPECT_EQ(game.sprite_entities.at("g00004").vbo_slot, 2);
}

TEST_F(StaticBatcher, TheCompilerCountsMoreSlotsThanTheDefaultLists) {
  SpriteBatcherStatic b(nullptr, "m1", true);
  for (int i = 0; i < SpriteBatcherStatic::default_max_sprites + 9; ++i)
    b.add(sprite("s" + std::to_string(10000 + i), "small1", small, i % 2 == 1));
  const SpriteCompileData cd = b.getCompileData();
  EXPECT_EQ(cd.opaque + cd.transl, SpriteBatcherStatic::default_max_sprites + 9);
  EXPECT_EQ(cd.shadow, SpriteBatcherStatic::default_max_sprites + 9);
  // Odd numbers are translucent, so s10520 (i = 520) is the 261st opaque sprite and gets slot 260.
  EXPECT_EQ(b.sprite_entities.at("s10520").vbo_slot, 260) << "slots keep counting past the first lists";
}

TEST_F(StaticBatcher, FailuresNameTheSprite) {
  SpriteBatcherStatic b(nullptr, "m1", true);
  EXPECT_THROW(b.add(sprite("x00001", "nopic1", dir / "missing.png")), SpriteBatcherError);
  // A failed load must leave no entry behind, because a known id is not loaded again and later
  // sprites would take it as packed.
  EXPECT_FALSE(b.sprite_textures.count("nopic1"));
  // A picture larger than the atlas does not fit.
  std::string big = picture(dir, "big.png", 1025, 8, {1, 2, 3, 255});
  try {
    b.add(sprite("x00002", "big001", big));
    FAIL();
  } catch (const SpriteBatcherError& e) {
    EXPECT_NE(std::string(e.what()).find("big001"), std::string::npos);
  }
  // A 64-pixel atlas needs 64 * 64 * 4 = 16384 bytes, so ten bytes are refused.
  EXPECT_THROW(b.preloadFromCompileData(1, 1, 1, 64, std::vector<uint8_t>(10), std::vector<uint8_t>(10), {}),
               SpriteBatcherError);
}

}  // namespace
}  // namespace vantle::overworld25
