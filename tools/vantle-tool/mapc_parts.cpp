// Map compiler, second half: tile sets per variation, triggers, props with
// their texture atlas, sprite entities (atlas packed by the static batcher),
// map scripts, linked maps and audio files.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <set>

#include "engineassets/data/md5.h"
#include "engineassets/sdl/backend_image.h"
#include "engineassets/data/velson.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"
#include "tools/vantle-tool/mapc_internal.h"

namespace vantle::mapc {

namespace {

namespace fs = std::filesystem;

// An absolute path comes back untouched; otherwise the path is taken from dir and tidied as text,
// without asking the disk. So "maps/town" with "../sprites" gives "maps/sprites".
std::string joinPath(const std::string& dir, const std::string& p) {
  if (fs::path(p).is_absolute()) return p;
  return (fs::path(dir) / p).lexically_normal().string();
}

// The loops that copy pixels count on bytes being w * h * 4 long with no padding: row r starts at
// byte r * w * 4. A default Picture has empty bytes, which readProps takes to mean that there is
// no picture.
struct Picture {
  int64_t w = 0, h = 0;
  std::string bytes;  // RGBA, top row first
};

// Turns whatever the image loader throws into an error at the source line that named the picture.
// The catch branch has no return, so it relies on fail throwing.
Picture loadPng(const Src& where, const std::string& path) {
  try {
    auto d = Image::loadStringFromPath(path);
    return {d.width, d.height, std::string(d.bytes.begin(), d.bytes.end())};
  } catch (const std::exception& e) {
    where.fail("cannot load image " + path + ": " + e.what());
  }
}

// Recurses through lists and maps, passing each child's own Src down, so that an error deep inside
// a trigger's vars points at that value and not at the whole block. Integers and floats stay
// distinct in the JSON.
nlohmann::json toJson(const Src& s) {
  const Value& v = s.value();
  switch (v.kind()) {
    case Value::Kind::None: return nullptr;
    case Value::Kind::Bool: return v.asBool();
    case Value::Kind::Int: return v.asInt();
    case Value::Kind::Float: return s.number();
    case Value::Kind::Text: return v.asText();
    case Value::Kind::Bytes: s.fail("byte strings cannot be trigger variables");
    case Value::Kind::List: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : s.items()) out.push_back(toJson(item));
      return out;
    }
    case Value::Kind::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, item] : s.entries()) out[k] = toJson(item);
      return out;
    }
  }
  return nullptr;
}

// The event names readTriggers accepts, matched exactly and with case. Its error message spells
// out the same list by hand, so a new name must go in both places.
const char* NODE_EVENTS[] = {"onEnter", "onEntering", "onMoveOn", "onArrived", "onLeave",
                             "onLeaving", "onMoveOff", "onLeft", "onInteract"};
// The map-level counterpart, checked in readScriptsAndLists, whose message also repeats the names.
// A name may be in both lists, as onEnter is, and the two are looked up separately.
const char* MAP_EVENTS[] = {"onLoad", "onEnter", "onMinute", "onHour"};

// Walks the string one character at a time, checking that the lead byte and the continuation bytes
// after it agree. An empty string passes.
bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // n is the number of continuation bytes the lead byte announces: 0x41 gives 0, 0xC3 gives 1,
    // 0xE2 gives 2 and 0xF0 gives 3. A continuation byte found where a lead should be, such as
    // 0x80, gives -1.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // Refuses a character cut off by the end of the string, before the loop below reads past it.
    // In a 6-byte string a three-byte character starting at 4 would need byte 6, and 4 + 2 >= 6
    // rejects it. The added 1 lets a plain ASCII byte in the last position through.
    if (n < 0 || i + size_t(n) >= s.size() + (n == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + size_t(k)]) & 0xc0) != 0x80) return false;
    i += size_t(n) + 1;
  }
  return true;
}

}  // namespace

