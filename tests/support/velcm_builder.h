// A small, independent encoder of compiled map files for tests and fuzz seeds.
// It writes the byte layout field by field from the plain-data structs, with
// knobs for the oddities a reader must cope with (padding after a section,
// extra header entries).
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/overworld25/mapformat/velcm.h"

namespace vantle::test {

// Append-only buffer behind the section encoders below. Each writer returns the object, so a
// chained call reads in the order of the bytes in the file.
struct Bytes {
  std::string b;
  Bytes& u8(uint8_t v) { b.push_back(char(v)); return *this; }
  // Shifting out the low byte first fixes the order whatever the host: 0x01020304 becomes 04 03 02
  // 01.
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
    return *this;
  }
  // The cast keeps the two's complement bits, so -3 is written as FD FF FF FF.
  Bytes& i32(int32_t v) { return u32(uint32_t(v)); }
  // Writes the bit pattern of the double, low byte first, so a reader gets back exactly the same
  // value with no rounding through text.
  Bytes& f64(double d) {
    uint64_t v = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& v3(const overworld25::Vec3d& v) { return f64(v[0]).f64(v[1]).f64(v[2]); }
  // Adds no length and no terminator; the caller has to put the size in a length table or make it
  // known in some other way.
  Bytes& raw(const std::string& s) { b += s; return *this; }
  // Fixed-width field padded with NULs (cut when longer).
  Bytes& fixed(const std::string& s, size_t n) {
    // A string that fills the field gets no closing NUL: a six-letter key in a six-byte field is
    // just its six letters.
    std::string t = s.substr(0, n);
    t.resize(n, '\0');
    b += t;
    return *this;
  }
  // Writes a length table: the number of entries, then each length as four bytes. The count is one
  // byte unless long_count asks for four, so a short table must stay within 255 entries.
  Bytes& lengths(const std::vector<uint32_t>& l, bool long_count = false) {
    if (long_count) u32(uint32_t(l.size())); else u8(uint8_t(l.size()));
    for (auto v : l) u32(v);
    return *this;
  }
  Bytes& doubles(const std::vector<double>& v) {
    for (double d : v) f64(d);
    return *this;
  }
  size_t size() const { return b.size(); }
};

// The defaults add nothing, so buildVelcm(d) gives the plain form of the file.
struct BuildOpts {
  std::array<std::string, 6> padding;  // unread bytes appended to each section
  int extra_header_entries = 0;         // more than six header lengths
};

// starts[i] is the offset in bytes of section i, counted in the header's order: meta, terrain,
// navigation, props, scripts, sprites.
struct BuiltFile {
  std::string bytes;
  std::array<size_t, 6> starts{};
};

// Like the other sections, this is a length table followed by the fields in the same order.
// Variable parts are encoded first, because their sizes must be known before the table is written.
inline std::string metaSection(const overworld25::VelcmMeta& m) {
  Bytes linked;
  // Each linked map takes 6 + 24 + 24 = 54 bytes, and the table holds just the size of the whole
  // list.
  for (const auto& l : m.linked_maps) linked.fixed(l.id, 6).v3(l.position).v3(l.rotation);
  Bytes s;
  // The two literal 1s are the single bytes of compile_version and show_name. Changing the order
  // here means changing the writes below as well.
  s.lengths({1, uint32_t(m.id.size()), uint32_t(m.display_name.size()), 1, uint32_t(m.show_name_style.size()),
             uint32_t(linked.size()), uint32_t(m.use_terrain.size())});
  s.u8(m.compile_version).raw(m.id).raw(m.display_name).u8(m.show_name).raw(m.show_name_style).raw(linked.b).raw(
      m.use_terrain);
  return s.b;
}

inline std::string terrainSection(const overworld25::VelcmTerrain& t) {
  std::vector<uint32_t> chunk_lengths;
  Bytes block;
  for (const auto& c : t.chunks) {
    Bytes r;
    // The number of bounds is a single byte, so a chunk can have at most 255 of them.
    r.v3(c.centre).u8(uint8_t(c.bounds.size()));
    for (const auto& p : c.bounds) r.v3(p);
    // The prefix counts bytes, not values, hence the factor 8. An empty list still writes its zero
    // length, which keeps the translucent list findable.
    r.u32(uint32_t(c.opaque_vertices.size() * 8)).doubles(c.opaque_vertices);
    r.u32(uint32_t(c.translucent_vertices.size() * 8)).doubles(c.translucent_vertices);
    chunk_lengths.push_back(uint32_t(r.size()));
    block.raw(r.b);
  }
  std::string vars;
  // Names are joined with a slash and none at the ends, as in "default/winter", so a name must not
  // contain one itself.
  for (size_t i = 0; i < t.variations.size(); ++i) vars += (i ? "/" : "") + t.variations[i];
  Bytes planes, tex;
  // Each list carries its own count byte: {{-0.5}, {}} takes 9 + 1 = 10 bytes.
  for (const auto& p : t.reflection_planes) planes.u8(uint8_t(p.size())).doubles(p);
  for (const auto& x : t.textures) tex.raw(x.tileset).raw(x.fx);
  Bytes s;
  // The first entry spans the whole chunk block: four bytes of chunk count, four per chunk length,
  // then the records. The count is four bytes because the chunk table is written with long_count.
  s.lengths({uint32_t(4 + 4 * chunk_lengths.size() + block.size()), 1, 4, uint32_t(vars.size()),
             uint32_t(planes.size()), uint32_t(tex.size())});
  s.lengths(chunk_lengths, true).raw(block.b).u8(t.texture_exponent).u32(t.tile_animation_max).raw(vars);
  s.raw(planes.b).raw(tex.b);
  return s.b;
}

// The table has three fixed entries and then one per mesh, so the number of meshes is the entry
// count less three.
inline std::string navigationSection(const overworld25::VelcmNavigation& n) {
  // A null value becomes zero bytes, not the text that dumping it would give.
  std::string trig = n.triggers.is_null() ? "" : n.triggers.dump();
  std::string inst = n.trigger_instances.is_null() ? "" : n.trigger_instances.dump();
  std::string audio;
  // Gives folder:file pairs split by commas, such as "sounds:splash.wav,music:meadow.ogg", which
  // is 34 bytes.
  for (size_t i = 0; i < n.audio_files.size(); ++i)
    audio += (i ? "," : "") + n.audio_files[i].folder + ":" + n.audio_files[i].file;
  std::vector<uint32_t> entries = {uint32_t(trig.size()), uint32_t(inst.size()), uint32_t(audio.size())};
  Bytes meshes;
  for (const auto& m : n.navmeshes) {
    Bytes r;
    r.fixed(m.key, 6).i32(int32_t(m.nodes.size()));
    for (const auto& nd : m.nodes) {
      // Nodes have no length of their own and must be read in sequence. With nine orientation
      // values and four neighbours, a node takes 132 bytes plus 32 for each trigger.
      r.fixed(nd.key, 6).u32(nd.chunk_id).v3(nd.position);
      for (double o : nd.orientation) r.f64(o);
      // A missing neighbour is six NULs rather than nothing, so the others keep their slot.
      for (const auto& nb : nd.neighbours) r.fixed(nb ? *nb : std::string(), 6);
      r.u8(nd.sloped).u8(uint8_t(nd.triggers.size()));
      for (const auto& t : nd.triggers) r.fixed(t, 32);
    }
    entries.push_back(uint32_t(r.size()));
    meshes.raw(r.b);
  }
  Bytes s;
  s.lengths(entries).raw(trig).raw(inst).raw(audio).raw(meshes.b);
  return s.b;
}

inline std::string propsSection(const overworld25::VelcmProps& p) {
  Bytes lists, addr;
  // The four lists come in this fixed order for each chunk. A chunk without props still takes 16
  // bytes, four zero lengths.
  for (const auto& c : p.chunks)
    for (const auto* l : {&c.single_opaque, &c.double_opaque, &c.single_transl, &c.double_transl})
      lists.u32(uint32_t(l->size() * 8)).doubles(*l);
  // Address records have a fixed size of 52 bytes, so their number follows from the length in the
  // table.
  for (const auto& a : p.addresses)
    addr.fixed(a.name, 32).fixed(a.node_key, 6).u32(a.prop_chunk).u8(a.single_sided).u8(a.translucent)
        .u32(a.vbo_offset).u32(a.vert_count);
  Bytes s;
  s.lengths({4, uint32_t(p.diffuse.size()), uint32_t(p.light.size()), uint32_t(lists.size()), uint32_t(addr.size())});
  s.u32(p.texture_side).raw(p.diffuse).raw(p.light).raw(lists.b).raw(addr.b);
  return s.b;
}

inline std::string scriptsSection(const overworld25::VelcmScripts& sc) {
  std::vector<uint32_t> e;
  std::string body;
  // Two table entries per script, event size and then text size, let the body run on without
  // separators. The one-byte count leaves room for 127 scripts.
  for (const auto& [ev, text] : sc.scripts) {
    e.push_back(uint32_t(ev.size()));
    e.push_back(uint32_t(text.size()));
    body += ev + text;
  }
  Bytes s;
  s.lengths(e).raw(body);
  return s.b;
}

inline std::string entityRecord(const overworld25::SpriteEntityRecord& r) {
  Bytes b;
  b.fixed(r.unique, 6).fixed(r.name, 32).fixed(r.node_key, 6).u8(r.blocks_node).f64(r.travel_time).u8(r.shadow_size);
  b.v3(r.start_world_offset).fixed(r.spawn_event, 16);
  // An absent condition and an empty one give the same bytes: a zero length with nothing after it.
  b.u32(r.spawn_condition ? uint32_t(r.spawn_condition->size()) : 0).raw(r.spawn_condition.value_or(""));
  std::vector<uint32_t> lens;
  // The length includes the 16-byte event field: a 9-byte script such as say('hi') counts as 25,
  // an empty one as 16.
  for (const auto& s : r.scripts) lens.push_back(uint32_t(16 + s.second.size()));
  b.lengths(lens);
  for (const auto& s : r.scripts) b.fixed(s.first, 16).raw(s.second);
  b.fixed(r.sprite_id, 6).u8(r.orientation).u8(r.start_facing).i32(r.screen_adjustment).fixed(r.start_animation, 16);
  b.u32(r.despawn_after_cycles).fixed(r.default_idle_animation, 16).fixed(r.default_travel_animation, 16);
  return b.b;
}

inline std::string spritesSection(const overworld25::VelcmSprites& sp) {
  Bytes tex;
  // One texture record is 6 + 24 + 16 + 16 = 62 bytes, with no count or separator.
  for (const auto& t : sp.sprite_textures)
    tex.fixed(t.sprite_id, 6).f64(t.u).f64(t.v).f64(t.ts).i32(t.w).i32(t.h).i32(t.canvas_w).i32(t.canvas_h)
        .f64(t.canvas_nrm_w).f64(t.canvas_nrm_h);
  std::vector<uint32_t> lens;
  std::string ents;
  for (const auto& e : sp.entities) {
    std::string r = entityRecord(e);
    lens.push_back(uint32_t(r.size()));
    ents += r;
  }
  Bytes s;
  // The table ends with the textures. The entity list that follows has its own table with a
  // four-byte count, so it has no entry here.
  s.lengths({4, 4, 4, 4, uint32_t(sp.diffuse_atlas.size()), uint32_t(sp.lit_atlas.size()), uint32_t(tex.size())});
  s.i32(sp.opaque_slots).i32(sp.translucent_slots).i32(sp.shadow_slots).i32(sp.atlas_side);
  s.raw(sp.diffuse_atlas).raw(sp.lit_atlas).raw(tex.b).lengths(lens, true).raw(ents);
  return s.b;
}

inline BuiltFile buildVelcm(const overworld25::CompiledMapData& d, const BuildOpts& o = {}) {
  std::array<std::string, 6> secs = {metaSection(d.meta),       terrainSection(d.terrain),
                                     navigationSection(d.navigation), propsSection(d.props),
                                     scriptsSection(d.scripts), spritesSection(d.sprites)};
  std::vector<uint32_t> lens;
  for (int i = 0; i < 6; ++i) {
    // Padding goes in before the length is taken, so the header counts it and the next section
    // still starts where the lengths say.
    secs[i] += o.padding[i];
    lens.push_back(uint32_t(secs[i].size()));
  }
  // Extra entries have length zero and add no section bytes, but they lengthen the header. Six
  // entries make it 25 bytes, so starts[0] is 25; two extra ones move it to 33.
  for (int i = 0; i < o.extra_header_entries; ++i) lens.push_back(0);
  Bytes h;
  h.lengths(lens);
  BuiltFile f;
  f.bytes = h.b;
  for (int i = 0; i < 6; ++i) {
    f.starts[i] = f.bytes.size();
    f.bytes += secs[i];
  }
  return f;
}

// A small but complete map: two chunks, three nodes on one mesh, a trigger,
// a prop, two map scripts and two sprite entities.
inline overworld25::CompiledMapData sampleMap() {
  using namespace overworld25;
  CompiledMapData d;
  d.meta.id = "smpl01";
  // The last letter is two bytes in UTF-8, so the encoded length is 16 for 15 characters.
  d.meta.display_name = "Sample Meadow \xC3\xA9";
  d.meta.show_name = true;
  d.meta.show_name_style = "banner";
  d.meta.linked_maps = {{"north1", {0, 0, -256}, {90, 0, 0}}};
  d.meta.use_terrain = "\x01";

  // Values differ by vertex and component so that a shifted read shows: base 1, vertex 2,
  // component 3 gives 204.
  auto tri = [](double base) {
    std::vector<double> v;
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < TERRAIN_VALUES_PER_VERTEX; ++a) v.push_back(base + k * 100 + a);
    return v;
  };
  TerrainChunk c0;
  c0.centre = {8, 0, 8};
  c0.bounds = {{0, 0, 0}, {16, 0, 0}, {16, 0, 16}, {0, 0, 16}};
  c0.opaque_vertices = tri(1);
  TerrainChunk c1;
  c1.centre = {24, 4, 8};
  // Builds the eight corners of a box from the bits of k: bit 0 picks x, bit 1 z and bit 2 y. For
  // k = 5 the corner is {32, 8, 0}.
  for (int k = 0; k < 8; ++k) c1.bounds.push_back({16.0 + 16 * (k % 2), 8.0 * (k / 4), 16.0 * ((k / 2) % 2)});
  c1.translucent_vertices = tri(1000);
  d.terrain.chunks = {c0, c1};
  d.terrain.texture_exponent = 0;
  d.terrain.tile_animation_max = 12;
  d.terrain.variations = {"default", "winter"};
  d.terrain.reflection_planes = {{-0.5}, {}};
  const std::string tiles(16 * 16 * 4, '\x11'), fx(16 * 16 * 4, '\x22'), wtiles(16 * 16 * 4, '\x33');
  d.terrain.textures = {{tiles, fx}, {wtiles, fx}};

