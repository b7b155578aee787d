// What a loaded map does in the game: map variables, sounds, prop lights,
// sprite creation, lookups, map scripts, the end of loading (placing the
// player, spawning entities, the load and enter scripts) and unloading.
#include <algorithm>
#include <regex>

#include "engineassets/audio/audio_handler.h"
#include "engineassets/bindings/pyvalue.h"
#include "engineassets/data/helper.h"
#include "engineassets/data/velapp.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/node.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sandbox.h"
#include "plugins/overworld25/game/sprite.h"
#include "plugins/overworld25/game/sprite_batcher_dynamic.h"

namespace py = pybind11;

namespace vantle::overworld25 {

// The destructor does none of the work of unload(): sound file usages, the saved map variables and
// the sprites in the dynamic batcher are given up there, so unload a map before dropping it.
Map::~Map() = default;

// A Map object can outlive its unloading while a script or another owner still holds it. Calls
// that would work on released data go through this check and throw; updateSprites() and unload()
// return quietly instead.
void Map::requireLoaded() const {
  if (unloaded) throw UnloadedError("map " + id + " is no longer loaded");
}

// ---- map variables --------------------------------------------------------------

Value Map::getMapVar(const std::string& name, const Value& fallback) const {
  // All variables of one map sit in a single map value under mapVarKey() in the save. The fallback
  // covers a missing save, a stored value that is not a map, and an unknown name; only an unloaded
  // map throws.
  requireLoaded();
  if (!overworld || !overworld->app) return fallback;
  Value all = overworld->app->getSaveVar(mapVarKey(), Value(vantle::Map()));
  if (!all.isMap()) return fallback;
  const Value* v = all.asMap().find(name);
  return v ? *v : fallback;
}

// Reads the whole variable map, changes one entry and writes the whole map back. Without a save
// this throws, unlike reading and deleting, because the value would be lost unnoticed.
void Map::setMapVar(const std::string& name, const Value& value) {
  requireLoaded();
  if (!overworld || !overworld->app) throw std::runtime_error("map " + id + ": map variables need the game's save");
  Value all = overworld->app->getSaveVar(mapVarKey(), Value(vantle::Map()));
  // A stored value of another kind is replaced by an empty map, since asMap() below needs one.
  if (!all.isMap()) all = Value(vantle::Map());
  all.asMap().set(name, value);
  overworld->app->setSaveVar(mapVarKey(), all);
}

void Map::deleteMapVar(const std::string& name) {
  requireLoaded();
  if (!overworld || !overworld->app) return;
  Value all = overworld->app->getSaveVar(mapVarKey(), Value(vantle::Map()));
  // Nothing is written back for an absent name, so deleting a variable that was never set does not
  // leave an empty map in the save.
  if (!all.isMap() || !all.asMap().contains(name)) return;
  all.asMap().erase(name);
  overworld->app->setSaveVar(mapVarKey(), all);
}

// ---- sounds -----------------------------------------------------------------------

std::shared_ptr<PlayingSound> Map::playSoundEffectVar(const std::string& var, const SoundVarOptions& opts,
                                                      Map* for_map) {
  requireLoaded();
  if (!overworld) return nullptr;
  auto sound = overworld->playSoundEffectVar(var, opts);
  // Only sounds still playing are kept to stop on a warp: a long stay on
  // one map would otherwise hold every sound it ever played.
  std::erase_if(playing_sound_effects, [](const auto& s) { return s->stopped; });
  // A null for_map or this map records the sound here, so stopAllSounds() will end it; with
  // another map it plays but is not recorded. Null sounds must stay out of the list, because the
  // erase above and stopAllSounds() dereference its entries unchecked.
  if (sound && (!for_map || for_map == this)) playing_sound_effects.push_back(sound);
  return sound;
}

void Map::stopAllSounds() {
  std::string list = "[";
  for (size_t i = 0; i < playing_sound_effects.size(); ++i)
    list += (i ? ", " : "") + playing_sound_effects[i]->describe();
  G().log("stopAllSounds", list + "]");
  // The list is emptied before the first sound is stopped, so nothing that stopping sets off can
  // disturb the loop. Without an overworld the list is still emptied, but no stop call is made.
  auto sounds = std::move(playing_sound_effects);
  playing_sound_effects.clear();
  if (overworld)
    for (const auto& s : sounds) overworld->stopPlayingSound(s);
}

// ---- prop lights --------------------------------------------------------------------

std::vector<std::string> Map::setPropLight(const std::string& name, bool on, const std::string& node_key) {
  return setPropLight(name, on, getNode(node_key));
}

// Works in two steps: collect the addresses of the matching props, then write the light value into
// each of their vertices. A null node means the whole map. Returns the names of the vertex lists
// written to; a name that matches no prop gives an empty result, not an error.
std::vector<std::string> Map::setPropLight(const std::string& name, bool on, const std::shared_ptr<Node>& node) {
  requireLoaded();
  std::vector<const PropAddress*> taken;
  if (name.find('*') != std::string::npos) {
    // "*" matches any run of characters; everything else matches itself,
    // anywhere in the prop's name.
    std::string re;
    // Example: "lamp.a*" becomes the expression "lamp\.a.*". The search below is not anchored, so
    // it also finds "streetlamp.a2".
    for (char c : name) {
      if (c == '*') re += ".*";
      else if (std::string("\\^$.|?+()[]{}").find(c) != std::string::npos) re += std::string("\\") + c;
      else re += c;
    }
    const std::regex pattern(re);
    for (const auto& [prop_name, addresses] : prop_addresses) {
      if (!std::regex_search(prop_name, pattern)) continue;
      // With a pattern, each address on the given node is taken, not just the first as for an
      // exact name.
      for (const auto& a : addresses)
        if (!node || a.node_key == node->key) taken.push_back(&a);
    }
  } else {
    auto it = std::find_if(prop_addresses.begin(), prop_addresses.end(),
                           [&](const auto& e) { return e.first == name; });
    if (it != prop_addresses.end()) {
      for (const auto& a : it->second) {
        if (node && a.node_key != node->key) continue;
        taken.push_back(&a);
        if (node) break;  // with a node: the first address on it only
      }
    }
  }
  std::vector<std::string> changed;
  for (const PropAddress* a : taken) {
    // An address that points past the loaded chunks is skipped and does not appear in the result.
    if (a->prop_chunk >= terrain_chunks.size()) continue;
    auto& props = terrain_chunks[a->prop_chunk].props;
    // Each chunk keeps four vertex lists, split by translucent or opaque and by single or double
    // sided. The name built next must follow the same choice: a translucent, single-sided prop in
    // chunk 3 gives "tr_single_3".
    std::vector<float>& list = a->translucent ? (a->single_sided ? props.single_transl : props.double_transl)
                                              : (a->single_sided ? props.single_opaque : props.double_opaque);
    const std::string list_name = std::string(a->translucent ? "tr_" : "op_") +
                                  (a->single_sided ? "single_" : "double_") + std::to_string(a->prop_chunk);
    // vbo_offset counts vertices, not floats: offset 4 with count 3 touches vertices 4, 5 and 6.
    // The value at index 10 of each vertex is the light switch, and the bounds check keeps a range
    // that is too long from writing past the list.
    for (uint32_t v = a->vbo_offset; v < a->vbo_offset + a->vert_count; ++v) {
      const size_t at = size_t(v) * PROP_VALUES_PER_VERTEX + 10;
      if (at < list.size()) list[at] = on ? 1.0f : 0.0f;
    }
    // The caller gets each list name once, in the order first touched, even if the values were
    // already as wanted.
    if (std::find(changed.begin(), changed.end(), list_name) == changed.end()) changed.push_back(list_name);
    changed_prop_lists.insert(list_name);
  }
  // Uploading waits until all addresses are written, so a list shared by several props is complete
  // before it goes out.
  uploadChangedPropLists();
  return changed;
}

// An unknown variation is logged and leaves the current one in place; no exception reaches the
// caller.
void Map::setVariation(const std::string& variation) {
  requireLoaded();
  if (std::find(variations.begin(), variations.end(), variation) == variations.end()) {
    G().error("map", id, "has no variation", variation);
    return;
  }
  // Set first, because applyVariationTextures() takes no argument and has to find the choice in
  // the member.
  current_variation = variation;
  applyVariationTextures();
}

// ---- sprites ------------------------------------------------------------------------

std::shared_ptr<Entity> Map::createSprite(const std::shared_ptr<Node>& node, const std::string& sprite_id,
                                          py::dict options) {
  // Merges the data file's options with the caller's into a SpriteSpec and hands it to the
  // overworld's sprite factory. auto_spawn is off, so the caller decides when to spawn. The GIL
  // must be held, as Python dicts are read and written throughout.
  requireLoaded();
  if (!overworld) throw std::runtime_error("map " + id + ": sprites need the overworld");
  if (!node) throw std::invalid_argument("Sprite requires a start_node, a parent, or map and position.");
  SpriteSpec wanted;
  wanted.node = node;
  wanted.sprite_id = sprite_id;
  wanted.auto_spawn = false;
  // The data file once per sprite id, with its image set.
  auto cached = overworld->sprite_datafile_cache.find(sprite_id);
  // The entry is stored only after the file has been read and its image names worked out, so an
  // exception on the way leaves no half-made entry. With has_diffuse set and has_lit not, sprite
  // "cat" gets just "cat_diffuse.png".
  if (cached == overworld->sprite_datafile_cache.end()) {
    const std::string path = overworld->app->project_folder_path({"overworld25", "sprites", sprite_id + ".spr"});
    Value data = Value(overworld->app->readDataFile(path, {"allow_int_keys"}));
    vantle::Map images;
    const Value* d = data.asMap().find("has_diffuse");
    const Value* l = data.asMap().find("has_lit");
    if (d && d->truthy()) images.set("diffuse", Value(sprite_id + "_diffuse.png"));
    if (l && l->truthy()) images.set("lit", Value(sprite_id + "_lit.png"));
    cached = overworld->sprite_datafile_cache.emplace(sprite_id, std::make_pair(data, images)).first;
  }
  const Value& data = cached->second.first;
  py::dict o = spriteOptionsFromDataFile(data);
  // Asked of the caller's options rather than of o, where animations could also have come from the
  // data file.
  wanted.animations_from_data_file = !options.contains("animations");
  o["image_set"] = bindings::toPy(Value(cached->second.second));
  o["sprite_id"] = sprite_id;
  // The batcher finds the map under the key the overworld holds it by.
  std::string batcher_id = id;
  if (overworld->current_map == ".tmp-test" && overworld->getMap(".tmp-test").get() == this) batcher_id = ".tmp-test";
  o["batcher_map_id"] = batcher_id;
  // The caller's options go in last and so win over the data file and over the three keys set
  // above. The spec's own sprite_id fields still keep the argument.
  for (auto item : options) o[item.first] = item.second;
  if (!o.contains("unique")) o["unique"] = Helper::randString(6);
  wanted.options = o;
  // The entity's fields are filled from the merged options. py::str accepts other types too, so a
  // unique of 7 becomes "7", while a name of None leaves the default.
  wanted.entity.unique = py::str(o["unique"]).cast<std::string>();
  if (o.contains("name") && !o["name"].is_none()) wanted.entity.name = py::str(o["name"]).cast<std::string>();
  if (o.contains("travel_time")) wanted.entity.travel_time = o["travel_time"].cast<double>();
  // py::bool_ goes by Python truthiness, so 1 and 0 work as well; travel_time above is stricter
  // and throws on a value that is not a number.
  if (o.contains("blocks_node")) wanted.entity.blocks_node = py::bool_(o["blocks_node"]);
  if (o.contains("is_static")) wanted.entity.is_static = py::bool_(o["is_static"]);
  if (o.contains("scripts") && !o["scripts"].is_none())
    for (auto item : py::dict(o["scripts"]))
      wanted.entity.scripts[py::str(item.first).cast<std::string>()] = py::str(item.second).cast<std::string>();
  wanted.entity.sprite_id = sprite_id;
  return overworld->sprite_factory(wanted);
}

// Spawns at once, without the condition that spawnEntitiesFor() tests first.
std::shared_ptr<Entity> Map::spawnSprite(const std::shared_ptr<Node>& node, const std::string& sprite_id,
                                         py::dict options) {
  auto e = createSprite(node, sprite_id, std::move(options));
  e->spawn();
  return e;
}

// Turns an entity record from the map into sprite options and goes through createSprite(), so the
// record's values override those of the sprite's data file. The entity is not spawned here; that
// is left to spawnEntitiesFor().
std::shared_ptr<Entity> Map::createMapEntity(const SpriteEntityRecord& r) {
  py::gil_scoped_acquire gil;
  py::dict o;
  o["unique"] = r.unique;
  o["name"] = r.name;
  o["blocks_node"] = r.blocks_node;
  o["travel_time"] = r.travel_time;
  o["shadow_size"] = int(r.shadow_size);
  o["start_world_offset"] = py::make_tuple(r.start_world_offset[0], r.start_world_offset[1], r.start_world_offset[2]);
  py::dict scripts_dict;
  for (const auto& [ev, text] : r.scripts) scripts_dict[ev.c_str()] = text;
  o["scripts"] = scripts_dict;
  o["orientation"] = int(r.orientation);
  o["start_facing"] = int(r.start_facing);
  o["screen_adjustment"] = r.screen_adjustment;
  o["start_animation"] = r.start_animation;
  o["despawn_after_cycles"] = r.despawn_after_cycles;
  o["default_idle_animation"] = r.default_idle_animation;
  o["default_travel_animation"] = r.default_travel_animation;
  o["is_static"] = true;
  // at() throws std::out_of_range for a node key the map does not have. The nodes must therefore
  // be built before the entities.
  return createSprite(nodes.at(node_index.at(r.node_key)), r.sprite_id, o);
}

// ---- lookups ------------------------------------------------------------------------

std::shared_ptr<Entity> Map::getEntity(const std::string& unique) const {
  requireLoaded();
  for (const auto& [u, e] : map_entities)
    if (u == unique) return e;
  // An unknown id throws instead of giving null, so callers can use the result unchecked.
  throw std::out_of_range("map " + id + " has no entity \"" + unique + "\"");
}

// Names may be shared, so every entity with the name is returned, in map order; no match gives an
// empty list.
std::vector<std::shared_ptr<Entity>> Map::getEntities(const std::optional<std::string>& name) const {
  requireLoaded();
  std::vector<std::shared_ptr<Entity>> out;
  for (const auto& [u, e] : map_entities)
    if (name && e->name == *name) out.push_back(e);
  return out;
}

// ---- scripts ------------------------------------------------------------------------

void Map::execMapScript(const std::string& event) {
  auto it = std::find_if(scripts.begin(), scripts.end(), [&](const auto& e) { return e.first == event; });
  // A map without a script for the event is normal and does nothing.
  if (it == scripts.end()) return;
  py::gil_scoped_acquire gil;
  // shared_from_this() needs the map to be owned by a shared_ptr already, so map scripts cannot
  // run from its constructor.
  py::object self = mapToPy(shared_from_this());
  Script s;
  s.run(overworld, it->second, py::none(), {{"map", self}, {"playSound", self.attr("playSoundEffectVar")}},
        "map " + id + " " + event);
}

bool Map::testEntitySpawnCondition(const std::shared_ptr<Entity>& entity, const std::optional<std::string>& condition) {
  // No condition means the entity may spawn. With one, only an explicit False refuses: a script
  // that returns nothing still lets it spawn.
  if (!condition) return true;
  py::gil_scoped_acquire gil;
  py::object e = entityToPy(entity);
  Script s;
  return s.run(overworld, *condition, py::none(), {{"map", mapToPy(shared_from_this())}, {"entity", e}, {"self", e}},
               "spawn condition of " + (entity ? entity->unique : std::string("?")) + " on map " + id) !=
         ScriptResult::False;
}

void Map::spawnEntitiesFor(const std::string& spawn_event) {
  auto it = map_entities_by_spawn_event.find(spawn_event);
  if (it == map_entities_by_spawn_event.end()) return;
  // A copy, because the condition scripts run inside the loop and could change the table being
  // walked.
  const auto list = it->second;
  for (const auto& [unique, condition] : list) {
    std::shared_ptr<Entity> e;
    for (const auto& [u, ent] : map_entities)
      if (u == unique) e = ent;
    // Spawning twice would take a second batcher slot: a spawned entity stays as it is.
    if (!e || e->spawned) continue;
    if (testEntitySpawnCondition(e, condition)) e->spawn();
  }
}

// ---- the end of loading and unloading ---------------------------------------------

void Map::finishRuntimeLoad(const PutPlayerOnNode& put) {
  // The order matters to scripts: the player is placed first, then the built-in characters, then
  // the onMapLoad entities, and only then does onLoad run. The enter events follow just when the
  // player was put on this map.
  bool entered = false;
  const bool* no_place = std::get_if<bool>(&put);
  // Only an explicit false loads the map without the player; true or any other kind of value
  // places them.
  if (!nodes.empty() && !(no_place && !*no_place)) {
    // The start node is looked for in steps: the place asked for, the map's default start, then
    // the second node, or the first if there is just one.
    std::optional<std::string> target = playerStartNode(put);
    if (!target) target = playerStartNode(PutPlayerOnNode{});
    std::shared_ptr<Node> target_node = target ? getNode(*target) : (nodes.size() > 1 ? nodes[1] : nodes[0]);
    // A mistyped node key in a warp would otherwise just start the player
    // somewhere else without a word.
    if (const auto* key = std::get_if<std::string>(&put); key && !node_index.count(*key))
      G().error("Warning: map " + id + " has no node \"" + *key + "\"; the player is put on its node " +
                target_node->key + " instead");
    // An existing player is carried over from the map before. Its travel data is reset first, and
    // setNode() must precede the last call, which takes the position from the node.
    if (overworld->player) {
      overworld->player->resetTravellingData();
      overworld->player->setNode(target_node);
      overworld->player->setPositionAndOrientationFromNode();
    } else {
      auto p = overworld->createBuiltinCharacter("player-velbot", target_node);
      p->setAsPlayer();
      if (overworld->camera) overworld->camera->follow(p);
    }
    entered = true;
  }
  // The built-in characters belong to the map, whether the player is put
  // on it or it is loaded as a linked map.
  if (!nodes.empty()) {
    // Both the map id and the node key must match, so a map without that node simply gets no
    // character.
    if (id == "clfnlt" && node_index.count("fxkzbv")) {
      auto t = overworld->createBuiltinCharacter("tamberlow", getNode("fxkzbv"));
      py::gil_scoped_acquire gil;
      if (t->sprite_options) t->sprite_options["start_animation"] = "guitar";
      t->setAnimation("guitar");
      builtin_characters["tamberlow"] = t;
    } else if (id == "oitmhz" && node_index.count("8r73xr")) {
      auto t = overworld->createBuiltinCharacter("tamberlow", getNode("8r73xr"));
      py::gil_scoped_acquire gil;
      if (t->sprite_options) t->sprite_options["start_facing"] = SOUTH;
      t->setFacing(SOUTH);
      builtin_characters["tamberlow"] = t;
      startBuiltinWalk(t);
    }
  }
  // Entities spawn before the map script of the same moment, so that script can already find them;
  // the enter events below keep this order too.
  spawnEntitiesFor("onMapLoad");
  execMapScript("onLoad");
  if (entered) {
    spawnEntitiesFor("onPlayerEnterMap");
    execMapScript("onEnter");
    // Goes through all map entities, including those whose condition kept them from spawning.
    for (const auto& [u, e] : map_entities) e->runScript("onPlayerEnterMap");
  }
}

// Each step books the next through a one-second wait. The function refers to itself only weakly,
// since a strong reference would form a cycle and never be freed; the pending wait holds the
// strong one.
void Map::startBuiltinWalk(const std::shared_ptr<Entity>& walker) {
  // Turn to the next direction, try that way, and again a second later.
  std::weak_ptr<Map> self = weak_from_this();
  std::weak_ptr<Entity> weak = walker;
  auto step = std::make_shared<std::function<void()>>();
  *step = [self, weak, step_ref = std::weak_ptr<std::function<void()>>(step)] {
    auto m = self.lock();
    auto e = weak.lock();
    // Any of these ends the walk for good, because the next wait is booked only at the end of a
    // step.
    if (!m || m->unloaded || !e || !e->spawned || !m->overworld) return;
    e->setFacing(wrapDirection(e->facing_on_node + 1));
    e->travel(e->facing_on_node);
    if (auto again = step_ref.lock()) m->overworld->createWait(1.0, async::fn([again] { (*again)(); }, "walk"))->start();
  };
  builtin_walk_ = step;
  (*step)();
}

// Passes the camera's forward vector to the static batcher, or no vector when there is no camera.
void Map::updateSprites() {
  if (unloaded || !sprite_batcher_static) return;
  std::optional<Vector3> forward;
  if (overworld && overworld->camera) forward = overworld->camera->matrix.forwardVector();
  sprite_batcher_static->update(forward);
}

void Map::unload() {
  if (unloaded) return;
  // A wait already pending still holds the step function; it runs once more, sees the map unloaded
  // and stops.
  builtin_walk_.reset();
  // Characters standing on this map leave the dynamic batcher with it.
  if (overworld && overworld->sprite_batcher_dynamic) {
    // Collected first and removed afterwards, because removing a sprite while walking the
    // batcher's own container could invalidate the loop.
    std::vector<std::shared_ptr<Sprite>> leaving;
    for (const auto& [u, s] : overworld->sprite_batcher_dynamic->sprites)
      if (auto n = s->getNode(); n && !s->is_static && n->mapIfLoaded().get() == this) leaving.push_back(s);
    for (const auto& s : leaving) overworld->sprite_batcher_dynamic->remove(*s);
  }
  releaseShaders();
  has_props = false;
  if (overworld && overworld->audio) {
    // Unloading must not fail: at the end of a run the audio handler may
    // already have let go of its sounds, and then there is nothing to release.
    for (const auto& a : audio_files) try {
        // The try sits inside the loop, so one file that fails does not keep the others from being
        // released.
        overworld->audio->removeSoundFileUsages({overworld_folder_ + "/" + a.folder + "/" + a.file});
      } catch (const std::exception& e) {
        G().debug("map", id, "unload:", e.what());
      }
  }
  // Map variables last only while the map is loaded.
  if (overworld && overworld->app) overworld->app->deleteSaveVar(mapVarKey());
  // Set only now, because mapIfLoaded() returns null once this is true and the search for leaving
  // sprites above would then find none.
  unloaded = true;
  if (overworld) overworld->removeMapReflectionPanes(*this);
}

}  // namespace vantle::overworld25
