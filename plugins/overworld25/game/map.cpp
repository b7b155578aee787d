// Map loading: the whole file at once, or one section per step over several
// frames within a budget. Decoding is the pure reader's; here the file, the
// world placement, the timing lines and the Map's fields.
#include "plugins/overworld25/game/map.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/globjects/quaternion.h"
#include "engineassets/data/helper.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"

namespace vantle::overworld25 {

namespace {

// Turns a compiled map file into the fields of a Map, either in one call or in pieces spread over
// frames. Both ways open the file with startLoad, go through the same numbered steps and end in
// finishedLoading, which builds the shaders and starts the runtime side. The header comes first
// because it holds the offsets readSection seeks to; later sections lean on earlier ones, props on
// the terrain chunks and sprite entities on the navigation data. While streaming, stream_step and
// piece_ keep the place between calls, and measured costs decide whether another piece fits the
// frame.
double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::vector<float> toFloats(const std::vector<double>& v) { return {v.begin(), v.end()}; }

// Python's round(x, 5) for the durations printed here (non-negative, small).
double round5(double x) { return std::round(x * 1e5) / 1e5; }

}  // namespace

// Only the seconds are rounded; the frames come from the unrounded value. For 0.123456 the text
// shows 0.12346 seconds and about 7.40736 frames.
std::string loadDurationText(double seconds) {
  return floatRepr(round5(seconds)) + " seconds / " + floatRepr(seconds * 60) + " frames";
}

Map::Map(Overworld* ow, std::string map_id, MapOptions o)
    : overworld(ow), id(std::move(map_id)), file(std::move(o.file)), clock(&steadySeconds), audio_(o.audio),
      overworld_folder_(std::move(o.overworld_folder)) {
  position = o.position;
  rotation = o.rotation;
  if (o.relative_to_map) {
    // The other map is read only here and not kept, so moving it later does not move this one. Its
    // placement must be final before this constructor runs.
    const Map& r = *o.relative_to_map;
    const auto p = r.rotation_matrix.transform(Vector3(o.position[0], o.position[1], o.position[2]));
    for (int i = 0; i < 3; ++i) {
      position[i] = r.position[i] + p[i];
      // fmod keeps the sign of the sum, hence the correction below: 350 + 20 gives 10, and 10 - 30
      // gives -20, then 340. Angles of a map placed without a relative map stay as given.
      rotation[i] = std::fmod(o.rotation[i] + r.rotation[i], 360.0);
      if (rotation[i] < 0) rotation[i] += 360.0;
    }
  }
  // With quaternions the rightmost factor acts first: roll, then pitch, then yaw. Changing the
  // order of the factors turns every map that uses more than one angle differently.
  const glm::dquat q = quatFromAxisDegrees(Vector3(0, 1, 0), rotation[0]) *
                       quatFromAxisDegrees(Vector3(1, 0, 0), rotation[1]) *
                       quatFromAxisDegrees(Vector3(0, 0, 1), rotation[2]);
  rotation_matrix = Matrix44::fromQuaternion(q);
  // Rotation is about the map's own origin and the position is added after it, the same order as
  // the relative placement above. toWorld depends on this matrix, and so do the terrain chunks
  // converted with it.
  transform_matrix = Matrix44::translation(position[0], position[1], position[2]) * rotation_matrix;
  rotation_matrix_cache = rotation_matrix.to_opengl();
  transform_matrix_cache = transform_matrix.to_opengl();
  sprite_batcher_static = std::make_unique<SpriteBatcherStatic>(overworld, id);
  // The lookup is used for its side effect: it creates an empty list for each event, so the keys
  // exist before any entity is read.
  for (const char* ev : SPAWN_EVENTS) map_entities_by_spawn_event[ev];
}

Vec3d Map::toWorld(const Vec3d& p) const { return transform_matrix.transform(Vector3(p[0], p[1], p[2])); }

// An unloaded map throws from requireLoaded and an unknown key throws out_of_range, so callers
// never get a null for a missing key. playerStartNode tests node_index itself because there a
// missing key is not an error.
std::shared_ptr<Node> Map::getNode(const std::string& key) const {
  requireLoaded();
  auto it = node_index.find(key);
  if (it == node_index.end()) throw std::out_of_range("map " + id + " has no node \"" + key + "\"");
  return nodes[it->second];
}

// ---- file access -------------------------------------------------------------

void Map::startLoad() {
  G().log("Loading file at", id);
  load_start_time = now();
  terrain_shader_is_ready = false;
  header_ = {};
  linked_maps_to_load.clear();
  navigation_ = {};
  terrain_ = {};
  terrain_bytes_ = {};
  // The reader was built over nav_bytes_, so it is dropped before the bytes are.
  nav_reader_.reset();
  nav_bytes_ = {};
  piece_ = 0;
  // The stream member is reused, so a file left open by an earlier load is closed before the next
  // open.
  closeFile();
  file_.open(file, std::ios::binary);
  if (!file_) throw VelcmError(file, "file", 0, std::string("cannot open the file: ") + std::strerror(errno));
  file_.seekg(0, std::ios::end);
  file_size_ = uint64_t(file_.tellg());
  file_.seekg(0);
}

void Map::closeFile() {
  if (file_.is_open()) file_.close();
  // Closing does not reset the stream's error flags, so they are cleared here for the next use.
  file_.clear();
}

// Reads a count of one byte, or four with long_count, then that many 32-bit little-endian lengths.
// The read position ends just past the list, and errors report the offset where the list began.
std::vector<uint32_t> Map::getLengthListAndAdvancePointer(std::ifstream& f, bool long_count) {
  const uint64_t at = uint64_t(f.tellg());
  auto fail = [&](const std::string& why) { throw VelcmError(file, "file", at, why); };
  unsigned char b[4] = {};
  if (!f.read(reinterpret_cast<char*>(b), long_count ? 4 : 1)) fail("short read of a length list count");
  const uint32_t count = long_count ? (b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24) : b[0];
  // The count is checked against the bytes left before anything is allocated for it: a count of 3
  // needs 12 more bytes. The min keeps the subtraction from wrapping when tellg fails and its -1
  // becomes a huge unsigned number.
  if (uint64_t(count) * 4 > file_size_ - std::min<uint64_t>(file_size_, uint64_t(f.tellg())))
    fail("length list of " + std::to_string(count) + " entries runs past the end of the file");
  std::string raw(size_t(count) * 4, '\0');
  if (!f.read(raw.data(), std::streamsize(raw.size()))) fail("short read of a length list");
  std::vector<uint32_t> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + 4 * i);
    // Lowest byte first, so 01 02 00 00 is 1 + 2 * 256 = 513. The bytes are unsigned so that
    // values from 128 up do not extend their sign, and the top byte is widened first so its shift
    // stays out of the sign bit.
    out[i] = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
  return out;
}

