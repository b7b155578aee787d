/*
 * Turns a CompiledMapData into one binary string held in memory. Each part of the map is checked
 * and encoded by its own function into a list of byte fields, and section() puts a count byte and
 * the 32-bit field lengths in front of them. writeVelcm() then wraps the six finished sections in
 * the same kind of header. Fields carry no names or tags, so their order is the format. Any broken
 * rule throws VelcmWriteError through fail(), so a caller gets a whole file or none.
 */
#include "plugins/overworld25/mapformat/velcm_writer.h"

#include <bit>
#include <cstring>
#include <limits>

namespace vantle::overworld25 {

namespace {

[[noreturn]] void fail(const std::string& what) { throw VelcmWriteError("velcm writer: " + what); }

// The loop variable is unsigned because plain char may be signed, and bytes above 0x7f would then
// compare as negative and pass. NUL counts as ASCII here.
bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c > 0x7f) return false;
  return true;
}

// Well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // n is the number of continuation bytes and cp starts with the payload bits of the lead byte.
    // A stray continuation byte matches no lead pattern and is refused.
    int n;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) n = 1, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) n = 2, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) n = 3, cp = c & 0x07;
    else return false;
    // i + n is the index of the last byte of the sequence, so a text cut off in mid-character
    // fails before the loop reads past its end.
    if (i + size_t(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Each length has a smallest legal value. C0 80 decodes to 0, which fits one byte, so it is
    // refused as overlong.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += size_t(n) + 1;
  }
  return true;
}

// An append-only byte buffer. Integers are written by shifting, low byte first, whatever the byte
// order of the host; the methods that take a name use it only in error messages.
class Out {
 public:
  std::string buf;
  // Keeps only the low 8 bits, so 256 would come out as 0. Callers writing a count test its limit
  // first.
  void u8(unsigned v) { buf.push_back(char(v & 0xff)); }
  // Takes 64 bits so that a size_t is tested before it is narrowed. 0x01020304 is written as 04 03
  // 02 01.
  void u32(uint64_t v, const char* what) {
    if (v > std::numeric_limits<uint32_t>::max()) fail(std::string(what) + " does not fit 32 bits");
    for (int i = 0; i < 4; ++i) buf.push_back(char((v >> (8 * i)) & 0xff));
  }
  void i32(int64_t v, const char* what) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      fail(std::string(what) + " does not fit a signed 32-bit number");
    // The cast through uint32_t keeps the two's complement bits and stops sign extension: -1
    // reaches u32 as 4294967295, passes its range test and is written as four FF bytes.
    u32(uint32_t(int32_t(v)), what);
  }
  void f64(double d) {
    uint64_t bits;
    // memcpy takes the bit pattern of the double without breaking the aliasing rules.
    std::memcpy(&bits, &d, 8);
    if constexpr (std::endian::native == std::endian::little) {
      buf.append(reinterpret_cast<const char*>(&bits), 8);
    } else {
      for (int i = 0; i < 8; ++i) buf.push_back(char((bits >> (8 * i)) & 0xff));
    }
  }
  // The file is little-endian, as the machine's doubles are here: a list goes in as one copy.
  void f64s(const std::vector<double>& v) {
    if constexpr (std::endian::native == std::endian::little) {
      buf.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
    } else {
      for (double d : v) f64(d);
    }
  }
  void vec3(const Vec3d& v) {
    for (double d : v) f64(d);
  }
  void raw(const std::string& s) { buf += s; }
  void raw(const std::vector<uint8_t>& s) { buf.append(reinterpret_cast<const char*>(s.data()), s.size()); }
  // A key or id used exactly as stored: must fill its field.
  void key(const std::string& s, size_t width, const std::string& what) {
    // No length is stored beside a key, so a shorter or longer one would shift everything after it
    // in the record.
    if (s.size() != width || !isAscii(s))
      fail(what + " '" + s + "' must be exactly " + std::to_string(width) + " ASCII characters");
    buf += s;
  }
  // A text that readers strip of NULs: padded to its field.
  void fixed(const std::string& s, size_t width, bool utf8, const std::string& what) {
    // A text of exactly the field's width is allowed and leaves no NUL behind it, so the field
    // isn't always terminated.
    if (s.size() > width)
      fail(what + " '" + s + "' is " + std::to_string(s.size()) + " bytes; its field holds " + std::to_string(width));
    if (utf8 ? !isUtf8(s) : !isAscii(s)) fail(what + " '" + s + "' is not " + (utf8 ? "UTF-8" : "ASCII"));
    // An inner NUL could not be told apart from the padding.
    if (s.find('\0') != std::string::npos) fail(what + " holds a NUL byte");
    buf += s;
    buf.append(width - s.size(), '\0');
  }
};