  d.navigation.triggers = {{"sign01", {{"onInteract", "say('hello')"}}}};
  // The key is exactly 32 bytes, the width of a node's trigger field, and node b refers to it
  // below.
  d.navigation.trigger_instances = {{std::string(32, 'a'), {{"t", "sign01"}, {"v", {{"text", "caf\xC3\xA9"}}}}}};
  d.navigation.audio_files = {{"sounds", "splash.wav"}, {"music", "meadow.ogg"}};
  NavMesh mesh;
  mesh.key = "mesh01";
  NodeRecord a;
  a.key = "nodeaa";
  a.chunk_id = 0;
  a.position = {8, 0, 8};
  a.orientation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  a.neighbours = {std::nullopt, std::nullopt, std::string("nodebb"), std::nullopt};
  // Copies of a keep what is not set again, so b and c share its orientation, and c its position
  // too.
  NodeRecord b = a;
  b.key = "nodebb";
  b.position = {8, 0, 24};
  b.neighbours = {std::string("nodeaa"), std::nullopt, std::nullopt, std::string("nodecc")};
  b.triggers = {std::string(32, 'a')};
  NodeRecord c = a;
  c.key = "nodecc";
  c.chunk_id = NO_CHUNK;
  c.sloped = true;
  // else01 is not a node of this mesh, so this link leads outside it.
  c.neighbours = {std::nullopt, std::string("nodebb"), std::nullopt, std::string("else01")};
  mesh.nodes = {a, b, c};
  d.navigation.navmeshes = {mesh};