Map::SectionBytes Map::readSection(int index) {
  const uint64_t start = header_.section_starts[index];
  const uint32_t len = header_.section_lengths[index];
  // An empty section still gets a one-byte buffer, while its size stays 0.
  SectionBytes bytes{std::unique_ptr<char[]>(new char[len ? len : 1]), len};
  // Error flags left by an earlier read would make the seek and the read below fail.
  file_.clear();
  file_.seekg(std::streamoff(start));
  if (!file_.read(bytes.data.get(), len))
    throw VelcmError(file, VELCM_SECTION_NAMES[index], start, "short read: the file changed while loading");
  return bytes;
}

// ---- sections ----------------------------------------------------------------

void Map::loadMapFileHeader(std::ifstream& f) {
  const double t = now();
  // Enough for a one-byte count and 255 four-byte lengths, 1021 bytes in all; a shorter file is
  // taken whole. The header reader also gets the true file size.
  std::string start(size_t(std::min<uint64_t>(file_size_, 1 + 255 * 4)), '\0');
  f.clear();
  f.seekg(0);
  if (!f.read(start.data(), std::streamsize(start.size())))
    throw VelcmError(file, "header", 0, "short read of the header");
  header_ = readVelcmHeader(start, file_size_, file);
  G().log("load time header:", loadDurationText(now() - t));
}

void Map::loadMapFileMeta(uint32_t, std::ifstream&, uint64_t position) {
  const double t = now();
  VelcmMeta m;
  readVelcmMeta(readSection(0), position, file, m);
  // Another version is logged as an error, but loading goes on with the values that were read.
  if (m.compile_version != 1) G().error("Wrong compile version! Looking for", 1, "found", int(m.compile_version));
  // The id in the file replaces the one given to the constructor, so log lines and the map
  // variable key use the file's id from here on.
  id = m.id;
  display_name = m.display_name;
  show_name = m.show_name;
  show_name_style = m.show_name_style;
  for (auto& l : m.linked_maps) linked_maps_to_load.push_back(std::move(l));
  G().log("load time meta:", loadDurationText(now() - t));
}

