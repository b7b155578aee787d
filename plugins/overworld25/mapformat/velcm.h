// Compiled map files (.velcm) as plain data: what the reader produces, what the
// map compiler writes. No GL, no game objects, no engine Value: the reader is
// also built on its own with clang for fuzzing.
//
// Layout in short: a header (short length list of the six section lengths),
// then the sections Meta, Terrain, Navigation, Props, Scripts, Sprite entities,
// each opening with its own short length list (`section_list` below).
// Numbers are little-endian; vertex data are f64 in the file.
//
// For writers: lengths that follow from the content (header section lengths,
// chunk and entity length lists, the length entries of every section list)
// are computed when writing. The `section_list` fields keep what a reader
// found; entries the reader does not use (sprite entries 0 to 3, the navigation
// mesh entries) may be copied from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantle::overworld25 {

// The one error a broken file raises: file, section and absolute byte offset.
class VelcmError : public std::runtime_error {
 public:
  VelcmError(std::string file, std::string section, uint64_t offset, const std::string& reason);
  std::string file;
  std::string section;  // "header", "meta", "terrain", "navigation", "props", "scripts", "sprite entities", "file"
  uint64_t offset = 0;  // absolute byte offset in the file
  std::string reason;   // without the file/section/offset prefix
};

using Vec3d = std::array<double, 3>;

inline constexpr int VELCM_SECTION_COUNT = 6;
inline const std::array<const char*, VELCM_SECTION_COUNT> VELCM_SECTION_NAMES = {
    "meta", "terrain", "navigation", "props", "scripts", "sprite entities"};

// ---- Header ---------------------------------------------------------------

struct VelcmHeader {
  std::vector<uint32_t> section_lengths;  // as stored (six used; more are ignored)
  uint64_t header_end = 0;                // byte offset where section 0 starts
  std::array<uint64_t, VELCM_SECTION_COUNT> section_starts{};  // computed
};

// ---- Section 0: Meta --------------------------------------------------------

struct LinkedMap {
  std::string id;  // 6 bytes, exactly as stored
  Vec3d position{};
  Vec3d rotation{};  // yaw, pitch, roll in degrees
};

struct VelcmMeta {
  std::vector<uint32_t> section_list;  // as read (7 entries); the writer computes its own
  uint8_t compile_version = 1;         // reported (not fatal) when not 1
  std::string id;
  std::string display_name;  // UTF-8
  bool show_name = false;
  std::string show_name_style;
  std::vector<LinkedMap> linked_maps;  // 54-byte records, whole records only
  std::string use_terrain;             // raw bytes, read and ignored
};

// ---- Section 1: Terrain -----------------------------------------------------

inline constexpr int TERRAIN_VALUES_PER_VERTEX = 12;

struct TerrainChunk {
  Vec3d centre{};                  // map-local as stored
  std::vector<Vec3d> bounds;       // 4 or 8 points, map-local as stored
  std::vector<double> opaque_vertices;       // 12 values per vertex
  std::vector<double> translucent_vertices;  // 12 values per vertex
};

struct VariationTextures {
  std::string tileset;  // W x W x 4 bytes RGBA, first row = tile row 0
  std::string fx;       // same size
};

struct VelcmTerrain {
  std::vector<uint32_t> section_list;  // as read (6 entries)
  std::vector<uint32_t> chunk_lengths; // as read (long length list)
  std::vector<TerrainChunk> chunks;    // empty when the records were left for later
  std::vector<uint64_t> chunk_offsets; // each record's start in the section
  uint8_t texture_exponent = 0;        // tile texture is 2^e tiles a side
  uint32_t tile_animation_max = 0;     // animation cycle
  std::vector<std::string> variations; // in list order; "default" must be present
  std::vector<std::vector<double>> reflection_planes;  // per variation, list order
  std::vector<VariationTextures> textures;             // per variation, list order