  d.props.texture_side = 2;
  d.props.diffuse = std::string(2 * 2 * 4, '\x44');
  d.props.light = std::string(2 * 2 * 4, '\x55');
  d.props.chunks.resize(2);
  // Six vertices, shared by the two addresses below as three from offset 0 and three from offset
  // 3. Chunk 0 stays empty.
  d.props.chunks[1].double_transl.assign(2 * 3 * PROP_VALUES_PER_VERTEX, 0.25);
  d.props.addresses = {{"lamp", "nodebb", 1, false, true, 0, 3}, {"lamp", "nodecc", 1, false, true, 3, 3}};

  d.scripts.scripts = {{"onLoad", "print('loaded')"}, {"onEnter", "print('entered')"}};

  d.sprites.opaque_slots = 1;
  d.sprites.translucent_slots = 1;
  d.sprites.shadow_slots = 1;
  d.sprites.atlas_side = 2;
  d.sprites.diffuse_atlas = std::string(2 * 2 * 4, '\x66');
  d.sprites.lit_atlas = std::string(2 * 2 * 4, '\x77');
  // The last two values are the canvas sizes 32 and 24 divided by 1024.
  d.sprites.sprite_textures = {{"spr001", 0, 0, 0.5, 32, 48, 32, 24, 0.03125, 0.0234375}};
  SpriteEntityRecord e;
  e.unique = "ent001";
  e.name = "Gardener";
  e.node_key = "nodeaa";
  e.blocks_node = true;
  e.travel_time = 0.5;
  e.shadow_size = 12;
  e.start_world_offset = {0, 1, 0};
  e.spawn_event = "onMapLoad";
  e.scripts = {{"onInteract", "say('hi')"}};
  e.sprite_id = "spr001";
  e.orientation = 0;
  e.start_facing = 2;
  e.screen_adjustment = -3;
  e.start_animation = "idle";
  e.despawn_after_cycles = 0;
  e.default_idle_animation = "idle";
  e.default_travel_animation = "walk";
  // The ghost starts as a copy of the gardener, then gains a condition and swaps the script for
  // one with empty text, which covers the zero-length cases.
  SpriteEntityRecord f = e;
  f.unique = "ent002";
  f.name = "Ghost";
  f.node_key = "nodecc";
  f.spawn_event = "onPlayerEnterMap";
  f.spawn_condition = "return getMapVar('ghost')";
  f.scripts = {{"onPlayerEnterMap", ""}};
  f.shadow_size = 0;
  f.despawn_after_cycles = 3;
  d.sprites.entities = {e, f};
  return d;
}

}  // namespace vantle::test
