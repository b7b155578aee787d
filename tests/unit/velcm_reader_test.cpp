// The compiled map reader on files built byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "plugins/overworld25/mapformat/velcm.h"
#include "plugins/overworld25/mapformat/velcm_writer.h"
#include "support/velcm_builder.h"

namespace vantle::overworld25 {
namespace {

using test::buildVelcm;
using test::BuildOpts;
using test::sampleMap;

// Builds a file in memory and reads it straight back, without touching the disk. The name
// "sample.velcm" only labels errors. The built bytes are a temporary that is gone when this
// returns, so the result has to own its data and must not point into the input.
CompiledMapData roundTrip(const CompiledMapData& d, const BuildOpts& o = {}) {
  return readVelcm(buildVelcm(d, o).bytes, "sample.velcm");
}

// Overwrites four bytes in place as a little-endian number, so the file keeps its length and later
// offsets stay valid. For example 1000000, which is 0x000F4240, is stored as 40 42 0F 00. The
// caller has to make sure that at + 3 lies inside the string.
void putU32(std::string& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = char((v >> (8 * i)) & 0xFF);
}

TEST(VelcmReader, ReadsEveryFieldOfASampleMap) {
  const CompiledMapData in = sampleMap();
  const CompiledMapData d = roundTrip(in);

  EXPECT_EQ(d.header.section_lengths.size(), 6u);
  EXPECT_EQ(d.meta.compile_version, 1);
  EXPECT_EQ(d.meta.id, "smpl01");
  EXPECT_EQ(d.meta.display_name, "Sample Meadow \xC3\xA9");
  EXPECT_TRUE(d.meta.show_name);
  EXPECT_EQ(d.meta.show_name_style, "banner");
  ASSERT_EQ(d.meta.linked_maps.size(), 1u);
  EXPECT_EQ(d.meta.linked_maps[0].id, "north1");
  EXPECT_EQ(d.meta.linked_maps[0].position, (Vec3d{0, 0, -256}));
  EXPECT_EQ(d.meta.linked_maps[0].rotation, (Vec3d{90, 0, 0}));
  // This field is kept as the raw bytes of its entry, so the expected value is a one-byte string
  // and not a bool.
  EXPECT_EQ(d.meta.use_terrain, "\x01");

  ASSERT_EQ(d.terrain.chunks.size(), 2u);
  // A chunk has either 4 or 8 bounds points. The two sample chunks cover one case each, and
  // another count is an error.
  EXPECT_EQ(d.terrain.chunks[0].bounds.size(), 4u);
  EXPECT_EQ(d.terrain.chunks[1].bounds.size(), 8u);
  EXPECT_EQ(d.terrain.chunks[1].bounds, in.terrain.chunks[1].bounds);
  EXPECT_EQ(d.terrain.chunks[0].opaque_vertices, in.terrain.chunks[0].opaque_vertices);
  EXPECT_TRUE(d.terrain.chunks[0].translucent_vertices.empty());
  EXPECT_EQ(d.terrain.chunks[1].translucent_vertices, in.terrain.chunks[1].translucent_vertices);
  EXPECT_EQ(d.terrain.textureWidthInTiles(), 1u);
  EXPECT_EQ(d.terrain.staticTextureWidth(), 16u);
  EXPECT_EQ(d.terrain.tile_animation_max, 12u);
  EXPECT_EQ(d.terrain.variations, (std::vector<std::string>{"default", "winter"}));
  EXPECT_EQ(d.terrain.reflection_planes, in.terrain.reflection_planes);
  ASSERT_EQ(d.terrain.textures.size(), 2u);
  EXPECT_EQ(d.terrain.textures[1].tileset, in.terrain.textures[1].tileset);
  EXPECT_EQ(d.terrain.textures[1].fx, in.terrain.textures[1].fx);

  EXPECT_EQ(d.navigation.triggers, in.navigation.triggers);
  EXPECT_EQ(d.navigation.trigger_instances, in.navigation.trigger_instances);
  ASSERT_EQ(d.navigation.audio_files.size(), 2u);
  EXPECT_EQ(d.navigation.audio_files[1].folder, "music");
  // The file stores an audio entry as folder:file, and the reader splits it at the colon into two
  // fields.
  EXPECT_EQ(d.navigation.audio_files[1].file, "meadow.ogg");
  ASSERT_EQ(d.navigation.navmeshes.size(), 1u);
  const auto& nodes = d.navigation.navmeshes[0].nodes;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1].key, "nodebb");
  EXPECT_EQ(nodes[1].triggers, (std::vector<std::string>{std::string(32, 'a')}));
  EXPECT_EQ(nodes[1].neighbours[0], std::optional<std::string>("nodeaa"));
  // A neighbour may name a node that this map does not contain. "else01" is none of the three node
  // keys here, yet the reader keeps it and raises no error.
  EXPECT_EQ(nodes[2].neighbours[3], std::optional<std::string>("else01"));
  EXPECT_TRUE(nodes[2].sloped);
  EXPECT_FALSE(nodes[1].sloped);
  EXPECT_EQ(nodes[0].orientation, in.navigation.navmeshes[0].nodes[0].orientation);