// A section: its short length list, then the fields in entry order. The
// fields are not copied on the way: a map's vertex lists run to megabytes.
std::string section(std::initializer_list<const std::string*> fields, const char* name) {
  // The entry count is stored in a single byte.
  if (fields.size() > 255) fail(std::string(name) + " section has more than 255 entries");
  Out o;
  // One count byte plus four bytes a length: fields of 3 and 5 bytes give 1 + 8 + 8 = 17 bytes in
  // all.
  size_t total = 1 + 4 * fields.size();
  for (const auto* f : fields) total += f->size();
  o.buf.reserve(total);
  o.u8(unsigned(fields.size()));
  for (const auto* f : fields) o.u32(f->size(), name);
  for (const auto* f : fields) o.raw(*f);
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // buffer would be copied.
  return std::move(o.buf);
}

// Same layout as the overload above, for sections whose number of fields is known only at run
// time.
std::string section(const std::vector<std::string>& fields, const char* name) {
  if (fields.size() > 255) fail(std::string(name) + " section has more than 255 entries");
  Out o;
  size_t total = 1 + 4 * fields.size();
  for (const auto& f : fields) total += f.size();
  o.buf.reserve(total);
  o.u8(unsigned(fields.size()));
  for (const auto& f : fields) o.u32(f.size(), name);
  for (const auto& f : fields) o.raw(f);
  return std::move(o.buf);
}

// Sets no width limit, unlike Out::fixed, because the texts checked here go into fields or records
// that carry their own length.
void checkText(const std::string& s, bool utf8, const std::string& what) {
  if (utf8 ? !isUtf8(s) : !isAscii(s)) fail(what + " is not " + (utf8 ? "UTF-8" : "ASCII"));
}

void checkVertices(const std::vector<double>& v, int per_vertex, const std::string& what) {
  // Three vertices make a triangle. With 5 values a vertex, 15 or 30 values pass and 20 fail; an
  // empty list passes.
  if (v.size() % size_t(per_vertex * 3) != 0)
    fail(what + " holds " + std::to_string(v.size()) + " values, not whole triangles of " +
         std::to_string(per_vertex) + " values a vertex");
}

std::string meta(const VelcmMeta& m) {
  checkText(m.id, false, "map id");
  checkText(m.display_name, true, "display name");
  checkText(m.show_name_style, false, "show name style");
  // Links are stored without a count. Each record is 6 + 24 + 24 = 54 bytes, so the number follows
  // from the field's length: 108 bytes are two links.
  Out links;
  for (const auto& l : m.linked_maps) {
    links.key(l.id, 6, "linked map id");
    links.vec3(l.position);
    links.vec3(l.rotation);
  }
  // This and the flag below are single raw bytes, not printed digits.
  std::string version(1, char(m.compile_version));
  std::string show(1, char(m.show_name ? 1 : 0));
  return section({&version, &m.id, &m.display_name, &show, &m.show_name_style, &links.buf, &m.use_terrain},
                 "meta");
}

