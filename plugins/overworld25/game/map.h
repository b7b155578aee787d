// A map's loading side: reads its compiled file at once or section by section
// over several frames, and keeps what the file holds in the fields the rest of
// the overworld reads. The plain decoding lives in velcm_reader.cpp; this adds
// placement (map-local to world), the file, the timing and the log lines.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engineassets/globjects/matrix44.h"
#include "engineassets/gl/shader.h"
#include "engineassets/data/value.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld_types.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"
#include "plugins/overworld25/game/sprite_batcher_static_draw.h"
#include "plugins/overworld25/mapformat/velcm.h"

namespace vantle {
class AudioHandler;
class PlayingSound;
}

namespace vantle::overworld25 {

class Overworld;
class Map;

// Draw modes.
constexpr int DRAW_COLOUR = 0;
constexpr int DRAW_REFLECTION_MAP = 1;
constexpr int DRAW_OUTLINE = 2;
constexpr double CAMERA_DOT_THRESHOLD = 0.74;

// One frame of 1/60 second: the streaming budget is 0.75 of it.
constexpr double SINGLE_FRAME = 1.0 / 60.0;

// `put_player_on_node`: nothing (the map's default node), false (do not place
// the player) or a node key.
using PutPlayerOnNode = std::variant<std::monostate, bool, std::string>;

// "seconds rounded to 5 decimals / seconds x 60 frames", as the load-time lines print it.
std::string loadDurationText(double seconds);

struct MapTerrainChunk {
  Vec3d centre{};             // world space
  std::vector<Vec3d> bounds;  // world space, 4 or 8 points
  int bounds_count = 0;
  std::vector<float> opaque_vbo;  // 12 floats per vertex
  std::vector<float> transp_vbo;
  // Prop vertex lists of this chunk, 14 floats per vertex.
  struct Props {
    std::vector<float> single_opaque, double_opaque, single_transl, double_transl;
  } props;
};

struct PropTypes {
  bool single_opaque = false, double_opaque = false, single_transl = false, double_transl = false;
};

struct MapOptions {
  Vec3d position{};
  Vec3d rotation{};  // yaw, pitch, roll in degrees
  const Map* relative_to_map = nullptr;
  std::string file;  // the compiled map's path
  AudioHandler* audio = nullptr;  // preloads the map's audio files when set
  std::string overworld_folder;   // the project's overworld25 folder (audio paths)
};

// Options of a sound played by variable (the audio handler's, plus a
// position that makes volume and pan follow the camera).
struct SoundVarOptions {
  double volume = 1.0;
  std::optional<double> pan;
  bool loop = false;
  bool muted = false;
  double speed = 1.0;
  std::optional<Vector3> position;
  std::function<void()> end_callback;
};

class VANTLE_PY_HIDDEN Map : public std::enable_shared_from_this<Map> {
 public:
  Map(Overworld* overworld, std::string id, MapOptions options);
  ~Map();

  // ---- runtime (the overworld's side) ----
  bool unloaded = false;
  // Throws UnloadedError once the map is unloaded (scripts holding it).
  void requireLoaded() const;
  // Map variables, kept in the save variables under "map_" + id.
  Value getMapVar(const std::string& name, const Value& fallback = Value()) const;
  void setMapVar(const std::string& name, const Value& value = Value(true));
  void deleteMapVar(const std::string& name);
  std::string mapVarKey() const { return "map_" + id; }
  // Plays through the overworld; remembered when `map` is this map (or null).
  std::shared_ptr<PlayingSound> playSoundEffectVar(const std::string& var, const SoundVarOptions& opts = {},
                                                   Map* map = nullptr);
  void stopAllSounds();
  std::vector<std::shared_ptr<PlayingSound>> playing_sound_effects;
  // Switches the light of matching props; returns the vertex lists changed
  // ("op_single_0" ...), which drawing uploads again.
  std::vector<std::string> setPropLight(const std::string& name, bool on = true,
                                        const std::shared_ptr<Node>& node = nullptr);
  std::vector<std::string> setPropLight(const std::string& name, bool on, const std::string& node_key);
  std::set<std::string> changed_prop_lists;  // waiting for upload
  void setVariation(const std::string& variation);
  // Sprites: `options` are the sprite's keyword options (a script dict).
  std::shared_ptr<Entity> createSprite(const std::shared_ptr<Node>& node, const std::string& sprite_id,
                                       pybind11::dict options = pybind11::dict());
  std::shared_ptr<Entity> spawnSprite(const std::shared_ptr<Node>& node, const std::string& sprite_id,
                                      pybind11::dict options = pybind11::dict());
  std::shared_ptr<Entity> getEntity(const std::string& unique) const;
  std::vector<std::shared_ptr<Entity>> getEntities(const std::optional<std::string>& name) const;
  void execMapScript(const std::string& event);
  bool testEntitySpawnCondition(const std::shared_ptr<Entity>& entity, const std::optional<std::string>& condition);
  // Spawns the entities registered for the event whose condition passes.
  void spawnEntitiesFor(const std::string& spawn_event);
  void unload();
  // True when the chunk was hidden from the camera in this frame's culling.
  bool chunk_culled(uint32_t chunk) const;
  // Once a frame: every spawned static sprite of the map updates.
  void updateSprites();
  // Entities made by the map itself (the built-in guitar player).
  std::map<std::string, std::shared_ptr<Entity>> builtin_characters;