  EXPECT_EQ(d.props.texture_side, 2u);
  EXPECT_EQ(d.props.diffuse, in.props.diffuse);
  EXPECT_EQ(d.props.light, in.props.light);
  ASSERT_EQ(d.props.chunks.size(), 2u);
  EXPECT_EQ(d.props.chunks[1].double_transl.size(), 84u);
  // The reader keeps one flat record for each address. Grouping them by prop name is left to the
  // Map.
  ASSERT_EQ(d.props.addresses.size(), 2u);
  EXPECT_EQ(d.props.addresses[1].name, "lamp");
  EXPECT_EQ(d.props.addresses[1].node_key, "nodecc");
  EXPECT_EQ(d.props.addresses[1].vbo_offset, 3u);
  EXPECT_TRUE(d.props.addresses[1].translucent);
  EXPECT_FALSE(d.props.addresses[1].single_sided);

  EXPECT_EQ(d.scripts.scripts, in.scripts.scripts);

  EXPECT_EQ(d.sprites.opaque_slots, 1);
  EXPECT_EQ(d.sprites.shadow_slots, 1);
  EXPECT_EQ(d.sprites.atlas_side, 2);
  EXPECT_EQ(d.sprites.lit_atlas, in.sprites.lit_atlas);
  ASSERT_EQ(d.sprites.sprite_textures.size(), 1u);
  EXPECT_EQ(d.sprites.sprite_textures[0].h, 48);
  // Comparing doubles exactly works here because 0.0234375 is 3/128, which binary floating point
  // holds without rounding.
  EXPECT_EQ(d.sprites.sprite_textures[0].canvas_nrm_h, 0.0234375);
  ASSERT_EQ(d.sprites.entities.size(), 2u);
  const auto& e = d.sprites.entities[0];
  EXPECT_EQ(e.name, "Gardener");
  EXPECT_EQ(e.node_key, "nodeaa");
  EXPECT_TRUE(e.blocks_node);
  EXPECT_EQ(e.travel_time, 0.5);
  EXPECT_EQ(e.shadow_size, 12);
  EXPECT_EQ(e.spawn_event, "onMapLoad");
  // An entity without a condition must give an empty optional, not an empty string, so that the
  // two cases stay apart.
  EXPECT_FALSE(e.spawn_condition.has_value());
  EXPECT_EQ(e.scripts, in.sprites.entities[0].scripts);
  // A negative value shows that this field is read as signed. Read as unsigned it would become a
  // huge number.
  EXPECT_EQ(e.screen_adjustment, -3);
  EXPECT_EQ(e.start_facing, 2);
  EXPECT_EQ(e.default_travel_animation, "walk");
  const auto& g = d.sprites.entities[1];
  EXPECT_EQ(g.spawn_condition, std::optional<std::string>("return getMapVar('ghost')"));
  EXPECT_EQ(g.despawn_after_cycles, 3u);
}

TEST(VelcmReader, ReadsWhatTheMapWriterWrites) {
  const CompiledMapData in = sampleMap();
  const std::string written = writeVelcm(in);
  const CompiledMapData d = readVelcm(written, "written.velcm");
  // Neighbours and spawn conditions are optional, so the file needs a way to say that they are
  // absent. They are where a writer and a reader most easily disagree.
  EXPECT_EQ(d.navigation.navmeshes[0].nodes[2].neighbours, in.navigation.navmeshes[0].nodes[2].neighbours);
  EXPECT_EQ(d.sprites.entities[1].spawn_condition, in.sprites.entities[1].spawn_condition);
  // Writing the data again must give the same bytes, which covers the fields not compared one by
  // one above. EXPECT_TRUE with == is used so that a failure prints the message and not two binary
  // strings.
  EXPECT_TRUE(writeVelcm(d) == written) << "read data writes out to other bytes";
}