// Chunks are encoded first and their sizes noted on the way, because the chunk list puts every
// length ahead of the first chunk.
std::string terrain(const VelcmTerrain& t) {
  Out chunks;
  std::vector<uint32_t> lengths;
  size_t total = 0;
  for (const auto& c : t.chunks)
    total += 24 + 1 + 24 * c.bounds.size() + 8 + 8 * (c.opaque_vertices.size() + c.translucent_vertices.size());
  chunks.buf.reserve(total);
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    const auto& c = t.chunks[i];
    const std::string which = "terrain chunk " + std::to_string(i);
    if (c.bounds.size() != 4 && c.bounds.size() != 8) fail(which + " has " + std::to_string(c.bounds.size()) +
                                                           " bound points (4 or 8)");
    checkVertices(c.opaque_vertices, TERRAIN_VALUES_PER_VERTEX, which + " opaque vertices");
    checkVertices(c.translucent_vertices, TERRAIN_VALUES_PER_VERTEX, which + " translucent vertices");
    const size_t start = chunks.buf.size();
    chunks.vec3(c.centre);
    chunks.u8(unsigned(c.bounds.size()));
    for (const auto& p : c.bounds) chunks.vec3(p);
    // The length is in bytes, not values or vertices: 30 doubles are stored as 240.
    chunks.u32(c.opaque_vertices.size() * 8, "chunk vertex length");
    chunks.f64s(c.opaque_vertices);
    chunks.u32(c.translucent_vertices.size() * 8, "chunk vertex length");
    chunks.f64s(c.translucent_vertices);
    lengths.push_back(uint32_t(chunks.buf.size() - start));
  }
  Out chunk_list;
  chunk_list.buf.reserve(4 + 4 * lengths.size() + chunks.buf.size());
  chunk_list.u32(lengths.size(), "chunk count");
  for (auto l : lengths) chunk_list.u32(l, "chunk length");
  chunk_list.raw(chunks.buf);

  // Must come before the shift below, which is undefined once the exponent reaches the width of
  // size_t.
  if (t.texture_exponent > 12) fail("tile texture exponent " + std::to_string(t.texture_exponent) + " is too large");
  // Exponent 0 gives a side of 16 and exponent 4 gives 256, so each texture must then hold 256 x
  // 256 x 4 = 262144 bytes.
  const size_t side = size_t(16) << t.texture_exponent;
  std::string names;
  bool has_default = false;
  for (size_t i = 0; i < t.variations.size(); ++i) {
    const auto& v = t.variations[i];
    // Names are joined with '/', as in "default/night", so a name holding one would split in two.
    if (v.empty() || v.find('/') != std::string::npos) fail("variation name '" + v + "' is empty or holds '/'");
    has_default = has_default || v == "default";
    names += (i ? "/" : "") + v;
  }
  if (!has_default) fail("the variation list must contain \"default\"");
  checkText(names, true, "variation list");
  // The three lists are matched by index, and the loops below use variations[i] in their messages,
  // so the sizes must agree first.
  if (t.reflection_planes.size() != t.variations.size() || t.textures.size() != t.variations.size())
    fail("every variation needs its reflection planes and its textures");
  Out planes;
  for (size_t i = 0; i < t.reflection_planes.size(); ++i) {
    if (t.reflection_planes[i].size() > 255) fail("variation '" + t.variations[i] + "' has over 255 reflection planes");
    // The count is of doubles, not planes. It marks where one variation ends, since all of them
    // share one field.
    planes.u8(unsigned(t.reflection_planes[i].size()));
    planes.f64s(t.reflection_planes[i]);
  }
  Out textures;
  for (size_t i = 0; i < t.textures.size(); ++i) {
    // No lengths are written for the textures. Their size follows from the exponent, so a wrong
    // size would displace every texture after it.
    for (const std::string* tex : {&t.textures[i].tileset, &t.textures[i].fx})
      if (tex->size() != side * side * 4)
        fail("variation '" + t.variations[i] + "' texture is " + std::to_string(tex->size()) + " bytes, not " +
             std::to_string(side) + " x " + std::to_string(side) + " x 4");
    textures.raw(t.textures[i].tileset);
    textures.raw(t.textures[i].fx);
  }
  Out exponent, cycle;
  exponent.u8(t.texture_exponent);
  cycle.u32(t.tile_animation_max, "animation cycle");
  // The entries are written in file order, so the section list's lengths
  // are those of the fields as they follow.
  return section({&chunk_list.buf, &exponent.buf, &cycle.buf, &names, &planes.buf, &textures.buf}, "terrain");
}

