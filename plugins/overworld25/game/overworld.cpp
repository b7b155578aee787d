/*
 * Runs the overworld while a game plays. Each frame update() reloads edited maps, advances
 * streaming ones, runs due clock events and async work, reads input, then moves the camera and the
 * sprites; draw() renders the maps into several buffers and merges them into one composite. The
 * clock may tick on its own thread, but that thread just queues minutes under a mutex, and scripts
 * run from update(). A warp replaces the whole map list, while walking onto a linked map keeps
 * what is still needed and streams the rest, so code that loops over the maps and runs scripts
 * works on a copy or by index.
 */
#include "plugins/overworld25/game/overworld.h"

#include <epoxy/gl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/audio/music_file.h"
#include "engineassets/bindings/pyvalue.h"
#include "engineassets/data/helper.h"
#include "engineassets/sdl/sdl_audio.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/debug_client.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/player_controller.h"
#include "plugins/overworld25/game/sandbox.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"
#include "plugins/overworld25/game/sprite_batcher_static.h"
#include "plugins/overworld25/mapformat/velcm.h"
#include "plugins/ui2d/components/state_render.h"
#include "plugins/ui2d/components/ui.h"
#include "tools/vantle-tool/mapc_compile.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace vantle::overworld25 {

// ---- clock ------------------------------------------------------------------------

namespace {
// Gives UTC, not local time. gmtime_r fills a caller's struct instead of a shared static one,
// which matters because both the clock thread and the main thread can come through here.
OverworldClock::Time utcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {tm.tm_hour, tm.tm_min, tm.tm_sec};
}
}  // namespace

// The thread uses this object's members, and destroying a std::thread that is still joinable ends
// the program, so it is joined first.
OverworldClock::~OverworldClock() { stop(); }

// Starts the real-time clock, or restarts it: stop() joins a running thread first, because
// assigning over a joinable std::thread would terminate the program.
void OverworldClock::startThread(double tick_seconds) {
  stop();
  // Set before the thread exists, since tickOnce() reads it without the lock.
  if (!utc_now) utc_now = utcNow;
  {
    // stop() has just left quit_ true; unless it is cleared here the new thread would leave its
    // loop at once.
    std::lock_guard<std::mutex> l(mutex_);
    quit_ = false;
    tick_seconds_ = tick_seconds;
  }
  thread_ = std::thread([this] { tickThread(); });
}

// Switches to game time counted in frames. With frames = 60 and a start of 23:59, the sixtieth
// call of frame() raises 0:00. Zero or less turns the mode off again, and now() goes back to UTC.
void OverworldClock::useFrames(int64_t frames, Time start) {
  std::lock_guard<std::mutex> l(mutex_);
  minute_frames_ = frames;
  frame_count_ = 0;
  frame_time_ = start;
}