  // ---- loading ----
  void loadFromFile(const PutPlayerOnNode& put_player_on_node = {});
  void streamFromFile();
  // One or more loading steps; `start_time` is this frame's start on `clock` (nothing: now).
  // Large terrain and navigation sections go in pieces, one piece a step.
  void updateStream(std::optional<double> start_time = {});
  void startLoad();
  std::vector<uint32_t> getLengthListAndAdvancePointer(std::ifstream& file, bool long_count = false);
  void loadMapFileHeader(std::ifstream& file);
  void loadMapFileMeta(uint32_t length, std::ifstream& file, uint64_t position);
  void loadMapFileTerrain(uint32_t length, std::ifstream& file, uint64_t position);
  void loadMapFileNavigation(uint32_t length, std::ifstream& file, uint64_t position);
  void loadMapFileProps(uint32_t length, std::ifstream& file, uint64_t position);
  void loadMapFileScripts(uint32_t length, std::ifstream& file, uint64_t position);
  void loadMapFileSpriteEntities(uint32_t length, std::ifstream& file, uint64_t position);
  void preloadAudio();
  void finishedLoading(const PutPlayerOnNode& put_player_on_node);

  // The node the player is put on at the end of loading, or nothing.
  std::optional<std::string> playerStartNode(const PutPlayerOnNode& put_player_on_node) const;
  // Map-local point to world space.
  Vec3d toWorld(const Vec3d& local) const;
  // Node by key; a key the map lacks is an error.
  std::shared_ptr<Node> getNode(const std::string& key) const;

  // ---- placement ----
  Overworld* overworld = nullptr;
  std::string id;
  std::string file;
  Vec3d position{};
  Vec3d rotation{};
  Matrix44 rotation_matrix, transform_matrix;
  std::vector<double> rotation_matrix_cache, transform_matrix_cache;

  // ---- loading state ----
  bool streaming = false;
  int stream_step = 0;
  double load_start_time = 0;
  // Seconds on a steady clock; tests replace it to count steps instead of timing them.
  std::function<double()> clock;
  double stream_budget = 0.75 * SINGLE_FRAME;
  // Pieces of a large section: terrain chunks and navigation nodes turned into the Map's own per step.
  size_t stream_chunk_batch = 32;
  size_t stream_node_batch = 1000;
  bool terrain_shader_is_ready = false;
  bool loaded = false;  // set by finishedLoading
  // Later consumers (shaders, player placement, entity spawning) plug in here.
  std::function<void(Map&, const PutPlayerOnNode&)> on_finished_loading;

  // ---- meta ----
  std::string display_name = "A Mysterious Place";
  bool show_name = false;
  std::string show_name_style;
  std::vector<LinkedMap> linked_maps_to_load;

  // ---- terrain ----
  std::vector<MapTerrainChunk> terrain_chunks;
  uint32_t texture_width_in_tiles = 0, static_texture_width = 0, tile_animation_max = 0;
  std::vector<std::string> variations;
  std::string current_variation = "default";
  std::map<std::string, std::vector<double>> reflection_planes;  // map-local heights
  std::map<std::string, VariationTextures> textures_by_variation;

  // ---- navigation ----
  nlohmann::json triggers, trigger_instances;
  std::vector<AudioFile> audio_files;
  std::vector<std::pair<std::string, std::vector<std::string>>> navmeshes;  // mesh key, node keys (file order)
  std::vector<std::shared_ptr<Node>> nodes;                                // file order
  std::unordered_map<std::string, size_t> node_index;                             // key -> index in `nodes`

  // ---- props ----
  uint32_t prop_texture_side = 0;
  std::string prop_texture_diffuse_str, prop_texture_light_str;
  bool has_props = false;
  PropTypes prop_types;
  std::vector<std::pair<std::string, std::vector<PropAddress>>> prop_addresses;  // name -> records, file order

  // ---- scripts ----
  std::vector<std::pair<std::string, std::string>> scripts;  // event -> text

  // ---- sprite entities ----
  std::unique_ptr<SpriteBatcherStatic> sprite_batcher_static;
  std::vector<std::pair<std::string, SpriteEntityRecord>> map_entity_records;  // unique -> record, file order
  std::vector<std::pair<std::string, std::shared_ptr<Entity>>> map_entities;  // unique -> entity, file order
  // Spawn event -> [unique, condition]; the three events exist from the start.
  std::map<std::string, std::vector<std::pair<std::string, std::optional<std::string>>>> map_entities_by_spawn_event;