// Loads the textures of each variation, then checks the tile definitions against the size they
// turned out to have. The tiles and the grid must have been read before, because the second half
// uses both tiles and the tile pointers held in cells.
void Compiler::readVariations() {
  auto vars = root.get("variations");
  int64_t side = -1;
  Src first = vars;
  for (const auto& [name, v] : vars.entries()) {
    v.allowKeys({"tileset", "fx", "reflections"});
    if (name.find('/') != std::string::npos || !validUtf8(name)) v.fail("variation names cannot hold '/'");
    Picture tiles = loadPng(v.get("tileset"), joinPath(file.dir, v.get("tileset").text()));
    if (tiles.w != tiles.h) v.get("tileset").fail("the tile set must be square (it is " + std::to_string(tiles.w) + " x " +
                                                  std::to_string(tiles.h) + ")");
    // e ends as the power of two that gives the number of tiles along one side: a 256-pixel
    // picture is 16 << 4, so e is 4 and the set is 16 x 16 tiles. It stays -1 when no power fits,
    // for example at 48 pixels.
    int e = -1;
    for (int k = 0; k <= 12; ++k)
      if (tiles.w == (int64_t(16) << k)) e = k;
    if (e < 0) v.get("tileset").fail("the tile set side must be 16 times a power of two (16, 32, 64, ... pixels)");
    // The terrain stores a single texture_exponent for all variations, so a tile index must mean
    // the same place in each of their pictures. side is -1 until the first variation has set it.
    if (side >= 0 && tiles.w != side)
      v.get("tileset").fail("every variation's tile set must have the same size as the first (" + std::to_string(side) +
                            " pixels)");
    side = tiles.w;
    out.terrain.texture_exponent = uint8_t(e);
    overworld25::VariationTextures tex;
    tex.tileset = tiles.bytes;
    if (auto fx = v.opt("fx")) {
      Picture p = loadPng(*fx, joinPath(file.dir, fx->text()));
      if (p.w != tiles.w || p.h != tiles.h) fx->fail("the effects texture must have the tile set's size");
      tex.fx = p.bytes;
    } else {
      // Without an effects picture a zero-filled one of the same byte length stands in, so both
      // textures of a variation have equal size.
      tex.fx.assign(tex.tileset.size(), '\0');
    }
    std::vector<double> planes;
    if (auto r = v.opt("reflections")) {
      planes = r->numbers();
      if (planes.size() > 255) r->fail("at most 255 reflection planes per variation");
    }
    // variations, reflection_planes and textures are parallel lists: entry i of each belongs to
    // the same variation. The three pushes must stay together, with an empty planes list added
    // even when there are no reflections.
    out.terrain.variations.push_back(name);
    out.terrain.reflection_planes.push_back(planes);
    out.terrain.textures.push_back(std::move(tex));
  }
  // This also catches an empty variations map, so from here on at least one picture has been
  // loaded and texture_exponent has been set.
  if (std::find(out.terrain.variations.begin(), out.terrain.variations.end(), "default") ==
      out.terrain.variations.end())
    vars.fail("the variation \"default\" is needed: every map starts with it");
  // Tiles must lie inside the tile set; animation frames follow the first.
  const int T = 1 << out.terrain.texture_exponent;
  // The cycle is the least common multiple of the frame counts, the shortest count after which the
  // tile animations are back at their first frame together. Tiles with 4 and 6 frames give 12.
  uint64_t cycle = 1;
  // Holds addresses of the definitions inside tiles, which the cells point to. The lookup below
  // compares addresses, so the loop over tiles must go by reference; a copy would not be found.
  std::set<const TileDef*> used;
  for (const auto& c : cells)
    if (c.present) used.insert(c.tile);
  for (const auto& [name, t] : tiles) {
    // Captured by name: clang before 16 cannot capture a structured binding.
    auto fits = [&, &t = t](int index, int frames) {
      // Frames of a single tile run on by index and may pass from one row to the next. In a 16 x
      // 16 set, index 250 with 6 frames ends at 255 and fits, while 7 frames would need 256.
      if (t.rect_w == 1 && t.rect_h == 1) return int64_t(index) + frames - 1 < int64_t(T) * T;
      // A rectangle may not wrap: its index is split into column and row, and both far edges must
      // stay inside. In a 16-wide set, index 14 is column 14, so a width of 2 fits and 3 does not.
      const int x = index % T, y = index / T;
      return int64_t(x) + t.rect_w <= T && int64_t(y) + t.rect_h <= T;
    };
    // The fit is checked before the test for use, so a definition with a bad index is an error
    // even if no cell has that tile.
    if (!fits(t.top, t.frames) || !fits(t.side, 1))
      throw SourceError(file.path, t.line,
                        "tiles." + name + ": tile index outside the " + std::to_string(T) + " x " + std::to_string(T) +
                            " tile set");
    if (!used.count(&t)) continue;  // only tiles on the map set the cycle
    cycle = std::lcm(cycle, uint64_t(t.frames));
    // Tested after each tile, not once at the end: the cycle going into the next step is then
    // below 2^31, and its multiple with an int frame count fits in 64 bits.
    if (cycle > 0x7fffffff)
      throw SourceError(file.path, t.line, "tiles." + name + ": the tile animation cycle grows too long");
  }
  out.terrain.tile_animation_max = uint32_t(cycle);
}

