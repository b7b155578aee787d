/*
 * Builds a map's nodes from their records and runs the scripts attached to them as entities move
 * and interact. The constructor files each trigger under its events, and runTriggers() later looks
 * an event up and runs its scripts through runScript(). The movement handlers run those triggers
 * first and then the entity's own script; onLeave() and onEnter() turn a False into a refusal,
 * while the others ignore it. A node holds its map only weakly, so whatever goes through getMap()
 * throws once the map is unloaded.
 */
#include "plugins/overworld25/game/node.h"

#include <algorithm>
#include <cmath>
#include <chrono>

#include "engineassets/data/helper.h"
#include "plugins/overworld25/game/map.h"
#include "plugins/overworld25/game/overworld.h"
#include "plugins/overworld25/game/sandbox.h"

namespace py = pybind11;

namespace vantle::overworld25 {

bool isNodeEvent(const std::string& event) {
  return std::find_if(NODE_EVENTS.begin(), NODE_EVENTS.end(), [&](const char* e) { return event == e; }) !=
         NODE_EVENTS.end();
}

// These four helpers turn an empty value into Python's None, so scripts can test for it. They
// create Python objects, so the caller must hold the GIL.
py::object directionToPy(std::optional<int> d) { return d ? py::object(py::int_(*d)) : py::object(py::none()); }
py::object entityToPy(const std::shared_ptr<Entity>& e) { return e ? py::cast(e) : py::object(py::none()); }
py::object nodeToPy(const std::shared_ptr<Node>& n) { return n ? py::cast(n) : py::object(py::none()); }
py::object mapToPy(const std::shared_ptr<Map>& m) { return m ? py::cast(m) : py::object(py::none()); }

// The map comes in twice: the reference is read while building, and the shared pointer is kept
// weakly so that nodes do not keep their map alive. Bad data throws, which stops the load.
Node::Node(const std::shared_ptr<Map>& map, Map& m, const NodeRecord& r)
    : key(r.key), map_id(m.id), chunk_id(r.chunk_id), neighbour_keys(r.neighbours), is_sloped(r.sloped), map_(map) {
  position = Vector3(m.toWorld(r.position));
  // The cell is a 16 by 16 square in the map's own coordinates, before toWorld(). Position x 35, z
  // -0.5 gives "2,-1"; floor matters here, as truncating would put -0.5 and 0.5 in the same cell.
  cell = std::to_string(int64_t(std::floor(r.position[0] / 16.0))) + "," +
         std::to_string(int64_t(std::floor(r.position[2] / 16.0)));
  // The record's orientation is nine numbers, three per axis: east from 0, up from 3, north from
  // 6. Each is turned by the map's rotation.
  auto turned = [&](int i) {
    return Vector3(m.rotation_matrix.transform(Vector3(r.orientation[size_t(i)], r.orientation[size_t(i + 1)],
                                                       r.orientation[size_t(i + 2)])));
  };
  Vector3 east = turned(0), up = turned(3), north = turned(6);
  vectors[EAST] = east;
  vectors[UP] = up;
  vectors[NORTH] = north;
  vectors[WEST] = Vector3(-east.x, -east.y, -east.z);
  vectors[DOWN] = Vector3(-up.x, -up.y, -up.z);
  vectors[SOUTH] = Vector3(-north.x, -north.y, -north.z);
  orientation_matrix = Matrix44::rotationFromAxisVectors(east, up, north);
  // The camera and the sprites turn by this frame: a mirrored or skewed one
  // would fail there, mid-game, so refuse it while loading.
  try {
    (void)orientation_matrix.getQuaternion();
  } catch (const std::invalid_argument&) {
    throw std::runtime_error(m.file + ": node " + key +
                             ": its east, up and north vectors are not a rotation (north must be east x up)");
  }
  // Each hash is listed under every event its type has a script for, in
  // the order of the type's object.
  for (const auto& hash : r.triggers) {
    auto inst = m.trigger_instances.find(hash);
    if (inst == m.trigger_instances.end() || !inst->is_object())
      throw std::runtime_error(m.file + ": node " + key + " names trigger " + hash + ", which has no instance");
    // "t" names the trigger's type. Checking it here lets runScript() read it without testing
    // again.
    const auto t = inst->find("t");
    if (t == inst->end() || !t->is_string() || !m.triggers.contains(t->get<std::string>()))
      throw std::runtime_error(m.file + ": trigger " + hash + " on node " + key + " has a missing type" +
                               (t != inst->end() && t->is_string() ? " \"" + t->get<std::string>() + "\"" : ""));
    const auto& type = m.triggers[t->get<std::string>()];
    if (!type.is_object())
      throw std::runtime_error(m.file + ": trigger type " + t->get<std::string>() + " is not an object");
    for (auto it = type.begin(); it != type.end(); ++it) {
      // Refused at load, because a misspelt event would otherwise never be looked up and its
      // script would silently not run.
      if (!isNodeEvent(it.key()))
        throw std::runtime_error(m.file + ": trigger type " + t->get<std::string>() + " has an unknown event \"" +
                                 it.key() + "\"");
      triggers[it.key()].push_back(hash);
    }
  }
}

// Gives null both when the map object is gone and when it still exists but has been unloaded;
// getMap() throws in the same two cases.
std::shared_ptr<Map> Node::mapIfLoaded() const {
  auto m = map_.lock();
  return m && !m->unloaded ? m : nullptr;
}

std::shared_ptr<Map> Node::getMap() const {
  auto m = mapIfLoaded();
  if (!m) throw UnloadedError("node " + key + ": its map " + map_id + " is no longer loaded");
  return m;
}

bool Node::chunkVisible() const {
  // Culling belongs to map drawing; until a map has drawn, every chunk counts as visible.
  if (chunk_id == NO_CHUNK) return true;
  auto m = mapIfLoaded();
  // A node whose map is gone counts as visible as well.
  return !m || !m->chunk_culled(chunk_id);
}

// Only directions 0 to 3 have neighbours; anything else gives null. The node's own map is searched
// first, then the other loaded maps.
std::shared_ptr<Node> Node::getNeighbourInDirection(int direction) const {
  if (direction < 0 || direction > 3) return nullptr;
  const auto& k = neighbour_keys[size_t(direction)];
  if (!k) return nullptr;
  auto m = getMap();
  if (auto it = m->node_index.find(*k); it != m->node_index.end()) return m->nodes[it->second];
  // Keys are global: the graph continues on the other loaded maps. A key
  // that no loaded map holds (yet) is no neighbour.
  if (!m->overworld) return nullptr;
  for (const auto& [id, other] : m->overworld->maps) {
    if (other.get() == m.get() || other->unloaded) continue;
    if (auto it = other->node_index.find(*k); it != other->node_index.end()) return other->nodes[it->second];
  }
  return nullptr;
}

// Compares keys, not positions, so it also works for a node on another map. Only this node's links
// count: a link from the other side alone gives nothing.
std::optional<int> Node::getDirectionToNode(const Node& other) const {
  for (int d = 0; d < 4; ++d)
    if (neighbour_keys[size_t(d)] && *neighbour_keys[size_t(d)] == other.key) return d;
  return std::nullopt;
}

void Node::addEntity(const std::shared_ptr<Entity>& entity, std::optional<int> direction) {
  entities.push_back(entity);
  using namespace std::chrono;
  // The time is wall-clock seconds since the epoch. onEntering() may replace the direction later.
  entities_meta[entity->unique] = {direction, duration<double>(system_clock::now().time_since_epoch()).count()};
}

// Finds the entity by identity, not by its unique id, and throws if it is not here; hasEntity()
// tells beforehand.
void Node::removeEntity(const Entity& entity) {
  auto it = std::find_if(entities.begin(), entities.end(), [&](const auto& e) { return e.get() == &entity; });
  if (it == entities.end())
    throw std::runtime_error("entity " + entity.unique + " is not on node " + key + " of map " + map_id);
  entities.erase(it);
  entities_meta.erase(entity.unique);
}

bool Node::hasEntity(const Entity& entity) const {
  return std::any_of(entities.begin(), entities.end(), [&](const auto& e) { return e.get() == &entity; });
}

// ---- triggers ----------------------------------------------------------------

std::optional<bool> Node::runTriggers(const std::string& event, const std::shared_ptr<Entity>& entity,
                                      std::optional<int> direction) {
  // Three outcomes: false if any script returned False, true for onEnter and onLeave when none
  // did, and empty for other events. Two onInteract triggers with one False give false.
  std::optional<bool> result;
  if (event == "onEnter" || event == "onLeave") result = true;
  auto it = triggers.find(event);
  if (it == triggers.end()) return result;
  // A copy: a script may change the node's triggers.
  const auto hashes = it->second;
  // A False does not stop the loop, so the remaining triggers still run.
  for (const auto& hash : hashes)
    if (runScript(hash, event, entity, nullptr, direction) == ScriptResult::False) result = false;
  return result;
}

ScriptResult Node::runScript(const std::string& hash, const std::string& event,
                             const std::shared_ptr<Entity>& trigger_entity,
                             const std::shared_ptr<Entity>& script_entity, std::optional<int> direction) {
  auto m = getMap();
  const auto inst = m->trigger_instances.find(hash);
  // Returning Nothing rather than throwing keeps a missing instance or script from counting as a
  // refusal.
  if (inst == m->trigger_instances.end()) return ScriptResult::Nothing;
  const auto& type = m->triggers[(*inst)["t"].get<std::string>()];
  auto script = type.find(event);
  if (script == type.end() || !script->is_string()) return ScriptResult::Nothing;
  py::gil_scoped_acquire gil;
  py::object vars = py::dict();
  // Going through JSON text gives each run fresh Python objects, so a script that alters its
  // variables does not alter the trigger instance.
  if (auto v = inst->find("v"); v != inst->end() && v->is_object())
    vars = py::module_::import("json").attr("loads")(v->dump());
  py::object self = nodeToPy(shared_from_this());
  py::object map_obj = mapToPy(m);
  ScriptNames names = {
      {"trigger_entity", entityToPy(trigger_entity)},
      {"script_entity", entityToPy(script_entity)},
      {"trigger_hash", py::str(hash)},
      {"direction", directionToPy(direction)},
      {"node", self},
      {"map", map_obj},
      {"playSoundEffect", map_obj.attr("playSoundEffectVar")},
      {"playMusic", m->overworld ? py::object(m->overworld->pyObject().attr("playMusicVar")) : py::none()},
      {"spawnSprite", self.attr("spawnSprite")},
  };
  Script s;
  return s.run(m->overworld, script->get<std::string>(), vars, names,
               "trigger " + hash + " " + event + " on node " + key + " of map " + m->id);
}

ScriptResult Node::entityEvent(const std::shared_ptr<Entity>& entity, const std::string& script_event,
                               std::optional<int> direction) {
  if (!entity) return ScriptResult::Nothing;
  py::gil_scoped_acquire gil;
  ScriptNames names = {{"node", nodeToPy(shared_from_this())}};
  // The name exists only when there is a direction, whereas trigger scripts always see it,
  // possibly as None.
  if (direction) names.emplace_back("direction", py::int_(*direction));
  return entity->runScript(script_event, names);
}

bool Node::onLeave(const std::shared_ptr<Entity>& entity, std::optional<int> direction) {
  // Compared with an explicit false because an empty result must not refuse. A refusal here
  // returns at once, and the entity's own script does not run.
  if (runTriggers("onLeave", entity, direction) == std::optional<bool>(false)) return false;
  return entityEvent(entity, "onLeaveNode", direction) != ScriptResult::False;
}

bool Node::onEnter(const std::shared_ptr<Entity>& entity, std::optional<int> direction) {
  // Unlike in onLeave(), a refusal does not end the checks: triggers and the entity's script run
  // even on a blocked node. Blocking needs two different spawned entities that both block.
  bool ok = true;
  if (entity && entity->blocks_node && entity->spawned) {
    for (const auto& e : entities)
      if (e.get() != entity.get() && e->blocks_node && e->spawned) ok = false;
  }
  if (runTriggers("onEnter", entity, direction) == std::optional<bool>(false)) ok = false;
  if (entityEvent(entity, "onEnterNode", direction) == ScriptResult::False) ok = false;
  return ok;
}

void Node::onLeaving(const std::shared_ptr<Entity>& entity, std::optional<int> direction) {
  runTriggers("onLeaving", entity, direction);
  entityEvent(entity, "onLeavingNode", direction);
}

void Node::onEntering(const std::shared_ptr<Entity>& entity, std::optional<int> direction) {
  if (entity) {
    // The direction is recorded only if the entity has already been added to this node.
    if (auto it = entities_meta.find(entity->unique); it != entities_meta.end()) it->second.direction_entered = direction;
  }
  runTriggers("onEntering", entity, direction);
  entityEvent(entity, "onEnteringNode", direction);
}

// This handler and the three after it only report a movement: script results are dropped, so
// nothing can be refused here.
void Node::onMoveOff(const std::shared_ptr<Entity>& entity) {
  runTriggers("onMoveOff", entity);
  entityEvent(entity, "onMoveOffNode", std::nullopt);
}

void Node::onMoveOn(const std::shared_ptr<Entity>& entity) {
  runTriggers("onMoveOn", entity);
  entityEvent(entity, "onMoveOnNode", std::nullopt);
}

void Node::onLeft(const std::shared_ptr<Entity>& entity) {
  runTriggers("onLeft", entity);
  entityEvent(entity, "onLeftNode", std::nullopt);
}

void Node::onArrived(const std::shared_ptr<Entity>& entity) {
  runTriggers("onArrived", entity);
  entityEvent(entity, "onArrivedNode", std::nullopt);
}

// The scripts of the entities standing here run before the node's triggers, and only the triggers'
// result is returned.
std::optional<bool> Node::onInteract(const std::shared_ptr<Entity>& entity, std::optional<int> direction) {
  // Copy: a script may move entities on or off the node.
  const auto here = entities;
  for (const auto& e : here) {
    py::gil_scoped_acquire gil;
    // direction_from is the opposite of direction, so a script can tell which side the interaction
    // comes from: for NORTH it is SOUTH.
    ScriptNames names = {{"direction", directionToPy(direction)},
                         {"direction_from", direction ? py::object(py::int_(oppositeDirection(*direction)))
                                                      : py::object(py::none())}};
    e->runScript("onPlayerInteract", names);
  }
  return runTriggers("onInteract", entity, direction);
}

}  // namespace vantle::overworld25