void Map::loadMapFileTerrain(uint32_t, std::ifstream&, uint64_t) {
  const double t = now();
  readTerrainSection();
  convertTerrainChunks(0, terrain_chunks.size());
  section_time_ = now() - t;
  finishTerrain();
}

// terrain_ and terrain_bytes_ have to stay in place until finishTerrain, because
// convertTerrainChunks decodes each chunk from both.
void Map::readTerrainSection() {
  terrain_ = {};
  terrain_bytes_ = readSection(1);
  readVelcmTerrain(terrain_bytes_, header_.section_starts[1], file, terrain_, false);
  // Clearing before the resize makes every chunk new and empty. convertTerrainChunks appends
  // bounds, so leftovers from an earlier load would stay in front of the new ones.
  terrain_chunks.clear();
  terrain_chunks.resize(terrain_.chunk_lengths.size());
}

void Map::convertTerrainChunks(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const TerrainChunk c = readVelcmTerrainChunk(terrain_bytes_, header_.section_starts[1], file, terrain_, i);
    MapTerrainChunk& m = terrain_chunks[i];
    // World space, so culling needs no per-frame transform.
    m.centre = toWorld(c.centre);
    for (const auto& b : c.bounds) m.bounds.push_back(toWorld(b));
    m.bounds_count = int(c.bounds.size());
    m.opaque_vbo = toFloats(c.opaque_vertices);
    m.transp_vbo = toFloats(c.translucent_vertices);
  }
}

void Map::finishTerrain() {
  auto& tr = terrain_;
  texture_width_in_tiles = tr.textureWidthInTiles();
  static_texture_width = tr.staticTextureWidth();
  tile_animation_max = tr.tile_animation_max;
  variations = tr.variations;
  reflection_planes.clear();
  textures_by_variation.clear();
  for (size_t i = 0; i < tr.variations.size(); ++i) {
    reflection_planes[tr.variations[i]] = tr.reflection_planes[i];
    // The textures are moved out, which is fine only because terrain_ is emptied right after the
    // loop.
    textures_by_variation[tr.variations[i]] = std::move(tr.textures[i]);
  }
  terrain_ = {};
  terrain_bytes_ = {};
  G().log("load time terrain:", loadDurationText(section_time_));
}

void Map::loadMapFileNavigation(uint32_t, std::ifstream&, uint64_t) {
  const double t = now();
  readNavigationSection();
  makeNodes(0, node_order_.size());
  section_time_ = now() - t;
  finishNavigation();
}

void Map::readNavigationSection() {
  navigation_ = {};
  readVelcmNavigation(readSection(2), header_.section_starts[2], file, navigation_);
  navigationRead();
}

// Runs once all node records are read. It lists each node as a (mesh, position) pair in
// node_order_, so that makeNodes can work through all meshes as one flat range and stop anywhere.
void Map::navigationRead() {
  triggers = navigation_.triggers.is_null() ? nlohmann::json::object() : navigation_.triggers;
  trigger_instances =
      navigation_.trigger_instances.is_null() ? nlohmann::json::object() : navigation_.trigger_instances;
  audio_files = navigation_.audio_files;
  navmeshes.clear();
  nodes.clear();
  node_index.clear();
  node_order_.clear();
  for (size_t m = 0; m < navigation_.navmeshes.size(); ++m) {
    const auto& mesh = navigation_.navmeshes[m];
    std::vector<std::string> keys;
    keys.reserve(mesh.nodes.size());
    for (size_t i = 0; i < mesh.nodes.size(); ++i) {
      keys.push_back(mesh.nodes[i].key);
      node_order_.emplace_back(m, i);
    }
    navmeshes.emplace_back(mesh.key, std::move(keys));
  }
  node_index.reserve(node_order_.size());
  nodes.reserve(node_order_.size());
}

void Map::makeNodes(size_t from, size_t to) {
  // lock() gives null when no shared_ptr owns the map, where shared_from_this() would throw.
  const auto self = weak_from_this().lock();
  for (size_t k = from; k < to; ++k) {
    const auto& n = navigation_.navmeshes[node_order_[k].first].nodes[node_order_[k].second];
    // The index is taken before the push, so it is the place the new node is about to get. Ranges
    // must therefore be made in order, each once.
    node_index[n.key] = nodes.size();
    nodes.push_back(std::make_shared<Node>(self, *this, n));
  }
}

