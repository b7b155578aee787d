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
#include <string>
#include <variant>
#include <vector>

#include "engineassets/globjects/matrix44.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"
#include "plugins/overworld25/game/velcm.h"

namespace vantle {
class AudioHandler;
}

namespace vantle::overworld25 {

class Overworld;
class Map;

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

class Map {
 public:
  Map(Overworld* overworld, std::string id, MapOptions options);

  // ---- loading ----
  void loadFromFile(const PutPlayerOnNode& put_player_on_node = {});
  void streamFromFile();
  // One or more whole loading steps; `start_time` is this frame's start on `clock` (nothing: now).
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
  // Node record by key; a key the map lacks is an error.
  const NodeRecord& getNode(const std::string& key) const;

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
  std::vector<NodeRecord> nodes;                                           // file order
  std::map<std::string, size_t> node_index;                                // key -> index in `nodes`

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
  std::vector<std::pair<std::string, SpriteEntityRecord>> map_entities;  // unique -> record, file order
  // Spawn event -> [unique, condition]; the three events exist from the start.
  std::map<std::string, std::vector<std::pair<std::string, std::optional<std::string>>>> map_entities_by_spawn_event;

 private:
  double now() const { return clock(); }
  std::string readSection(int index);
  void step(int n);
  void closeFile();

  AudioHandler* audio_ = nullptr;
  std::string overworld_folder_;
  std::ifstream file_;
  uint64_t file_size_ = 0;
  VelcmHeader header_;
  // Section data kept while loading: props need the terrain's chunk count, entities the nodes.
  VelcmNavigation navigation_;
};

}  // namespace vantle::overworld25