TEST(VelcmReader, SeeksToEachSectionPastBytesItsReaderLeftUnread) {
  BuildOpts o;
  // Puts three stray bytes after each section. A reader that went on from where the last section's
  // reader stopped would be off by three bytes at the next one.
  for (auto& p : o.padding) p = "\xEE\xEE\xEE";
  // The header may list more sections than the six that are read. Fewer than six is an error, as
  // the corruption cases show.
  o.extra_header_entries = 2;
  // Pad the terrain so the navigation section starts 1000 bytes after its reader stops.
  const auto plain = buildVelcm(sampleMap(), o);
  // The 1000 bytes are added to the three already there, and nothing else differs from plain.
  // Section 2 must therefore start exactly 1000 bytes later.
  o.padding[1] += std::string(1000, '\xAB');
  const auto f = buildVelcm(sampleMap(), o);
  ASSERT_EQ(f.starts[2], plain.starts[2] + 1000);
  const CompiledMapData d = readVelcm(f.bytes, "padded.velcm");
  // The start comes from adding up the lengths in the header, so it moves with the padding
  // although the navigation data is unchanged.
  EXPECT_EQ(d.header.section_starts[2], plain.starts[2] + 1000);
  EXPECT_EQ(d.navigation.navmeshes[0].nodes.size(), 3u);
  EXPECT_EQ(d.sprites.entities.size(), 2u);
  EXPECT_EQ(d.scripts.scripts.size(), 2u);
}

TEST(VelcmReader, LinkedMapEntryHoldsWholeRecordsOnly) {
  struct Case { int records; size_t extra; size_t expected; };
  // A record takes 54 bytes: a 6-byte id and six doubles. The reader divides the entry length by
  // 54 and drops the rest, so 2 * 54 + 53 = 161 bytes still make two records, with 53 as the
  // largest possible remainder.
  for (Case c : {Case{0, 0, 0}, Case{2, 0, 2}, Case{2, 53, 2}, Case{1, 20, 1}}) {
    CompiledMapData m = sampleMap();
    m.meta.linked_maps.clear();
    for (int i = 0; i < c.records; ++i) m.meta.linked_maps.push_back({"link0" + std::to_string(i), {1.0 * i, 2, 3}, {4, 5, 6}});
    // Stray bytes after the records belong to the entry but make no record.
    auto f = buildVelcm(m).bytes;
    CompiledMapData d;
    if (c.extra) {
      // The use-terrain entry directly follows the linked maps in the file, so bytes put at its
      // front lie right behind the last record. Moving the border between the two entries then
      // hands them to the linked maps.
      m.meta.use_terrain = std::string(c.extra, '\x09') + m.meta.use_terrain;
      auto g = buildVelcm(m);
      // Move the stray bytes from "use terrain" into the linked-map entry by rewriting both lengths.
      const size_t list = g.starts[0] + 1;
      uint32_t linked_len = uint32_t(c.records * 54 + c.extra);
      // Both lengths have to change together so that their sum stays the same. With one record and
      // 20 stray bytes, entry 5 grows from 54 to 74 and entry 6 shrinks from 21 to 1. The section
      // length in the header and all later offsets then still hold.
      putU32(g.bytes, list + 5 * 4, linked_len);
      putU32(g.bytes, list + 6 * 4, 1);
      d = readVelcm(g.bytes, "linked.velcm");
      // Proves that the stray bytes were skipped and not carried over: the next field starts after
      // the whole entry, not after its last complete record.
      EXPECT_EQ(d.meta.use_terrain, "\x01");
    } else {
      d = readVelcm(f, "linked.velcm");
      EXPECT_EQ(c.records * 54u, uint32_t(d.meta.section_list[5]));
    }
    ASSERT_EQ(d.meta.linked_maps.size(), c.expected) << c.records << " records + " << c.extra;
    if (c.expected == 2) {
      EXPECT_EQ(d.meta.linked_maps[1].id, "link01");
      EXPECT_EQ(d.meta.linked_maps[1].position, (Vec3d{1, 2, 3}));
    }
  }
}