// navigation_ itself is kept, since the sprite entities are read against it in a later step.
void Map::finishNavigation() {
  nav_reader_.reset();
  nav_bytes_ = {};
  node_order_.clear();
  node_order_.shrink_to_fit();
  G().log("load time navigation:", loadDurationText(section_time_));
}

void Map::loadMapFileProps(uint32_t, std::ifstream&, uint64_t position) {
  const double t = now();
  VelcmProps p;
  // The chunk count goes to the reader because prop lists are stored by terrain chunk index; the
  // loop below writes into terrain_chunks, which must already have its final size.
  readVelcmProps(readSection(3), position, file, terrain_chunks.size(), p);
  prop_texture_side = p.texture_side;
  prop_texture_diffuse_str = std::move(p.diffuse);
  prop_texture_light_str = std::move(p.light);
  for (size_t i = 0; i < p.chunks.size(); ++i) {
    auto& src = p.chunks[i];
    auto& dst = terrain_chunks[i].props;
    dst.single_opaque = toFloats(src.single_opaque);
    dst.double_opaque = toFloats(src.double_opaque);
    dst.single_transl = toFloats(src.single_transl);
    dst.double_transl = toFloats(src.double_transl);
    prop_types.single_opaque |= !dst.single_opaque.empty();
    prop_types.double_opaque |= !dst.double_opaque.empty();
    prop_types.single_transl |= !dst.single_transl.empty();
    prop_types.double_transl |= !dst.double_transl.empty();
  }
  has_props = prop_types.single_opaque || prop_types.double_opaque || prop_types.single_transl ||
              prop_types.double_transl;
  prop_addresses.clear();
  for (auto& a : p.addresses) {
    // Records are grouped by name with a linear search, which keeps the names in the order they
    // first appear in the file; a map keyed by name would sort them.
    auto it = std::find_if(prop_addresses.begin(), prop_addresses.end(),
                           [&](const auto& e) { return e.first == a.name; });
    if (it == prop_addresses.end()) it = prop_addresses.insert(prop_addresses.end(), {a.name, {}});
    it->second.push_back(std::move(a));
  }
  G().log("load time props:", loadDurationText(now() - t));
}

void Map::loadMapFileScripts(uint32_t, std::ifstream&, uint64_t position) {
  const double t = now();
  VelcmScripts s;
  readVelcmScripts(readSection(4), position, file, s);
  scripts = std::move(s.scripts);
  G().log("load time Scripts:", loadDurationText(now() - t));
}

void Map::loadMapFileSpriteEntities(uint32_t, std::ifstream&, uint64_t position) {
  const double t = now();
  VelcmSprites s;
  readVelcmSprites(readSection(5), position, file, navigation_, s);
  std::vector<SpriteTexture> records;
  for (const auto& r : s.sprite_textures)
    records.push_back({r.sprite_id, r.u, r.v, r.ts, r.w, r.h, r.canvas_w, r.canvas_h, r.canvas_nrm_w,
                       r.canvas_nrm_h, 0});
  sprite_batcher_static->preloadFromCompileData(
      s.opaque_slots, s.translucent_slots, s.shadow_slots, s.atlas_side,
      std::vector<uint8_t>(s.diffuse_atlas.begin(), s.diffuse_atlas.end()),
      std::vector<uint8_t>(s.lit_atlas.begin(), s.lit_atlas.end()), records);
  map_entities.clear();
  map_entity_records.clear();
  // Only the lists are emptied. The event keys made in the constructor stay.
  for (auto& [ev, list] : map_entities_by_spawn_event) list.clear();
  for (auto& e : s.entities) {
    map_entities_by_spawn_event[e.spawn_event].emplace_back(e.unique, e.spawn_condition);
    // The game's entities; a map read without an overworld (tools) keeps the records only.
    if (overworld) map_entities.emplace_back(e.unique, createMapEntity(e));
    // The record is moved last, after the lines above have read it. The pair builds its first
    // member before its second, so the unique name is copied before the record is moved from.
    map_entity_records.emplace_back(e.unique, std::move(e));
  }
  G().log("load time Sprite Entities:", loadDurationText(now() - t));
}

void Map::preloadAudio() {
  const double t = now();
  // Without an audio handler nothing is preloaded. The list of files comes from the navigation
  // section, so this has to run after that one.
  if (audio_) {
    std::vector<std::string> paths;
    for (const auto& a : audio_files) paths.push_back(overworld_folder_ + "/" + a.folder + "/" + a.file);
    audio_->preloadSoundFiles(paths);
  }
  G().log("load time audio:", loadDurationText(now() - t));
}