// The first three fields are fixed: trigger types, trigger instances and audio list. Each mesh
// then adds one field, so the limit of 255 entries leaves room for 252 meshes.
std::string navigation(const VelcmNavigation& n) {
  std::vector<std::string> fields;
  auto json = [](const nlohmann::json& j, bool ascii) -> std::string {
    // Null and {} both become an empty field instead of the text "null" or "{}".
    if (j.is_null() || (j.is_object() && j.empty())) return "";
    return j.dump(-1, ' ', ascii);
  };
  if (!n.triggers.is_null() && !n.triggers.is_object()) fail("trigger types must be a JSON object");
  if (!n.trigger_instances.is_null() && !n.trigger_instances.is_object())
    fail("trigger instances must be a JSON object");
  fields.push_back(json(n.triggers, true));
  fields.push_back(json(n.trigger_instances, false));
  std::string audio;
  for (size_t i = 0; i < n.audio_files.size(); ++i) {
    const auto& a = n.audio_files[i];
    // The list reads folder:file,folder:file, so either separator inside a part would make it
    // ambiguous.
    for (const std::string* part : {&a.folder, &a.file})
      if (part->empty() || part->find_first_of(",:") != std::string::npos)
        fail("audio file '" + a.folder + ":" + a.file + "': folder and file must be non-empty, without ',' or ':'");
    audio += (i ? "," : "") + a.folder + ":" + a.file;
  }
  checkText(audio, false, "audio file list");
  fields.push_back(audio);
  for (const auto& mesh : n.navmeshes) {
    Out o;
    // Only the length is tested, so a mesh key may hold non-ASCII bytes, unlike the node keys
    // below.
    if (mesh.key.size() != 6) fail("navigation mesh key '" + mesh.key + "' must be 6 bytes");
    o.raw(mesh.key);
    o.i32(int64_t(mesh.nodes.size()), "node count");
    for (const auto& node : mesh.nodes) {
      o.key(node.key, 6, "node key");
      o.u32(node.chunk_id, "chunk id");
      o.vec3(node.position);
      for (double d : node.orientation) o.f64(d);
      for (const auto& nb : node.neighbours) {
        if (nb) o.key(*nb, 6, "neighbour key of node " + node.key);
        else o.raw(std::string(6, '\0'));
      }
      o.u8(node.sloped ? 1 : 0);
      if (node.triggers.size() > 255) fail("node " + node.key + " has over 255 triggers");
      o.u8(unsigned(node.triggers.size()));
      for (const auto& h : node.triggers) o.key(h, TRIGGER_HASH_SIZE, "trigger hash on node " + node.key);
    }
    fields.push_back(o.buf);
  }
  return section(fields, "navigation");
}