  uint32_t textureWidthInTiles() const { return 1u << texture_exponent; }
  uint32_t staticTextureWidth() const { return 16u << texture_exponent; }  // W pixels
};

// ---- Section 2: Navigation --------------------------------------------------

inline constexpr int NODE_RECORD_BASE_SIZE = 132;
inline constexpr int TRIGGER_HASH_SIZE = 32;

struct NodeRecord {
  std::string key;                 // 6 bytes, exact
  uint32_t chunk_id = 0xFFFFFFFFu; // NO_CHUNK: always visible
  Vec3d position{};
  std::array<double, 9> orientation{};  // east (x,y,z), up, north
  std::array<std::optional<std::string>, 4> neighbours;  // SOUTH, WEST, NORTH, EAST; nullopt = six NULs
  bool sloped = false;
  std::vector<std::string> triggers;  // 32-byte trigger hashes
};
inline constexpr uint32_t NO_CHUNK = 0xFFFFFFFFu;

struct NavMesh {
  std::string key;  // 6 raw bytes, not decoded
  std::vector<NodeRecord> nodes;
};

struct AudioFile {
  std::string folder;
  std::string file;
};

struct VelcmNavigation {
  std::vector<uint32_t> section_list;  // as read (3 + mesh count entries)
  nlohmann::json triggers;             // object, or null when the entry is empty
  nlohmann::json trigger_instances;    // object, or null when the entry is empty
  std::vector<AudioFile> audio_files;
  std::vector<NavMesh> navmeshes;
};

// ---- Section 3: Props -------------------------------------------------------

inline constexpr int PROP_VALUES_PER_VERTEX = 14;
inline constexpr int PROP_ADDRESS_SIZE = 52;

struct PropChunkLists {
  std::vector<double> single_opaque, double_opaque, single_transl, double_transl;
};

struct PropAddress {
  std::string name;      // 32 bytes UTF-8, stripped
  std::string node_key;  // 6 bytes
  uint32_t prop_chunk = 0;
  bool single_sided = false;
  bool translucent = false;
  uint32_t vbo_offset = 0;  // in vertices
  uint32_t vert_count = 0;
};

struct VelcmProps {
  std::vector<uint32_t> section_list;  // as read (5 entries)
  uint32_t texture_side = 0;           // S
  std::string diffuse;                 // S x S x 4 RGBA
  std::string light;                   // S x S x 4 RGBA
  std::vector<PropChunkLists> chunks;  // one per terrain chunk, chunk order
  std::vector<PropAddress> addresses;  // file order
};

// ---- Section 4: Scripts -----------------------------------------------------

struct VelcmScripts {
  std::vector<uint32_t> section_list;
  std::vector<std::pair<std::string, std::string>> scripts;  // event name, script, file order
};

// ---- Section 5: Sprite entities --------------------------------------------

inline constexpr int SPRITE_TEXTURE_RECORD_SIZE = 62;

struct SpriteTextureRecord {
  std::string sprite_id;  // 6 bytes
  double u = 0, v = 0, ts = 0;
  int32_t w = 0, h = 0, canvas_w = 0, canvas_h = 0;
  double canvas_nrm_w = 0, canvas_nrm_h = 0;
};

struct SpriteEntityRecord {
  std::string unique;    // 6 bytes
  std::string name;      // 32 bytes UTF-8, stripped
  std::string node_key;  // 6 bytes; a node of this map
  bool blocks_node = false;
  double travel_time = 0;
  uint8_t shadow_size = 0;
  Vec3d start_world_offset{};
  std::string spawn_event;  // "onMapLoad", "onPlayerEnterMap" or "None" (16 bytes, stripped)
  std::optional<std::string> spawn_condition;  // nullopt when its length is 0
  std::vector<std::pair<std::string, std::string>> scripts;  // event (16 bytes, stripped), text
  std::string sprite_id;  // 6 bytes
  uint8_t orientation = 0;   // 0 billboard, 1 flat, 2 upright
  uint8_t start_facing = 0;  // 0..3
  int32_t screen_adjustment = 0;
  std::string start_animation;  // 16 bytes, stripped
  uint32_t despawn_after_cycles = 0;
  std::string default_idle_animation;    // 16 bytes, stripped
  std::string default_travel_animation;  // 16 bytes, stripped
};