TEST(VelcmReader, EdgeFieldsOfNodesScriptsAndReflections) {
  CompiledMapData m = sampleMap();
  // Variations, reflection planes and textures are parallel lists with one element per variation,
  // so all three are cut down to one together.
  m.terrain.variations = {"default"};
  m.terrain.reflection_planes = {{}};
  m.terrain.textures.resize(1);
  // The first script is empty and the second has 6 characters, so their stored lengths are 16 and
  // 22, each counting the 16-byte event name.
  m.sprites.entities[0].scripts = {{"onInteract", ""}, {"onMinute", "tick()"}};
  const CompiledMapData d = roundTrip(m);
  // Six NUL bytes: no neighbour; all bits set: no chunk.
  const auto& nodes = d.navigation.navmeshes[0].nodes;
  EXPECT_FALSE(nodes[0].neighbours[1].has_value());
  EXPECT_EQ(nodes[2].chunk_id, NO_CHUNK);
  EXPECT_EQ(nodes[2].chunk_id, 4294967295u);
  // A script length entry of 16 is just the event name.
  const auto& e = d.sprites.entities[0];
  ASSERT_EQ(e.scripts.size(), 2u);
  EXPECT_EQ(e.scripts[0].first, "onInteract");
  EXPECT_EQ(e.scripts[0].second, "");
  EXPECT_EQ(e.scripts[1].second, "tick()");
  EXPECT_EQ(d.terrain.reflection_planes, (std::vector<std::vector<double>>{{}}));
}

TEST(VelcmReader, EveryTruncationIsAnErrorNamingASection) {
  const std::string f = buildVelcm(sampleMap()).bytes;
  // Tries each possible cut, from the empty file to one that lacks just its last byte. The full
  // length is left out because that file is valid.
  for (size_t n = 0; n < f.size(); ++n) {
    try {
      // The view shows the reader exactly n bytes without a copy. Any exception other than
      // VelcmError leaves the test body and fails it.
      readVelcm(std::string_view(f).substr(0, n), "cut.velcm");
      ADD_FAILURE() << "a file cut to " << n << " bytes was read";
    } catch (const VelcmError& e) {
      EXPECT_EQ(e.file, "cut.velcm");
      // An error may point at the end of the cut data, where the missing byte should be, but not
      // beyond it. That is why n itself is allowed.
      EXPECT_LE(e.offset, n);
      EXPECT_NE(std::string(e.what()).find("cut.velcm: "), std::string::npos);
    }
  }
}

// Each case corrupts one field of the sample file and names where the error must point.
struct Corruption {
  const char* name;
  // Changes the bytes in place. The starts in BuiltFile were recorded before the change, so a case
  // has to keep the length of the file for them to stay true.
  std::function<void(std::string&, const test::BuiltFile&)> apply;
  const char* section;
  // Called with the bytes after apply has run, so a search has to look for the changed text. The
  // variation case, for example, looks for "Default/winter" with its new capital.
  std::function<size_t(const std::string&, const test::BuiltFile&)> offset;
  // Needs to be only a part of the error's reason, so a case can leave out wording that does not
  // matter to it.
  const char* reason;
};

// Finds the first match only, so the text has to be chosen so that its first occurrence is the
// wanted one. This is why some searches include the bytes that follow a key.
size_t find(const std::string& f, const std::string& what) {
  const size_t p = f.find(what);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns one. If the text is missing, the failure is recorded and npos is
  // returned.
  EXPECT_NE(p, std::string::npos) << what;
  return p;
}