// Can be called repeatedly, or with no thread started: joinable() is false then.
void OverworldClock::stop() {
  {
    // Set under the mutex so the thread cannot check quit_, miss the change and then sleep through
    // the notify. The lock must be gone before the join, because the thread needs the mutex to
    // leave its wait.
    std::lock_guard<std::mutex> l(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The thread only waits and reads the clock; the events it raises are run
// by the main thread.
void OverworldClock::tickThread() {
  std::unique_lock<std::mutex> l(mutex_);
  while (!quit_) {
    // The wait gives up the mutex while it sleeps. The predicate ignores spurious wake-ups and
    // ends the sleep early when stop() is called, so a stop does not last a whole tick.
    cv_.wait_for(l, std::chrono::duration<double>(tick_seconds_), [this] { return quit_; });
    if (quit_) break;
    // tickOnce() takes the same non-recursive mutex itself; calling it with the lock held would
    // deadlock.
    l.unlock();
    tickOnce();
    l.lock();
  }
}

// Queues a minute when the clock is read during its second 0: a tick at 12:30:00 raises 12:30, one
// at 12:30:01 raises nothing. A tick interval above one second can therefore step over a minute.
void OverworldClock::tickOnce() {
  const Time t = utc_now ? utc_now() : utcNow();
  if (t.second != 0) return;
  std::lock_guard<std::mutex> l(mutex_);
  // A late or early wake-up can see second 0 twice: each minute runs once.
  if (last_raised_ && *last_raised_ == std::make_pair(t.hour, t.minute)) return;
  last_raised_ = std::make_pair(t.hour, t.minute);
  events_.push_back(t);
}

// The frame-counted counterpart of tickOnce(), called once per update(). It returns at once when
// useFrames() is not in force, so update() can call it in either mode.
void OverworldClock::frame() {
  std::lock_guard<std::mutex> l(mutex_);
  if (minute_frames_ <= 0) return;
  // With minute_frames_ = 3, calls one and two return here and the third moves the time on by a
  // minute.
  if (++frame_count_ < minute_frames_) return;
  frame_count_ = 0;
  frame_time_.minute += 1;
  if (frame_time_.minute >= 60) {
    frame_time_.minute = 0;
    // Midnight wraps: from 23:59 the minute becomes 0 and the hour (23 + 1) % 24 = 0. There is no
    // day count.
    frame_time_.hour = (frame_time_.hour + 1) % 24;
  }
  events_.push_back(frame_time_);
}

// Copies and empties the queue under one lock, so an event raised meanwhile falls into this batch
// or the next and is not lost. The lock is released before the caller runs scripts on the result.
std::vector<OverworldClock::Time> OverworldClock::takeEvents() {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<Time> out(events_.begin(), events_.end());
  events_.clear();
  return out;
}

// Frame time wins whenever it is in use; otherwise the replaceable utc_now source is asked, with
// the built-in UTC clock as fallback.
OverworldClock::Time OverworldClock::now() const {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (minute_frames_ > 0) return frame_time_;
  }
  return utc_now ? utc_now() : utcNow();
}

// ---- construction -----------------------------------------------------------------

std::shared_ptr<Overworld> Overworld::create(VantleGame* engine, OverworldOptions options) {
  // Construction takes two steps because init() calls shared_from_this(), which works only once a
  // shared_ptr owns the object. Calling init() from the constructor would throw.
  std::shared_ptr<Overworld> ow(new Overworld());
  ow->init(engine, std::move(options));
  return ow;
}

// A null engine gives a state without drawing: the GL calls and the shader setup below are
// skipped, while maps, scripts and the clock still work.
void Overworld::init(VantleGame* eng, OverworldOptions o) {
  engine_game = eng;
  CameraState::engine = eng;
  app = o.app ? o.app : (eng ? eng->vantle : nullptr);
  audio = o.audio;
  // Falls back to the engine's handler when the options bring none. Audio can stay null
  // afterwards, so the sound methods test for it before playing.
  if (!audio && eng && eng->Audio)
    if (auto* h = dynamic_cast<HandlerAudio*>(eng->Audio.get())) audio = h->handler.get();
  editor = false;
  // Frame time takes precedence over the UTC thread, so that minutes come from one source and are
  // not raised twice.
  if (o.minute_frames > 0) clock.useFrames(o.minute_frames, o.start_time);
  else if (o.start_clock) clock.startThread();
  base_render_buffer = o.base_render_buffer;
  if (auto sr = std::dynamic_pointer_cast<ui2d::StateRender>(base_render_buffer))
    sr->state = std::static_pointer_cast<State>(shared_from_this());
  // Follows the assignment of base_render_buffer, whose size overrides the window's.
  setWindowSize();
  loadProjectSettings();
  printing_buffers = 0;
  initAsync();
  if (eng) glEnable(GL_CULL_FACE), glCullFace(GL_BACK);
  camera = std::make_shared<OverworldCamera>(*this, *this);
  update_camera = false;
  player_controller = std::make_shared<PlayerController>(*this);
  player = nullptr;
  setupFrameBuffers();
  setupEnvironment();
  // A moving free camera changes which planes are nearest below it.
  on_free_camera_moved = [this] {
    if (max_reflection_count != 0) updateReflectionPlanes();
  };
  // Map terrain samples the compositor's reflection image: built before any map.
  if (eng) {
    setupRenderCompositeShader();
    setupSkyboxShader();
  }
  debug_draw = std::make_shared<DebugDraw>(eng ? std::make_shared<DebugDrawShaders>() : nullptr);
  // createBuiltinCharacter() goes through this factory too, so it has to be set before sprites are
  // made.
  sprite_factory = [this](const SpriteSpec& wanted) { return makeSpriteFromSpec(*this, wanted); };
  sprite_batcher_dynamic = std::make_shared<SpriteBatcherDynamic>(this);
  if (eng) {
    const auto shadow = app ? app->plugin_folder_path({"overworld25", "assets", "images", "shadow.png"})
                            : std::optional<std::string>();
    sprite_batcher_dynamic->setupDrawing(shadow ? *shadow : std::string("plugins/overworld25/assets/images/shadow.png"));
    sprite_batcher_dynamic->updateLighting(current_uniforms);
  }
  // A given seed makes runs repeatable. It is cut to 32 bits, so seeds that differ by a multiple
  // of 2^32 give the same sequence.
  random_generator.seed(o.random_seed ? uint32_t(*o.random_seed) : std::random_device{}());
  // Runs without an app count as development runs for the camera keys, but the next line still
  // turns map watching off for them.
  allow_camera_controls = !app || app->run_mode != GAME;
  // Done before the start map is built, because makeMap() calls watchMap(), which tests this
  // value.
  if (!app || app->run_mode == GAME) map_watch_frames = 0;
  G().debug("allow_camera_controls", allow_camera_controls);
  if (o.start_map) {
    G().debug("load start map", *o.start_map);
    // Comes last: loading a map may run scripts, which can reach the camera, the batcher, the
    // sprite factory and the settings made above.
    warpToMap(o.start_map, o.start_node);
  }
}

// Works in physical pixels: a 1280 by 720 screen at a dpi scale of 2 gives 2560 by 1440. When the
// state renders into a UI element, that element's size replaces this.
void Overworld::setWindowSize() {
  if (engine_game)
    window_size = {int(engine_game->screensize.first * engine_game->dpi_scale),
                   int(engine_game->screensize.second * engine_game->dpi_scale)};
  if (auto sr = std::dynamic_pointer_cast<ui2d::StateRender>(base_render_buffer))
    window_size = {int(sr->render_width), int(sr->render_height)};
}

Overworld::~Overworld() {
  clock.stop();
  // Unloading maps must not clear buffers that are going away with us.
  frame_buffers.clear();
  // Maps are unloaded explicitly while the other members still exist, instead of leaving it to the
  // order in which members are destroyed.
  for (auto& [id, m] : maps) m->unload();
  maps.clear();
}

py::object Overworld::pyObject() { return py::cast(shared_from_this()); }

// ---- settings -----------------------------------------------------------------------

vantle::Map Overworld::settingsDefaults(const VelApp& a) {
  // Splits a relative path into the parts the app expects: "assets/audio/hop.wav" becomes
  // "overworld25", "assets", "audio", "hop.wav".
  auto plugin = [&](const std::string& rel) {
    std::vector<std::string> parts = {"overworld25"};
    for (const auto& p : fs::path(rel)) parts.push_back(p.string());
    return Value(*a.plugin_folder_path(parts));
  };
  vantle::Map sfx{{"collision", plugin("assets/audio/bunp.wav")},
                  {"hop", plugin("assets/audio/hop.wav")},
                  {"land", plugin("assets/audio/land.wav")},
                  {"alert", plugin("assets/audio/hey.wav")}};
  vantle::Map animations;
  // The order is the order of the picture: name i gets frames 2i and 2i + 1. "smile" at index 2
  // shows frames 4 and 5, and "oh" at 11 shows 22 and 23, the last of the 8 by 3 sheet. Inserting
  // a name shifts the frames of those after it.
  const char* names[] = {"...", "music_note", "smile", "grumpy", "!", "<3", "grin", "angry", "?", "psn", "sad", "oh"};
  for (int i = 0; i < 12; ++i)
    animations.set(names[i], Value(vantle::Map{{"cycle_time", Value(1.0)},
                                               {Key(int64_t(0)), Value(List{Value(2 * i), Value(2 * i + 1)})}}));
  vantle::Map emotes{{"diffuse", plugin("assets/images/emotes.png")},
                     {"lit", plugin("assets/images/emotes.png")},
                     {"canvas_split", Value(List{Value(8), Value(3)})},
                     {"canvas_size", Value(List{Value(16), Value(16)})},
                     {"animations", Value(animations)}};
  return vantle::Map{{"sfx", Value(sfx)}, {"emotes", Value(emotes)}};
}

void Overworld::loadProjectSettings() {
  // Without an app there is no project folder, and PROJECT_SETTINGS keeps what it had.
  if (!app) return;
  const std::string path = app->project_folder_path({"overworld25", "settings.velson"});
  if (!fs::is_regular_file(path)) throw std::runtime_error(path + ": the overworld settings file is missing");
  vantle::Map settings = app->readDataFile(path);
  const vantle::Map defaults = settingsDefaults(*app);
  // No presets: the built-in lighting until a script sets one.
  if (!settings.contains("lighting_presets")) settings.set("lighting_presets", Value(List{}));
  // Every missing key at once, so a new project is not fixed one run at a time.
  std::vector<std::string> missing;
  // The defaults double as the list of required keys. A key they do not have is not checked and
  // stays in the settings.
  for (const auto& [section, entries] : defaults) {
    const Value* have = settings.find(section);
    if (!have) {
      // A section that is absent altogether is reported key by key, so the message names
      // everything to be added.
      for (const auto& [key, def] : entries.asMap())
        missing.push_back("\"" + section.text() + "\" / \"" + key.text() + "\"");
      continue;
    }
    if (!have->isMap()) throw std::runtime_error(path + ": \"" + section.text() + "\" must be a dictionary");
    for (const auto& [key, def] : entries.asMap())
      if (!have->asMap().contains(key)) missing.push_back("\"" + section.text() + "\" / \"" + key.text() + "\"");
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    throw std::runtime_error(path + ": missing key" + (missing.size() > 1 ? "s " : " ") + list +
                             " (each must be there; the value \"default\" takes the engine's own)");
  }
  // Project sound files live in the project's sfx folder; "default" takes the plugin's.
  for (auto& [key, v] : settings["sfx"].asMap())
    if (!(v.isText() && v.asText() == "default")) v = Value(sfxPath(str(v)));
  // Runs after the sound paths were expanded. The loop above leaves the text "default" alone, and
  // it is swapped here; in the other order the plugin's full paths would be put through sfxPath()
  // as if they were project files.
  for (const auto& [section, entries] : defaults)
    for (const auto& [key, def] : entries.asMap()) {
      // The missing-key check has already thrown if this entry were absent, so the lookup finds an
      // existing value.
      Value& v = settings[section].asMap()[key];
      if (v.isText() && v.asText() == "default") v = def;
    }
  // How long one map script may run before it is stopped (seconds).
  Script::time_limit = 1.0;
  if (const Value* limit = settings.find("script_time_limit")) {
    // Written as not above 0 instead of as 0 or below, so that a NaN is refused as well.
    if (!limit->isNumber() || !(limit->asNumber() > 0))
      throw std::runtime_error(path + ": \"script_time_limit\" must be a number of seconds above 0");
    Script::time_limit = limit->asNumber();
  }
  // Assigned after the checks, so a settings error leaves the previous project settings in place.
  PROJECT_SETTINGS = settings;
  if (audio) {
    std::vector<std::string> paths;
    for (const auto& [key, v] : PROJECT_SETTINGS["sfx"].asMap())
      if (v.isText()) paths.push_back(v.asText());
    audio->preloadSoundFiles(paths, true);
  }
}

std::string Overworld::sfxPath(const std::string& file) const {
  return app ? app->project_folder_path({"overworld25", "sfx", file}) : file;
}

// ---- maps ---------------------------------------------------------------------------

std::shared_ptr<overworld25::Map> Overworld::getMap(const std::string& id) const {
  // Null means not in the list, which callers use as the test for whether a map still has to be
  // made. A map found here may still be streaming.
  for (const auto& [k, m] : maps)
    if (k == id) return m;
  return nullptr;
}

std::string Overworld::compiledMapPath(const std::string& id) const {
  return app ? app->project_folder_path({"overworld25", "compiled-maps", id + ".velcm"}) : id + ".velcm";
}

std::shared_ptr<overworld25::Map> Overworld::makeMap(const std::string& id, Vec3d position, Vec3d rotation,
                                                     const overworld25::Map* relative_to) {
  // Only builds the map. The caller adds it to maps and then loads or streams it. When relative_to
  // is given, the position and rotation are meant relative to that map, otherwise to the origin.
  MapOptions mo;
  mo.position = position;
  mo.rotation = rotation;
  mo.relative_to_map = relative_to;
  mo.file = compiledMapPath(id);
  mo.audio = audio;
  mo.overworld_folder = app ? app->project_folder_path({"overworld25"}) : "";
  // The files are stamped before the caller reads them, so an edit made in between still differs
  // from the stamp and is picked up by the next check.
  watchMap(id);
  return std::make_shared<overworld25::Map>(this, id, mo);
}

void Overworld::unloadMap(const std::string& id) {
  for (auto it = maps.begin(); it != maps.end(); ++it)
    if (it->first == id) {
      // Holds the map past the erase, which may drop the last other reference. It leaves the list
      // before unload() runs, so a getMap() during the unload does not find it. An id that is not
      // loaded is ignored.
      auto m = it->second;
      maps.erase(it);
      m->unload();
      return;
    }
}

// Logs neighbour keys that lead nowhere. A map is checked once it and all its linked maps are
// loaded; before that, a missing node may simply not have arrived yet.
void Overworld::checkLinks() {
  // Indexed by the direction number, so the order must match that of neighbour_keys.
  static const char* kDirections[] = {"SOUTH", "WEST", "NORTH", "EAST"};
  auto loaded = [](const std::shared_ptr<overworld25::Map>& m) { return m && m->loaded && !m->unloaded; };
  for (const auto& [id, m] : maps) {
    if (!loaded(m)) continue;
    bool all_here = true;
    for (const auto& l : m->linked_maps_to_load)
      if (!loaded(getMap(l.id))) all_here = false;
    if (!all_here) continue;
    for (const auto& n : m->nodes)
      for (int d = 0; d < 4; ++d) {
        const auto& k = n->neighbour_keys[size_t(d)];
        if (!k || m->node_index.count(*k)) continue;
        bool found = false;
        // Searches all loaded maps, not just the linked ones, so a node supplied by a further map
        // raises no warning.
        for (const auto& [oid, o] : maps)
          if (loaded(o) && o->node_index.count(*k)) found = true;
        // The insert both tests and records: it yields false for a link already reported. It is
        // evaluated only for links not found, so good links do not fill the set.
        if (found || !warned_links_.insert(m->id + "/" + n->key + "/" + kDirections[d]).second) continue;
        G().log("WARNING: map " + m->id + ": the link from cell " + n->cell + " (node " + n->key + ") to the " +
                  kDirections[d] + " leads to node " + *k + ", which neither it nor its linked maps have");
      }
  }
}

// Goes to a map and node, by default the current map. If the node is on the map already loaded,
// the player is just moved; otherwise all maps are dropped and the target is loaded with its
// links. Either way the place is saved and then is started.
void Overworld::warpToMap(const std::optional<std::string>& map_id, const std::optional<std::string>& node_key,
                          bool force_reload, const async::AsyncValue& then) {
  if (auto cur = currentMap()) cur->stopAllSounds();
  const std::string id = map_id.value_or(current_map);
  G().debug("WARP TO MAP", id, node_key ? *node_key : std::string("None"));
  auto runThen = [&] {
    // The player's place for the next start: a warp is an arrival too.
    if (player && app)
      if (auto n = player->getNode())
        if (auto nm = n->mapIfLoaded()) {
          app->setSaveVar("map", Value(nm->id));
          app->setSaveVar("node", Value(n->key));
        }
    if (then.isNone()) return;
    // An empty action serves as the carrier: then is chained to it, and calling the action starts
    // the chain.
    auto a = createAction(async::fn([] {}, "warp then"));
    a->then(then);
    a->call();
  };
  // The short way keeps the map and its state. It needs a node key, so a warp to the current map
  // without one reloads the map. force_reload skips this branch, which a changed map file depends
  // on.
  if (id == current_map && node_key && !force_reload) {
    auto cur = currentMap();
    if (cur && cur->node_index.count(*node_key) && player) {
      player->moveToNode(*node_key);
      runThen();
      return;
    }
  }
  // A missing file is the warp's error; nothing is unloaded for it.
  const std::string path = compiledMapPath(id);
  if (!fs::is_regular_file(path))
    throw std::runtime_error("warp to map " + id + ": no compiled map file " + path +
                             (id == ".tmp-test" ? " (the start map is the launch option --map=ID; without it, .tmp-test)"
                                                : ""));
  // The player is taken off its node and out of any half-finished step before the maps go, so it
  // keeps no tie to a node of an unloaded map.
  if (player) {
    player->resetTravellingData();
    player->setNode(nullptr);
  }
  // The list is emptied before the maps unload, so code run by an unload finds none of them
  // through getMap(). The clear() is there because a moved-from container has no guaranteed
  // contents.
  auto old = std::move(maps);
  maps.clear();
  for (auto& [k, m] : old) m->unload();
  // Set before the file is loaded, so scripts run during the load already see the new map as
  // current.
  current_map = id;
  auto m = makeMap(id, {0, 0, 0}, {0, 0, 0});
  maps.emplace_back(id, m);
  // The target map gets the player, at the given node or at its own choice when there is none. The
  // linked maps below are loaded without placing the player.
  m->loadFromFile(node_key ? PutPlayerOnNode(*node_key) : PutPlayerOnNode{});
  for (const auto& link : m->linked_maps_to_load) {
    // Skips a link back to the target map and a map that is linked twice.
    if (getMap(link.id)) continue;
    auto lm = makeMap(link.id, link.position, link.rotation);
    maps.emplace_back(link.id, lm);
    lm->loadFromFile(false);
  }
  std::string list;
  for (const auto& [k, mm] : maps) list += (list.empty() ? "" : ", ") + k;
  G().debug("current map list after warp", "[" + list + "]");
  runThen();
}

// Brings the loaded maps in line with the new map's links. If A links B and C, and B links A and
// D, then walking from A to B unloads C, keeps A and streams D. The map just left is not put on
// the unload list even if the new one has no link back, so old_map stays valid here.
void Overworld::traveledOntoMap(overworld25::Map& old_map, overworld25::Map& new_map) {
  G().debug("traveledOntoMap", old_map.id, new_map.id);
  current_map = new_map.id;
  std::vector<std::string> should = {new_map.id};
  for (const auto& l : new_map.linked_maps_to_load) should.push_back(l.id);
  auto wanted = [&](const std::string& id) { return std::find(should.begin(), should.end(), id) != should.end(); };
  std::vector<std::string> to_unload;
  for (const auto& l : old_map.linked_maps_to_load)
    if (!wanted(l.id) && l.id != old_map.id && getMap(l.id)) to_unload.push_back(l.id);
  for (const auto& id : to_unload) unloadMap(id);
  for (const auto& l : new_map.linked_maps_to_load) {
    if (getMap(l.id)) continue;
    // Link positions are given from new_map's own frame. After walking, that map need not lie at
    // the origin, so it is passed along as the reference.
    auto lm = makeMap(l.id, l.position, l.rotation, &new_map);
    maps.emplace_back(l.id, lm);
    // Unlike a warp, this spreads the loading over later frames through updateStream(), so walking
    // across a border does not stop the game.
    lm->streamFromFile();
  }
  // Spawning comes before the scripts, so the new entities exist for onEnter and are in the copy
  // that gets onPlayerEnterMap.
  new_map.spawnEntitiesFor("onPlayerEnterMap");
  new_map.execMapScript("onEnter");
  // As when the player is placed on a map: walking in is entering it too.
  const auto entities = new_map.map_entities;
  for (const auto& [u, e] : entities) e->runScript("onPlayerEnterMap");
}

// ---- sounds ----------------------------------------------------------------------------

// The audio handler's options from a script's: a positioned sound is panned
// towards its side of the camera and fades out over 256 units; false when
// it would be inaudible.
bool Overworld::soundEffectOptions(const SoundVarOptions& o, SoundEffectOptions& so) const {
  so.loop = o.loop;
  so.muted = o.muted;
  so.speed = o.speed;
  so.end_callback = o.end_callback;
  so.volume = o.volume;
  // Stays in force unless a position at some distance from an existing camera replaces it below.
  if (o.pan) so.pan = *o.pan;
  if (o.position) {
    Vector3 cam = camera ? camera->positionVector() : Vector3();
    Vector3 d(o.position->x - cam.x, o.position->y - cam.y, o.position->z - cam.z);
    Vector3 r = camera ? Vector3(camera->rotation_matrix.rotate(d)) : d;
    const double dist = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    if (dist > 0 && camera) {
      Vector3 right = camera->rotation_matrix.get_row_vec3(0);
      so.pan = (right.x * r.x + right.y * r.y + right.z * r.z) / dist;
    }
    // A linear fade: at distance 64 a sound of volume 0.8 plays at 0.8 * 0.75 = 0.6, and from 256
    // on the factor is 0. The clamp keeps larger distances from giving a negative volume.
    so.volume = o.volume * std::clamp(1.0 - dist / 256.0, 0.0, 1.0);
    if (so.volume <= 0) return false;
  }
  return true;
}

// The part before the colon names the player and the part after it the file: "sfx:door.wav" plays
// door.wav on the player sfx. A malformed name throws; an inaudible sound or missing audio gives
// null, so callers must accept null.
std::shared_ptr<PlayingSound> Overworld::playSoundEffectVar(const std::string& var, const SoundVarOptions& o) {
  if (std::count(var.begin(), var.end(), ':') != 1)
    throw std::invalid_argument("sound variable \"" + var + "\" must hold exactly one colon (player:file)");
  const std::string player_name = var.substr(0, var.find(':'));
  const std::string file = var.substr(var.find(':') + 1);
  SoundEffectOptions so;
  if (!soundEffectOptions(o, so)) return nullptr;
  if (!audio) return nullptr;
  return audio->playSoundEffect(sfxPath(file), player_name, so);
}

// Takes the same options as a sound variable: speed, end_callback and
// position included.
std::shared_ptr<PlayingSound> Overworld::playSoundEffectPreset(const std::string& preset, const SoundVarOptions& o) {
  const Value* sfx = PROJECT_SETTINGS.find("sfx");
  const Value* path = sfx && sfx->isMap() ? sfx->asMap().find(preset) : nullptr;
  // Tested before the audio, so a mistyped preset name is an error on a machine without sound too.
  if (!path || !path->isText()) throw std::out_of_range("no sound preset \"" + preset + "\" in the overworld settings");
  SoundEffectOptions so;
  if (!soundEffectOptions(o, so)) return nullptr;
  if (!audio) return nullptr;
  // The path is used as it stands: loadProjectSettings() has already expanded it, and sfxPath()
  // would prefix it a second time.
  return audio->playSoundEffect(path->asText(), "sfx", so);
}

void Overworld::stopPlayingSound(const std::shared_ptr<PlayingSound>& sound) {
  if (!sound) return;
  G().log("stopPlayingSound", sound->describe());
  // A sound that belongs to a player is removed through that player; one without a player can only
  // be stopped directly.
  if (sound->player) sound->player->deleteSound(sound);
  else sound->stop();
}

std::shared_ptr<PlayingSound> Overworld::getPlayingSoundVar(const std::string& var) {
  if (!audio) return nullptr;
  const auto colon = var.find(':');
  // Sounds on the sfx player are looked up by file name, so "sfx:hop.wav" searches for "hop.wav".
  // Any other name is taken whole as an object id, which is how playMusicVar() labels its music.
  if (colon != std::string::npos && var.substr(0, colon) == "sfx")
    return audio->getPlayingSound(vantle::Map{{"file_name", Value(var.substr(colon + 1))}});
  return audio->getPlayingSound(vantle::Map{{"object_id", Value(var)}});
}

std::shared_ptr<PlayingSound> Overworld::playMusicVar(const std::string& var, const MusicVarOptions& o) {
  G().log("playMusicVar", var, o.player);
  const std::string path = app ? app->project_folder_path({"overworld25", "music", var + ".mus"}) : var + ".mus";
  // Read first: a description that does not parse is an error even without sound.
  const MusicDescription desc = readMusicDescription(path);
  if (!audio) return nullptr;
  MusicFileOptions mo;
  mo.player = o.player;
  mo.start_section = o.start_section;
  mo.volume = o.volume;
  mo.muted = o.muted;
  mo.pan = o.pan;
  mo.end_callback = o.end_callback;
  // This label is what getPlayingSoundVar() searches for; without it a script could not find the
  // music again by its name.
  mo.object_id = Value(var);
  return playMusicDescription(*audio, desc, mo);
}

// ---- the frame -----------------------------------------------------------------------

void Overworld::handle_input() {
  // Limits a buffer dump to one frame: the key below sets it to 1, the following draw() saves the
  // images, and the next update() clears it here.
  printing_buffers = 0;
  // Called before the early returns, so the player controller runs in frames without a new key
  // press as well.
  if (player_controller) player_controller->handleInput();
  if (!engine_game || !engine_game->Input) return;
  auto& in = *engine_game->Input;
  if (!(in.action() || !in.keys_pressed.empty())) return;
  if (allow_camera_controls && in.wasPressed(" ")) {
    camera->mode = camera->nextMode();
    if (engine_game->testing && debug_client) debug_client->sendCameraMode(camera->mode);
  }
  // The keys below are development tools and do nothing in game mode.
  if (app && app->run_mode != GAME) {
    if (in.wasPressed("v"))
      for (auto& [k, m] : maps) m->setVariation("winter");
    if (in.wasPressed("c"))
      for (auto& [k, m] : maps) m->setVariation("default");
    if (in.wasPressed("0")) draw_maps_wireframe = !draw_maps_wireframe;
    if (in.wasPressed("b") && engine_game) {
      saveAllBuffers();
      printing_buffers = 1;
    }
    if (in.wasPressed("o"))
      for (auto& [k, m] : maps) m->sprite_batcher_static->outputTextures();
    // Steps through the presets and wraps: with three of them, 2 goes to (2 + 1) % 3 = 0, and no
    // current preset starts at 0. The empty test also prevents a modulo by zero.
    if (in.wasPressed("l") && !lighting_presets.empty())
      setCurrentLightingPreset(current_lighting_preset ? (*current_lighting_preset + 1) % int64_t(lighting_presets.size())
                                                       : 0);
  }
}

void Overworld::update() {
  // Comes before the copy below, since a reload replaces the whole map list.
  checkMapFiles();
  // Copy: a finished stream may warp or unload.
  auto current = maps;
  for (auto& [k, m] : current)
    if (m->streaming && !m->unloaded) m->updateStream();
  // Clock events raised since the last frame run here, on the main thread.
  clock.frame();
  for (const auto& t : clock.takeEvents()) minute(t);
  updateAsync();
  if (!editor && engine_game && engine_game->ui)
    if (auto ui = std::dynamic_pointer_cast<ui2d::UI>(engine_game->ui)) ui->update();
  handle_input();
  checkLightingTween();
  // The camera is settled before the sprites update, so they and the dynamic batcher work with
  // this frame's camera position.
  applyCameraMode();
  updateCamera();
  // By index, each map held while it updates: a sprite's script may warp or unload maps.
  for (size_t i = 0; i < maps.size(); ++i)
    if (auto m = maps[i].second; !m->unloaded) m->updateSprites();
  if (sprite_batcher_dynamic) sprite_batcher_dynamic->update();
  if (debug_draw) debug_draw->update();
}

// Rebuilds the camera matrix when something asked for it or when forced. The steps after that run
// each time, because the batcher and the skybox need the current position even if the matrix was
// kept.
void Overworld::updateCamera(bool force) {
  if (!camera) return;
  if (force || update_camera) {
    camera->rebuildMatrix();
    update_camera = false;
  }
  // The camera matrix places the camera in the world; drawing needs the opposite, from world to
  // camera, hence the inverse.
  camera->matrix_cache = camera->matrix.get_inverse().to_opengl();
  if (sprite_batcher_dynamic) sprite_batcher_dynamic->setCameraPos();
  if (skybox_shader) skybox_shader->setUniform("camera_pos", {camera->pos[0], camera->pos[1], camera->pos[2]});
  if (engine_game && engine_game->testing && debug_client) debug_client->sendCameraUpdate(*camera);
}

void Overworld::draw() {
  if (engine_game && composite_shader) {
    drawScene();
    // The composite went into the UI's element; the UI draws to the window.
    if (base_render_buffer) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      // The framebuffer was bound by a direct GL call, so the record of the current one is dropped
      // to keep it from naming a buffer that is no longer bound.
      currentFrameBuffer().reset();
    }
  }
  if (engine_game && !editor && engine_game->ui)
    if (auto ui = std::dynamic_pointer_cast<ui2d::UI>(engine_game->ui)) ui->draw();
  ++frame_id;
  hintFreeCamera();
}

// A map whose scripts never set a camera mode shows only the sky: the camera
// stays FREE at the origin while it follows the player. After a second of
// that, one line tells the game maker the fix.
void Overworld::hintFreeCamera() {
  if (free_camera_hinted || !camera) return;
  const bool stuck = camera->mode == FREE && camera->pos[0] == 0 && camera->pos[1] == 0 && camera->pos[2] == 0 &&
                     camera->following_entity.lock();
  // One frame that does not match starts the count again, so a camera that merely passes the
  // origin gives no hint.
  free_camera_frames = stuck ? free_camera_frames + 1 : 0;
  if (free_camera_frames < 60) return;
  free_camera_hinted = true;
  G().log("Hint: the camera is FREE at the origin while it follows the player, so only the sky shows. A map's "
          "onLoad script can set a mode, for example camera.setMode(camera.FOLLOW_LOCKED_GLOBAL).");
}

// Renders one frame in a fixed order: reflections, sky, terrain, opaque items, translucent items,
// shadows, then outlines and debug lines in buffers of their own, and at the end the merge into
// the composite.
void Overworld::drawScene() {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  setup3D();
  // The reflection image has to be finished before the main pass, because terrain samples it. With
  // no planes the whole pass is saved.
  if (!reflection_planes.empty()) {
    frameBuffer("reflection_map")->bind(std::array<float, 4>{0, 0, 0, 0});
    glDisable(GL_BLEND);
    for (auto& [k, m] : maps) m->draw(true);
    glEnable(GL_BLEND);
    if (printing_buffers) saveBufferToImage("reflection_map", printing_buffers);
    drawReflectionRenders();
    // The reflection renders were drawn in between, so the 3D setup is made again for the main
    // pass.
    setup3D();
  }
  const auto& sky = current_uniforms.sky;
  // Clearing to the sky colour supplies the background wherever no skybox or map is drawn.
  frameBuffer("colour_and_depth")->bind(std::array<float, 4>{float(sky[0]), float(sky[1]), float(sky[2]), 1.0f});
  if (current_has_skybox) drawSkybox();
  for (auto& [k, m] : maps) {
    // Each map's sprites receive the camera before they are drawn, otherwise they would show last
    // frame's view.
    m->uploadCameraToSprites();
    m->draw();
  }
  if (sprite_batcher_dynamic) sprite_batcher_dynamic->uploadCameraMatrix();
  // Opaque items of all maps and the dynamic batcher come before any translucent ones. Blending
  // needs the colour and depth behind it to be there already, also across map borders.
  for (auto& [k, m] : maps) m->drawItems(std::nullopt, false, false);
  if (sprite_batcher_dynamic) sprite_batcher_dynamic->draw(std::nullopt, OPAQUE);
  for (auto& [k, m] : maps) m->drawItems(std::nullopt, false, true);
  if (sprite_batcher_dynamic) sprite_batcher_dynamic->draw(std::nullopt, TRANSL);
  for (auto& [k, m] : maps) m->drawShadows();
  if (sprite_batcher_dynamic) sprite_batcher_dynamic->draw(std::nullopt, SHADOW);
  // Outlined props and debug lines go into separate transparent buffers, so the composite step can
  // treat them apart from the scene.
  frameBuffer("outlined_objects")->bind(std::array<float, 4>{0, 0, 0, 0});
  for (auto& [k, m] : maps) m->drawProps(std::nullopt, true);
  frameBuffer("debug_draw")->bind(std::array<float, 4>{0, 0, 0, 0});
  if (debug_draw) debug_draw->draw();
  if (printing_buffers) {
    saveBufferToImage("colour_and_depth", printing_buffers);
    saveBufferToImage("colour_and_depth", printing_buffers, true);
  }
  mergeBuffersIntoComposite();
}

void Overworld::refreshFramebuffers() {
  FramebufferState::refreshFramebuffers();
  if (engine_game && engine_game->ui) engine_game->ui->refreshFramebuffers();
}

void Overworld::minute(const OverworldClock::Time& t) {
  // Pins the time for the scripts below: gameTime() returns the minute being raised, even if the
  // real clock has moved on by the time they run.
  event_time_ = t;
  // A copy holds each map alive while its scripts run, since one of them may warp. The unloaded
  // tests then skip maps that such a script has dropped.
  auto current = maps;
  for (auto& [k, m] : current) {
    if (m->unloaded) continue;
    // At 14:00 both events run, onHour before onMinute; at 14:01 only onMinute.
    if (t.minute == 0) {
      m->execMapScript("onHour");
      if (m->unloaded) continue;
      for (auto& [u, e] : m->map_entities) e->runScript("onHour");
    }
    if (m->unloaded) continue;  // a script warped away
    m->execMapScript("onMinute");
    if (m->unloaded) continue;
    for (auto& [u, e] : m->map_entities) e->runScript("onMinute");
  }
  event_time_.reset();
}

OverworldClock::Time Overworld::gameTime() const { return event_time_ ? *event_time_ : clock.now(); }

// ---- scripts ---------------------------------------------------------------------------

ScriptNames Overworld::standardScriptNames() {
  py::object self = pyObject();
  py::module_ ow = py::module_::import("vantle.overworld25");
  // Python gets a plain reference and does not own the app, so the app must outlive the scripts
  // that use it.
  py::object app_obj = app ? py::cast(app, py::return_value_policy::reference) : py::object(py::none());
  // Without an app these names are still defined, as None, so a script that mentions one meets
  // None and not an unknown name.
  auto appFn = [&](const char* n) { return app ? py::object(app_obj.attr(n)) : py::object(py::none()); };
  py::object ui_obj = py::none();
  if (engine_game && engine_game->ui)
    if (auto ui = std::dynamic_pointer_cast<ui2d::UI>(engine_game->ui)) ui_obj = py::cast(ui);
  py::dict opposites;
  for (int d = 0; d < 4; ++d) opposites[py::int_(d)] = DIRECTION_OPPOSITES[size_t(d)];
  ScriptNames n;
  // The overworld, the helper object and the UI by their classes' rules;
  // the player by the rule of this name: only its operations.
  n.emplace_back("overworld", getPrivatised(self));
  n.emplace_back("camera", camera ? getPrivatised(py::cast(camera)) : py::object(py::none()));
  n.emplace_back("player", player ? makePrivatiser(py::cast(player), std::nullopt, std::nullopt, true)
                                  : py::object(py::none()));
  n.emplace_back("G", getPrivatised(py::module_::import("vantle").attr("G")()));
  n.emplace_back("ui", getPrivatised(ui_obj));
  n.emplace_back("gametime", ow.attr("GameTime")(self));
  n.emplace_back("getPlayingSound", self.attr("getPlayingSoundVar"));
  n.emplace_back("playMusicVar", self.attr("playMusicVar"));
  n.emplace_back("warp", self.attr("warpToMap"));
  for (const char* f : {"getSaveVar", "setSaveVar", "deleteSaveVar", "save", "getGameSetting", "setGameSetting",
                        "getTempVar", "setTempVar", "deleteTempVar"})
    n.emplace_back(f, appFn(f));
  n.emplace_back("linearTween", self.attr("createTween"));
  n.emplace_back("easeTween", self.attr("createEasingTween"));
  n.emplace_back("wait", self.attr("createWait"));
  n.emplace_back("action", self.attr("createAction"));
  n.emplace_back("lateCall", self.attr("lateCall"));
  n.emplace_back("SOUTH", py::int_(SOUTH));
  n.emplace_back("WEST", py::int_(WEST));
  n.emplace_back("NORTH", py::int_(NORTH));
  n.emplace_back("EAST", py::int_(EAST));
  n.emplace_back("DIRECTION_OPPOSITES", opposites);
  return n;
}

// ---- sprites -----------------------------------------------------------------------------

py::dict spriteOptionsFromDataFile(const Value& data) {
  // Passes on just these four settings and ignores the rest of the file. Data that is not a
  // dictionary gives an empty result.
  py::dict o;
  if (!data.isMap()) return o;
  for (const char* k : {"canvas_size", "canvas_split", "animations", "has_semitransparency"})
    if (const Value* v = data.asMap().find(k)) o[k] = bindings::toPy(*v);
  return o;
}

// Makes one of two characters whose animations are defined in code. "player-velbot" selects the
// first; any other name gets the second sprite but keeps its own name as unique.
std::shared_ptr<Entity> Overworld::createBuiltinCharacter(const std::string& which, const std::shared_ptr<Node>& node) {
  // Python dictionaries and tuples are built below, which requires the interpreter lock, and the
  // caller may be plain C++ code.
  py::gil_scoped_acquire gil;
  SpriteSpec wanted;
  wanted.node = node;
  wanted.entity.unique = which;
  wanted.entity.travel_time = 0.5;
  wanted.entity.blocks_node = true;
  auto frames = [](std::initializer_list<int> l) {
    py::list out;
    for (int f : l) out.append(f);
    return out;
  };
  py::dict anims;
  if (which == "player-velbot") {
    wanted.sprite_id = "velbot";
    // The 4 by 5 sheet holds frames 0 to 19, four for each direction: idle, two walk frames,
    // chequer. WEST therefore has 4, then 5 and 6, then 7. The last four, 16 to 19, are the wave,
    // shared by all directions.
    wanted.options["canvas_split"] = py::make_tuple(4, 5);
    py::dict idle, walk, chequer, wave;
    idle[py::int_(SOUTH)] = frames({0}); idle[py::int_(WEST)] = frames({4});
    idle[py::int_(NORTH)] = frames({8}); idle[py::int_(EAST)] = frames({12});
    walk["travel_lock"] = 2;
    walk[py::int_(SOUTH)] = frames({1, 2}); walk[py::int_(WEST)] = frames({5, 6});
    walk[py::int_(NORTH)] = frames({9, 10}); walk[py::int_(EAST)] = frames({13, 14});
    chequer[py::int_(SOUTH)] = frames({3}); chequer[py::int_(WEST)] = frames({7});
    chequer[py::int_(NORTH)] = frames({11}); chequer[py::int_(EAST)] = frames({15});
    wave["cycle_time"] = 0.5;
    for (int d = 0; d < 4; ++d) wave[py::int_(d)] = frames({16, 17, 18, 19});
    anims["idle"] = idle; anims["walk"] = walk; anims["chequer"] = chequer; anims["wave"] = wave;
  } else {
    wanted.sprite_id = "tamberlow";
    // The 6 by 4 sheet has six frames per direction, starting at 0 for NORTH, 6 for SOUTH, 12 for
    // WEST and 18 for EAST. Walking returns to the standing frame between steps, so SOUTH runs 7,
    // 6, 8, 6.
    wanted.options["canvas_split"] = py::make_tuple(6, 4);
    py::dict idle, walk, guitar;
    idle[py::int_(NORTH)] = frames({0}); idle[py::int_(SOUTH)] = frames({6});
    idle[py::int_(WEST)] = frames({12}); idle[py::int_(EAST)] = frames({18});
    walk["travel_lock"] = 0.5;
    walk[py::int_(SOUTH)] = frames({7, 6, 8, 6}); walk[py::int_(WEST)] = frames({13, 12, 14, 12});
    walk[py::int_(NORTH)] = frames({1, 0, 2, 0}); walk[py::int_(EAST)] = frames({19, 18, 20, 18});
    guitar["cycle_time"] = 2;
    guitar[py::int_(SOUTH)] = frames({9, 10, 9, 11}); guitar[py::int_(WEST)] = frames({15, 16, 15, 17});
    guitar[py::int_(NORTH)] = frames({3, 4, 3, 5}); guitar[py::int_(EAST)] = frames({21, 22, 21, 23});
    anims["idle"] = idle; anims["walk"] = walk; anims["guitar"] = guitar;
  }
  wanted.entity.sprite_id = wanted.sprite_id;
  wanted.options["image_set"] = wanted.sprite_id;
  wanted.options["sprite_id"] = wanted.sprite_id;
  wanted.options["canvas_size"] = py::make_tuple(32, 32);
  wanted.options["animations"] = anims;
  wanted.options["unique"] = which;
  wanted.options["travel_time"] = 0.5;
  wanted.options["blocks_node"] = true;
  wanted.auto_spawn = true;
  return sprite_factory(wanted);
}

// ---- live map reloading (development runs) ---------------------------------------
//
// A map edited while the game runs is compiled and loaded again in place,
// so the game maker sees the change without restarting and walking back.

std::string Overworld::mapSourcePath(const std::string& id) const {
  return app ? app->project_folder_path({"overworld25", "map-sources", id + ".velson"}) : id + ".velson";
}

// A path that is missing or not a regular file gives a stamp with exists false, which callers test
// before comparing.
Overworld::FileStamp Overworld::fileStamp(const std::string& path) {
  struct stat st {};
  FileStamp s;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.exists = true;
  // Nanoseconds tell apart two saves within one second. Size and inode add to that: a file swapped
  // in by a rename has another inode even if its time is the same.
  s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.size = int64_t(st.st_size);
  s.inode = int64_t(st.st_ino);
  return s;
}

// A new Map reads its file now: what is on disk now is what it shows.
void Overworld::watchMap(const std::string& id) {
  if (map_watch_frames <= 0) return;
  watched_maps_[id] = {fileStamp(mapSourcePath(id)), fileStamp(compiledMapPath(id))};
}

// Returns true only when a new compiled file is in place. Any failure is logged and turned into
// false, so a typo in a map source does not stop the running game.
bool Overworld::recompileMap(const std::string& id) {
  const std::string source = mapSourcePath(id), out = compiledMapPath(id);
  G().log("Map source " + source + " changed: compiling it");
  try {
    mapc::CompileOptions opts;
    opts.progress = false;
    const mapc::CompiledMap m = mapc::compileMapSource(source, opts);
    // The output is named after the old id, so writing a map with another id there would put the
    // wrong map under that name.
    if (m.id != id)
      throw std::runtime_error(source + ": the map's id is now \"" + m.id + "\", not \"" + id +
                               "\"; the game keeps loading " + id + ".velcm");
    // Beside the target and renamed, as the compiler command does: the
    // game never sees half a map.
    fs::create_directories(fs::path(out).parent_path());
    // In the same folder as the target, so the rename stays within one file system and replaces
    // the old file in a single step.
    const std::string tmp = out + ".part";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(m.bytes.data(), std::streamsize(m.bytes.size()));
      // Closed before the test, because buffered bytes may reach the disk only now, and a full
      // disk would show up here.
      f.close();
      if (!f) {
        // This form of remove reports through ec instead of throwing, so a failed clean-up does
        // not hide the write error below.
        std::error_code ec;
        fs::remove(tmp, ec);
        throw std::runtime_error("cannot write " + tmp);
      }
    }
    fs::rename(tmp, out);
    return true;
  } catch (const std::exception& e) {
    G().error(std::string(e.what()));
    G().error("Map " + id + " was not reloaded: its source does not compile (the map as it was stays loaded)");
    return false;
  }
}