std::string props(const VelcmProps& p, size_t chunk_count) {
  // The cast makes the product size_t wide, so a large side does not overflow a narrower type.
  const size_t bytes = size_t(p.texture_side) * p.texture_side * 4;
  if (p.diffuse.size() != bytes || p.light.size() != bytes)
    fail("prop textures must be " + std::to_string(p.texture_side) + " x " + std::to_string(p.texture_side) +
         " x 4 bytes each");
  // Fewer prop chunks than terrain chunks is fine, as the loop below fills the gap; more would
  // have no terrain chunk to belong to.
  if (p.chunks.size() > chunk_count)
    fail("props have " + std::to_string(p.chunks.size()) + " chunk lists for " + std::to_string(chunk_count) +
         " terrain chunks");
  Out side, lists, addresses;
  side.u32(p.texture_side, "prop texture side");
  for (size_t i = 0; i < chunk_count; ++i) {
    static const PropChunkLists empty;
    // A terrain chunk without props still gets four zero lengths. The reader can thus pair lists
    // with chunks by position: 3 terrain chunks always give 12 lists.
    const auto& c = i < p.chunks.size() ? p.chunks[i] : empty;
    for (const auto* l : {&c.single_opaque, &c.double_opaque, &c.single_transl, &c.double_transl}) {
      checkVertices(*l, PROP_VALUES_PER_VERTEX, "prop chunk " + std::to_string(i));
      lists.u32(l->size() * 8, "prop vertex length");
      lists.f64s(*l);
    }
  }
  // Each address takes 32 + 6 + 4 + 1 + 1 + 4 + 4 = 52 bytes and no count is stored, so the
  // field's length gives the number of props.
  for (const auto& a : p.addresses) {
    addresses.fixed(a.name, 32, true, "prop name");
    addresses.key(a.node_key, 6, "node key of prop " + a.name);
    addresses.u32(a.prop_chunk, "prop chunk");
    addresses.u8(a.single_sided ? 1 : 0);
    addresses.u8(a.translucent ? 1 : 0);
    addresses.u32(a.vbo_offset, "prop vertex offset");
    addresses.u32(a.vert_count, "prop vertex count");
  }
  return section({&side.buf, &p.diffuse, &p.light, &lists.buf, &addresses.buf}, "props");
}

std::string scripts(const VelcmScripts& s) {
  // Every script uses two fields, event and text. 127 scripts make 254 fields; 128 would make 256
  // and overflow the count byte.
  if (s.scripts.size() > 127) fail("at most 127 map scripts fit");
  std::vector<std::string> fields;
  for (const auto& [event, text] : s.scripts) {
    checkText(event, false, "map script event name");
    checkText(text, false, "map script for " + event);
    fields.push_back(event);
    fields.push_back(text);
  }
  return section(fields, "scripts");
}