  // ---- drawing (map_render.cpp) ----
  int tile_animation_speed = 8;
  int tile_animations_increment = 0;
  int tile_animation_frame = 0;
  int64_t last_ow_frame = -1;
  // Plane key (nothing: the normal view) -> one flag per chunk, true hidden;
  // with the overworld frame it was computed for.
  struct ChunkCulls {
    int64_t frame = -1;
    std::vector<char> hidden;
    // Also hidden when every corner of the chunk's bounds lies outside the
    // view: what the terrain and props passes leave out. `hidden` alone
    // decides which sprites are drawn (a tall sprite can stand out of a
    // chunk below the view's edge).
    std::vector<char> out_of_view;
  };
  std::map<std::optional<double>, ChunkCulls> chunk_culls;
  std::shared_ptr<AShader> terrain_shader, props_shader;
  // The static batcher's shaders and textures (made with the map's shaders).
  std::unique_ptr<SpriteBatcherStaticDrawing> sprite_drawing;
  // The `map_id` uniform of the outline pass.
  double outline_id = 0;
  static double outlineIdFor(const std::string& map_id);
  // Builds both shaders and every vertex list; the map is ready after it.
  void buildShaders();
  void draw(bool reflection_map = false, std::optional<double> of_reflection_plane = std::nullopt,
            bool cheap_reflections = false);
  void drawProps(std::optional<double> reflection_plane = std::nullopt, bool draw_outlines = false,
                 bool transl = false);
  void drawSprites(std::optional<double> reflection_plane = std::nullopt, bool draw_outlines = false,
                   bool transl = false);
  void drawItems(std::optional<double> reflection_plane = std::nullopt, bool draw_outlines = false,
                 bool transl = false);
  void drawShadows();
  // `camera_rotation` of the static batcher: the camera's view rotation.
  void uploadCameraToSprites();
  void hidePropVBOsRegex(const std::string& pattern);
  void setLighting(const vantle::Map& lighting);
  void updateReflectionPlaneData(double increment, double zero);
  // The terrain samples the compositor's reflection image (again after a resize).
  void useReflectedImage();
  // Puts the current variation's tile set and effects into the terrain shader.
  void applyVariationTextures();
  // Uploads the prop lists whose lights changed.
  void uploadChangedPropLists();
  void releaseShaders();
  // This frame's cull flags for a plane key, computed once per overworld frame.
  const std::vector<char>& updateChunkCulls(std::optional<double> plane);

 private:
  double now() const { return clock(); }
  const ChunkCulls* cullsFor(std::optional<double> plane) const;
  void computeCulls(std::optional<double> plane, ChunkCulls& culls);
  // Props list names by kind, with their chunk index; terrain list names per
  // chunk (nothing where the list is empty). Kept so drawing builds no names.
  std::array<std::vector<std::pair<RName, size_t>>, 4> prop_lists_;
  // Per list above: whether any of its vertices is outlined. A list with
  // none draws nothing in the outline pass, so that pass leaves it out.
  std::array<std::vector<char>, 4> prop_lists_outlined_;
  std::vector<std::array<RName, 2>> terrain_lists_;
  // A section's bytes, read straight into storage that is not first
  // cleared (sections run to megabytes); read as a string_view.
  struct SectionBytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    operator std::string_view() const { return {data.get(), size}; }
  };
  SectionBytes readSection(int index);
  void step(int n);
  // One piece of step `n` while streaming; true once the step is complete.
  bool streamPiece(int n);
  double nextStepCost() const;
  // Sections from this size on are costed from what the stream has measured; smaller ones cost little.
  static constexpr uint32_t LARGE_SECTION = 64 * 1024;
  // Terrain and navigation in parts: read the section, convert a range of it, finish.
  void readTerrainSection();
  void convertTerrainChunks(size_t from, size_t to);
  void finishTerrain();
  void readNavigationSection();
  void navigationRead();  // the Map's fields from the read section, before its Nodes
  void makeNodes(size_t from, size_t to);
  void finishNavigation();
  void closeFile();
  std::shared_ptr<Entity> createMapEntity(const SpriteEntityRecord& record);
  // Player placement, built-in characters, spawning and the map scripts.
  void finishRuntimeLoad(const PutPlayerOnNode& put_player_on_node);
  // The built-in walker of "oitmhz": turns and steps once a second.
  void startBuiltinWalk(const std::shared_ptr<Entity>& walker);
  std::shared_ptr<std::function<void()>> builtin_walk_;

  AudioHandler* audio_ = nullptr;
  std::string overworld_folder_;
  std::ifstream file_;
  uint64_t file_size_ = 0;
  VelcmHeader header_;
  // Section data kept while loading: props need the terrain's chunk count, entities the nodes.
  VelcmNavigation navigation_;
  VelcmTerrain terrain_;
  SectionBytes terrain_bytes_;  // its chunk records are decoded a batch at a time
  SectionBytes nav_bytes_;
  std::unique_ptr<VelcmNavigationReader> nav_reader_;
  bool nodes_read_ = false;
  // Streaming within a step: the next piece, where it starts, the last piece's cost and the step's time.
  int piece_ = 0;
  size_t piece_from_ = 0;
  double piece_cost_ = 0;
  double dearest_piece_ = 0;  // the dearest piece of this stream so far
  double section_time_ = 0;
  // The navigation meshes' nodes in file order, for making them in ranges.
  std::vector<std::pair<size_t, size_t>> node_order_;
};

}  // namespace vantle::overworld25