struct VelcmSprites {
  std::vector<uint32_t> section_list;  // as read (>= 7 entries; 4, 5, 6 are used)
  int32_t opaque_slots = 0, translucent_slots = 0, shadow_slots = 0;
  int32_t atlas_side = 0;    // A
  std::string diffuse_atlas; // A x A x 4 RGBA
  std::string lit_atlas;     // A x A x 4 RGBA
  std::vector<SpriteTextureRecord> sprite_textures;
  std::vector<uint32_t> entity_lengths;  // as read; not used for reading
  std::vector<SpriteEntityRecord> entities;
};

// ---- Whole file ---------------------------------------------------------------

struct CompiledMapData {
  VelcmHeader header;  // as read; the writer computes its own
  VelcmMeta meta;
  VelcmTerrain terrain;
  VelcmNavigation navigation;
  VelcmProps props;
  VelcmScripts scripts;
  VelcmSprites sprites;
};

// Reads a whole file held in memory. Throws VelcmError.
CompiledMapData readVelcm(std::string_view bytes, const std::string& path);

// Section by section (the map loader streams with these). `section_bytes` is
// exactly the section's bytes, `base` its absolute offset in the file (for
// error messages). Props needs the terrain's chunk count and sprite entities
// the navigation's nodes, so those sections come first.
VelcmHeader readVelcmHeader(std::string_view file_start, uint64_t file_size, const std::string& path);
void readVelcmMeta(std::string_view section_bytes, uint64_t base, const std::string& path, VelcmMeta& out);
// With `chunk_records` false the chunk records are checked against their
// lengths only and left for readVelcmTerrainChunk, one at a time.
void readVelcmTerrain(std::string_view section_bytes, uint64_t base, const std::string& path, VelcmTerrain& out,
                      bool chunk_records = true);
TerrainChunk readVelcmTerrainChunk(std::string_view section_bytes, uint64_t base, const std::string& path,
                                   const VelcmTerrain& terrain, size_t index);
void readVelcmNavigation(std::string_view section_bytes, uint64_t base, const std::string& path,
                         VelcmNavigation& out);
// The navigation section a batch of nodes at a time: the constructor reads
// everything before the meshes, readNodes the next nodes. `section_bytes`
// must outlive the reader.
class VelcmNavigationReader {
 public:
  VelcmNavigationReader(std::string_view section_bytes, uint64_t base, std::string path, VelcmNavigation& out);
  // Reads up to `max_nodes` more nodes; true once the whole section is read.
  bool readNodes(size_t max_nodes);

 private:
  std::string_view bytes_;
  uint64_t base_;
  std::string path_;
  VelcmNavigation& out_;
  size_t pos_ = 0;
  size_t entry_ = 3;       // section list entry of the mesh being read
  int64_t left_ = -1;      // its nodes still to read; -1 before its key and count
  std::unordered_set<std::string> seen_;
};
void readVelcmProps(std::string_view section_bytes, uint64_t base, const std::string& path,
                    size_t terrain_chunk_count, VelcmProps& out);
void readVelcmScripts(std::string_view section_bytes, uint64_t base, const std::string& path, VelcmScripts& out);
void readVelcmSprites(std::string_view section_bytes, uint64_t base, const std::string& path,
                      const VelcmNavigation& navigation, VelcmSprites& out);

inline const std::array<const char*, 3> SPAWN_EVENTS = {"onMapLoad", "onPlayerEnterMap", "None"};

}  // namespace vantle::overworld25