// Works in two passes. The types, each a map from event to script, are gathered first because an
// instance may name a type only if it is already known; then the instances are built and hung on
// their nodes. The nodes must exist by now.
void Compiler::readTriggers() {
  nlohmann::json types = nlohmann::json::object();
  if (auto tt = root.opt("trigger_types")) {
    for (const auto& [type, events] : tt->entries()) {
      nlohmann::json scripts = nlohmann::json::object();
      for (const auto& [event, script] : events.entries()) {
        if (std::find(std::begin(NODE_EVENTS), std::end(NODE_EVENTS), event) == std::end(NODE_EVENTS))
          script.fail("unknown node event '" + event +
                      "' (onEnter, onEntering, onMoveOn, onArrived, onLeave, onLeaving, onMoveOff, onLeft, "
                      "onInteract)");
        std::string text = script.script();
        if (!validUtf8(text)) script.fail("the script is not UTF-8");
        scripts[event] = text;
      }
      types[type] = scripts;
    }
  }
  nlohmann::json instances = nlohmann::json::object();
  if (auto tr = root.opt("triggers")) {
    for (const auto& [name, t] : tr->entries()) {
      t.allowKeys({"type", "vars", "at"});
      Src type = t.get("type");
      if (!types.contains(type.text())) type.fail("unknown trigger type '" + type.text() + "' (not in trigger_types)");
      // The key depends on just the map id and the trigger's name, so it stays the same from one
      // compile to the next and when triggers are reordered. Renaming the trigger changes it.
      const std::string hash = md5Hex(id + "/trigger/" + name);
      // "t" holds the type name and "v" the variables. "v" is an empty object when the source
      // gives no vars, so the field is present either way.
      nlohmann::json inst = {{"t", type.text()}, {"v", nlohmann::json::object()}};
      if (auto v = t.opt("vars")) {
        if (!v->isMap()) v->fail("vars is a map of name to value");
        inst["v"] = toJson(*v);
      }
      instances[hash] = inst;
      Src at = t.get("at");
      // "at" may be one node or a list. A single value becomes a list of one, and errors still
      // point at the entry they concern.
      std::vector<Src> refs = at.isList() ? at.items() : std::vector<Src>{at};
      for (const auto& r : refs) {
        // The node stores the hash and not the trigger itself; the hash is looked up in
        // trigger_instances, so one instance can sit on several nodes.
        auto& rec = nodes[size_t(localNode(r, r.text()))].rec;
        if (rec.triggers.size() >= 255) r.fail("a node holds at most 255 triggers");
        rec.triggers.push_back(hash);
      }
    }
  }
  // An empty collection is written as JSON null, not as an empty object.
  out.navigation.triggers = types.empty() ? nlohmann::json() : types;
  out.navigation.trigger_instances = instances.empty() ? nlohmann::json() : instances;
}

