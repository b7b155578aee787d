// The overworld state: owns the loaded maps, the camera, the player and the
// project settings; warps and streams maps; plays sounds and music by
// variable; and runs the clock whose minute and hour events reach the map
// and entity scripts on the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "engineassets/async/async.h"
#include "engineassets/engine.h"
#include "engineassets/render/camera.h"
#include "engineassets/render/debug_draw.h"
#include "engineassets/data/value.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/overworld_class_components/overworld_environment.h"
#include "plugins/overworld25/game/overworld_class_components/overworld_framebuffers.h"
#include "plugins/overworld25/game/overworld_camera.h"
#include "plugins/overworld25/game/overworld_types.h"

namespace vantle {
class AudioHandler;
class PlayingSound;
struct SoundEffectOptions;
class MusicPiece;
namespace ui2d {
class UI;
class UIElement;
}  // namespace ui2d
}  // namespace vantle

namespace vantle::overworld25 {

class SpriteBatcherDynamic;
class AnimationTable;

// What the player's input handling needs to offer the overworld.
class DebugClient;

class VANTLE_PY_HIDDEN PlayerControllerBase {
 public:
  virtual ~PlayerControllerBase() = default;
  virtual void handleInput() = 0;
  // Set by the player entity's lockControls/unlockControls.
  bool controls_locked = false;
  // True when a direction is held and input is taken.
  virtual bool wantsToTravel() const { return false; }
  // The player entity forgets held directions when a path is set.
  virtual void clearDirectionKeys() {}
  // A soft camera turn shifts the remembered step's node direction.
  virtual void adjustHeldDirections(int amount) { (void)amount; }
};

// The clock's minute and hour events. A real clock is a thread that only
// waits and reads UTC time; a frame clock (tests, `--minute-frames`) counts
// game minutes in frames. Either way the events are handed to the main
// thread and run there in `update`.
class VANTLE_PY_HIDDEN OverworldClock {
 public:
  struct Time {
    int hour = 0, minute = 0, second = 0;
  };
  ~OverworldClock();
  // Starts the waiting thread (real time).
  void startThread(double tick_seconds = 1.0);
  // Frame time: a game minute every `frames` updates, from `start`.
  void useFrames(int64_t frames, Time start);
  void stop();
  // Called once a frame on the main thread; counts frame time.
  void frame();
  // Minute events raised so far and not yet run, oldest first.
  std::vector<Time> takeEvents();
  // What the scripts see as the time now.
  Time now() const;
  bool threadRunning() const { return thread_.joinable(); }
  // Reads UTC time (tests replace it before starting the thread).
  std::function<Time()> utc_now;
  // The thread's loop (public for tests: one pass of it).
  void tickThread();
  void tickOnce();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::thread thread_;
  double tick_seconds_ = 1.0;
  std::deque<Time> events_;
  std::optional<std::pair<int, int>> last_raised_;
  int64_t minute_frames_ = 0, frame_count_ = 0;
  Time frame_time_;
};

struct VANTLE_PY_HIDDEN OverworldOptions {
  std::optional<std::string> start_map;
  std::optional<std::string> start_node;
  std::shared_ptr<ui2d::UIElement> base_render_buffer;
  VelApp* app = nullptr;            // default: the engine's
  AudioHandler* audio = nullptr;    // default: the engine's
  bool start_clock = true;          // the real clock thread
  int64_t minute_frames = 0;        // > 0: a game minute every so many frames instead
  OverworldClock::Time start_time;  // frame clock's start
  std::optional<uint64_t> random_seed;  // random paths; nothing: seeded from the system
};

// What a sprite is made from; the sprite factory turns it into an entity.
struct VANTLE_PY_HIDDEN SpriteSpec {
  std::shared_ptr<Node> node;
  std::string sprite_id;
  Entity::Options entity;
  pybind11::dict options;  // every sprite option (image_set, canvas_size, animations, ...)
  bool auto_spawn = true;
  // The animations are the sprite data file's: sprites of one file share them.
  bool animations_from_data_file = false;
};

struct VANTLE_PY_HIDDEN MusicVarOptions {
  std::string player = "music";
  std::optional<std::string> start_section;
  std::optional<double> volume, pan;
  std::optional<bool> muted;
  std::function<void()> end_callback;
};

class VANTLE_PY_HIDDEN Overworld : public State,
                                   public OverworldFramebuffers,
                                   public OverworldEnvironment,
                                   public CameraState,
                                   public std::enable_shared_from_this<Overworld> {
 public:
  static constexpr double near_plane = 8.0;
  static constexpr double far_plane = 4096.0;

  // Builds the overworld and, when a start map is given, warps to it.
  static std::shared_ptr<Overworld> create(VantleGame* engine, OverworldOptions options = {});
  ~Overworld() override;

  VantleGame* engine_game = nullptr;
  VelApp* app = nullptr;
  AudioHandler* audio = nullptr;
  bool editor = false;
  std::shared_ptr<ui2d::UIElement> base_render_buffer;
  std::pair<int, int> window_size{256, 192};
  vantle::Map PROJECT_SETTINGS;
  int64_t printing_buffers = 0;
  std::vector<std::pair<std::string, std::shared_ptr<overworld25::Map>>> maps;  // load order
  std::string current_map;
  int64_t frame_id = 0;
  // Frames drawn in a row with the camera FREE at the origin while following
  // someone, and whether the hint about it was given.
  int64_t free_camera_frames = 0;
  bool free_camera_hinted = false;
  void hintFreeCamera();
  std::shared_ptr<OverworldCamera> camera;
  std::shared_ptr<Entity> player;
  std::shared_ptr<PlayerControllerBase> player_controller;
  // Set by the entry in a testing run; told of camera and lighting changes.
  std::shared_ptr<DebugClient> debug_client;
  // Sprite id -> (data file contents, image set).
  std::map<std::string, std::pair<Value, vantle::Map>> sprite_datafile_cache;
  // Sprite id -> the animation table its sprites share.
  std::map<std::string, std::shared_ptr<AnimationTable>> sprite_animation_tables;
  std::shared_ptr<SpriteBatcherDynamic> sprite_batcher_dynamic;
  // Random paths draw from this (seeded by the launch option "seed").
  std::mt19937 random_generator;
  bool draw_maps_wireframe = false;
  // Lines and dots drawn over the scene (into the "debug_draw" buffer).
  std::shared_ptr<DebugDraw> debug_draw;
  bool allow_camera_controls = true;
  OverworldClock clock;
  // Makes the entity for a sprite; the default makes a Sprite.
  std::function<std::shared_ptr<Entity>(const SpriteSpec&)> sprite_factory;

  // ---- maps
  std::shared_ptr<overworld25::Map> getMap(const std::string& id) const;
  std::shared_ptr<overworld25::Map> currentMap() const { return getMap(current_map); }
  void warpToMap(const std::optional<std::string>& map_id = std::nullopt,
                 const std::optional<std::string>& node_key = std::nullopt, bool force_reload = false,
                 const async::AsyncValue& then = {});
  void traveledOntoMap(overworld25::Map& old_map, overworld25::Map& new_map);
  std::string compiledMapPath(const std::string& id) const;
  std::shared_ptr<overworld25::Map> makeMap(const std::string& id, Vec3d position, Vec3d rotation,
                                            const overworld25::Map* relative_to = nullptr);
  void unloadMap(const std::string& id);
  // Warns (once each) about links that lead to a node key none of a map's
  // linked maps has, as soon as all of them are loaded: otherwise the
  // player just bumps at the edge and nothing says why.
  void checkLinks();

  // ---- live map reloading (development runs)
  // Every `map_watch_frames` frames the loaded maps' source and compiled
  // files are looked at (a stat each): a changed source is compiled in
  // place, a changed compiled file is loaded again with the player kept on
  // its node. 0 turns it off (the GAME run mode, and no app).
  int64_t map_watch_frames = 30;
  void checkMapFiles();
  std::string mapSourcePath(const std::string& id) const;
  // What tells a file apart from its earlier self without reading it.
  struct FileStamp {
    bool exists = false;
    int64_t mtime_ns = 0, size = 0, inode = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp fileStamp(const std::string& path);

 private:
  struct WatchedMap {
    FileStamp source, compiled;
  };
  std::map<std::string, WatchedMap> watched_maps_;
  int64_t watch_countdown_ = 0;
  // Compiles the map's source over its compiled file; false (errors on the console) when it does not compile.
  bool recompileMap(const std::string& id);
  void watchMap(const std::string& id);

 public:
  // ---- settings
  // The defaults table, then settings.velson over it ("default" values replaced).
  void loadProjectSettings();
  static vantle::Map settingsDefaults(const VelApp& app);

 private:
  std::set<std::string> warned_links_;

 public:

  // ---- sounds and music
  std::shared_ptr<PlayingSound> playSoundEffectVar(const std::string& var, const SoundVarOptions& opts = {});
  std::shared_ptr<PlayingSound> playSoundEffectPreset(const std::string& preset, const SoundVarOptions& opts = {});
  bool soundEffectOptions(const SoundVarOptions& opts, SoundEffectOptions& out) const;
  void stopPlayingSound(const std::shared_ptr<PlayingSound>& sound);
  std::shared_ptr<PlayingSound> getPlayingSoundVar(const std::string& var);
  using MusicVarOptions = overworld25::MusicVarOptions;
  std::shared_ptr<PlayingSound> playMusicVar(const std::string& var, const MusicVarOptions& opts = {});
  std::string sfxPath(const std::string& file) const;

  // ---- the frame
  void handle_input();
  void update() override;
  void draw() override;
  // The 3D scene through the compositor into the output (draw without the UI).
  void drawScene();
  // The overworld's framebuffers, then the UI's.
  void refreshFramebuffers() override;
  void updateCamera(bool force = false) override;
  // The screen size times the DPI scale, or the base render buffer's size.
  void setWindowSize();
  // Does nothing: a resize arrives through resize() and refreshFramebuffers().
  void resized() {}
  // The camera step of `update`: the mode's keys and follow placement.
  void applyCameraMode();
  // Called after the free camera moved (reflection planes follow it).
  std::function<void()> on_free_camera_moved;
  std::string asyncText() const override { return "Overworld"; }
  // Runs the minute (and on the hour the hour) scripts of every loaded map and its entities.
  void minute(const OverworldClock::Time& time);
  // The time scripts see (the event's time while a clock event runs).
  OverworldClock::Time gameTime() const;

  // ---- scripts
  ScriptNames standardScriptNames();
  pybind11::object pyObject();
  // Built-in characters ("player-velbot", "tamberlow") through the sprite factory.
  std::shared_ptr<Entity> createBuiltinCharacter(const std::string& which, const std::shared_ptr<Node>& node);

 private:
  Overworld() = default;
  void init(VantleGame* engine, OverworldOptions options);
  std::optional<OverworldClock::Time> event_time_;
};

// The overworld's sprite-options dict for a sprite data file's contents.
pybind11::dict spriteOptionsFromDataFile(const Value& data);

}  // namespace vantle::overworld25