std::string sprites(const VelcmSprites& s) {
  // max() stops a negative side from becoming a huge size_t; the next test then refuses it. A side
  // of 0 needs both atlases empty.
  const size_t bytes = size_t(std::max(0, s.atlas_side)) * size_t(std::max(0, s.atlas_side)) * 4;
  if (s.atlas_side < 0 || s.diffuse_atlas.size() != bytes || s.lit_atlas.size() != bytes)
    fail("sprite atlases must be " + std::to_string(s.atlas_side) + " x " + std::to_string(s.atlas_side) +
         " x 4 bytes each");
  Out counts, records, entities;
  counts.i32(s.opaque_slots, "slot count");
  counts.i32(s.translucent_slots, "slot count");
  counts.i32(s.shadow_slots, "slot count");
  counts.i32(s.atlas_side, "atlas side");
  // Each record is 6 + 24 + 16 + 16 = 62 bytes, again with no count of its own.
  for (const auto& r : s.sprite_textures) {
    records.key(r.sprite_id, 6, "sprite id");
    records.f64(r.u);
    records.f64(r.v);
    records.f64(r.ts);
    records.i32(r.w, "");
    records.i32(r.h, "");
    records.i32(r.canvas_w, "");
    records.i32(r.canvas_h, "");
    records.f64(r.canvas_nrm_w);
    records.f64(r.canvas_nrm_h);
  }
  std::vector<uint32_t> lengths;
  for (const auto& e : s.entities) {
    const size_t start = entities.buf.size();
    const std::string who = "entity " + e.unique;
    entities.key(e.unique, 6, "entity unique");
    entities.fixed(e.name, 32, true, who + " name");
    entities.key(e.node_key, 6, who + " node key");
    entities.u8(e.blocks_node ? 1 : 0);
    entities.f64(e.travel_time);
    entities.u8(e.shadow_size);
    entities.vec3(e.start_world_offset);
    bool known = false;
    // The event must equal one of the listed names exactly; an empty string is not accepted in
    // place of "None".
    for (const char* ev : SPAWN_EVENTS) known = known || e.spawn_event == ev;
    if (!known) fail(who + " spawn event '" + e.spawn_event + "' is not onMapLoad, onPlayerEnterMap or None");
    entities.fixed(e.spawn_event, 16, false, who + " spawn event");
    // An absent condition and an empty one are both written as length 0 and look the same in the
    // file.
    const std::string cond = e.spawn_condition.value_or("");
    checkText(cond, true, who + " spawn condition");
    entities.u32(cond.size(), "spawn condition length");
    entities.raw(cond);
    if (e.scripts.size() > 255) fail(who + " has over 255 scripts");
    entities.u8(unsigned(e.scripts.size()));
    // All script lengths come before the first script. Each covers the 16-byte event field too, so
    // a 40-byte text is recorded as 56.
    for (const auto& [event, text] : e.scripts) entities.u32(16 + text.size(), "entity script length");
    for (const auto& [event, text] : e.scripts) {
      entities.fixed(event, 16, false, who + " script event");
      checkText(text, true, who + " script " + event);
      entities.raw(text);
    }
    entities.key(e.sprite_id, 6, who + " sprite id");
    if (e.orientation > 2) fail(who + " orientation " + std::to_string(e.orientation) + " is not 0, 1 or 2");
    entities.u8(e.orientation);
    if (e.start_facing > 3) fail(who + " start facing " + std::to_string(e.start_facing) + " is not 0 to 3");
    entities.u8(e.start_facing);
    entities.i32(e.screen_adjustment, "screen adjustment");
    entities.fixed(e.start_animation, 16, false, who + " start animation");
    entities.u32(e.despawn_after_cycles, "despawn after cycles");
    entities.fixed(e.default_idle_animation, 16, false, who + " idle animation");
    entities.fixed(e.default_travel_animation, 16, false, who + " travel animation");
    // Entities vary in size with their condition and scripts, so the length is measured once the
    // last field is in.
    lengths.push_back(uint32_t(entities.buf.size() - start));
  }
  Out entity_list;
  entity_list.u32(lengths.size(), "entity count");
  for (auto l : lengths) entity_list.u32(l, "entity length");
  entity_list.raw(entities.buf);
  // Entries 0 to 3 are the four integers, 4 and 5 the atlases, 6 the
  // texture records; the entity list follows, read by its own counts.
  Out i0, i1, i2, i3;
  // The counts were written as one run of 16 bytes; each must be a field of its own to get its own
  // length entry.
  i0.raw(counts.buf.substr(0, 4));
  i1.raw(counts.buf.substr(4, 4));
  i2.raw(counts.buf.substr(8, 4));
  i3.raw(counts.buf.substr(12, 4));
  return section(
      {&i0.buf, &i1.buf, &i2.buf, &i3.buf, &s.diffuse_atlas, &s.lit_atlas, &records.buf, &entity_list.buf},
      "sprite entities");
}

}  // namespace

// The six sections are built in file order and told apart by position alone, so reordering these
// calls changes the format.
std::string writeVelcm(const CompiledMapData& d) {
  // Moved in, not copied as a braced list would be.
  std::vector<std::string> sections;
  sections.reserve(6);
  sections.push_back(meta(d.meta));
  sections.push_back(terrain(d.terrain));
  sections.push_back(navigation(d.navigation));
  // Needs the terrain chunk count because prop lists are stored once for each terrain chunk.
  sections.push_back(props(d.props, d.terrain.chunks.size()));
  sections.push_back(scripts(d.scripts));
  sections.push_back(sprites(d.sprites));
  Out o;
  // With six sections the header is 1 + 24 = 25 bytes, so the meta section starts at offset 25.
  size_t total = 1 + 4 * sections.size();
  for (const auto& s : sections) total += s.size();
  o.buf.reserve(total);
  o.u8(unsigned(sections.size()));
  // Each section must fit a 32-bit length, otherwise u32 throws.
  for (const auto& s : sections) o.u32(s.size(), "section length");
  for (const auto& s : sections) o.raw(s);
  return o.buf;
}

}  // namespace vantle::overworld25