// Looks for changed map files every map_watch_frames updates. A changed source is compiled, a
// changed compiled file is test-read, and if any map passes, one forced warp loads the new state.
void Overworld::checkMapFiles() {
  if (map_watch_frames <= 0) return;
  if (--watch_countdown_ > 0) return;
  watch_countdown_ = map_watch_frames;
  // A streaming map is still reading its file: look again next time.
  for (const auto& [id, m] : maps)
    if (m->streaming) return;
  std::vector<std::string> changed;
  const auto loaded = maps;
  for (const auto& [id, m] : loaded) {
    auto it = watched_maps_.find(id);
    if (it == watched_maps_.end()) continue;
    WatchedMap& w = it->second;
    const FileStamp src = fileStamp(mapSourcePath(id));
    // The stamp is stored before compiling, so a broken source is reported once and not at each
    // check. It is tried again after the next save.
    if (src.exists && src != w.source) {
      w.source = src;
      if (!recompileMap(id)) continue;
    }
    // Taken after the compile step, so a file just written by recompileMap() counts as changed and
    // goes on to the reload. A compiled file replaced on its own takes the same path.
    const FileStamp cm = fileStamp(compiledMapPath(id));
    if (!cm.exists || cm == w.compiled) continue;
    // Stored before the test read for the same reason as the source stamp: an unreadable file
    // gives one error, not a repeated one.
    w.compiled = cm;
    // A compiled file written by hand or by another tool may be bad: the
    // map on screen stays until one loads.
    try {
      std::ifstream f(compiledMapPath(id), std::ios::binary);
      std::stringstream bytes;
      bytes << f.rdbuf();
      (void)readVelcm(bytes.str(), compiledMapPath(id));
    } catch (const std::exception& e) {
      G().error(std::string(e.what()));
      G().error("Map " + id + " was not reloaded: its compiled file cannot be read (the map as it was stays loaded)");
      continue;
    }
    changed.push_back(id);
  }
  if (changed.empty()) return;

  // The player's map and node, or the current map and its start node.
  std::string map_id = current_map;
  std::optional<std::string> node_key;
  // A player on a loaded node decides where to return to; its map is preferred over current_map.
  // Without one, node_key stays empty and the map picks the place.
  if (player)
    if (auto n = player->getNode())
      if (auto nm = n->mapIfLoaded()) {
        map_id = nm->id;
        node_key = n->key;
      }
  std::string list;
  for (const auto& id : changed) list += (list.empty() ? "" : ", ") + id;
  G().log("Reloading map " + list + (node_key ? " (the player stays on node " + *node_key + ")" : std::string()));
  // Forced, because the node exists on the loaded map and the short way would just move the
  // player. The warp drops all loaded maps, so a single call covers every changed one.
  warpToMap(map_id, node_key, true);
  std::string now;
  // Read back after the warp: if the edit removed the old node, the player stands elsewhere, and
  // comparing the keys is how the log message below knows.
  if (player)
    if (auto n = player->getNode()) now = n->key;
  if (node_key && now != *node_key)
    G().log("Map " + map_id + " reloaded: node " + *node_key + " is gone, the player is on the start node " + now);
  else
    G().log("Map " + list + " reloaded" + (now.empty() ? std::string() : ", the player on node " + now));
}

}  // namespace vantle::overworld25