// ---- at once and streamed ----------------------------------------------------

void Map::loadFromFile(const PutPlayerOnNode& put_player_on_node) {
  startLoad();
  try {
    for (int n = 1; n <= 8; ++n) step(n);
  } catch (...) {
    // The file is released before the error goes on to the caller; loaded stays unset by this
    // call, as finishedLoading is not reached.
    closeFile();
    throw;
  }
  closeFile();
  finishedLoading(put_player_on_node);
}

// Steps in streaming order; loadFromFile runs the same readers with the
// sprite entities before the audio (it calls step 8 before step 7).
void Map::step(int n) {
  // The offsets are looked up only when a case asks for them, because header_ is filled by step 1
  // itself.
  auto sec = [&](int i) { return header_.section_starts[i]; };
  auto len = [&](int i) { return header_.section_lengths[i]; };
  switch (n) {
    case 1: loadMapFileHeader(file_); break;
    case 2:
      loadMapFileMeta(len(0), file_, sec(0));
      if (!streaming) G().log("id", id);
      break;
    case 3: loadMapFileTerrain(len(1), file_, sec(1)); break;
    case 4: loadMapFileNavigation(len(2), file_, sec(2)); break;
    case 5: loadMapFileProps(len(3), file_, sec(3)); break;
    case 6: loadMapFileScripts(len(4), file_, sec(4)); break;
    // At once: sprite entities, then audio. Streaming: audio (7), then sprite entities (8).
    case 7: streaming ? preloadAudio() : loadMapFileSpriteEntities(len(5), file_, sec(5)); break;
    case 8: streaming ? loadMapFileSpriteEntities(len(5), file_, sec(5)) : preloadAudio(); break;
    default: break;
  }
}

// Terrain and navigation of a large map go in pieces: the section's reading,
// then batches of chunks or nodes. A small section is one piece.
bool Map::streamPiece(int n) {
  if (n != 3 && n != 4) {
    step(n);
    return true;
  }
  const bool terrain = n == 3;
  const double t = now();
  // At least one item a piece: a batch of 0 would never reach the end of the section.
  const size_t batch = std::max<size_t>(1, terrain ? stream_chunk_batch : stream_node_batch);
  bool done = false;
  if (terrain) {
    if (piece_ == 0) {
      section_time_ = 0;
      piece_from_ = 0;
      readTerrainSection();
    }
    // A small section goes whole with its reading.
    if (piece_ != 0 || terrain_chunks.size() <= batch) {
      const size_t to = std::min(terrain_chunks.size(), piece_from_ + batch);
      convertTerrainChunks(piece_from_, to);
      piece_from_ = to;
    }
    done = piece_from_ == terrain_chunks.size();
  } else {
    // Node records are read a batch a step, then made into Nodes a batch a step.
    if (piece_ == 0) {
      section_time_ = 0;
      piece_from_ = 0;
      nodes_read_ = false;
      navigation_ = {};
      nav_bytes_ = readSection(2);
      nav_reader_ = std::make_unique<VelcmNavigationReader>(nav_bytes_, header_.section_starts[2], file, navigation_);
    }
    if (!nodes_read_) {
      nodes_read_ = nav_reader_->readNodes(batch);
      if (nodes_read_) {
        // node_order_ and the reserved sizes need the whole node list, so this waits for the
        // reader's last batch. Making the nodes starts with the next piece, unless the section is
        // small.
        navigationRead();
        // A small section is read and made in one piece.
        if (piece_ == 0 && node_order_.size() <= batch) {
          makeNodes(0, node_order_.size());
          piece_from_ = node_order_.size();
        }
      }
    } else {
      const size_t to = std::min(node_order_.size(), piece_from_ + batch);
      makeNodes(piece_from_, to);
      piece_from_ = to;
    }
    done = nodes_read_ && piece_from_ == node_order_.size();
  }
  // The first batch replaces the cost of the reading, and later ones can only raise it: pieces of
  // 8, 3, 4 and 2 ms leave estimates of 8, 3, 4 and 4 ms.
  const double cost = now() - t;
  // What the next piece will cost: the dearest batch of this step so far (the reading, before one).
  piece_cost_ = piece_ <= 1 ? cost : std::max(piece_cost_, cost);
  dearest_piece_ = std::max(dearest_piece_, cost);
  ++piece_;
  // Added before the finish call below, which logs section_time_.
  section_time_ += cost;
  if (done) {
    terrain ? finishTerrain() : finishNavigation();
    // Zero tells updateStream that the step is over and the next one may start.
    piece_ = 0;
  }
  return done;
}