// Works in three steps: load the pictures, pack them into one square diffuse texture and a light
// texture with the same layout, then build the vertices of each prop. Texture coordinates need the
// final square and slots, so no geometry can be made before packing ends. Chunks and nodes must be
// ready.
void Compiler::readProps() {
  auto list = root.opt("props");
  // One entry per terrain chunk, made even when the map has no props, so a chunk id can index the
  // list directly. It is sized once here because references into it are held below.
  out.props.chunks.resize(out.terrain.chunks.size());
  const std::string folder = joinPath(file.dir, root.textOr("prop_folder", "."));
  // An empty light_path means that the prop names no light picture.
  struct PropSrc {
    Src src;
    std::string tex_path, light_path;
  };
  std::vector<PropSrc> props;
  // Every picture once, packed on shelves into the smallest square that
  // holds them all.
  struct Pic {
    // light has empty bytes if none was named; x and y are the top-left pixel of the slot, shared
    // by both textures.
    Picture diffuse, light;
    int x = 0, y = 0;
  };
  std::map<std::string, Pic> pics;  // by "diffuse|light" path pair
  if (list) {
    for (const auto& p : list->items()) {
      p.allowKeys({"name", "shape", "at", "offset", "size", "facing", "texture", "light", "lit", "shaded", "outlined",
                   "tinted", "double_sided", "translucent"});
      PropSrc ps{p, joinPath(folder, p.get("texture").text()), ""};
      if (auto l = p.opt("light")) ps.light_path = joinPath(folder, l->text());
      // The pair is the key, because diffuse and light share one slot. Props with the same two
      // files share it, while the same diffuse with another light gets a slot of its own.
      const std::string k = ps.tex_path + "|" + ps.light_path;
      if (!pics.count(k)) {
        Pic pic;
        pic.diffuse = loadPng(p.get("texture"), ps.tex_path);
        if (!ps.light_path.empty()) {
          pic.light = loadPng(*p.opt("light"), ps.light_path);
          if (pic.light.w != pic.diffuse.w || pic.light.h != pic.diffuse.h)
            p.get("light").fail("the light picture must have the texture's size");
        }
        pics[k] = std::move(pic);
      }
      props.push_back(std::move(ps));
    }
  }
  // Pointers into a std::map stay valid while entries are moved about in this list, so the
  // positions found below land in pics itself.
  std::vector<Pic*> order;
  for (auto& [k, pic] : pics) order.push_back(&pic);
  // Tallest first, so the first picture on a shelf sets its height and little room is lost above
  // the others. Equal heights keep the map's path order, which makes the layout repeatable.
  std::stable_sort(order.begin(), order.end(), [](Pic* a, Pic* b) { return a->diffuse.h > b->diffuse.h; });
  int S = 16;
  // Tries a square, and on failure starts again from nothing in one twice as wide. With pictures
  // of 32 x 32 and twice 16 x 16, side 16 is too narrow, side 32 is full after the first, and side
  // 64 puts them at x = 0, 32 and 48 on one shelf. Without pictures the first try succeeds, so
  // list is not touched when it is null.
  for (;; S *= 2) {
    if (S > 8192) list->fail("the prop pictures do not fit in an 8192-pixel texture");
    int x = 0, y = 0, shelf = 0;
    bool ok = true;
    for (Pic* p : order) {
      if (p->diffuse.w > S) {
        ok = false;
        break;
      }
      // Opens a new shelf below the current one when the row is used up. y must grow before shelf
      // is reset, or the new shelf would overlap the old.
      if (x + p->diffuse.w > S) x = 0, y += shelf, shelf = 0;
      if (y + p->diffuse.h > S) {
        ok = false;
        break;
      }
      p->x = x;
      p->y = y;
      x += int(p->diffuse.w);
      shelf = std::max(shelf, int(p->diffuse.h));
    }
    if (ok) break;
  }
  auto& P = out.props;
  P.texture_side = uint32_t(S);
  // Both textures start as zeros, so the gaps between pictures, and the light slots of props
  // without a light picture, stay zero.
  P.diffuse.assign(size_t(S) * S * 4, '\0');
  P.light.assign(size_t(S) * S * 4, '\0');
  for (Pic* p : order)
    for (int64_t row = 0; row < p->diffuse.h; ++row) {
      // at is the byte where this row starts in the atlas and n its length in bytes. With S = 64
      // and a picture at x = 32, y = 0, row 1 starts at (1 * 64 + 32) * 4 = 384.
      const size_t at = (size_t(p->y + row) * S + size_t(p->x)) * 4, n = size_t(p->diffuse.w) * 4;
      P.diffuse.replace(at, n, p->diffuse.bytes, size_t(row) * n, n);
      if (!p->light.bytes.empty()) P.light.replace(at, n, p->light.bytes, size_t(row) * n, n);
    }

  int index = 0;
  for (const auto& ps : props) {
    const Src& p = ps.src;
    // Counted up before use, so the first prop is number 1 and its oid pair below is not 0, 0.
    ++index;
    const Pic& pic = pics[ps.tex_path + "|" + ps.light_path];
    overworld25::PropAddress a;
    a.name = p.get("name").text();
    if (a.name.size() > 32 || !validUtf8(a.name)) p.get("name").fail("prop names are UTF-8 of at most 32 bytes");
    const int node = localNode(p.get("at"), p.get("at").text());
    const auto& rec = nodes[size_t(node)].rec;
    a.node_key = rec.key;
    // A node with a chunk of its own decides; otherwise the chunk is found from the node's ground
    // position, x and z. The prop's offset plays no part, so a prop pushed over a border still
    // belongs to its node's chunk.
    int chunk = rec.chunk_id != overworld25::NO_CHUNK ? int(rec.chunk_id) : chunkAt(rec.position[0], rec.position[2]);
    if (chunk < 0) p.get("at").fail("the prop's node lies outside every terrain chunk");
    a.prop_chunk = uint32_t(chunk);
    a.single_sided = !p.boolOr("double_sided", false);
    a.translucent = p.boolOr("translucent", false);
    auto& lists = P.chunks[size_t(chunk)];
    // Each chunk keeps four vertex lists, split by translucency and by whether both sides are
    // drawn. verts is a reference, so the faces below are appended straight to the chosen list.
    auto& verts = a.translucent ? (a.single_sided ? lists.single_transl : lists.double_transl)
                                : (a.single_sided ? lists.single_opaque : lists.double_opaque);
    // A vertex is 14 numbers: position 3, texture 2, normal 3, oid 2 and flags 4. The offset
    // counts vertices, not numbers, from the start of this one list. Changing the vertex layout in
    // face means changing the 14 here and at vert_count.
    a.vbo_offset = uint32_t(verts.size() / 14);
    // The prop's own frame: x along the node's east, y its up, z its south.
    // The frame's third axis already points south (+z on the ground), so a
    // prop's offset and facings are not mirrored north to south.
    const auto& o = rec.orientation;
    const Vec3d E{o[0], o[1], o[2]}, U{o[3], o[4], o[5]}, Sd{o[6], o[7], o[8]};
    Vec3d off = p.opt("offset") ? p.get("offset").vec3() : Vec3d{0, 0, 0};
    // Takes a point in the prop's frame to world space: the offset is added first, so it turns
    // with the node, then the three axes are applied, then the node's position is added.
    auto world = [&](double lx, double ly, double lz) {
      const double x = lx + off[0], y = ly + off[1], z = lz + off[2];
      return Vec3d{rec.position[0] + x * E[0] + y * U[0] + z * Sd[0], rec.position[1] + x * E[1] + y * U[1] + z * Sd[1],
                   rec.position[2] + x * E[2] + y * U[2] + z * Sd[2]};
    };
    // The same turn for normals, leaving out offset and position, since a direction has no place.
    auto dir = [&](double lx, double ly, double lz) {
      return Vec3d{lx * E[0] + ly * U[0] + lz * Sd[0], lx * E[1] + ly * U[1] + lz * Sd[1], lx * E[2] + ly * U[2] + lz * Sd[2]};
    };
    const double flags[4] = {p.boolOr("lit", false) ? 1.0 : 0.0, p.boolOr("shaded", true) ? 1.0 : 0.0,
                             p.boolOr("outlined", true) ? 1.0 : 0.0, p.boolOr("tinted", false) ? 1.0 : 0.0};
    // Splits the prop's number into low and high byte, each scaled to 0..1. Prop 300 gives 44 /
    // 255 and 1 / 255. The pairs repeat after 65536 props.
    const double oid[2] = {double(index % 256) / 255.0, double((index / 256) % 256) / 255.0};
    // The picture's slot as fractions of the atlas side: x = 32 and width 16 in a 64-pixel atlas
    // give us = 0.5 and uw = 0.25.
    const double us = double(pic.x) / S, vs = double(pic.y) / S, uw = double(pic.diffuse.w) / S,
                 vh = double(pic.diffuse.h) / S;
    // One face: corners in order top-left, top-right, bottom-right,
    // bottom-left as seen from outside; the picture upright on it. The
    // triangles go round anticlockwise as seen from outside (GL's front).
    auto face = [&](std::array<Vec3d, 4> c, Vec3d n) {
      const double uv[4][2] = {{us, vs}, {us + uw, vs}, {us + uw, vs + vh}, {us, vs + vh}};
      for (int tri : {0, 1}) {
        // The triangles are corners 0, 2, 1 and 0, 3, 2, which share the diagonal from top-left to
        // bottom-right. There is no index list, so a face adds 6 whole vertices: 36 for a box, 6
        // for a quad.
        const int idx[3] = {0, tri ? 3 : 2, tri ? 2 : 1};
        for (int k : idx) {
          verts.insert(verts.end(), {c[size_t(k)][0], c[size_t(k)][1], c[size_t(k)][2], uv[k][0], uv[k][1], n[0], n[1],
                                     n[2], oid[0], oid[1], flags[0], flags[1], flags[2], flags[3]});
        }
      }
    };
    const std::string shape = p.textOr("shape", "box");
    auto size = p.get("size").numbers();
    if (shape == "box") {
      if (size.size() != 3 || size[0] <= 0 || size[1] <= 0 || size[2] <= 0)
        p.get("size").fail("a box's size is [width height depth], each above 0");
      // A box is centred on the node sideways and stands on it: size [16 32 8] spans x from -8 to
      // 8, y from 0 to 32 and z from -4 to 4.
      const double hw = size[0] / 2, h = size[1], hd = size[2] / 2;
      // Local corners; local z grows south, so -hd is the north side.
      face({world(-hw, h, hd), world(hw, h, hd), world(hw, 0, hd), world(-hw, 0, hd)}, dir(0, 0, 1));      // south
      // The corners begin at the east end, because that is on the left for someone looking at the
      // north side from outside. Listing them from the west would mirror the picture and turn the
      // triangles the wrong way round.
      face({world(hw, h, -hd), world(-hw, h, -hd), world(-hw, 0, -hd), world(hw, 0, -hd)}, dir(0, 0, -1)); // north
      face({world(hw, h, hd), world(hw, h, -hd), world(hw, 0, -hd), world(hw, 0, hd)}, dir(1, 0, 0));      // east
      face({world(-hw, h, -hd), world(-hw, h, hd), world(-hw, 0, hd), world(-hw, 0, -hd)}, dir(-1, 0, 0)); // west
      // Seen from above with north at the top, so the upper edge of the picture lies along the
      // north side.
      face({world(-hw, h, -hd), world(hw, h, -hd), world(hw, h, hd), world(-hw, h, hd)}, dir(0, 1, 0));    // top
      face({world(-hw, 0, hd), world(hw, 0, hd), world(hw, 0, -hd), world(-hw, 0, -hd)}, dir(0, -1, 0));   // bottom
    } else if (shape == "quad") {
      if (size.size() != 2 || size[0] <= 0 || size[1] <= 0)
        p.get("size").fail("a quad's size is [width height], each above 0");
      // Standing quads rise from 0 to h through the middle of the node. For "up" and "down" the
      // second size is the extent from north to south, so it is halved and centred instead, and
      // the quad lies at height 0.
      const double hw = size[0] / 2, h = size[1], hh = size[1] / 2;
      std::string facing = "south";
      if (auto f = p.opt("facing")) facing = f->text();
      if (facing == "south") face({world(-hw, h, 0), world(hw, h, 0), world(hw, 0, 0), world(-hw, 0, 0)}, dir(0, 0, 1));
      else if (facing == "north") face({world(hw, h, 0), world(-hw, h, 0), world(-hw, 0, 0), world(hw, 0, 0)}, dir(0, 0, -1));
      else if (facing == "east") face({world(0, h, hw), world(0, h, -hw), world(0, 0, -hw), world(0, 0, hw)}, dir(1, 0, 0));
      else if (facing == "west") face({world(0, h, -hw), world(0, h, hw), world(0, 0, hw), world(0, 0, -hw)}, dir(-1, 0, 0));
      else if (facing == "up") face({world(-hw, 0, -hh), world(hw, 0, -hh), world(hw, 0, hh), world(-hw, 0, hh)}, dir(0, 1, 0));
      else if (facing == "down") face({world(-hw, 0, hh), world(hw, 0, hh), world(hw, 0, -hh), world(-hw, 0, -hh)}, dir(0, -1, 0));
      else p.get("facing").fail("a quad faces south, north, east, west, up or down");
    } else {
      p.get("shape").fail("unknown prop shape '" + shape + "' (box or quad)");
    }
    // Whatever the faces added since vbo_offset was taken belongs to this prop; its vertices lie
    // in one unbroken run.
    a.vert_count = uint32_t(verts.size() / 14 - a.vbo_offset);
    P.addresses.push_back(std::move(a));
  }
  progress("props: " + std::to_string(props.size()) + " in a " + std::to_string(S) + "-pixel texture");
}