TEST(VelcmReader, CorruptCountsAndFieldsAreErrorsAtTheirOffset) {
  // Positions of the terrain, props and sprite entity sections in BuiltFile::starts. Meta is 0 and
  // scripts is 4.
  const size_t T = 1, N = 2, P = 3, S = 5;
  // Offsets follow from the layout. In the terrain section, a count byte and six 32-bit lengths
  // take 25 bytes, so the chunk count is at 25, the lengths of the two chunks at 29 and 33, and
  // the first chunk at 37. Its centre takes 24 bytes, which puts the bounds count at 61. Four
  // bounds of 24 bytes follow, so the first vertex length is at 158. Setting that to 7 fails
  // because a double takes 8 bytes, and the error points just behind the length, at 162.
  const std::vector<Corruption> cases = {
      {"header lists fewer sections", [](std::string& f, auto&) { f[0] = 5; }, "header",
       [](auto&, auto&) { return size_t(0); }, "lists 5 sections"},
      {"section longer than the file", [](std::string& f, auto&) { putU32(f, 1 + 4 * 5, 1u << 30); }, "header",
       [](auto&, auto&) { return size_t(21); }, "runs past the end of the file"},
      {"meta list too long", [](std::string& f, auto& b) { f[b.starts[0]] = char(200); }, "meta",
       [](auto&, auto& b) { return b.starts[0]; }, "200 entries"},
      {"compile version entry of 2", [](std::string& f, auto& b) { putU32(f, b.starts[0] + 1, 2); }, "meta",
       [](auto&, auto& b) { return b.starts[0] + 29; }, "compile version entry is 2 bytes"},
      {"id not ASCII", [](std::string& f, auto& b) { f[b.starts[0] + 31] = char(0xC3); }, "meta",
       [](auto&, auto& b) { return b.starts[0] + 31; }, "id is not ASCII"},
      {"display name not UTF-8", [](std::string& f, auto& b) { f[find(f, "Meadow") + 1] = char(0xFF); }, "meta",
       [](auto& f, auto&) { return find(f, "Sample M"); }, "display name is not valid UTF-8"},
      {"chunk count huge", [T](std::string& f, auto& b) { putU32(f, b.starts[T] + 25, 0xFFFFFFFFu); }, "terrain",
       [T](auto&, auto& b) { return b.starts[T] + 25; }, "4294967295 entries"},
      {"chunk length past the section", [T](std::string& f, auto& b) { putU32(f, b.starts[T] + 29, 1u << 20); },
       "terrain", [T](auto&, auto& b) { return b.starts[T] + 37; }, "chunk records needs"},
      {"bounds count 5", [T](std::string& f, auto& b) { f[b.starts[T] + 37 + 24] = 5; }, "terrain",
       [T](auto&, auto& b) { return b.starts[T] + 61; }, "bounds count is 5"},
      {"vertex length not whole f64", [T](std::string& f, auto& b) { putU32(f, b.starts[T] + 37 + 24 + 1 + 96, 7); },
       "terrain", [T](auto&, auto& b) { return b.starts[T] + 37 + 24 + 1 + 96 + 4; }, "not whole f64 values"},
      {"texture exponent 30", [](std::string& f, auto&) { f[find(f, "default/winter") - 5] = 30; }, "terrain",
       [](auto& f, auto&) { return find(f, "default/winter") - 5; }, "too large"},
      {"no default variation", [](std::string& f, auto&) { f[find(f, "default/winter")] = 'D'; }, "terrain",
       [](auto& f, auto&) { return find(f, "Default/winter"); }, "has no \"default\""},
      {"variation list past the section", [T](std::string& f, auto& b) { putU32(f, b.starts[T] + 13, 1u << 20); },
       "terrain", [](auto& f, auto&) { return find(f, "default/winter"); }, "variation list needs"},
      {"trigger JSON broken", [](std::string& f, auto&) { f[find(f, "{\"sign01\"")] = '['; }, "navigation",
       [](auto& f, auto&) { return find(f, "[\"sign01\""); }, "trigger types is not valid JSON"},
      {"trigger JSON not an object", [](std::string& f, auto&) {
         size_t p = find(f, "{\"sign01\"");
         // The object ends with two closing braces, so the first "}}" after its start marks the
         // end, and adding 2 counts both braces in.
         size_t len = f.find("}}", p) + 2 - p;
         // "[1", len - 3 spaces and "]" add up to len, so nothing behind the text moves. The
         // result is valid JSON, which gets it past the parser and makes the check for an object
         // fail.
         f.replace(p, len, "[1" + std::string(len - 3, ' ') + "]"); }, "navigation",
       [](auto& f, auto&) { return find(f, "[1 "); }, "not a JSON object"},
      {"audio entry without a colon", [](std::string& f, auto&) { f[find(f, "music:") + 5] = ';'; }, "navigation",
       [](auto& f, auto&) { return find(f, "music;"); }, "not folder:file"},
      {"negative node count", [](std::string& f, auto&) { putU32(f, find(f, "mesh01") + 6, 0x80000000u); },
       "navigation", [](auto& f, auto&) { return find(f, "mesh01") + 6; }, "is negative"},
      {"node count past the section", [](std::string& f, auto&) { putU32(f, find(f, "mesh01") + 6, 1000000); },
       "navigation", [](auto& f, auto&) { return find(f, "mesh01") + 6; }, "node count 1000000"},
      {"duplicate node key", [](std::string& f, auto&) { std::memcpy(&f[find(f, "nodecc\xFF")], "nodeaa", 6); },
       "navigation", [](auto& f, auto&) { return find(f, "nodeaa\xFF\xFF\xFF\xFF"); }, "appears twice"},
      {"prop texture side huge", [P](std::string& f, auto& b) { putU32(f, b.starts[P] + 21, 1u << 17); }, "props",
       [P](auto&, auto& b) { return b.starts[P] + 25; }, "prop diffuse texture entry"},
      {"prop address outside its list", [](std::string& f, auto&) { putU32(f, find(f, "nodecc\x01") + 12, 12); },
       "props", [](auto& f, auto&) { return find(f, "lamp") + 52; }, "lie outside its list"},
      {"prop address on a missing chunk", [](std::string& f, auto&) { putU32(f, find(f, "nodebb\x01") + 6, 9); },
       "props", [](auto& f, auto&) { return find(f, "lamp"); }, "names chunk 9 of 2"},
      {"odd script entries", [](std::string& f, auto& b) { f[b.starts[4]] = 3; }, "scripts",
       [](auto&, auto& b) { return b.starts[4]; }, "odd number"},
      {"atlas side huge", [S](std::string& f, auto& b) { putU32(f, b.starts[S] + 29 + 12, 40000); },
       "sprite entities", [S](auto&, auto& b) { return b.starts[S] + 45; }, "diffuse atlas entry"},
      {"slot counts above the entities", [S](std::string& f, auto& b) { putU32(f, b.starts[S] + 29, 5000); },
       "sprite entities", [S](auto&, auto& b) { return b.starts[S] + 29; }, "exceed the 2 entities"},
      {"entity count huge", [](std::string& f, auto&) { putU32(f, find(f, "ent001") - 12, 0x7FFFFFFF); },
       "sprite entities", [](auto& f, auto&) { return find(f, "ent001") - 12; }, "2147483647 entries"},
      {"entity on a node not in the map", [](std::string& f, auto&) { std::memcpy(&f[find(f, "ent001") + 38], "nowher", 6); },
       "sprite entities", [](auto& f, auto&) { return find(f, "ent001") + 38; }, "node \"nowher\", which is not in this map"},
      {"unknown spawn event", [](std::string& f, auto&) { std::memcpy(&f[find(f, "onMapLoad")], "onMapLeft", 9); },
       "sprite entities", [](auto& f, auto&) { return find(f, "onMapLeft"); }, "unknown spawn event \"onMapLeft\""},
      {"script length below 16", [](std::string& f, auto&) { putU32(f, find(f, std::string("onInteract\0\0\0\0\0\0say", 19)) - 4, 15); },
       "sprite entities", [](auto& f, auto&) { return find(f, std::string("onInteract\0\0\0\0\0\0say", 19)); },
       "shorter than its 16-byte event name"},
      {"spawn condition not UTF-8", [](std::string& f, auto&) { f[find(f, "return getMapVar")] = char(0xC0); },
       "sprite entities", [](auto& f, auto&) { return find(f, "eturn getMapVar") - 1; }, "spawn condition is not valid UTF-8"},
      {"facing 4", [](std::string& f, auto&) { f[find(f, std::string("spr001\x00\x02", 8)) + 7] = 4; }, "sprite entities",
       [](auto& f, auto&) { return find(f, std::string("spr001\x00\x04", 8)) + 7; }, "start facing 4"},
  };
  (void)N;
  for (const auto& c : cases) {
    // Each case starts from a freshly built file, so one corruption cannot hide or cause another.
    // The built copy stays unchanged, because c.offset needs its section starts.
    auto built = buildVelcm(sampleMap());
    std::string f = built.bytes;
    // The change has to come before c.offset is called further down, since several of those
    // functions search for the corrupted text.
    c.apply(f, built);
    try {
      readVelcm(f, "bad.velcm");
      ADD_FAILURE() << c.name << ": read without error";
    } catch (const VelcmError& e) {
      EXPECT_EQ(e.section, c.section) << c.name << ": " << e.what();
      // The offset has to match exactly, since it is what leads a user to the broken field. It
      // often marks the start of the field and not the bad byte itself: the display name case
      // breaks a letter in "Meadow" but expects the position of "Sample".
      EXPECT_EQ(e.offset, c.offset(f, built)) << c.name << ": " << e.what();
      EXPECT_NE(e.reason.find(c.reason), std::string::npos) << c.name << ": " << e.what();
      // Fixes the beginning of the message, which is the file name, the section and the word
      // "byte" before the offset. A result of 0 from rfind means that the message starts with this
      // text.
      EXPECT_EQ(std::string(e.what()).rfind("bad.velcm: " + std::string(c.section) + " section, byte ", 0), 0u)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace vantle::overworld25