// What the next step will cost, as far as this stream has measured: the next
// piece of a step costs about what its dearest batch did; a whole step over a
// large section about what the dearest piece so far did; anything else little.
double Map::nextStepCost() const {
  if (piece_ != 0) return piece_cost_;
  // Maps a step number to its section, -1 where it reads none by index: step 5 is section 3, the
  // props, and step 7 is audio while streaming. If the props take 100 KiB they are above
  // LARGE_SECTION, and the dearest piece so far is the estimate.
  static constexpr int section_of_step[] = {-1, -1, 0, 1, 2, 3, 4, -1, 5};
  const int next = stream_step + 1;
  if (next < 1 || next > 8 || section_of_step[next] < 0) return 0;
  return header_.section_lengths[size_t(section_of_step[next])] >= LARGE_SECTION ? dearest_piece_ : 0;
}

void Map::streamFromFile() {
  // Set before any step runs, because step 7 and step 8 swap their work on this flag.
  streaming = true;
  stream_step = 0;
  piece_ = 0;
  dearest_piece_ = 0;
  try {
    startLoad();
  } catch (...) {
    streaming = false;
    throw;
  }
  // The first pieces run at once, so an error in the header is thrown from streamFromFile too.
  updateStream();
}

void Map::updateStream(std::optional<double> start_time) {
  if (!streaming) return;
  // A caller that passes the frame's start has work done earlier in the frame counted against the
  // budget.
  const double frame_start = start_time ? *start_time : now();
  for (;;) {
    // A step left in pieces goes on; otherwise the next one starts.
    if (piece_ == 0) ++stream_step;
    if (stream_step >= 9) {
      // Reached once step 8 is complete. Streaming is switched off first, so an updateStream call
      // made during finishedLoading returns at once. Passing false leaves the player where they
      // are.
      streaming = false;
      closeFile();
      finishedLoading(false);
      return;
    }
    try {
      streamPiece(stream_step);
    } catch (...) {
      // A broken file ends the stream here; the error goes on to the caller.
      streaming = false;
      piece_ = 0;
      closeFile();
      throw;
    }
    const double spent = now() - frame_start;
    G().log("load time so far this frame:", loadDurationText(spent));
    // Tested after a piece, so each call gets at least one done however late the frame is. With
    // the default budget of 0.0125 s and 0.004 s spent, a next piece of 0.005 s still runs
    // (0.0115), but one of 0.006 s waits (0.013).
    if (spent >= stream_budget) return;
    // A step that would pass the budget waits for the next frame (with a margin: batches vary).
    if (spent + 1.5 * nextStepCost() > stream_budget) return;
    G().log("time for another!");
  }
}

std::optional<std::string> Map::playerStartNode(const PutPlayerOnNode& put) const {
  if (nodes.empty()) return std::nullopt;
  // Only an explicit false declines a start node; true goes on to the map's default, like no value
  // at all.
  if (const bool* b = std::get_if<bool>(&put); b && !*b) return std::nullopt;
  std::string target;
  if (const auto* key = std::get_if<std::string>(&put)) target = *key;
  else if (id == "clfnlt") target = "5rtyp0";
  else if (id == "hlvuir") target = "dfrwok";
  else if (nodes.size() > 1) target = nodes[1]->key;
  // A key that is not a node of this map counts as none.
  if (!node_index.count(target)) return std::nullopt;
  return target;
}

void Map::finishedLoading(const PutPlayerOnNode& put_player_on_node) {
  G().log("load time [file]:", loadDurationText(now() - load_start_time));
  loaded = true;
  // Shaders come before the callback and the runtime side, so both find a map that can be drawn.
  buildShaders();
  if (overworld) overworld->updateEnvironment();
  if (on_finished_loading) on_finished_loading(*this, put_player_on_node);
  // This total leaves out finishRuntimeLoad, which runs after it.
  G().log("load time total:", loadDurationText(now() - load_start_time));
  if (overworld) {
    finishRuntimeLoad(put_player_on_node);
    // The flag is read after finishRuntimeLoad, so a map that was unloaded by then does not have
    // its links checked.
    if (!unloaded) overworld->checkLinks();
  }
}

}  // namespace vantle::overworld25