// Each entity becomes two things: a record for the map file, and a BatchedSprite that is given to
// the static batcher once all entities are read. The batcher lays out the atlas, and its slots and
// textures are then copied into out. Nodes must be complete, since keys and positions are taken
// from them.
void Compiler::readSprites() {
  auto list = root.opt("entities");
  // Without an explicit size the atlas is the smallest that holds the
  // pictures as the batcher lays them out: the file holds two of them.
  std::optional<int> chosen_atlas;
  if (auto a = root.opt("sprite_atlas_size")) {
    int64_t v = a->integer();
    // v & (v - 1) clears the lowest set bit, leaving 0 just for a power of two: 64 & 63 is 0,
    // while 96 & 95 is 64.
    if (v < 32 || v > 8192 || (v & (v - 1))) a->fail("sprite_atlas_size is a power of two from 32 to 8192");
    chosen_atlas = int(v);
  }
  // The Src travels along so that an error from the batcher, which comes after the reading loop,
  // can still point at the entity's sprite line.
  std::vector<std::pair<overworld25::BatchedSprite, Src>> placed;
  // A folder from the options is used as given; the one in the source, or its default, is taken
  // from the source file's folder.
  const std::string folder =
      opts.sprite_folder.empty() ? joinPath(file.dir, root.textOr("sprite_folder", "../sprites")) : opts.sprite_folder;
  std::map<std::string, Map> data_files;
  std::set<std::string> uniques;
  if (list) {
    for (const auto& e : list->items()) {
      e.allowKeys({"unique", "name", "at", "sprite", "spawn", "condition", "scripts", "orientation", "facing",
                   "blocks_node", "travel_time", "shadow_size", "offset", "screen_adjustment", "start_animation",
                   "despawn_after_cycles", "idle_animation", "travel_animation"});
      overworld25::SpriteEntityRecord r;
      Src sprite = e.get("sprite");
      r.sprite_id = sprite.text();
      if (r.sprite_id.size() != 6 || !isAscii(r.sprite_id))
        sprite.fail("sprite ids are exactly 6 ASCII characters (the .spr file's name)");
      r.unique = e.textOr("unique", "");
      if (r.unique.empty()) {
        // The number is the entity's position in the list, counting those with an explicit unique.
        // Adding or removing an entity therefore changes the derived uniques of those after it;
        // one that must stay the same needs to be written out.
        r.unique = md5Hex(id + "/entity/" + std::to_string(out.sprites.entities.size())).substr(0, 6);
      } else if (r.unique.size() != 6 || !isAscii(r.unique)) {
        e.get("unique").fail("an entity's unique is exactly 6 ASCII characters");
      }
      // Derived and explicit uniques go into the same set, so a clash between the two kinds is
      // caught as well. The error falls on the entity itself when it has no unique line to point
      // at.
      if (!uniques.insert(r.unique).second)
        (e.opt("unique") ? *e.opt("unique") : e).fail("unique '" + r.unique + "' is used twice");
      r.name = e.textOr("name", r.unique);
      if (r.name.size() > 32 || !validUtf8(r.name)) e.get("name").fail("entity names are UTF-8 of at most 32 bytes");
      const auto& node = nodes[size_t(localNode(e.get("at"), e.get("at").text()))].rec;
      r.node_key = node.key;
      r.blocks_node = e.boolOr("blocks_node", false);
      r.travel_time = e.numberOr("travel_time", 0.5);
      if (r.travel_time <= 0) e.get("travel_time").fail("travel_time must be above 0 seconds");
      const double shadow = e.numberOr("shadow_size", 14);
      if (shadow < 0 || shadow > 255) e.get("shadow_size").fail("shadow_size is 0 to 255 pixels");
      // The fraction is dropped: 14.7 is stored as 14.
      r.shadow_size = uint8_t(shadow);
      r.start_world_offset = e.opt("offset") ? e.get("offset").vec3() : Vec3d{0, 0, 0};
      r.spawn_event = e.textOr("spawn", "onMapLoad");
      if (r.spawn_event != "onMapLoad" && r.spawn_event != "onPlayerEnterMap" && r.spawn_event != "None")
        e.get("spawn").fail("spawn is onMapLoad, onPlayerEnterMap or None");
      if (auto c = e.opt("condition")) {
        std::string text = c->script();
        if (!validUtf8(text)) c->fail("the condition is not UTF-8");
        if (!text.empty()) r.spawn_condition = text;
      }
      if (auto sc = e.opt("scripts")) {
        for (const auto& [event, script] : sc->entries()) {
          if (event.size() > 16 || !isAscii(event)) script.fail("script event names are ASCII of at most 16 bytes");
          std::string text = script.script();
          if (!validUtf8(text)) script.fail("the script is not UTF-8");
          r.scripts.emplace_back(event, text);
        }
      }
      int orientation = 0;
      if (auto o = e.opt("orientation")) {
        // Kept wide until checked: a cast first would turn 4294967296 into 0.
        if (o->value().isInt()) orientation = int(std::clamp<int64_t>(o->integer(), -1, 3));
        else if (o->text() == "billboard") orientation = 0;
        else if (o->text() == "flat") orientation = 1;
        else if (o->text() == "upright") orientation = 2;
        else orientation = -1;
        // Integers out of range were clamped to -1 or 3 and unknown words became -1, so this one
        // test refuses both.
        if (orientation < 0 || orientation > 2) o->fail("orientation is billboard, flat or upright (0, 1, 2)");
      }
      r.orientation = uint8_t(orientation);
      r.start_facing = uint8_t(e.opt("facing") ? directionOf(e.get("facing")) : SOUTH);
      const int64_t adj = e.integerOr("screen_adjustment", 2);
      if (adj < INT32_MIN || adj > INT32_MAX) e.get("screen_adjustment").fail("screen_adjustment is out of range");
      r.screen_adjustment = int32_t(adj);
      const int64_t despawn = e.integerOr("despawn_after_cycles", 0);
      if (despawn < 0 || despawn > 0xffffffffLL) e.get("despawn_after_cycles").fail("despawn_after_cycles is 0 or more");
      r.despawn_after_cycles = uint32_t(despawn);
      r.default_idle_animation = e.textOr("idle_animation", "idle");
      r.default_travel_animation = e.textOr("travel_animation", "walk");

      // The sprite data file: picture flags, frame size, animations.
      auto df = data_files.find(r.sprite_id);
      if (df == data_files.end()) {
        const std::string spr = joinPath(folder, r.sprite_id + ".spr");
        try {
          df = data_files.emplace(r.sprite_id, velSON({"allow_int_keys"}).readDataFile(spr)).first;
        } catch (const std::exception& ex) {
          sprite.fail("cannot read the sprite data file " + spr + ": " + ex.what());
        }
      }
      const Map& d = df->second;
      auto flag = [&](const char* k) {
        const Value* v = d.find(Key(k));
        return v && v->truthy();
      };
      // A missing entry takes the fallback, but one of the wrong form is an error. Fractions are
      // cut off.
      auto pair = [&](const char* k, int fallback_a, int fallback_b) {
        const Value* v = d.find(Key(k));
        if (!v) return std::pair<int, int>{fallback_a, fallback_b};
        if (!v->isList() || v->asList().size() != 2 || !v->asList()[0].isNumber() || !v->asList()[1].isNumber())
          sprite.fail("sprite data file " + r.sprite_id + ".spr: " + k + " is not a pair of numbers");
        return std::pair<int, int>{int(v->asList()[0].asNumber()), int(v->asList()[1].asNumber())};
      };
      auto [cw, ch] = pair("canvas_size", 32, 32);
      std::vector<std::string> animations;
      // Integer keys become decimal text, so an animation keyed 3 is named "3" in the source. A
      // file with no animations map counts as having the single animation "idle".
      if (const Value* a = d.find(Key("animations")); a && a->isMap())
        for (const auto& [k, v] : a->asMap()) animations.push_back(k.isText() ? k.text() : std::to_string(k.integer()));
      else
        animations.push_back("idle");
      auto hasAnim = [&](const std::string& n) { return std::find(animations.begin(), animations.end(), n) != animations.end(); };
      if (auto sa = e.opt("start_animation")) {
        r.start_animation = sa->text();
        if (!hasAnim(r.start_animation))
          sa->fail("sprite " + r.sprite_id + " has no animation '" + r.start_animation + "'");
      } else {
        // What the sprite would choose by itself, written out so the game
        // never depends on how an empty name reads back.
        r.start_animation = hasAnim("default") ? "default" : hasAnim("idle") ? "idle" : animations.front();
      }
      // Comes after the start animation is settled, so a name taken from the sprite's own data has
      // to meet the limit too.
      for (const std::string* a : {&r.start_animation, &r.default_idle_animation, &r.default_travel_animation})
        if (a->size() > 16 || !isAscii(*a)) e.fail("animation names are ASCII of at most 16 bytes ('" + *a + "')");

      overworld25::BatchedSprite b;
      b.unique = r.unique;
      b.sprite_id = r.sprite_id;
      if (flag("has_diffuse")) b.diffuse_path = joinPath(folder, r.sprite_id + "_diffuse.png");
      if (flag("has_lit")) b.lit_path = joinPath(folder, r.sprite_id + "_lit.png");
      b.canvas_w = cw;
      b.canvas_h = ch;
      b.has_semitransparency = flag("has_semitransparency");
      // The file has no shadow flag: every billboard gets its shadow slot.
      b.has_shadow = orientation == 0;
      b.shadow_size = r.shadow_size;
      b.orientation = orientation;
      b.facing_on_node = r.start_facing;
      b.position = node.position;
      b.world_offset = r.start_world_offset;
      b.screen_adjustment = r.screen_adjustment;
      const auto& o = node.orientation;
      // The node's three axes fill the first three groups of four and the last group is 0, 0, 0,
      // 1: a turn without a shift, because the position goes in its own field.
      b.orientation_gl = {o[0], o[1], o[2], 0, o[3], o[4], o[5], 0, o[6], o[7], o[8], 0, 0, 0, 0, 1};
      placed.emplace_back(std::move(b), sprite);
      out.sprites.entities.push_back(std::move(r));
    }
  }
  constexpr int kSmallestAtlas = 32, kLargestAtlas = 8192;
  int atlas = chosen_atlas.value_or(kSmallestAtlas);
  std::unique_ptr<overworld25::SpriteBatcherStatic> batcher;
  // Every round starts with a fresh batcher and adds the sprites again from the first, as a
  // half-filled one cannot be carried over to the next size. A full atlas doubles the side, from
  // 32 up to 8192, unless the source fixed it; then, or at the largest size, it is an error. Other
  // errors end the compile at once. With no entities the first round succeeds.
  for (;;) {
    batcher = std::make_unique<overworld25::SpriteBatcherStatic>(nullptr, id, true);
    batcher->resizeAtlas(atlas);
    bool full = false;
    for (const auto& [b, sprite] : placed) {
      try {
        batcher->add(b);
      } catch (const overworld25::SpriteAtlasFullError& ex) {
        if (chosen_atlas || atlas >= kLargestAtlas) sprite.fail(ex.what());
        full = true;
        break;
      } catch (const std::exception& ex) {
        sprite.fail(ex.what());
      }
    }
    if (!full) break;
    atlas *= 2;
  }
  // batcher is now the one that took all the sprites, so slots and texture records agree with the
  // atlas pictures copied beside them.
  auto cd = batcher->getCompileData();
  auto& S = out.sprites;
  S.opaque_slots = cd.opaque;
  S.translucent_slots = cd.transl;
  S.shadow_slots = cd.shadow;
  S.atlas_side = cd.tex_size;
  S.diffuse_atlas.assign(cd.diff.begin(), cd.diff.end());
  S.lit_atlas.assign(cd.lit.begin(), cd.lit.end());
  for (const auto& t : cd.sprite_textures) {
    overworld25::SpriteTextureRecord rec;
    rec.sprite_id = t.sprite_id;
    rec.u = t.u;
    rec.v = t.v;
    rec.ts = t.ts;
    rec.w = t.w;
    rec.h = t.h;
    rec.canvas_w = t.canvas_w;
    rec.canvas_h = t.canvas_h;
    rec.canvas_nrm_w = t.canvas_nrm_w;
    rec.canvas_nrm_h = t.canvas_nrm_h;
    S.sprite_textures.push_back(rec);
  }
  progress("sprites: " + std::to_string(S.entities.size()) + " entities, " + std::to_string(S.sprite_textures.size()) +
           " pictures in a " + std::to_string(atlas) + "-pixel atlas" + (chosen_atlas ? "" : " (the smallest that holds them)"));
}

// Unlike the other stages here it needs no nodes, tiles or chunks, just the source and out.
void Compiler::readScriptsAndLists() {
  if (auto sc = root.opt("scripts")) {
    for (const auto& [event, script] : sc->entries()) {
      if (std::find(std::begin(MAP_EVENTS), std::end(MAP_EVENTS), event) == std::end(MAP_EVENTS))
        script.fail("unknown map event '" + event + "' (onLoad, onEnter, onMinute, onHour)");
      std::string text = script.script();
      // Stricter than for trigger and entity scripts, which may be UTF-8.
      if (!isAscii(text)) script.fail("map scripts are stored as ASCII: use escapes for other characters");
      out.scripts.scripts.emplace_back(event, text);
    }
  }
  if (auto lm = root.opt("linked_maps")) {
    for (const auto& l : lm->items()) {
      l.allowKeys({"id", "position", "rotation"});
      overworld25::LinkedMap m;
      m.id = l.get("id").text();
      if (m.id.size() != 6 || !isAscii(m.id)) l.get("id").fail("linked map ids are exactly 6 ASCII characters");
      // Position and rotation default to zero separately, so a link may give either one alone.
      m.position = l.opt("position") ? l.get("position").vec3() : Vec3d{0, 0, 0};
      m.rotation = l.opt("rotation") ? l.get("rotation").vec3() : Vec3d{0, 0, 0};
      out.meta.linked_maps.push_back(m);
    }
  }
  if (auto au = root.opt("audio")) {
    for (const auto& a : au->items()) {
      std::string t = a.text();
      size_t colon = t.find(':');
      // Needs exactly one colon with text on both sides: "music:town.ogg" splits into "music" and
      // "town.ogg", while ":town.ogg", "music:" and "a:b:c" are refused.
      if (colon == std::string::npos || colon == 0 || colon + 1 == t.size() || t.find(':', colon + 1) != std::string::npos ||
          t.find(',') != std::string::npos || !isAscii(t))
        a.fail("an audio file is \"FOLDER:FILE\" (ASCII, no commas), relative to the project's overworld25 folder");
      out.navigation.audio_files.push_back({t.substr(0, colon), t.substr(colon + 1)});
    }
  }
}

}  // namespace vantle::mapc
